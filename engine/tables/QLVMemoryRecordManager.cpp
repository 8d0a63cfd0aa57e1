/*
 * Keeps the fixed-size records of a memory table in numbered slots, spread over chunks, with a
 * bitmap that marks deleted slots. A record ID carries the slot in PageNo. Once EnableUndo has
 * run, a change is logged before it touches its slot, and CommitChanges or RollbackChanges ends
 * the log. Reads go through ReaderView, which shows a reader other than the logging session the
 * records as last committed. A load calls LoadFromStream first and then AddLoadedRecord for the
 * records in slot order.
 */
#include "engine/tables/QLVMemoryRecordManager.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVStringRoutines.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "engine/tables/QLVBLOBBlocks.h"
#include "engine/tables/QLVMemoryRecordUndo.h"
#include "engine/tables/QLVMemoryTableMessages.h"
#include "engine/tables/QLVTableData.h"

namespace qlv {

namespace {

// Rounds up, so that a partly used last byte is counted: 8 slots need 1 byte, 9 slots need 2.
int32_t BitmapBytes(int64_t slots) { return static_cast<int32_t>((slots + 7) / 8); }

// Small enough that one live record among deleted ones costs little, large
// enough that a scan rarely changes chunk.
constexpr int32_t kChunkBytes = 64 * 1024;

}  // namespace

// A record larger than a chunk still gets one slot per chunk: 100-byte records go 655 to a chunk,
// 100000-byte records go one to a chunk. FBitsTable maps a bitmap byte to its number of live
// slots, the zero bits: 0x05 has two bits set and gives 6. The record number lookups count whole
// bytes with it.
TQLVMemoryRecordManager::TQLVMemoryRecordManager(TQLVTableData* aTableData, int32_t recordBufferSize,
                                                 int32_t allocRecordsBy)
    : LTableData(aTableData), FAllocRecordsBy(allocRecordsBy) {
  if (recordBufferSize <= 0) { RaiseQLV(10011, msg::SInvalidRecordSize, {recordBufferSize}); }
  FRecordBufferSize = recordBufferSize;
  FSlotsPerChunk = std::max(1, kChunkBytes / recordBufferSize);
  for (int32_t b = 0; b < 256; ++b) {
    FBitsTable[static_cast<size_t>(b)] = static_cast<uint8_t>(8 - std::popcount(static_cast<unsigned>(b)));
  }
}

// Going through Empty also releases the BLOB values whose release the log still defers.
TQLVMemoryRecordManager::~TQLVMemoryRecordManager() { Empty(0); }

// Sets the number of slots, not of records: the caller keeps FRecordCount and both ends in step.
// Growth only makes room for chunk entries, and a chunk gets its memory when WritableSlot first
// reaches it. A count of zero or less frees the chunks and the bitmap.
void TQLVMemoryRecordManager::Resize(int32_t count) {
  if (count <= 0) {
    FRecordChunks.clear();
    FDeleteFlagBuffer.Release();
    FAllocatedRecordCount = 0;
    return;
  }
  FRecordChunks.resize(static_cast<size_t>((static_cast<int64_t>(count) + FSlotsPerChunk - 1) / FSlotsPerChunk));
  // Cleared growth keeps a saved bitmap free of stale bytes, so that two
  // saves of one table are the same bytes.
  if (FDeleteFlagBuffer.Empty()) {
    FDeleteFlagBuffer = TQLVMemoryBlock::AllocateZeroed(BitmapBytes(count));
  } else {
    FDeleteFlagBuffer.Resize(BitmapBytes(count), true);
  }
  FAllocatedRecordCount = count;
}

// The slot must lie below FAllocatedRecordCount, since the chunk index is not checked here. With
// 655 slots to a chunk, slot 700 is in chunk 1 at position 45.
uint8_t* TQLVMemoryRecordManager::WritableSlot(int64_t slot) {
  TQLVMemoryBlock& chunk = FRecordChunks[static_cast<size_t>(slot / FSlotsPerChunk)];
  if (chunk.Empty()) { chunk = TQLVMemoryBlock::Allocate(static_cast<int64_t>(FSlotsPerChunk) * FRecordBufferSize); }
  return chunk.Data() + (slot % FSlotsPerChunk) * FRecordBufferSize;
}

// Gives the slot count that makes room for `slot`. The first allocation takes FAllocRecordsBy
// slots, later ones a byte step from GetReallocDelta turned into whole records, and without a
// positive FAllocRecordsBy the store grows to exactly slot + 1. The result is capped at kMaxSlot +
// 1.
int32_t TQLVMemoryRecordManager::GrownSlotCount(int32_t slot) const {
  int64_t count = 0;
  if (FAllocRecordsBy > 0 && FAllocatedRecordCount == 0) {
    count = std::max<int64_t>(FAllocRecordsBy, static_cast<int64_t>(slot) + 1);
  } else if (FAllocRecordsBy > 0) {
    int64_t step = GetReallocDelta((static_cast<int64_t>(slot) + 1) * FRecordBufferSize);
    const int64_t needed = (static_cast<int64_t>(slot) - FAllocatedRecordCount + 1) * FRecordBufferSize;
    // The step must hold at least the missing slots: with 1000 slots of 100 bytes, slot 1000 needs
    // 100 bytes, so a smaller step is raised to that and the count becomes 1001.
    if (step < needed) step = needed;
    count = FAllocatedRecordCount + step / FRecordBufferSize;
  } else {
    count = static_cast<int64_t>(slot) + 1;
  }
  return static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(kMaxSlot) + 1));
}

