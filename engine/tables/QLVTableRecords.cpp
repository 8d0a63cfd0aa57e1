// The record-level operations of the table object: BLOB values held in
// record buffers, cancel, the set operations over the visible records, and
// counting and positioning by record number.
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMemoryBlock.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/compression/QLVCompressedBLOBStream.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVBLOBBlocks.h"
#include "engine/tables/QLVConstraintManager.h"
#include "engine/tables/QLVIndex.h"
#include "engine/tables/QLVIndexManager.h"
#include "engine/tables/QLVLocalBLOBStream.h"
#include "engine/tables/QLVNavigationInfo.h"
#include "engine/tables/QLVRecordBitmap.h"
#include "engine/tables/QLVRecordManager.h"
#include "engine/tables/QLVTableData.h"
#include "engine/tables/QLVTableRecordsMessages.h"

namespace qlv {

namespace {

// Keeps BLOB values of record buffers in the shared block table, deletes or updates the records a
// cursor can see, and converts between record numbers and record IDs. A BLOB field in a record
// buffer is a handle to a block plus a marker that tells a value written through this buffer from
// a stored one. Opening a stream copies the block into temporary storage, writing back builds a
// new block, and clearing releases the block. The set operations share one walk that loads a
// record into the cursor's current buffer before it is changed. Positioning counts first, because
// counting also activates the filter bitmap it relies on.
constexpr uint16_t kBLOBModifiedMarker = 3855;
// The two markers are bitwise complements (0x0F0F and 0xF0F0). Only the first is ever compared, so
// a field with any other content there reads as not modified.
constexpr uint16_t kBLOBStoredMarker = 61680;

// Without a cursor or a session the ID is -1, so callers can pass the result on without a check of
// their own.
int32_t CursorSessionID(const TQLVCursor* cursor) {
  return cursor != nullptr && cursor->Session() != nullptr ? cursor->Session()->SessionID() : -1;
}

std::string NarrowName(const std::u16string& name) {
  std::string out;
  out.reserve(name.size());
  for (char16_t ch : name) out.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
  return out;
}

// The handle is the 32-bit value at the field's memory offset. It means something only while the
// field's null bit is clear, so callers test that bit first.
uint32_t BLOBHandle(const uint8_t* recordBuffer, const TQLVFieldDef& field) {
  return DecodeFixed<uint32_t>(recordBuffer + field.FMemoryOffset);
}

void SetBLOBHandle(uint8_t* recordBuffer, const TQLVFieldDef& field, uint32_t handle) {
  EncodeFixed<uint32_t>(recordBuffer + field.FMemoryOffset, handle);
}

}  // namespace

// ---- BLOB values ----

bool TQLVTableData::IsBLOBModified(const uint8_t* recordBuffer, const TQLVFieldDef& fieldDef) {
  // The marker follows the field's data: with FMemoryOffset 20 and FDiskDataSize 8 it occupies
  // bytes 28 and 29. It is read without a look at the null bit.
  return DecodeFixed<uint16_t>(recordBuffer + fieldDef.FMemoryOffset + fieldDef.FDiskDataSize) == kBLOBModifiedMarker;
}

void TQLVTableData::SetBLOBModified(bool modified, uint8_t* recordBuffer, const TQLVFieldDef& fieldDef) {
  EncodeFixed<uint16_t>(recordBuffer + fieldDef.FMemoryOffset + fieldDef.FDiskDataSize,
                        modified ? kBLOBModifiedMarker : kBLOBStoredMarker);
}

namespace {

// Raises 50223 for a table without field definitions, a number out of range and a field of another
// type alike. The reference returned points into the table's own definitions, so it must not
// outlive them.
const TQLVFieldDef& RequireBLOBField(const TQLVTableData& table, int32_t fieldNo) {
  const TQLVFieldDefs* fields = table.TableFieldDefs();
  if (fields == nullptr || fieldNo < 0 || fieldNo >= fields->Count() ||
      !IsBLOBBaseFieldType(fields->GetDef(fieldNo)->FBaseFieldType)) {
    RaiseQLV(50223, msg::SNotABLOBField, {fieldNo, NarrowName(table.TableName())});
  }
  return *fields->GetDef(fieldNo);
}

}  // namespace

TStream* TQLVTableData::InternalCreateBlobStream(TQLVCursor* cursor, bool /*toInsert*/, int32_t fieldNo,
                                                 TQLVBLOBOpenMode openMode) {
  const TQLVFieldDef& field = RequireBLOBField(*this, fieldNo);
  // Checked before any stream exists, as the descriptor built below takes its block size from the
  // field.
  if (field.FBLOBBlockSize == 0) RaiseQLV(10420, msg::SStreamBlockSizeZero);
  auto storage = std::make_unique<TQLVTemporaryStream>();
  TQLVBLOBDescriptor descriptor;
  descriptor.BlockSize = field.FBLOBBlockSize;
  descriptor.CompressionAlgorithm = field.FBLOBCompressionAlgorithm;
  descriptor.CompressionMode = field.FBLOBCompressionMode;
  const uint8_t* buffer = cursor != nullptr ? cursor->CurrentRecordBuffer() : nullptr;
  // A stream starts empty in write mode, and also in the other modes when there is no current
  // record or the field is null; in those cases no handle is read.
  bool toCreate = openMode == bomWrite || buffer == nullptr || IsRecordFieldNull(buffer, fieldNo);
  if (!toCreate) {
    int32_t numBlocks = 0;
    int64_t uncompressedSize = 0;
    // The stream works on a copy of the block's content. Edits therefore stay out of the record
    // until WriteBLOBFieldToRecordBuffer stores them under a new handle.
    const bool live =
        TQLVBLOBBlocks::Instance().LoadValue(BLOBHandle(buffer, field), *storage, numBlocks, uncompressedSize);
    descriptor.NumBlocks = numBlocks;
    descriptor.UncompressedSize = uncompressedSize;
    // A handle that no longer names a live block is an error here, not an empty value.
    if (!live) RaiseQLV(10112, msg::SNilPointer);
    storage->SetPosition(0);
  }
  // The compressing stream refers to the storage object, so both are handed to the returned stream
  // together. Moving the unique_ptr leaves the storage at its address, which keeps that reference
  // valid. The caller owns the raw pointer returned.
  auto blob = std::make_unique<TQLVCompressedBLOBStream>(*storage, descriptor, toCreate, false);
  return new TQLVLocalBLOBStream(std::move(storage), std::move(blob), cursor, openMode, fieldNo);
}

void TQLVTableData::WriteBLOBFieldToRecordBuffer(TQLVCursor* cursor, int32_t fieldNo, TStream* blobStream) {
  const TQLVFieldDef& field = RequireBLOBField(*this, fieldNo);
  // The cast yields null for a null stream as well as for a foreign stream type, so both end in
  // error 50224 below.
  auto* local = dynamic_cast<TQLVLocalBLOBStream*>(blobStream);
  uint8_t* buffer = cursor != nullptr ? cursor->CurrentRecordBuffer() : nullptr;
  if (local == nullptr || buffer == nullptr) {
    RaiseQLV(50224, msg::SNotABLOBStream, {fieldNo, NarrowName(TableName())});
  }
  // A stream that was only read leaves handle, marker and null bit untouched.
  if (!local->Modified()) return;
  // An empty value is stored as null and gets no block. A block written earlier through this
  // buffer is released first; one marked as stored is only dropped from the buffer, not released.
  if (local->GetSize() == 0) {
    if (IsBLOBModified(buffer, field)) ClearBLOBFieldInRecordBuffer(buffer, fieldNo);
    SetBLOBHandle(buffer, field, kNilBLOBHandle);
    SetRecordNullBit(buffer, fieldNo, true);
    return;
  }
  TQLVTemporaryStream& storage = local->CompressedStorage();
  const int64_t compressedSize = storage.Size();
  // Header and data together must fit into a signed 32-bit size. This check is also what makes the
  // narrowing of compressedSize in the read below lossless.
  if (compressedSize + kBLOBBlockHeaderBytes > INT32_MAX) {
    RaiseQLV(50222, msg::SBLOBTooLarge, {compressedSize});
  }
  const TQLVBLOBDescriptor& descriptor = local->BLOBStream().BLOBDescriptor();
  // The block count gets just four bytes in the header, so it has to fit before it is narrowed.
  if (descriptor.NumBlocks < INT32_MIN || descriptor.NumBlocks > INT32_MAX) {
    RaiseQLV(50222, msg::SBLOBTooLarge, {compressedSize});
  }
  TQLVMemoryBlock block = TQLVMemoryBlock::Allocate(compressedSize + kBLOBBlockHeaderBytes);
  // The header holds the block count in bytes 0 to 3 and the uncompressed size in bytes 4 to 11;
  // the compressed data starts at kBLOBBlockHeaderBytes. LoadValue hands the same two numbers back
  // when the value is opened.
  EncodeFixed<int32_t>(block.Data(), static_cast<int32_t>(descriptor.NumBlocks));
  EncodeFixed<int64_t>(block.Data() + 4, descriptor.UncompressedSize);
  storage.SetPosition(0);
  const int32_t bytesRead =
      compressedSize == 0 ? 0 : storage.Read(block.Data() + kBLOBBlockHeaderBytes, static_cast<int32_t>(compressedSize));
  if (bytesRead != compressedSize) {
    block.Release();  // wiped while encryption is in use
    RaiseQLV(10117, msg::SCannotReadFromStream, {0, compressedSize, compressedSize, bytesRead});
  }
  // The new block is complete before the old one goes: a failure above
  // leaves the field as it was.
  const uint32_t handle = TQLVBLOBBlocks::Instance().Add(std::move(block));
  // Only a block that this buffer created is released. A stored value's block stays alive, because
  // the handle in the buffer is merely replaced.
  if (IsBLOBModified(buffer, field)) {
    try {
      ClearBLOBFieldInRecordBuffer(buffer, fieldNo);
    } catch (...) {
      // The new handle is not in the record yet, so nothing else would release its block.
      TQLVBLOBBlocks::Instance().Release(handle);
      throw;
    }
  }
  SetBLOBHandle(buffer, field, handle);
  // From here on the buffer owns the new block, and ClearTemporaryBLOBValues will release it if
  // the record is cancelled.
  SetBLOBModified(true, buffer, field);
  SetRecordNullBit(buffer, fieldNo, false);
}

// Releases the block whatever its marker says, so callers that must spare stored values test
// IsBLOBModified themselves.
void TQLVTableData::ClearBLOBFieldInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo) {
  if (!FBLOBFieldsPresent || recordBuffer == nullptr) return;
  const TQLVFieldDef& field = RequireBLOBField(*this, fieldNo);
  // The null bit doubles as the sign that the block is gone: a second call on the same buffer
  // stops here and does not release the handle twice.
  if (IsRecordFieldNull(recordBuffer, fieldNo)) return;
  // On failure the exception leaves before the null bit is set, so the field still reads as not
  // null.
  if (!TQLVBLOBBlocks::Instance().Release(BLOBHandle(recordBuffer, field))) RaiseQLV(10118, msg::SNilPointer);
  SetRecordNullBit(recordBuffer, fieldNo, true);
}

