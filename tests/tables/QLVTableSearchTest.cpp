// The search engine of the table object: merging and choosing index
// conditions, the four scans against a brute-force evaluation of the same
// filters, Locate, FindKey and the record-filter callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <compare>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/tables/QLVTableSearch.h"
#include "tests/tables/SearchTestSupport.h"

namespace qlv {
namespace {

using namespace searchtest;

// ---- The merge table against brute force ----

// Keys of one or two integer columns; a record (a, b) compares with a key
// over the key's length.
struct TKey {
  std::vector<int32_t> V;
};

// Only the first n columns decide, so (5) and (5, 3) compare as 0 with n = 1. Both keys must hold
// at least n values, which the caller ensures by passing the smaller of the two sizes.
int32_t CompareKeys(const std::vector<int32_t>& x, const std::vector<int32_t>& y, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

// The rows a condition selects: the row's leading columns against the key,
// as the standard library orders integer sequences.
bool Selects(TQLVSearchCondition kind, const std::vector<int32_t>& key, const std::vector<int32_t>& row) {
  // The row is cut to the key's length, so the key {5} treats (5, 0) to (5, 3) all as equal, while
  // {5, 3} tells them apart. The key must not be longer than the row. CompareKeys is not used
  // here: it only feeds the merge function, so an error in it cannot shift both sides of the
  // comparison alike.
  const auto order = std::lexicographical_compare_three_way(
      row.begin(), row.begin() + static_cast<std::ptrdiff_t>(key.size()), key.begin(), key.end());
  if (kind == scEqual) return order == 0;
  if (kind == scLower) return order < 0;
  if (kind == scGreater) return order > 0;
  if (kind == scLowerEqual) return order <= 0;
  // Any kind outside the five handled here selects no row.
  return kind == scGreaterEqual && order >= 0;
}

// Every ordered pair of conditions is merged, and the outcome is then judged row by row: the
// merged condition must select a row exactly when both inputs do. One column gives 5 * 21 = 105
// conditions, two columns give 5 * (21 + 84) = 525, so keys of unequal length are paired in both
// orders.
TEST(MergeScanConditions, SelectsExactlyTheRowsBothSelectAndNoneOnlyWhenEmpty) {
  struct TCond {
    TQLVSearchCondition Kind;
    std::vector<int32_t> Key;
  };
  const TQLVSearchCondition kinds[] = {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual};
  for (int32_t columns : {1, 2}) {
    // With one column the inner loop must still run once for each a, giving 21 rows. With two
    // columns b runs from 0 to 3, giving 84.
    const int32_t secondMax = columns == 1 ? 0 : 3;
    std::vector<std::vector<int32_t>> rows;
    for (int32_t a = 0; a <= 20; ++a) {
      for (int32_t b = 0; b <= secondMax; ++b) rows.push_back(columns == 1 ? std::vector{a} : std::vector{a, b});
    }
    std::vector<TCond> conds;
    for (TQLVSearchCondition kind : kinds) {
      for (int32_t a = 0; a <= 20; ++a) {
        conds.push_back({kind, {a}});
        // The column count is tested in the loop condition, so the one-column pass gets no
        // two-column keys. Selects would run past the end of a one-column row with such a key.
        for (int32_t b = 0; columns == 2 && b <= secondMax; ++b) conds.push_back({kind, {a, b}});
      }
    }
    auto selects = [&](const TCond& c, const std::vector<int32_t>& row) {
      return Selects(c.Kind, c.Key, row);
    };
    int failures = 0;
    for (const TCond& c1 : conds) {
      for (const TCond& c2 : conds) {
        const size_t n1 = c1.Key.size();
        const size_t n2 = c2.Key.size();
        // The merge function sees only how the keys compare over the columns they share, so (5)
        // beside (5, 3) is passed as 0 together with the lengths 1 and 2.
        const int32_t cmp = CompareKeys(c1.Key, c2.Key, std::min(n1, n2));
        const TQLVMergeOutcome outcome = MergeScanConditionKinds(c1.Kind, static_cast<int32_t>(n1), c2.Kind,
                                                                 static_cast<int32_t>(n2), cmp);
        // For keys of equal length both names refer to c1, so an outcome of Shorter or Longer is
        // then checked as if the first condition had been kept.
        const TCond& shorter = n1 <= n2 ? c1 : c2;
        const TCond& longer = n1 >= n2 ? c1 : c2;
        TCond equal{};
        // This start value stands for the outcome that keeps the first condition, which falls to
        // the default branch. None and Both fall there too, but they are judged below without
        // looking at merged.
        const TCond* merged = &c1;
        switch (outcome) {
          case TQLVMergeOutcome::Second: merged = &c2; break;
          case TQLVMergeOutcome::Shorter: merged = &shorter; break;
          case TQLVMergeOutcome::Longer: merged = &longer; break;
          case TQLVMergeOutcome::Equal:
            // An equality takes the longer key because that one restricts more columns. The
            // condition is built in a variable outside the switch, since merged still points to it
            // while the rows are checked.
            equal = {scEqual, longer.Key};
            merged = &equal;
            break;
          default: break;
        }
        for (const auto& row : rows) {
          const bool both = selects(c1, row) && selects(c2, row);
          bool ok;
          if (outcome == TQLVMergeOutcome::None) {
            // None promises an empty intersection, so a single row that satisfies both conditions
            // disproves it.
            ok = !both;
          } else if (outcome == TQLVMergeOutcome::Both) {
            // Keeping both conditions cannot lose or add a row, so this outcome passes for every
            // row. That Both is returned where it is really needed is pinned down by the next
            // test.
            ok = true;
          } else {
            ok = selects(*merged, row) == both;
          }
          // All failures are counted but only the first nine are printed, because one wrong table
          // entry can fail for thousands of rows.
          if (!ok && ++failures < 10) {
            ADD_FAILURE() << "kinds " << c1.Kind << "/" << c2.Kind << " fields " << n1 << "/" << n2 << " cmp " << cmp
                          << " outcome " << static_cast<int>(outcome) << " row " << row[0];
          }
        }
      }
    }
    EXPECT_EQ(failures, 0) << columns << " column(s)";
  }
}

TEST(MergeScanConditions, EqualityOnAPrefixBesideALongerBoundKeepsBoth) {
  // a = 5 beside (a, b) > (5, 3): records (5, 4) ... match both.
  EXPECT_EQ(MergeScanConditionKinds(scEqual, 1, scGreater, 2, 0), TQLVMergeOutcome::Both);
  // The same pair in swapped order: the outcome must not depend on which condition comes first.
  EXPECT_EQ(MergeScanConditionKinds(scGreater, 2, scEqual, 1, 0), TQLVMergeOutcome::Both);
  // For a = 5 beside (a, b) < (5, 3) the rows (5, 0) to (5, 2) match both. The bound alone would
  // also let in (4, 0), and the equality alone (5, 3), so neither can be dropped.
  EXPECT_EQ(MergeScanConditionKinds(scLower, 2, scEqual, 1, 0), TQLVMergeOutcome::Both);
  EXPECT_EQ(MergeScanConditionKinds(scEqual, 1, scLower, 2, 0), TQLVMergeOutcome::Both);
  // Over as many fields, or the equality the longer: nothing matches.
  EXPECT_EQ(MergeScanConditionKinds(scEqual, 1, scGreater, 1, 0), TQLVMergeOutcome::None);
  // Here (a, b) = (5, 3) stands beside a < 5. The equality already fixes a at 5, so no row is
  // left.
  EXPECT_EQ(MergeScanConditionKinds(scEqual, 2, scLower, 1, 0), TQLVMergeOutcome::None);
}

// ---- Searches over the table ----

class TableSearchTest : public SearchFixture {};

TEST_F(TableSearchTest, ContradictionsReadNothingAndAClosedPointBecomesOneEquality) {
  Create({{u"IA", {u"A"}}});
  // Each value of A from 0 to 9 occurs five times, so A = 5 and A = 6 both have rows of their own.
  // Only the contradiction between them can make the result empty.
  for (int32_t a = 0; a < 50; ++a) Insert({a % 10, a});
  const int32_t ia = IndexID(u"IA");

  struct TCase {
    const char16_t* Filter;
    bool AnyRecord;
  };
  for (const TCase& c : {TCase{u"A = 5 AND A = 6", false}, TCase{u"A > 5 AND A < 3", false}}) {
    cursor.SetFilterExpression(Filter(c.Filter));
    // Both counters are read after the filter is set and compared after the search, so the search
    // must neither read a record nor take a step in the index.
    const int64_t before = Reads();
    const int64_t scans = Index(u"IA").FScanSteps;
    EXPECT_FALSE(table->FindRecord(&cursor, nullptr, nullptr, true, true, nullptr, nullptr, false, false));
    EXPECT_EQ(Reads(), before) << std::string(c.Filter, c.Filter + 3);
    EXPECT_EQ(Index(u"IA").FScanSteps, scans);
  }

  TQLVScanSearchConditionArray conditions;
  conditions.AddCondition({scGreaterEqual, Key({5}), 1, ia, nullptr});
  conditions.AddCondition({scLowerEqual, Key({5}), 1, ia, nullptr});
  // A >= 5 and A <= 5 meet in one point, so the two entries collapse into the single condition A =
  // 5, and the array shrinks to one element.
  ASSERT_TRUE(CombineScanConditions(conditions, *table->IndexManager()));
  ASSERT_EQ(conditions.Count(), 1);
  EXPECT_EQ(conditions[0].Condition, scEqual);

  // The last expression decides whether the search is hopeless: a
  // constant-false search expression before a filter is tested per record.
  cursor.SetFilterExpression(Filter(u"A = 5"));
  // Five rows satisfy A = 5. The index offers them as candidates, and 1 = 2 rejects them only
  // after reading, so the count must rise although nothing is found.
  const int64_t before = Reads();
  EXPECT_FALSE(table->FindRecord(&cursor, Filter(u"1 = 2"), nullptr, true, true, nullptr, nullptr, false, false));
  EXPECT_GT(Reads(), before);
}

TEST_F(TableSearchTest, EmptyTableReadsNothingAndLeavesTheBitmapInactive) {
  Create({{u"IA", {u"A"}}});
  cursor.SetFilterExpression(Filter(u"A > 1"));
  EXPECT_FALSE(table->FindRecord(&cursor, nullptr, nullptr, true, true, nullptr, bitmap.get(), false, false));
  table->ActivateFilterBitmap(&cursor);
  EXPECT_FALSE(bitmap->Active());
  EXPECT_EQ(table->GetRecordBuffer(&cursor, grmNext), grrEOF);
  // The count is compared with zero itself, as no row was inserted and there is nothing that could
  // have been read.
  EXPECT_EQ(Reads(), 0);
}

TEST_F(TableSearchTest, LocateAndFindKeyMoveTheCursorOnlyOnAFind) {
  Create({{u"IA", {u"A"}, true}});
  std::vector<TQLVRecordID> ids;
  // B is 100 - A, so a row can be named through either column: B = 90 is the row with A = 10,
  // which is ids[10].
  for (int32_t a = 0; a < 20; ++a) ids.push_back(Insert({a, 100 - a}));
  // The cursor is placed on a row and its buffer loaded first, so that a failed search has a
  // position it could wrongly change.
  cursor.SetCurrentRecordID(ids[3]);
  ASSERT_EQ(table->GetRecordBuffer(&cursor, grmCurrent), grrOK);

  EXPECT_FALSE(table->Locate(&cursor, Filter(u"A = 77")));
  EXPECT_EQ(cursor.CurrentRecordID(), ids[3]);
  EXPECT_TRUE(table->Locate(&cursor, Filter(u"B = 90")));
  EXPECT_EQ(cursor.CurrentRecordID(), ids[10]);
  int32_t b = 0;
  // The field is taken from the cursor's buffer, which shows that Locate loads the found record as
  // well as setting its ID.
  GetRecordFieldData(kB, *table->FieldDefs(), &b, cursor.CurrentRecordBuffer());
  EXPECT_EQ(b, 90);
  EXPECT_EQ(ExpectCode(11375, [&] { table->Locate(&cursor, nullptr); }),
            "Nil pointer occured - Native error: 11375");

  cursor.SetIndexID(IndexID(u"IA"));
  // FindKey receives only the condition. The index, the key and the number of key fields come from
  // the cursor, so all three must be set before the call.
  cursor.SetKeyBuffer(Key({12}));
  cursor.SetKeyFieldCount(1);
  const int64_t before = Reads();
  EXPECT_TRUE(table->FindKey(&cursor, scEqual));
  EXPECT_EQ(cursor.CurrentRecordID(), ids[12]);
  EXPECT_EQ(Reads(), before);  // the unique index says it all
  cursor.SetKeyBuffer(Key({55}));
  EXPECT_FALSE(table->FindKey(&cursor, scEqual));
  EXPECT_EQ(cursor.CurrentRecordID(), ids[12]);

  // A key condition without index is refused by the condition list.
  cursor.SetIndexID(-1);
  EXPECT_EQ(CodeOf([&] { table->FindKey(&cursor, scEqual); }), 10388);
}

TEST_F(TableSearchTest, FindKeyKeepsToWhatElseRestrictsTheCursor) {
  Create({{u"IA", {u"A"}, true}});
  std::vector<TQLVRecordID> ids;
  for (int32_t a = 0; a < 20; ++a) ids.push_back(Insert({a, 100 - a}));
  cursor.SetIndexID(IndexID(u"IA"));
  cursor.SetKeyFieldCount(1);
  // The callback judges the record through the buffer of the cursor it is handed. The start value
  // -1 would not pass as odd, because -1 % 2 is -1 in C++.
  const auto oddOnly = [&](TQLVCursor& c, bool& accept) {
    int32_t a = -1;
    GetRecordFieldData(kA, *table->FieldDefs(), &a, c.CurrentRecordBuffer());
    accept = a % 2 == 1;
  };
  struct TCase {
    const char* What;
    std::function<void()> Restrict;
    TQLVSearchCondition Condition;
    int32_t Key;
    int32_t Expected;  // the A of the record found, -1: none
  };
  // With B = 100 - A, B > 90 keeps A from 0 to 9, so key 12 fails and key 5 is found. B < 85 keeps
  // A from 16 on, so a search from 12 ends at 16. The range 14 to 18 moves that start to 14, and
  // the odd-only callback moves it to 13. An equality whose row is rejected fails and does not go
  // on to the next row.
  const TCase cases[] = {
      {"nothing", [] {}, scEqual, 12, 12},
      {"nothing, from a key on", [] {}, scGreaterEqual, 12, 12},
      {"filter", [&] { cursor.SetFilterExpression(Filter(u"B > 90")); }, scEqual, 12, -1},
      {"filter, a key it keeps", [&] { cursor.SetFilterExpression(Filter(u"B > 90")); }, scEqual, 5, 5},
      {"filter, from a key on", [&] { cursor.SetFilterExpression(Filter(u"B < 85")); }, scGreaterEqual, 12, 16},
      {"SQL filter", [&] { cursor.SetSQLFilterExpression(Filter(u"B > 90")); }, scEqual, 12, -1},
      {"range", [&] { cursor.SetRange(Key({14}), 1, false, Key({18}), 1, false); }, scEqual, 12, -1},
      {"range, from a key on", [&] { cursor.SetRange(Key({14}), 1, false, Key({18}), 1, false); }, scGreaterEqual, 12,
       14},
      {"record filter", [&] { cursor.SetFilterRecord(oddOnly); }, scEqual, 12, -1},
      {"record filter, from a key on", [&] { cursor.SetFilterRecord(oddOnly); }, scGreaterEqual, 12, 13},
  };
  for (const TCase& c : cases) {
    c.Restrict();
    cursor.SetKeyBuffer(Key({c.Key}));
    // Each case starts again from row 3, which no case expects to find, so a miss that moved the
    // cursor and a hit that did not both show.
    cursor.SetCurrentRecordID(ids[3]);
    EXPECT_EQ(table->FindKey(&cursor, c.Condition), c.Expected >= 0) << c.What;
    EXPECT_EQ(cursor.CurrentRecordID(), ids[static_cast<size_t>(c.Expected >= 0 ? c.Expected : 3)]) << c.What;
    // All four kinds of restriction are cleared, since a case sets at most one and would otherwise
    // inherit those of earlier cases.
    cursor.SetFilterExpression(nullptr);
    cursor.SetSQLFilterExpression(nullptr);
    cursor.SetRange(nullptr, 0, false, nullptr, 0, false);
    cursor.SetFilterRecord(nullptr);
  }
}

TEST_F(TableSearchTest, RecordFilterCallbackMayChangeTheCursorBufferWithoutDisturbingTheScan) {
  Create({{u"IA", {u"A"}}});
  for (int32_t a = 0; a < 30; ++a) Insert({a, a % 3});
  std::vector<uint8_t> elsewhere(static_cast<size_t>(cursor.RecordBufferSize()), 0);
  uint8_t* own = cursor.CurrentRecordBuffer();
  int calls = 0;
  cursor.SetFilterRecord([&](TQLVCursor& c, bool& accept) {
    ++calls;
    int32_t b = -1;
    GetRecordFieldData(kB, *table->FieldDefs(), &b, c.CurrentRecordBuffer());
    accept = b == 1;
    // The verdict is formed first, then the cursor is pointed at a foreign buffer of zeros. If the
    // scan did not put its own buffer back, the next call would read B from there instead of from
    // the record being tested.
    c.SetCurrentRecordBuffer(elsewhere.data());
  });
  cursor.SetFilterExpression(Filter(u"A >= 10"));
  table->ActivateFilterBitmap(&cursor);
  EXPECT_TRUE(bitmap->Active());
  std::vector<int32_t> expected;
  // The expected page of a row is a + 1, as rows are inserted in order of a. The matches are A =
  // 10, 13, ... 28, so the pages are 11, 14, ... 29.
  for (int32_t a = 10; a < 30; ++a) {
    if (a % 3 == 1) expected.push_back(a + 1);
  }
  EXPECT_EQ(BitmapPages(), expected);
  EXPECT_EQ(cursor.CurrentRecordBuffer(), own);
  // A >= 10 leaves 20 rows, and the callback runs once for each. The ten rows below the bound must
  // not reach it.
  EXPECT_EQ(calls, 20);
  // The callback refers to local variables of this test, while the cursor belongs to the fixture
  // and outlives them, so it is removed before they go.
  cursor.SetFilterRecord(nullptr);
}

TEST_F(TableSearchTest, ANarrowRangeOfTwoConditionsReadsNoRecord) {
  Create({{u"IA", {u"A"}}});
  // Null keys sort first in the index: the lower bound keeps them out.
  for (int32_t i = 0; i < 400; ++i) Insert({i % 50 == 0 ? std::nullopt : std::optional<int32_t>((i * 37) % 400), i});
  // 37 and 400 share no factor, so i * 37 % 400 yields each value once, and the nulls replace only
  // the multiples of 50. The filter therefore matches exactly seven rows, 101 to 107.
  cursor.SetFilterExpression(Filter(u"A > 100 AND A < 108"));
  for (const bool indexOrder : {false, true}) {
    cursor.SetIndexID(indexOrder ? IndexID(u"IA") : -1);
    const int64_t before = Reads();
    table->ActivateFilterBitmap(&cursor);
    std::vector<int32_t> as;
    for (int32_t page : BitmapPages()) as.push_back(*A({page, 0}));
    // In storage order the values arrive as the rows were inserted and need sorting before the
    // comparison. In index order they are left alone, so the comparison also proves that they come
    // out ascending.
    if (!indexOrder) std::sort(as.begin(), as.end());
    EXPECT_EQ(as, (std::vector<int32_t>{101, 102, 103, 104, 105, 106, 107})) << indexOrder;
    EXPECT_EQ(Reads(), before) << indexOrder;
    // The bitmap is switched off so that the second pass has to build its own.
    bitmap->SetActive(false);
  }
}

// ---- Differential: the same filters with and without indexes ----

class SearchDifferentialTest : public SearchFixture {
 protected:
  std::string RandomAtom(std::mt19937& rng) {
    auto n = [&](int lo, int hi) { return std::to_string(std::uniform_int_distribution<int>(lo, hi)(rng)); };
    static const char* ops[] = {"=", "<", ">", "<=", ">=", "<>"};
    const char* col = rng() % 2 ? "A" : "B";
    switch (rng() % 10) {
      // The two bounds are drawn independently, so the lower may exceed the upper, as in BETWEEN
      // 15 AND 3, which covers empty ranges too.
      case 0: return std::string(col) + " BETWEEN " + n(-2, 20) + " AND " + n(-2, 25);
      case 1: return std::string(col) + " IN (" + n(0, 20) + ", " + n(0, 20) + ", " + n(0, 20) + ")";
      case 2: return "S LIKE '" + std::string(1, static_cast<char>('a' + rng() % 4)) + "%'";
      // A value such as 12.5 equals no integer, so this atom must match nothing and must not be
      // rounded to a neighbouring key.
      case 3: return std::string(col) + " = " + n(0, 20) + ".5";
      case 4: return "S = 'abcdefghijkl'";
      case 5: return std::string(col) + " IS NULL";
      case 6: return "NOT (" + std::string(col) + " " + ops[rng() % 6] + " " + n(0, 20) + ")";
      // The limits -1 and 21 lie just outside the stored values 0 to 20, so bounds that select
      // every non-null row or none also occur.
      default: return std::string(col) + " " + ops[rng() % 6] + " " + n(-1, 21);
    }
  }
  std::string RandomFilter(std::mt19937& rng) {
    std::string f = RandomAtom(rng);
    const int more = static_cast<int>(rng() % 3);
    // One to three atoms are joined without parentheses, with AND twice as likely as OR.
    for (int i = 0; i < more; ++i) f += (rng() % 3 ? " AND " : " OR ") + RandomAtom(rng);
    return f;
  }
  // Matching records by evaluating the filter on each stored record, in
  // the order `order` lists the records.
  std::vector<int32_t> Expected(TQLVExpression* filter, const std::vector<TQLVRecordID>& order) {
    std::vector<int32_t> pages;
    std::vector<uint8_t> buffer(static_cast<size_t>(cursor.RecordBufferSize()), 0);
    for (const TQLVRecordID& id : order) {
      const auto* record = table->Counting()->Record(id.PageNo);
      std::copy(record->begin(), record->end(), buffer.begin());
      filter->AssignCursorBuffer(buffer.data());
      if (filter->GetResult()) pages.push_back(id.PageNo);
    }
    // The expression was pointed at a local buffer that ends with this method, so it is given the
    // cursor's buffer back before a search evaluates it again.
    filter->AssignCursorBuffer(cursor.CurrentRecordBuffer());
    return pages;
  }
};

TEST_F(SearchDifferentialTest, IndexedSearchesFindWhatBruteForceFinds) {
  Create({{u"IA", {u"A"}}, {u"IAB", {u"A", u"B"}}, {u"IB", {u"B"}}});
  // The fixed seed repeats the same sequence of random numbers in every run.
  std::mt19937 rng(27);
  static const char* texts[] = {"abc", "bcd", "cab", "dab", "a", nullptr};
  for (int i = 0; i < 1000; ++i) {
    TRow row;
    // About one row in twelve has a null here, and the rest share 21 values, so each key has many
    // duplicates whose order the comparison also checks.
    if (rng() % 12 != 0) row.A = static_cast<int32_t>(rng() % 21);
    if (rng() % 12 != 0) row.B = static_cast<int32_t>(rng() % 21);
    row.S = texts[rng() % 6];
    Insert(row);
  }
  const int32_t orders[] = {-1, IndexID(u"IA"), IndexID(u"IB")};
  for (int round = 0; round < 300; ++round) {
    const std::string text = RandomFilter(rng);
    const std::u16string wide(text.begin(), text.end());
    TQLVExpression* filter = Filter(wide);
    cursor.SetFilterExpression(filter);
    for (int32_t order : orders) {
      cursor.SetIndexID(order);
      const std::vector<TQLVRecordID> ids = Order(order);
      // The oracle reads the whole filter, extraction aside.
      cursor.SetFilterExpression(nullptr);
      std::vector<int32_t> expected = Expected(filter, ids);
      cursor.SetFilterExpression(filter);

      table->ActivateFilterBitmap(&cursor);
      ASSERT_EQ(BitmapPages(), expected) << text << " order " << order;
      bitmap->SetActive(false);
      // Each step scans from the cursor: a few filters are enough.
      if (round % 10 != 0) continue;
      ASSERT_EQ(OneByOne(true), expected) << text << " order " << order;
      // The list is reversed in place for the backward walk, so this must follow both forward
      // comparisons.
      std::reverse(expected.begin(), expected.end());
      ASSERT_EQ(OneByOne(false), expected) << text << " order " << order << " backward";
    }
    // The cursor lets go of the filter before the list of filters is emptied, so it is not left
    // pointing at a discarded expression.
    cursor.SetFilterExpression(nullptr);
    filters.clear();
  }

  // Conditions an index enforces alone: in storage order and in the scan
  // index's order the records come from the tree, and none is read to test
  // them again. (A range of two conditions is taken only when it is small
  // against the table, which these 21 values never are; see the test below.)
  for (const char16_t* text : {u"A = 5", u"A >= 19", u"B = 7", u"A = 20 AND A >= 20"}) {
    TQLVExpression* filter = Filter(text);
    const std::u16string_view wide(text);
    const std::string name(wide.begin(), wide.end());
    for (int32_t order : orders) {
      cursor.SetIndexID(order);
      const std::vector<int32_t> expected = Expected(filter, Order(order));
      cursor.SetFilterExpression(filter);
      const int64_t before = Reads();
      table->ActivateFilterBitmap(&cursor);
      EXPECT_EQ(BitmapPages(), expected) << name << " order " << order;
      // The first letter of the filter names its column and so the index it scans. In the
      // remaining order only the result is checked, as records may be read there.
      const bool scanOrder = order == -1 || order == IndexID(name[0] == 'A' ? u"IA" : u"IB");
      if (scanOrder) {
        EXPECT_EQ(Reads(), before) << name << " order " << order;
      }
      bitmap->SetActive(false);
      cursor.SetFilterExpression(nullptr);
    }
  }
}

}  // namespace
}  // namespace qlv

namespace qlv {
namespace {

using namespace searchtest;

class ChooseScanTest : public SearchFixture {};

TEST_F(ChooseScanTest, UniqueEqualityThenEstimatesThenTheFirstCondition) {
  Create({{u"IA", {u"A"}}, {u"IB", {u"B"}}, {u"IU", {u"S"}, true}});
  const int32_t ia = IndexID(u"IA"), ib = IndexID(u"IB"), iu = IndexID(u"IU");
  TQLVBaseIndexManager& m = *table->IndexManager();
  // The estimate callbacks capture these variables by reference, so assigning a new number is
  // enough to change what the next choice sees.
  int64_t estimateA = 10, estimateB = 10;
  Index(u"IA").FEstimate = [&](const auto&, const auto&) { return estimateA; };
  Index(u"IB").FEstimate = [&](const auto&, const auto&) { return estimateB; };

  TQLVScanSearchConditionArray eq;
  eq.AddCondition({scEqual, Key({1}), 1, ia, nullptr});
  eq.AddCondition({scEqual, Key({1}), 1, ib, nullptr});
  // Equal estimates: the earlier; a smaller one wins.
  EXPECT_EQ(ChooseScanConditions(eq, m, 1, 1000, ia, -1, true).Start, 0);
  estimateA = 11;
  EXPECT_EQ(ChooseScanConditions(eq, m, 1, 1000, ia, -1, true).Start, 1);
  eq.AddCondition({scEqual, Key({1}), 1, iu, nullptr});
  // The unique equality wins although it was added last and has no estimate set here.
  EXPECT_EQ(ChooseScanConditions(eq, m, 1, 1000, ia, -1, true).Start, 2);

  // Storage order at record `position` of 1000: a range is taken only when
  // its estimate squared is at most a fifth of the records after it.
  struct TCase {
    int64_t Position;
    int64_t Estimate;
    int32_t Start;
  };
  TQLVScanSearchConditionArray range;
  // Entries 0 and 1 are the two ends of one range on IA. Entry 2 is a lone bound on IB and has no
  // partner.
  range.AddCondition({scGreater, Key({1}), 1, ia, nullptr});
  range.AddCondition({scLower, Key({9}), 1, ia, nullptr});
  range.AddCondition({scGreater, Key({1}), 1, ib, nullptr});
  // At position 0 the limit is 1000 / 5 = 200, so 14 passes with 196 and 15 fails with 225. At 900
  // the limit is 20: 16 passes, 25 fails. At 995 it is 1, which 1 meets and 4 exceeds. At 1000 it
  // is 0, which only an estimate of 0 meets.
  for (const TCase& c : {TCase{0, 14, 0}, TCase{0, 15, 0}, TCase{900, 4, 0}, TCase{900, 5, 0}, TCase{995, 1, 0},
                         TCase{995, 2, 0}, TCase{1000, 0, 0}}) {
    estimateA = c.Estimate;
    estimateB = 1000;
    const TQLVScanChoice choice = ChooseScanConditions(range, m, 1, 1000, -1, c.Position, true);
    const bool rangeTaken = c.Estimate * c.Estimate <= (1000 - c.Position) / 5;
    EXPECT_EQ(choice.Start, c.Start) << c.Position << " " << c.Estimate;
    // Dropped, the first index condition is scanned without its partner.
    EXPECT_EQ(choice.End, rangeTaken ? 1 : -1) << c.Position << " " << c.Estimate;
  }
  // Backward, the scan starts at the range's end.
  estimateA = 1;
  const TQLVScanChoice back = ChooseScanConditions(range, m, 1, 1000, ia, -1, false);
  EXPECT_EQ(back.Start, 1);
  EXPECT_EQ(back.End, 0);
}

}  // namespace
}  // namespace qlv
