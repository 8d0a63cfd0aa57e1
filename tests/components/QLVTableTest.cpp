// The table component: creating and opening its table, choosing the index
// by name or fields, index maintenance, search keys, ranges and the
// circular-link check of its master source.
#include <gtest/gtest.h>

#include "components/TableTestSupport.h"
#include "engine/components/QLVAdvFieldDefs.h"
#include "engine/schema/QLVConstraintDef.h"
#include "engine/schema/QLVConstraintDefs.h"
#include "platform/dataset/QLVDataSource.h"

namespace qlv {
namespace {

using componenttest::DatabaseErrorOf;
using componenttest::TDataStore;

// Turns the store parameter into the suffix of the test's name, so a failure shows which store it
// happened on.
std::string StoreParamName(const ::testing::TestParamInfo<TDataStore>& info) {
  return componenttest::StoreName(info.param);
}

// Holds the tests whose outcome must be the same on every store: each TEST_P body runs once per
// value listed in the suite's instantiation. Tests tied to one kind of store use the plain
// fixtures further down.
class QLVTableStoreTest : public componenttest::TTableTest, public ::testing::WithParamInterface<TDataStore> {};

// ---------------------------------------------------------------- create and open

TEST_P(QLVTableStoreTest, CreatesTheTableFromTheFrameworkDefinitions) {
  // The database has to exist before MakeTable is called, because MakeTable asks it whether it is
  // in memory and sets the table's own flag to match.
  MakeDatabase(GetParam());
  TQLVTable& table = MakeTable(u"accounts");
  table.FieldDefs().Add("id", ftAutoInc);
  table.FieldDefs().Add("name", ftString, 40, true);
  table.FieldDefs().Add("amount", ftFloat);
  table.IndexDefs().Add({"pk", "id", "", "", ixPrimary});
  table.IndexDefs().Add({"byname", "name", "", "", ixCaseInsensitive});
  table.CreateTable();

  // The component definitions were filled from FieldDefs.
  ASSERT_EQ(table.AdvFieldDefs().Count(), 3);
  EXPECT_EQ(table.AdvFieldDefs().Items(0).DataType, aftAutoInc);
  EXPECT_TRUE(table.AdvFieldDefs().Items(1).Required);

  table.Open();
  std::vector<std::u16string> names;
  table.GetIndexNames(names);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"pk", u"byname"}));
  bool notNullOnName = false, primaryKey = false;
  const TQLVConstraintDefs& constraints = *table.Handle()->ConstraintDefs();
  // Each not-null constraint overwrites notNullOnName, so the last one in the list decides its
  // value. The cast to the not-null type is valid only because the constraint type is checked
  // first.
  for (int32_t i = 0; i < constraints.Count(); ++i) {
    const TQLVConstraintDef* def = constraints.GetDef(i);
    if (def->ConstraintType() == ctNotNull)
      notNullOnName = static_cast<const TQLVConstraintDefNotNull*>(def)->FColumnName == u"name";
    if (def->ConstraintType() == ctPK) primaryKey = def->Name() == u"pk";
  }
  EXPECT_TRUE(notNullOnName);
  EXPECT_TRUE(primaryKey);
  EXPECT_TRUE(table.Exists());
  EXPECT_EQ(table.RecordCount(), 0);
}

