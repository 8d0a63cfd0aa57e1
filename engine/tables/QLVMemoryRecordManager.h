// The record store of a memory table: one block of fixed-size slots and a
// delete-flag bitmap. Records are only appended; a deleted slot stays a hole
// until the store is emptied, so a slot number is a stable record address.
//
// Slot n occupies bytes n * RecordBufferSize of the block; bit (n mod 8) of
// bitmap byte (n div 8) set means slot n is deleted. Only the bits of slots
// 0..LastRecordID carry meaning.
//
// Store state in a table stream:
//   Int32 AllocatedRecordCount, UInt8 NoRecordsDeleted (0 / 255),
//   Int32 FirstRecordID, Int32 LastRecordID,
//   ceil(AllocatedRecordCount / 8) bitmap bytes when AllocatedRecordCount > 0.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/base/QLVMemoryBlock.h"
#include "engine/tables/QLVMemoryRecordUndo.h"
#include "engine/tables/QLVRecordManager.h"

namespace qlv {

class TQLVTableData;

// Read position in the delete-flag bitmap while a stream's records are
// placed back at their slots.
struct TQLVLoadingRecordsInfo {
  const uint8_t* pFlag = nullptr;
  int32_t BitNo = 0;
  int32_t ByteNo = 0;
};

class TQLVMemoryRecordManager : public TQLVBaseRecordManager {
 public:
  // The highest slot a record may take: the next one would not fit Int32
  // arithmetic on slot counts.
  static constexpr int32_t kMaxSlot = 2147483646;

  // 10011 for a record size of 0. `aTableData` (not owned, may be null for a
  // table without BLOB fields) releases BLOB values of replaced records.
  TQLVMemoryRecordManager(TQLVTableData* aTableData, int32_t recordBufferSize, int32_t allocRecordsBy);
  ~TQLVMemoryRecordManager() override;

  // The records as the reading session sees them (see SetReaderSession).
  int64_t GetRecordCount() override;
  void Empty(int32_t sessionID) override;
  // False, with the store unchanged but for a completed growth, when the
  // slot limit or the memory limit is reached.
  bool AddRecord(const uint8_t* recordBuffer, TQLVRecordID& recordID, int32_t sessionID) override;
  bool UpdateRecord(const uint8_t* recordBuffer, const TQLVRecordID& recordID, int32_t sessionID) override;
  bool DeleteRecord(TQLVRecordID& recordID, int32_t sessionID) override;
  bool IsRecordExists(TQLVRecordID& recordID, int32_t sessionID) override;
  // 10019 when the record cannot be copied to the caller.
  void GetRecordBuffer(TQLVNavigationInfo& navigationInfo) override;
  int64_t GetApproximateRecNo(const TQLVRecordID& recordID, int32_t sessionID) override;
  // Reading checks the state against itself and against the bytes left
  // (50240, 50241) before the store is sized by it.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;
  // 10454, 10847 past the slots of the loaded state.
  void AddLoadedRecord(const uint8_t* recordBuffer, int32_t& recordPos) override;

  // Releases the BLOB values of the stored record `destRecordBuffer` that
  // `sourceRecordBuffer` no longer refers to.
  void RewriteBLOBValues(const uint8_t* sourceRecordBuffer, uint8_t* destRecordBuffer);
  // 0-based record number -> slot, -1 outside; 10457 for a damaged bitmap.
  int64_t GetRecordIDByRecordNo(int64_t recordNo);
  // Slot -> 1-based record number, -1 outside the allocated slots.
  int64_t GetRecordNoByRecordID(int64_t recordID);

  // From now on every insert, update and delete is logged until
  // CommitChanges or RollbackChanges; BLOB values it would release wait for
  // the commit. Needs the table.
  void EnableUndo();
  bool UndoEnabled() const { return FUndo != nullptr; }
  // Makes the logged changes final: releases the BLOB values they replaced
  // or deleted and empties the log.
  void CommitChanges() noexcept;
  // Undoes the logged changes, latest first: the records, the bookkeeping
  // and the BLOB values are as at the last commit; BLOB values the changes
  // made are released.
  void RollbackChanges() noexcept;
  // True when the field's value belongs to a logged change, which releases
  // it at the commit.
  bool IsBLOBReleaseDeferred(const uint8_t* recordBuffer, int32_t fieldNo) const;
  int64_t UndoEntryCount() const;
  // The session whose operation uses the store from now on. While the log
  // holds changes of another session (its open transaction), reads show
  // this one the records as they were at the last commit: counts, record
  // numbers, scans and existence alike. Until a reader is named, every read
  // shows the store as it is.
  void SetReaderSession(int32_t sessionID) { FReaderSession = sessionID; }

  int32_t AllocatedRecordCount() const { return FAllocatedRecordCount; }
  int32_t AllocRecordsBy() const { return FAllocRecordsBy; }
  int32_t FirstRecordID() const { return FFirstRecordID; }
  int32_t LastRecordID() const { return FLastRecordID; }
  bool NoRecordsDeleted() const { return FNoRecordsDeleted; }
  // The stored bytes of a slot below AllocatedRecordCount; null for a slot
  // that was never written.
  const uint8_t* SlotBuffer(int32_t slot) const {
    const TQLVMemoryBlock& chunk = FRecordChunks[static_cast<size_t>(slot / FSlotsPerChunk)];
    return chunk.Empty() ? nullptr : chunk.Data() + static_cast<int64_t>(slot % FSlotsPerChunk) * FRecordBufferSize;
  }

