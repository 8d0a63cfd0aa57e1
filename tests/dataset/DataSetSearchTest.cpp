// Filters, the find calls, Locate and Lookup, and the definitions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/VectorDataSet.h"

namespace qlv::test {
namespace {

using Trace = std::vector<std::string>;

// Exercises filtering, record search and the field and index definitions against an in-memory
// dataset. The fixture opens ten rows where A is i, B is "Even" or "odd" plus i, and C is i
// squared, so expected matches can be worked out from the row number. Tests drive the dataset,
// then compare either the cursor and field values or the hook calls taken from the trace. Taking
// the trace also empties it, so each comparison covers just the calls since the last one. The
// definition tests at the end need no rows and build their own objects.
class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DS.SetName("DS1");
    DS.SetColumns({{"A", ftInteger, 0}, {"B", ftString, 10}, {"C", ftInteger, 0}});
    for (int32_t i = 0; i < 10; ++i) {
      int32_t row = DS.AddRow();
      DS.SetRowInt(row, 0, i);
      DS.SetRowText(row, 1, i % 2 == 0 ? "Even" + std::to_string(i) : "odd" + std::to_string(i));
      DS.SetRowInt(row, 2, i * i);
    }
    // Three buffers for ten rows, so a search from the top has to reach records that lie outside
    // the window.
    DS.SetBufferCount(3);
    DS.Open();
    // Throws away what naming, filling and opening recorded, so a test sees its own calls alone.
    DS.TakeTrace();
  }
  TVectorDataSet DS;
};

// The first digit is restart, the second is forward. First is 1 1, Next 0 1, Prior 0 0 and Last 1
// 0, so Last restarts and then searches backwards.
TEST_F(SearchTest, FindCallsPassRestartAndDirection) {
  DS.FindFirst();
  DS.FindNext();
  DS.FindPrior();
  // The hook's answer comes back as the result of the find call and stays readable through Found
  // afterwards.
  DS.FFindAnswer = false;
  EXPECT_FALSE(DS.FindLast());
  EXPECT_FALSE(DS.Found());
  EXPECT_EQ(DS.TakeTrace(), (Trace{"FindRecord 1 1", "FindRecord 0 1", "FindRecord 0 0", "FindRecord 1 0"}));
}

TEST_F(SearchTest, FilterSettersGoThroughTheirHooksAndRefetch) {
  DS.SetFilter("A > 3");
  DS.SetFilterOptions(foCaseInsensitive);
  EXPECT_EQ(DS.TakeTrace(), (Trace{"SetFilterText A > 3", "SetFilterOptions 1"}));  // not filtered yet: no refetch
  // Keeps A = 0, 3, 6 and 9. Rows 0 and 3 appear in the result although the filter text says A >
  // 3, so in this dataset the handler alone decides.
  DS.SetOnFilterRecord([](TDataSet& ds, bool& accept) { accept = ds.FieldByName("A").AsInteger() % 3 == 0; });
  DS.SetFiltered(true);
  Trace trace = DS.TakeTrace();
  // Just the first three entries are compared: the two setters must reach their hooks in call
  // order, and the refetch must start from the first record after them.
  EXPECT_EQ(trace[0], "SetOnFilterRecord");
  EXPECT_EQ(trace[1], "SetFiltered 1");
  EXPECT_EQ(trace[2], "InternalFirst");
  std::vector<int32_t> seen;
  DS.FTracing = false;
  for (DS.First(); !DS.Eof(); DS.Next()) seen.push_back(DS.FieldByName("A").AsInteger());
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 3, 6, 9}));
  EXPECT_EQ(DS.State(), dsBrowse);  // the filter's state was left
}

