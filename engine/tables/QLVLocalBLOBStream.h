// The stream through which a cursor reads and writes one BLOB field: a
// compressed BLOB stream over a temporary stream, both owned, with the open
// mode enforced. The table object turns it back into a record-buffer block
// (WriteBLOBFieldToRecordBuffer) when it was modified.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/compression/QLVCompressedBLOBStream.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/streams/QLVStream.h"
#include "engine/streams/QLVTemporaryStream.h"

namespace qlv {

class TQLVLocalBLOBStream : public TQLVStream {
 public:
  // `blobStream` must read and write through `storage`.
  TQLVLocalBLOBStream(std::unique_ptr<TQLVTemporaryStream> storage,
                      std::unique_ptr<TQLVCompressedBLOBStream> blobStream, TQLVCursor* cursor,
                      TQLVBLOBOpenMode openMode, int32_t fieldNo);
  ~TQLVLocalBLOBStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  // 10115 in read mode.
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // 10116 in read mode.
  void SetSize(int64_t newSize) override;
  int64_t GetSize() override;

  TQLVBLOBOpenMode OpenMode() const { return FOpenMode; }
  int32_t FieldNo() const { return FFieldNo; }
  TQLVCursor* Cursor() const { return LCursor; }
  TQLVCompressedBLOBStream& BLOBStream() { return *FTemporaryStream; }
  // The compressed bytes, as a record-buffer block stores them.
  TQLVTemporaryStream& CompressedStorage() { return *FCompressedStorage; }
  // The dataset's stream wrapping this one; not owned.
  TStream* UserBLOBStream() const { return LUserBLOBStream; }
  void SetUserBLOBStream(TStream* value) { LUserBLOBStream = value; }

 private:
  // Declared first: the compressed stream reads it while going.
  std::unique_ptr<TQLVTemporaryStream> FCompressedStorage;
  std::unique_ptr<TQLVCompressedBLOBStream> FTemporaryStream;
  TQLVBLOBOpenMode FOpenMode;
  int32_t FFieldNo;
  TQLVCursor* LCursor;
  TStream* LUserBLOBStream = nullptr;
};

}  // namespace qlv
