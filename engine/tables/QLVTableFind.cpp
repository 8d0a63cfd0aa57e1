// The search engine of the table object: FindRecord and the scans it runs,
// the filters of a cursor, record fetch, Locate and FindKey, and keeping a
// filtered cursor's bitmap current after its own changes.
#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMemoryBlock.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/expressions/QLVScanSearchCondition.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVDiskTableData.h"
#include "engine/tables/QLVIndex.h"
#include "engine/tables/QLVIndexManager.h"
#include "engine/tables/QLVNavigationInfo.h"
#include "engine/tables/QLVRecordBitmap.h"
#include "engine/tables/QLVRecordBufferCache.h"
#include "engine/tables/QLVRecordManager.h"
#include "engine/tables/QLVTableData.h"
#include "engine/tables/QLVTableRecordsMessages.h"
#include "engine/tables/QLVTableSearch.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

int32_t CursorSessionID(const TQLVCursor* cursor) {
  return cursor != nullptr && cursor->Session() != nullptr ? cursor->Session()->SessionID() : -1;
}

// A record buffer of the table's pool for the length of one search; a table
// without open cursors has no pool and lends a buffer of its own.
class TScanBuffer {
 public:
  TScanBuffer(TQLVRecordBufferCache* cache, int32_t size) : LCache(cache) {
    if (LCache != nullptr) {
      FData = LCache->GetBuffer();
    } else {
      FOwned = TQLVMemoryBlock::AllocateZeroed(std::max(size, 1));
      FData = FOwned.Data();
    }
  }
  ~TScanBuffer() {
    if (LCache != nullptr) LCache->FreeBuffer(FData);
  }
  TScanBuffer(const TScanBuffer&) = delete;
  TScanBuffer& operator=(const TScanBuffer&) = delete;
  uint8_t* Data() const { return FData; }

 private:
  TQLVRecordBufferCache* LCache;
  TQLVMemoryBlock FOwned;
  uint8_t* FData = nullptr;
};

bool IsKeyMatchingCondition(TQLVIndex& index, const uint8_t* recordBuffer, const TQLVScanSearchCondition& condition) {
  const int32_t c = index.CompareRecordBuffersByIndex(recordBuffer, condition.KeyRecordBuffer, condition.KeyFieldCount);
  switch (condition.Condition) {
    case scEqual: return c == 0;
    case scLower: return c < 0;
    case scGreater: return c > 0;
    case scLowerEqual: return c <= 0;
    case scGreaterEqual: return c >= 0;
    default: return false;
  }
}

// Calls the dataset's record filter on `recordBuffer`; the cursor's own
// buffer is put back whatever the callback did with it.
bool CallRecordFilter(TQLVCursor* cursor, uint8_t* recordBuffer) {
  if (cursor == nullptr) RaiseQLV(11635, msg::SNilPointer);
  uint8_t* saved = cursor->CurrentRecordBuffer();
  cursor->SetCurrentRecordBuffer(recordBuffer);
  bool accept = true;
  try {
    cursor->FilterRecord()(*cursor, accept);
  } catch (...) {
    cursor->SetCurrentRecordBuffer(saved);
    cursor->SetConditionError(std::current_exception());
    throw;
  }
  cursor->SetCurrentRecordBuffer(saved);
  return accept;
}

// A condition's result for the current record. What it raises (a routine
// dropped meanwhile, a division by zero) is kept on the cursor, so that the
// caller learns it and not only that the fetch failed.
bool ConditionHolds(TQLVCursor* cursor, TQLVExpression& condition) {
  try {
    return condition.GetResult();
  } catch (...) {
    cursor->SetConditionError(std::current_exception());
    throw;
  }
}

// The record a search found, to its caller.
void HandOver(TQLVTableData& table, const TQLVRecordID& id, TQLVRecordID& result) {
  result = id;
  // Mostly read next, by the search's caller.
  if (TQLVBaseRecordManager* records = table.RecordManager()) records->PrefetchRecord(id);
}

// A search from the start by one condition of the cursor's own index, and
// nothing else to check: the general search would walk that index from the
// condition's place and take the first entry, which is all it does then.
bool IsKeySearchAlone(TQLVCursor& cursor, const TQLVExpression* searchExpression,
                      const TQLVScanSearchCondition* keyCondition, bool restart, const TQLVRecordID* result,
                      const TQLVRecordBitmap* bitmap) {
  return restart && result != nullptr && bitmap == nullptr && searchExpression == nullptr && keyCondition != nullptr &&
         keyCondition->Expression == nullptr && keyCondition->IndexID != -1 &&
         keyCondition->IndexID == cursor.IndexID() && cursor.FilterExpression() == nullptr &&
         cursor.SQLFilterExpression() == nullptr && cursor.ViewFilterExpression() == nullptr &&
         !cursor.IsRangeApplied() && !cursor.FilterRecord();
}

// A field no matching record holds NULL in, with the index whose first
// column it is.
struct TNotNullField {
  int32_t FieldNo;
  int32_t IndexID;
  bool Descending;
};

// A search state of `index` for one scan, given back to the index after it.
class TSearchState {
 public:
  explicit TSearchState(TQLVIndex& index) : FIndex(index), FInfo(index.CreateSearchInfo()) {}
  ~TSearchState() { FIndex.FreeSearchInfo(FInfo); }
  TSearchState(const TSearchState&) = delete;
  TSearchState& operator=(const TSearchState&) = delete;
  TQLVIndexSearchInfo* get() const { return FInfo.get(); }

