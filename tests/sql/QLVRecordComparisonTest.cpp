/*
 * Records are told apart by a hash built from their field values, and the cases here pin down when
 * two records count as one. Each field's value is hashed under its position, the field hashes are
 * combined into a record hash, and appending that hash succeeds only the first time it is seen.
 * The hash last calculated stays current, and row ids can be attached to it. The closing cases
 * compare single values directly and then through the same record path.
 */
#include "engine/sql/QLVRecordComparison.h"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>
#include <vector>

#include "engine/values/QLVVariant.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using test::ExpectCode;

std::unique_ptr<TQLVVariant> IntValue(int32_t v) {
  auto value = std::make_unique<TQLVVariant>();
  value->SetAsInteger(v);
  return value;
}

std::unique_ptr<TQLVVariant> TextValue(std::string_view s) {
  auto value = std::make_unique<TQLVVariant>();
  value->SetAsString(s);
  return value;
}

// A variant that is created and never set is null.
std::unique_ptr<TQLVVariant> Null() { return std::make_unique<TQLVVariant>(); }

// Hashes one record of two fields and appends it.
bool AppendRow(TQLVRecordComparison& rc, const std::unique_ptr<TQLVVariant>& a, const std::unique_ptr<TQLVVariant>& b) {
  // Every field is hashed before the record hash is calculated, since the append works on that
  // combined hash.
  rc.AddFieldHash(*a, 0);
  rc.AddFieldHash(*b, 1);
  rc.CalculateRecordHash();
  return rc.AppendRecordHash();
}

TEST(RecordComparison, GrowthStepFollowsTheEstimate) {
  struct Case {
    int64_t estimate;
    int32_t step;
  };
  // From 100 up the step is a hundredth of the estimate, rounded down: 250 gives 2. Below 100 that
  // would be 0, so 100 is used instead, for negative estimates too.
  for (const Case& c : {Case{150, 1}, Case{250, 2}, Case{99, 100}, Case{0, 100}, Case{-5, 100}, Case{100, 1},
                        Case{1000000, 10000}})
    EXPECT_EQ(TQLVRecordComparison::GrowthStep(c.estimate), c.step) << c.estimate;
}

TEST(RecordComparison, EqualRecordsAreSeenOnce) {
  TQLVRecordComparison rc(2, 10);
  EXPECT_TRUE(AppendRow(rc, IntValue(1), TextValue("a")));
  EXPECT_FALSE(AppendRow(rc, IntValue(1), TextValue("a")));
  // The order of the fields matters.
  EXPECT_TRUE(AppendRow(rc, TextValue("a"), IntValue(1)));
  // Letter case is a different value; nulls are one value.
  EXPECT_TRUE(AppendRow(rc, IntValue(1), TextValue("A")));
  EXPECT_TRUE(AppendRow(rc, Null(), IntValue(2)));
  EXPECT_FALSE(AppendRow(rc, Null(), IntValue(2)));
}

TEST(RecordComparison, FieldNumbersOutsideTheRecordAreRefused) {
  TQLVRecordComparison rc(2, 0);
  EXPECT_EQ(ExpectCode(11661, [&] { rc.AddFieldHash(*IntValue(1), 2); }),
            "Invalid item number - ItemNo = 2, ItemCount = 2 - Native error: 11661");
  ExpectCode(11661, [&] { rc.AddFieldHash(*IntValue(1), -1); });
  // With no fields even number 0 is out of range, yet the record still has a hash, so the second
  // empty record is a duplicate of the first.
  TQLVRecordComparison none(0, 0);
  ExpectCode(11661, [&] { none.AddFieldHash(*IntValue(1), 0); });
  none.CalculateRecordHash();
  EXPECT_TRUE(none.AppendRecordHash());
  EXPECT_FALSE(none.AppendRecordHash());
}

