// An engine stream over a file of the platform's file system interface, so
// that the maintenance operations reach their files through a layer tests
// can replace (and make fail).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/streams/QLVStream.h"
#include "platform/os/QLVFileSystem.h"

namespace qlv {

// The code of every failure of the file system under these streams: an open
// refused, a flush, close or size change that failed.
inline constexpr int32_t kQLVFileFailedCode = 50637;

class TQLVFileHandleStream : public TQLVStream {
 public:
  // `path` only names the file in messages.
  TQLVFileHandleStream(std::unique_ptr<QLVFileHandle> handle, std::string path);
  // Closes the handle, ignoring a failure (Close reports one).
  ~TQLVFileHandleStream() override;

  // A failed read or write counts as the bytes it moved, often 0.
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  // -1 (position unchanged) for a target before the start; beyond the end
  // is allowed.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // Raise 50637 when the file system refuses.
  void SetSize(int64_t newSize) override;
  int64_t GetSize() override;

  // Makes the written bytes durable, then closes: 50637 when either fails.
  void FlushAndClose();
  const std::string& Path() const { return FPath; }

 private:
  [[noreturn]] void RaiseFileError(int error) const;

  std::unique_ptr<QLVFileHandle> FHandle;
  std::string FPath;
  int64_t FPosition = 0;
};

}  // namespace qlv