void TQLVTableData::ClearBLOBFieldsInRecordBuffer(uint8_t* recordBuffer) {
  const TQLVFieldDefs* fields = TableFieldDefs();
  if (!FBLOBFieldsPresent || fields == nullptr) return;
  for (int32_t i = 0; i < fields->Count(); ++i) {
    if (IsBLOBBaseFieldType(fields->GetDef(i)->FBaseFieldType)) ClearBLOBFieldInRecordBuffer(recordBuffer, i);
  }
}

// Releases the blocks written through the current buffer and leaves stored ones alone, which is
// what CancelRecord needs: the stored row may still use the latter.
void TQLVTableData::ClearTemporaryBLOBValues(TQLVCursor* cursor) {
  const TQLVFieldDefs* fields = TableFieldDefs();
  uint8_t* buffer = cursor != nullptr ? cursor->CurrentRecordBuffer() : nullptr;
  if (!FBLOBFieldsPresent || fields == nullptr || buffer == nullptr) return;
  for (int32_t i = 0; i < fields->Count(); ++i) {
    const TQLVFieldDef& field = *fields->GetDef(i);
    if (IsBLOBBaseFieldType(field.FBaseFieldType) && IsBLOBModified(buffer, field)) {
      ClearBLOBFieldInRecordBuffer(buffer, i);
    }
  }
}