 private:
  TQLVIndex& FIndex;
  std::unique_ptr<TQLVIndexSearchInfo> FInfo;
};

struct TScan {
  TQLVTableData& Table;
  TQLVBaseIndexManager& Indexes;
  TQLVCursor* Cursor;
  int32_t SessionID;
  TQLVScanSearchConditionArray& Conditions;
  int32_t Start;
  int32_t End;
  bool Restart;
  bool GoForward;
  bool StopAtFirst;
  TQLVRecordID* Result;
  TQLVRecordBitmap* Bitmap;
  uint8_t* Buffer;
  // The fields compared by comparisons taken out of expressions (the first
  // column of their index). Such a comparison never holds for NULL, but its
  // index range may hold NULL keys, and a merge may fold it into a cursor
  // range's bound, which does hold them; so a record with NULL in one of
  // these fails unless the scan itself keeps NULL keys out.
  const std::vector<TNotNullField>& NotNullFields;
  // The fields IsRecordMatchingConditions reads, once known (CheckedFields).
  std::vector<int32_t> FCheckedFields{};
  int8_t FCheckedFieldsKnown = 0;
  // The index last asked for: the conditions of a search name one or two.
  int32_t FLastIndexID = -1;
  TQLVIndex* FLastIndex = nullptr;

  TQLVIndex& IndexOf(int32_t indexID) {
    if (FLastIndex == nullptr || FLastIndexID != indexID) {
      FLastIndex = Indexes.OpenIndex(indexID);
      FLastIndexID = indexID;
    }
    return *FLastIndex;
  }

  bool Skipped(int32_t i) const { return i == Start || i == End; }

  // NULL keys sort first in an ascending first column and last in a
  // descending one: the bound of that index on the other side, or an
  // equality, with a key that is not NULL in that column keeps them out of
  // the scanned range.
  bool NullsKeptOutByScan(const TNotNullField& field) const {
    for (const int32_t i : {Start, End}) {
      if (i < 0) continue;
      const TQLVScanSearchCondition& c = Conditions[i];
      if (c.Expression != nullptr || c.IndexID != field.IndexID || c.KeyRecordBuffer == nullptr ||
          c.KeyFieldCount < 1 || IsRecordFieldNull(c.KeyRecordBuffer, field.FieldNo)) {
        continue;
      }
      const bool lower = c.Condition == scGreater || c.Condition == scGreaterEqual;
      const bool upper = c.Condition == scLower || c.Condition == scLowerEqual;
      if (c.Condition == scEqual || (field.Descending ? upper : lower)) return true;
    }
    return false;
  }

  bool NeedsRecordCheck() const {
    for (const TNotNullField& field : NotNullFields) {
      if (!NullsKeptOutByScan(field)) return true;
    }
    for (int32_t i = 0; i < Conditions.Count(); ++i) {
      const TQLVScanSearchCondition& c = Conditions[i];
      if (Skipped(i)) continue;
      if (c.Expression == nullptr || !c.Expression->IsEmpty()) return true;
    }
    return static_cast<bool>(Cursor->FilterRecord());
  }

  bool IsRecordMatchingConditions() {
    for (const TNotNullField& field : NotNullFields) {
      if (IsRecordFieldNull(Buffer, field.FieldNo)) return false;
    }
    for (int32_t i = 0; i < Conditions.Count(); ++i) {
      const TQLVScanSearchCondition& c = Conditions[i];
      if (Skipped(i)) continue;
      if (c.Expression != nullptr) {
        if (!c.Expression->IsEmpty() && !ConditionHolds(Cursor, *c.Expression)) return false;
      } else if (!IsKeyMatchingCondition(IndexOf(c.IndexID), Buffer, c)) {
        return false;
      }
    }
    if (Cursor->FilterRecord()) return CallRecordFilter(Cursor, Buffer);
    return true;
  }

  // The fields of a record IsRecordMatchingConditions reads, when it reads
  // nothing else of it: the record read for a check need hold no more
  // (TQLVNavigationInfo::Fields). nullptr when the check needs the whole
  // record: a record filter, a key condition (its index's key is built from
  // the record), or an expression that reads the record by more than its
  // columns.
  const std::vector<int32_t>* CheckedFields() {
    if (FCheckedFieldsKnown == 0) {
      FCheckedFieldsKnown = -1;
      if (Cursor->FilterRecord()) return nullptr;
      for (int32_t i = 0; i < Conditions.Count(); ++i) {
        const TQLVScanSearchCondition& c = Conditions[i];
        if (Skipped(i)) continue;
        if (c.Expression == nullptr || !c.Expression->RecordFieldsRead(Cursor, FCheckedFields)) return nullptr;
      }
      for (const TNotNullField& field : NotNullFields) FCheckedFields.push_back(field.FieldNo);
      std::sort(FCheckedFields.begin(), FCheckedFields.end());
      FCheckedFields.erase(std::unique(FCheckedFields.begin(), FCheckedFields.end()), FCheckedFields.end());
      FCheckedFieldsKnown = 1;
    }
    return FCheckedFieldsKnown > 0 ? &FCheckedFields : nullptr;
  }

