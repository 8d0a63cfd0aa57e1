// The statement classes by the words that start a command.
//
// The processor's dispatch reads the first word (and for CREATE, DROP,
// ALTER, RENAME, EMPTY and EXECUTE the second) and asks this table for the
// class of the statement. A row stays empty while the engine has no class
// for it; tests replace rows with recording classes.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/sql/QLVSQLCommand.h"

namespace qlv {

enum class TQLVSQLCommandKind : uint8_t {
  QueryExpression,
  Insert,
  Update,
  Delete,
  CreateTable,
  CreateIndex,
  CreateView,
  CreateDatabase,
  CreateStoredFunction,
  DropTable,
  DropIndex,
  DropView,
  DropDatabase,
  DropStoredFunction,
  AlterTable,
  AlterStoredFunction,
  RenameTable,
  EmptyTable,
  StartTransaction,
  Commit,
  Rollback,
  ExecuteStoredFunction,
  IfThenElse,
  BeginEndBlock,
  Assign,
};
inline constexpr int kSQLCommandKindCount = static_cast<int>(TQLVSQLCommandKind::Assign) + 1;

// Constructs a statement on the lexer's current token and has it parse
// itself.
using TQLVSQLCommandMaker = std::unique_ptr<TQLVSQLCommand> (*)(TQLVLexer* lexer,
                                                                const TQLVSQLDatabaseParams& databaseParams,
                                                                TQLVStoredFunction* storedFunction);

template <class T>
std::unique_ptr<TQLVSQLCommand> MakeSQLCommand(TQLVLexer* lexer, const TQLVSQLDatabaseParams& databaseParams,
                                               TQLVStoredFunction* storedFunction) {
  return TQLVSQLCommand::Create<T>(lexer, databaseParams, storedFunction);
}

// The class for `kind`; nullptr while the engine has none.
TQLVSQLCommandMaker SQLCommandMaker(TQLVSQLCommandKind kind);
// Replaces one row; answers the row it replaced.
TQLVSQLCommandMaker SetSQLCommandMaker(TQLVSQLCommandKind kind, TQLVSQLCommandMaker maker);
// The statement's words, as "CREATE TABLE", for messages.
const char* SQLCommandKindName(TQLVSQLCommandKind kind);

}  // namespace qlv