TEST_P(QLVTableStoreTest, ATableOfIndexesOrdersByNameByFieldsOrPhysically) {
  MakeDatabase(GetParam());
  CreateTable();
  Fill(12);
  TQLVTable& table = MakeTable();
  table.SetIndexFieldNames(u"name");
  table.Open();
  // "n1", "n10", "n11", "n12", "n2" ... as texts sort.
  EXPECT_EQ(ShownIDs(table), (std::vector<int32_t>{1, 10, 11, 12, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Choosing an index by its fields leaves IndexName empty. The index found shows only in the
  // field count and in the order of the records.
  EXPECT_EQ(table.IndexName(), u"");
  EXPECT_EQ(table.IndexFieldCount(), 1);

  // Empty field names drop the index: no index fields remain and the records come in physical
  // order, 1 to 12.
  table.SetIndexFieldNames(u"");
  EXPECT_EQ(table.IndexName(), u"");
  EXPECT_EQ(table.IndexFieldCount(), 0);
  EXPECT_EQ(ShownIDs(table), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

  // Choosing by name clears the field names, so only one of the two properties is filled at a
  // time.
  table.SetIndexName(u"by_name");
  EXPECT_EQ(table.IndexFieldNames(), u"");
  // The second record is enough to tell the orders apart: by name it is 10, since "n10" follows
  // "n1", while physically it is 2.
  EXPECT_EQ(ShownIDs(table).at(1), 10);
  EXPECT_EQ(table.IndexFields(0)->FieldName(), "name");

  // Fields no index covers exactly, and a name no index has: nothing
  // changes.
  EXPECT_EQ(DatabaseErrorOf([&] { table.SetIndexFieldNames(u"id;name"); }), "Index 'id;name' not found");
  EXPECT_EQ(DatabaseErrorOf([&] { table.SetIndexName(u"nope"); }), "T1: Index 'nope' not found");
  EXPECT_EQ(table.IndexName(), u"by_name");
  EXPECT_EQ(ShownIDs(table).at(1), 10);
}

INSTANTIATE_TEST_SUITE_P(Stores, QLVTableStoreTest,
                         ::testing::Values(TDataStore::Memory, TDataStore::Plain, TDataStore::Encrypted),
                         StoreParamName);

class QLVTableTest : public componenttest::TTableTest {};

TEST_F(QLVTableTest, CreatingNeedsANameUnlessTemporaryAndAWritableDatabase) {
  MakeDatabase(TDataStore::Memory);
  // Giving the table a field leaves the empty name as the only reason for the refusals below.
  TQLVTable& unnamed = MakeTable(u"");
  unnamed.FieldDefs().Add("id", ftInteger);
  EXPECT_EQ(DatabaseErrorOf([&] { unnamed.CreateTable(); }), "T1: Missing TableName property");
  EXPECT_EQ(DatabaseErrorOf([&] { unnamed.Open(); }), "T1: Missing TableName property");

  TQLVTable& temporary = MakeTable(u"", "T2");
  // MakeTable has marked the table as in memory, because the database is. The mark is taken off
  // before the table is made temporary.
  temporary.SetInMemory(false);
  temporary.SetTemporary(true);
  // Searching backwards from position 0 can match only at the very start, so this is a test for
  // the prefix "TEMP_".
  EXPECT_EQ(temporary.DatabaseName().rfind("TEMP_", 0), 0u);
  temporary.FieldDefs().Add("id", ftInteger);
  temporary.CreateTable();
  // Creating a temporary table gives it a name, which is why the empty name is no error here as it
  // was for T1.
  EXPECT_FALSE(temporary.TableName().empty());
  temporary.Open();
  EXPECT_EQ(temporary.RecordCount(), 0);
  temporary.Close();
  EXPECT_EQ(temporary.DBFlags(), 0);
}

TEST_F(QLVTableTest, NamesCommentsAndIndexDefinitionsOfANewTable) {
  MakeDatabase(TDataStore::Plain);
  TQLVTable& table = MakeTable(u"\u0442\u0430\u0431\u043b\u0438\u0446\u0430");
  table.FieldDefs().Add("id", ftInteger);
  table.SetComment(u"\u00fcber alles");
  table.CreateTable();
  // A second component reads the table back, so the comment must come from the stored table and
  // not from the property set on the first one.
  TQLVTable& again = MakeTable(table.TableName(), "T2");
  again.Open();
  EXPECT_EQ(again.Comment(), u"\u00fcber alles");
  std::vector<std::u16string> names;
  again.GetTableNames(names);
  EXPECT_EQ(names, (std::vector<std::u16string>{table.TableName()}));

  // An index definition without a name or fields is refused before the
  // table is made.
  TQLVTable& bad = MakeTable(u"bad", "T3");
  bad.FieldDefs().Add("id", ftInteger);
  bad.IndexDefs().Add({"", "id", "", "", 0});
  EXPECT_EQ(test::ExpectCode(20048, [&] { bad.CreateTable(); }), "Invalid index name '' - Native error: 20048");
  // The nameless definition has to go first. Left in the list, it could still raise 20048 and hide
  // the missing-field case.
  bad.IndexDefs().Clear();
  bad.IndexDefs().Add({"x", "", "", "", 0});
  EXPECT_EQ(test::ExpectCode(20049, [&] { bad.CreateTable(); }), "Cannot find index field '' - Native error: 20049");
  // Checked after both refusals: neither left a table behind, nor any database flag set on the
  // component.
  EXPECT_FALSE(bad.Exists());
  EXPECT_EQ(bad.DBFlags(), 0);
}

TEST_F(QLVTableTest, AnOpenTableKeepsItsKindAndName) {
  MakeDatabase(TDataStore::Memory);
  CreateTable();
  TQLVTable& table = MakeTable();
  table.Open();
  EXPECT_EQ(DatabaseErrorOf([&] { table.SetTemporary(true); }), "T1: Cannot perform this operation on an open dataset");
  EXPECT_EQ(DatabaseErrorOf([&] { table.SetTableName(u"u"); }), "T1: Cannot perform this operation on an open dataset");
  EXPECT_EQ(DatabaseErrorOf([&] { table.SetExclusive(true); }), "T1: Cannot perform this operation on an open dataset");
  EXPECT_FALSE(table.Temporary());
  EXPECT_EQ(table.TableName(), u"t");
  // Setting the name the table already has is accepted while it is open, and the table stays
  // active. Only a different name is refused, as with u"u" above.
  table.SetTableName(u"t");
  EXPECT_TRUE(table.Active());
}

TEST_F(QLVTableTest, AReadOnlyDatabaseRefusesDefinitionChanges) {
  MakeDatabase(TDataStore::Plain);
  CreateTable();
  // The table is made while the database can still be written. The database is then closed before
  // the read-only switch, and the calls below bring it into use again.
  FDatabase->Close();
  FDatabase->SetReadOnly(true);
  TQLVTable& table = MakeTable(u"more");
  table.FieldDefs().Add("id", ftInteger);
  EXPECT_EQ(DatabaseErrorOf([&] { table.CreateTable(); }), "Error - database is in read only mode");
  TQLVTable& existing = MakeTable(u"t", "T2");
  EXPECT_EQ(DatabaseErrorOf([&] { existing.EmptyTable(); }), "Error - database is in read only mode");
  EXPECT_EQ(DatabaseErrorOf([&] { existing.RenameTable(u"u"); }), "Error - database is in read only mode");
  // A refused rename must not change the component's TableName, or the component would point at a
  // table that does not exist.
  EXPECT_EQ(existing.TableName(), u"t");
  EXPECT_EQ(existing.DBFlags(), 0);
}

TEST_F(QLVTableTest, AMissingTableRaisesOnDiskAndIsMadeInMemory) {
  MakeDatabase(TDataStore::Plain);
  TQLVTable& missing = MakeTable(u"nope");
  EXPECT_EQ(test::ExpectCode(12434, [&] { missing.Open(); }), "Table 'nope' does not exist - Native error: 12434");
  // A failed open leaves the component closed and with no database flags set, so it can be used
  // again.
  EXPECT_FALSE(missing.Active());
  EXPECT_EQ(missing.DBFlags(), 0);
  EXPECT_FALSE(missing.Exists());
}

TEST_F(QLVTableTest, AnInMemoryTableGivenFieldDefsIsCreatedAsItOpens) {
  MakeDatabase(TDataStore::Memory);
  TQLVTable& table = MakeTable(u"scratch");
  table.FieldDefs().Add("id", ftInteger);
  table.FieldDefs().Add("name", ftString, 10);
  table.IndexDefs().Add({"by_id", "id", "", "", ixUnique});
  // The index is named before the table or the index exists. Open creates both from the
  // definitions and then selects the index, hence one index field afterwards without any
  // CreateTable call.
  table.SetIndexName(u"by_id");
  table.Open();
  EXPECT_EQ(table.RecordCount(), 0);
  EXPECT_EQ(table.IndexFieldCount(), 1);
  EXPECT_TRUE(table.Exists());
}

TEST_F(QLVTableTest, ExistsOnAClosedTableBorrowsTheDatabaseForTheCall) {
  MakeDatabase(TDataStore::Plain);
  CreateTable();
  // With the database component closed, Exists has to bring it into use by itself. The checks
  // after the call show that the table let go of it again: no database, no flags and no dataset
  // counted.
  FDatabase->Close();
  TQLVTable& table = MakeTable();
  EXPECT_TRUE(table.Exists());
  EXPECT_EQ(table.Database(), nullptr);
  EXPECT_EQ(table.DBFlags(), 0);
  EXPECT_EQ(FDatabase->DataSetCount(), 0);
  table.SetTableName(u"other");
  EXPECT_FALSE(table.Exists());
  // An empty name simply means that no table exists. Exists returns false here, where Open and
  // CreateTable raise an error.
  table.SetTableName(u"");
  EXPECT_FALSE(table.Exists());
}

TEST_F(QLVTableTest, OnlyAMissingClosedTablesTableIsTheSystemList) {
  MakeDatabase(TDataStore::Memory);
  TQLVTable& table = MakeTable(u"tables");
  // No table called "tables" has been created yet, so the name stands for the system list. Once
  // the test creates a table of its own under that name, the answer turns to false.
  EXPECT_TRUE(table.IsSystemTable());
  table.SetTableName(u"t");
  EXPECT_FALSE(table.IsSystemTable());
  table.SetTableName(u"Tables");
  table.FieldDefs().Add("id", ftInteger);
  table.CreateTable();
  EXPECT_FALSE(table.IsSystemTable());
}

TEST_F(QLVTableTest, ClosedTablesReadTheirDefinitionsOnDemand) {
  MakeDatabase(TDataStore::Plain);
  CreateTable();
  TQLVTable& table = MakeTable();
  std::vector<std::u16string> names;
  // The table is never opened here: the index names, and the field definitions after Update, are
  // fetched while it is closed, and Active stays false.
  table.GetIndexNames(names);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"by_id", u"by_name"}));
  table.FieldDefs().Update();
  ASSERT_EQ(table.FieldDefs().Count(), 2);
  EXPECT_EQ(table.FieldDefs().Items(1).Name, "name");
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(table.DBFlags(), 0);
  // Definitions read from the table are not the component's to store;
  // ones given to it are.
  table.Open();
  EXPECT_FALSE(table.StoreDefs());
  table.Close();
  // One definition added by hand is enough to turn StoreDefs from false to true.
  table.IndexDefs().Add({"more", "id", "", "", 0});
  EXPECT_TRUE(table.StoreDefs());
}

// ---------------------------------------------------------------- index maintenance

TEST_F(QLVTableTest, IndexChangesOnADiskTableNeedItExclusive) {
  MakeDatabase(TDataStore::Plain);
  CreateTable();
  Fill(3);
  TQLVTable& table = MakeTable();
  table.Open();
  // Three operations share one message text but carry different codes, so the code tells which
  // call was refused.
  EXPECT_EQ(test::ExpectCode(11617, [&] { table.AddIndex(u"x", u"id", 0); }),
            "Error - table 't' is not opened in exclusive mode - Native error: 11617");
  EXPECT_EQ(test::ExpectCode(11618, [&] { table.DeleteIndex(u"by_name"); }),
            "Error - table 't' is not opened in exclusive mode - Native error: 11618");
  EXPECT_EQ(test::ExpectCode(11619, [&] { table.DeleteAllIndexes(); }),
            "Error - table 't' is not opened in exclusive mode - Native error: 11619");
  // An open table that is not exclusive blocks every index change below, so it is closed first to
  // let AddIndex open it in its own way.
  table.Close();
  EXPECT_EQ(table.DBFlags(), 0);

  // Closed, the table is opened exclusively for the call.
  table.AddIndex(u"by_both", u"name;id", ixUnique, u"id");
  // The exclusive opening lasts for the call only and does not change the component's own
  // property.
  EXPECT_FALSE(table.Exclusive());
  EXPECT_EQ(table.DBFlags(), 0);
  std::vector<std::u16string> names;
  table.GetIndexNames(names);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"by_id", u"by_name", u"by_both"}));
  EXPECT_EQ(table.IndexDefs().Items(2).DescFields, "id");

  // Exclusive must be set before Open, since an open table refuses the change.
  table.SetExclusive(true);
  table.Open();
  table.DeleteIndex(u"by_both");
  table.GetIndexNames(names);
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(table.RecordCount(), 3);
}