// Changes who is taken to own the blocks, not the blocks themselves: after a call with false,
// ClearTemporaryBLOBValues skips them. Null fields have no block and keep their marker.
void TQLVTableData::SetBLOBValuesModified(bool modified, TQLVCursor* cursor) {
  const TQLVFieldDefs* fields = TableFieldDefs();
  uint8_t* buffer = cursor != nullptr ? cursor->CurrentRecordBuffer() : nullptr;
  if (!FBLOBFieldsPresent || fields == nullptr || buffer == nullptr) return;
  for (int32_t i = 0; i < fields->Count(); ++i) {
    const TQLVFieldDef& field = *fields->GetDef(i);
    if (IsBLOBBaseFieldType(field.FBaseFieldType) && !IsRecordFieldNull(buffer, i)) {
      SetBLOBModified(modified, buffer, field);
    }
  }
}

void TQLVTableData::ReleaseStoredBLOBValues() {
  if (FRecordManager == nullptr || !FBLOBFieldsPresent || FRecordManager->GetRecordCount() == 0) return;
  // A private copy of each row. The null bits that clearing sets land in this copy and are not
  // written back, so the stored rows go on naming the released handles.
  std::vector<uint8_t> record(static_cast<size_t>(FRecordManager->RecordBufferSize()));
  TQLVNavigationInfo nav;
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  nav.RecordBuffer = record.data();
  for (;;) {
    FRecordManager->GetRecordBuffer(nav);
    if (nav.GetRecordResult != grrOK) break;
    try {
      ClearBLOBFieldsInRecordBuffer(record.data());
    } catch (const EQLVException&) {
      // A block already gone is no reason to keep the others.
    }
  }
}