 private:
  bool IsDeleted(int64_t slot) const {
    return (FDeleteFlagBuffer.Data()[slot >> 3] & (1u << (slot & 7))) != 0;
  }
  // The store's records as one reader sees them: its bookkeeping, its
  // delete flags over Allocated slots, and where a live slot's bytes are.
  struct TView {
    const uint8_t* Flags = nullptr;
    int64_t Count = 0;
    int32_t First = 0;
    int32_t Last = 0;
    int32_t Allocated = 0;
    bool NoRecordsDeleted = true;
    bool Committed = false;
    bool IsDeleted(int64_t slot) const { return (Flags[slot >> 3] & (1u << (slot & 7))) != 0; }
  };
  // The records at the last commit, kept while a reader other than the
  // logging session looks: delete flags copied once, then every slot the
  // log touched set back; the committed bytes of the live slots it touched
  // stay in the log (a deleted record's in its slot until an insert logs
  // them).
  struct TCommittedImage {
    bool Valid = false;
    int64_t EntriesTaken = 0;
    TQLVRecordStoreState State{};
    int32_t Allocated = 0;
    std::vector<uint8_t> Flags;
    // Slot -> its bytes at the last commit; null for a slot then deleted.
    std::unordered_map<int32_t, const uint8_t*> Touched;
  };
  bool HidesPendingChanges() const;
  TView CurrentView() const;
  // The view of the current reader.
  TView ReaderView();
  // A live slot's bytes in `view`.
  const uint8_t* ViewSlot(const TView& view, int32_t slot) const;
  void TakeInLoggedChanges();
  // Before the log's first change, and whenever it drops entries.
  void ForgetCommittedImage() noexcept { FCommitted.Valid = false; }
  // Notes the session whose change the log takes in next.
  void NoteLoggingSession(int32_t sessionID) {
    if (FUndo->Empty()) {
      FLoggingSession = sessionID;
      FHighestUnsavedSlot = -1;
      ForgetCommittedImage();
    }
  }
  void SetDeleted(int64_t slot, bool deleted) {
    uint8_t& flags = FDeleteFlagBuffer.Data()[slot >> 3];
    flags = deleted ? static_cast<uint8_t>(flags | (1u << (slot & 7))) : static_cast<uint8_t>(flags & ~(1u << (slot & 7)));
  }
  TQLVRecordStoreState StoreState() const;
  void RestoreStoreState(const TQLVRecordStoreState& state);
  // Hands the record's BLOB values that `keep` does not refer to (all of
  // them for a null `keep`) to `action`.
  template <typename Action>
  void ForEachDroppedBLOB(const uint8_t* keep, const uint8_t* record, Action action) const;
  // A stored record owns no block the way an edited buffer does: a copy
  // read from it must not release its values when an edit is cancelled.
  void MarkBLOBValuesStored(uint8_t* slot) const;
  // Releases the BLOB values the log owns and empties it.
  void DropUndo() noexcept;
  // Drops the record store once the last record is gone; only outside
  // logged changes, which may still bring records back.
  void EmptyIfNoRecords();
  // Re-sizes the store to `count` slots, keeping their bytes; 0 frees it.
  void Resize(int32_t count);
  // The bytes of a slot below AllocatedRecordCount, its chunk made first.
  uint8_t* WritableSlot(int64_t slot);
  // The slot count after growing to hold slot `slot`.
  int32_t GrownSlotCount(int32_t slot) const;

  TQLVTableData* LTableData;
  // Records live in chunks of FSlotsPerChunk slots, each made when a slot of
  // it is first written: runs of unused slots, which a loaded stream may
  // claim by the thousand for a few bytes, cost no memory.
  std::vector<TQLVMemoryBlock> FRecordChunks;
  int32_t FSlotsPerChunk = 1;
  TQLVMemoryBlock FDeleteFlagBuffer;
  int32_t FAllocatedRecordCount = 0;
  int32_t FAllocRecordsBy = 0;
  int32_t FFirstRecordID = 0;
  int32_t FLastRecordID = 0;
  std::array<uint8_t, 256> FBitsTable{};
  bool FNoRecordsDeleted = true;
  TQLVLoadingRecordsInfo FLoadingRecordInfo;
  std::unique_ptr<TQLVMemoryRecordUndo> FUndo;
  static constexpr int32_t kNoReader = std::numeric_limits<int32_t>::min();
  int32_t FReaderSession = kNoReader;
  // The session whose changes the log holds.
  int32_t FLoggingSession = kNoReader;
  // A logged delete leaves the record's bytes in its slot instead of
  // copying them: only an insert writes a deleted slot again, and one at or
  // below this slot logs the bytes it overwrites. -1 for none.
  int32_t FHighestUnsavedSlot = -1;
  TCommittedImage FCommitted;
};

}  // namespace qlv
