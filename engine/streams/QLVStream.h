// The engine's stream base: a byte stream with a block size for its block
// copies, a progress event that can abort a copy, and one exclusive lock.
//
// The stream's own operations never take the lock; callers that share a
// stream between threads bracket their use with Lock/Unlock. None of the
// engine's streams is internally synchronised.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/os/QLVByteStream.h"

namespace qlv {

class TQLVStream;
class TQLVReadWriteThreadSync;

// Called during block copies with the percentage done; setting `abort` stops
// the copy before its next block (what was copied so far stays).
using TQLVProgressEvent = std::function<void(TStream& sender, double percentDone, bool& abort)>;

class TQLVStream : public TStream {
 public:
  static constexpr int32_t kDefaultBlockSize = 102400;

  TQLVStream();
  ~TQLVStream() override;

  virtual void Lock();
  virtual void Unlock();

  // Copies the whole content, from position 0, to `dest` at its current
  // position. Both positions are restored afterwards, also on error.
  // Raises 10418 for a block size of 0, 10146/10147 on a short read/write.
  void SaveToStream(TStream& dest);
  // Replaces the content by all of `source`.
  void LoadFromStream(TStream& source);
  // Replaces the content by `streamSize` bytes of `source` from
  // `fromPosition`. Both positions are restored afterwards, also on error.
  // Raises 10419 for a block size of 0, 10148/10149 on a short read/write.
  void LoadFromStreamWithPosition(TStream& source, int64_t fromPosition, int64_t streamSize);
  // Through a file stream opened for reading (deny write) / created.
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);
  // Size 0, position 0.
  void Reset();

  int32_t BlockSize() const { return FBlockSize; }
  void SetBlockSize(int32_t value) { FBlockSize = value; }
  const TQLVProgressEvent& OnProgress() const { return FOnProgress; }
  void SetOnProgress(TQLVProgressEvent event) { FOnProgress = std::move(event); }
  bool Modified() const { return FModified; }
  void SetModified(bool value) { FModified = value; }

 protected:
  void DoProgress(double percentDone);

 private:
  // A re-entrant critical section, waited for without limit.
  std::unique_ptr<TQLVReadWriteThreadSync> FThreadSync;
  int32_t FBlockSize = kDefaultBlockSize;
  TQLVProgressEvent FOnProgress;
  bool FModified = false;
  bool FAbort = false;
};

}  // namespace qlv