// The handler accepts rows 0 and 1 but raises on row 1 after setting accept. The answer given
// before the error still counts, so row 1 stays in the result, and the error goes to the
// application handler instead of out of SetFiltered.
TEST_F(SearchTest, AFilterHandlerThatRaisesKeepsItsAnswerAndTheState) {
  int32_t reported = 0;
  SetApplicationExceptionHandler([&reported](std::exception_ptr) { ++reported; });
  DS.SetOnFilterRecord([](TDataSet& ds, bool& accept) {
    accept = ds.FieldByName("A").AsInteger() < 2;
    if (ds.FieldByName("A").AsInteger() == 1) throw EDatabaseError("handler failed");
  });
  DS.SetFiltered(true);
  // The handler holds a reference to a local counter, so it has to be removed before the test
  // returns.
  SetApplicationExceptionHandler(nullptr);
  EXPECT_EQ(DS.State(), dsBrowse);
  EXPECT_EQ(reported, 1);
  std::vector<int32_t> seen;
  // There is no First call: turning the filter on already left the cursor on the first accepted
  // record.
  for (; !DS.Eof(); DS.Next()) seen.push_back(DS.FieldByName("A").AsInteger());
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 1}));
}

TEST_F(SearchTest, LookupAnswersTheResultFieldsWithoutScrolling) {
  DS.TraceEvents();
  // Moves to row 1, so that a cursor left alone can be told from one reset to row 0.
  DS.Next();
  DS.TakeTrace();
  // Several result fields come back as a variant array in the order they were listed. "odd5" is
  // row 5, which gives 5 and 25.
  TQLVPlatformVariant found = DS.Lookup("B", TQLVPlatformVariant::String("odd5"), "A;C");
  ASSERT_EQ(found.VarType(), varVariantArray);
  ASSERT_EQ(found.Array().Items.size(), 2u);
  EXPECT_EQ(found.Array().Items[0], TQLVPlatformVariant::Integer(5));
  EXPECT_EQ(found.Array().Items[1], TQLVPlatformVariant::Integer(25));
  // Key values pair with key fields by position, and a single result field gives a plain value
  // instead of an array.
  EXPECT_EQ(
      DS.Lookup("A;C",
                TQLVPlatformVariant::VariantArray({TQLVPlatformVariant::Integer(3), TQLVPlatformVariant::Integer(9)}),
                "B"),
      TQLVPlatformVariant::String("odd3"));
  EXPECT_TRUE(DS.Lookup("A", TQLVPlatformVariant::Integer(99), "B").IsNull());
  EXPECT_TRUE(DS.TakeTrace().empty());  // no scroll events, no hooks
  EXPECT_EQ(DS.ActiveRow(), 1);
  EXPECT_EQ(DS.State(), dsBrowse);
}

TEST_F(SearchTest, LocateMovesToTheFirstMatchWithItsOptions) {
  struct Case {
    const char* fields;
    TQLVPlatformVariant values;
    uint8_t options;
    int32_t row;  // -1: not found
  };
  // "od" fits every odd row, and row 1 wins as the first. One value for two fields, or a null key
  // against rows without nulls, means not found and raises nothing. The Int64 36 still matches an
  // integer column.
  const std::vector<Case> cases = {
      {"A", TQLVPlatformVariant::Integer(7), 0, 7},
      {"B", TQLVPlatformVariant::String("EVEN4"), 0, -1},
      {"B", TQLVPlatformVariant::String("EVEN4"), loCaseInsensitive, 4},
      {"B", TQLVPlatformVariant::String("od"), loPartialKey, 1},
      {"B", TQLVPlatformVariant::UString(u"ODD9"), loCaseInsensitive | loPartialKey, 9},
      {"a;c", TQLVPlatformVariant::VariantArray({TQLVPlatformVariant::Integer(6), TQLVPlatformVariant::Int64(36)}), 0,
       6},
      {"a;c", TQLVPlatformVariant::VariantArray({TQLVPlatformVariant::Integer(6)}), 0, -1},
      {"A", TQLVPlatformVariant::Null(), 0, -1},
  };
  for (const Case& c : cases) {
    // Starting each case at row 0 makes a failed Locate checkable: the cursor must still be at 0.
    DS.First();
    bool found = DS.Locate(c.fields, c.values, c.options);
    EXPECT_EQ(found, c.row >= 0) << c.fields;
    EXPECT_EQ(DS.ActiveRow(), c.row >= 0 ? c.row : 0) << c.fields;
  }
  try {
    DS.Locate("A;Z", TQLVPlatformVariant::Integer(1), 0);
    ADD_FAILURE();
  } catch (const EDatabaseError& e) { EXPECT_STREQ(e.what(), "DS1: Field 'Z' not found"); }
}

