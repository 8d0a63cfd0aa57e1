// The record store of a table: the contract every engine's store (memory,
// temporary, disk) fulfils. The table object owns one and calls it under its
// own locks; a store has none.
#pragma once

#include <cstdint>

#include "engine/containers/QLVRecordID.h"
#include "engine/tables/QLVNavigationInfo.h"

namespace qlv {

class TStream;

class TQLVBaseRecordManager {
 public:
  virtual ~TQLVBaseRecordManager() = default;
  TQLVBaseRecordManager(const TQLVBaseRecordManager&) = delete;
  TQLVBaseRecordManager& operator=(const TQLVBaseRecordManager&) = delete;

  // ---- Virtual operations, in slot order ----
  // Records stored; the disk store answers from its page maps.
  virtual int64_t GetRecordCount() { return FRecordCount; }
  // Removes every record.
  virtual void Empty(int32_t sessionID) = 0;
  // Stores the buffer as a new record; its address comes back in
  // `recordID`. True when stored.
  virtual bool AddRecord(const uint8_t* recordBuffer, TQLVRecordID& recordID, int32_t sessionID) = 0;
  // False when no record is stored at `recordID`.
  virtual bool UpdateRecord(const uint8_t* /*recordBuffer*/, const TQLVRecordID& /*recordID*/, int32_t /*sessionID*/) {
    return false;
  }
  // False when no record is stored at `recordID`; a store may move
  // `recordID` to a neighbouring record.
  virtual bool DeleteRecord(TQLVRecordID& /*recordID*/, int32_t /*sessionID*/) { return false; }
  virtual bool IsRecordExists(TQLVRecordID& recordID, int32_t sessionID) = 0;
  // Fetch in storage order: grmCurrent reads the record at RecordID into
  // RecordBuffer (grrError when there is none), grmNext / grmPrior move
  // from it (or from the first / last position) and answer grrEOF / grrBOF
  // at the ends.
  virtual void GetRecordBuffer(TQLVNavigationInfo& navigationInfo) = 0;
  // A hint that the record at `recordID` is read soon: a store that can
  // starts to fetch it.
  virtual void PrefetchRecord(const TQLVRecordID& /*recordID*/) {}
  // After a grmCurrent read that answered grrOK: a store that can keeps a
  // copy of what the read put into the buffer, with what the read depended
  // on, for a session that is changing the table.
  void KeepReadCopy(const TQLVNavigationInfo& navigationInfo) {
    if (FKeepsReadCopies) KeepCopyOfRead(navigationInfo);
  }
  // True when a grmCurrent read as `navigationInfo` asks would answer grrOK
  // and leave its buffer exactly as it is now, so it may be skipped.
  bool ReadWouldChangeNothing(const TQLVNavigationInfo& navigationInfo) {
    return FKeepsReadCopies && ReadMatchesCopy(navigationInfo);
  }
  // From KeepCheckedPages(true) to KeepCheckedPages(false), the checks of
  // one change made under its table lock, IsRecordExists may keep the page
  // it looked at for the next check of a record on it (a delete checks its
  // record, then the neighbour that becomes current); every change of the
  // store drops it first.
  virtual void KeepCheckedPages(bool /*keep*/) noexcept {}
  // 1-based approximate position in storage order; -1 outside the stored
  // records.
  virtual int64_t GetApproximateRecNo(const TQLVRecordID& recordID, int32_t sessionID) = 0;
  // The store's own state in a table stream.
  virtual void LoadFromStream(TStream& /*stream*/) {}
  virtual void SaveToStream(TStream& /*stream*/) {}
  // Appends one record read from a table stream; `recordPos` is -1 before
  // the first record and advanced by the store.
  virtual void AddLoadedRecord(const uint8_t* /*recordBuffer*/, int32_t& /*recordPos*/) {}

  // ---- Properties ----
  int32_t RecordBufferSize() const { return FRecordBufferSize; }
  void SetRecordBufferSize(int32_t value) { FRecordBufferSize = value; }
  // Copied from the table's repair flag before each direct read; while set
  // the disk store checks every page number it follows.
  bool Repair() const { return FRepair; }
  void SetRepair(bool value) { FRepair = value; }

 protected:
  TQLVBaseRecordManager() = default;

  // KeepReadCopy and ReadWouldChangeNothing of a store that keeps copies.
  virtual void KeepCopyOfRead(const TQLVNavigationInfo& /*navigationInfo*/) {}
  virtual bool ReadMatchesCopy(const TQLVNavigationInfo& /*navigationInfo*/) { return false; }
  // Set by such a store: the others' reads and deletes make no call for it.
  bool FKeepsReadCopies = false;

  int32_t FRecordBufferSize = 0;
  // Kept by the memory and temporary stores.
  int64_t FRecordCount = 0;
  bool FRepair = false;
};

}  // namespace qlv
