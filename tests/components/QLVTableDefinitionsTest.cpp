// The table component's definition operations and bookkeeping: renames,
// emptying, deleting with and without the referencing tables, foreign keys
// and constraints, last autoincrement values and the table's state.
#include <gtest/gtest.h>

#include <string>

#include "components/TableTestSupport.h"
#include "engine/components/QLVAdvFieldDefs.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using componenttest::DatabaseErrorOf;
using componenttest::TDataStore;
using test::CodeOf;

// The parameter is the store the database is made in, so each test states behaviour that memory,
// plain and encrypted tables have to share.
class QLVTableDefinitionsTest : public componenttest::TTableTest,
                                public ::testing::WithParamInterface<TDataStore> {};

TEST_P(QLVTableDefinitionsTest, RenamesEmptiesAndDeletesTables) {
  MakeDatabase(GetParam());
  CreateTable(u"t", 8);
  Fill(3);
  TQLVTable& table = MakeTable();
  // The component takes over the new name, so the calls below work on the renamed table without
  // setting it again.
  table.RenameTable(u"renamed");
  EXPECT_EQ(table.TableName(), u"renamed");
  table.RenameField(u"pad", u"padding");
  EXPECT_THROW(table.RenameField(u"name", u"title"), EQLVException);
  table.Open();
  EXPECT_EQ(table.FieldDefs().Items(2).Name, "padding");
  EXPECT_EQ(table.RecordCount(), 3);
  // Emptying needs a closed table; the refusal leaves the three rows, and the same call works
  // after Close.
  EXPECT_EQ(DatabaseErrorOf([&] { table.EmptyTable(); }), "T1: Cannot perform this operation on an open dataset");
  table.Close();
  table.EmptyTable();
  table.Open();
  EXPECT_EQ(table.RecordCount(), 0);
  table.Close();
  table.DeleteTable(false);
  EXPECT_FALSE(table.Exists());
  // No flag may stay behind once the operation is done.
  EXPECT_EQ(table.DBFlags(), 0);
  EXPECT_THROW(table.RenameField(u"id", u"x"), EQLVException);
}

TEST_P(QLVTableDefinitionsTest, AReferencedTableIsDeletedOnlyWithItsReferences) {
  MakeDatabase(GetParam());
  CreateOrdersAndLines();
  TQLVTable& orders = MakeTable(u"orders");
  // Without the second way of deleting, the key in lines protects orders, and the refused call
  // leaves the table in place.
  EXPECT_EQ(test::ExpectCode(11481, [&] { orders.DeleteTable(false); }),
            "Cannot delete table 'orders' - foreign key constraint(s) violated - Native error: 11481");
  EXPECT_TRUE(orders.Exists());
  // Passing true drops the keys that refer to the table first. Only the keys go: lines itself
  // still exists and opens with none.
  orders.DeleteTable(true);
  EXPECT_FALSE(orders.Exists());
  TQLVTable& lines = MakeTable(u"lines", "T2");
  EXPECT_TRUE(lines.Exists());
  lines.Open();
  EXPECT_EQ(lines.ForeignKeyDefs().Count(), 0);
}

TEST_P(QLVTableDefinitionsTest, ForeignKeysAreAddedAndDropped) {
  MakeDatabase(GetParam());
  CreateOrdersAndLines();
  TQLVTable& lines = MakeTable(u"lines");
  // Keys are changed on the closed table and read back by opening it, hence the Open and Close
  // round each step.
  lines.DeleteConstraint(u"fk_order", false);
  lines.Open();
  EXPECT_EQ(lines.ForeignKeyDefs().Count(), 0);
  lines.Close();
  TQLVForeignKeyDef key;
  key.Name = u"fk_again";
  key.Columns = u"order_id";
  key.ReferencedTableName = u"orders";
  lines.AddForeignKey(key);
  lines.Open();
  ASSERT_EQ(lines.ForeignKeyDefs().Count(), 1);
  EXPECT_EQ(lines.ForeignKeyDefs().Items(0)->Name, u"fk_again");
  lines.Close();

  TQLVTable& missing = MakeTable(u"x", "T2");
  EXPECT_EQ(DatabaseErrorOf([&] { missing.AddForeignKey(key); }), "T2: Table 'x' does not exist");
  EXPECT_EQ(DatabaseErrorOf([&] { missing.DeleteConstraint(u"fk_again", false); }), "T2: Table 'x' does not exist");
  // The key is reused without its columns on a table that does exist, so the error now concerns
  // the definition and not the table.
  key.Columns.clear();
  EXPECT_EQ(test::ExpectCode(11418, [&] { lines.AddForeignKey(key); }),
            "Error - no columns specified in foreign key definition, key name = fk_again, reference table name = "
            "orders - Native error: 11418");
  // The failed operation, too, has to leave the flags cleared.
  EXPECT_EQ(lines.DBFlags(), 0);
}

