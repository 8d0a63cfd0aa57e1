/*
 * Keeps its own position and hands it to the handle with each transfer, advancing by the bytes
 * actually moved. Reads and writes report trouble as a short count, while size calls and the final
 * flush raise through RaiseFileError. Once FlushAndClose has run the handle is gone: transfers
 * then return 0 and size calls raise with EBADF.
 */
#include "engine/components/QLVFileHandleStream.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "engine/base/QLVException.h"
#include "engine/components/QLVComponentsMessages.h"

namespace qlv {

TQLVFileHandleStream::TQLVFileHandleStream(std::unique_ptr<QLVFileHandle> handle, std::string path)
    : FHandle(std::move(handle)), FPath(std::move(path)) {}

TQLVFileHandleStream::~TQLVFileHandleStream() {
  if (FHandle) FHandle->Close();
}

int32_t TQLVFileHandleStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || !FHandle) return 0;
  size_t done = 0;
  FHandle->Read(FPosition, buffer, static_cast<size_t>(count), done);
  // The cap keeps the position and the int32_t result within the request, whatever count the
  // handle reports.
  done = std::min(done, static_cast<size_t>(count));
  FPosition += static_cast<int64_t>(done);
  return static_cast<int32_t>(done);
}

int32_t TQLVFileHandleStream::Write(const void* buffer, int32_t count) {
  if (count <= 0 || !FHandle) return 0;
  size_t done = 0;
  FHandle->Write(FPosition, buffer, static_cast<size_t>(count), done);
  done = std::min(done, static_cast<size_t>(count));
  FPosition += static_cast<int64_t>(done);
  return static_cast<int32_t>(done);
}

int64_t TQLVFileHandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t size = origin == soEnd ? GetSize() : 0;
  const int64_t target = SeekTarget(offset, origin, FPosition, size);
  if (target < 0) return -1;
  FPosition = target;
  return FPosition;
}

void TQLVFileHandleStream::SetSize(int64_t newSize) {
  if (!FHandle || newSize < 0 || !FHandle->SetSize(newSize)) RaiseFileError(FHandle ? FHandle->LastError() : EBADF);
  // Cutting the file to 100 bytes with the position at 250 moves it to 100; growing the file
  // leaves it alone.
  if (FPosition > newSize) FPosition = newSize;
}

int64_t TQLVFileHandleStream::GetSize() {
  int64_t size = 0;
  if (!FHandle || !FHandle->GetSize(size)) RaiseFileError(FHandle ? FHandle->LastError() : EBADF);
  return size;
}

void TQLVFileHandleStream::FlushAndClose() {
  if (!FHandle) RaiseFileError(EBADF);
  const bool flushed = FHandle->Flush();
  // Taken before Close, which may set another error, and before the handle is destroyed. When both
  // steps fail, the flush error is the one raised.
  const int flushError = flushed ? 0 : FHandle->LastError();
  const bool closed = FHandle->Close();
  const int closeError = closed ? 0 : FHandle->LastError();
  FHandle.reset();
  if (!flushed) RaiseFileError(flushError);
  if (!closed) RaiseFileError(closeError);
}

void TQLVFileHandleStream::RaiseFileError(int error) const {
  RaiseQLV(kQLVFileFailedCode, msg::SFileHandleStreamError, {FPath, error, OsErrorMessage(error)});
}

}  // namespace qlv
