// A table for tests of the search engine, the record operations and BLOB
// values: the test table with the table object's own behaviour in every
// slot those use, a record store that counts the records read, a cursor
// whose filters, range and bitmap a test sets directly, and a small ordered
// index (TSortedTestIndex) that answers from the stored records themselves.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/btree/QLVKeyPath.h"
#include "engine/expressions/QLVScanSearchCondition.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVRecordBitmap.h"
#include "tests/support/TestTableData.h"

namespace qlv::test {

// Counts every fetch; a version number tells the index double when to
// rebuild.
class TCountingRecordStore : public TMemoryRecordStore {
 public:
  using TMemoryRecordStore::TMemoryRecordStore;

  void GetRecordBuffer(TQLVNavigationInfo& nav) override {
    ++FReads;
    TMemoryRecordStore::GetRecordBuffer(nav);
  }
  bool AddRecord(const uint8_t* recordBuffer, TQLVRecordID& recordID, int32_t sessionID) override {
    ++FVersion;
    FPageNos.push_back(0);
    const bool added = TMemoryRecordStore::AddRecord(recordBuffer, recordID, sessionID);
    FPageNos.back() = recordID.PageNo;
    return added;
  }
  bool UpdateRecord(const uint8_t* recordBuffer, const TQLVRecordID& recordID, int32_t sessionID) override {
    ++FVersion;
    return TMemoryRecordStore::UpdateRecord(recordBuffer, recordID, sessionID);
  }
  bool DeleteRecord(TQLVRecordID& recordID, int32_t sessionID) override {
    ++FVersion;
    std::erase(FPageNos, recordID.PageNo);
    return TMemoryRecordStore::DeleteRecord(recordID, sessionID);
  }
  void Empty(int32_t sessionID) override {
    ++FVersion;
    FPageNos.clear();
    TMemoryRecordStore::Empty(sessionID);
  }
  // Every stored record, in storage order, without counting a read.
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (int32_t pageNo : FPageNos) visit(TQLVRecordID{pageNo, 0}, Record(pageNo)->data());
  }

  int64_t FReads = 0;
  int64_t FVersion = 0;

 private:
  std::vector<int32_t> FPageNos;
};

class TSearchCursor : public TTestCursor {
 public:
  explicit TSearchCursor(TQLVBaseSession* session = nullptr) : TTestCursor(session) {}

  void SetIndexID(int32_t indexID) { FIndexID = indexID; }
  void SetFilterExpression(TQLVExpression* value) { FFilterExpression = value; }
  void SetSQLFilterExpression(TQLVExpression* value) { FSQLFilterExpression = value; }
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
  void SetViewWithCheckOption(std::u16string_view viewName) {
    FIsViewWithCheckOption = true;
    FViewName.assign(viewName);
  }
};

// An ascending index over the stored records, rebuilt whenever the store
// changed. Keys compare column by column: null first, integers by value,
// other types by their bytes. Estimates are exact unless a test sets them.
class TSortedTestIndex : public TQLVIndex {
 public:
  explicit TSortedTestIndex(TQLVBaseIndexManager* manager) : TQLVIndex(manager) {}

  struct TEntry {
    std::vector<uint8_t> Record;
    TQLVRecordID ID;
  };

  int32_t CompareRecordBuffersByIndex(const uint8_t* a, const uint8_t* b, int32_t indexFieldCount) override {
    const TQLVFieldDefs& fields = *TableData()->FieldDefs();
    const int32_t n = std::min(indexFieldCount, FIndexDef->ColumnCount());
    for (int32_t c = 0; c < n; ++c) {
      const int32_t fieldNo = fields.GetDefNumberByName(FIndexDef->GetIndexColumn(c).FieldName());
      const TQLVFieldDef& field = *fields.GetDef(fieldNo);
      const bool nullA = IsRecordFieldNull(a, fieldNo);
      const bool nullB = IsRecordFieldNull(b, fieldNo);
      if (nullA || nullB) {
        if (nullA != nullB) return nullA ? -1 : 1;
        continue;
      }
      int32_t r;
      if (field.FBaseFieldType == bftSignedInt32) {
        int32_t x, y;
        std::memcpy(&x, a + field.FMemoryOffset, 4);
        std::memcpy(&y, b + field.FMemoryOffset, 4);
        r = x < y ? -1 : (x > y ? 1 : 0);
      } else {
        r = std::memcmp(a + field.FMemoryOffset, b + field.FMemoryOffset, static_cast<size_t>(field.FMemoryDataSize));
      }
      if (r != 0) return r < 0 ? -1 : 1;
    }
    return 0;
  }

