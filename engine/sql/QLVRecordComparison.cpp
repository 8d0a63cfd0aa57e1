/*
 * Hashes rows field by field and keeps the hashes already seen, so that a caller compares values
 * only against earlier rows sharing a hash. For a row the order is AddFieldHash,
 * CalculateRecordHash, AppendRecordHash, then RecordsOfCurrentHash if the append finds the hash
 * present, and AddRecordOfCurrentHash once the row has an address. The steps after
 * CalculateRecordHash share FCurrentHashValue, so one row has to be finished before the next is
 * hashed.
 */
#include "engine/sql/QLVRecordComparison.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/base/QLVCRC32.h"
#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVStringRoutines.h"
#include "engine/sql/QLVRelationalAO.h"
#include "engine/values/QLVVariant.h"

namespace qlv {

namespace {

// A row address as kept beside its hash: page number, then item number.
constexpr int32_t kRecordIDSize = 6;
// Set beside a hash until its row is inserted.
constexpr TQLVRecordID kNoRecord{-1, 0xFFFF};

void PutRecordID(uint8_t* to, const TQLVRecordID& id) {
  std::memcpy(to, &id.PageNo, 4);
  std::memcpy(to + 4, &id.PageItemNo, 2);
}

TQLVRecordID GetRecordID(const uint8_t* from) {
  TQLVRecordID id;
  std::memcpy(&id.PageNo, from, 4);
  std::memcpy(&id.PageItemNo, from + 4, 2);
  return id;
}

// A number by its value: an integral one as a 64-bit integer, any other as
// the double nearest to it (equal values give equal doubles), every NaN as
// one value.
uint32_t NumberHash(const TQLVVariant& value) {
  uint8_t bytes[8];
  if (value.IsIntegerDataType()) {
    EncodeFixed<int64_t>(bytes, value.AsInt64());
  } else {
    const long double x = value.AsExtended();
    if (std::isnan(x)) return TQLVVariant::kHashSeed;
    // The upper bound is exclusive because 2^63 does not fit an int64_t and casting it would be
    // undefined; infinities fail the range test and are hashed as doubles. An integer 1 and a
    // float 1.0 end up as the same eight bytes, as SameRowValue requires.
    if (x == std::trunc(x) && x >= -0x1p63L && x < 0x1p63L)
      EncodeFixed<int64_t>(bytes, static_cast<int64_t>(x));
    else
      EncodeFixed<double>(bytes, static_cast<double>(x));
  }
  return UpdateCRC32(TQLVVariant::kHashSeed, bytes, sizeof bytes);
}

bool IsNumber(const TQLVVariant& value) { return !value.IsNull() && value.IsNumericDataType(); }

}  // namespace

uint32_t RowValueHash(const TQLVVariant& value) {
  return IsNumber(value) ? NumberHash(value) : value.GetBinaryHash();
}

bool SameRowValue(const TQLVVariant& a, const TQLVVariant& b) {
  if (!IsNumber(a) || !IsNumber(b)) return SameStoredValue(a, b);
  if (a.IsIntegerDataType() && b.IsIntegerDataType()) return a.AsInt64() == b.AsInt64();
  const long double x = a.AsExtended(), y = b.AsExtended();
  // NaN is unequal to itself, so without the second test two NaN values would not match although
  // NumberHash gives them one hash.
  return x == y || (std::isnan(x) && std::isnan(y));
}

int32_t TQLVRecordComparison::GrowthStep(int64_t approximateRecordCount) {
  // An estimate of 250,000 rows gives a step of 2,500; the cap of 2^24 keeps the narrowing to
  // int32_t in range for huge estimates.
  return approximateRecordCount < 100 ? 100 : static_cast<int32_t>(std::min<int64_t>(approximateRecordCount / 100, 1 << 24));
}

TQLVRecordComparison::TQLVRecordComparison(int32_t numFields, int64_t approximateRecordCount)
    : FNumFields(numFields < 0 ? 0 : numFields),
      FFieldHashValues(static_cast<size_t>(FNumFields), 0),
      FRecordHashValues(kRecordIDSize, GrowthStep(approximateRecordCount), 0, 8) {}

void TQLVRecordComparison::AddFieldHash(const TQLVVariant& fieldValue, int32_t fieldNo) {
  if (fieldNo < 0 || fieldNo >= FNumFields) RaiseQLV(11661, msg::SInvalidItemNo, {fieldNo, FNumFields});
  FFieldHashValues[static_cast<size_t>(fieldNo)] = RowValueHash(fieldValue);
}

void TQLVRecordComparison::CalculateRecordHash() {
  uint32_t h = FNumFields > 0 ? FFieldHashValues[0] : 0;
  for (int32_t i = 1; i < FNumFields; ++i)
    h = CombineHash32(h, FFieldHashValues[static_cast<size_t>(i)], static_cast<uint8_t>(i));
  FCurrentHashValue = h;
}

bool TQLVRecordComparison::AppendRecordHash() {
  uint8_t data[kRecordIDSize];
  PutRecordID(data, kNoRecord);
  return FRecordHashValues.Append(FCurrentHashValue, data);
}

std::vector<TQLVRecordID> TQLVRecordComparison::RecordsOfCurrentHash() {
  std::vector<TQLVRecordID> out;
  const uint8_t* first = FRecordHashValues.FindData(FCurrentHashValue);
  // The list is empty both for an unknown hash and for one whose row has not been noted yet.
  if (first == nullptr || GetRecordID(first) == kNoRecord) return out;
  out.push_back(GetRecordID(first));
  if (auto more = FMoreRecords.find(FCurrentHashValue); more != FMoreRecords.end())
    out.insert(out.end(), more->second.begin(), more->second.end());
  return out;
}

void TQLVRecordComparison::AddRecordOfCurrentHash(const TQLVRecordID& recordID) {
  uint8_t* first = FRecordHashValues.FindData(FCurrentHashValue);
  if (first == nullptr) return;
  // Rows A, B and C under one hash leave A in the set's slot and B, C in the side list, which
  // gives RecordsOfCurrentHash its order.
  if (GetRecordID(first) == kNoRecord)
    PutRecordID(first, recordID);
  else
    FMoreRecords[FCurrentHashValue].push_back(recordID);
}

}  // namespace qlv
