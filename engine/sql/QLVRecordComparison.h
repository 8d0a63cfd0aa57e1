// TQLVRecordComparison: a 32-bit hash per record over chosen fields, and
// the set of the hashes seen, for DISTINCT.
//
// Equal hashes do not prove equal rows, so beside each hash the set keeps
// the address of the first row inserted with it (and, for the rare second
// row of one hash, a side list): the caller compares the values of those
// rows before it calls a row a duplicate.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/containers/QLVHashArray.h"
#include "engine/containers/QLVRecordID.h"

namespace qlv {

class TQLVVariant;

// How DISTINCT and the set operations tell values apart: numbers by their
// value, whatever their types (an integer 1, a float 1.0 and a currency 1
// are one value); anything else as SameStoredValue does, so texts and
// numbers stay apart. Values that are the same hash alike.
uint32_t RowValueHash(const TQLVVariant& value);
bool SameRowValue(const TQLVVariant& a, const TQLVVariant& b);

class TQLVRecordComparison {
 public:
  // `approximateRecordCount` sizes the growth step of the hash set.
  TQLVRecordComparison(int32_t numFields, int64_t approximateRecordCount);
  TQLVRecordComparison(const TQLVRecordComparison&) = delete;
  TQLVRecordComparison& operator=(const TQLVRecordComparison&) = delete;

  // The hash set's growth step: a hundredth of the estimate, or 100 for an
  // estimate below 100.
  static int32_t GrowthStep(int64_t approximateRecordCount);

  // The value's RowValueHash at `fieldNo`; 11661 outside 0 .. NumFields - 1.
  void AddFieldHash(const TQLVVariant& fieldValue, int32_t fieldNo);
  // Combines the stored field hashes. Positions a record does not set keep
  // their earlier hashes, so every record must set the same positions.
  void CalculateRecordHash();
  // Adds CurrentHashValue to the set; True when it was not there before.
  bool AppendRecordHash();

  // The rows inserted so far under CurrentHashValue, oldest first.
  std::vector<TQLVRecordID> RecordsOfCurrentHash();
  // Notes `recordID` as one more row inserted under CurrentHashValue (which
  // must be in the set).
  void AddRecordOfCurrentHash(const TQLVRecordID& recordID);

  uint32_t CurrentHashValue() const { return FCurrentHashValue; }
  int32_t NumFields() const { return FNumFields; }

 private:
  const int32_t FNumFields;
  uint32_t FCurrentHashValue = 0;
  std::vector<uint32_t> FFieldHashValues;
  TQLVHashArray FRecordHashValues;
  // Rows after the first of one hash, rare unless values collide.
  std::unordered_map<uint32_t, std::vector<TQLVRecordID>> FMoreRecords;
};

}  // namespace qlv