void TQLVMemoryRecordManager::Empty(int32_t /*sessionID*/) {
  // The slots the log refers to go: what it undoes is gone for good.
  DropUndo();
  Resize(0);
  FRecordCount = 0;
  FFirstRecordID = 0;
  FLastRecordID = 0;
}

// Appends behind the last live record, so gaps left by deletions further down stay unused. A
// deleted tail is used again, because DeleteRecord moves FLastRecordID back. The answer is False
// for a null buffer, a slot past kMaxSlot or a failed allocation.
bool TQLVMemoryRecordManager::AddRecord(const uint8_t* recordBuffer, TQLVRecordID& recordID, int32_t sessionID) {
  const int64_t slot = FRecordCount == 0 ? 0 : static_cast<int64_t>(FLastRecordID) + 1;
  if (slot > kMaxSlot || recordBuffer == nullptr) { return false; }
  const auto n = static_cast<int32_t>(slot);
  // Set before the store grows, so the ID means something only when the answer is True.
  recordID = {n, 0};
  uint8_t* target = nullptr;
  try {
    if (n >= FAllocatedRecordCount) { Resize(GrownSlotCount(n)); }
    target = WritableSlot(n);
  } catch (const EQLVException&) {
    return false;
  }
  if (FUndo != nullptr) {
    NoteLoggingSession(sessionID);
    std::span<const uint8_t> overwritten;
    // A logged delete saves no bytes, it leaves them in the slot. An insert into such a slot must
    // log them, or the delete could not be undone. With slots 0 to 4 live, deleting 4 and then
    // inserting writes slot 4 again, and its old bytes go into the log here.
    if (n <= FHighestUnsavedSlot) overwritten = {target, static_cast<size_t>(FRecordBufferSize)};
    FUndo->Add(TQLVRecordUndoKind::rukInsert, n, StoreState(), overwritten);
  }
  std::memcpy(target, recordBuffer, static_cast<size_t>(FRecordBufferSize));
  MarkBLOBValuesStored(target);
  SetDeleted(n, false);
  if (FRecordCount == 0) { FFirstRecordID = n; }
  FLastRecordID = n;
  ++FRecordCount;
  return true;
}

// Overwrites the record in place, so its ID stays valid. BLOB values that the new buffer no longer
// refers to are released at once without a log; with one their release is deferred, as a rollback
// needs them again.
bool TQLVMemoryRecordManager::UpdateRecord(const uint8_t* recordBuffer, const TQLVRecordID& recordID,
                                           int32_t sessionID) {
  const int32_t p = recordID.PageNo;
  // An empty store has no slot 0 to write, and a deleted slot no record to
  // change.
  if (FRecordCount == 0 || recordBuffer == nullptr || p < FFirstRecordID || p > FLastRecordID || IsDeleted(p)) {
    return false;
  }
  uint8_t* stored = WritableSlot(p);
  if (FUndo != nullptr) {
    NoteLoggingSession(sessionID);
    FUndo->Add(TQLVRecordUndoKind::rukUpdate, p, StoreState(), {stored, static_cast<size_t>(FRecordBufferSize)});
    try {
      ForEachDroppedBLOB(recordBuffer, stored, [&](uint32_t handle) { FUndo->Defer(handle); });
    } catch (...) {
      // The slot is still unchanged here, so taking the entry out again keeps a rollback from
      // undoing an update that did not happen.
      FUndo->PopLast();
      ForgetCommittedImage();
      throw;
    }
    std::memcpy(stored, recordBuffer, static_cast<size_t>(FRecordBufferSize));
    MarkBLOBValuesStored(stored);
    return true;
  }
  try {
    // This must come before the copy: it finds the dropped values by comparing the new buffer with
    // the old bytes still in the slot.
    RewriteBLOBValues(recordBuffer, stored);
    std::memcpy(stored, recordBuffer, static_cast<size_t>(FRecordBufferSize));
    MarkBLOBValuesStored(stored);
  } catch (const EQLVException&) {
    return false;
  }
  return true;
}

