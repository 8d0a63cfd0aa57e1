/*
 * Checks the in-place sort of a table-info array by table name, and the texts given for table
 * operation codes. The sort takes a first and a last index, both inclusive. It is run on seven
 * distinct names, on 300 names with repeats, on a single element and on ranges that leave the
 * array, which must raise.
 */
#include "engine/schema/QLVTableInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/base/QLVStringRoutines.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using namespace test;

TEST(TableInfoTest, SortsByNameIgnoringCase) {
  TQLVTableInfoArray info;
  for (auto n : {u"delta", u"Alpha", u"charlie", u"BRAVO", u"echo", u"alpha2", u"Delta0"}) {
    TQLVTableInfo t;
    t.TableName = n;
    info.push_back(t);
  }
  SortTableInfoArray(info, 0, static_cast<int32_t>(info.size()) - 1);
  std::vector<std::u16string> names;
  for (const auto& t : info) names.push_back(t.TableName);
  EXPECT_EQ(names,
            (std::vector<std::u16string>{u"Alpha", u"alpha2", u"BRAVO", u"charlie", u"delta", u"Delta0", u"echo"}));

  // Many equal and random names; the result is ordered.
  TQLVTableInfoArray big;
  for (int i = 0; i < 300; ++i) {
    TQLVTableInfo t;
    // 7919 % 26 is 15, which shares no factor with 26, so the names run Ta, Tp, Te and on through
    // all 26 letters, each occurring 11 or 12 times.
    t.TableName = u"T" + std::u16string(1, static_cast<char16_t>(u'a' + (i * 7919) % 26));
    big.push_back(t);
  }
  SortTableInfoArray(big, 0, 299);
  for (size_t i = 1; i < big.size(); ++i)
    EXPECT_LE(CompareWideStrings(big[i - 1].TableName, big[i].TableName, false), 0);

  TQLVTableInfoArray one(1);
  SortTableInfoArray(one, 0, 0);
  // Seven items end at index 6, so 7 is one past the last.
  EXPECT_EQ(ExpectCode(12131, [&] { SortTableInfoArray(info, 0, 7); }),  // past the end
            "Sorting error in TQLVTableInfoArray: i = 0, j = 7, min = 0, max = 7, ItemCount = 7 - Native error: 12131");
  EXPECT_THROW(SortTableInfoArray(info, -1, 3), EQLVException);
}

TEST(TableInfoTest, TableOperationNames) {
  EXPECT_EQ(GetTableOperationName(ltoCreateTable), "CREATE TABLE");
  EXPECT_EQ(GetTableOperationName(ltoSetAutoIncValue), "SET AUTO-INC VALUE");
  EXPECT_EQ(GetTableOperationName(ltoCreateView), "CREATE VIEW");
  EXPECT_EQ(GetTableOperationName(16), "UNKNOWN OPERATION");
  EXPECT_EQ(GetTableOperationName(255), "UNKNOWN OPERATION");
  EXPECT_EQ(MaxTableOperationNameLength(), 23);
}

}  // namespace
}  // namespace qlv
