/*
 * Implements the cursor behaviour that does not depend on a particular table engine: moving field
 * values between record buffers and variants, reading BLOBs, and saving and restoring the
 * position. Most field access goes from a visible field number through FFieldNoReference to the
 * table's own definition, which gives the offset, size and type in the buffer. Whether a field is
 * NULL is kept in a bitmap at the start of the record buffer, apart from the value bytes, so a
 * write sets both. Definitions and the current record buffer have to be in place first; several
 * methods raise or return early without them.
 */
#include "engine/contracts/QLVCursor.h"

#include <cstring>
#include <limits>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVRuntimeErrors.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "engine/values/QLVValueBuffer.h"

namespace qlv {

namespace {

// Two flag bytes followed by the 6-byte packed record ID: 1 + 1 + 6 = 8.
constexpr int32_t kSavedPositionSize = 8;

// Absent definitions count as zero fields, so a range check against this count rejects every field
// number without a null test of its own.
int32_t CountOf(const TQLVFieldDefs* defs) { return defs == nullptr ? 0 : defs->Count(); }

// A record ID packed as saved positions and bookmarks hold it: PageNo, then
// PageItemNo, both little-endian (6 bytes).
void StoreRecordID(uint8_t* p, const TQLVRecordID& id) {
  EncodeFixed<int32_t>(p, id.PageNo);
  EncodeFixed<uint16_t>(p + 4, id.PageItemNo);
}

TQLVRecordID LoadRecordID(const uint8_t* p) { return {DecodeFixed<int32_t>(p), DecodeFixed<uint16_t>(p + 4)}; }

}  // namespace

TQLVCursor::~TQLVCursor() = default;

void TQLVCursor::RenameField(std::u16string_view fieldName, std::u16string_view newFieldName) {
  TQLVFieldDef* field = FFieldDefs == nullptr ? nullptr : FFieldDefs->GetFieldDefByName(fieldName);
  if (field == nullptr) RaiseQLV(30345, msg::SFieldNotFound, {fieldName});
  // Both names are checked before SetName, so a refused rename leaves the definitions as they
  // were.
  if (FFieldDefs->GetDefNumberByName(newFieldName) >= 0)
    RaiseQLV(30346, msg::SCannotRenameField, {fieldName, newFieldName});
  field->SetName(newFieldName);
}

void TQLVCursor::InternalInitRecord(uint8_t* recordBuffer, bool insertMode) {
  if (recordBuffer == nullptr || FFieldDefs == nullptr) return;
  std::memset(recordBuffer, 0xFF, static_cast<size_t>(FFieldDefs->NullBitmapSize()));
  // Defaults come after the bitmap is filled; filling it later would mark the defaulted fields
  // NULL again.
  if (insertMode && !FTemporary) FFieldDefs->ApplyDefaultValuesToRecordBuffer(recordBuffer);
}

void TQLVCursor::InternalRefresh() {
  if (IsFilterApplied()) {
    DeactivateFilters();
    if (FDataset != nullptr) FDataset->ActivateFilters();
  }
  // The fetches are tried in order and stop at the first grrOK, so the next and prior records are
  // asked for only when the current one is gone or hidden. Without a record buffer there is
  // nowhere to fetch into, and the position goes straight to the start.
  if (FCurrentRecordBuffer == nullptr ||
      (GetRecordBuffer(grmCurrent) != grrOK && GetRecordBuffer(grmNext) != grrOK && GetRecordBuffer(grmPrior) != grrOK))
    InternalFirst();
}

void TQLVCursor::SetIndexName(std::u16string_view name) {
  FIndexName.assign(name);
  const TQLVIndexDef* index = FIndexDefs == nullptr ? nullptr : FIndexDefs->GetIndexDefByName(name);
  // An unknown name is still kept in FIndexName, but the ID of -1 makes IsIndexApplied answer
  // false.
  FIndexID = index == nullptr ? -1 : index->ObjectID();
}

int32_t TQLVCursor::TableFieldNo(int32_t fieldNo, bool directAccess, int32_t code) const {
  if (directAccess) {
    if (fieldNo < 0 || fieldNo >= CountOf(FFieldDefs))
      RaiseQLV(code, msg::SInvalidFieldNumber, {fieldNo, CountOf(FFieldDefs)});
    return fieldNo;
  }
  if (fieldNo < 0 || fieldNo >= CountOf(FVisibleFieldDefs))
    RaiseQLV(code, msg::SInvalidFieldNumber, {fieldNo, CountOf(FVisibleFieldDefs)});
  // A projection can reorder or hide fields: if visible field 0 refers to table field 3, the
  // result is 3. The reference is range-checked as well, because callers index FFieldDefs with the
  // result.
  const int32_t tableFieldNo = FVisibleFieldDefs->GetDef(fieldNo)->FFieldNoReference;
  if (tableFieldNo < 0 || tableFieldNo >= CountOf(FFieldDefs))
    RaiseQLV(code, msg::SInvalidFieldNumber, {tableFieldNo, CountOf(FFieldDefs)});
  return tableFieldNo;
}

bool TQLVCursor::GetFieldData(int32_t fieldNo, uint8_t* buffer, const uint8_t* recordBuffer) const {
  if (fieldNo < 0 || fieldNo >= CountOf(FVisibleFieldDefs))
    RaiseQLV(10005, msg::SInvalidFieldNumber, {fieldNo, CountOf(FVisibleFieldDefs)});
  if (FFieldDefs == nullptr) RaiseQLV(10005, msg::SNilPointer);
  return GetRecordFieldData(FVisibleFieldDefs->GetDef(fieldNo)->FFieldNoReference, *FFieldDefs, buffer, recordBuffer);
}

void TQLVCursor::SetFieldData(int32_t fieldNo, const uint8_t* buffer, uint8_t* recordBuffer) {
  if (fieldNo < 0 || fieldNo >= CountOf(FVisibleFieldDefs))
    RaiseQLV(10006, msg::SInvalidFieldNumber, {fieldNo, CountOf(FVisibleFieldDefs)});
  if (FFieldDefs == nullptr) RaiseQLV(10006, msg::SNilPointer);
  SetRecordFieldData(FVisibleFieldDefs->GetDef(fieldNo)->FFieldNoReference, *FFieldDefs, buffer, recordBuffer);
}

void TQLVCursor::GetFieldValue(TQLVVariant& value, int32_t fieldNo, bool directAccess, bool copyFlag) {
  const int32_t tableFieldNo = TableFieldNo(fieldNo, directAccess, directAccess ? 10317 : 10737);
  if (FCurrentRecordBuffer == nullptr) RaiseQLV(directAccess ? 10317 : 10737, msg::SNilPointer);
  if (IsRecordFieldNull(FCurrentRecordBuffer, tableFieldNo)) {
    value.Clear(bftUnknown);
    return;
  }
  const TQLVFieldDef& field = *FFieldDefs->GetDef(tableFieldNo);
  if (IsBLOBBaseFieldType(field.FBaseFieldType)) {
    GetBLOBValue(value, tableFieldNo);
    return;
  }
  // Without copyFlag the value refers to bytes in the record buffer, so it is usable only while
  // that buffer lives and keeps this record.
  value.SetData(FCurrentRecordBuffer + field.FMemoryOffset, field.FMemoryDataSize, field.FBaseFieldType, copyFlag);
}

void TQLVCursor::SetFieldValue(TQLVVariant& value, int32_t fieldNo, bool directAccess, uint8_t* recordBuffer) {
  const int32_t tableFieldNo = TableFieldNo(fieldNo, directAccess, directAccess ? 10318 : 10738);
  uint8_t* rb = recordBuffer != nullptr ? recordBuffer : FCurrentRecordBuffer;
  if (rb == nullptr) RaiseQLV(directAccess ? 10318 : 10738, msg::SNilPointer);
  if (value.IsNull()) {
    SetRecordNullBit(rb, tableFieldNo, true);
    return;
  }
  const TQLVFieldDef& field = *FFieldDefs->GetDef(tableFieldNo);
  // The null case has already returned, so a BLOB field can be set to NULL here but not given
  // content.
  if (IsBLOBBaseFieldType(field.FBaseFieldType))
    RaiseQLV(directAccess ? 11589 : 11591, msg::SSettingBlobNotAllowed, {fieldNo, FTableName});
  // Cast first: a value that does not convert leaves the record untouched.
  value.Cast(field.FBaseFieldType);
  StoreFieldValueBytes(value, field, rb);
  SetRecordNullBit(rb, tableFieldNo, false);
}

namespace {

// `value` as a T at `dest` when T holds it.
template <typename T>
bool StoreIntegerAs(int64_t value, uint8_t* dest) {
  // The comparison is made in 64 bits before narrowing, which would otherwise wrap: 300 for a
  // uint8_t exceeds 255 and is refused, where a bare cast would store 44. Both limits of T must
  // fit in int64_t, so T cannot be uint64_t.
  if (value < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
      value > static_cast<int64_t>(std::numeric_limits<T>::max()))
    return false;
  const T stored = static_cast<T>(value);
  // Copied bytewise because a field's offset need not be aligned for T.
  std::memcpy(dest, &stored, sizeof stored);
  return true;
}

}  // namespace

bool TQLVCursor::SetIntegerFieldValue(int64_t value, int32_t fieldNo, uint8_t* recordBuffer) {
  if (recordBuffer == nullptr || fieldNo < 0 || fieldNo >= CountOf(FFieldDefs)) return false;
  const TQLVFieldDef& field = *FFieldDefs->GetDef(fieldNo);
  uint8_t* dest = recordBuffer + field.FMemoryOffset;
  bool stored = false;
  // The declared size must match the type's width, so the copy never writes past the field into
  // its neighbour. Types not listed fall through to false, and the caller can then use
  // SetFieldValue.
  switch (field.FBaseFieldType) {
    case bftSignedInt8: stored = field.FMemoryDataSize == 1 && StoreIntegerAs<int8_t>(value, dest); break;
    case bftSignedInt16: stored = field.FMemoryDataSize == 2 && StoreIntegerAs<int16_t>(value, dest); break;
    case bftSignedInt32: stored = field.FMemoryDataSize == 4 && StoreIntegerAs<int32_t>(value, dest); break;
    case bftSignedInt64: stored = field.FMemoryDataSize == 8 && StoreIntegerAs<int64_t>(value, dest); break;
    case bftUnsignedInt8: stored = field.FMemoryDataSize == 1 && StoreIntegerAs<uint8_t>(value, dest); break;
    case bftUnsignedInt16: stored = field.FMemoryDataSize == 2 && StoreIntegerAs<uint16_t>(value, dest); break;
    case bftUnsignedInt32: stored = field.FMemoryDataSize == 4 && StoreIntegerAs<uint32_t>(value, dest); break;
    default: break;
  }
  if (stored) SetRecordNullBit(recordBuffer, fieldNo, false);
  return stored;
}

void TQLVCursor::GetBLOBValue(TQLVVariant& v, int32_t fieldNo) {
  const TQLVBaseFieldType type = FFieldDefs->GetDef(fieldNo)->FBaseFieldType;
  v.Clear(type);
  TStream* stream = CreateTableFieldBlobStream(false, fieldNo, bomRead);
  try {
    const int64_t size = stream == nullptr ? 0 : stream->Size();
    if (size > 0) {
      const int32_t terminator = type == bftWideClob ? 2 : 1;
      // Subtracting from the limit keeps the later addition from overflowing: a bftWideClob may
      // have at most 2147483645 bytes, leaving two for the terminator.
      if (size > std::numeric_limits<int32_t>::max() - terminator) throw EQLVRangeError();
      TQLVValueBuffer data;
      // The zeroed block supplies the terminator, since the read fills only the content. For 10
      // bytes of bftWideClob, 12 are allocated, 10 are read and the size is then set back to 10.
      data.AllocateZeroed(static_cast<int32_t>(size) + terminator);
      stream->SetPosition(0);
      ReadStreamBuffer(data.Data(), static_cast<int32_t>(size), *stream, 10146);
      // The zero terminator stays behind the content, uncounted, as in every
      // other large value: a copy of it, or text added to it, must not take
      // the terminator along.
      data.Resize(static_cast<int32_t>(size));
      v.SetData(std::move(data), type);
    }
  } catch (...) {
    // The BLOB is closed here and again after the block, once on either path, before the error
    // travels on.
    CloseTableFieldBLOB(fieldNo);
    throw;
  }
  CloseTableFieldBLOB(fieldNo);
}

TQLVMemoryBlock TQLVCursor::AllocateRecordBuffer() {
  TQLVMemoryBlock buffer = TQLVMemoryBlock::Allocate(FRecordBufferSize);
  // The scratch buffer is made once and keeps its size, so FRecordBufferSize should be final
  // before the first call.
  if (FTempRecordBuffer.Empty()) FTempRecordBuffer = TQLVMemoryBlock::Allocate(FRecordBufferSize);
  return buffer;
}

void TQLVCursor::FreeRecordBuffer(TQLVMemoryBlock& buffer) { buffer.Release(); }

TQLVMemoryBlock TQLVCursor::AllocateKeyRecordBuffer() { return TQLVMemoryBlock::Allocate(FKeyBufferSize); }

void TQLVCursor::InternalInitKeyBuffer(uint8_t* recordBuffer) {
  if (recordBuffer == nullptr) return;
  // Zeroing comes first because both steps write from the start of the buffer; in the other order
  // the null bitmap would be cleared and every key field would look set.
  if (FKeyBufferSize > 0) std::memset(recordBuffer, 0, static_cast<size_t>(FKeyBufferSize));
  InternalInitRecord(recordBuffer, false);
}

void TQLVCursor::InternalFirst() {
  // Only the flags change: no record is fetched, and FCurrentRecordID keeps its value.
  FFirstPosition = true;
  FLastPosition = false;
}

void TQLVCursor::InternalLast() {
  FFirstPosition = false;
  FLastPosition = true;
}

TQLVMemoryBlock TQLVCursor::SavePosition() const {
  TQLVMemoryBlock block = TQLVMemoryBlock::Allocate(kSavedPositionSize);
  uint8_t* pos = block.Data();
  pos[0] = FFirstPosition ? 1 : 0;
  pos[1] = FLastPosition ? 1 : 0;
  // With both flags off, page 5 and item 2 give the bytes 0 0, 5 0 0 0, 2 0.
  StoreRecordID(pos + 2, FCurrentRecordID);
  return block;
}

// Expects the full 8 bytes laid out by SavePosition, as no length is passed. The record buffer is
// not reloaded, so it keeps its contents until the next fetch.
void TQLVCursor::RestorePosition(const uint8_t* pos) {
  if (pos == nullptr) return;
  FFirstPosition = pos[0] != 0;
  FLastPosition = pos[1] != 0;
  FCurrentRecordID = LoadRecordID(pos + 2);
}

void TQLVCursor::FreePosition(TQLVMemoryBlock& pos) const { pos.Release(); }

void TQLVCursor::GetCalcFieldsAndBookMarkData(bool bInsert) {
  if (FCurrentRecordBuffer == nullptr) return;
  uint8_t* bookmark = FCurrentRecordBuffer + FBookmarkOffset;
  StoreRecordID(bookmark, FCurrentRecordID);
  // The flag follows the 4-byte page number and 2-byte item number, hence index 6.
  bookmark[6] = bInsert ? kBookmarkFlagInserted : kBookmarkFlagCurrent;
  if (FDataset != nullptr) FDataset->ClearAndGetCalcFields(FCurrentRecordBuffer);
}

int32_t TQLVCursor::GetDiskRecordSize() const {
  if (CountOf(FFieldDefs) == 0) RaiseQLV(11625, msg::SNoFieldsSpecified);
  // Relies on the last definition also lying last in the disk row: an offset of 20 with a size of
  // 4 gives 24.
  const TQLVFieldDef& last = *FFieldDefs->GetDef(FFieldDefs->Count() - 1);
  return last.FDiskOffset + last.FDiskDataSize;
}

void TQLVCursor::UpdateIndexDefinitions() {
  if (FDataset != nullptr) FDataset->UpdateIndexDefinitions(*this);
}

// The visible definitions must exist beforehand, since their count decides how many numbers are
// taken from the stream, in field order. With none, nothing is read.
void TQLVCursor::ReceiveFieldNoReferences(TStream& stream) {
  for (int32_t i = 0; i < CountOf(FVisibleFieldDefs); ++i)
    FVisibleFieldDefs->GetDef(i)->FFieldNoReference = ReadStreamInt32(stream, 11186);
}

}  // namespace qlv