  // Sorted by key, then by address.
  const std::vector<TEntry>& Entries() {
    TCountingRecordStore* store = Store();
    if (store->FVersion != FBuiltVersion || !FBuilt) {
      FEntries.clear();
      store->ForEach([&](const TQLVRecordID& id, const uint8_t* record) {
        FEntries.push_back({std::vector<uint8_t>(record, record + store->RecordBufferSize()), id});
      });
      const int32_t columns = FIndexDef->ColumnCount();
      std::stable_sort(FEntries.begin(), FEntries.end(), [&](const TEntry& x, const TEntry& y) {
        const int32_t c = CompareRecordBuffersByIndex(x.Record.data(), y.Record.data(), columns);
        return c != 0 ? c < 0 : x.ID.PageNo < y.ID.PageNo;
      });
      FPositions.clear();
      for (size_t i = 0; i < FEntries.size(); ++i) FPositions[FEntries[i].ID.PageNo] = static_cast<int32_t>(i);
      FBuiltVersion = store->FVersion;
      FBuilt = true;
    }
    return FEntries;
  }

  bool Matches(const uint8_t* record, const TQLVScanSearchCondition* condition) {
    if (condition == nullptr) return true;
    const int32_t c = CompareRecordBuffersByIndex(record, condition->KeyRecordBuffer, condition->KeyFieldCount);
    switch (condition->Condition) {
      case scEqual: return c == 0;
      case scLower: return c < 0;
      case scGreater: return c > 0;
      case scLowerEqual: return c <= 0;
      case scGreaterEqual: return c >= 0;
      default: return false;
    }
  }

  // Position of the entry of that record; -1 when it has none.
  int32_t PositionOf(const TQLVRecordID& id) {
    Entries();
    auto it = FPositions.find(id.PageNo);
    return it == FPositions.end() ? -1 : it->second;
  }

  void GetRecordBuffer(int32_t, TQLVNavigationInfo& nav) override {
    ++FNavigations;
    const auto& entries = Entries();
    const int32_t count = static_cast<int32_t>(entries.size());
    int32_t pos;
    if (nav.GetRecordMode == grmNext) {
      pos = nav.FirstPosition ? 0 : (nav.LastPosition ? count : PositionOf(nav.RecordID) + 1);
      if (!nav.FirstPosition && !nav.LastPosition && PositionOf(nav.RecordID) < 0) pos = count;
    } else {
      pos = nav.LastPosition ? count - 1 : (nav.FirstPosition ? -1 : PositionOf(nav.RecordID) - 1);
    }
    if (pos < 0) {
      nav.GetRecordResult = grrBOF;
      return;
    }
    if (pos >= count) {
      nav.GetRecordResult = grrEOF;
      return;
    }
    // The record itself comes from the store, as an index's would.
    TQLVNavigationInfo read = nav;
    read.RecordID = entries[static_cast<size_t>(pos)].ID;
    read.GetRecordMode = grmCurrent;
    Store()->GetRecordBuffer(read);
    nav.RecordID = read.RecordID;
    nav.GetRecordResult = read.GetRecordResult;
  }