// Marks the slot as deleted and leaves its bytes there. When the last record goes and others
// remain, `recordID` is moved to the new last record, so a caller that still needs the old ID must
// keep a copy.
bool TQLVMemoryRecordManager::DeleteRecord(TQLVRecordID& recordID, int32_t sessionID) {
  const int32_t p = recordID.PageNo;
  if (FRecordCount == 0 || p < FFirstRecordID || p > FLastRecordID || IsDeleted(p)) { return false; }
  if (FUndo != nullptr) {
    const uint8_t* stored = SlotBuffer(p);
    NoteLoggingSession(sessionID);
    FUndo->Add(TQLVRecordUndoKind::rukDelete, p, StoreState(), {});
    // Inserts up to this slot must save what they overwrite, since this delete logs no bytes of
    // its own.
    FHighestUnsavedSlot = std::max(FHighestUnsavedSlot, p);
    try {
      ForEachDroppedBLOB(nullptr, stored, [&](uint32_t handle) { FUndo->Defer(handle); });
    } catch (...) {
      FUndo->PopLast();
      ForgetCommittedImage();
      throw;
    }
  }
  FNoRecordsDeleted = false;
  // A logged delete keeps the slots: a rollback may bring the record back.
  if (FRecordCount == 1 && FUndo == nullptr) {
    Empty(sessionID);
    return true;
  }
  --FRecordCount;
  SetDeleted(p, true);
  // With no records left the next insert starts at slot 0 again, though the slots and their bytes
  // are kept for a rollback.
  if (FRecordCount == 0) {
    FFirstRecordID = 0;
    FLastRecordID = 0;
    return true;
  }
  // Both ends stop at a live slot: the store still holds one.
  if (p == FFirstRecordID) {
    int32_t q = p + 1;
    while (IsDeleted(q)) { ++q; }
    FFirstRecordID = q;
  }
  // With slots 0 to 4 in use and 3 already deleted, deleting 4 walks back to 2, which becomes the
  // last record and the returned ID.
  if (p == FLastRecordID) {
    int32_t q = p - 1;
    while (IsDeleted(q)) { --q; }
    FLastRecordID = q;
    recordID.PageNo = q;
  }
  return true;
}

int64_t TQLVMemoryRecordManager::GetRecordCount() { return ReaderView().Count; }

bool TQLVMemoryRecordManager::IsRecordExists(TQLVRecordID& recordID, int32_t /*sessionID*/) {
  const TView view = ReaderView();
  const int32_t p = recordID.PageNo;
  // Slots past the last record carry no meaningful flag.
  return view.Count > 0 && p >= view.First && p <= view.Last && !view.IsDeleted(p);
}

