// The table component's restructure: the table rebuilt with new
// definitions keeps its name, rows and the keys of other tables on it; a
// step that fails is logged and leaves the table and no temporary table.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "components/TableTestSupport.h"
#include "engine/components/QLVAdvFieldDefs.h"
#include "engine/tables/QLVDiskDatabaseData.h"
#include "support/FaultFileSystem.h"

namespace qlv {
namespace {

using componenttest::TDataStore;

class QLVTableRestructureTest : public componenttest::TTableTest,
                                public ::testing::WithParamInterface<TDataStore> {
 protected:
  // Every table name that starts "TEMP_TABLE_".
  std::vector<std::u16string> TempTables(TQLVTable& table) {
    std::vector<std::u16string> names, temps;
    table.GetTableNames(names);
    for (const std::u16string& name : names)
      if (name.starts_with(u"TEMP_TABLE_")) temps.push_back(name);
    return temps;
  }
};

TEST_P(QLVTableRestructureTest, NewDefinitionsKeepTheRows) {
  MakeDatabase(GetParam());
  CreateTable();
  Fill(3);
  TQLVTable& table = MakeTable();
  table.SetExclusive(true);
  table.Open();
  table.Close();
  table.RestructureFieldDefs().Add(u"extra", aftInteger, 0, false);
  std::string log = "kept\r\n";
  EXPECT_TRUE(table.RestructureTable(log));
  EXPECT_EQ(log, "kept\r\n");
  EXPECT_TRUE(table.Exclusive());
  EXPECT_FALSE(table.Active());
  table.SetExclusive(false);
  table.Open();
  EXPECT_EQ(table.FieldDefs().Count(), 3);
  EXPECT_EQ(table.FieldDefs().Items(2).Name, "extra");
  EXPECT_EQ(ShownIDs(table), (std::vector<int32_t>{1, 2, 3}));
  table.Close();
  EXPECT_TRUE(TempTables(table).empty());
}

TEST_P(QLVTableRestructureTest, AFailedStepIsLoggedAndChangesNothing) {
  MakeDatabase(GetParam());
  CreateTable();
  Fill(2);
  TQLVTable& table = MakeTable();
  table.Open();
  table.Close();
  // An index over a column the new table lacks: the temporary table cannot
  // be made.
  table.RestructureIndexDefs().Add({"bad", "nothere", "", "", 0});
  std::string log = "kept\r\n";
  EXPECT_FALSE(table.RestructureTable(log));
  EXPECT_TRUE(log.starts_with("kept\r\nError - restructure table 't' failed. Cannot create temporary table 'TEMP_TABLE_t_"))
      << log;
  EXPECT_TRUE(log.ends_with("\r\n")) << log;
  EXPECT_FALSE(table.Exclusive());
  EXPECT_TRUE(TempTables(table).empty());
  table.Open();
  EXPECT_EQ(ShownIDs(table), (std::vector<int32_t>{1, 2}));
  table.Close();

  // A required column the rows leave empty: the copy fails.
  table.Open();
  table.Close();
  table.RestructureFieldDefs().Add(u"must", aftInteger, 0, true);
  EXPECT_FALSE(table.RestructureTable());
  EXPECT_TRUE(TempTables(table).empty());
  table.Open();
  EXPECT_EQ(table.FieldDefs().Count(), 2);
  EXPECT_EQ(ShownIDs(table), (std::vector<int32_t>{1, 2}));
}

TEST_P(QLVTableRestructureTest, KeysOfOtherTablesKeepTheirNames) {
  MakeDatabase(GetParam());
  CreateOrdersAndLines();
  TQLVTable& orders = MakeTable(u"orders", "O2");
  orders.Open();
  orders.Close();
  EXPECT_TRUE(orders.RestructureTable());
  TQLVTable& lines = MakeTable(u"lines", "L2");
  lines.Open();
  ASSERT_EQ(lines.ForeignKeyDefs().Count(), 1);
  EXPECT_EQ(lines.ForeignKeyDefs().Items(0)->Name, u"fk_order");
  EXPECT_EQ(lines.ForeignKeyDefs().Items(0)->ReferencedTableName, u"orders");
  lines.Close();
  // The key still guards the table: orders cannot go without it.
  EXPECT_EQ(test::CodeOf([&] { orders.DeleteTable(false); }), 11481);
  EXPECT_TRUE(TempTables(orders).empty());
}

TEST_P(QLVTableRestructureTest, RepairKeepsAnIntactTable) {
  MakeDatabase(GetParam());
  CreateTable();
  Fill(3);
  TQLVTable& table = MakeTable();
  std::string log;
  EXPECT_TRUE(table.RepairTable(log, false, nullptr, nullptr)) << log;
  EXPECT_TRUE(log.empty()) << log;
  EXPECT_FALSE(table.Repair());
  table.Open();
  EXPECT_EQ(table.TableName(), u"t");
  EXPECT_EQ(table.FieldDefs().Count(), 2);
  table.IndexDefs().Update();
  EXPECT_EQ(table.IndexDefs().Count(), 2);
  EXPECT_EQ(ShownIDs(table), (std::vector<int32_t>{1, 2, 3}));
  table.Close();
  EXPECT_TRUE(TempTables(table).empty());
}

TEST_P(QLVTableRestructureTest, RepairIntoAnotherDatabaseAnswersTheKeys) {
  MakeDatabase(GetParam());
  CreateOrdersAndLines();
  TQLVDatabase* target = FileDatabase("db2", "repaired.qdb");
  target->CreateDatabase();
  target->Open();
  TQLVTable& orders = MakeTable(u"orders", "O2");
  TQLVTable& lines = MakeTable(u"lines", "L2");
  TQLVForeignKeyDefs keys;
  std::string log;
  EXPECT_TRUE(orders.RepairTable(log, false, target, &keys)) << log;
  EXPECT_EQ(keys.Count(), 0);
  EXPECT_TRUE(lines.RepairTable(log, false, target, &keys)) << log;
  ASSERT_EQ(keys.Count(), 1);
  EXPECT_EQ(keys.Items(0)->Name, u"fk_order");
  EXPECT_EQ(keys.Items(0)->Columns, u"order_id");
  EXPECT_EQ(keys.Items(0)->ReferencedTableName, u"orders");

  auto copy = std::make_unique<TQLVTable>();
  copy->SetDatabaseName("db2");
  copy->SetTableName(u"lines");
  copy->Open();
  EXPECT_EQ(copy->FieldDefs().Count(), 2);
  EXPECT_EQ(copy->ForeignKeyDefs().Count(), 0);
  copy->Close();
  // The source keeps its key.
  lines.Open();
  EXPECT_EQ(lines.ForeignKeyDefs().Count(), 1);
  lines.Close();
}

TEST_P(QLVTableRestructureTest, LowLevelRepairIsTheEngines) {
  MakeDatabase(GetParam());
  CreateTable();
  Fill(2);
  TQLVTable& table = MakeTable();
  EXPECT_TRUE(table.RepairTable(true));
  table.Open();
  EXPECT_EQ(ShownIDs(table), (std::vector<int32_t>{1, 2}));
  table.Close();
  // On disk the engine rebuilds in place only a table without keys.
  if (GetParam() == TDataStore::Memory) return;
  CreateOrdersAndLines();
  TQLVTable& lines = MakeTable(u"lines", "L3");
  EXPECT_EQ(test::CodeOf([&] { lines.RepairTable(true); }), 11481);
}

// The final stage on disk with one write failing, each in turn: whichever
// fails, t keeps its rows and the keys of a and b, in memory and in the
// file, and no copy is left behind.
class QLVTableRestructureFaultTest : public componenttest::TTableTest {
 protected:
  void TearDown() override {
    TTableTest::TearDown();
    SetDiskDatabaseFileSystem(nullptr);
  }
  // t(id, name, primary key on id) with rows 1 to 4; a and b each with a key on t.
  void MakeKeyedDatabase(const std::string& file) {
    FDatabase = FileDatabase("db", file);
    FDatabase->CreateDatabase();
    FDatabase->Open();
    TQLVTable t;
    t.SetDatabaseName("db");
    t.SetTableName(u"t");
    t.FieldDefs().Add("id", ftInteger, 0, true);
    t.FieldDefs().Add("name", ftString, 20);
    t.IndexDefs().Add({"pk", "id", "", "", ixPrimary});
    t.CreateTable();
    Fill(4);
    for (const char16_t* name : {u"a", u"b"}) {
      TQLVTable child;
      child.SetDatabaseName("db");
      child.SetTableName(name);
      child.FieldDefs().Add("id", ftInteger);
      child.FieldDefs().Add("t_id", ftInteger);
      child.IndexDefs().Add({"by_t", "t_id", "", "", 0});
      child.ForeignKeyDefs().Add(std::u16string(u"fk_") + name, u"t_id", u"t", fkmtDefault, fkaDefault, fkaDefault);
      child.CreateTable();
    }
  }
  // What a failed or finished restructure must leave.
  void ExpectIntact(const std::string& when, int32_t fieldCount) {
    SCOPED_TRACE(when);
    TQLVTable t;
    t.SetDatabaseName("db");
    t.SetTableName(u"t");
    t.Open();
    EXPECT_EQ(t.FieldDefs().Count(), fieldCount);
    EXPECT_EQ(ShownIDs(t), (std::vector<int32_t>{1, 2, 3, 4}));
    t.Close();
    std::vector<std::u16string> names;
    t.GetTableNames(names);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"a", u"b", u"t"}));
    for (const char16_t* name : {u"a", u"b"}) {
      TQLVTable child;
      child.SetDatabaseName("db");
      child.SetTableName(name);
      child.Open();
      ASSERT_EQ(child.ForeignKeyDefs().Count(), 1);
      EXPECT_EQ(child.ForeignKeyDefs().Items(0)->Name, std::u16string(u"fk_") + name);
      EXPECT_EQ(child.ForeignKeyDefs().Items(0)->ReferencedTableName, u"t");
      child.Close();
    }
    // The keys still guard t.
    EXPECT_EQ(test::CodeOf([&] { t.DeleteTable(false); }), 11481);
  }
  // Restructures t with one more column, the write `failAt` of the
  // restructure failing (0: none); answers the restructure's writes.
  int RestructureFailing(int failAt, const std::string& file) {
    // Outlives the databases on it, also when a check gives up early.
    FFaults.push_back(std::make_unique<test::FaultFileSystem>());
    test::FaultFileSystem& fs = *FFaults.back();
    SetDiskDatabaseFileSystem(&fs);
    MakeKeyedDatabase(file);
    TQLVTable t;
    t.SetDatabaseName("db");
    t.SetTableName(u"t");
    t.Open();
    t.Close();
    t.RestructureFieldDefs().Add(u"extra", aftInteger, 0, false);
    const int before = fs.Plan().writes;
    if (failAt > 0) fs.Plan().failWriteAt = before + failAt;
    std::string log;
    const bool done = t.RestructureTable(log);
    const int writes = fs.Plan().writes - before;
    // A run may write less than the clean one: the fault is the
    // restructure's or none.
    fs.Plan().failWriteAt = 0;
    EXPECT_EQ(done, log.empty()) << log;
    // Some writes are tried again; a restructure may outlive one.
    if (failAt == 0) {
      EXPECT_TRUE(done) << log;
    }
    const int32_t fieldCount = done ? 3 : 2;
    SCOPED_TRACE(log);
    ExpectIntact("after the restructure", fieldCount);
    FDatabase->Close();
    delete FDatabase;
    FDatabase = nullptr;
    SetDiskDatabaseFileSystem(nullptr);
    FDatabase = FileDatabase("db", file);
    FDatabase->Open();
    ExpectIntact("after reopening", fieldCount);
    FDatabase->Close();
    delete FDatabase;
    FDatabase = nullptr;
    return writes;
  }

  std::vector<std::unique_ptr<test::FaultFileSystem>> FFaults;
};

TEST_F(QLVTableRestructureFaultTest, EveryFailedWriteLeavesTheSource) {
  const int writes = RestructureFailing(0, "clean.qdb");
  ASSERT_GT(writes, 0);
  for (int failAt = 1; failAt <= writes && !HasFailure(); ++failAt) {
    SCOPED_TRACE("write " + std::to_string(failAt) + " of " + std::to_string(writes) + " fails");
    RestructureFailing(failAt, "f" + std::to_string(failAt) + ".qdb");
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, QLVTableRestructureTest,
                         ::testing::Values(TDataStore::Memory, TDataStore::Plain, TDataStore::Encrypted),
                         [](const ::testing::TestParamInfo<TDataStore>& info) {
                           return std::string(componenttest::StoreName(info.param));
                         });

}  // namespace
}  // namespace qlv