void TQLVTableData::CancelRecord(TQLVCursor* cursor, bool /*toInsert*/) { ClearTemporaryBLOBValues(cursor); }

// ---- Set operations ----

namespace {

// Walks the visible records of the cursor once, each fetched into its
// current buffer, the cursor standing on it.
template <typename Visit>
void ForEachVisibleRecord(TQLVTableData& table, TQLVCursor* cursor, int32_t loadErrorCode, Visit visit) {
  TQLVRecordBitmap* bitmap = cursor->RecordBitmap();
  // With an active bitmap, each record ID is looked up by its number and fetched with grmCurrent;
  // otherwise the walk starts at the first record and steps with grmNext.
  const bool bitmapActive = bitmap != nullptr && bitmap->Active();
  cursor->SetFirstPosition(false);
  cursor->SetLastPosition(false);
  // Taken once, before any visit. A delete that shrinks the table does not shorten the walk: three
  // records at the start mean three steps.
  const int64_t count = bitmapActive ? bitmap->GetRecordCount() : table.InternalGetRecordCount();
  TQLVNavigationInfo nav;
  nav.IndexID = -1;
  nav.RecordBuffer = cursor->CurrentRecordBuffer();
  nav.GetRecordMode = bitmapActive ? grmCurrent : grmNext;
  nav.FirstPosition = !bitmapActive;
  const int32_t sessionID = CursorSessionID(cursor);
  for (int64_t recNo = 1; recNo <= count; ++recNo) {
    if (bitmapActive) nav.RecordID = bitmap->GetRecordIDByRecNo(recNo);
    table.NavigateRecord(sessionID, nav);
    // Running out of records before the count is reached is an error as well, so the walk never
    // ends short in silence.
    if (nav.GetRecordResult != grrOK) {
      RaiseQLV(loadErrorCode, msg::SCannotLoadRecord,
               {nav.RecordID.PageNo, nav.RecordID.PageItemNo, NarrowName(table.TableName())});
    }
    nav.FirstPosition = false;
    // Must precede the visit, since both set operations read the record ID back from the cursor.
    cursor->SetCurrentRecordID(nav.RecordID);
    visit();
  }
}

}  // namespace