TEST_F(QLVTableTest, AnOpenInMemoryTableTakesIndexesAsItIs) {
  MakeDatabase(TDataStore::Memory);
  CreateTable();
  Fill(4);
  TQLVTable& table = MakeTable();
  table.Open();
  // Unlike the disk table, an open in-memory table accepts the new index without being exclusive,
  // and the index can be selected at once.
  table.AddIndex(u"by_id_desc", u"id", ixDescending);
  table.SetIndexName(u"by_id_desc");
  EXPECT_EQ(ShownIDs(table), (std::vector<int32_t>{4, 3, 2, 1}));
  // The active index is deselected first, so none is in use when all of them are deleted.
  table.SetIndexName(u"");
  table.DeleteAllIndexes();
  std::vector<std::u16string> names;
  table.GetIndexNames(names);
  EXPECT_TRUE(names.empty());
}

TEST_F(QLVTableTest, AddIndexRefusesEmptyAndUnknownNamesBeforeAnyChange) {
  MakeDatabase(TDataStore::Memory);
  CreateTable();
  TQLVTable& table = MakeTable();
  struct TCase {
    std::u16string name, fields;
    int32_t code;
    std::string text;
  };
  // In the last case "id" is a known field and only the second one is not; the message names just
  // the unknown part, not the whole list.
  const TCase cases[] = {
      {u"", u"id", 20046, "Invalid index name '' - Native error: 20046"},
      {u"x", u"", 20047, "Cannot find index field '' - Native error: 20047"},
      {u"x", u"zz", 20050, "Cannot find index field 'zz' - Native error: 20050"},
      {u"x", u"id;\u00e9t\u00e9", 20050, "Cannot find index field '\u00e9t\u00e9' - Native error: 20050"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(test::ExpectCode(c.code, [&] { table.AddIndex(c.name, c.fields, 0); }), c.text);
    EXPECT_EQ(table.DBFlags(), 0);
  }
  std::vector<std::u16string> names;
  table.GetIndexNames(names);
  // The two indexes made by CreateTable are still the only ones, so none of the refused calls
  // added anything.
  EXPECT_EQ(names.size(), 2u);
}

// ---------------------------------------------------------------- keys

class QLVTableKeyTest : public componenttest::TTableTest {
 protected:
  // t with ids 1 .. 5 named n1 .. n5, open by name.
  TQLVTable& OpenByName(TDataStore store = TDataStore::Memory) {
    // The records are in place before the table is opened. The fixture keeps the table and deletes
    // it in TearDown, so the returned reference is valid for the whole test.
    MakeDatabase(store);
    CreateTable();
    Fill(5);
    TQLVTable& table = MakeTable();
    table.SetIndexName(u"by_name");
    table.Open();
    return table;
  }
  void KeyName(TQLVTable& table, const std::string& name) {
    // SetKey starts a new lookup key and must come before the write, which goes into that key's
    // buffer. The table is left in key editing, from where the Goto calls, Post or Cancel take it
    // back to browsing.
    table.SetKey();
    WriteKeyText(table, kiLookup, 1, name);
  }
};

TEST_F(QLVTableKeyTest, GotoKeyFindsOrKeepsTheRecord) {
  TQLVTable& table = OpenByName(TDataStore::Encrypted);
  int32_t before = 0, after = 0;
  table.BeforeScroll = [&](TDataSet&) { ++before; };
  table.AfterScroll = [&](TDataSet&) { ++after; };
  table.Next();
  // The Next above has moved to record 2 and fired both events, so the counters are reset to count
  // the key search alone.
  before = after = 0;
  KeyName(table, "n9");
  EXPECT_FALSE(table.GotoKey());
  EXPECT_EQ(ShownInt(table, 0), 2);
  // A failed search fires BeforeScroll but not AfterScroll, because the record has not changed.
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 0);
  EXPECT_EQ(table.State(), dsBrowse);
  // Moving on from 2 to 3 shows that the cursor kept its place too, and not just the record on
  // display.
  table.Next();
  EXPECT_EQ(ShownInt(table, 0), 3);
  after = 0;

  KeyName(table, "n4");
  EXPECT_TRUE(table.GotoKey());
  EXPECT_EQ(ShownInt(table, 0), 4);
  EXPECT_EQ(after, 1);
  table.Prior();
  EXPECT_EQ(ShownInt(table, 0), 3);
}

