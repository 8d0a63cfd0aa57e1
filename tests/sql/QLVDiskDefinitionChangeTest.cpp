// Definition changes that another process or another session of this
// process makes to a shared disk file between two statements of a session:
// the next statement reads the table as it is then (its new columns, a new
// table under the old name, a view in the table's place) or reports it
// missing, as for a name that never was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/base/QLVNameHash.h"
#include "engine/components/QLVComponentsUnit.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVQuery.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/crypto/QLVCryptoInfo.h"
#include "engine/crypto/QLVCryptoParamsEditor.h"
#include "engine/expressions/QLVExprParserHost.h"
#include "engine/sql/QLVSQLExprParserHost.h"
#include "engine/sql/QLVSQLProcessor.h"
#include "engine/sql/QLVTableAODataset.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVDiskDatabaseData.h"
#include "platform/dataset/QLVDatabaseError.h"
#include "platform/dataset/QLVField.h"
#include "platform/os/QLVText.h"
#include "support/ChildProcessTestSupport.h"
#include "support/DiskDatabaseFiles.h"
#include "ShownRows.h"

namespace qlv {
namespace {

using TRows = std::vector<std::string>;

enum class TOther { Process, Session };

class DiskDefinitionChangeTest : public test::TDiskTestFolder, public ::testing::WithParamInterface<TOther> {
 protected:
  void SetUp() override {
    TDiskTestFolder::SetUp();
    StartComponentsUnit();
    SetAODatasetFactory(CreateTableAODataset);
    SetSQLProcessorFactory(&CreateLocalSQLProcessor);
    InstallSQLExprParserHost();
    FForm = std::make_unique<TComponent>();
  }
  void TearDown() override {
    SetExprParserHost(nullptr);
    SetSQLProcessorFactory(nullptr);
    SetAODatasetFactory(nullptr);
    FForm.reset();
    StopComponentsUnit();
    TDiskTestFolder::TearDown();
  }

  // The database component `name` on the test's file, shared.
  TQLVDatabase* Database(const std::string& name, bool create) {
    auto* database = new TQLVDatabase(FForm.get());
    database->SetName(name);
    database->SetDatabaseName(name);
    database->SetDatabaseFileNameAnsi(PathOf("changes.qdb"));
    database->LockParams().SetLockParams(test::kDiskLockParams);
    database->CryptoParams().SetCryptoAlgorithm(craRijndael_256);
    database->CryptoParams().SetCryptoMode(acmCTS);
    database->CryptoParams().SetPassword("x");
    if (create) database->CreateDatabase();
    database->Open();
    return database;
  }
  std::unique_ptr<TQLVQuery> Query(const std::string& database, std::u16string_view sql) {
    auto query = std::make_unique<TQLVQuery>(FForm.get());
    query->SetDatabaseName(database);
    query->SQL().SetText(sql);
    return query;
  }
  void Exec(const std::string& database, const std::string& sql) { Query(database, AnsiToWide(sql))->ExecSQL(); }
  // Statements joined by ";", one after the other.
  void ExecLine(const std::string& database, const std::string& line) {
    for (size_t from = 0, end; from < line.size(); from = end + 1) {
      end = line.find(';', from);
      if (end == std::string::npos) end = line.size();
      Exec(database, line.substr(from, end - from));
    }
  }
  // The column names, then every row, columns joined by "|"; or the error's
  // native code alone. With `kept`, the query read goes there closed.
  TRows Rows(const std::string& sql, std::unique_ptr<TQLVQuery>* kept = nullptr) {
    TRows rows(1);
    const auto code = [](int32_t native) { return TRows{"error " + std::to_string(native)}; };
    try {
      std::unique_ptr<TQLVQuery> query = Query("db", AnsiToWide(sql));
      query->Open();
      for (TField* field : query->Fields()) rows[0] += (rows[0].empty() ? "" : "|") + field->FieldName();
      for (std::string& line : test::Shown(*query)) rows.push_back(std::move(line));
      if (kept != nullptr) {
        query->Close();
        *kept = std::move(query);
      }
    } catch (const EQLVException& e) {
      return code(e.NativeError());
    } catch (const EDatabaseError& e) {
      const std::string text = e.what();
      const size_t at = text.find("Native error: ");
      return code(at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 14));
    }
    return rows;
  }