TEST(FieldListTest, SemicolonListsTrimBlanksAndDropEmptyItems) {
  EXPECT_EQ(SplitFieldNames(" a ; b;;c;"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(SplitFieldNames("").empty());
  EXPECT_TRUE(SplitFieldNames(" ; ").empty());
}

TEST(DefinitionsTest, UpdateRunsTheHookOnlyWhenOutOfDate) {
  int32_t runs = 0, changes = 0;
  // The lambda refers to defs while defs is being constructed. That works because the hook first
  // runs in Update, when the object is complete.
  TFieldDefs defs([&] {
    ++runs;
    defs.Clear();
    defs.Add("Name", ftString, 20);
    defs.Add("\xc9t\xe9", ftInteger);  // 8-bit name with accents
  });
  defs.OnChange = [&changes] { ++changes; };
  defs.Update();
  defs.Update();
  EXPECT_EQ(runs, 1);
  // The three notifications come from the one run of the hook; the second Update adds none.
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(defs.IndexOf("NAME"), 0);
  // FieldNo counts from 1 while IndexOf counts from 0, so the second definition has number 2.
  EXPECT_EQ(defs.Find("\xc9T\xc9")->FieldNo, 2);  // upper case through UTF-16
  EXPECT_EQ(defs.Find("Nam"), nullptr);
  defs.SetUpdated(false);
  defs.Update();
  EXPECT_EQ(runs, 2);
}

TEST(DefinitionsTest, IndexesAreFoundByFieldsAndAssignedWhole) {
  TIndexDefs defs;
  defs.Add({"PK", "ID", "", "", ixPrimary | ixUnique});
  defs.Add({"ByName", "Last;First", "First", "Last", ixCaseInsensitive});
  defs.Add({"ByExpr", "Last", "", "", ixExpression});
  // "last" finds ByName, whose fields are Last;First: leading fields are enough here, and case is
  // ignored.
  EXPECT_EQ(defs.GetIndexForFields("last", false)->Name, "ByName");
  EXPECT_EQ(defs.GetIndexForFields("Last", true)->Name, "ByName");
  // PK covers ID but lacks ixCaseInsensitive, which the true argument asks for.
  EXPECT_EQ(defs.GetIndexForFields("ID", true), nullptr);
  EXPECT_EQ(defs.FindIndexForFields("LAST; FIRST").Name, "ByName");
  // This call wants the complete field list. ByName has one field too many, and ByExpr, though its
  // fields are exactly "Last", is an expression index and does not count.
  EXPECT_THROW(defs.FindIndexForFields("Last"), EDatabaseError);
  TIndexDefs copy;
  copy.Assign(defs);
  ASSERT_EQ(copy.Count(), 3);
  EXPECT_EQ(copy.Items(1).DescFields, "First");
  EXPECT_EQ(copy.Items(1).CaseInsFields, "Last");
  EXPECT_EQ(copy.Items(0).Options, ixPrimary | ixUnique);
}

TEST(DefinitionsTest, TheDataSetReadsItsFieldDefsThroughTheHook) {
  TVectorDataSet ds;
  ds.SetColumns({{"ID", ftInteger, 0}, {"NAME", ftString, 8}});
  // The dataset is not open; reading the definitions takes the one hook and does not open it.
  ds.FieldDefs().Update();
  EXPECT_EQ(ds.TakeTrace(), (Trace{"InitFieldDefs"}));
  EXPECT_EQ(ds.FieldDefs().Count(), 2);
  EXPECT_EQ(ds.FieldDefs().Items(1).Size, 8);
  ds.DataEvent(dePropertyChange);  // a property change makes them out of date
  EXPECT_FALSE(ds.FieldDefs().Updated());
}

}  // namespace
}  // namespace qlv::test
