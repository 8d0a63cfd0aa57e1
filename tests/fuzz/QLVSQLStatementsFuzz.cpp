// libFuzzer target for SQL statements of every kind given to the query
// component, on an in-memory database holding tables t(a, b, s, m) with a
// unique index and rows, u referring to t, a view v over t, a function f
// and a procedure p. Each input starts from that same database, loaded from
// its image.
//
// The first byte chooses how the rest becomes the query's text (the mode
// bits of FuzzSQLText: 1 UTF-16LE, 4 tokens, 8 repeated), and bit 1 whether
// the query runs as ExecSQL or is opened and read to its end. Setting the
// text, running and reading either work or fail with an EQLVException that
// carries a code (or the dataset layer's own database error); afterwards
// the query takes the next text and the database answers a query of its own.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ComponentsFuzzSupport.h"
#include "FuzzSupport.h"
#include "engine/base/QLVException.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVQuery.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/startup/QLVEngine.h"
#include "engine/streams/QLVMemoryStream.h"
#include "platform/dataset/QLVDatabaseError.h"
#include "platform/os/QLVText.h"

namespace {

using qlv::fuzz::Fail;

constexpr std::u16string_view kSetup[] = {
    u"CREATE TABLE t (a INTEGER NOT NULL, b INTEGER, s VARCHAR(20), m MEMO)",
    u"CREATE UNIQUE INDEX ta ON t (a)",
    u"CREATE TABLE u (id INTEGER, ta INTEGER)",
    u"INSERT INTO t VALUES (1, 9, 'odd', 'one')",
    u"INSERT INTO t VALUES (2, 8, 'Even', NULL)",
    u"INSERT INTO t VALUES (3, 7, 'odd', 'three')",
    u"INSERT INTO u VALUES (10, 1)",
    u"CREATE VIEW v AS SELECT a, s FROM t WHERE b > 7",
    u"CREATE FUNCTION f(x: INTEGER): INTEGER;\r\nBEGIN RESULT := x * 3;\r\nEND;",
    u"CREATE PROCEDURE p(n: INTEGER);\r\nBEGIN UPDATE t SET b = n WHERE a = 1;\r\nEND;",
};

// What the database's own check reads: every object of the setup.
constexpr std::u16string_view kCheck = u"SELECT COUNT(*) FROM t, v WHERE f(t.a) > 0";
// The image holds the tables only: these come again after each load.
constexpr size_t kFirstDefinition = 7;

constexpr std::string_view kTokens[] = {
    "SELECT", "INSERT", "INTO",    "VALUES", "UPDATE", "SET",     "DELETE",  "FROM",   "WHERE",   "CREATE",
    "DROP",   "ALTER",  "TABLE",   "VIEW",   "INDEX",  "UNIQUE",  "FUNCTION", "PROCEDURE", "EXECUTE", "BEGIN",
    "END",    "RESULT", ":=",      "COMMIT", "ROLLBACK", "START", "TRANSACTION", "ADD",  "COLUMN",  "CONSTRAINT",
    "FOREIGN", "KEY",   "REFERENCES", "EMPTY", "RENAME", "TO",     "GET",     "TABLES", "AS",      "ON",
    "JOIN",   "GROUP",  "BY",      "ORDER",  "HAVING", "UNION",   "DISTINCT", "TOP",   "IF",      "EXISTS",
    "t",      "u",      "v",       "f",      "p",      "a",       "b",       "s",      "m",       "ta",
    "fk_t",   "x",      "(",       ")",      ",",      ";",       ".",       "*",      "=",       "<>",
    ">",      "+",      "-",       "AND",    "OR",     "NOT",     "NULL",    "IN",     "LIKE",    "BETWEEN",
    "1",      "0",      "2147483648", "'x'", "'it''s'", "?",      ":p",      "INTEGER", "VARCHAR(20)", "MEMO",
    "COUNT",  "SUM",    "\"",      "[a]",    "\r\n",
};

struct TEnvironment {
  TEnvironment() {
    qlv::StartEngine();
    Form = std::make_unique<qlv::TComponent>();
    Database = new qlv::TQLVDatabase(Form.get());
    Database->SetName("db");
    Database->SetDatabaseName("FUZZ");
    Database->SetInMemory(true);
    Database->Open();
    for (std::u16string_view sql : kSetup) {
      try {
        Query(sql)->ExecSQL();
      } catch (const std::exception& e) { Fail(std::string("the database cannot be made: ") + e.what()); }
    }
    Database->SaveDatabaseToStream(Image, qlv::caNone, 0, 65536);
    // Three rows of t, each with the two of v.
    if (CheckedCount() != 6) Fail("the database does not answer its own check");
  }
  std::unique_ptr<qlv::TQLVQuery> Query(std::u16string_view sql) {
    auto query = std::make_unique<qlv::TQLVQuery>(Form.get());
    // In this order: making a dataset in-memory names the "MEMORY" database.
    query->SetInMemory(true);
    query->SetDatabaseName("FUZZ");
    query->SQL().SetText(sql);
    return query;
  }
  // Rows of t joined with v whose f is positive.
  int32_t CheckedCount() {
    std::unique_ptr<qlv::TQLVQuery> check = Query(kCheck);
    check->Open();
    const int32_t count = check->Fields()[0]->AsInteger();
    check->Close();
    return count;
  }
  // The database as the setup left it.
  void Reset() {
    Image.SetPosition(0);
    Database->LoadDatabaseFromStream(Image);
    for (size_t i = kFirstDefinition; i < std::size(kSetup); ++i) {
      try {
        Query(kSetup[i])->ExecSQL();
      } catch (const qlv::EQLVException&) {
        // Kept by the load after all.
      }
    }
  }

