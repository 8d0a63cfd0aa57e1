#include "engine/streams/QLVStream.h"

#include <algorithm>
#include <limits>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMemoryBlock.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVReadWriteThreadSync.h"
#include "platform/os/QLVScopeEnd.h"

namespace qlv {

namespace {

// Puts a stream back where it was when the copy started, whether the copy
// ends normally or by an exception; a seek the stream refuses on a normal end
// reaches the caller.
auto KeepPosition(TStream& stream) {
  return TScopeEnd([&stream, position = stream.Position()] { stream.SetPosition(position); });
}

}  // namespace

TQLVStream::TQLVStream() : FThreadSync(std::make_unique<TQLVReadWriteThreadSyncBySingleCriticalSection>()) {}

TQLVStream::~TQLVStream() = default;

void TQLVStream::Lock() { FThreadSync->Lock(true); }

void TQLVStream::Unlock() { FThreadSync->Unlock(); }

void TQLVStream::DoProgress(double percentDone) {
  if (FOnProgress) FOnProgress(*this, percentDone, FAbort);
}

void TQLVStream::SaveToStream(TStream& dest) {
  // A negative block size would ask for a negative buffer: refused like 0.
  if (FBlockSize <= 0) RaiseQLV(10418, msg::SStreamBlockSizeZero);
  {
    const auto keepSelf = KeepPosition(*this);
    const auto keepDest = KeepPosition(dest);
    SetPosition(0);
    FAbort = false;
    DoProgress(0);
    const int64_t size = Size();
    const TQLVMemoryBlock buffer = TQLVMemoryBlock::Allocate(FBlockSize);
    int64_t copied = 0;
    while (!FAbort && copied < size) {
      const int32_t count = static_cast<int32_t>(std::min<int64_t>(FBlockSize, size - copied));
      const int64_t readPos = Position();
      const int32_t bytesRead = Read(buffer.Data(), count);
      if (bytesRead != count) { RaiseQLV(10146, msg::SCannotReadFromStream, {readPos, Size(), count, bytesRead}); }
      const int64_t writePos = dest.Position();
      const int32_t written = dest.Write(buffer.Data(), count);
      if (written != count) { RaiseQLV(10147, msg::SCannotWriteToStream, {writePos, dest.Size(), count, written}); }
      copied += count;
      DoProgress(static_cast<double>(copied) / static_cast<double>(size) * 100.0);
    }
  }
  if (!FAbort) DoProgress(100);
}

void TQLVStream::LoadFromStream(TStream& source) { LoadFromStreamWithPosition(source, 0, source.Size()); }

void TQLVStream::LoadFromStreamWithPosition(TStream& source, int64_t fromPosition, int64_t streamSize) {
  if (FBlockSize <= 0) RaiseQLV(10419, msg::SStreamBlockSizeZero);
  {
    const auto keepSelf = KeepPosition(*this);
    const auto keepSource = KeepPosition(source);
    source.SetPosition(fromPosition);
    // A start the source refuses (before its beginning) must not silently
    // copy from wherever the source happened to be.
    if (source.Position() != fromPosition) {
      RaiseQLV(10148, msg::SCannotReadFromStream,
               {fromPosition, source.Size(), static_cast<int32_t>(std::min<int64_t>(FBlockSize, streamSize)), 0});
    }
    SetSize(0);
    SetPosition(0);
    FAbort = false;
    DoProgress(0);
    const TQLVMemoryBlock buffer = TQLVMemoryBlock::Allocate(FBlockSize);
    // A size taken from stored data may be anything: past the largest
    // position the range simply runs to the source's end (and fails there).
    int64_t end;
    if (__builtin_add_overflow(fromPosition, streamSize, &end)) end = std::numeric_limits<int64_t>::max();
    // Progress is measured against the whole source, not the copied range;
    // the source does not change while it is read, so its size is asked once.
    const int64_t sourceSize = source.Size();
    int64_t sourcePos = source.Position();
    while (!FAbort && sourcePos < end) {
      const int32_t count = static_cast<int32_t>(std::min<int64_t>(FBlockSize, end - sourcePos));
      const int32_t bytesRead = source.Read(buffer.Data(), count);
      if (bytesRead != count) {
        RaiseQLV(10148, msg::SCannotReadFromStream, {sourcePos, source.Size(), count, bytesRead});
      }
      const int64_t writePos = Position();
      const int32_t written = Write(buffer.Data(), count);
      if (written != count) { RaiseQLV(10149, msg::SCannotWriteToStream, {writePos, Size(), count, written}); }
      sourcePos = source.Position();
      DoProgress(sourceSize > 0 ? static_cast<double>(sourcePos) / static_cast<double>(sourceSize) * 100.0 : 100.0);
    }
  }
  if (!FAbort) DoProgress(100);
}

void TQLVStream::Reset() {
  SetSize(0);
  SetPosition(0);
}

}  // namespace qlv