void TQLVTableData::DeleteVisibleRecords(TQLVCursor* cursor) {
  const int32_t sessionID = CursorSessionID(cursor);
  // Asked once for the whole walk; false selects the delete side here, as UpdateVisibleRecords
  // passes true.
  const bool withActions = ForeignKeyActionsExist(false);
  ForEachVisibleRecord(*this, cursor, 11466, [&] {
    // Foreign key actions and index entries come before the row itself, while the cursor still
    // stands on a record that exists.
    if (withActions) ExecuteForeignKeyActions(cursor, false);
    if (FIndexManager != nullptr && FIndexManager->IndexDefs().Count() > 0) FIndexManager->DeleteRecord(*cursor);
    TQLVRecordID id = cursor->CurrentRecordID();
    FRecordManager->DeleteRecord(id, sessionID);
    // After the delete: the store may keep the values for a rollback.
    ClearBLOBFieldsInRecordBuffer(cursor->CurrentRecordBuffer());
  });
}

void TQLVTableData::UpdateVisibleRecords(TQLVCursor* cursor, TQLVWideStringList* fieldNames,
                                         const std::vector<TQLVVariant*>& values, bool skipFKCheck) {
  // For callers that do not need to know at which stage a failure happened.
  bool changing = false;
  UpdateVisibleRecords(cursor, fieldNames, values, skipFKCheck, changing);
}

// When an exception leaves, `changing` tells whether the failing record was already being changed
// (true) or had only been checked (false). It covers that record alone: if the third record fails
// its constraints, it is false although two records were updated.
void TQLVTableData::UpdateVisibleRecords(TQLVCursor* cursor, TQLVWideStringList* fieldNames,
                                         const std::vector<TQLVVariant*>& values, bool skipFKCheck, bool& changing) {
  changing = false;
  const int32_t nameCount = fieldNames != nullptr ? fieldNames->Count() : 0;
  // Names and values are paired by position, so the counts must agree; an empty set of values is
  // refused too.
  if (values.empty() || nameCount != static_cast<int32_t>(values.size())) {
    RaiseQLV(11448, msg::SInvalidItemNo, {static_cast<int64_t>(values.size()), nameCount});
  }
  const int32_t sessionID = CursorSessionID(cursor);
  const bool withActions = ForeignKeyActionsExist(true);
  TQLVMemoryBlock editBuffer = cursor->AllocateRecordBuffer();
  cursor->SetEditRecordBuffer(editBuffer.Data());
  // Detaches the edit buffer on every way out. Declared after editBuffer, it is destroyed first,
  // so the cursor lets go of the memory before it is freed.
  struct TEditBufferReset {
    TQLVCursor* Cursor;
    ~TEditBufferReset() { Cursor->SetEditRecordBuffer(nullptr); }
  } editBufferReset{cursor};
  ForEachVisibleRecord(*this, cursor, 11449, [&] {
    // Copied before any SetFieldValue, so the constraint check gets two buffers to compare. The
    // current buffer is the one that is stored at the end.
    std::memcpy(editBuffer.Data(), cursor->CurrentRecordBuffer(), static_cast<size_t>(cursor->RecordBufferSize()));
    for (int32_t i = 0; i < nameCount; ++i) {
      const std::u16string name = fieldNames->GetStrings(i);
      const int32_t fieldNo =
          cursor->VisibleFieldDefs() != nullptr ? cursor->VisibleFieldDefs()->GetDefNumberByName(name) : -1;
      if (fieldNo < 0) RaiseQLV(11447, msg::SCannotFindFieldInTable, {NarrowName(name), NarrowName(TableName())});
      cursor->SetFieldValue(*values[static_cast<size_t>(i)], fieldNo, false);
    }
    CheckConstraints(cursor, sessionID, cursor->CurrentRecordBuffer(), editBuffer.Data(), false,
                     cursor->CurrentRecordID(), skipFKCheck);
    // Tested once all values are set, as the condition applies to the finished record, and before
    // anything of this record is changed.
    if (cursor->IsViewWithCheckOption() && !IsRecordMatchingFilters(cursor)) {
      RaiseQLV(12608, msg::SViewCheckOptionViolated, {NarrowName(TableName()), NarrowName(cursor->ViewName())});
    }
    // Everything above may refuse the record without leaving a trace of it; from here a failure
    // can leave actions or index entries done and the row not.
    changing = true;
    if (withActions) ExecuteForeignKeyActions(cursor, true);
    if (FIndexManager != nullptr && FIndexManager->IndexDefs().Count() > 0) FIndexManager->UpdateRecord(*cursor);
    FRecordManager->UpdateRecord(cursor->CurrentRecordBuffer(), cursor->CurrentRecordID(), sessionID);
    changing = false;
  });
}