  // Reads the record at `id` into the scan buffer, only `fields` of it when
  // given; false when it is gone.
  bool ReadRecord(const TQLVRecordID& id, const std::vector<int32_t>* fields = nullptr) {
    TQLVNavigationInfo nav;
    nav.RecordID = id;
    nav.RecordBuffer = Buffer;
    nav.GetRecordMode = grmCurrent;
    nav.Fields = fields;
    Table.NavigateRecord(SessionID, nav);
    return nav.GetRecordResult == grrOK;
  }

  bool Found(const TQLVRecordID& id) {
    if (Result != nullptr) HandOver(Table, id, *Result);
    return true;
  }

  bool FullScan() {
    if (Bitmap != nullptr && Conditions.Count() == 0 && !Cursor->FilterRecord()) {
      if (!Table.InMemory() && !Table.Temporary()) Bitmap->SetDistinct(true);
      return false;
    }
    TQLVNavigationInfo nav;
    nav.IndexID = Cursor->IndexID();
    nav.RecordID = Cursor->CurrentRecordID();
    nav.RecordBuffer = Buffer;
    nav.GetRecordMode = GoForward ? grmNext : grmPrior;
    nav.FirstPosition = Restart ? GoForward : Cursor->FirstPosition();
    nav.LastPosition = Restart ? !GoForward : Cursor->LastPosition();
    // An index finds its place from the record before by that record's
    // key: only a walk in storage order may read just the checked fields.
    if (nav.IndexID == -1) nav.Fields = CheckedFields();
    for (;;) {
      Table.NavigateRecord(SessionID, nav);
      if (nav.GetRecordResult != grrOK) return false;
      nav.FirstPosition = false;
      nav.LastPosition = false;
      if (!IsRecordMatchingConditions()) continue;
      if (Bitmap == nullptr) return Found(nav.RecordID);
      Bitmap->ShowRecord(nav.RecordID);
    }
  }

  bool CursorIndexScan() {
    const bool fromCursor = !Restart && !Cursor->FirstPosition() && !Cursor->LastPosition();
    if (fromCursor && !ReadRecord(Cursor->CurrentRecordID())) return false;
    // Standing before the first (after the last) record, the scan starts at
    // its beginning; standing past the end in the scan's direction, nothing
    // is left.
    if (!fromCursor && !Restart && (GoForward ? Cursor->LastPosition() : Cursor->FirstPosition())) return false;
    TQLVIndex& index = IndexOf(Conditions[Start].IndexID);
    TSearchState search(index);
    const bool check = NeedsRecordCheck();
    const std::vector<int32_t>* fields = check ? CheckedFields() : nullptr;
    TQLVRecordID id = Cursor->CurrentRecordID();
    bool restart = !fromCursor;
    while (index.FindRecord(SessionID, restart, GoForward, &Conditions[Start], End >= 0 ? &Conditions[End] : nullptr,
                            Buffer, id, search.get())) {
      restart = false;
      if (check && (!ReadRecord(id, fields) || !IsRecordMatchingConditions())) continue;
      if (Bitmap == nullptr) return Found(id);
      Bitmap->ShowRecord(id);
    }
    return false;
  }

  // Every entry of the chosen range that passes the other conditions.
  template <typename Visit>
  void ScanRange(bool needRecord, Visit visit) {
    TQLVIndex& index = IndexOf(Conditions[Start].IndexID);
    TSearchState search(index);
    const bool check = NeedsRecordCheck();
    // A record the visit reads is read whole.
    const std::vector<int32_t>* fields = check && !needRecord ? CheckedFields() : nullptr;
    TQLVRecordID id;
    bool restart = true;
    while (index.FindRecord(SessionID, restart, GoForward, &Conditions[Start], End >= 0 ? &Conditions[End] : nullptr,
                            Buffer, id, search.get())) {
      restart = false;
      if ((check || needRecord) && !ReadRecord(id, fields)) continue;
      if (check && !IsRecordMatchingConditions()) continue;
      if (!visit(id)) return;
    }
  }

  bool PhysicalOrderScan() {
    const bool fromStart = Restart || (GoForward ? Cursor->FirstPosition() : Cursor->LastPosition());
    if (!fromStart && (GoForward ? Cursor->LastPosition() : Cursor->FirstPosition())) return false;
    const TQLVRecordID current = Cursor->CurrentRecordID();
    std::vector<TQLVRecordID> shown;
    bool found = false;
    TQLVRecordID best;
    ScanRange(false, [&](const TQLVRecordID& id) {
      if (StopAtFirst) {
        found = true;
        best = id;
        return false;
      }
      if (Bitmap != nullptr) {
        shown.push_back(id);
        return true;
      }
      if (!fromStart) {
        const int32_t c = Table.CompareRecordID(id, current);
        if (GoForward ? c <= 0 : c >= 0) return true;
      }
      if (!found || (GoForward ? Table.CompareRecordID(id, best) < 0 : Table.CompareRecordID(id, best) > 0)) {
        best = id;
        found = true;
      }
      return true;
    });
    if (found) return Found(best);
    if (Bitmap != nullptr) {
      if (!Cursor->RandomOrder()) SortInTableOrder(shown);
      for (const TQLVRecordID& id : shown) Bitmap->ShowRecord(id);
    }
    return false;
  }

