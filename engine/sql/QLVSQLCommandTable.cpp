#include "engine/sql/QLVSQLCommandTable.h"

#include <array>

#include "engine/sql/QLVSQLSelect.h"

namespace qlv {

namespace {

// A SELECT standing for the whole command must read it to its end.
std::unique_ptr<TQLVSQLCommand> MakeWholeSelect(TQLVLexer* lexer, const TQLVSQLDatabaseParams& databaseParams,
                                                TQLVStoredFunction* storedFunction) {
  auto select = TQLVSQLCommand::Create<TQLVSQLSelect>(lexer, databaseParams, storedFunction);
  select->CheckCommandEnd();
  return select;
}

struct TCommandRow {
  const char* Name;
  TQLVSQLCommandMaker Maker;
};

// In the order of TQLVSQLCommandKind.
std::array<TCommandRow, kSQLCommandKindCount> gCommandRows = {{
    {"SELECT", &MakeWholeSelect},
    {"INSERT", nullptr},
    {"UPDATE", nullptr},
    {"DELETE", nullptr},
    {"CREATE TABLE", nullptr},
    {"CREATE INDEX", nullptr},
    {"CREATE VIEW", nullptr},
    {"CREATE DATABASE", nullptr},
    {"CREATE FUNCTION", nullptr},
    {"DROP TABLE", nullptr},
    {"DROP INDEX", nullptr},
    {"DROP VIEW", nullptr},
    {"DROP DATABASE", nullptr},
    {"DROP FUNCTION", nullptr},
    {"ALTER TABLE", nullptr},
    {"ALTER FUNCTION", nullptr},
    {"RENAME TABLE", nullptr},
    {"EMPTY TABLE", nullptr},
    {"START TRANSACTION", nullptr},
    {"COMMIT", nullptr},
    {"ROLLBACK", nullptr},
    {"EXECUTE FUNCTION", nullptr},
    {"IF", nullptr},
    {"BEGIN", nullptr},
    {"assignment", nullptr},
}};

TCommandRow& Row(TQLVSQLCommandKind kind) { return gCommandRows.at(static_cast<size_t>(kind)); }

}  // namespace

TQLVSQLCommandMaker SQLCommandMaker(TQLVSQLCommandKind kind) { return Row(kind).Maker; }

TQLVSQLCommandMaker SetSQLCommandMaker(TQLVSQLCommandKind kind, TQLVSQLCommandMaker maker) {
  TQLVSQLCommandMaker previous = Row(kind).Maker;
  Row(kind).Maker = maker;
  return previous;
}

const char* SQLCommandKindName(TQLVSQLCommandKind kind) { return Row(kind).Name; }

}  // namespace qlv