// Moves the position by GetRecordMode and copies the record found into nav.RecordBuffer. The
// outcome is in GetRecordResult; an exception comes only when a position was found but its bytes
// or the target buffer are missing. FirstPosition and LastPosition stand for a place outside the
// records, so the first can only be left with grmNext and the last with grmPrior.
void TQLVMemoryRecordManager::GetRecordBuffer(TQLVNavigationInfo& nav) {
  const TView view = ReaderView();
  if (view.Count == 0) {
    nav.GetRecordResult = grrEOF;
    return;
  }
  int64_t p = 0;
  if (nav.FirstPosition) {
    if (nav.GetRecordMode != grmNext) {
      nav.GetRecordResult = nav.GetRecordMode == grmPrior ? grrBOF : grrError;
      return;
    }
    p = view.First;
    nav.FirstPosition = false;
  } else if (nav.LastPosition) {
    if (nav.GetRecordMode != grmPrior) {
      nav.GetRecordResult = nav.GetRecordMode == grmNext ? grrEOF : grrError;
      return;
    }
    p = view.Last;
    nav.LastPosition = false;
  } else {
    p = nav.RecordID.PageNo;
    switch (nav.GetRecordMode) {
      case grmCurrent:
        if (p < view.First || p > view.Last || view.IsDeleted(p)) {
          nav.GetRecordResult = grrError;
          return;
        }
        break;
      case grmNext:
        // Checked before the step so that a position at or past the last allocated slot ends the
        // scan without a look at the flags.
        if (p >= static_cast<int64_t>(view.Allocated) - 1) {
          nav.GetRecordResult = grrEOF;
          return;
        }
        // A position before the first record moves to it.
        p = std::max<int64_t>(p, static_cast<int64_t>(view.First) - 1);
        do {
          ++p;
          if (p > view.Last || p >= view.Allocated) {
            nav.GetRecordResult = grrEOF;
            return;
          }
        } while (view.IsDeleted(p));
        break;
      case grmPrior:
        if (p < 1) {
          nav.GetRecordResult = grrBOF;
          return;
        }
        // The mirror of the forward case: a position far behind the end is pulled to one past the
        // last record, and the first step lands on it.
        p = std::min<int64_t>(p, static_cast<int64_t>(view.Last) + 1);
        do {
          --p;
          if (p < view.First) {
            nav.GetRecordResult = grrBOF;
            return;
          }
        } while (view.IsDeleted(p));
        break;
    }
  }
  nav.RecordID = {static_cast<int32_t>(p), 0};
  const uint8_t* stored = ViewSlot(view, static_cast<int32_t>(p));
  if (nav.RecordBuffer == nullptr || stored == nullptr) { RaiseQLV(10019, msg::SErrorRetrievingRecord); }
  std::memcpy(nav.RecordBuffer, stored, static_cast<size_t>(FRecordBufferSize));
  nav.GetRecordResult = grrOK;
}

// Estimates the 1-based record number from the slot's place between both ends, without reading the
// bitmap. With ten records in slots 0 to 9, slot 4 gives 0.4 * 9 = 3.6, rounded to 4, and the
// answer is 5. Outside the two ends it is -1.
int64_t TQLVMemoryRecordManager::GetApproximateRecNo(const TQLVRecordID& recordID, int32_t /*sessionID*/) {
  const TView view = ReaderView();
  const int32_t p = recordID.PageNo;
  if (view.Count == 0 || p < view.First || p > view.Last) { return -1; }
  if (view.Count == 1) { return 1; }
  const double fraction = static_cast<double>(p - view.First) / static_cast<double>(view.Count);
  return static_cast<int64_t>(std::nearbyint(fraction * static_cast<double>(view.Last - view.First))) + 1;
}

// Writes the header and the bitmap but no records. The order and widths of the fields must match
// LoadFromStream.
void TQLVMemoryRecordManager::SaveToStream(TStream& stream) {
  // The state of the records the same reader's scan writes after it.
  const TView view = ReaderView();
  WriteStreamInt32(view.Allocated, stream, 10444);
  WriteStreamByte(view.NoRecordsDeleted ? 255 : 0, stream, 10445);
  WriteStreamInt32(view.First, stream, 10446);
  WriteStreamInt32(view.Last, stream, 10447);
  if (view.Allocated > 0) { WriteStreamBuffer(view.Flags, BitmapBytes(view.Allocated), stream, 10448); }
}

// Reads the header and bitmap and leaves FRecordCount at 0; AddLoadedRecord then counts the
// records as they come in. The ends are set already, so the store is consistent only after the
// last record has been added.
void TQLVMemoryRecordManager::LoadFromStream(TStream& stream) {
  const int32_t allocated = ReadStreamInt32(stream, 10449);
  const bool noRecordsDeleted = ReadStreamByte(stream, 10450) != 0;
  const int32_t first = ReadStreamInt32(stream, 10451);
  const int32_t last = ReadStreamInt32(stream, 10452);
  // Checked before Empty, so a refused header leaves the present records alone. Without deletions
  // the first record must be in slot 0, because the lookups then use slot numbers as record
  // numbers.
  if (allocated <= 0 || first < 0 || first > last || last >= allocated || (noRecordsDeleted && first != 0)) {
    RaiseQLV(50240, msg::SInvalidStoreState, {allocated, first, last, FRecordCount});
  }
  // A damaged slot count is caught against the bytes left before memory is allocated for it.
  const int64_t left = StreamBytesLeft(stream);
  if (BitmapBytes(allocated) > left) {
    RaiseQLV(50241, msg::SInvalidTableStreamSize, {"delete-flag bitmap", BitmapBytes(allocated), left});
  }
  Empty(0);
  Resize(allocated);
  ReadStreamBuffer(FDeleteFlagBuffer.Data(), BitmapBytes(allocated), stream, 10453);
  // Without deletions the records fill slots 0 onward whatever the stored
  // bits say.
  if (noRecordsDeleted) { std::memset(FDeleteFlagBuffer.Data(), 0, static_cast<size_t>(BitmapBytes(allocated))); }
  FNoRecordsDeleted = noRecordsDeleted;
  FFirstRecordID = first;
  FLastRecordID = last;
  FLoadingRecordInfo = {};
}