TEST_F(QLVTableKeyTest, GotoNearestLandsOnTheNextKeyOrTheLast) {
  TQLVTable& table = OpenByName();
  // "n25" sorts between "n2" and "n3", so the nearest key at or after it belongs to record 3.
  KeyName(table, "n25");
  table.GotoNearest();
  EXPECT_EQ(ShownInt(table, 0), 3);

  KeyName(table, "n3");
  // An exclusive key passes over an equal one: "n3" now leads to record 4. The flag can be set
  // only while a key is being edited, so it follows KeyName.
  table.SetKeyExclusive(true);
  EXPECT_TRUE(table.KeyExclusive());
  table.GotoNearest();
  EXPECT_EQ(ShownInt(table, 0), 4);

  KeyName(table, "n5");
  // Nothing comes after "n5", so the search ends on the last record instead of failing.
  table.SetKeyExclusive(true);
  table.GotoNearest();
  EXPECT_EQ(ShownInt(table, 0), 5);
  // EditKey keeps the key and its flags.
  table.EditKey();
  EXPECT_TRUE(table.KeyExclusive());
  EXPECT_EQ(table.KeyFieldCount(), 0);
  table.Post();
  EXPECT_EQ(table.State(), dsBrowse);
}

TEST_F(QLVTableKeyTest, CancelGivesTheKeyBackAsItWasBeforeTheEdit) {
  TQLVTable& table = OpenByName();
  KeyName(table, "n2");
  // Post makes "n2" the kept key. The edit to "n4" is then cancelled, and GotoKey, called without
  // a new SetKey, finds record 2.
  table.Post();
  KeyName(table, "n4");
  table.Cancel();
  EXPECT_EQ(table.State(), dsBrowse);
  EXPECT_TRUE(table.GotoKey());
  EXPECT_EQ(ShownInt(table, 0), 2);
  // EditKey keeps the key; Cancel drops the change of a flag too.
  table.EditKey();
  table.SetKeyExclusive(true);
  table.Cancel();
  table.EditKey();
  EXPECT_FALSE(table.KeyExclusive());
  table.Cancel();
  // A range end changed, then cancelled, leaves the range as it was.
  table.SetRangeStart();
  WriteKeyText(table, kiRangeStart, 1, "n2");
  table.SetRangeEnd();
  WriteKeyText(table, kiRangeEnd, 1, "n3");
  table.ApplyRange();
  EXPECT_EQ(ShownIDs(table), (std::vector<int32_t>{2, 3}));
  // The first pass edits the existing end, the second starts a new one. Cancel must restore "n3"
  // in both; had "n5" stayed, the range would show 2 to 5.
  for (bool clear : {false, true}) {
    if (clear)
      table.SetRangeEnd();
    else
      table.EditRangeEnd();
    WriteKeyText(table, kiRangeEnd, 1, "n5");
    table.Cancel();
    table.ApplyRange();
    EXPECT_EQ(ShownIDs(table), (std::vector<int32_t>{2, 3})) << clear;
  }
}