  void SortInTableOrder(std::vector<TQLVRecordID>& ids) {
    const auto before = [this](const TQLVRecordID& a, const TQLVRecordID& b) {
      return Table.CompareRecordID(a, b) < 0;
    };
    if (std::is_sorted(ids.begin(), ids.end(), before)) return;
    if (dynamic_cast<TQLVDiskTableData*>(&Table) == nullptr) {
      std::sort(ids.begin(), ids.end(), before);
      return;
    }
    // A disk table orders by page, then item (TQLVDiskRecordManager::
    // CompareRecordID): as one number each, sorted without a call per
    // comparison.
    std::vector<uint64_t> keys(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      keys[i] = uint64_t{static_cast<uint32_t>(ids[i].PageNo) ^ 0x80000000u} << 16 | ids[i].PageItemNo;
    }
    std::sort(keys.begin(), keys.end());
    for (size_t i = 0; i < ids.size(); ++i) {
      ids[i].PageNo = static_cast<int32_t>(static_cast<uint32_t>(keys[i] >> 16) ^ 0x80000000u);
      ids[i].PageItemNo = static_cast<uint16_t>(keys[i]);
    }
  }

  bool OtherIndexOrderScan() {
    TQLVIndex& order = *Indexes.OpenIndex(Cursor->IndexID());
    const int32_t orderID = Cursor->IndexID();
    std::vector<TQLVKeyPath*> positions;
    struct TPositionsRelease {
      TQLVIndex& Order;
      std::vector<TQLVKeyPath*>& Positions;
      ~TPositionsRelease() {
        for (TQLVKeyPath*& p : Positions) Order.FreeIndexPosition(p);
      }
    } release{order, positions};
    auto newPosition = [&]() {
      positions.push_back(nullptr);
      positions.back() = order.CreateIndexPosition();
      return positions.back();
    };

    const bool fromStart = Restart || (GoForward ? Cursor->FirstPosition() : Cursor->LastPosition());
    if (!fromStart && (GoForward ? Cursor->LastPosition() : Cursor->FirstPosition())) return false;
    TQLVKeyPath* current = nullptr;
    if (!fromStart) {
      const TQLVRecordID id = Cursor->CurrentRecordID();
      TQLVNavigationInfo nav;
      nav.RecordID = id;
      nav.RecordBuffer = Buffer;
      nav.GetRecordMode = grmCurrent;
      Table.NavigateRecord(SessionID, nav);
      if (nav.GetRecordResult != grrOK) {
        RaiseQLV(10387, msg::SCannotFindRecordPositionInIndex, {orderID, id.PageNo, id.PageItemNo});
      }
      if (!(nav.RecordID == id)) {
        RaiseQLV(10415, msg::SCannotFindRecordPositionInIndex, {orderID, id.PageNo, id.PageItemNo});
      }
      current = newPosition();
      if (!order.GetIndexPosition(SessionID, id, Buffer, current)) {
        RaiseQLV(10386, msg::SCannotFindRecordPositionInIndex, {orderID, id.PageNo, id.PageItemNo});
      }
    }

    struct TShown {
      TQLVRecordID ID;
      TQLVKeyPath* Position;
    };
    std::vector<TShown> shown;
    bool found = false;
    TQLVRecordID best;
    TQLVKeyPath* bestPosition = nullptr;
    ScanRange(true, [&](const TQLVRecordID& id) {
      TQLVKeyPath* position = newPosition();
      if (!order.GetIndexPosition(SessionID, id, Buffer, position)) {
        RaiseQLV(Bitmap != nullptr ? 11331 : 10432, msg::SCannotFindRecordPositionInIndex,
                 {orderID, id.PageNo, id.PageItemNo});
      }
      if (StopAtFirst) {
        found = true;
        best = id;
        return false;
      }
      if (Bitmap != nullptr) {
        shown.push_back({id, position});
        return true;
      }
      if (current != nullptr) {
        const int32_t c = order.CompareRecordPositionsInIndex(position, current);
        if (GoForward ? c <= 0 : c >= 0) return true;
      }
      if (!found || (GoForward ? order.CompareRecordPositionsInIndex(position, bestPosition) < 0
                               : order.CompareRecordPositionsInIndex(position, bestPosition) > 0)) {
        best = id;
        bestPosition = position;
        found = true;
      }
      return true;
    });
    if (found) return Found(best);
    if (Bitmap != nullptr) {
      if (!Cursor->RandomOrder()) {
        std::stable_sort(shown.begin(), shown.end(), [&order](const TShown& a, const TShown& b) {
          return order.CompareRecordPositionsInIndex(a.Position, b.Position) < 0;
        });
      }
      for (const TShown& item : shown) Bitmap->ShowRecord(item.ID);
    }
    return false;
  }

  bool Run() {
    if (Start < 0) return FullScan();
    if (Start >= Conditions.Count()) {
      RaiseQLV(10382, msg::SInvalidConditionNumber, {Start, Conditions.Count()});
    }
    if (Cursor->IndexID() == -1) return PhysicalOrderScan();
    if (Cursor->IndexID() == Conditions[Start].IndexID) return CursorIndexScan();
    return OtherIndexOrderScan();
  }
};

