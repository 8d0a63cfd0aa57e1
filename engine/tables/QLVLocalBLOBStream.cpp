/*
 * Passes reads, writes and seeks on one BLOB field to a compressed stream that works over a
 * temporary storage, and owns both. Write and SetSize refuse read mode before they touch the data,
 * and mark the stream modified only once the change has gone through. On destruction the
 * compressed stream ends before the storage under it is emptied.
 */
#include "engine/tables/QLVLocalBLOBStream.h"

#include <utility>

#include "engine/base/QLVException.h"
#include "engine/tables/QLVTableRecordsMessages.h"

namespace qlv {

TQLVLocalBLOBStream::TQLVLocalBLOBStream(std::unique_ptr<TQLVTemporaryStream> storage,
                                         std::unique_ptr<TQLVCompressedBLOBStream> blobStream, TQLVCursor* cursor,
                                         TQLVBLOBOpenMode openMode, int32_t fieldNo)
    : FCompressedStorage(std::move(storage)),
      FTemporaryStream(std::move(blobStream)),
      FOpenMode(openMode),
      FFieldNo(fieldNo),
      LCursor(cursor) {}

TQLVLocalBLOBStream::~TQLVLocalBLOBStream() {
  // Ended by hand, ahead of the members' own order, because the storage below must not be cut
  // while the compressed stream still works on it.
  FTemporaryStream.reset();
  // The compressed copy of a value may be a secret: wipe what the storage
  // held before it goes.
  if (FCompressedStorage != nullptr) {
    try {
      FCompressedStorage->SetSize(0);
    } catch (...) {
    }
  }
}

int32_t TQLVLocalBLOBStream::Read(void* buffer, int32_t count) { return FTemporaryStream->Read(buffer, count); }

int32_t TQLVLocalBLOBStream::Write(const void* buffer, int32_t count) {
  if (FOpenMode == bomRead) RaiseQLV(10115, msg::SCannotWriteReadOnlyStream);
  const int32_t written = FTemporaryStream->Write(buffer, count);
  if (written > 0) SetModified(true);
  return written;
}

int64_t TQLVLocalBLOBStream::Seek(int64_t offset, TSeekOrigin origin) { return FTemporaryStream->Seek(offset, origin); }

void TQLVLocalBLOBStream::SetSize(int64_t newSize) {
  if (FOpenMode == bomRead) RaiseQLV(10116, msg::SCannotWriteReadOnlyStream);
  FTemporaryStream->SetSize(newSize);
  SetModified(true);
}

int64_t TQLVLocalBLOBStream::GetSize() { return FTemporaryStream->GetSize(); }

}  // namespace qlv