TEST_F(QLVTableKeyTest, KeyCallsNameTheirMisuse) {
  MakeDatabase(TDataStore::Memory);
  CreateTable();
  // This table is never opened, so the key calls fail for want of a cursor, each with its own
  // code. IndexFields reports an index out of range instead.
  TQLVTable& closed = MakeTable();
  EXPECT_EQ(test::ExpectCode(10282, [&] { closed.KeyExclusive(); }), "Nil pointer occured - Native error: 10282");
  EXPECT_EQ(test::ExpectCode(10285, [&] { closed.SetKeyFieldCount(1); }), "Nil pointer occured - Native error: 10285");
  EXPECT_EQ(test::ExpectCode(10286, [&] { closed.SetKey(); }), "Nil pointer occured - Native error: 10286");
  EXPECT_EQ(test::ExpectCode(10290, [&] { closed.GotoKey(); }), "Nil pointer occured - Native error: 10290");
  EXPECT_EQ(test::ExpectCode(10296, [&] { closed.SetCursorRange(); }), "Nil pointer occured - Native error: 10296");
  EXPECT_EQ(DatabaseErrorOf([&] { closed.IndexFields(0); }), "T1: Field index out of range");

  TQLVTable& table = MakeTable(u"t", "T2");
  table.SetIndexName(u"by_name");
  table.Open();
  EXPECT_EQ(DatabaseErrorOf([&] { table.KeyFieldCount(); }), "T2: Dataset not in edit or insert mode");
  EXPECT_EQ(DatabaseErrorOf([&] { table.SetKeyExclusive(true); }), "T2: Dataset not in edit or insert mode");
  // The index by_name has a single field, so only position 0 is valid. For the same reason two key
  // values are one too many for FindKey and SetRange.
  EXPECT_EQ(DatabaseErrorOf([&] { table.IndexFields(5); }), "T2: Field index out of range");
  EXPECT_EQ(DatabaseErrorOf([&] { table.IndexFields(-1); }), "T2: Field index out of range");
  const std::vector<TQLVPlatformVariant> two{TQLVPlatformVariant::String("a"), TQLVPlatformVariant::String("b")};
  EXPECT_EQ(DatabaseErrorOf([&] { table.FindKey(two); }), "T2: Field index out of range");
  EXPECT_EQ(DatabaseErrorOf([&] { table.SetRange(two, two); }), "T2: Field index out of range");
  // Key editing has to be on first; otherwise the call would be refused for the table's state, and
  // the count of 2 would not be what is tested.
  table.SetKey();
  EXPECT_EQ(DatabaseErrorOf([&] { table.SetKeyFieldCount(2); }), "T2: Field index out of range");
  table.Cancel();

  // Without an index there is nothing to search, so even an empty list of values is refused.
  table.SetIndexName(u"");
  EXPECT_EQ(DatabaseErrorOf([&] { table.FindKey({}); }), "T2: No index currently active");
}

