// INSERT, UPDATE, DELETE and transaction statements of any text over a
// MEMORY table t(a integer, b integer, s string(20)) with three rows and a
// unique index on a, and a memo table m. Each command runs or raises
// EQLVException with a code (or, for a refused post, the dataset's database
// error); afterwards no transaction is left open and t still opens.
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "engine/base/QLVException.h"
#include "engine/components/QLVComponentsUnit.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVTable.h"
#include "engine/sql/QLVSQLCommand.h"
#include "engine/sql/QLVSQLProcessor.h"
#include "engine/sql/QLVTableAODataset.h"
#include "engine/values/QLVVariant.h"
#include "platform/dataset/QLVDatabaseError.h"

namespace qlv::fuzz {

namespace {

// Runs arbitrary SQL text through the lexer, the parser and command execution against real tables
// in an in-memory database. One environment, built on first use, keeps that database open for the
// whole process, while the tables are dropped and rebuilt before each input so that rows changed
// by one script do not reach the next. FuzzOne draws commands from a single lexer, runs them one
// by one, then rolls back what is still open and reopens t.
struct TEnvironment {
  TEnvironment() {
    StartComponentsUnit();
    SetAODatasetFactory(CreateTableAODataset);
    Form = std::make_unique<TComponent>();
    Database = new TQLVDatabase(Form.get());
    Database->SetName("db");
    Database->SetDatabaseName("MEMORY");
    Database->SetInMemory(true);
    Database->Open();
  }
  std::unique_ptr<TComponent> Form;
  TQLVDatabase* Database = nullptr;  // owned by the form
};

TEnvironment& Environment() {
  static TEnvironment environment;
  return environment;
}

// The database is found by the name "db", which TEnvironment gives it, so Environment() must have
// run before a table from here is used.
std::unique_ptr<TQLVTable> Table(const std::u16string& name) {
  auto table = std::make_unique<TQLVTable>();
  table->SetDatabaseName("db");
  table->SetInMemory(true);
  table->SetTableName(name);
  return table;
}

void MakeTables() {
  auto t = Table(u"t");
  // The tables outlive the objects that created them, so from the second input on they are
  // normally still there and must go before CreateTable.
  if (t->Exists()) t->DeleteTable(false);
  t->FieldDefs().Add("a", ftInteger);
  t->FieldDefs().Add("b", ftInteger);
  t->FieldDefs().Add("s", ftString, 20);
  t->IndexDefs().Add({"ByA", "a", "", "", ixPrimary | ixUnique});
  t->CreateTable();
  t->Open();
  for (int32_t i = 1; i <= 3; ++i) {
    t->Insert();
    TQLVVariant v;
    v.SetAsInteger(i);
    t->SetFieldValue(v, 0, false);
    TQLVVariant w;
    // Gives the rows (1, 10), (2, 20) and (3, 30); s is left unset.
    w.SetAsInteger(10 * i);
    t->SetFieldValue(w, 1, false);
    t->Post();
  }
  t->Close();
  auto m = Table(u"m");
  if (m->Exists()) m->DeleteTable(false);
  m->FieldDefs().Add("k", ftInteger);
  m->FieldDefs().Add("note", ftMemo);
  m->CreateTable();
}

}  // namespace

std::vector<Bytes> Seeds() {
  // The second script stores a = 9 through a reordered column list, then inserts a = 9 again,
  // which the unique index has to refuse. The last one holds numbers far out of range and a string
  // longer than the column's 20 characters.
  const char* scripts[] = {
      "INSERT INTO t VALUES (4, 40, 'd')",
      "INSERT INTO t (b, a) VALUES (1, 9); INSERT INTO t VALUES (9, 1, 'x')",
      "INSERT INTO t SELECT a + 10, b, s FROM t WHERE a > 1",
      "INSERT INTO m VALUES (1, 'memo text'); UPDATE m SET note = note + '!' WHERE k = 1",
      "UPDATE t SET a = b, b = a WHERE a <= 2",
      "UPDATE t SET b = b + 10 WHERE b > 0 ORDER BY b",
      "UPDATE MEMORY t x SET s = 'q' WHERE x.a = 1",
      "DELETE FROM t WHERE a = 2 OR b > 20",
      "START TRANSACTION; DELETE FROM t; INSERT INTO t VALUES (1, 1, 'a'); ROLLBACK",
      "START TRANSACTION; UPDATE t SET s = 'c'; COMMIT FLUSH",
      "INSERT INTO t (a, b, s) VALUES (99999999999999999999, 1e400, 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx')",
  };
  std::vector<Bytes> seeds;
  for (const char* script : scripts) {
    Bytes seed;
    PutChars(seed, script);
    seeds.push_back(std::move(seed));
  }
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  TEnvironment& environment = Environment();
  MakeTables();
  std::u16string script;
  // Each byte becomes one character from 0 to 255, so the script has no characters above U+00FF,
  // but zero characters can occur.
  for (uint8_t byte : data) script += static_cast<char16_t>(byte);
  TQLVSQLDatabaseParams defaults;
  environment.Database->Handle()->SetDatabaseParams(defaults);
  // The processor receives a pointer to the defaults, so they are declared first and outlive it.
  TQLVBaseSQLProcessor processor(nullptr, &defaults);
  try {
    TQLVLexer lexer(script, nullptr);
    // The limit also ends the loop when the lexer keeps raising, since a failed turn counts as one
    // of the eight.
    for (int32_t commands = 0; commands < 8; ++commands) {
      // Handling errors inside the loop lets the commands after a failed one still run, against
      // whatever state it left.
      try {
        if (!lexer.GetNextCommand()) break;
        TToken first;
        lexer.GetCurrentToken(first);
        std::unique_ptr<TQLVSQLCommand> command = processor.ParseSQLCommand(lexer, first);
        bool readOnly = false;
        command->ExecSQL(true, true, readOnly);
        Expect(command->RowsAffected >= 0, "a negative row count");
      } catch (const EQLVException& e) {
        Expect(e.NativeError() != 0, "an engine error without a code");
      } catch (const EDatabaseError& e) {
        Expect(e.what()[0] != '\0', "a database error without a text");
      }
    }
  } catch (const EQLVException& e) {
    Expect(e.NativeError() != 0, "an engine error without a code");
  }
  // A script can start a transaction and end, or fail, before its COMMIT. The database is shared,
  // so an open transaction would carry over into the next input's MakeTables.
  if (environment.Database->InTransaction()) environment.Database->Rollback();
  // A new table object is opened outside any handler, so a t that no longer opens ends the run.
  auto t = Table(u"t");
  t->Open();
  t->Close();
}

}  // namespace qlv::fuzz
