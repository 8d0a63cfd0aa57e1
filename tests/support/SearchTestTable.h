// A table for tests of the search engine, the record operations and BLOB
// values: the test table with the table object's own behaviour in every
// slot those use, a record store that counts the records read, B-tree
// indexes, and a cursor whose filters, range and bitmap a test sets
// directly.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/btree/QLVKeyPath.h"
#include "engine/expressions/QLVScanSearchCondition.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVBTreeIndex.h"
#include "engine/tables/QLVRecordBitmap.h"
#include "tests/support/InertSession.h"
#include "tests/support/TestTableData.h"

namespace qlv::test {

// Counts every fetch; knows its records in storage order.
class TCountingRecordStore : public TMemoryRecordStore {
 public:
  using TMemoryRecordStore::TMemoryRecordStore;

  void GetRecordBuffer(TQLVNavigationInfo& nav) override {
    // Counted before the base class answers, so a fetch that ends in grrEOF, grrBOF or grrError
    // counts too: walking three records forward until grrEOF adds 4, not 3.
    ++FReads;
    TMemoryRecordStore::GetRecordBuffer(nav);
  }
  bool AddRecord(const uint8_t* recordBuffer, TQLVRecordID& recordID, int32_t sessionID) override {
    // The slot is appended first and filled in afterwards, because the page number is known only
    // once the base class has written it to recordID.
    FPageNos.push_back(0);
    const bool added = TMemoryRecordStore::AddRecord(recordBuffer, recordID, sessionID);
    FPageNos.back() = recordID.PageNo;
    return added;
  }
  bool DeleteRecord(TQLVRecordID& recordID, int32_t sessionID) override {
    // A page number that isn't stored leaves the list as it was, and the base class then returns
    // false.
    std::erase(FPageNos, recordID.PageNo);
    return TMemoryRecordStore::DeleteRecord(recordID, sessionID);
  }
  void Empty(int32_t sessionID) override {
    // The base class keeps its page counter when emptied, so after pages 1 to 3 are cleared the
    // next record gets page 4.
    FPageNos.clear();
    TMemoryRecordStore::Empty(sessionID);
  }
  // Every stored record, in storage order, without counting a read.
  template <typename Visit>
  void ForEach(Visit visit) const {
    // Record() is dereferenced unchecked, which relies on FPageNos naming stored pages only. The
    // visitor must not add or delete records, as that would change the list being walked.
    for (int32_t pageNo : FPageNos) visit(TQLVRecordID{pageNo, 0}, Record(pageNo)->data());
  }

  int64_t FReads = 0;

 private:
  // Page numbers of the stored records, ascending because new ones are handed out in rising order
  // and appended. It must match the base class's map, so each override that adds or removes
  // records changes both; UpdateRecord needs none, since a record keeps its page.
  std::vector<int32_t> FPageNos;
};

// The setters only assign cursor fields. None of them moves the cursor or fetches a record, so a
// changed filter, range or bitmap matters only to operations that run afterwards.
class TSearchCursor : public TTestCursor {
 public:
  explicit TSearchCursor(TQLVBaseSession* session = nullptr) : TTestCursor(session) {}

  void SetIndexID(int32_t indexID) { FIndexID = indexID; }
  void SetFilterExpression(TQLVExpression* value) { FFilterExpression = value; }
  void SetSQLFilterExpression(TQLVExpression* value) { FSQLFilterExpression = value; }
  // Each end has its own key field count and exclusive flag, so a range may fix two key fields at
  // its start and only one at its end.
  void SetRange(uint8_t* start, int32_t startCount, bool startExclusive, uint8_t* end, int32_t endCount,
                bool endExclusive) {
    FRangeStartBuffer = start;
    FRangeStartKeyFieldCount = startCount;
    FRangeStartExclusive = startExclusive;
    FRangeEndBuffer = end;
    FRangeEndKeyFieldCount = endCount;
    FRangeEndExclusive = endExclusive;
  }
  void SetRecordBitmap(TQLVRecordBitmap* value) { FRecordBitmap = value; }
  void SetVisibleFieldDefs(TQLVFieldDefs* value) { FVisibleFieldDefs = value; }
  void SetFieldDefs(TQLVFieldDefs* value) { FFieldDefs = value; }
  // Sets the flag and the view name together, so that a cursor marked this way has the name at
  // hand.
  void SetViewWithCheckOption(std::u16string_view viewName) {
    FIsViewWithCheckOption = true;
    FViewName.assign(viewName);
  }
};

// The B-tree index with probes: it counts its scans, and a test may set
// the range estimates, which the real index only approximates, to walk the
// planner through chosen cases.
class TProbedBTreeIndex : public TQLVBTreeIndex {
 public:
  using TQLVBTreeIndex::TQLVBTreeIndex;

