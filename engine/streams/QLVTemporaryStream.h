// The stream for intermediate data that may outgrow memory: query results of
// temporary tables, their BLOBs, pages of temporary databases, BLOB values
// being edited.
//
// The content stays in an engine memory stream until the size is *set* above
// the memory limit; then it moves, once and for good, into a temporary file
// (QLVTempFileStream.h). Writing alone never moves it, so a stream that is
// only written stays in memory however large it grows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/streams/QLVMemoryStream.h"
#include "engine/streams/QLVStream.h"
#include "engine/streams/QLVTempFileStream.h"

namespace qlv {

class TQLVTemporaryStream : public TQLVStream {
 public:
  static constexpr int32_t kDefaultMemoryLimit = 1048576;

  TQLVTemporaryStream();
  ~TQLVTemporaryStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // Above the memory limit while in memory: moves the content (and the
  // position) into a temporary file, then sets the size there. A position
  // beyond the new size is moved to it.
  void SetSize(int64_t newSize) override;
  int64_t GetSize() override;

  int32_t MemoryLimit() const { return FMemoryLimit; }
  void SetMemoryLimit(int32_t value) { FMemoryLimit = value; }
  bool InMemory() const { return FFileStream == nullptr; }
  // Empty while in memory.
  const std::u16string& FileName() const;
  // Exactly one of the two is set.
  TQLVMemoryStream* MemoryStream() { return FMemoryStream.get(); }
  TQLVTempFileStream* FileStream() { return FFileStream.get(); }

 private:
  TQLVStream& Inner();

  int32_t FMemoryLimit = kDefaultMemoryLimit;
  std::unique_ptr<TQLVMemoryStream> FMemoryStream;
  std::unique_ptr<TQLVTempFileStream> FFileStream;
};

}  // namespace qlv