  std::unique_ptr<qlv::TComponent> Form;
  qlv::TQLVDatabase* Database = nullptr;  // owned by the form
  qlv::TQLVMemoryStream Image;
};

TEnvironment& Environment() {
  static TEnvironment* environment = new TEnvironment();
  return *environment;
}

}  // namespace

namespace qlv::fuzz {

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  const std::string_view texts[] = {
      // Queries.
      "SELECT a, b + 1 AS c, s FROM t WHERE a > 1 AND s LIKE 'o%' ORDER BY 2 DESC",
      "SELECT a, f(a) FROM v WHERE a IN (1, 3)",
      "SELECT t.a, u.id FROM t JOIN u ON t.a = u.ta",
      "SELECT s, COUNT(*) FROM t GROUP BY s HAVING COUNT(*) > 1",
      "SELECT a FROM t UNION SELECT ta FROM u",
      "SELECT * FROM t WHERE a = ?",
      "GET TABLES",
      // Changes of rows.
      "INSERT INTO t VALUES (4, 6, 'new', 'memo')",
      "INSERT INTO t (a) VALUES (1)",
      "INSERT INTO u VALUES (11, 99)",
      "UPDATE t SET b = b + 1, s = 'x' WHERE a < 3",
      "DELETE FROM t WHERE a = 1",
      "DELETE FROM u",
      "START TRANSACTION; INSERT INTO t VALUES (5, 5, 'y', NULL); ROLLBACK",
      // Definitions.
      "CREATE TABLE w (id INTEGER, name VARCHAR(10))",
      "CREATE INDEX tb ON t (b)",
      "DROP INDEX t.ta",
      "ALTER TABLE t ADD COLUMN c INTEGER",
      "ALTER TABLE t DROP COLUMN m",
      "ALTER TABLE t MODIFY (b INTEGER NOT NULL)",
      "ALTER TABLE u DROP (CONSTRAINT fk_t)",
      "RENAME TABLE u TO u2",
      "EMPTY TABLE u",
      "DROP TABLE u",
      "CREATE VIEW w2 AS SELECT a FROM v",
      "DROP VIEW v",
      // Routines.
      "CREATE FUNCTION g(x: INTEGER): INTEGER;\r\nBEGIN RESULT := f(x) + 1;\r\nEND;",
      "EXECUTE p(3)",
      "DROP FUNCTION f",
      "DROP PROCEDURE p",
      // Text the scanner refuses.
      "\"",
      ") = ?",
      "SELECT 'unterminated",
      ";;",
  };
  for (std::string_view text : texts) {
    const bool isQuery = text.starts_with("SELECT") || text.starts_with("GET");
    Bytes b{static_cast<uint8_t>(isQuery ? 0x02 : 0x00)};
    b.insert(b.end(), text.begin(), text.end());
    seeds.push_back(b);
  }
  // Token soup, and a repeated join.
  seeds.push_back({0x04, 0, 57, 7, 50, 8, 57, 68, 80, 41, 42, 58});
  seeds.push_back({0xCA, ' ', 'J', 'O', 'I', 'N', ' ', 't'});
  return seeds;
}

void FuzzOne(std::span<const uint8_t> input) {
  if (input.empty()) return;
  TEnvironment& environment = Environment();
  environment.Reset();
  const uint8_t mode = input[0];
  const std::u16string text = FuzzSQLText(mode, input.subspan(1), kTokens, 20000);
  {
    std::unique_ptr<TQLVQuery> query = environment.Query(u"");
    Tolerated([&] { query->SQL().SetText(text); });
    if ((mode & 2) != 0) {
      Tolerated([&] {
        query->Open();
        for (query->First(); !query->Eof(); query->Next()) {
          for (TField* field : query->Fields()) static_cast<void>(field->AsString());
        }
      });
    } else {
      Tolerated([&] { query->ExecSQL(); });
    }
    Tolerated([&] { query->Close(); });
    // The query takes the next text.
    try {
      query->SQL().SetText(u"GET TABLES");
      query->Open();
    } catch (const std::exception& e) { Fail(std::string("the query is spoilt: ") + e.what()); }
    Expect(query->Active(), "the next text gives no result");
  }
  // The database, loaded again, answers its check as it did at first.
  int32_t count = 0;
  try {
    environment.Reset();
    count = environment.CheckedCount();
  } catch (const std::exception& e) { Fail(std::string("the database is spoilt: ") + e.what()); }
  if (count != 6) Fail("the database loaded again answers its check with " + std::to_string(count) + " rows");
}

}  // namespace qlv::fuzz