// Puts the next record of a load into the next live slot. `recordPos` is the slot of the record
// before, negative for the first one, and is moved on only when the new slot is accepted.
void TQLVMemoryRecordManager::AddLoadedRecord(const uint8_t* recordBuffer, int32_t& recordPos) {
  int64_t pos = recordPos < 0 ? 0 : static_cast<int64_t>(recordPos) + 1;
  if (!FNoRecordsDeleted) {
    while (pos < FAllocatedRecordCount && IsDeleted(pos)) { ++pos; }
    FLoadingRecordInfo.ByteNo = static_cast<int32_t>(pos >> 3);
    FLoadingRecordInfo.BitNo = static_cast<int32_t>(pos & 7);
    // Reached when no live slot is left and the bitmap ends on a full byte: with 16 slots,
    // position 16 is byte 2 of 2. With 10 slots, position 10 is still in byte 1, and the slot
    // check below refuses it.
    if (FLoadingRecordInfo.ByteNo >= BitmapBytes(FAllocatedRecordCount)) {
      RaiseQLV(10454, msg::SInvalidRecordNo, {FLoadingRecordInfo.ByteNo});
    }
    FLoadingRecordInfo.pFlag = FDeleteFlagBuffer.Data() + FLoadingRecordInfo.ByteNo;
  }
  if (pos >= FAllocatedRecordCount) { RaiseQLV(10847, msg::SInvalidRecordNo, {FAllocatedRecordCount}); }
  // The records must land exactly between the stored first and last slot,
  // or the navigation would walk past live slots into undefined ones.
  if ((recordPos < 0 && pos != FFirstRecordID) || pos > FLastRecordID) {
    RaiseQLV(50240, msg::SInvalidStoreState, {FAllocatedRecordCount, FFirstRecordID, FLastRecordID, FRecordCount + 1});
  }
  recordPos = static_cast<int32_t>(pos);
  std::memcpy(WritableSlot(pos), recordBuffer, static_cast<size_t>(FRecordBufferSize));
  ++FRecordCount;
}

// Releases the BLOB values of the destination record that the source does not carry over,
// comparing the whole field data. The destination must still hold the old record.
void TQLVMemoryRecordManager::RewriteBLOBValues(const uint8_t* sourceRecordBuffer, uint8_t* destRecordBuffer) {
  if (LTableData == nullptr || !LTableData->BLOBFieldsPresent()) { return; }
  const TQLVFieldDefs* fields = LTableData->TableFieldDefs();
  if (fields == nullptr) { return; }
  for (int32_t i = 0; i < fields->Count(); ++i) {
    const TQLVFieldDef* field = fields->GetDef(i);
    if (field == nullptr || !IsBLOBBaseFieldType(field->FBaseFieldType)) { continue; }
    if (IsRecordFieldNull(destRecordBuffer, i)) { continue; }
    // A value the new buffer still refers to stays; any other is released.
    const bool sameValue =
        !IsRecordFieldNull(sourceRecordBuffer, i) &&
        std::memcmp(sourceRecordBuffer + field->FMemoryOffset, destRecordBuffer + field->FMemoryOffset,
                    static_cast<size_t>(field->FMemoryDataSize)) == 0;
    if (!sameValue) { LTableData->ClearBLOBFieldInRecordBuffer(destRecordBuffer, i); }
  }
}

// ---- Logged changes ----

TQLVRecordStoreState TQLVMemoryRecordManager::StoreState() const {
  return {FRecordCount, FFirstRecordID, FLastRecordID, FNoRecordsDeleted};
}

void TQLVMemoryRecordManager::RestoreStoreState(const TQLVRecordStoreState& state) {
  FRecordCount = state.RecordCount;
  FFirstRecordID = state.FirstRecordID;
  FLastRecordID = state.LastRecordID;
  FNoRecordsDeleted = state.NoRecordsDeleted;
}