TEST_P(QLVTableDefinitionsTest, BookkeepingOfClosedAndOpenTablesAgrees) {
  MakeDatabase(GetParam());
  TQLVTable& table = MakeTable(u"counted");
  table.FieldDefs().Add("id", ftAutoInc);
  table.FieldDefs().Add("name", ftString, 10);
  table.CreateTable();
  // A closed table can be asked for its last value, and -1 stands for none so far; setting one
  // needs the table open.
  EXPECT_EQ(table.LastAutoincValue(0), -1);
  EXPECT_EQ(DatabaseErrorOf([&] { table.SetLastAutoincValue(5, 0); }),
            "T1: Cannot perform this operation on a closed dataset");
  const TQLVTableState closed = table.GetTableState();
  // Reading the state of a closed table attaches a database only for the call, so none is left on
  // the component.
  EXPECT_EQ(table.Database(), nullptr);
  table.Open();
  const TQLVTableState open = table.GetTableState();
  EXPECT_EQ(open.TableState, closed.TableState);
  EXPECT_EQ(open.TableMetaDataState, closed.TableMetaDataState);
  table.SetLastAutoincValue(41, "id");
  EXPECT_EQ(table.LastAutoincValue("id"), 41);
  table.Insert();
  table.Post();
  // The next record takes the value after the one set: 41 + 1 = 42.
  EXPECT_EQ(ShownInt(table, 0), 42);
  // The state number grows with a posted record, so comparing two readings tells whether the rows
  // have changed.
  EXPECT_GT(table.GetTableState().TableState, open.TableState);
  EXPECT_EQ(DatabaseErrorOf([&] { table.LastAutoincValue("nope"); }), "T1: Field 'nope' not found");
}

// Creating a table under a name in use replaces that table, rows and all,
// on every store alike; a table a foreign key links to another is refused
// and keeps its rows, and the other table its key.
TEST_P(QLVTableDefinitionsTest, CreatingATakenNameReplacesTheTableUnlessAForeignKeyLinksIt) {
  MakeDatabase(GetParam());
  CreateTable(u"t", 8);
  Fill(3);
  TQLVTable& again = MakeTable();
  again.FieldDefs().Add("other", ftInteger);
  again.CreateTable();
  again.Open();
  // No rows and a single field show that the old table was replaced, not altered.
  EXPECT_EQ(again.RecordCount(), 0);
  ASSERT_EQ(again.FieldDefs().Count(), 1);
  EXPECT_EQ(again.FieldDefs().Items(0).Name, "other");
  again.Close();

  CreateOrdersAndLines();
  TQLVTable& orders = MakeTable(u"orders", "Orders2");
  orders.Open();
  orders.Insert();
  // This row has to survive the refused replacements, and its key 7 is the only order a line may
  // refer to later.
  orders.Fields().at(0)->SetAsInteger(7);
  orders.Post();
  orders.Close();
  // Tries both ends of the key: orders is referred to and lines refers. Each is refused with
  // 11481, the code a refused delete gives.
  for (const char16_t* name : {u"orders", u"lines"}) {
    SCOPED_TRACE(std::string(name, name + std::char_traits<char16_t>::length(name)));
    // The number of tables made so far gives each component a name of its own.
    TQLVTable& replacement = MakeTable(name, "Replacement" + std::to_string(FTables.size()));
    replacement.FieldDefs().Add("x", ftInteger);
    EXPECT_EQ(CodeOf([&] { replacement.CreateTable(); }), 11481);
  }
  orders.Open();
  EXPECT_EQ(orders.RecordCount(), 1);
  EXPECT_EQ(orders.FieldDefs().Items(0).Name, "id");
  orders.Close();
  TQLVTable& lines = MakeTable(u"lines", "Lines2");
  lines.Open();
  EXPECT_EQ(lines.ForeignKeyDefs().Count(), 1);
  lines.Insert();
  lines.Fields().at(0)->SetAsInteger(1);
  // There is no order 8, only 7, so the post must fail if the key has survived.
  lines.Fields().at(1)->SetAsInteger(8);
  EXPECT_THROW(lines.Post(), std::exception) << "the key still guards the rows of lines";
  // The refused record is still being inserted; cancelling drops it before the table goes away.
  lines.Cancel();
}

INSTANTIATE_TEST_SUITE_P(Stores, QLVTableDefinitionsTest,
                         ::testing::Values(TDataStore::Memory, TDataStore::Plain, TDataStore::Encrypted),
                         [](const ::testing::TestParamInfo<TDataStore>& info) {
                           // Puts the store's name into the test's name, so a failure tells which
                           // store it concerns.
                           return std::string(componenttest::StoreName(info.param));
                         });

}  // namespace
}  // namespace qlv