// The first column of the index of every comparison taken out of an
// expression.
void NotNullFields(const TQLVScanSearchConditionArray& conditions, const TQLVExtractedConditionsInfo& extracted,
                   TQLVBaseIndexManager& indexes, const TQLVFieldDefs& fields, std::vector<TNotNullField>& result) {
  for (const TQLVScanSearchCondition& item : conditions.Items) {
    if (item.Expression != nullptr) continue;
    const bool taken = std::any_of(extracted.begin(), extracted.end(), [&](const TQLVExtractedConditionInfo& info) {
      return info.KeyRecordBuffer.Data() == item.KeyRecordBuffer;
    });
    if (!taken) continue;
    const auto* def = static_cast<const TQLVIndexDef*>(indexes.IndexDefs().GetDefByObjectId(item.IndexID));
    if (def == nullptr || def->ColumnCount() < 1) continue;
    const TQLVIndexColumn& column = def->GetIndexColumn(0);
    const int32_t fieldNo = fields.GetDefNumberByName(column.FieldName(), column.NameCRC());
    if (fieldNo < 0) continue;
    const bool known = std::any_of(result.begin(), result.end(), [&](const TNotNullField& f) {
      return f.FieldNo == fieldNo && f.IndexID == item.IndexID;
    });
    if (!known) result.push_back({fieldNo, item.IndexID, column.FDescending != 0});
  }
}

// The condition list of a search, kept by its thread for the next one, so
// that a search by key allocates nothing for it; a search run during
// another (a filter's own lookup) finds none kept and makes its own.
thread_local std::unique_ptr<TQLVScanSearchConditionArray> tKeptConditions;

class TConditionList {
 public:
  TConditionList() : FList(std::move(tKeptConditions)) {
    if (FList == nullptr) FList = std::make_unique<TQLVScanSearchConditionArray>();
    FList->Items.clear();
  }
  ~TConditionList() {
    FList->Items.clear();
    tKeptConditions = std::move(FList);
  }
  TConditionList(const TConditionList&) = delete;
  TConditionList& operator=(const TConditionList&) = delete;
  TQLVScanSearchConditionArray& operator*() { return *FList; }

 private:
  std::unique_ptr<TQLVScanSearchConditionArray> FList;
};

void BindExpressions(TQLVScanSearchConditionArray& conditions, uint8_t* buffer) {
  for (const TQLVScanSearchCondition& item : conditions.Items) {
    if (item.Expression != nullptr) item.Expression->AssignCursorBuffer(buffer);
  }
}

}  // namespace

bool TQLVTableData::FindRecord(TQLVCursor* cursor, TQLVExpression* searchExpression,
                               TQLVScanSearchCondition* keyCondition, bool restart, bool goForward,
                               TQLVRecordID* resultRecordID, TQLVRecordBitmap* recordBitmap, bool /*internalCall*/,
                               bool stopAtFirstFoundRecord) {
  const int64_t recordCount = InternalGetRecordCount();
  if (recordCount == 0) return false;
  if (cursor == nullptr) RaiseQLV(11635, msg::SNilPointer);
  if (FIndexManager == nullptr) RaiseQLV(10380, msg::SNilPointer);

  if (IsKeySearchAlone(*cursor, searchExpression, keyCondition, restart, resultRecordID, recordBitmap)) {
    TQLVIndex& index = *FIndexManager->OpenIndex(keyCondition->IndexID);
    TSearchState search(index);
    TQLVRecordID id = cursor->CurrentRecordID();
    // A search from the start reads no record into a buffer.
    if (!index.FindRecord(CursorSessionID(cursor), true, goForward, keyCondition, nullptr, nullptr, id, search.get()))
      return false;
    HandOver(*this, id, *resultRecordID);
    return true;
  }

  TConditionList kept;
  TQLVScanSearchConditionArray& conditions = *kept;
  // Room for the usual search without regrowing: the given conditions and
  // a few comparisons taken from the filters.
  conditions.Items.reserve(8);
  if (keyCondition != nullptr) conditions.AddCondition(*keyCondition);
  if (searchExpression != nullptr) conditions.AddExpression(searchExpression);
  if (cursor->FilterExpression() != nullptr) conditions.AddExpression(cursor->FilterExpression());
  if (cursor->SQLFilterExpression() != nullptr) conditions.AddExpression(cursor->SQLFilterExpression());
  if (cursor->ViewFilterExpression() != nullptr) conditions.AddExpression(cursor->ViewFilterExpression());
  if (cursor->IsRangeApplied()) {
    if (cursor->RangeStartBuffer() != nullptr) {
      conditions.AddCondition({cursor->RangeStartExclusive() ? scGreater : scGreaterEqual, cursor->RangeStartBuffer(),
                               cursor->RangeStartKeyFieldCount(), cursor->IndexID(), nullptr});
    }
    if (cursor->RangeEndBuffer() != nullptr) {
      conditions.AddCondition({cursor->RangeEndExclusive() ? scLower : scLowerEqual, cursor->RangeEndBuffer(),
                               cursor->RangeEndKeyFieldCount(), cursor->IndexID(), nullptr});
    }
  }

  TQLVExtractedConditionsInfo extracted;
  auto search = [&]() -> bool {
    conditions.ExtractConditionsFromExpressions(&FIndexManager->IndexDefs(), extracted);
    std::vector<TNotNullField> notNullFields;
    if (!extracted.empty() && TableFieldDefs() != nullptr) {
      NotNullFields(conditions, extracted, *FIndexManager, *TableFieldDefs(), notNullFields);
    }
    if (!CombineScanConditions(conditions, *FIndexManager)) return false;
    TQLVScanChoice choice =
        ChooseScanConditions(conditions, *FIndexManager, CursorSessionID(cursor), recordCount, cursor->IndexID(),
                             FRecordManager.get(), cursor->CurrentRecordID(), goForward);
    CompleteScanRange(conditions, *FIndexManager, choice, goForward);
    TScanBuffer buffer(FRecordBufferCache.get(), GetRecordBufferSize());
    BindExpressions(conditions, buffer.Data());
    TScan scan{*this,   *FIndexManager, cursor,       CursorSessionID(cursor), conditions,    choice.Start,
               choice.End, restart,     goForward,    stopAtFirstFoundRecord,  resultRecordID, recordBitmap,
               buffer.Data(), notNullFields};
    try {
      const bool found = scan.Run();
      BindExpressions(conditions, cursor->CurrentRecordBuffer());
      return found;
    } catch (...) {
      BindExpressions(conditions, cursor->CurrentRecordBuffer());
      throw;
    }
  };
  bool found;
  try {
    found = search();
  } catch (...) {
    try {
      conditions.ReturnConditionsToExpressions(extracted);
    } catch (...) {
    }
    throw;
  }
  conditions.ReturnConditionsToExpressions(extracted);
  return found;
}