  class TSearch : public TQLVIndexSearchInfo {
   public:
    std::vector<TQLVRecordID> IDs;
    size_t Next = 0;
    bool Started = false;
  };
  std::unique_ptr<TQLVIndexSearchInfo> CreateSearchInfo() override { return std::make_unique<TSearch>(); }
  bool FindRecord(int32_t, bool restart, bool goForward, const TQLVScanSearchCondition* start,
                  const TQLVScanSearchCondition* end, const uint8_t* recordBuffer, TQLVRecordID& recordID,
                  TQLVIndexSearchInfo* searchInfo) override {
    auto* search = static_cast<TSearch*>(searchInfo);
    if (!search->Started) {
      ++FScans;
      search->Started = true;
      const auto& entries = Entries();
      std::vector<size_t> order(entries.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = goForward ? i : order.size() - 1 - i;
      bool passed = restart;
      const int32_t columns = FIndexDef->ColumnCount();
      for (size_t i : order) {
        const TEntry& e = entries[i];
        if (!passed) {
          // After the entry (recordBuffer, recordID) in scan order.
          int32_t c = CompareRecordBuffersByIndex(e.Record.data(), recordBuffer, columns);
          if (c == 0) c = e.ID.PageNo < recordID.PageNo ? -1 : (e.ID.PageNo > recordID.PageNo ? 1 : 0);
          if (goForward ? c <= 0 : c >= 0) continue;
          passed = true;
        }
        if (Matches(e.Record.data(), start) && Matches(e.Record.data(), end)) search->IDs.push_back(e.ID);
      }
    }
    if (search->Next >= search->IDs.size()) return false;
    recordID = search->IDs[search->Next++];
    ++FEntriesYielded;
    return true;
  }

  TQLVKeyPath* CreateIndexPosition() override { return new TQLVKeyPath(); }
  void FreeIndexPosition(TQLVKeyPath*& position) override {
    delete position;
    position = nullptr;
  }
  bool GetIndexPosition(int32_t, const TQLVRecordID& recordID, const uint8_t*, TQLVKeyPath* position) override {
    const int32_t pos = PositionOf(recordID);
    if (pos < 0) return false;
    position->Clear();
    position->AddItem(1, pos, static_cast<int32_t>(Entries().size()));
    return true;
  }
  int32_t CompareRecordPositionsInIndex(const TQLVKeyPath* a, const TQLVKeyPath* b) override {
    const int32_t x = a->Item(0).EntryNo;
    const int32_t y = b->Item(0).EntryNo;
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  int64_t GetRecNoByRecordID(int32_t, const TQLVRecordID& recordID, const uint8_t*, TQLVRecordBitmap* bitmap) override {
    int64_t recNo = 0;
    for (const TEntry& e : Entries()) {
      if (bitmap != nullptr && bitmap->Active() && bitmap->GetRecNoByRecordID(e.ID) < 0) continue;
      ++recNo;
      if (e.ID == recordID) return recNo;
    }
    return -1;
  }
  TQLVRecordID GetRecordIDByRecNo(int32_t, int64_t recNo, TQLVRecordBitmap* bitmap) override {
    int64_t n = 0;
    for (const TEntry& e : Entries()) {
      if (bitmap != nullptr && bitmap->Active() && bitmap->GetRecNoByRecordID(e.ID) < 0) continue;
      if (++n == recNo) return e.ID;
    }
    return {};
  }
  int32_t CompareConditions(const TQLVScanSearchCondition& c1, const TQLVScanSearchCondition&) override {
    if (c1.Condition == scGreater || c1.Condition == scGreaterEqual) return -1;
    if (c1.Condition == scLower || c1.Condition == scLowerEqual) return 1;
    return 0;
  }
  int64_t GetApproxRangeRecordCount(int32_t, int64_t, const TQLVScanSearchCondition* c1,
                                    const TQLVScanSearchCondition* c2) override {
    if (FEstimate) return FEstimate(*c1, *c2);
    int64_t n = 0;
    for (const TEntry& e : Entries()) n += Matches(e.Record.data(), c1) && Matches(e.Record.data(), c2) ? 1 : 0;
    return n;
  }

  bool CanInsertRecord(int32_t, const uint8_t*) override { return true; }
  bool CanUpdateRecord(int32_t, const uint8_t*, const uint8_t*) override { return true; }
  void ClearIndexCache(int32_t) override {}
  void DropIndex(int32_t, bool) override {}
  void InsertRecord(TQLVCursor&) override {}
  void DeleteRecord(TQLVCursor&) override {}
  void UpdateRecord(TQLVCursor&) override {}

  // Replaces the exact estimate.
  std::function<int64_t(const TQLVScanSearchCondition&, const TQLVScanSearchCondition&)> FEstimate;
  int64_t FScans = 0;
  int64_t FEntriesYielded = 0;
  int64_t FNavigations = 0;

 private:
  TCountingRecordStore* Store() const;

  std::vector<TEntry> FEntries;
  std::unordered_map<int32_t, int32_t> FPositions;
  int64_t FBuiltVersion = -1;
  bool FBuilt = false;
};

// The test table with the table object's own search, fetch, BLOB, set and
// count operations; storage-order record numbers count stored records.
class TSearchTestTable : public TTestTableData {
 public:
  using TTestTableData::TTestTableData;

  TCountingRecordStore* Counting() const { return static_cast<TCountingRecordStore*>(FRecordManager.get()); }

  void CreateRecordManager() override {
    FRecordManager.reset();
    SetRecordManager(std::make_unique<TCountingRecordStore>(GetRecordBufferSize()));
  }

  bool FindRecord(TQLVCursor* cursor, TQLVExpression* searchExpression, TQLVScanSearchCondition* keyCondition,
                  bool restart, bool goForward, TQLVRecordID* resultRecordID, TQLVRecordBitmap* recordBitmap,
                  bool internalCall, bool stopAtFirstFoundRecord) override {
    return TQLVTableData::FindRecord(cursor, searchExpression, keyCondition, restart, goForward, resultRecordID,
                                     recordBitmap, internalCall, stopAtFirstFoundRecord);
  }
  bool IsRecordExists(TQLVCursor* cursor) override { return TQLVTableData::IsRecordExists(cursor); }
  TQLVGetRecordResult GetRecordBuffer(TQLVCursor* cursor, TQLVGetRecordMode mode) override {
    return TQLVTableData::GetRecordBuffer(cursor, mode);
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
  void InternalSetRecNo(TQLVCursor* cursor, int64_t recNo) override {
    int64_t n = 0;
    Counting()->ForEach([&](const TQLVRecordID& id, const uint8_t*) {
      if (++n == recNo) static_cast<TSearchCursor*>(cursor)->SetCurrentRecordID(id);
    });
  }
  int64_t InternalGetRecNo(TQLVCursor* cursor) override {
    return Counting()->GetApproximateRecNo(cursor->CurrentRecordID(), 0);
  }
};

inline TCountingRecordStore* TSortedTestIndex::Store() const {
  return static_cast<TSearchTestTable*>(TableData())->Counting();
}

inline TQLVIndexFactory SortedTestIndexFactory() {
  return [](TQLVBaseIndexManager& manager) -> std::unique_ptr<TQLVIndex> {
    return std::make_unique<TSortedTestIndex>(&manager);
  };
}

}  // namespace qlv::test
