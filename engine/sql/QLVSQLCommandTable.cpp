/*
 * Maps each kind of SQL command to the function that makes and parses its statement, and to the
 * words used for it in messages. The rows sit in one array indexed by the enum's value, so a new
 * kind needs its row at the same position. Lookups and replacements go through Row, and a replaced
 * maker holds for later lookups in the whole program until it is set again.
 */
#include "engine/sql/QLVSQLCommandTable.h"

#include <array>

#include "engine/sql/QLVDDLAlterTable.h"
#include "engine/sql/QLVDDLIndexStatements.h"
#include "engine/sql/QLVDDLTableStatements.h"
#include "engine/sql/QLVDDLViewStatements.h"
#include "engine/sql/QLVDatabaseStatements.h"
#include "engine/sql/QLVSQLDelete.h"
#include "engine/sql/QLVSQLInsert.h"
#include "engine/sql/QLVSQLProcedural.h"
#include "engine/sql/QLVSQLTransaction.h"
#include "engine/sql/QLVSQLUnion.h"
#include "engine/sql/QLVSQLUpdate.h"
#include "engine/sql/QLVStoredFunctionStatements.h"

namespace qlv {

namespace {

// A query expression standing for the whole command must read it to its
// end.
std::unique_ptr<TQLVSQLCommand> MakeWholeQuery(TQLVLexer* lexer, const TQLVSQLDatabaseParams& databaseParams,
                                               TQLVStoredFunction* storedFunction) {
  // Create has already parsed the query when it returns, so the token checked next is the first
  // one the parser did not use.
  auto query = TQLVSQLCommand::Create<TQLVSQLUnion>(lexer, databaseParams, storedFunction);
  query->CheckCommandEnd();
  return query;
}

// The enum fixes the array's size, so a row too many does not compile, while a row too few leaves
// an empty one at the end with null pointers.
struct TCommandRow {
  const char* Name;
  TQLVSQLCommandMaker Maker;
};

// In the order of TQLVSQLCommandKind.
std::array<TCommandRow, kSQLCommandKindCount> gCommandRows = {{
    {"SELECT", &MakeWholeQuery},
    {"INSERT", &MakeSQLCommand<TQLVSQLInsert>},
    {"UPDATE", &MakeSQLCommand<TQLVSQLUpdate>},
    {"DELETE", &MakeSQLCommand<TQLVSQLDelete>},
    {"CREATE TABLE", &MakeSQLCommand<TQLVDDLCreateTable>},
    {"CREATE INDEX", &MakeSQLCommand<TQLVDDLCreateIndex>},
    {"CREATE VIEW", &MakeSQLCommand<TQLVDDLCreateView>},
    {"CREATE DATABASE", &MakeSQLCommand<TQLVCreateDatabase>},
    {"CREATE FUNCTION", &MakeSQLCommand<TQLVCreateStoredFunction>},
    {"DROP TABLE", &MakeSQLCommand<TQLVDDLDropTable>},
    {"DROP INDEX", &MakeSQLCommand<TQLVDDLDropIndex>},
    {"DROP VIEW", &MakeSQLCommand<TQLVDDLDropView>},
    {"DROP DATABASE", &MakeSQLCommand<TQLVDropDatabase>},
    {"DROP FUNCTION", &MakeSQLCommand<TQLVDropStoredFunction>},
    {"ALTER TABLE", &MakeSQLCommand<TQLVDDLAlterTable>},
    {"ALTER FUNCTION", &MakeSQLCommand<TQLVAlterStoredFunction>},
    {"RENAME TABLE", &MakeSQLCommand<TQLVDDLRenameTable>},
    {"EMPTY TABLE", &MakeSQLCommand<TQLVDDLEmptyTable>},
    {"START TRANSACTION", &MakeSQLCommand<TQLVStartTransaction>},
    {"COMMIT", &MakeSQLCommand<TQLVCommit>},
    {"ROLLBACK", &MakeSQLCommand<TQLVRollback>},
    {"EXECUTE FUNCTION", &MakeSQLCommand<TQLVExecuteStoredFunction>},
    {"IF", &MakeSQLCommand<TQLVSQLIfThenElse>},
    {"BEGIN", &MakeSQLCommand<TQLVRSQLBeginEndCommandsBlock>},
    {"assignment", &MakeSQLCommand<TQLVSQLAssign>},
}};

// The at call throws std::out_of_range for a value beyond the rows. The reference lets
// SetSQLCommandMaker write into the row.
TCommandRow& Row(TQLVSQLCommandKind kind) { return gCommandRows.at(static_cast<size_t>(kind)); }

}  // namespace

TQLVSQLCommandMaker SQLCommandMaker(TQLVSQLCommandKind kind) { return Row(kind).Maker; }

TQLVSQLCommandMaker SetSQLCommandMaker(TQLVSQLCommandKind kind, TQLVSQLCommandMaker maker) {
  // Read before the write, so the caller can put the old maker back later. The row's name stays as
  // it is.
  TQLVSQLCommandMaker previous = Row(kind).Maker;
  Row(kind).Maker = maker;
  return previous;
}

const char* SQLCommandKindName(TQLVSQLCommandKind kind) { return Row(kind).Name; }

}  // namespace qlv