// ---- Records by key ----

void TQLVTableData::FindKeyRecords(TQLVCursor* cursor, int32_t indexID, const uint8_t* keyBuffer,
                                   int32_t keyFieldCount, std::vector<TQLVRecordID>& recordIDs) {
  recordIDs.clear();
  if (InternalGetRecordCount() == 0) return;
  if (FIndexManager == nullptr) RaiseQLV(10380, msg::SNilPointer);
  TQLVIndex& index = *FIndexManager->OpenIndex(indexID);
  TSearchState search(index);
  // An equality alone keeps the search within the band of its key.
  const TQLVScanSearchCondition condition{scEqual, const_cast<uint8_t*>(keyBuffer), keyFieldCount, indexID, nullptr};
  TQLVRecordID id;
  for (bool restart = true;
       index.FindRecord(CursorSessionID(cursor), restart, true, &condition, nullptr, nullptr, id, search.get());
       restart = false)
    recordIDs.push_back(id);
}

bool TQLVTableData::ReadKeyRecord(TQLVCursor* cursor, int32_t indexID, const uint8_t* keyBuffer, int32_t keyFieldCount,
                                  TQLVRecordID& recordID, uint8_t* buffer) {
  if (InternalGetRecordCount() == 0) return false;
  if (FIndexManager == nullptr) RaiseQLV(10380, msg::SNilPointer);
  TQLVIndex& index = *FIndexManager->OpenIndex(indexID);
  TSearchState search(index);
  const TQLVScanSearchCondition condition{scEqual, const_cast<uint8_t*>(keyBuffer), keyFieldCount, indexID, nullptr};
  if (!index.FindRecord(CursorSessionID(cursor), true, true, &condition, nullptr, nullptr, recordID, search.get()))
    return false;
  return TQLVTableData::ReadRecordAt(cursor, recordID, buffer);
}

bool TQLVTableData::HasKeyRecord(TQLVCursor* cursor, int32_t indexID, const uint8_t* keyBuffer, int32_t keyFieldCount) {
  if (InternalGetRecordCount() == 0) return false;
  if (FIndexManager == nullptr) RaiseQLV(10380, msg::SNilPointer);
  return FIndexManager->OpenIndex(indexID)->HasKeyPrefix(CursorSessionID(cursor), keyBuffer, keyFieldCount);
}

bool TQLVTableData::ReadRecordAt(TQLVCursor* cursor, const TQLVRecordID& recordID, uint8_t* buffer) {
  TQLVNavigationInfo nav;
  nav.RecordID = recordID;
  nav.RecordBuffer = buffer;
  nav.GetRecordMode = grmCurrent;
  NavigateRecord(CursorSessionID(cursor), nav);
  return nav.GetRecordResult == grrOK;
}

// ---- Filters of a cursor ----

bool TQLVTableData::IsRecordInRange(TQLVCursor* cursor) {
  if (!cursor->IsRangeApplied()) return true;
  TQLVIndex& index = *FIndexManager->OpenIndex(cursor->IndexID());
  const uint8_t* buffer = cursor->CurrentRecordBuffer();
  if (cursor->RangeStartBuffer() != nullptr) {
    const int32_t c =
        index.CompareRecordBuffersByIndex(buffer, cursor->RangeStartBuffer(), cursor->RangeStartKeyFieldCount());
    if (cursor->RangeStartExclusive() ? c <= 0 : c < 0) return false;
  }
  if (cursor->RangeEndBuffer() != nullptr) {
    const int32_t c =
        index.CompareRecordBuffersByIndex(buffer, cursor->RangeEndBuffer(), cursor->RangeEndKeyFieldCount());
    if (cursor->RangeEndExclusive() ? c >= 0 : c > 0) return false;
  }
  return true;
}

bool TQLVTableData::IsRecordMatchingFilters(TQLVCursor* cursor) {
  if (!IsRecordInRange(cursor)) return false;
  for (TQLVExpression* filter :
       {cursor->FilterExpression(), cursor->SQLFilterExpression(), cursor->ViewFilterExpression()}) {
    if (filter == nullptr || filter->IsEmpty()) continue;
    filter->AssignCursorBuffer(cursor->CurrentRecordBuffer());
    if (!ConditionHolds(cursor, *filter)) return false;
  }
  if (cursor->FilterRecord()) return CallRecordFilter(cursor, cursor->CurrentRecordBuffer());
  return true;
}

