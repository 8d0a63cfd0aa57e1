// Index ranges against a full scan: whatever bounds a filter or a cursor
// range gives, and whatever the index (descending, case-insensitive, over
// two columns, with NULL keys), the records a search finds through the
// index are exactly those a test of every record finds, in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/tables/QLVTableSearch.h"
#include "tests/tables/SearchTestSupport.h"

namespace qlv {
namespace {

using namespace searchtest;

struct TColumn {
  const char16_t* Field;
  bool Descending = false;
  bool CaseInsensitive = false;
};

// A bound of a cursor range over the cursor's index: its leading values
// (the first `Count` columns of the index), exclusive or not.
struct TBound {
  TRow Key;
  int32_t Count = 0;
  bool Exclusive = false;
};

TRow Ints(std::optional<int32_t> a, std::optional<int32_t> b = std::nullopt) { return TRow{a, b, nullptr}; }
TRow Text(const char* text) { return TRow{std::nullopt, std::nullopt, text}; }
TBound Incl(const TRow& key, int32_t count) { return TBound{key, count, false}; }
TBound Excl(const TRow& key, int32_t count) { return TBound{key, count, true}; }

struct TRange {
  const char* Name;
  std::optional<TBound> Start;
  std::optional<TBound> End;
};

struct TLayout {
  const char* Name;
  // The first index is the one the ranges apply to.
  std::vector<std::vector<TColumn>> Indexes;
  bool CaseInsensitiveFilters = false;
  std::vector<TRange> Ranges;
};

class SearchRangeTest : public SearchFixture, public ::testing::WithParamInterface<TLayout> {
 protected:
  void SetUp() override {
    const TLayout& layout = GetParam();
    int32_t n = 0;
    for (const auto& columns : layout.Indexes) {
      TQLVIndexDef* def = indexes.AddCreated();
      def->SetName(u"I" + std::u16string(1, static_cast<char16_t>(u'0' + n++)));
      def->SetColumnCount(static_cast<int32_t>(columns.size()));
      for (size_t c = 0; c < columns.size(); ++c) {
        TQLVIndexColumn& column = def->GetIndexColumn(static_cast<int32_t>(c));
        column.SetFieldName(columns[c].Field);
        column.FDescending = columns[c].Descending ? 1 : 0;
        column.FCaseInsensitive = columns[c].CaseInsensitive ? 1 : 0;
      }
    }
    Create();
    cursor.SetCaseInsensitive(layout.CaseInsensitiveFilters);
    // Duplicates and NULLs in every column, text in mixed case.
    static const char* texts[] = {"ab", "AB", "Ab", "abc", "ABD", "b", "B", "ba", nullptr};
    std::mt19937 rng(106);
    for (int i = 0; i < 600; ++i) {
      TRow row;
      if (rng() % 13 != 0) row.A = static_cast<int32_t>(rng() % 60);
      if (rng() % 9 != 0) row.B = static_cast<int32_t>(rng() % 6);
      row.S = texts[rng() % 9];
      Insert(row);
    }
  }