// ---------------------------------------------------------------- ranges

TEST_F(QLVTableKeyTest, ARangeShowsItsKeysAndMovesFirstOnlyWhenItChanges) {
  TQLVTable& table = OpenByName(TDataStore::Plain);
  table.SetRangeStart();
  WriteKeyText(table, kiRangeStart, 1, "n2");
  table.SetRangeEnd();
  WriteKeyText(table, kiRangeEnd, 1, "n4");
  table.ApplyRange();
  EXPECT_EQ(ShownIDs(table), (std::vector<int32_t>{2, 3, 4}));
  table.Last();
  // Applying an unchanged range keeps the current record. Had it moved to the first one, record 2
  // would show here instead of 4.
  table.ApplyRange();
  EXPECT_EQ(ShownInt(table, 0), 4);

  // A range end never given leaves the range open upward.
  table.SetRangeStart();
  WriteKeyText(table, kiRangeStart, 1, "n4");
  // Starting the end again without writing a value clears the old "n4". With that end still in
  // force only record 4 would show.
  table.SetRangeEnd();
  table.ApplyRange();
  EXPECT_EQ(ShownIDs(table), (std::vector<int32_t>{4, 5}));

  table.CancelRange();
  EXPECT_EQ(ShownIDs(table), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  // Exclusive ends, and an end edited in place.
  table.SetRangeStart();
  WriteKeyText(table, kiRangeStart, 1, "n2");
  // The flag belongs to the key being edited, here the range start. So "n2" itself drops out while
  // the end "n4" still counts, which gives 3 and 4.
  table.SetKeyExclusive(true);
  table.SetRangeEnd();
  WriteKeyText(table, kiRangeEnd, 1, "n4");
  table.ApplyRange();
  EXPECT_EQ(ShownIDs(table), (std::vector<int32_t>{3, 4}));
  // EditRangeEnd keeps "n4" and only adds the flag. Both ends are now exclusive, which leaves
  // record 3 between them.
  table.EditRangeEnd();
  table.SetKeyExclusive(true);
  table.ApplyRange();
  EXPECT_EQ(ShownIDs(table), (std::vector<int32_t>{3}));
  table.CancelRange();
  // The end stays set until cleared; another index drops the range.
  table.SetRangeStart();
  WriteKeyText(table, kiRangeStart, 1, "n3");
  table.ApplyRange();
  EXPECT_EQ(ShownIDs(table), (std::vector<int32_t>{3}));
  // Clearing the end opens the range upward from "n3", giving records 3, 4 and 5.
  table.SetRangeEnd();
  table.ApplyRange();
  EXPECT_EQ(ShownIDs(table).size(), 3u);
  table.SetIndexName(u"by_id");
  EXPECT_EQ(ShownIDs(table).size(), 5u);
}

// ---------------------------------------------------------------- master source

TEST_F(QLVTableTest, AMasterSourceShowingTheTableItselfIsRefused) {
  MakeDatabase(TDataStore::Memory);
  TQLVTable& table = MakeTable();
  TQLVTable& other = MakeTable(u"t", "T2");
  TDataSource own, second;
  own.SetDataSet(&table);
  second.SetDataSet(&other);
  EXPECT_EQ(DatabaseErrorOf([&] { table.SetMasterSource(&own); }), "T1: Circular datalinks are not allowed");
  // The other table now follows the first one. Making it the master of the first would close the
  // loop table, second, other, own, table, so the check has to look beyond the direct link.
  other.SetMasterSource(&own);
  EXPECT_EQ(DatabaseErrorOf([&] { table.SetMasterSource(&second); }), "T1: Circular datalinks are not allowed");
  EXPECT_EQ(table.MasterSource(), nullptr);
  // The data sources are local and end with the test body, while the tables live until TearDown,
  // so the link is taken off first.
  other.SetMasterSource(nullptr);
}

}  // namespace
}  // namespace qlv