// Calls `action` with the handle of each BLOB value in `record` that `keep` does not hold in the
// same field. A null `keep` keeps nothing. If a field goes from handle 7 to 9, an update passes 7,
// and its rollback, with the buffers swapped, passes 9.
template <typename Action>
void TQLVMemoryRecordManager::ForEachDroppedBLOB(const uint8_t* keep, const uint8_t* record, Action action) const {
  if (LTableData == nullptr || !LTableData->BLOBFieldsPresent()) { return; }
  const TQLVFieldDefs* fields = LTableData->TableFieldDefs();
  if (fields == nullptr) { return; }
  for (int32_t i = 0; i < fields->Count(); ++i) {
    const TQLVFieldDef* field = fields->GetDef(i);
    if (field == nullptr || !IsBLOBBaseFieldType(field->FBaseFieldType) || IsRecordFieldNull(record, i)) { continue; }
    const uint32_t handle = DecodeFixed<uint32_t>(record + field->FMemoryOffset);
    if (keep != nullptr && !IsRecordFieldNull(keep, i) && DecodeFixed<uint32_t>(keep + field->FMemoryOffset) == handle) {
      continue;
    }
    action(handle);
  }
}

// Clears the modified mark on the slot's copy, leaving the caller's buffer as it was.
void TQLVMemoryRecordManager::MarkBLOBValuesStored(uint8_t* slot) const {
  if (LTableData == nullptr || !LTableData->BLOBFieldsPresent()) { return; }
  const TQLVFieldDefs* fields = LTableData->TableFieldDefs();
  if (fields == nullptr) { return; }
  for (int32_t i = 0; i < fields->Count(); ++i) {
    const TQLVFieldDef* field = fields->GetDef(i);
    if (field == nullptr || !IsBLOBBaseFieldType(field->FBaseFieldType) || IsRecordFieldNull(slot, i)) { continue; }
    TQLVTableData::SetBLOBModified(false, slot, *field);
  }
}

// Frees the slots that a logged delete of the last record had to keep, once the log no longer
// needs them.
void TQLVMemoryRecordManager::EmptyIfNoRecords() {
  if (FRecordCount == 0 && FAllocatedRecordCount > 0) { Empty(0); }
}

// A second call keeps the log and its entries.
void TQLVMemoryRecordManager::EnableUndo() {
  if (FUndo == nullptr) { FUndo = std::make_unique<TQLVMemoryRecordUndo>(); }
}

int64_t TQLVMemoryRecordManager::UndoEntryCount() const { return FUndo != nullptr ? FUndo->EntryCount() : 0; }

// Tells whether the field's BLOB value is waiting in the log for its release. Null fields, fields
// of other types and field numbers out of range answer False.
bool TQLVMemoryRecordManager::IsBLOBReleaseDeferred(const uint8_t* recordBuffer, int32_t fieldNo) const {
  if (FUndo == nullptr || FUndo->Empty() || recordBuffer == nullptr || LTableData == nullptr) { return false; }
  const TQLVFieldDefs* fields = LTableData->TableFieldDefs();
  if (fields == nullptr || fieldNo < 0 || fieldNo >= fields->Count() || IsRecordFieldNull(recordBuffer, fieldNo)) {
    return false;
  }
  const TQLVFieldDef* field = fields->GetDef(fieldNo);
  return field != nullptr && IsBLOBBaseFieldType(field->FBaseFieldType) &&
         FUndo->IsDeferred(DecodeFixed<uint32_t>(recordBuffer + field->FMemoryOffset));
}

void TQLVMemoryRecordManager::DropUndo() noexcept {
  if (FUndo == nullptr || FUndo->Empty()) { return; }
  // A block already gone is no reason to keep the others.
  for (uint32_t handle : FUndo->TakeDeferred()) { TQLVBLOBBlocks::Instance().Release(handle); }
}

// The changes are in the slots already, so a commit only releases the deferred BLOB values and
// drops the image that readers had of the older state.
void TQLVMemoryRecordManager::CommitChanges() noexcept {
  if (FUndo == nullptr) { return; }
  DropUndo();
  ForgetCommittedImage();
  EmptyIfNoRecords();
}