// The rows inserted under one hash are kept beside it, so that a hit can be
// checked against them.
TEST(RecordComparison, RowsOfAHashAreKept) {
  TQLVRecordComparison rc(2, 150);
  ASSERT_TRUE(AppendRow(rc, IntValue(5), IntValue(6)));
  EXPECT_TRUE(rc.RecordsOfCurrentHash().empty());
  rc.AddRecordOfCurrentHash({3, 1});
  // A refused append still makes the existing hash current, so the row added after the first
  // append is found again.
  ASSERT_FALSE(AppendRow(rc, IntValue(5), IntValue(6)));
  EXPECT_EQ(rc.RecordsOfCurrentHash(), (std::vector<TQLVRecordID>{{3, 1}}));
  rc.AddRecordOfCurrentHash({4, 0});
  EXPECT_EQ(rc.RecordsOfCurrentHash(), (std::vector<TQLVRecordID>{{3, 1}, {4, 0}}));
  ASSERT_TRUE(AppendRow(rc, IntValue(6), IntValue(5)));
  EXPECT_TRUE(rc.RecordsOfCurrentHash().empty());
}

// Numbers are one value whatever their numeric types, and what is one
// value hashes alike; texts and numbers stay apart.
TEST(RecordComparison, EqualNumbersOfAnyTypeAreOneValue) {
  auto make = [](TQLVBaseFieldType type, long double v) {
    auto value = std::make_unique<TQLVVariant>(type);
    value->SetAsExtended(v);
    return value;
  };
  auto text = [](std::string_view s) { return TextValue(s); };
  struct Case {
    std::unique_ptr<TQLVVariant> a, b;
    bool same;
  };
  // The near misses matter most: 9007199254740993 is 2^53 + 1, which a double cannot hold, so
  // comparing as doubles would make it equal to its neighbour. 0.5 is exact in every binary type,
  // while 0.1 rounds differently in single and double. 0.0 and -0.0 are equal but differ in their
  // bits.
  Case cases[] = {
      {make(bftSignedInt32, 1), make(bftDouble, 1.0), true},
      {make(bftSignedInt8, -3), make(bftSignedInt64, -3), true},
      {make(bftUnsignedInt32, 4000000000), make(bftExtended, 4000000000.0L), true},
      {make(bftSignedInt16, 7), make(bftCurrency, 7), true},
      {make(bftCurrency, 2.5), make(bftDouble, 2.5), true},
      {make(bftSingle, 0.5), make(bftExtended, 0.5L), true},
      {make(bftDouble, 0.0), make(bftDouble, -0.0), true},
      {make(bftDouble, 0.0), make(bftSignedInt32, 0), true},
      {make(bftSignedInt32, 1), make(bftDouble, 1.5), false},
      {make(bftSignedInt64, 9007199254740993), make(bftDouble, 9007199254740992.0), false},
      {make(bftSingle, 0.1L), make(bftDouble, 0.1L), false},
      {make(bftSignedInt32, 1), text("1"), false},
      {text("1"), text("1"), true},
      {Null(), make(bftSignedInt32, 0), false},
      {Null(), Null(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a->AsString() + " (" + std::to_string(c.a->DataType()) + ") and " + c.b->AsString() + " (" +
                 std::to_string(c.b->DataType()) + ")");
    EXPECT_EQ(SameRowValue(*c.a, *c.b), c.same);
    EXPECT_EQ(SameRowValue(*c.b, *c.a), c.same);
    // Hashes are compared only for equal values, because different values may share a hash.
    if (c.same) {
      EXPECT_EQ(RowValueHash(*c.a), RowValueHash(*c.b));
    }
  }
  // A DISTINCT over the values sees each number once.
  TQLVRecordComparison rc(2, 10);
  EXPECT_TRUE(AppendRow(rc, IntValue(1), TextValue("a")));
  EXPECT_FALSE(AppendRow(rc, make(bftDouble, 1.0), TextValue("a")));
  EXPECT_TRUE(AppendRow(rc, make(bftDouble, 1.25), TextValue("a")));
}

}  // namespace
}  // namespace qlv
