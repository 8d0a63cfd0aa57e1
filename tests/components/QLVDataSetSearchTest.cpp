// The dataset base's filters and searches: the filter text and handler,
// the find calls, Locate and Lookup, index switches, ranges and the
// projection.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "components/DataSetTestSupport.h"
#include "engine/containers/QLVWideStringList.h"

namespace qlv {
namespace {

using componenttest::TDataStore;
using componenttest::TStoreWindow;
using componenttest::TTestDataSet;

// Opens filled tables through the base fixture, changes one property or makes one call, and
// compares the ids shown with lists computed apart from the dataset. The checks rest on how the
// rows are filled: ids run from 1 without gaps, and an amount is the id modulo 10, so the expected
// rows follow from arithmetic. Filter and Locate tests run once per store and window size, the
// others on a table in memory or, at the end, on a dataset that was never opened. Walking a
// dataset moves it, so position checks come before a walk or reposition first.
class QLVDataSetSearchTest : public componenttest::TDataSetTest {
 protected:
  void TearDown() override {
    // The handler a test installs captures that test's locals by reference, and those are gone by
    // now. It is removed before the base teardown, which could otherwise raise into it.
    SetApplicationExceptionHandler(nullptr);
    TDataSetTest::TearDown();
  }

  // The amount the dataset shows, read through the cursor.
  static float ShownAmount(TQLVDataSet& dataSet) {
    float amount = 0;
    // The buffer is the active record's, so the amount belongs to the record shown and not to
    // wherever the cursor stands. The bytes go straight into a float, so field 2 must be a
    // four-byte float column.
    EXPECT_TRUE(dataSet.Handle()->GetFieldData(2, reinterpret_cast<uint8_t*>(&amount), dataSet.GetActiveRecordBuffer()));
    return amount;
  }

  // The ids the dataset shows from First to the end.
  static std::vector<int32_t> VisibleIDs(TQLVDataSet& dataSet) {
    std::vector<int32_t> ids;
    // The walk ends at Eof and does not restore the position; a caller that cares about the
    // current record must check it first.
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) ids.push_back(ShownID(dataSet));
    return ids;
  }

  // Computes the expected ids without the dataset: a count of 10 with id % 3 == 0 gives 3, 6, 9.
  // The parameter is a plain function pointer, so the lambdas passed here cannot capture.
  static std::vector<int32_t> IDsWhere(int32_t count, bool (*pick)(int32_t)) {
    std::vector<int32_t> ids;
    for (int32_t id = 1; id <= count; ++id)
      if (pick(id)) ids.push_back(id);
    return ids;
  }
};

class QLVDataSetSearchMatrixTest : public QLVDataSetSearchTest, public ::testing::WithParamInterface<TStoreWindow> {};

TEST_P(QLVDataSetSearchMatrixTest, AFilterShowsItsRowsOnlyAndFindCallsUseItUnfiltered) {
  constexpr int32_t kCount = 100;
  TTestDataSet& dataSet = OpenFull(GetParam().Store, kCount, GetParam().Window);
  dataSet.SetFilter("amount > 5");
  dataSet.SetFiltered(true);
  // Amounts above 5 belong to ids ending in 6 to 9, which makes 40 of the 100 rows: 6, 7, 8, 9, 16
  // and so on up to 99.
  const std::vector<int32_t> expected = IDsWhere(kCount, [](int32_t id) { return id % 10 > 5; });
  std::vector<int32_t> shown;
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
    shown.push_back(ShownID(dataSet));
    ASSERT_GT(ShownAmount(dataSet), 5.0f);
  }
  EXPECT_EQ(shown, expected);
  std::vector<int32_t> backwards;
  // Inserting at the front turns the walk from Last back into ascending order, so both directions
  // compare with the same list.
  for (dataSet.Last(); !dataSet.Bof(); dataSet.Prior()) backwards.insert(backwards.begin(), ShownID(dataSet));
  EXPECT_EQ(backwards, expected);

  dataSet.SetFiltered(false);
  EXPECT_EQ(VisibleIDs(dataSet).size(), static_cast<size_t>(kCount));