  // The other side (GetParam()) on the database "other": Change runs a
  // line of statements there and expects them done.
  void StartOther() {
    if (GetParam() == TOther::Process) {
      FChild = std::make_unique<test::TChild>([&](test::TChild& self) {
        Database("other", false);
        self.Answer("ready");
        for (std::string line = self.Receive(); !line.empty() && line != "end"; line = self.Receive()) {
          try {
            ExecLine("other", line);
            self.Answer("done");
          } catch (const std::exception& e) {
            self.Answer(std::string("failed: ") + e.what());
          }
        }
        return 0;
      });
      ASSERT_TRUE(FChild->Started());
      ASSERT_EQ(FChild->Reply(), "ready");
    } else {
      Database("other", false);
    }
  }
  void Change(const std::string& line) {
    if (FChild == nullptr) return ExecLine("other", line);
    FChild->Send(line);
    ASSERT_EQ(FChild->Reply(), "done") << line;
  }
  void EndOther() {
    if (FChild == nullptr) return;
    FChild->Send("end");
    EXPECT_EQ(FChild->Wait(), 0);
  }

  std::unique_ptr<TComponent> FForm;
  std::unique_ptr<test::TChild> FChild;
};

// The other side runs each change between two statements of ours, and each
// statement is prepared anew, as the vault's are.
TEST_P(DiskDefinitionChangeTest, TheNextStatementReadsTheTableAsTheOtherSideLeftIt) {
  {
    TQLVDatabase* maker = Database("db", true);
    Exec("db", "CREATE TABLE t (a INTEGER, b VARCHAR(20))");
    Exec("db", "INSERT INTO t (a, b) VALUES (1, 'x')");
    maker->Close();
    delete maker;
  }
  ASSERT_NO_FATAL_FAILURE(StartOther());
  const auto change = [&](const std::string& line) { Change(line); };
  Database("db", false);
  const TRows missing = Rows("SELECT * FROM nothere");
  ASSERT_EQ(missing.size(), 1u);
  ASSERT_EQ(missing[0].rfind("error ", 0), 0u) << missing[0];

  EXPECT_EQ(Rows("SELECT * FROM t"), (TRows{"a|b", "1|x"}));
  change("ALTER TABLE t ADD (c INTEGER);UPDATE t SET c = 7");
  EXPECT_EQ(Rows("SELECT * FROM t"), (TRows{"a|b|c", "1|x|7"}));
  change("ALTER TABLE t RENAME TO u");
  EXPECT_EQ(Rows("SELECT * FROM t"), missing);
  EXPECT_EQ(Rows("SELECT * FROM u"), (TRows{"a|b|c", "1|x|7"}));
  change("CREATE TABLE t (x VARCHAR(5));INSERT INTO t (x) VALUES ('new')");
  EXPECT_EQ(Rows("SELECT * FROM t"), (TRows{"x", "new"}));
  EXPECT_EQ(Rows("SELECT a FROM u WHERE EXISTS (SELECT x FROM t WHERE x = 'new')"), (TRows{"a", "1"}));
  change("DROP TABLE t;CREATE VIEW t AS SELECT b FROM u");
  EXPECT_EQ(Rows("SELECT * FROM t"), (TRows{"b", "x"}));
  change("DROP VIEW t;DROP TABLE u");
  EXPECT_EQ(Rows("SELECT * FROM t"), missing);
  EXPECT_EQ(Rows("SELECT * FROM u"), missing);
  change("CREATE TABLE u (a INTEGER);INSERT INTO u (a) VALUES (2)");
  EXPECT_EQ(Rows("SELECT * FROM u"), (TRows{"a", "2"}));
  EndOther();
}

// A statement's read locks go with it however it ends: each table it
// opened (joined, in a sub-query run or never run, or before a table
// that is missing) can be changed by the other side after it, while the
// closed query is kept.
TEST_P(DiskDefinitionChangeTest, NoReadLockOutlivesItsStatement) {
  {
    TQLVDatabase* maker = Database("db", true);
    ExecLine("db", "CREATE TABLE t (a INTEGER);CREATE TABLE u (a INTEGER);INSERT INTO t (a) VALUES (1);"
                   "INSERT INTO u (a) VALUES (1)");
    maker->Close();
    delete maker;
  }
  ASSERT_NO_FATAL_FAILURE(StartOther());
  Database("db", false);
  const struct {
    const char* Sql;
    TRows Expected;  // empty: an error
  } statements[] = {
      {"SELECT * FROM t", {"a", "1"}},
      {"SELECT t.a FROM t JOIN u ON t.a = u.a", {"a", "1"}},
      {"SELECT a FROM t WHERE EXISTS (SELECT a FROM u WHERE u.a = t.a)", {"a", "1"}},
      {"SELECT a FROM t WHERE a IN (SELECT a FROM u)", {"a", "1"}},
      {"SELECT a, (SELECT a FROM u WHERE u.a = t.a) AS b FROM t", {"a|b", "1|1"}},
      {"SELECT a, (SELECT a FROM u WHERE u.a = t.a) AS b FROM t WHERE a = 5", {"a|b"}},
      {"SELECT a FROM t WHERE a = 5 AND EXISTS (SELECT a FROM u)", {"a"}},
      {"SELECT t.a FROM t JOIN nothere ON t.a = nothere.a", {}},
      {"SELECT t.a FROM t JOIN u ON t.a = u.a WHERE u.nothere = 1", {}},
  };
  int column = 0;
  for (const auto& statement : statements) {
    SCOPED_TRACE(statement.Sql);
    std::unique_ptr<TQLVQuery> kept;
    const TRows rows = Rows(statement.Sql, &kept);
    if (statement.Expected.empty()) {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].rfind("error ", 0), 0u) << rows[0];
    } else {
      EXPECT_EQ(rows, statement.Expected);
    }
    const std::string name = "c" + std::to_string(++column);
    ASSERT_NO_FATAL_FAILURE(Change("ALTER TABLE t ADD (" + name + " INTEGER);ALTER TABLE u ADD (" + name + " INTEGER)"));
  }
  // A sub-query not run holds no lock while the statement's rows are read.
  std::unique_ptr<TQLVQuery> open = Query("db", u"SELECT a, (SELECT a FROM u WHERE u.a = t.a) AS b FROM t WHERE a = 5");
  open->Open();
  EXPECT_TRUE(open->Eof());
  ASSERT_NO_FATAL_FAILURE(Change("INSERT INTO u (a) VALUES (2)"));
  open.reset();
  EndOther();
}

