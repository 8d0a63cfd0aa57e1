// The data-changing statements over encrypted disk databases: a database
// named in the statement is the one changed, a commit outlives the
// connection, and a prepared INSERT run again inside a transaction holds
// its table no longer than the transaction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DataChangeFixture.h"
#include "engine/components/QLVDatabase.h"
#include "engine/crypto/QLVCryptoParamsEditor.h"
#include "engine/values/QLVSQLParams.h"
#include "platform/dataset/QLVParams.h"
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

  // The database component `name` on file `file`.qdb (made unless `existing`).
  TQLVDatabase* DiskDatabase(const std::string& name, const std::string& file = {}, bool existing = false) {
    auto* database = new TQLVDatabase(FForm.get());
    database->SetName(name);
    database->SetDatabaseName(name);
    database->SetDatabaseFileNameAnsi(PathOf((file.empty() ? name : file) + ".qdb"));
    database->LockParams().SetLockParams(test::kDiskLockParams);
    database->CryptoParams().SetCryptoAlgorithm(craRijndael_256);
    database->CryptoParams().SetCryptoMode(acmCTS);
    database->CryptoParams().SetPassword("x");
    if (!existing) database->CreateDatabase();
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

// INSERT INTO t (a, b) VALUES (:a, :b) on "disk", parsed once and run again
// with new values, as a prepared query runs it.
class DiskPreparedInsert {
 public:
  explicit DiskPreparedInsert(const TQLVSQLDatabaseParams& defaults,
                              std::u16string sql = u"INSERT INTO t (a, b) VALUES (:a, :b)")
      : FDefaults(defaults), FSql(std::move(sql)) {
    FParams.CreateParam(ftInteger, "a");
    FParams.CreateParam(ftInteger, "b");
    FDefaults.Params = &FParams;
    FA = FValues.AddCreated();
    FA->SetName(u"a");
    FB = FValues.AddCreated();
    FB->SetName(u"b");
  }
  void Run(int32_t a) {
    FA->SetAsInteger(a);
    FB->SetAsInteger(a * 10);
    bool readOnly = false;
    if (FCommand == nullptr) {
      FLexer = std::make_unique<TQLVLexer>(FSql, &FValues);
      FLexer->GetNextCommand();
      TQLVBaseSQLProcessor processor(nullptr, &FDefaults);
      TToken first;
      FLexer->GetCurrentToken(first);
      FCommand = processor.ParseSQLCommand(*FLexer, first);
      FCommand->ExecSQL(true, true, readOnly);
    } else {
      FCommand->UpdateParams(&FValues);
      FCommand->ReExecSQL(true, readOnly);
    }
    EXPECT_EQ(FCommand->RowsAffected, 1);
  }
  void Free() { FCommand.reset(); }

 private:
  TQLVSQLDatabaseParams FDefaults;
  std::u16string FSql;
  TParams FParams;
  TQLVSQLParams FValues;
  TQLVSQLParam* FA = nullptr;
  TQLVSQLParam* FB = nullptr;
  std::unique_ptr<TQLVLexer> FLexer;
  std::unique_ptr<TQLVSQLCommand> FCommand;
};

class SQLPreparedInsertDiskTest : public SQLDataChangeDiskTest {
 protected:
  // Whether a session of another database component, on the same file, can
  // open t exclusively (it cannot while any other session has t open).
  bool OtherSessionGetsTableExclusively() {
    if (FSecond == nullptr) FSecond = DiskDatabase("second", "disk", true);
    auto table = DiskTable("second");
    table->SetExclusive(true);
    try {
      table->Open();
    } catch (const EQLVException&) {
      return false;
    }
    return true;
  }

  TQLVDatabase* FSecond = nullptr;
};

TEST_F(SQLPreparedInsertDiskTest, TableIsLetGoWhenTheTransactionEnds) {
  DiskPreparedInsert insert(FDefaults);
  FDisk->StartTransaction();
  for (int32_t a = 1; a <= 3; ++a) insert.Run(a);
  EXPECT_FALSE(OtherSessionGetsTableExclusively());
  FDisk->Commit(false);
  EXPECT_TRUE(OtherSessionGetsTableExclusively());
  EXPECT_EQ(DiskTableRows("disk"), (DiskRows{"1|10", "2|20", "3|30"}));

  FDisk->StartTransaction();
  for (int32_t a = 4; a <= 6; ++a) insert.Run(a);
  FDisk->Rollback();
  EXPECT_TRUE(OtherSessionGetsTableExclusively());
  EXPECT_EQ(DiskTableRows("disk"), (DiskRows{"1|10", "2|20", "3|30"}));

  // Outside a transaction every run commits its row and closes the table.
  insert.Run(7);
  EXPECT_TRUE(OtherSessionGetsTableExclusively());
  insert.Run(8);
  EXPECT_EQ(DiskTableRows("disk"), (DiskRows{"1|10", "2|20", "3|30", "7|70", "8|80"}));
}

// SQL COMMIT and ROLLBACK end the transaction as the component's calls do;
// a statement freed before the end leaves nothing behind.
TEST_F(SQLPreparedInsertDiskTest, StatementsOfTheTransactionEndIt) {
  DiskPreparedInsert insert(FDefaults);
  DiskScript(u"START TRANSACTION");
  for (int32_t a = 1; a <= 3; ++a) insert.Run(a);
  DiskScript(u"COMMIT");
  EXPECT_TRUE(OtherSessionGetsTableExclusively());

  DiskScript(u"START TRANSACTION");
  insert.Run(4);
  insert.Run(5);
  insert.Free();
  EXPECT_TRUE(FDisk->InTransaction());
  DiskScript(u"ROLLBACK");
  EXPECT_TRUE(OtherSessionGetsTableExclusively());

  DiskPreparedInsert again(FDefaults);
  DiskScript(u"START TRANSACTION");
  again.Run(6);
  again.Run(7);
  again.Free();
  DiskScript(u"COMMIT");
  EXPECT_EQ(DiskTableRows("disk"), (DiskRows{"1|10", "2|20", "3|30", "6|60", "7|70"}));
}

// A refused row leaves the kept table usable for the next run.
TEST_F(SQLPreparedInsertDiskTest, RefusedRowKeepsTheRunsGoing) {
  auto index = DiskTable("disk");
  index->AddIndex(u"ByA", u"a", ixPrimary | ixUnique);
  DiskPreparedInsert insert(FDefaults);
  FDisk->StartTransaction();
  insert.Run(1);
  insert.Run(2);
  EXPECT_ANY_THROW(insert.Run(1));
  insert.Run(3);
  FDisk->Commit(false);
  EXPECT_TRUE(OtherSessionGetsTableExclusively());
  EXPECT_EQ(DiskTableRows("disk"), (DiskRows{"1|10", "2|20", "3|30"}));
}

// A column list the table does not have fails every run, not the first only.
TEST_F(SQLPreparedInsertDiskTest, BadColumnListFailsEveryRun) {
  for (const char16_t* sql : {u"INSERT INTO t (a, zz) VALUES (:a, :b)", u"INSERT INTO t (a, b)"}) {
    SCOPED_TRACE(WideToAnsi(sql));
    DiskPreparedInsert insert(FDefaults, sql);
    FDisk->StartTransaction();
    for (int32_t a = 1; a <= 3; ++a) EXPECT_ANY_THROW(insert.Run(a));
    FDisk->Commit(false);
  }
  EXPECT_TRUE(DiskTableRows("disk").empty());
}

// MEMORY tables may be emptied inside a transaction: a prepared INSERT on
// one keeps nothing open between its runs.
TEST_F(SQLPreparedInsertDiskTest, MemoryTableIsNotKeptOpen) {
  MakeT(1);
  DiskPreparedInsert insert(Defaults());
  FDatabase->StartTransaction();
  insert.Run(2);
  insert.Run(3);
  Script(u"EMPTY TABLE t");
  insert.Run(4);
  FDatabase->Commit(false);
  EXPECT_EQ(TableRows(), (DiskRows{"4|40|NULL"}));
}

}  // namespace
}  // namespace qlv