// Undoes the log from the newest entry to the oldest, since an entry's bytes and state fit only
// the store as it was right after that change. Take a delete of slot 4 followed by an insert into
// it: undoing the insert puts the old bytes back and marks the slot deleted, then undoing the
// delete makes it live again.
void TQLVMemoryRecordManager::RollbackChanges() noexcept {
  if (FUndo == nullptr) { return; }
  ForgetCommittedImage();
  std::vector<uint8_t> before;
  while (!FUndo->Empty()) {
    const TQLVRecordUndoEntry entry = FUndo->Last();
    const size_t size = static_cast<size_t>(FRecordBufferSize);
    if (entry.BytesOffset >= 0) {
      // Only a failed allocation stops the rollback, with the log kept.
      try {
        // Copied out because the entry leaves the log before its bytes are written back.
        before.assign(FUndo->Bytes(entry), FUndo->Bytes(entry) + size);
      } catch (...) {
        return;
      }
    }
    // The deferred values are the record's own again once it is back.
    FUndo->PopLast();
    uint8_t* slot = WritableSlot(entry.Slot);
    auto release = [](uint32_t handle) { TQLVBLOBBlocks::Instance().Release(handle); };
    switch (entry.Kind) {
      case TQLVRecordUndoKind::rukInsert:
        ForEachDroppedBLOB(nullptr, slot, release);
        // The bytes of a deleted record the insert wrote over, for the
        // undo of that delete, which comes later.
        if (entry.BytesOffset >= 0) std::memcpy(slot, before.data(), size);
        SetDeleted(entry.Slot, true);
        break;
      case TQLVRecordUndoKind::rukUpdate:
        // Releases the values that came with the update; those it shares with the old record stay.
        ForEachDroppedBLOB(before.data(), slot, release);
        std::memcpy(slot, before.data(), size);
        break;
      case TQLVRecordUndoKind::rukDelete:
        // The slot holds the record's bytes again: any later insert that
        // wrote it has been undone first.
        SetDeleted(entry.Slot, false);
        break;
    }
    RestoreStoreState(entry.State);
  }
  EmptyIfNoRecords();
}

// ---- What a reader sees ----

bool TQLVMemoryRecordManager::HidesPendingChanges() const {
  return FUndo != nullptr && !FUndo->Empty() && FReaderSession != kNoReader && FReaderSession != FLoggingSession;
}

TQLVMemoryRecordManager::TView TQLVMemoryRecordManager::CurrentView() const {
  return {FDeleteFlagBuffer.Data(), FRecordCount,           FFirstRecordID, FLastRecordID,
          FAllocatedRecordCount,    FNoRecordsDeleted, false};
}

// The view points into the bitmap or the committed image rather than copying them, so it must be
// taken anew after a change.
TQLVMemoryRecordManager::TView TQLVMemoryRecordManager::ReaderView() {
  if (!HidesPendingChanges()) return CurrentView();
  TakeInLoggedChanges();
  const TQLVRecordStoreState& state = FCommitted.State;
  return {FCommitted.Flags.data(), state.RecordCount, state.FirstRecordID, state.LastRecordID,
          FCommitted.Allocated,    state.NoRecordsDeleted, true};
}

// In the committed view a touched slot yields its logged or remaining bytes, or null when it held
// no committed record. Other slots are read from the store itself.
const uint8_t* TQLVMemoryRecordManager::ViewSlot(const TView& view, int32_t slot) const {
  if (view.Committed) {
    const auto touched = FCommitted.Touched.find(slot);
    if (touched != FCommitted.Touched.end()) return touched->second;
  }
  return SlotBuffer(slot);
}

