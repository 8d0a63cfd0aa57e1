// The table component with its fields: records that survive a reopen of an
// encrypted file, searches and ranges by key values, master-detail, and
// the record copier into an engine table with autoincrement values.
#include <gtest/gtest.h>

#include <algorithm>

#include "components/TableTestSupport.h"
#include "engine/components/QLVAdvFieldDefs.h"
#include "engine/components/QLVRecordCopier.h"
#include "platform/dataset/QLVDataSource.h"
#include "support/VectorDataSet.h"

namespace qlv {
namespace {

using componenttest::DatabaseErrorOf;
using componenttest::TDataStore;
using V = TQLVPlatformVariant;

// Drives the table component through its fields, each test first building a fresh database and
// then the tables on it. The TEST_P cases run once for each of the memory, plain and encrypted
// stores; the TEST_F cases share the fixture but have no parameter, so they must name their store
// and never call GetParam. Rows go in through Insert and come back through Names, ShownIDs or
// SortedIDs, which walk the cursor and so follow the active index, range and master link.
// Master-detail tests link two tables by a data source, and the derived import fixture feeds an
// autoincrement table from a vector dataset.
class QLVTableRecordsTest : public componenttest::TTableTest, public ::testing::WithParamInterface<TDataStore> {
 protected:
  // The table must be open; Post ends the insert, so calls can follow one another directly.
  static void Insert(TQLVTable& table, int32_t id, const std::string& name) {
    table.Insert();
    table.FieldByName("id").SetAsInteger(id);
    table.FieldByName("name").SetAsString(name);
    table.Post();
  }
  // The ids shown, in ascending order: records of one key come in the
  // index's own order.
  static std::vector<int32_t> SortedIDs(TQLVTable& table) {
    std::vector<int32_t> ids = ShownIDs(table);
    // Sorting gives up the check of the order itself, so a test that cares about it calls ShownIDs
    // directly.
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  static std::vector<std::string> Names(TQLVTable& table) {
    std::vector<std::string> names;
    // The walk ends at Eof, so a caller that needs a certain record afterwards has to look it up
    // again.
    for (table.First(); !table.Eof(); table.Next()) names.push_back(table.FieldByName("name").AsString());
    return names;
  }
  // t with the given names, ids 1 .. n, open by name.
  TQLVTable& Letters(const std::vector<std::string>& names, TDataStore store = TDataStore::Memory) {
    MakeDatabase(store);
    CreateTable();
    TQLVTable& table = MakeTable();
    table.SetIndexFieldNames(u"name");
    table.Open();
    int32_t id = 0;
    // The increment comes before the call, so the first name gets id 1: for {"d", "m", "b"} m is
    // id 2.
    for (const std::string& name : names) Insert(table, ++id, name);
    // Without this the cursor would stay where the last insert left it.
    table.First();
    return table;
  }
};

TEST_P(QLVTableRecordsTest, RecordsReadBackTheSameAfterTheDatabaseIsReopened) {
  MakeDatabase(GetParam());
  CreateTable();
  {
    TQLVTable& table = MakeTable();
    table.SetIndexName(u"by_id");
    table.Open();
    for (int32_t id = 1; id <= 4; ++id) Insert(table, id, "name" + std::to_string(id));
    // Of the four rows, 2 is edited and 3 deleted, so name1, second and name4 must remain, with
    // the gap in the ids kept.
    ASSERT_TRUE(table.FindKey(std::vector<V>{V::Integer(2)}));
    table.Edit();
    table.FieldByName("name").SetAsString("second");
    table.Post();
    ASSERT_TRUE(table.FindKey(std::vector<V>{V::Integer(3)}));
    table.Delete();
    // `table` is only a reference, so leaving the block closes nothing; this call does, before the
    // database itself is closed.
    table.Close();
  }
  // In memory this is skipped, and the test then only shows that a second component sees what the
  // first one posted.
  if (GetParam() != TDataStore::Memory) {
    FDatabase->Close();
    FDatabase->Open();
  }
  // A new component, so nothing read below can come from the first one's cursor or record buffer.
  TQLVTable& again = MakeTable(u"t", "T2");
  again.SetIndexName(u"by_id");
  again.Open();
  EXPECT_EQ(Names(again), (std::vector<std::string>{"name1", "second", "name4"}));
  EXPECT_EQ(ShownIDs(again), (std::vector<int32_t>{1, 2, 4}));
}

// A text field's AsString, read where the text lies in a browsed record:
// up to its terminator even with an older, longer text's bytes behind it,
// the whole field when it is full, a null as empty; while editing, the
// edited value, and the stored one again after a cancel.
TEST_P(QLVTableRecordsTest, TextFieldsReadUpToTheirTerminatorInEveryState) {
  MakeDatabase(GetParam());
  CreateTable(u"t", 10);
  TQLVTable& table = MakeTable();
  table.SetIndexName(u"by_id");
  table.Open();
  // The element at i belongs to id i + 1: one left null, one short, and two of ten characters, the
  // width the table was created with.
  const std::vector<std::string> pads = {"", "a", "abcdefghij", "abcdefghij"};
  for (size_t i = 0; i < pads.size(); ++i) {
    table.Insert();
    table.FieldByName("id").SetAsInteger(static_cast<int32_t>(i + 1));
    // The field is not touched for the empty entry, so record 1 holds a null and not an empty
    // text.
    if (!pads[i].empty()) table.FieldByName("pad").SetAsString(pads[i]);
    table.Post();
  }
  // Record 4 goes from ten characters to two, so a read that trusted the field's length would show
  // more than "xy".
  ASSERT_TRUE(table.FindKey(std::vector<V>{V::Integer(4)}));
  table.Edit();
  table.FieldByName("pad").SetAsString("xy");
  table.Post();
  std::vector<std::string> shown;
  for (table.First(); !table.Eof(); table.Next()) shown.push_back(table.FieldByName("pad").AsString());
  EXPECT_EQ(shown, (std::vector<std::string>{"", "a", "abcdefghij", "xy"}));
  table.First();
  // AsString gives "" for a null, so only IsNull tells that record 1 holds no value.
  EXPECT_TRUE(table.FieldByName("pad").IsNull());

  ASSERT_TRUE(table.FindKey(std::vector<V>{V::Integer(2)}));
  table.Edit();
  table.FieldByName("pad").SetAsString("changed");
  // Read before any Post: the text must come from the record being edited, not from the stored
  // one, which is still "a".
  EXPECT_EQ(table.FieldByName("pad").AsString(), "changed");
  table.Cancel();
  EXPECT_EQ(table.FieldByName("pad").AsString(), "a");
}

INSTANTIATE_TEST_SUITE_P(Stores, QLVTableRecordsTest,
                         ::testing::Values(TDataStore::Memory, TDataStore::Plain, TDataStore::Encrypted),
                         [](const ::testing::TestParamInfo<TDataStore>& info) {
                           // The store's name becomes the test's suffix; GoogleTest needs these to
                           // be unique and free of spaces.
                           return std::string(componenttest::StoreName(info.param));
                         });

TEST_F(QLVTableRecordsTest, KeyValuesFindAndRangeByTheActiveIndex) {
  // By name the rows run a, b, c, d, m, x with the ids 6, 3, 5, 1, 2, 4.
  TQLVTable& table = Letters({"d", "m", "b", "x", "c", "a"});
  EXPECT_TRUE(table.FindKey(std::vector<V>{V::String("m")}));
  EXPECT_EQ(table.FieldByName("id").AsInteger(), 2);
  // A key that is not found must leave the cursor on m.
  EXPECT_FALSE(table.FindKey(std::vector<V>{V::String("n")}));
  EXPECT_EQ(table.FieldByName("name").AsString(), "m");
  // With no n, the nearest is the next key above it, which is x.
  table.FindNearest(std::vector<V>{V::String("n")});
  EXPECT_EQ(table.FieldByName("name").AsString(), "x");
  // No name is above zz, so the last record is the current one.
  table.FindNearest(std::vector<V>{V::String("zz")});
  EXPECT_EQ(table.FieldByName("name").AsString(), "x");

  // Both ends belong to the range: b and d are shown along with c, and RecordCount counts only
  // these three.
  table.SetRange(std::vector<V>{V::String("b")}, std::vector<V>{V::String("d")});
  EXPECT_EQ(Names(table), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_EQ(table.RecordCount(), 3);
  table.CancelRange();
  EXPECT_EQ(Names(table).size(), 6u);
  // A key of the wrong type is the field's error, and changes nothing.
  table.SetIndexName(u"by_id");
  // by_id has an integer key, so "abc" cannot be converted. The state and the next search show
  // that the failed call left the table usable.
  EXPECT_THROW(table.FindKey(std::vector<V>{V::String("abc")}), EDatabaseError);
  EXPECT_EQ(table.State(), dsBrowse);
  EXPECT_TRUE(table.FindKey(std::vector<V>{V::Integer(4)}));
  EXPECT_EQ(table.FieldByName("name").AsString(), "x");
}

TEST_F(QLVTableRecordsTest, ADetailShowsTheLinesOfItsMastersRecord) {
  MakeDatabase(TDataStore::Memory);
  CreateOrdersAndLines();
  TQLVTable& orders = MakeTable(u"orders", "O");
  orders.SetIndexName(u"pk");
  orders.Open();
  for (int32_t id = 1; id <= 3; ++id) {
    orders.Insert();
    orders.FieldByName("id").SetAsInteger(id);
    orders.Post();
  }
  TQLVTable& lines = MakeTable(u"lines", "L");
  lines.Open();
  const int32_t orderOf[] = {1, 1, 2, 3, 3, 3};
  for (int32_t i = 0; i < 6; ++i) {
    lines.Insert();
    lines.FieldByName("id").SetAsInteger(i + 1);
    lines.FieldByName("order_id").SetAsInteger(orderOf[i]);
    lines.Post();
  }
  // The lines were filled with no master set; they are closed here to be linked and opened again.
  lines.Close();
  TDataSource source;
  source.SetDataSet(&orders);
  lines.SetIndexName(u"by_order");
  lines.SetMasterSource(&source);
  // Names a field of the master, matched by position with the detail's index: the order's id
  // against order_id.
  lines.SetMasterFields("id");
  orders.First();
  // Opened with orders already on its first record, so the first check covers the link at opening
  // and the later ones the moves of the master.
  lines.Open();
  EXPECT_EQ(SortedIDs(lines), (std::vector<int32_t>{1, 2}));
  orders.Next();
  EXPECT_EQ(SortedIDs(lines), (std::vector<int32_t>{3}));
  orders.Next();
  EXPECT_EQ(SortedIDs(lines), (std::vector<int32_t>{4, 5, 6}));
  // A new line takes its order's key.
  lines.Insert();
  // order_id is not set here; the 3 checked below can only come from the order that is current.
  lines.FieldByName("id").SetAsInteger(7);
  lines.Post();
  EXPECT_EQ(lines.FieldByName("order_id").AsInteger(), 3);
  EXPECT_EQ(SortedIDs(lines), (std::vector<int32_t>{4, 5, 6, 7}));
  orders.First();
  EXPECT_EQ(SortedIDs(lines), (std::vector<int32_t>{1, 2}));
  // More master fields than the detail's index has.
  EXPECT_EQ(DatabaseErrorOf([&] { lines.SetMasterFields("id;id"); }), "L: Field index out of range");
  lines.SetMasterFields("id");
  // Master fields naming nothing.
  EXPECT_THROW(lines.SetMasterFields("nothing"), EDatabaseError);
  // Without a master all seven lines show, the added one included. It also ends the link before
  // the local `source` is destroyed, while the table lives on in the fixture.
  lines.SetMasterSource(nullptr);
  EXPECT_EQ(SortedIDs(lines).size(), 7u);
}

TEST_F(QLVTableRecordsTest, AMasterSourceGoingWhileTheDetailCannotPostReportsIt) {
  MakeDatabase(TDataStore::Memory);
  CreateOrdersAndLines();
  TQLVTable& orders = MakeTable(u"orders", "O");
  orders.Open();
  // Held by pointer so that the test can destroy it while the detail is still inserting.
  auto source = std::make_unique<TDataSource>();
  source->SetDataSet(&orders);
  TQLVTable& lines = MakeTable(u"lines", "L");
  lines.SetIndexName(u"by_order");
  lines.SetMasterSource(source.get());
  lines.SetMasterFields("id");
  lines.Open();
  // Makes the pending insert impossible to post, whoever asks for it.
  lines.BeforePost = [](TDataSet& d) { DatabaseError("not now", &d); };
  lines.Insert();
  lines.FieldByName("id").SetAsInteger(1);
  std::string reported;
  // Set before the source goes: an error raised during its destruction cannot reach the test as a
  // normal exception, so it arrives here as a pointer and is rethrown to read its text.
  SetApplicationExceptionHandler([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) { reported = e.what(); }
  });
  source.reset();
  // The handler refers to the local `reported`, so it must not outlast the test.
  SetApplicationExceptionHandler({});
  EXPECT_EQ(reported, "L: not now");
  // The link is gone although the post failed; otherwise the detail would point at a destroyed
  // source.
  EXPECT_EQ(lines.MasterSource(), nullptr);
  lines.BeforePost = nullptr;
  lines.Cancel();
}

TEST_F(QLVTableRecordsTest, ANullLargeIntegerMasterKeyShowsTheNullKeys) {
  MakeDatabase(TDataStore::Memory);
  TQLVTable& master = MakeTable(u"m", "M");
  // There is no CreateTable call for m or d: opening them with field definitions is enough in
  // memory.
  master.FieldDefs().Add("k", ftLargeint);
  master.Open();
  master.Insert();
  // Above 2147483647, so a key cut to 32 bits on its way to the detail would not match.
  master.FieldByName("k").SetAsLargeInt(5000000000);
  master.Post();
  master.Insert();
  master.Post();
  TQLVTable& detail = MakeTable(u"d", "D");
  detail.FieldDefs().Add("id", ftInteger);
  detail.FieldDefs().Add("k", ftLargeint);
  detail.IndexDefs().Add({"by_k", "k", "", "", 0});
  detail.SetIndexName(u"by_k");
  detail.Open();
  for (int32_t id = 1; id <= 3; ++id) {
    detail.Insert();
    detail.FieldByName("id").SetAsInteger(id);
    if (id == 1) detail.FieldByName("k").SetAsLargeInt(5000000000);
    detail.Post();
  }
  TDataSource source;
  source.SetDataSet(&master);
  detail.SetMasterSource(&source);
  detail.SetMasterFields("k");
  master.First();
  // No index is chosen for the master, so the test asks which record comes first and swaps the two
  // expected lists accordingly.
  const bool firstIsNull = master.FieldByName("k").IsNull();
  EXPECT_EQ(SortedIDs(detail), firstIsNull ? (std::vector<int32_t>{2, 3}) : (std::vector<int32_t>{1}));
  master.Next();
  EXPECT_EQ(SortedIDs(detail), firstIsNull ? (std::vector<int32_t>{1}) : (std::vector<int32_t>{2, 3}));
  detail.SetMasterSource(nullptr);
}

// ---------------------------------------------------------------- copier into an engine table

class QLVTableImportTest : public QLVTableRecordsTest {
 protected:
  // counted(id autoinc with `increment`, name) in memory, open.
  TQLVTable& Counted(int64_t increment) {
    MakeDatabase(TDataStore::Memory);
    TQLVTable& table = MakeTable(u"counted");
    TQLVAdvFieldDef& id = table.AdvFieldDefs().Add(u"id", aftAutoInc, 0, false);
    id.AutoincIncrement = increment;
    // Leaves room below zero for a negative increment, which goes down to -10 in one of the tests.
    id.AutoincMinValue = -1000000;
    table.AdvFieldDefs().Add(u"name", aftString, 10, false);
    table.CreateTable();
    table.Open();
    return table;
  }
  // A source of (id, name) rows.
  static std::unique_ptr<test::TVectorDataSet> Rows(const std::vector<int32_t>& ids) {
    auto source = std::make_unique<test::TVectorDataSet>();
    source->SetColumns({{"id", ftInteger}, {"name", ftString, 10}});
    for (int32_t id : ids) {
      const int32_t row = source->AddRow();
      source->SetRowInt(row, 0, id);
      source->SetRowText(row, 1, "r" + std::to_string(id));
    }
    source->FTracing = false;
    source->Open();
    return source;
  }
  std::u16string FLog;
};

TEST_F(QLVTableImportTest, AnImportKeepsItsValuesAndTheLastValueFollowsTheHighest) {
  TQLVTable& table = Counted(1);
  auto source = Rows({7, 3, 12});
  CopyDataSetRecords(*source, table, false, tbopImport, true, nullptr, FLog);
  EXPECT_EQ(FLog, u"");
  table.SetIndexFieldNames(u"");
  // Compared in the source's order, unsorted, so this checks the kept values and the order of
  // copying at once.
  EXPECT_EQ(ShownIDs(table), (std::vector<int32_t>{7, 3, 12}));
  // The highest value copied, 12, and not the row count 3; the next append then gets 12 + 1 = 13.
  EXPECT_EQ(table.LastAutoincValue(0), 12);
  table.Append();
  table.FieldByName("name").SetAsString("new");
  table.Post();
  EXPECT_EQ(table.FieldByName("id").AsInteger(), 13);

  // Lower values do not take the last value back.
  auto lower = Rows({1, 2});
  CopyDataSetRecords(*lower, table, false, tbopImport, true, nullptr, FLog);
  EXPECT_EQ(table.LastAutoincValue(0), 13);
}

TEST_F(QLVTableImportTest, ANegativeIncrementFollowsTheLowest) {
  TQLVTable& table = Counted(-1);
  // The lowest value stands in the middle, so a last value taken from the final row would be -2
  // instead of -9. The next one is -9 - 1 = -10.
  auto source = Rows({-4, -9, -2});
  CopyDataSetRecords(*source, table, false, tbopImport, true, nullptr, FLog);
  EXPECT_EQ(table.LastAutoincValue(0), -9);
  table.Append();
  table.Post();
  EXPECT_EQ(table.FieldByName("id").AsInteger(), -10);
}

TEST_F(QLVTableImportTest, AfterACopyThatRaisedValuesAreGeneratedAgain) {
  TQLVTable& table = Counted(1);
  auto source = Rows({20, 21, 22});
  int32_t inserts = 0;
  table.BeforeInsert = [&](TDataSet& d) {
    // Rows 20 and 21 are in when the third insert raises, so 22 never arrives.
    if (++inserts == 3) DatabaseError("full", &d);
  };
  EXPECT_EQ(DatabaseErrorOf([&] { CopyDataSetRecords(*source, table, false, tbopImport, true, nullptr, FLog); }),
            "T1: full");
  table.BeforeInsert = nullptr;
  // The copy raised, yet the last value follows the rows that got in: 21, and the append without
  // an id gets 22.
  EXPECT_EQ(table.LastAutoincValue(0), 21);
  table.Append();
  table.Post();
  EXPECT_EQ(table.FieldByName("id").AsInteger(), 22);
  // An import from an empty source leaves the table's own numbering.
  auto empty = Rows({});
  // With no rows there is no highest value to take over, so 22 stays the last value and the next
  // append gets 23.
  CopyDataSetRecords(*empty, table, false, tbopImport, true, nullptr, FLog);
  table.Append();
  table.Post();
  EXPECT_EQ(table.FieldByName("id").AsInteger(), 23);
}

}  // namespace
}  // namespace qlv