  bool FindRecord(int32_t sessionID, bool restart, bool goForward, const TQLVScanSearchCondition* start,
                  const TQLVScanSearchCondition* end, const uint8_t* recordBuffer, TQLVRecordID& recordID,
                  TQLVIndexSearchInfo* searchInfo) override {
    // One count per call, whether it restarts or continues a scan and whether or not it finds a
    // record.
    ++FScanSteps;
    return TQLVBTreeIndex::FindRecord(sessionID, restart, goForward, start, end, recordBuffer, recordID, searchInfo);
  }
  int64_t GetApproxRangeRecordCount(int32_t sessionID, int64_t tableRecordCount, const TQLVScanSearchCondition* c1,
                                    const TQLVScanSearchCondition* c2) override {
    // With an estimate set, both conditions are dereferenced, so neither may be null, and the
    // table's record count plays no part in the answer. An empty FEstimate leaves the call to the
    // real index.
    if (FEstimate) return FEstimate(*c1, *c2);
    return TQLVBTreeIndex::GetApproxRangeRecordCount(sessionID, tableRecordCount, c1, c2);
  }

  // Every record in the index's order, read from the tree alone.
  std::vector<TQLVRecordID> Order(int32_t sessionID) {
    std::vector<TQLVRecordID> ids;
    TQLVKeyPath path;
    // The path carries the position from one step to the next. If GoFirst finds nothing, the loop
    // body never runs and the result is empty.
    for (bool more = GoFirst(sessionID, path); more; more = GoNext(sessionID, path)) {
      ids.push_back(ReadReference(sessionID, path));
    }
    return ids;
  }

  std::function<int64_t(const TQLVScanSearchCondition&, const TQLVScanSearchCondition&)> FEstimate;
  int64_t FScanSteps = 0;
};

// The test table with the table object's own search, fetch, BLOB, set and
// count operations; storage-order record numbers count stored records.
class TSearchTestTable : public TTestTableData {
 public:
  using TTestTableData::TTestTableData;

  // The cast is unchecked: it holds only while the record manager is the one made by
  // CreateRecordManager below.
  TCountingRecordStore* Counting() const { return static_cast<TCountingRecordStore*>(FRecordManager.get()); }

  // Replaces the store, so records held by the old one are gone. The record size is read here once
  // and the new store copies that many bytes per record, so the field layout must be settled
  // before this call.
  void CreateRecordManager() override {
    FRecordManager.reset();
    SetRecordManager(std::make_unique<TCountingRecordStore>(GetRecordBufferSize()));
  }

  // A record written straight into the store, its index entries with it.
  TQLVRecordID StoreRecord(const uint8_t* recordBuffer, int32_t sessionID = 1) {
    TQLVRecordID id;
    // The store comes first because it assigns the id that the index entries must point to.
    // CanInsertRecord is not asked here.
    Counting()->AddRecord(recordBuffer, id, sessionID);
    std::vector<uint8_t> record(recordBuffer, recordBuffer + GetRecordBufferSize());
    TInertSession session(sessionID);
    TTestCursor cursor(&session);
    cursor.SetCurrentRecordID(id);
    cursor.SetCurrentRecordBuffer(record.data());
    IndexManager()->InsertRecord(cursor);
    return id;
  }
  // The record must exist, as its stored bytes are read unchecked. The index manager gets the old
  // image as the edit buffer and the new one as the current buffer. The store is written last, so
  // if the index update raises, it still holds the old bytes.
  void ChangeRecord(const TQLVRecordID& id, const uint8_t* recordBuffer, int32_t sessionID = 1) {
    std::vector<uint8_t> before = *Counting()->Record(id.PageNo);
    std::vector<uint8_t> after(recordBuffer, recordBuffer + GetRecordBufferSize());
    TInertSession session(sessionID);
    TTestCursor cursor(&session);
    cursor.SetCurrentRecordID(id);
    cursor.SetEditRecordBuffer(before.data());
    cursor.SetCurrentRecordBuffer(after.data());
    IndexManager()->UpdateRecord(cursor);
    Counting()->UpdateRecord(after.data(), id, sessionID);
  }
  void RemoveRecord(const TQLVRecordID& id, int32_t sessionID = 1) {
    // A copy, so the cursor's buffer doesn't depend on the stored bytes that are deleted below.
    std::vector<uint8_t> record = *Counting()->Record(id.PageNo);
    TInertSession session(sessionID);
    TTestCursor cursor(&session);
    cursor.SetCurrentRecordID(id);
    cursor.SetCurrentRecordBuffer(record.data());
    IndexManager()->DeleteRecord(cursor);
    // DeleteRecord takes a non-const reference, hence the local copy of the id.
    TQLVRecordID gone = id;
    Counting()->DeleteRecord(gone, sessionID);
  }