  // Unfiltered, the find calls take the text; the dataset still shows all.
  dataSet.SetFilter("amount = 7");
  EXPECT_TRUE(dataSet.FindFirst());
  EXPECT_TRUE(dataSet.Found());
  EXPECT_EQ(ShownID(dataSet), 7);
  EXPECT_TRUE(dataSet.FindNext());
  EXPECT_EQ(ShownID(dataSet), 17);
  // Record 18 has the amount 8, so this plain step after a find proves that the find's text does
  // not stay in force for navigation.
  dataSet.Next();
  EXPECT_EQ(ShownID(dataSet), 18);
  EXPECT_TRUE(dataSet.FindLast());
  EXPECT_EQ(ShownID(dataSet), 97);
  EXPECT_TRUE(dataSet.FindPrior());
  EXPECT_EQ(ShownID(dataSet), 87);
  dataSet.Last();
  // Last stands on 100, whose amount is 0, and no 7 follows it. The failed find clears Found and
  // leaves the record shown where it was.
  EXPECT_FALSE(dataSet.FindNext());
  EXPECT_FALSE(dataSet.Found());
  EXPECT_EQ(ShownID(dataSet), kCount);
  EXPECT_EQ(VisibleIDs(dataSet).size(), static_cast<size_t>(kCount));
  EXPECT_EQ(dataSet.RecordCount(), kCount);
}

TEST_P(QLVDataSetSearchMatrixTest, LocateMovesTheWindowAndAMissedLookupLeavesIt) {
  constexpr int32_t kCount = 60;
  // The extra names come after the sixty filled rows: xyz is id 61, abc 62 and ABD 63.
  TTestDataSet& dataSet = OpenFull(GetParam().Store, kCount, GetParam().Window, {"xyz", "abc", "ABD"});
  // Ignoring case, the prefix AB already fits abc at 62; with case it first fits ABD at 63.
  // Without the partial option the whole name must match, so "ab" finds nothing and 63 stays.
  EXPECT_TRUE(dataSet.Locate("name", TQLVPlatformVariant::String("AB"), loCaseInsensitive | loPartialKey));
  EXPECT_EQ(ShownID(dataSet), kCount + 2);
  EXPECT_TRUE(dataSet.Locate("name", TQLVPlatformVariant::String("AB"), loPartialKey));
  EXPECT_EQ(ShownID(dataSet), kCount + 3);
  EXPECT_FALSE(dataSet.Locate("name", TQLVPlatformVariant::String("ab"), 0));
  EXPECT_EQ(ShownID(dataSet), kCount + 3);

  EXPECT_TRUE(dataSet.Locate("name", TQLVPlatformVariant::String("n30"), 0));
  EXPECT_EQ(ShownID(dataSet), 30);
  // The cursor moves for a search that fails; the next step starts from
  // the record shown.
  EXPECT_FALSE(dataSet.Locate("name", TQLVPlatformVariant::String("none"), 0));
  EXPECT_TRUE(dataSet.Lookup("name", TQLVPlatformVariant::String("none"), "id").IsNull());
  EXPECT_EQ(ShownID(dataSet), 30);
  dataSet.Next();
  EXPECT_EQ(ShownID(dataSet), 31);
  // From 31 two steps back reach 29, so the failed searches have disturbed neither direction of
  // travel.
  dataSet.Prior();
  dataSet.Prior();
  EXPECT_EQ(ShownID(dataSet), 29);

  // Keys the cursor cannot read raise and move nothing.
  EXPECT_ANY_THROW(dataSet.Locate("nothere", TQLVPlatformVariant::String("x"), 0));
  EXPECT_EQ(dataSet.State(), dsBrowse);
  EXPECT_EQ(ShownID(dataSet), 29);
}

// Each parameter set runs both matrix tests, and the name function keeps their test names apart.
INSTANTIATE_TEST_SUITE_P(StoresAndWindows, QLVDataSetSearchMatrixTest, componenttest::StoresAndWindows(),
                         componenttest::StoreWindowName);