  // The full scan: every record in `order` tested by the cursor's own filter
  // test (the whole expression and the range, nothing taken apart).
  std::vector<int32_t> FullScan(const std::vector<TQLVRecordID>& order) {
    std::vector<int32_t> pages;
    std::vector<uint8_t> buffer(static_cast<size_t>(cursor.RecordBufferSize()), 0);
    uint8_t* own = cursor.CurrentRecordBuffer();
    for (const TQLVRecordID& id : order) {
      const auto* record = table->Counting()->Record(id.PageNo);
      std::copy(record->begin(), record->end(), buffer.begin());
      cursor.SetCurrentRecordBuffer(buffer.data());
      if (table->IsRecordMatchingFilters(&cursor)) pages.push_back(id.PageNo);
    }
    cursor.SetCurrentRecordBuffer(own);
    return pages;
  }
  void ApplyRange(const TRange& range) {
    uint8_t* start = nullptr;
    uint8_t* end = nullptr;
    if (range.Start) start = KeyOf(range.Start->Key);
    if (range.End) end = KeyOf(range.End->Key);
    cursor.SetRange(start, range.Start ? range.Start->Count : 0, range.Start && range.Start->Exclusive, end,
                    range.End ? range.End->Count : 0, range.End && range.End->Exclusive);
  }
  uint8_t* KeyOf(const TRow& row) {
    keys.push_back(std::make_unique<std::vector<uint8_t>>(Record(row)));
    return keys.back()->data();
  }
};

// The filters, each run over every layout: bounds open and closed, in
// either order, alone, empty, beside other conditions, pairs of bounds on
// one side, text bounds, and conditions no index serves.
const char* const kFilters[] = {
    "A >= 10 AND A <= 14",
    "A > 10 AND A < 14",
    "A >= 10 AND A < 14",
    "A > 10 AND A <= 14",
    "A < 14 AND A > 10",
    "A BETWEEN 12 AND 13",
    "A >= 12 AND A <= 12",
    "A > 14 AND A < 10",
    "A > 13 AND A < 14",
    "A < 5",
    "A <= 2",
    "A >= 55",
    "A > 57",
    "A = 7",
    "A <= 0 AND A < 0",
    "A < 1 AND A <= 1",
    "A >= 59 AND A > 59",
    "A < 30 AND A <= 20 AND A > 3",
    "A >= 10 AND A < 40 AND B = 3",
    "A > 5 AND A < 50 AND B IS NULL",
    "A = 7 AND B > 2",
    "A < 3 OR A IS NULL",
    "S >= 'ab' AND S < 'b'",
    "S > 'AB' AND S <= 'abc'",
    "S < 'b'",
    "S = 'ab'",
    "S = 'ab' AND A > 30",
    "A = 12.5",
};

TEST_P(SearchRangeTest, IndexedSearchesFindWhatAFullScanFinds) {
  const TLayout& layout = GetParam();
  std::vector<int32_t> orders = {-1};
  for (int32_t i = 0; i < table->IndexManager()->IndexDefs().Count(); ++i) {
    orders.push_back(table->IndexManager()->IndexDefs().GetIndexDef(i)->ObjectID());
  }
  std::vector<TRange> ranges = {{"no range", {}, {}}};
  ranges.insert(ranges.end(), layout.Ranges.begin(), layout.Ranges.end());

  int oneByOne = 0;
  for (const char* text : kFilters) {
    const std::string filterText(text);
    filters.push_back(std::make_unique<TQLVExpression>());
    TQLVExpression* filter = filters.back().get();
    filter->ParseForFilter(&cursor, std::u16string(filterText.begin(), filterText.end()),
                           layout.CaseInsensitiveFilters, false);
    for (const int32_t order : orders) {
      cursor.SetIndexID(order);
      for (const TRange& range : ranges) {
        // A range belongs to the cursor's index, the first of the layout.
        if (range.Start || range.End) {
          if (order != orders[1]) continue;
          ApplyRange(range);
        }
        SCOPED_TRACE(filterText + " | order " + std::to_string(order) + " | " + range.Name);
        cursor.SetFilterExpression(filter);
        std::vector<int32_t> expected = FullScan(Order(order));

        table->ActivateFilterBitmap(&cursor);
        EXPECT_EQ(BitmapPages(), expected);
        bitmap->SetActive(false);
        // Steps from the cursor's record take the continuation paths; every
        // third combination is enough for them.
        if (++oneByOne % 3 == 0) {
          EXPECT_EQ(OneByOne(true), expected);
          std::reverse(expected.begin(), expected.end());
          EXPECT_EQ(OneByOne(false), expected);
        }
        cursor.SetFilterExpression(nullptr);
        cursor.SetRange(nullptr, 0, false, nullptr, 0, false);
      }
    }
  }
}

const TLayout kLayouts[] = {
    {"A",
     {{{u"A"}}},
     false,
     {{"[10, 20]", Incl(Ints(10), 1), Incl(Ints(20), 1)},
      {"(10, 20)", Excl(Ints(10), 1), Excl(Ints(20), 1)},
      {"from NULL", Incl(Ints(std::nullopt), 1), Incl(Ints(3), 1)},
      {"after NULL", Excl(Ints(std::nullopt), 1), Incl(Ints(3), 1)},
      {"[50, end", Incl(Ints(50), 1), {}},
      {"start, 4)", {}, Excl(Ints(4), 1)},
      {"empty", Incl(Ints(20), 1), Incl(Ints(10), 1)}}},
    {"A descending",
     {{{u"A", true}}},
     false,
     {{"[20, 10]", Incl(Ints(20), 1), Incl(Ints(10), 1)},
      {"(20, 10)", Excl(Ints(20), 1), Excl(Ints(10), 1)},
      {"[3, NULL]", Incl(Ints(3), 1), Incl(Ints(std::nullopt), 1)},
      {"start, 50]", {}, Incl(Ints(50), 1)},
      {"(4, end", Excl(Ints(4), 1), {}}}},
    {"A, B",
     {{{u"A"}, {u"B"}}},
     false,
     {{"[(10, 2), (20, 4)]", Incl(Ints(10, 2), 2), Incl(Ints(20, 4), 2)},
      {"((10, 2), (10, 4))", Excl(Ints(10, 2), 2), Excl(Ints(10, 4), 2)},
      {"partial [10, 12]", Incl(Ints(10), 1), Incl(Ints(12), 1)},
      {"partial (10, 12)", Excl(Ints(10), 1), Excl(Ints(12), 1)},
      {"[(10), (12, 3)]", Incl(Ints(10), 1), Incl(Ints(12, 3), 2)},
      {"((12, NULL), (12, 2)]", Excl(Ints(12, std::nullopt), 2), Incl(Ints(12, 2), 2)},
      {"(7, end", Excl(Ints(7), 1), {}}}},
    {"A descending, B",
     {{{u"A", true}, {u"B"}}},
     false,
     {{"[(20, 4), (10, 2)]", Incl(Ints(20, 4), 2), Incl(Ints(10, 2), 2)},
      {"partial (20, 10)", Excl(Ints(20), 1), Excl(Ints(10), 1)},
      {"[(12, 3), 12]", Incl(Ints(12, 3), 2), Incl(Ints(12), 1)}}},
    {"S",
     {{{u"S"}}},
     false,
     {{"['AB', 'ab']", Incl(Text("AB"), 1), Incl(Text("ab"), 1)},
      {"('Ab', 'b')", Excl(Text("Ab"), 1), Excl(Text("b"), 1)}}},
    {"S case-insensitive",
     {{{u"S", false, true}}},
     true,
     {{"['ab', 'abd']", Incl(Text("ab"), 1), Incl(Text("abd"), 1)},
      {"('AB', 'B')", Excl(Text("AB"), 1), Excl(Text("B"), 1)},
      {"[NULL, 'ab']", Incl(Ints(std::nullopt), 1), Incl(Text("ab"), 1)}}},
    {"A, B and S",
     {{{u"A"}, {u"B"}}, {{u"S"}}},
     false,
     {{"end (5, 3) exclusive", {}, Excl(Ints(5, 3), 2)},
      {"[(30, 1), (30, 4)]", Incl(Ints(30, 1), 2), Incl(Ints(30, 4), 2)}}},
};

INSTANTIATE_TEST_SUITE_P(Layouts, SearchRangeTest, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<TLayout>& info) {
                           std::string name;
                           for (const char c : std::string(info.param.Name)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

// ---- Which part of an index a range reads ----

class SearchScanRangeTest : public SearchFixture {
 protected:
  // 4000 records, A = i mod 400 (ten of each), B = i mod 7, S 'x' but for
  // every tenth; no NULLs, so that estimates stay small.
  void Fill() {
    Create({{u"IAB", {u"A", u"B"}}, {u"IS", {u"S"}}});
    for (int32_t i = 0; i < 4000; ++i) Insert({i % 400, i % 7, i % 10 == 0 ? "y" : "x"});
  }
  std::vector<int32_t> BitmapAs() {
    std::vector<int32_t> as;
    for (int32_t page : BitmapPages()) as.push_back(*A({page, 0}));
    std::sort(as.begin(), as.end());
    return as;
  }
};

TEST_F(SearchScanRangeTest, TwoBoundsOfARangeLimitTheScanAtBothEnds) {
  Fill();
  TProbedBTreeIndex& iab = Index(u"IAB");
  std::vector<int32_t> expected;
  for (int32_t a = 100; a < 120; ++a) expected.insert(expected.end(), 10, a);
  // Either bound first; the range is too wide for the estimate to choose it,
  // so the first bound is scanned and the other completes it.
  for (const char16_t* text : {u"A >= 100 AND A < 120", u"A < 120 AND A >= 100"}) {
    for (const int32_t order : {-1, IndexID(u"IAB")}) {
      SCOPED_TRACE(::testing::Message() << (text[2] == u'>' ? "lower bound first" : "upper bound first") << ", order "
                                        << order);
      cursor.SetIndexID(order);
      cursor.SetFilterExpression(Filter(text));
      const int64_t reads = Reads();
      const int64_t steps = iab.FScanSteps;
      table->ActivateFilterBitmap(&cursor);
      EXPECT_EQ(BitmapAs(), expected);
      // The 200 entries of the range and the step that leaves it; no record
      // is read, the index enforcing both bounds.
      EXPECT_EQ(iab.FScanSteps - steps, 201);
      EXPECT_EQ(Reads(), reads);
      bitmap->SetActive(false);
      cursor.SetFilterExpression(nullptr);
    }
  }
}

TEST_F(SearchScanRangeTest, APairIsScannedFromWhereTheRecordsOfBothStart) {
  Fill();
  // Two upper bounds of A, small enough for the estimate to choose them as a
  // pair: scanned from the index's start up to the wider one, the narrower
  // bound was never tested and A = 1 came out too.
  cursor.SetFilterExpression(Filter(u"A <= 1 AND A < 1"));
  for (const int32_t order : {-1, IndexID(u"IAB")}) {
    cursor.SetIndexID(order);
    table->ActivateFilterBitmap(&cursor);
    EXPECT_EQ(BitmapAs(), std::vector<int32_t>(10, 0)) << order;
    bitmap->SetActive(false);
  }
  cursor.SetFilterExpression(nullptr);

  // A key equality A = 2 beside a range ending before (2, 3) on the same
  // index, and S = 'x' on another: the pair of the first two bounds its
  // records from the band's start to the range's end. Started at the range
  // end, the scan ran from the index's start and found A = 1.
  cursor.SetIndexID(IndexID(u"IAB"));
  cursor.SetRange(nullptr, 0, false, Key({2, 3}), 2, true);
  cursor.SetFilterExpression(Filter(u"S = 'x'"));
  cursor.SetKeyBuffer(Key({2}));
  cursor.SetKeyFieldCount(1);
  ASSERT_TRUE(table->FindKey(&cursor, scEqual));
  const auto* record = table->Counting()->Record(cursor.CurrentRecordID().PageNo);
  int32_t a = -1, b = -1;
  GetRecordFieldData(kA, *table->FieldDefs(), &a, record->data());
  GetRecordFieldData(kB, *table->FieldDefs(), &b, record->data());
  EXPECT_EQ(a, 2);
  EXPECT_LT(b, 3);
  cursor.SetFilterExpression(nullptr);
  cursor.SetRange(nullptr, 0, false, nullptr, 0, false);
}

TEST_F(SearchScanRangeTest, TheScanRangeTakesBoundsOfOneIndexOnOppositeSides) {
  Create({{u"IA", {u"A"}}, {u"IB", {u"B"}}});
  const int32_t ia = IndexID(u"IA"), ib = IndexID(u"IB");
  TQLVBaseIndexManager& m = *table->IndexManager();
  struct TCond {
    TQLVSearchCondition Kind;
    int32_t IndexID;
  };
  struct TCase {
    const char* Name;
    std::vector<TCond> Conditions;
    TQLVScanChoice Chosen;
    TQLVScanChoice Forward;
    TQLVScanChoice Backward;
  };
  const TCase cases[] = {
      {"lower then upper", {{scGreaterEqual, ia}, {scLower, ia}}, {0, -1}, {0, 1}, {1, 0}},
      {"upper then lower", {{scLower, ia}, {scGreater, ia}}, {0, -1}, {1, 0}, {0, 1}},
      {"partner further on", {{scGreater, ia}, {scEqual, ib}, {scLowerEqual, ia}}, {0, -1}, {0, 2}, {2, 0}},
      {"two upper bounds", {{scLowerEqual, ia}, {scLower, ia}}, {0, -1}, {0, -1}, {0, -1}},
      {"bound of another index", {{scGreater, ia}, {scLower, ib}}, {0, -1}, {0, -1}, {0, -1}},
      {"an equality ends by itself", {{scEqual, ia}, {scLower, ia}}, {0, -1}, {0, -1}, {0, -1}},
      {"already a pair", {{scGreater, ia}, {scLower, ia}, {scLowerEqual, ia}}, {0, 2}, {0, 2}, {0, 2}},
      {"nothing chosen", {{scGreater, ia}, {scLower, ia}}, {-1, -1}, {-1, -1}, {-1, -1}},
  };
  for (const TCase& c : cases) {
    TQLVScanSearchConditionArray conditions;
    for (const TCond& cond : c.Conditions) conditions.AddCondition({cond.Kind, Key({5}), 1, cond.IndexID, nullptr});
    for (const bool forward : {true, false}) {
      TQLVScanChoice choice = c.Chosen;
      CompleteScanRange(conditions, m, choice, forward);
      const TQLVScanChoice& expected = forward ? c.Forward : c.Backward;
      EXPECT_EQ(choice.Start, expected.Start) << c.Name << (forward ? " forward" : " backward");
      EXPECT_EQ(choice.End, expected.End) << c.Name << (forward ? " forward" : " backward");
    }
  }

  // The estimate pairs neighbours only when they bound a range, and orders
  // an equality beside an upper bound to start at the band.
  Index(u"IA").FEstimate = [](const auto&, const auto&) { return int64_t{1}; };
  Index(u"IB").FEstimate = [](const auto&, const auto&) { return int64_t{500}; };
  TQLVScanSearchConditionArray sameSide;
  sameSide.AddCondition({scLowerEqual, Key({5}), 1, ia, nullptr});
  sameSide.AddCondition({scLower, Key({5}), 1, ia, nullptr});
  const TQLVScanChoice alone = ChooseScanConditions(sameSide, m, 1, 1000, ia, -1, true);
  EXPECT_EQ(alone.End, -1);
  TQLVScanSearchConditionArray band;
  band.AddCondition({scEqual, Key({5}), 1, ia, nullptr});
  band.AddCondition({scEqual, Key({5}), 1, ib, nullptr});
  band.AddCondition({scLower, Key({5, 3}), 2, ia, nullptr});
  // Two equalities, none unique: by estimate. Neighbours of one index are
  // needed for a pair, so put the bound beside the equality of its index.
  std::swap(band.Items[1], band.Items[2]);
  for (const bool forward : {true, false}) {
    const TQLVScanChoice pair = ChooseScanConditions(band, m, 1, 1000, ia, -1, forward);
    EXPECT_EQ(pair.Start, forward ? 0 : 1) << forward;
    EXPECT_EQ(pair.End, forward ? 1 : 0) << forward;
  }
}

}  // namespace
}  // namespace qlv