void TQLVTableData::ActivateFilterBitmap(TQLVCursor* cursor) {
  TQLVRecordBitmap* bitmap = cursor->RecordBitmap();
  if (bitmap == nullptr) RaiseQLV(11635, msg::SNilPointer);
  bitmap->SetActive(false);
  bitmap->SetIndexed(cursor->IsIndexApplied());
  bitmap->PrepareBitmapForActivation();
  if (InternalGetRecordCount() == 0) return;
  uint8_t* savedBuffer = cursor->CurrentRecordBuffer();
  TQLVMemoryBlock savedPosition = cursor->SavePosition();
  TQLVMemoryBlock fresh = cursor->AllocateRecordBuffer();
  auto restore = [&] {
    cursor->SetCurrentRecordBuffer(savedBuffer);
    cursor->RestorePosition(savedPosition.Data());
    cursor->FreeRecordBuffer(fresh);
    cursor->FreePosition(savedPosition);
  };
  cursor->SetCurrentRecordBuffer(fresh.Data());
  cursor->SetFirstPosition(true);
  cursor->SetLastPosition(false);
  try {
    FindRecord(cursor, nullptr, nullptr, true, true, nullptr, bitmap, true, false);
    // Activation clears distinct mode, which the scan may have chosen.
    const bool distinct = bitmap->Distinct();
    bitmap->SetActive(true);
    bitmap->SetDistinct(distinct);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// ---- Record fetch ----

void TQLVTableData::NavigateRecord(int32_t sessionID, TQLVNavigationInfo& navigationInfo) {
  if (FRecordManager == nullptr) RaiseQLV(10015, msg::SNilPointer);
  if (FIndexManager == nullptr) RaiseQLV(10380, msg::SNilPointer);
  if (navigationInfo.RecordBuffer == nullptr) RaiseQLV(10016, msg::SNilPointer);
  navigationInfo.SessionID = sessionID;
  if (navigationInfo.IndexID != -1 && navigationInfo.GetRecordMode != grmCurrent) {
    FIndexManager->GetRecordBuffer(sessionID, navigationInfo);
  } else {
    FRecordManager->SetRepair(FRepair);
    FRecordManager->GetRecordBuffer(navigationInfo);
  }
}

TQLVGetRecordResult TQLVTableData::GetRecordBuffer(TQLVCursor* cursor, TQLVGetRecordMode getRecordMode,
                                                   bool keepError) {
  if (InternalGetRecordCount() == 0) return grrEOF;
  try {
    TQLVNavigationInfo nav;
    nav.IndexID = cursor->IndexID();
    nav.RecordID = cursor->CurrentRecordID();
    nav.FirstPosition = cursor->FirstPosition();
    nav.LastPosition = cursor->LastPosition();
    nav.RecordBuffer = cursor->CurrentRecordBuffer();
    nav.GetRecordMode = getRecordMode;
    TQLVRecordBitmap* bitmap = cursor->RecordBitmap();
    if (cursor->IsViewRestricted() && bitmap != nullptr) {
      if (!bitmap->Active()) ActivateFilterBitmap(cursor);
      bitmap->GetRecord(nav);
      if (nav.GetRecordResult == grrOK) {
        // The record the bitmap named is read by its address: the cursor's
        // place before the first or after the last record is no longer its.
        TQLVNavigationInfo read = nav;
        read.IndexID = -1;
        read.GetRecordMode = grmCurrent;
        read.FirstPosition = false;
        read.LastPosition = false;
        NavigateRecord(CursorSessionID(cursor), read);
        nav.GetRecordResult = read.GetRecordResult;
      }
    } else {
      NavigateRecord(CursorSessionID(cursor), nav);
      // A record looked at is often deleted or changed next.
      if (getRecordMode == grmCurrent && nav.GetRecordResult == grrOK) FRecordManager->KeepReadCopy(nav);
    }
    switch (nav.GetRecordResult) {
      case grrOK:
        cursor->SetCurrentRecordID(nav.RecordID);
        cursor->SetFirstPosition(false);
        cursor->SetLastPosition(false);
        break;
      case grrEOF:
        cursor->SetFirstPosition(false);
        cursor->SetLastPosition(true);
        break;
      case grrBOF:
        cursor->SetFirstPosition(true);
        cursor->SetLastPosition(false);
        break;
      default: break;
    }
    return nav.GetRecordResult;
  } catch (const EQLVException& e) {
    if (keepError) cursor->SetError(e.NativeError(), AnsiToWide(e.Message()));
    return grrError;
  } catch (const std::exception& e) {
    // Not an engine error: the dataset's record filter may raise anything.
    if (keepError) cursor->SetError(10026, AnsiToWide(msg::SCannotRetrieveRecord) + u"\r\n" + AnsiToWide(e.what()));
    return grrError;
  } catch (...) {
    if (keepError) cursor->SetError(10026, AnsiToWide(msg::SCannotRetrieveRecord));
    return grrError;
  }
}

int32_t TQLVTableData::ReadRecordRun(TQLVCursor* cursor, int32_t most, uint8_t* rows, size_t stride,
                                     TQLVRecordID* ids, TQLVGetRecordResult& end) {
  uint8_t* const current = cursor->CurrentRecordBuffer();
  int32_t read = 0;
  end = grrOK;
  for (; read < most; ++read) {
    cursor->SetCurrentRecordBuffer(rows + static_cast<size_t>(read) * stride);
    end = TQLVTableData::GetRecordBuffer(cursor, grmNext, true);
    if (end != grrOK) break;
    ids[read] = cursor->CurrentRecordID();
  }
  cursor->SetCurrentRecordBuffer(current);
  return read;
}

// ---- Locate and FindKey ----

bool TQLVTableData::Locate(TQLVCursor* cursor, TQLVExpression* searchExpression) {
  if (searchExpression == nullptr) RaiseQLV(11375, msg::SNilPointer);
  TQLVMemoryBlock saved = cursor->SavePosition();
  TQLVRecordID found;
  bool result = false;
  try {
    result = FindRecord(cursor, searchExpression, nullptr, true, true, &found, nullptr, false, false);
  } catch (...) {
    cursor->RestorePosition(saved.Data());
    cursor->FreePosition(saved);
    throw;
  }
  if (result) {
    cursor->SetFirstPosition(false);
    cursor->SetLastPosition(false);
    cursor->SetCurrentRecordID(found);
    GetRecordBuffer(cursor, grmCurrent);
  } else {
    cursor->RestorePosition(saved.Data());
  }
  cursor->FreePosition(saved);
  return result;
}

bool TQLVTableData::FindKey(TQLVCursor* cursor, TQLVSearchCondition searchCondition) {
  TQLVScanSearchCondition condition{searchCondition, cursor->KeyBuffer(), cursor->KeyFieldCount(), cursor->IndexID(),
                                    nullptr};
  // The position to go back to, kept here rather than in a saved-position
  // block: a search by key allocates nothing for it.
  const bool wasFirst = cursor->FirstPosition();
  const bool wasLast = cursor->LastPosition();
  const TQLVRecordID wasRecordID = cursor->CurrentRecordID();
  const auto restore = [&] {
    cursor->SetFirstPosition(wasFirst);
    cursor->SetLastPosition(wasLast);
    cursor->SetCurrentRecordID(wasRecordID);
  };
  TQLVRecordID found;
  bool result = false;
  try {
    result = FindRecord(cursor, nullptr, &condition, true, true, &found, nullptr, false, false);
  } catch (...) {
    restore();
    throw;
  }
  if (result) {
    cursor->SetFirstPosition(false);
    cursor->SetLastPosition(false);
    cursor->SetCurrentRecordID(found);
  } else {
    restore();
  }
  return result;
}

// ---- Keeping a filtered cursor's bitmap current ----

void TQLVTableData::ShowRecord(TQLVCursor* cursor) {
  TQLVRecordBitmap* bitmap = cursor->RecordBitmap();
  uint8_t* current = cursor->CurrentRecordBuffer();
  const TQLVRecordID recordID = cursor->CurrentRecordID();
  uint8_t* temp = cursor->TempRecordBuffer();
  if (temp == nullptr) {
    TQLVMemoryBlock made = cursor->AllocateRecordBuffer();
    cursor->FreeRecordBuffer(made);
    temp = cursor->TempRecordBuffer();
  }
  std::copy(current, current + cursor->RecordBufferSize(), temp);
  bool priorFound = false;
  TQLVRecordID prior;
  try {
    TQLVNavigationInfo nav;
    nav.IndexID = cursor->IndexID();
    nav.RecordID = recordID;
    nav.RecordBuffer = current;
    nav.GetRecordMode = grmPrior;
    for (;;) {
      NavigateRecord(CursorSessionID(cursor), nav);
      if (nav.GetRecordResult != grrOK) break;
      if (IsRecordMatchingFilters(cursor)) {
        priorFound = true;
        prior = nav.RecordID;
        break;
      }
    }
  } catch (...) {
    std::copy(temp, temp + cursor->RecordBufferSize(), current);
    throw;
  }
  std::copy(temp, temp + cursor->RecordBufferSize(), current);
  bitmap->InsertVisibleRecord(recordID, prior, !priorFound, false);
}

void TQLVTableData::UpdateBitmapAfterInsert(TQLVCursor* cursor, const uint8_t* position) {
  TQLVRecordBitmap* bitmap = cursor->RecordBitmap();
  if (!IsRecordMatchingFilters(cursor)) {
    cursor->RestorePosition(position);
    if (!cursor->FirstPosition() && !cursor->LastPosition()) GetRecordBuffer(cursor, grmCurrent);
    return;
  }
  if (cursor->IsIndexApplied()) {
    ShowRecord(cursor);
  } else {
    bitmap->InsertVisibleRecord(cursor->CurrentRecordID(), {}, false, true);
  }
}

void TQLVTableData::UpdateBitmapAfterUpdate(TQLVCursor* cursor) {
  TQLVRecordBitmap* bitmap = cursor->RecordBitmap();
  if (IsRecordMatchingFilters(cursor)) {
    if (!cursor->IsIndexApplied() || cursor->EditRecordBuffer() == nullptr) return;
    TQLVIndex& index = *FIndexManager->OpenIndex(cursor->IndexID());
    const int32_t columns = index.IndexDef().ColumnCount();
    if (index.CompareRecordBuffersByIndex(cursor->CurrentRecordBuffer(), cursor->EditRecordBuffer(), columns) != 0) {
      bitmap->HideRecord(cursor->CurrentRecordID());
      ShowRecord(cursor);
    }
    return;
  }
  const TQLVRecordID recordID = cursor->CurrentRecordID();
  if (GetRecordBuffer(cursor, grmNext) != grrOK) {
    cursor->SetCurrentRecordID(recordID);
    cursor->SetFirstPosition(false);
    cursor->SetLastPosition(false);
    GetRecordBuffer(cursor, grmPrior);
  }
  bitmap->HideRecord(recordID);
}

}  // namespace qlv
