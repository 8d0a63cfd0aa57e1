// The record store of a temporary table: records are only ever appended,
// first into memory buffers of AllocRecordsBy records each, then, from the
// first buffer that cannot be had, into a temporary file.
//
// Record k (its address is k, bits 0-31 in PageNo, 32-47 in PageItemNo):
//   k < CachedRecordCount   buffer k / AllocRecordsBy at place
//                           (k mod AllocRecordsBy) x RecordBufferSize
//   otherwise               the spill file at (k - CachedRecordCount) x
//                           RecordBufferSize
//
// Records handed over whole (AdoptRecords) stay where they lie: their
// buffers' slots may be wider than a record (the record at the front of
// its slot) and record k < CachedRecordCount may lie in any slot, by an
// order; buffer b, slot s holds place b x AllocRecordsBy + s, and records
// appended later take the next places.
//
// A buffer "cannot be had" when the engine memory manager refuses it (its
// limit) or when the buffers would pass the memory budget: the operating
// system rarely refuses an allocation before it kills the process, so the
// budget is what sends large results to the file. The spill file is an
// engine temporary file, encrypted under a random in-memory key while
// encryption is in use.
//
// Stream form (little-endian):
//
//   size   field
//   4      RecordBufferSize   must equal the table's
//   8      RecordCount        0 .. 2^48 - 1, and its bytes must be left in
//                             the stream
//   4      RecordsPerPage
//   4      PageSize
//   4      AllocRecordsBy     at least 1
//   RecordCount x RecordBufferSize   the records in order
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/tables/QLVRecordManager.h"

namespace qlv {

class TQLVTempFileStream;

// Records laid out as a store's, in buffers of engine memory, handed to a
// store that keeps them where they lie (AdoptRecords).
struct TQLVRecordBlocks {
  std::vector<uint8_t*> Blocks;  // owned by whoever holds them
  int32_t RecordsPerBlock = 0;
  int32_t SlotSize = 0;  // from one record to the next, at least a record
  int64_t Count = 0;     // filling the blocks from the first, no block unused
  // Record k lies in place Order[k]; empty: in place k. Every place below
  // Count once.
  std::vector<uint32_t> Order;
  // Bytes a database file holds in clear: their buffers go back unwiped.
  bool InClear = false;
};

class TQLVTemporaryRecordManager : public TQLVBaseRecordManager {
 public:
  // 10124 for a record size of 0 or less. A RecordsPerPage or
  // AllocRecordsBy below 1 becomes 1. `memoryBudget` in bytes for all
  // buffers together; below 0: the engine's temporary-page budget.
  TQLVTemporaryRecordManager(int32_t recordBufferSize, int32_t recordsPerPage, int32_t allocRecordsBy,
                             int64_t memoryBudget = -1);
  ~TQLVTemporaryRecordManager() override;

  // Frees the buffers (zero-filled while encryption is in use, unless the
  // records were in clear) and deletes the spill file; never raises.
  void Empty(int32_t sessionID) override;
  // The same, but the first buffer stays for the next records (its used
  // part zero-filled as above): a table emptied to be filled again with as
  // few rows spares the allocation.
  void EmptyKeepingFirstBuffer();
  // Until the store is emptied, the records it takes are copies of bytes
  // a database file holds in clear (TQLVDatabaseData::RecordsInClear):
  // their buffers go back unwiped. Ignored while the store holds records.
  void TakeRecordsInClear() {
    if (FRecordCount == 0) FInClear = true;
  }
  bool RecordsInClear() const { return FInClear; }
  // An empty store takes the records where they lie, without a copy: the
  // blocks become its buffers (`records.Blocks` is left empty). False, and
  // nothing taken, while the store holds records, when the blocks pass its
  // memory budget or when they are not laid out as described.
  bool AdoptRecords(TQLVRecordBlocks& records);
  // False when the record could be stored nowhere.
  bool AddRecord(const uint8_t* recordBuffer, TQLVRecordID& recordID, int32_t sessionID) override;
  bool IsRecordExists(TQLVRecordID& recordID, int32_t sessionID) override;
  void GetRecordBuffer(TQLVNavigationInfo& navigationInfo) override;
  int64_t GetApproximateRecNo(const TQLVRecordID& recordID, int32_t sessionID) override;
  // Every field is checked before anything is allocated; a refused stream
  // leaves the store empty.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;

  // Record k into `recordBuffer`; false when it cannot be read.
  bool ReadRecord(int64_t recordNo, uint8_t* recordBuffer);

  static int64_t RecordNoOf(const TQLVRecordID& recordID) {
    return static_cast<int64_t>(static_cast<uint32_t>(recordID.PageNo)) |
           (static_cast<int64_t>(recordID.PageItemNo) << 32);
  }
  static TQLVRecordID RecordIDOf(int64_t recordNo) {
    return {static_cast<int32_t>(static_cast<uint32_t>(recordNo)), static_cast<uint16_t>(recordNo >> 32)};
  }
  static constexpr int64_t kMaxRecordCount = int64_t{1} << 48;

  int32_t RecordsPerPage() const { return FRecordsPerPage; }
  int32_t PageSize() const { return FPageSize; }
  int32_t AllocRecordsBy() const { return FAllocRecordsBy; }
  int64_t CachedRecordCount() const { return FCachedRecordCount; }
  int64_t AllocatedRecordCount() const { return FAllocatedRecordCount; }
  int64_t TempPageRecordCount() const { return FTempPageRecordCount; }
  int64_t MemoryBudget() const { return FMemoryBudget; }
  // Whether the buffers are records taken by AdoptRecords.
  bool HoldsAdoptedRecords() const { return FAdopted; }
  // nullptr until the first record goes to the file.
  TQLVTempFileStream* TempPageFile() const { return FTempPageFile.get(); }

 private:
  // A new buffer appended to the list, or nullptr when none can be had.
  uint8_t* TryAddBuffer();
  // Where in the buffers the record at place `place` lies.
  uint8_t* Place(int64_t place) const {
    return FBufferList[static_cast<size_t>(place / FAllocRecordsBy)] + (place % FAllocRecordsBy) * FSlotSize;
  }
  int64_t PlaceOf(int64_t recordNo) const {
    return FOrder.empty() ? recordNo : int64_t{FOrder[static_cast<size_t>(recordNo)]};
  }
  TQLVTempFileStream& RequireTempPageFile();
  void FreeBuffers() noexcept;

  int32_t FRecordsPerPage;
  int32_t FPageSize;
  int64_t FCachedRecordCount = 0;
  int64_t FAllocatedRecordCount = 0;
  int64_t FTempPageRecordCount = 0;
  std::unique_ptr<TQLVTempFileStream> FTempPageFile;
  int32_t FAllocRecordsBy;
  // What the buffers the store allocates itself have; adopted ones may
  // differ until the store is emptied.
  int32_t FOwnAllocRecordsBy;
  int32_t FSlotSize;
  std::vector<uint32_t> FOrder;  // of adopted records, see the head
  bool FAdopted = false;
  std::vector<uint8_t*> FBufferList;  // engine memory, owned
  int64_t FMemoryBudget;
  bool FInClear = false;
};

}  // namespace qlv
