// libFuzzer target for the table, index and view definition statements.
//
// The first byte chooses how the rest becomes one statement:
//   bit 0  each byte picks a token from a list of the statements' words,
//          names, numbers and symbols (after a statement start the second
//          byte picks); otherwise each byte is one character (Latin-1)
//   bit 1  the statement runs against a MEMORY database once it parsed
//   bit 2  the text is a column's type and options, given to up to 10,000
//          columns of CREATE TABLE t ( … ) (run up to 500)
// Every statement parses (and runs), or fails with an EQLVException that
// carries a code; the parsers' own messages name a line and column. After
// each input the tables it made are dropped, which fails while anything
// still holds them: a failed statement holds no table.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "engine/base/QLVException.h"
#include "engine/components/QLVComponentsUnit.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVTable.h"
#include "engine/sql/QLVSQLCommandTable.h"

namespace {

using qlv::fuzz::Fail;

constexpr std::string_view kStarts[] = {
    "CREATE TABLE t (",   "CREATE TABLE IF NOT EXISTS u (", "CREATE UNIQUE INDEX ix ON t (", "CREATE INDEX ", "DROP INDEX ",
    "DROP TABLE ",        "EMPTY TABLE ",                   "CREATE TABLE MEMORY u (",
    "CREATE VIEW v ",     "DROP VIEW ",
};

constexpr std::string_view kTokens[] = {
    "a",           "b",
    "t",           "u",
    "ix",          "(",
    ")",           ",",
    ".",           "INTEGER",
    "VARCHAR",     "VARCHAR(40)",
    "DECIMAL",     "NUMERIC(3)",
    "GUID",        "BLOB",
    "MEMO",        "DATE",
    "DOUBLE",      "AUTOINC",
    "AUTOINCBYTE", "LARGEINT",
    "SMALLINT",    "BOOLEAN",
    "FOO",         "NOT",
    "NULL",        "DEFAULT",
    "CURRENT_DATE", "1",
    "0",           "2147483648",
    "99999999999999999999", "9223372036854775807",
    "'x'",         "MINVALUE",
    "MAXVALUE",    "NOMINVALUE",
    "NOMAXVALUE",  "INCREMENT",
    "INITIALVALUE", "CYCLED",
    "NOCYCLED",    "BLOBBLOCKSIZE",
    "BLOBCOMPRESSIONMODE", "BLOBCOMPRESSIONALGORITHM",
    "ZLIB",        "PPMI",
    "PRIMARY",     "KEY",
    "UNIQUE",      "CONSTRAINT",
    "FOREIGN",     "REFERENCES",
    "MATCH",       "FULL",
    "ON",          "DELETE",
    "UPDATE",      "CASCADE",
    "SET",         "NO",
    "ACTION",      "RESTRICT",
    "ASC",         "DESC",
    "NOCASE",      "CASE",
    "COMMENT",     "IF",
    "EXISTS",      "MEMORY",
    "TABLE",       "INDEX",
    "+",           "-",
    "VIEW",        "AS",
    "SELECT",      "FROM",
    "WITH",        "CHECK",
    "OPTION",      "*",
};

// The codes whose messages end with the position of a token.
bool IsPositionedCode(int32_t code) {
  return (code >= 30226 && code <= 30237) || (code >= 30244 && code <= 30246) ||
         (code >= 30267 && code <= 30274) || (code >= 30278 && code <= 30281) || (code >= 30290 && code <= 30295) ||
         code == 30327 || code == 30161 || (code >= 11467 && code <= 11478) || code == 11963 ||
         (code >= 12517 && code <= 12520) || (code >= 11236 && code <= 11243) || code == 11301 || code == 11302 ||
         (code >= 12462 && code <= 12465) || code == 2011 || (code >= 50570 && code <= 50572) ||
         (code >= 12586 && code <= 12597) || code == 12599 || code == 12600 || code == 12602 || code == 12604;
}

struct TFuzzEngine {
  TFuzzEngine() {
    qlv::StartComponentsUnit();
    Form = std::make_unique<qlv::TComponent>();
    auto* database = new qlv::TQLVDatabase(Form.get());
    database->SetName("fz");
    database->SetDatabaseName("MEMORY");
    database->SetInMemory(true);
    database->Open();
    Defaults.ParamsSet = true;
    Defaults.DatabaseName = "MEMORY";
    Defaults.InMemory = true;
  }
  std::unique_ptr<qlv::TComponent> Form;
  qlv::TQLVSQLDatabaseParams Defaults;
};

TFuzzEngine& Engine() {
  static TFuzzEngine* engine = new TFuzzEngine();
  return *engine;
}

qlv::TQLVSQLCommandMaker MakerFor(const qlv::TToken& first, const qlv::TToken& second) {
  using qlv::TQLVSQLCommandKind;
  const bool index = qlv::IsReservedWord(second, qlv::rwINDEX) || qlv::IsReservedWord(second, qlv::rwUNIQUE);
  const bool table = qlv::IsReservedWord(second, qlv::rwTABLE);
  // Views parse; without a session they run no further than its check.
  if (qlv::IsReservedWord(second, qlv::rwVIEW)) {
    if (qlv::IsReservedWord(first, qlv::rwCREATE)) return qlv::SQLCommandMaker(TQLVSQLCommandKind::CreateView);
    if (qlv::IsReservedWord(first, qlv::rwDROP)) return qlv::SQLCommandMaker(TQLVSQLCommandKind::DropView);
  }
  if (qlv::IsReservedWord(first, qlv::rwCREATE) && (index || table))
    return qlv::SQLCommandMaker(index ? TQLVSQLCommandKind::CreateIndex : TQLVSQLCommandKind::CreateTable);
  if (qlv::IsReservedWord(first, qlv::rwDROP) && (index || table))
    return qlv::SQLCommandMaker(index ? TQLVSQLCommandKind::DropIndex : TQLVSQLCommandKind::DropTable);
  if (qlv::IsReservedWord(first, qlv::rwEMPTY) && table) return qlv::SQLCommandMaker(TQLVSQLCommandKind::EmptyTable);
  return nullptr;
}

void RunStatement(const std::u16string& text, bool run) {
  qlv::TQLVLexer lexer(text, nullptr);
  if (!lexer.GetNextCommand()) return;
  qlv::TToken first, second;
  lexer.GetCurrentToken(first);
  lexer.GetNextToken(second);
  const qlv::TQLVSQLCommandMaker maker = MakerFor(first, second);
  if (maker == nullptr) return;
  std::unique_ptr<qlv::TQLVSQLCommand> command = maker(&lexer, Engine().Defaults, nullptr);
  if (!run) return;
  bool readOnly = false;
  command->ExecSQL(true, false, readOnly);
}

// Every table an input may have made opens exclusively and goes.
void DropTables() {
  for (const char16_t* name : {u"t", u"u"}) {
    qlv::TQLVTable table;
    table.SetDatabaseName("MEMORY");
    table.SetInMemory(true);
    table.SetTableName(name);
    if (!table.Exists()) continue;
    // Deleting needs the table free of every cursor and lock.
    try {
      table.DeleteTable(false);
    } catch (const std::exception& e) {
      Fail(std::string("a table stays held after a statement: ") + e.what());
    }
  }
}

}  // namespace