  // This and the following overrides name TQLVTableData explicitly, which passes over
  // TTestTableData's versions of the same slots.
  bool FindRecord(TQLVCursor* cursor, TQLVExpression* searchExpression, TQLVScanSearchCondition* keyCondition,
                  bool restart, bool goForward, TQLVRecordID* resultRecordID, TQLVRecordBitmap* recordBitmap,
                  bool internalCall, bool stopAtFirstFoundRecord) override {
    return TQLVTableData::FindRecord(cursor, searchExpression, keyCondition, restart, goForward, resultRecordID,
                                     recordBitmap, internalCall, stopAtFirstFoundRecord);
  }
  bool IsRecordExists(TQLVCursor* cursor) override { return TQLVTableData::IsRecordExists(cursor); }
  // The default for keepError is repeated because an override doesn't inherit default arguments.
  TQLVGetRecordResult GetRecordBuffer(TQLVCursor* cursor, TQLVGetRecordMode mode, bool keepError = false) override {
    return TQLVTableData::GetRecordBuffer(cursor, mode, keepError);
  }
  TStream* InternalCreateBlobStream(TQLVCursor* cursor, bool toInsert, int32_t fieldNo,
                                    TQLVBLOBOpenMode openMode) override {
    return TQLVTableData::InternalCreateBlobStream(cursor, toInsert, fieldNo, openMode);
  }
  void WriteBLOBFieldToRecordBuffer(TQLVCursor* cursor, int32_t fieldNo, TStream* blobStream) override {
    TQLVTableData::WriteBLOBFieldToRecordBuffer(cursor, fieldNo, blobStream);
  }
  void ClearBLOBFieldInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo) override {
    TQLVTableData::ClearBLOBFieldInRecordBuffer(recordBuffer, fieldNo);
  }
  void CancelRecord(TQLVCursor* cursor, bool toInsert) override { TQLVTableData::CancelRecord(cursor, toInsert); }
  void DeleteVisibleRecords(TQLVCursor* cursor) override { TQLVTableData::DeleteVisibleRecords(cursor); }
  void UpdateVisibleRecords(TQLVCursor* cursor, TQLVWideStringList* fieldNames,
                            const std::vector<TQLVVariant*>& values, bool skipFKCheck) override {
    TQLVTableData::UpdateVisibleRecords(cursor, fieldNames, values, skipFKCheck);
  }
  int64_t GetRecordCount(TQLVCursor* cursor, bool internalCall) override {
    return TQLVTableData::GetRecordCount(cursor, internalCall);
  }
  void SetRecNo(TQLVCursor* cursor, int64_t recNo) override { TQLVTableData::SetRecNo(cursor, recNo); }
  int64_t GetRecNo(TQLVCursor* cursor) override { return TQLVTableData::GetRecNo(cursor); }
  // Record numbers start at 1: with pages 1, 3 and 4 stored, recNo 2 selects page 3. A number
  // outside 1 to the record count leaves the cursor where it was. The cursor must be a
  // TSearchCursor, and the walk adds nothing to FReads.
  void InternalSetRecNo(TQLVCursor* cursor, int64_t recNo) override {
    int64_t n = 0;
    Counting()->ForEach([&](const TQLVRecordID& id, const uint8_t*) {
      if (++n == recNo) static_cast<TSearchCursor*>(cursor)->SetCurrentRecordID(id);
    });
  }
  int64_t InternalGetRecNo(TQLVCursor* cursor) override {
    // The reverse of InternalSetRecNo: with pages 1, 3 and 4 stored, page 3 answers 2. A current
    // record that is no longer stored answers -1.
    return Counting()->GetApproximateRecNo(cursor->CurrentRecordID(), 0);
  }
};

// Every call makes a new index, so FScanSteps starts at 0 and FEstimate unset for each one.
inline TQLVIndexFactory ProbedBTreeIndexFactory() {
  return [](TQLVBaseIndexManager& manager) -> std::unique_ptr<TQLVIndex> {
    return std::make_unique<TProbedBTreeIndex>(&manager);
  };
}

}  // namespace qlv::test
