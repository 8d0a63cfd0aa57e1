// The data-changing statements over encrypted disk databases: a database
// named in the statement is the one changed, and a commit outlives the
// connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DataChangeFixture.h"
#include "engine/components/QLVDatabase.h"
#include "engine/crypto/QLVCryptoParamsEditor.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using DiskRows = std::vector<std::string>;

class SQLDataChangeDiskTest : public test::TDataChangeTest {
 protected:
  void SetUp() override {
    TDataChangeTest::SetUp();
    FDisk = DiskDatabase("disk");
    FOther = DiskDatabase("other");
    for (const char* database : {"disk", "other"}) {
      auto t = DiskTable(database);
      t->FieldDefs().Add("a", ftInteger);
      t->FieldDefs().Add("b", ftInteger);
      t->CreateTable();
    }
    FDisk->Handle()->SetDatabaseParams(FDefaults);
  }

  TQLVDatabase* DiskDatabase(const std::string& name) {
    auto* database = new TQLVDatabase(FForm.get());
    database->SetName(name);
    database->SetDatabaseName(name);
    database->SetDatabaseFileNameAnsi(PathOf(name + ".qdb"));
    database->LockParams().SetLockParams(test::kDiskLockParams);
    database->CryptoParams().SetCryptoAlgorithm(craRijndael_256);
    database->CryptoParams().SetCryptoMode(acmCTS);
    database->CryptoParams().SetPassword("x");
    database->CreateDatabase();
    database->Open();
    return database;
  }
  std::unique_ptr<TQLVTable> DiskTable(const std::string& database) {
    auto table = std::make_unique<TQLVTable>();
    table->SetDatabaseName(database);
    table->SetTableName(u"t");
    return table;
  }
  DiskRows DiskTableRows(const std::string& database) {
    auto table = DiskTable(database);
    table->Open();
    DiskRows rows;
    for (table->First(); !table->Eof(); table->Next())
      rows.push_back(table->Fields()[0]->AsString() + "|" + table->Fields()[1]->AsString());
    return rows;
  }
  std::vector<int32_t> DiskScript(std::u16string_view sql) {
    withDefaults = &FDefaults;
    return Script(sql);
  }

  TQLVDatabase* FDisk = nullptr;
  TQLVDatabase* FOther = nullptr;
  TQLVSQLDatabaseParams FDefaults;
};

TEST_F(SQLDataChangeDiskTest, NamedDatabaseIsTheOneChanged) {
  DiskScript(u"INSERT INTO t VALUES (1, 10); INSERT INTO other.t VALUES (1, 10); INSERT INTO other.t VALUES (2, 20)");
  EXPECT_EQ(DiskScript(u"UPDATE other.t SET b = b + 1"), (std::vector<int32_t>{2}));
  EXPECT_EQ(DiskScript(u"UPDATE other.t o SET b = 0 WHERE o.a = 2"), (std::vector<int32_t>{1}));
  EXPECT_EQ(DiskTableRows("other"), (DiskRows{"1|11", "2|0"}));
  EXPECT_EQ(DiskTableRows("disk"), (DiskRows{"1|10"}));
  EXPECT_EQ(DiskScript(u"DELETE FROM other.t WHERE a = 1"), (std::vector<int32_t>{1}));
  EXPECT_EQ(DiskTableRows("other"), (DiskRows{"2|0"}));
  EXPECT_EQ(DiskTableRows("disk"), (DiskRows{"1|10"}));
}

TEST_F(SQLDataChangeDiskTest, CommitOutlivesTheConnection) {
  DiskScript(u"START TRANSACTION; INSERT INTO t VALUES (1, 10); INSERT INTO t VALUES (2, 20); COMMIT");
  DiskScript(u"START TRANSACTION; DELETE FROM t WHERE a = 1; ROLLBACK");
  FDisk->Close();
  FDisk->Open();
  FDisk->Handle()->SetDatabaseParams(FDefaults);
  EXPECT_EQ(DiskTableRows("disk"), (DiskRows{"1|10", "2|20"}));
}

}  // namespace
}  // namespace qlv