namespace qlv::fuzz {

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  for (std::string_view text : {
           "CREATE TABLE t (id AUTOINC, name VARCHAR(40) NOT NULL, PRIMARY KEY (id))",
           "CREATE TABLE t (a INTEGER UNIQUE, b INTEGER CONSTRAINT c UNIQUE) COMMENT 'x'",
           "CREATE TABLE t (id AUTOINC(INCREMENT 5, INITIALVALUE 100, MAXVALUE 1000, CYCLED), p DECIMAL(10,2), "
           "d DATE DEFAULT CURRENT_DATE, g GUID, b BLOB BLOBBLOCKSIZE 512 BLOBCOMPRESSIONALGORITHM ZLIB)",
           "CREATE TABLE u (a INTEGER, b INTEGER, CONSTRAINT pk PRIMARY KEY (a, b NOCASE DESC), "
           "FOREIGN KEY (a) REFERENCES t ON DELETE CASCADE ON UPDATE SET NULL)",
           "CREATE TABLE t (id AUTOINC(DOUBLE))", "CREATE TABLE t (a INTEGER DEFAULT 1 DEFAULT 2)",
           "CREATE UNIQUE INDEX ix ON t (name NOCASE, id DESC)", "DROP INDEX t.ix x", "EMPTY TABLE IF EXISTS t",
           "DROP TABLE IF EXISTS t CASCADE", "CREATE TABLE t (a VARCHAR(2147483647))",
           "CREATE TABLE t (a AUTOINC(INCREMENT 99999999999999999999))",
           "CREATE VIEW IF NOT EXISTS v (x, y) AS SELECT a, 'O''B' FROM t WITH CHECK OPTION COMMENT 'c'",
           "DROP VIEW IF EXISTS v CASCADE"}) {
    Bytes b{0x02};
    b.insert(b.end(), text.begin(), text.end());
    seeds.push_back(b);
  }
  // 10,000 columns of one kind.
  const std::string_view column = "INTEGER NOT NULL DEFAULT 1";
  Bytes repeated{0x06, 0xFF, 0xFF};
  repeated.insert(repeated.end(), column.begin(), column.end());
  seeds.push_back(repeated);
  // Token soup after CREATE TABLE t (.
  seeds.push_back({0x03, 0, 0, 9, 7, 1, 10, 5, 29, 6, 6});
  return seeds;
}

void FuzzOne(std::span<const uint8_t> input) {
  if (input.empty()) return;
  TFuzzInput in(input);
  const uint8_t mode = in.Byte();
  std::u16string text;
  size_t repeat = 1;
  if (mode & 4) repeat = 1 + in.Int<uint16_t>() % 10000;
  if (mode & 1) {
    const std::string_view start = kStarts[in.Byte() % std::size(kStarts)];
    text.assign(start.begin(), start.end());
    for (uint8_t b : in.Rest()) {
      const std::string_view token = kTokens[b % std::size(kTokens)];
      text.append(token.begin(), token.end());
      text.push_back(u' ');
    }
  } else {
    const std::span<const uint8_t> rest = in.Rest();
    text.assign(rest.begin(), rest.end());
  }
  if (mode & 4) {
    // The text is a column's type and options; each copy gets a name.
    std::u16string columns;
    for (size_t i = 0; i < repeat; ++i) {
      const std::string name = (i ? ", c" : "c") + std::to_string(i) + " ";
      columns.append(name.begin(), name.end());
      columns += text;
    }
    text = u"CREATE TABLE t (" + columns + u")";
  }
  // The engine checks a new table's columns pairwise: past a few thousand
  // columns only the parser is under test here.
  const bool run = (mode & 2) != 0 && repeat <= 500;
  try {
    RunStatement(text, run);
  } catch (const EQLVException& e) {
    if (e.NativeError() <= 0) Fail("an error without a code");
    if (IsPositionedCode(e.NativeError()) && e.Message().find(" at line ") == std::string::npos)
      Fail("a parser error without its position: " + e.Message());
  }
  DropTables();
}

}  // namespace qlv::fuzz