TEST_F(QLVDataSetSearchTest, ARaisingFilterHandlerReachesTheApplicationAndTheScanGoesOn) {
  constexpr int32_t kCount = 30;
  TTestDataSet& dataSet = OpenFull(TDataStore::Memory, kCount, 5);
  int32_t reported = 0;
  SetApplicationExceptionHandler([&](std::exception_ptr error) {
    try {
      // An exception_ptr can only be inspected by rethrowing it. Anything but a runtime_error
      // would leave this lambda uncaught.
      std::rethrow_exception(error);
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "handler failed");
      ++reported;
    }
  });
  dataSet.SetOnFilterRecord([](TDataSet& sender, bool& accept) {
    const int32_t id = ShownID(static_cast<TQLVDataSet&>(sender));
    // Accept is kept as it stood when the handler raised.
    if (id % 5 == 0) throw std::runtime_error("handler failed");
    accept = id % 2 == 1;
  });
  dataSet.SetFiltered(true);
  // The handler raises for 5, 10, 15, 20, 25 and 30 before it writes accept, which comes in as
  // true. The even ids 10, 20 and 30 are therefore shown beside the odd ones.
  EXPECT_EQ(VisibleIDs(dataSet), IDsWhere(kCount, [](int32_t id) { return id % 2 == 1 || id % 5 == 0; }));
  // Six ids raise, each at least once in a full walk. The bound is a minimum because a record may
  // be put to the handler more than once.
  EXPECT_GE(reported, 6);

  // A new handler filters from the next fetch on; none, and all is shown.
  dataSet.SetOnFilterRecord([](TDataSet& sender, bool& accept) {
    accept = ShownID(static_cast<TQLVDataSet&>(sender)) % 3 == 0;
  });
  // Nothing calls First here: replacing the handler while filtered already puts the dataset on the
  // first accepted record.
  EXPECT_EQ(ShownID(dataSet), 3);
  EXPECT_EQ(VisibleIDs(dataSet), IDsWhere(kCount, [](int32_t id) { return id % 3 == 0; }));
  dataSet.SetOnFilterRecord(nullptr);
  EXPECT_EQ(VisibleIDs(dataSet).size(), static_cast<size_t>(kCount));
  EXPECT_FALSE(dataSet.Handle()->FilterRecord());

  // Unfiltered, a handler filters nothing, not even the find calls.
  dataSet.SetOnFilterRecord([](TDataSet&, bool& accept) { accept = false; });
  dataSet.SetFiltered(false);
  EXPECT_EQ(VisibleIDs(dataSet).size(), static_cast<size_t>(kCount));
  dataSet.SetFilter("amount = 4");
  // The handler would reject every record, so finding 4 shows that only the text takes part. The
  // check of the cursor below shows that the text is not left applied.
  EXPECT_TRUE(dataSet.FindFirst());
  EXPECT_EQ(ShownID(dataSet), 4);
  EXPECT_FALSE(dataSet.Handle()->IsFilterApplied());
}

TEST_F(QLVDataSetSearchTest, FilterTextsThatDoNotParseRaiseAndLeaveTheDataSetUsable) {
  TTestDataSet& dataSet = OpenFull(TDataStore::Memory, 10, 1);
  dataSet.SetFiltered(true);
  // Filtered is already on, so the text reaches the parser at once and the error comes from the
  // setter itself.
  EXPECT_ANY_THROW(dataSet.SetFilter("amount >"));
  EXPECT_ANY_THROW(dataSet.SetFilter("nothere = 1"));
  dataSet.SetFilter("amount < 3");
  // The amounts of ids 1 to 10 are 1 to 9 and then 0, so 10 passes together with 1 and 2.
  EXPECT_EQ(VisibleIDs(dataSet), (std::vector<int32_t>{1, 2, 10}));
  // The same text again changes nothing but the position.
  dataSet.Last();
  dataSet.SetFilter("amount < 3");
  EXPECT_EQ(ShownID(dataSet), 1);
  dataSet.SetFilterOptions(foCaseInsensitive);
  EXPECT_EQ(VisibleIDs(dataSet), (std::vector<int32_t>{1, 2, 10}));
}

TEST_F(QLVDataSetSearchTest, IndexSwitchesRebuildTheKeyAndChangeTheOrder) {
  TTestDataSet& dataSet = OpenByID(TDataStore::Memory, 12, 4);
  EXPECT_TRUE(dataSet.IsIndexApplied());
  EXPECT_EQ(dataSet.IndexFieldMap(), std::vector<uint16_t>{1});
  EXPECT_TRUE(dataSet.IsIndexField(dataSet.FieldByName("id")));
  EXPECT_FALSE(dataSet.IsIndexField(dataSet.FieldByName("name")));

  dataSet.SwitchToIndex(u"by_name");
  EXPECT_TRUE(dataSet.IsIndexApplied());
  EXPECT_EQ(dataSet.IndexFieldCount(), 1);
  // The map numbers fields from 1, so name is 2, while GetDef below counts from 0 and finds the
  // same field at 1.
  EXPECT_EQ(dataSet.IndexFieldMap(), std::vector<uint16_t>{2});
  EXPECT_EQ(dataSet.KeySize(), dataSet.Handle()->VisibleFieldDefs()->GetDef(1)->FMemoryDataSize);
  dataSet.First();
  EXPECT_EQ(ShownID(dataSet), 1);
  dataSet.Next();
  // Names sort as text, so n10 comes directly after n1 and ahead of n2.
  EXPECT_EQ(ShownID(dataSet), 10);

  // An empty index name drops the index, and with it the key fields and the key buffer's size, but
  // no rows.
  dataSet.SwitchToIndex(u"");
  EXPECT_FALSE(dataSet.IsIndexApplied());
  EXPECT_EQ(dataSet.IndexFieldCount(), 0);
  EXPECT_EQ(dataSet.KeySize(), 0);
  EXPECT_EQ(dataSet.RecordCount(), 12);

  test::ExpectCode(10325, [&] { dataSet.SwitchToIndex(u"nope"); });
}

