// TQLVBlobStream: the stream a dataset hands out for a BLOB field of its
// current record. It wraps the cursor's own stream of the field, which the
// cursor owns; freeing the wrapper closes the field's BLOB in the cursor
// (a write stream's content goes into the record buffer) and reports the
// field changed when anything was written.
//
// The wrapper never outlives what it wraps: when the dataset closes, posts
// or cancels, or the field's BLOB is closed by another way, the wrapper is
// detached and every later call raises 50480. Its destructor never throws.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/streams/QLVStream.h"
#include "platform/dataset/QLVField.h"

namespace qlv {

class TQLVDataSet;
class TQLVLocalBLOBStream;
class TQLVVariant;

// `value` as a BLOB field keeps it, in place of what `stream` held: a text
// without the zeros behind it. An empty value replaces it too. (Beside the
// dataset's field access, which writes its BLOB values through it.)
void WriteBlobBytes(const TQLVVariant& value, TStream& stream);
// The bytes WriteBlobBytes writes of `value`.
std::span<const uint8_t> BlobBytes(const TQLVVariant& value);

class TQLVBlobStream : public TQLVStream {
 public:
  // 10106 for a write mode on a read-only dataset, 11633 for a field of
  // another kind of dataset; then the dataset's checks (10108, 10111).
  // bmWrite starts from an empty value.
  TQLVBlobStream(TBlobField& field, TBlobStreamMode mode);
  ~TQLVBlobStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  // Marks the field changed when anything was written.
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  int64_t GetSize() override;
  void Truncate() { SetSize(Position()); }

  bool Attached() const { return LDataSet != nullptr; }
  TBlobStreamMode Mode() const { return FMode; }
  // The 0-based number of the field among the cursor's visible fields.
  int32_t FieldNo() const { return FFieldNo; }

 private:
  friend class TQLVDataSet;
  // The cursor's stream, or 50480 when it is gone.
  TStream& Live();
  // Whether the cursor still holds the wrapped stream with this wrapper.
  bool StillWrapped() const;
  // What freeing does: the cursor's BLOB of the field closes and a change
  // is reported. The wrapper is detached afterwards, also on failure.
  void Finish();
  // Forgets the dataset and the cursor's stream; `streamAlive` clears the
  // stream's back reference first.
  void Detach(bool streamAlive);

  TQLVDataSet* LDataSet = nullptr;
  TBlobField* LField = nullptr;
  TStream* LBlobStream = nullptr;
  TQLVLocalBLOBStream* LLocalStream = nullptr;
  TBlobStreamMode FMode;
  int32_t FFieldNo = -1;
  std::string FFieldName;
};

}  // namespace qlv
