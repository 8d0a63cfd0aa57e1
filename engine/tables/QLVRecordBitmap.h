// The visible-record set of a cursor whose view is restricted (a filter, a
// range or a search result): the record IDs the cursor may show, in the
// order it shows them, with navigation over them and the conversion between
// a record number and a record ID.
//
// The list is sorted while the IDs came in ascending order (lookups then
// halve the range); IDs are ordered as the table kind orders them (memory,
// temporary or disk; QLVRecordIDArray.h). A sorted list refuses any ID it
// already holds; once an ID came out of order, IDs are appended without a
// duplicate test.
//
// Belongs to one cursor; no lock.
#pragma once

#include <cstdint>

#include "engine/containers/QLVRecordID.h"
#include "engine/containers/QLVRecordIDArray.h"
#include "engine/tables/QLVNavigationInfo.h"

namespace qlv {

class TQLVTableData;

class TQLVRecordBitmap {
 public:
  // 10425 when `aTableData` is null. Empty, sorted, inactive, not indexed,
  // not distinct; the ID order is the table's.
  explicit TQLVRecordBitmap(TQLVTableData* aTableData);
  TQLVRecordBitmap(const TQLVRecordBitmap&) = delete;
  TQLVRecordBitmap& operator=(const TQLVRecordBitmap&) = delete;

  // Clears distinct mode; deactivating empties the list.
  void SetActive(bool value);
  bool Active() const { return FActive; }
  // Whether the cursor had an index applied when the set was last rebuilt.
  void SetIndexed(bool value) { FIndexed = value; }
  bool Indexed() const { return FIndexed; }
  // Distinct mode: every record asked about counts as visible and is
  // recorded.
  void SetDistinct(bool value) { FDistinct = value; }
  bool Distinct() const { return FDistinct; }

  int64_t GetRecordCount() const { return FVisibleRecords.ItemCount; }
  // 1-based position of the ID; -1 when it is not visible.
  int64_t GetRecNoByRecordID(const TQLVRecordID& recordID) const;
  // 11326 outside 1..count (with the zero-based position and the count).
  TQLVRecordID GetRecordIDByRecNo(int64_t recNo) const;
  bool IsRecordVisible(const TQLVRecordID& recordID);
  // Appends (bLast), inserts first (bFirst) or right after
  // `priorRecordID` (11332 when that is not listed); the list becomes
  // unsorted.
  void InsertVisibleRecord(const TQLVRecordID& recordID, const TQLVRecordID& priorRecordID, bool bFirst, bool bLast);
  // Appends the ID; 11328 for an ID a sorted list holds.
  void ShowRecord(const TQLVRecordID& recordID);
  // 11327 when the ID is not listed.
  void HideRecord(const TQLVRecordID& recordID);
  void ClearVisibleRecords();
  // Navigation over the list: writes RecordID and GetRecordResult only.
  void GetRecord(TQLVNavigationInfo& navigationInfo) const;
  // Sizes the list's growth for the table's record count.
  void PrepareBitmapForActivation();

  bool Sorted() const { return FVisibleRecords.Sorted(); }
  TQLVTableData* TableData() const { return FTableData; }

 private:
  TQLVRecordIDArray FVisibleRecords{0, 10, 100};
  TQLVTableData* const FTableData;
  bool FActive = false;
  bool FIndexed = false;
  bool FDistinct = false;
  // Where GetRecord last put the cursor: a walk over the list asks for the
  // ID found there next, which a sorted list holds once.
  mutable int32_t FLastReached = -1;
};

}  // namespace qlv
