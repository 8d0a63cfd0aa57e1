/*
 * Names the table operations and sorts table lists in place. The sort is a quicksort that keeps
 * its pivot as an index rather than a copy, recurses into the left part and loops over the right
 * one. Range and progress errors go through RaiseSortError with the positions reached.
 */
#include "engine/schema/QLVTableInfo.h"

#include <algorithm>
#include <utility>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVStringRoutines.h"

namespace qlv {

namespace {

constexpr std::string_view kTableOperationNames[] = {
    "CREATE TABLE",    "INSERT",          "UPDATE",
    "DELETE",          "COMMIT",          "EMPTY TABLE",
    "ADD INDEX",       "DELETE INDEX",    "EMPTY INDEX",
    "ADD FOREIGN KEY", "DROP CONSTRAINT", "RENAME REFERENCED TABLE",
    "RENAME TABLE",    "RENAME FIELD",    "SET AUTO-INC VALUE",
    "CREATE VIEW",
};
// Ties the number of names to the enum, so that every value up to ltoCreateView indexes an entry.
static_assert(std::size(kTableOperationNames) == ltoCreateView + 1);

constexpr int32_t kErrSortTableInfo = 12131;

[[noreturn]] void RaiseSortError(int32_t i, int32_t j, int32_t lo, int32_t hi, size_t count) {
  RaiseQLV(kErrSortTableInfo, msg::SSortTableInfoError, {i, j, lo, hi, static_cast<int32_t>(count)});
}

}  // namespace

std::string_view GetTableOperationName(uint8_t operation) {
  return operation <= ltoCreateView ? kTableOperationNames[operation] : "UNKNOWN OPERATION";
}

int32_t MaxTableOperationNameLength() {
  static const int32_t longest = [] {
    size_t n = 0;
    for (auto s : kTableOperationNames) n = std::max(n, s.size());
    return static_cast<int32_t>(n);
  }();
  return longest;
}

void SortTableInfoArray(TQLVTableInfoArray& info, int32_t lo, int32_t hi) {
  if (info.size() < 2 || lo >= hi) return;
  if (lo < 0 || static_cast<size_t>(hi) >= info.size()) RaiseSortError(lo, hi, lo, hi, info.size());
  auto cmp = [&](int32_t a, int32_t b) { return CompareWideStrings(info[a].TableName, info[b].TableName, false); };
  // Quicksort with the pivot followed through the swaps; recursion on the
  // left part, a loop on the right one.
  int32_t i = lo;
  do {
    i = lo;
    int32_t j = hi;
    int32_t p = (lo + hi) / 2;
    do {
      while (cmp(i, p) < 0) ++i;
      while (cmp(j, p) > 0) --j;
      if (i <= j) {
        if (i != j) std::swap(info[i], info[j]);
        // The pivot may itself have been swapped, so p moves with it. For C, A, B the pivot A is
        // at 1; swapping 0 and 1 puts it at 0, and p follows.
        if (p == i) {
          p = j;
        } else if (p == j) {
          p = i;
        }
        ++i;
        --j;
      }
    } while (i <= j);
    if (lo < j) {
      // A left part that reaches hi is the whole range again, and the recursion would not end.
      if (j == hi) RaiseSortError(i, j, lo, hi, info.size());
      SortTableInfoArray(info, lo, j);
    }
    lo = i;
  } while (i < hi);
}

}  // namespace qlv
