/*
 * Keeps the list of record IDs a restricted cursor may show and steps through it. ShowRecord fills
 * the list and decides whether it still counts as sorted, which in turn decides whether duplicates
 * are refused and whether GetRecord may reuse its remembered position. Lookups by ID go through
 * FindRecordByID, whose zero-based position becomes a one-based record number for callers.
 * GetRecord answers with an error until SetActive(true) has been called.
 */
#include "engine/tables/QLVRecordBitmap.h"

#include <algorithm>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/tables/QLVTableData.h"
#include "engine/tables/QLVTableManagerMessages.h"

namespace qlv {

TQLVRecordBitmap::TQLVRecordBitmap(TQLVTableData* aTableData) : FTableData(aTableData) {
  // Must come first, since the next lines read the table's kind through this pointer.
  if (aTableData == nullptr) RaiseQLV(10425, msg::SNilPointer);
  FVisibleRecords.SetInMemory(aTableData->InMemory());
  FVisibleRecords.SetTemporary(aTableData->Temporary());
}

void TQLVRecordBitmap::SetActive(bool value) {
  FActive = value;
  // Reset on activation too, so SetDistinct(true) has to follow SetActive(true).
  FDistinct = false;
  if (!value) ClearVisibleRecords();
}

int64_t TQLVRecordBitmap::GetRecNoByRecordID(const TQLVRecordID& recordID) const {
  const int32_t pos = FVisibleRecords.FindRecordByID(recordID);
  return pos < 0 ? -1 : static_cast<int64_t>(pos) + 1;
}

TQLVRecordID TQLVRecordBitmap::GetRecordIDByRecNo(int64_t recNo) const {
  // The error carries the zero-based position: record number 6 of 5 is reported as 5 and 5.
  if (recNo < 1 || recNo > FVisibleRecords.ItemCount)
    RaiseQLV(11326, msg::SInvalidItemNo, {recNo - 1, FVisibleRecords.ItemCount});
  return FVisibleRecords.Items[static_cast<size_t>(recNo - 1)];
}

bool TQLVRecordBitmap::IsRecordVisible(const TQLVRecordID& recordID) {
  // In distinct mode the question itself adds the ID. Asking twice raises 11328 while the list is
  // sorted and adds a second entry once it is not.
  if (FDistinct) {
    ShowRecord(recordID);
    return true;
  }
  return FVisibleRecords.FindRecordByID(recordID) >= 0;
}

void TQLVRecordBitmap::InsertVisibleRecord(const TQLVRecordID& recordID, const TQLVRecordID& priorRecordID, bool bFirst,
                                           bool bLast) {
  // The caller picks the position, so ID order can no longer be assumed. The flag stays cleared
  // even when the prior record is not found.
  FVisibleRecords.SetSorted(false);
  if (bLast) {
    FVisibleRecords.Append(recordID);
  } else if (bFirst) {
    FVisibleRecords.Insert(0, recordID);
  } else {
    const int32_t pos = FVisibleRecords.FindRecordByID(priorRecordID);
    if (pos < 0)
      RaiseQLV(11332, msg::SRecordDoesNotExist, {priorRecordID.PageNo, static_cast<int32_t>(priorRecordID.PageItemNo)});
    FVisibleRecords.Insert(pos + 1, recordID);
  }
}

void TQLVRecordBitmap::ShowRecord(const TQLVRecordID& recordID) {
  if (FVisibleRecords.ItemCount == 0) {
    FVisibleRecords.Append(recordID);
    // Replaces whatever maximum an earlier filling left behind, which ClearVisibleRecords does not
    // reset.
    FVisibleRecords.MaxRecordID = recordID;
    return;
  }
  if (FVisibleRecords.Sorted()) {
    // A sorted list finds any ID it holds cheaply; refusing only the
    // largest would let an earlier ID in twice and show its record twice.
    // One past its last holds none of them.
    const TQLVRecordID& last = FVisibleRecords.Items[static_cast<size_t>(FVisibleRecords.ItemCount - 1)];
    if (FVisibleRecords.CompareRecordID(recordID, last) <= 0 && FVisibleRecords.FindRecordByID(recordID) >= 0)
      RaiseQLV(11328, msg::SDuplicateRecordInMap, {recordID.PageNo, static_cast<int32_t>(recordID.PageItemNo)});
    // With 10, 20 and 30 listed, 20 is refused above, 40 becomes the new maximum, and 25 is
    // appended after 30 and ends the sorted state.
    if (FVisibleRecords.CompareRecordID(recordID, FVisibleRecords.MaxRecordID) < 0) {
      FVisibleRecords.SetSorted(false);
    } else {
      FVisibleRecords.MaxRecordID = recordID;
    }
  }
  FVisibleRecords.Append(recordID);
}

void TQLVRecordBitmap::HideRecord(const TQLVRecordID& recordID) {
  const int32_t pos = FVisibleRecords.FindRecordByID(recordID);
  if (pos < 0) RaiseQLV(11327, msg::SRecordDoesNotExist, {recordID.PageNo, static_cast<int32_t>(recordID.PageItemNo)});
  FVisibleRecords.Delete(pos);
}

void TQLVRecordBitmap::ClearVisibleRecords() {
  FVisibleRecords.SetSize(0);
  // An empty list is trivially in order, so this brings back the duplicate test after an unsorted
  // filling.
  FVisibleRecords.SetSorted(true);
}

void TQLVRecordBitmap::GetRecord(TQLVNavigationInfo& navigationInfo) const {
  const int32_t count = FVisibleRecords.ItemCount;
  auto answer = [&navigationInfo](TQLVGetRecordResult result) { navigationInfo.GetRecordResult = result; };
  // The only place that changes the caller's RecordID; the other answers leave it as it was.
  auto reach = [&](int32_t pos) {
    navigationInfo.RecordID = FVisibleRecords.Items[static_cast<size_t>(pos)];
    FLastReached = pos;
    answer(grrOK);
  };
  if (!FActive) return answer(grrError);
  // An empty list answers end of file for every mode, grmPrior included.
  if (count == 0) return answer(grrEOF);
  const TQLVGetRecordMode mode = navigationInfo.GetRecordMode;
  if (navigationInfo.FirstPosition) {
    if (mode == grmNext) return reach(0);
    return answer(mode == grmPrior ? grrBOF : grrError);
  }
  if (navigationInfo.LastPosition) {
    if (mode == grmPrior) return reach(count - 1);
    return answer(mode == grmNext ? grrEOF : grrError);
  }
  // The search answers the same place: a sorted list holds an ID once.
  const bool atLast = FVisibleRecords.Sorted() && FLastReached >= 0 && FLastReached < count &&
                      FVisibleRecords.Items[static_cast<size_t>(FLastReached)] == navigationInfo.RecordID;
  // FLastReached is not adjusted when the list changes, hence the bounds and ID checks before it
  // is used. An unsorted list may hold the ID twice, so there the search decides.
  const int32_t pos = atLast ? FLastReached : FVisibleRecords.FindRecordByID(navigationInfo.RecordID);
  if (pos < 0) return answer(grrError);
  switch (mode) {
    case grmCurrent: return answer(grrOK);
    case grmNext:
      if (pos + 1 >= count) return answer(grrEOF);
      return reach(pos + 1);
    case grmPrior:
      if (pos == 0) return answer(grrBOF);
      return reach(pos - 1);
  }
  answer(grrError);
}

void TQLVRecordBitmap::PrepareBitmapForActivation() {
  // For 50,000 records n is 5,000, giving AllocBy 50 and MaxAllocBy 5,000. Fewer than 10 records
  // divide to zero and take 1,000 instead, giving 10 and 1,000.
  int64_t n = FTableData->InternalGetRecordCount() / 10;
  if (n <= 0) n = 1000;
  // The growth steps are 32-bit; a table that large grows in the largest.
  n = std::min<int64_t>(n, INT32_MAX);
  FVisibleRecords.AllocBy = static_cast<int32_t>(std::max<int64_t>(n / 100, 10));
  FVisibleRecords.MaxAllocBy = static_cast<int32_t>(n);
}

}  // namespace qlv