// ---- Count and position ----

int64_t TQLVTableData::GetRecordCount(TQLVCursor* cursor, bool /*internalCall*/) {
  if (cursor == nullptr || !cursor->IsViewRestricted() || cursor->RecordBitmap() == nullptr) {
    return InternalGetRecordCount();
  }
  // The bitmap is activated on first use. SetRecNo and GetRecNo depend on this side effect, so
  // their call of GetRecordCount must stay ahead of their bitmap lookups.
  if (!cursor->RecordBitmap()->Active()) ActivateFilterBitmap(cursor);
  return cursor->RecordBitmap()->GetRecordCount();
}

void TQLVTableData::SetRecNo(TQLVCursor* cursor, int64_t recNo) {
  const int64_t count = GetRecordCount(cursor, true);
  if (count == 0) return;
  // Record numbers are 1-based and clamped: with 5 records, 9 becomes 5 and 0 becomes 1. An empty
  // set returned above without moving the cursor.
  if (recNo >= count) recNo = count;
  if (recNo < 1) recNo = 1;
  cursor->SetFirstPosition(false);
  cursor->SetLastPosition(false);
  // The bitmap goes first, so for a restricted view the number counts in bitmap order even when an
  // index is applied.
  if (cursor->IsViewRestricted() && cursor->RecordBitmap() != nullptr) {
    cursor->SetCurrentRecordID(cursor->RecordBitmap()->GetRecordIDByRecNo(recNo));
  } else if (cursor->IsIndexApplied()) {
    cursor->SetCurrentRecordID(FIndexManager->OpenIndex(cursor->IndexID())
                                   ->GetRecordIDByRecNo(CursorSessionID(cursor), recNo, cursor->RecordBitmap()));
  } else {
    InternalSetRecNo(cursor, recNo);
  }
}

int64_t TQLVTableData::GetRecNo(TQLVCursor* cursor) {
  // A cursor before the first or after the last record stands on none, so it has no number. The
  // cases below follow the same order as in SetRecNo, so that both count alike.
  if (cursor->FirstPosition() || cursor->LastPosition()) return -1;
  if (GetRecordCount(cursor, true) == 0) return -1;
  if (cursor->IsViewRestricted() && cursor->RecordBitmap() != nullptr) {
    return cursor->RecordBitmap()->GetRecNoByRecordID(cursor->CurrentRecordID());
  }
  if (cursor->IsIndexApplied()) {
    // The index search needs the row's data as well as its ID. The row is read into a buffer of
    // its own, which leaves the cursor's current buffer with any edits as it is; if it cannot be
    // read, the result stays -1.
    TQLVMemoryBlock buffer = cursor->AllocateRecordBuffer();
    TQLVNavigationInfo nav;
    nav.SessionID = CursorSessionID(cursor);
    nav.RecordID = cursor->CurrentRecordID();
    nav.RecordBuffer = buffer.Data();
    nav.GetRecordMode = grmCurrent;
    FRecordManager->GetRecordBuffer(nav);
    int64_t recNo = -1;
    if (nav.GetRecordResult == grrOK) {
      recNo = FIndexManager->OpenIndex(cursor->IndexID())
                  ->GetRecNoByRecordID(nav.SessionID, cursor->CurrentRecordID(), buffer.Data(), cursor->RecordBitmap());
    }
    cursor->FreeRecordBuffer(buffer);
    return recNo;
  }
  return InternalGetRecNo(cursor);
}

bool TQLVTableData::IsRecordExists(TQLVCursor* cursor) {
  if (FRecordManager == nullptr) return false;
  TQLVRecordID id = cursor->CurrentRecordID();
  return FRecordManager->IsRecordExists(id, CursorSessionID(cursor));
}

}  // namespace qlv