// The item a view look-up found for a table's name serves only the open
// that follows it at once: taken once, for that name, and not after any
// table-list lock of the process since (another session's change, made on
// another thread here, as a look-up of this thread would replace it).
class DiskLookedUpTableTest : public DiskDefinitionChangeTest {};

TEST_F(DiskLookedUpTableTest, TheItemServesOnlyTheOpenThatFollowsTheLookUp) {
  TQLVDatabase* database = Database("db", true);
  Exec("db", "CREATE TABLE t (a INTEGER)");
  Database("other", false);
  ASSERT_NE(database->Handle(), nullptr);
  TQLVBaseSession& session = *database->Handle();
  auto* data = dynamic_cast<TQLVDiskDatabaseData*>(FindDatabaseData(false, false, PathOf("changes.qdb"), u""));
  ASSERT_NE(data, nullptr);
  const uint32_t crc = WideNameCRC(u"t", true);
  TQLVTableListItem item;
  std::u16string comment;
  const auto lookUp = [&](std::u16string_view name) { EXPECT_EQ(data->FindView(session, name), nullptr); };
  const auto otherThread = [&](const std::string& sql) { std::thread([&] { Exec("other", sql); }).join(); };

  lookUp(u"t");
  EXPECT_FALSE(data->TakeLookedUpTable(WideNameCRC(u"u", true), u"u", item, comment)) << "another name";
  lookUp(u"t");
  ASSERT_TRUE(data->TakeLookedUpTable(crc, u"t", item, comment));
  const int32_t firstID = item.TableID;
  EXPECT_FALSE(data->TakeLookedUpTable(crc, u"t", item, comment)) << "taken once";
  lookUp(u"nothere");
  EXPECT_FALSE(data->TakeLookedUpTable(WideNameCRC(u"nothere", true), u"nothere", item, comment));

  // The list changed after the look-up: the open reads it under its lock
  // and finds the new table.
  lookUp(u"t");
  otherThread("DROP TABLE t");
  otherThread("CREATE TABLE t (x VARCHAR(5), y INTEGER)");
  EXPECT_FALSE(data->TakeLookedUpTable(crc, u"t", item, comment));
  lookUp(u"t");
  ASSERT_TRUE(data->TakeLookedUpTable(crc, u"t", item, comment));
  EXPECT_NE(item.TableID, firstID);
  lookUp(u"t");
  otherThread("CREATE TABLE u (a INTEGER)");
  EXPECT_FALSE(data->TakeLookedUpTable(crc, u"t", item, comment)) << "any list lock since";
}

INSTANTIATE_TEST_SUITE_P(Others, DiskDefinitionChangeTest, ::testing::Values(TOther::Process, TOther::Session),
                         [](const ::testing::TestParamInfo<TOther>& info) {
                           return info.param == TOther::Process ? "AnotherProcess" : "AnotherSession";
                         });

}  // namespace
}  // namespace qlv