TEST_F(QLVDataSetSearchTest, ResettingARangeClearsTheRangeKeysAndTheCursorsRange) {
  TTestDataSet& dataSet = OpenByID(TDataStore::Memory, 10, 1);
  TQLVCursor& cursor = *dataSet.Handle();
  EXPECT_FALSE(dataSet.ResetCursorRange());
  uint8_t* start = dataSet.KeyBuffer(kiCurRangeStart);
  uint8_t* end = dataSet.KeyBuffer(kiCurRangeEnd);
  // Marks one byte inside the key, past the offset at which it starts, so that the reset can be
  // seen to clear the buffer as well as the cursor's range.
  start[cursor.KeyOffset()] = 1;
  cursor.ApplyRange(start, end, 1, 1, false, false);
  EXPECT_TRUE(cursor.IsRangeApplied());
  EXPECT_TRUE(dataSet.ResetCursorRange());
  EXPECT_EQ(start[cursor.KeyOffset()], 0);
  EXPECT_FALSE(cursor.IsRangeApplied());
  EXPECT_FALSE(dataSet.ResetCursorRange());
}

TEST_F(QLVDataSetSearchTest, AProjectionReopensOnTheSameCursorUnderTheAliases) {
  TTestDataSet& dataSet = OpenByID(TDataStore::Memory, 5, 1);
  TQLVCursor* cursor = dataSet.Handle();
  int32_t closes = 0;
  dataSet.AfterClose = [&](TDataSet&) { ++closes; };

  TQLVWideStringList same, sameAliases;
  same.Add(u"id");
  same.Add(u"name");
  sameAliases.Add(u"id");
  sameAliases.Add(u"name");
  // Names and aliases equal to the present fields need no reopening, so AfterClose stays silent
  // although the projection counts as set.
  dataSet.ApplyProjection(&same, &sameAliases);
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(dataSet.IsProjectionSet());

  TQLVWideStringList names, aliases;
  names.Add(u"name");
  aliases.Add(u"label");
  dataSet.ApplyProjection(&names, &aliases);
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(dataSet.Active());
  // Only the dataset's side is closed and opened again; the cursor object survives, so pointers to
  // it stay valid across a projection.
  EXPECT_EQ(dataSet.Handle(), cursor);
  EXPECT_TRUE(dataSet.IsProjectionSet());
  EXPECT_TRUE(cursor->IsProjectionSet());
  EXPECT_FALSE(cursor->SettingProjection());
  EXPECT_TRUE(dataSet.DBFlag(kDBFlagOpen));
  ASSERT_EQ(dataSet.FieldDefs().Count(), 1);
  EXPECT_EQ(dataSet.FieldDefs().Items(0).Name, "label");
  EXPECT_EQ(dataSet.RecordCount(), 5);

  // An unknown name is the cursor's error; the dataset stays as it was.
  TQLVWideStringList unknown, unknownAlias;
  unknown.Add(u"nothere");
  unknownAlias.Add(u"x");
  test::ExpectCode(10323, [&] { dataSet.ApplyProjection(&unknown, &unknownAlias); });
  EXPECT_TRUE(dataSet.Active());

  // A projection lasts until the dataset closes; the next Open shows both fields again.
  dataSet.Close();
  EXPECT_FALSE(dataSet.IsProjectionSet());
  dataSet.Open();
  EXPECT_EQ(dataSet.FieldDefs().Count(), 2);
}

TEST_F(QLVDataSetSearchTest, CallsWithoutACursorRaiseTheirOwnCodes) {
  TTestDataSet& dataSet = MakeDataSet("DS1", "nowhere");
  TQLVWideStringList names;
  // Every entry point checks for the cursor under a code of its own, so the number alone tells
  // which call was made too early.
  const std::vector<std::pair<int32_t, std::function<void()>>> cases = {
      {10270, [&] { dataSet.DeactivateFilters(); }},
      {10271, [&] { dataSet.LocateRecord("id", TQLVPlatformVariant::Integer(1), 0); }},
      {10287, [&] { dataSet.ResetCursorRange(); }},
      {10381, [&] { dataSet.IsIndexApplied(); }},
      {10300, [&] { dataSet.SetSQLFilter(nullptr); }},
      {10320, [&] { dataSet.ApplyProjection(&names, &names); }},
  };
  for (const auto& [code, call] : cases) test::ExpectCode(code, call);
  // Closed, the filter properties are only stored.
  dataSet.SetFilter("id > 1");
  dataSet.SetFiltered(true);
  dataSet.SetOnFilterRecord([](TDataSet&, bool&) {});
  EXPECT_TRUE(dataSet.Filtered());
  EXPECT_EQ(dataSet.Filter(), "id > 1");
}

}  // namespace
}  // namespace qlv