// Brings the committed image up to the end of the log. It is built once from the oldest entry and
// then takes in just the entries added since; a log shorter than the number taken forces a new
// build.
void TQLVMemoryRecordManager::TakeInLoggedChanges() {
  TCommittedImage& image = FCommitted;
  const int64_t entries = FUndo->EntryCount();
  if (!image.Valid || image.EntriesTaken > entries) {
    // The oldest change saw the store as it was committed; every slot it
    // and the later ones did not touch still is.
    image.State = FUndo->Entry(0).State;
    image.Allocated = FAllocatedRecordCount;
    image.Flags.assign(FDeleteFlagBuffer.Data(), FDeleteFlagBuffer.Data() + BitmapBytes(FAllocatedRecordCount));
    // Slots past the committed last one count as deleted there.
    const int64_t past = image.State.RecordCount == 0 ? 0 : static_cast<int64_t>(image.State.LastRecordID) + 1;
    // Marks the rest of a partly used byte bit by bit, and the fill below does the whole bytes.
    // With the last committed record in slot 9 and 24 slots, bits 10 to 15 are set here and byte 2
    // is filled.
    for (int64_t slot = past; slot < image.Allocated && (slot & 7) != 0; ++slot) {
      image.Flags[static_cast<size_t>(slot >> 3)] |= static_cast<uint8_t>(1u << (slot & 7));
    }
    std::fill(image.Flags.begin() + BitmapBytes(past), image.Flags.end(), uint8_t{0xFF});
    image.Touched.clear();
    image.EntriesTaken = 0;
    image.Valid = true;
  }
  const TQLVRecordStoreState& state = image.State;
  for (; image.EntriesTaken < entries; ++image.EntriesTaken) {
    const TQLVRecordUndoEntry& entry = FUndo->Entry(image.EntriesTaken);
    const int32_t slot = entry.Slot;
    // Slots past the committed last one held no committed record; the first
    // change of any other slot saw its committed state.
    if (state.RecordCount == 0 || slot > state.LastRecordID) continue;
    if (const auto touched = image.Touched.find(slot); touched != image.Touched.end()) {
      // A deleted record left its bytes in the slot until an insert wrote
      // over them; that insert logged them.
      if (touched->second == SlotBuffer(slot) && entry.Kind == TQLVRecordUndoKind::rukInsert && entry.Record != nullptr)
        touched->second = entry.Record;
      continue;
    }
    // A slot whose first change is an insert held no committed record. With slots 0 to 4 and 3
    // deleted, deleting 4 moves the end to 2, and the next insert writes slot 3, which must stay
    // deleted in the image.
    const bool live = entry.Kind != TQLVRecordUndoKind::rukInsert;
    const uint8_t* committed = entry.Kind == TQLVRecordUndoKind::rukDelete ? SlotBuffer(slot) : entry.Record;
    image.Touched.emplace(slot, live ? committed : nullptr);
    uint8_t& flags = image.Flags[static_cast<size_t>(slot >> 3)];
    const auto bit = static_cast<uint8_t>(1u << (slot & 7));
    flags = live ? static_cast<uint8_t>(flags & ~bit) : static_cast<uint8_t>(flags | bit);
  }
}

// Counts the live slots up to and including `recordID`, so the result is 1-based, while
// GetRecordIDByRecordNo takes 0-based numbers. With only slot 2 deleted, slot 4 gives 4. A deleted
// slot gives the number of the live record before it.
int64_t TQLVMemoryRecordManager::GetRecordNoByRecordID(int64_t recordID) {
  const TView view = ReaderView();
  if (recordID < 0 || recordID >= view.Allocated) { return -1; }
  // Past the last committed record the flags tell nothing of that image.
  if (view.Committed && (view.Count == 0 || recordID > view.Last)) { return -1; }
  if (view.NoRecordsDeleted) { return recordID + 1; }
  const uint8_t* flags = view.Flags;
  const int64_t byteNo = recordID >> 3;
  int64_t count = 0;
  for (int64_t b = 0; b < byteNo; ++b) { count += FBitsTable[flags[b]]; }
  for (int64_t bit = 0; bit <= (recordID & 7); ++bit) {
    if ((flags[byteNo] & (1u << bit)) == 0) { ++count; }
  }
  return count;
}

// Skips whole bytes by their live counts and then walks the byte that holds the record. With only
// slot 2 deleted, number 3 passes slots 0, 1 and 3 and returns slot 4.
int64_t TQLVMemoryRecordManager::GetRecordIDByRecordNo(int64_t recordNo) {
  const TView view = ReaderView();
  // Record numbers are 0-based: the count itself is past the end.
  if (recordNo < 0 || recordNo >= view.Count) { return -1; }
  if (view.NoRecordsDeleted) { return recordNo; }
  const uint8_t* flags = view.Flags;
  const int64_t bytes = BitmapBytes(view.Allocated);
  int64_t sum = 0;
  int64_t m = 0;
  while (m < bytes && sum + FBitsTable[flags[m]] <= recordNo) {
    sum += FBitsTable[flags[m]];
    ++m;
  }
  // Running out of bitmap here means that the flags show fewer live slots than the record count.
  if (m * 8 >= view.Allocated) { RaiseQLV(10457, msg::SInvalidBitNo, {m * 8, view.Allocated}); }
  const int64_t end = std::min<int64_t>(m * 8 + 8, view.Allocated);
  for (int64_t slot = m * 8; slot < end; ++slot) {
    if (view.IsDeleted(slot)) { continue; }
    if (sum == recordNo) { return slot; }
    ++sum;
  }
  RaiseQLV(10457, msg::SInvalidBitNo, {end, view.Allocated});
}

}  // namespace qlv
