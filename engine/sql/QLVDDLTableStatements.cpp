/*
 * Parses and runs the statements that create, drop and empty a table. Parse keeps the IF and
 * CASCADE choices in fields and ends with the base class's Parse. ExecSQL then makes a fresh table
 * component, asks it whether the table exists and, going by those fields, returns, raises or does
 * the real work. That work runs inside RunWrapped, so its failures carry the statement's own code,
 * while an error from the existence check passes as it is. A copied command receives the parsed
 * choices through Assign.
 */
#include "engine/sql/QLVDDLTableStatements.h"

#include <exception>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/components/QLVAdvFieldDefs.h"
#include "engine/components/QLVTable.h"
#include "engine/sql/QLVDDLMessages.h"
#include "engine/sql/QLVDDLSupport.h"
#include "engine/sql/QLVSQLMessages.h"

namespace qlv {

namespace {

// Runs `step`; any failure is raised again as `code` with its text.
template <class F>
void RunWrapped(int32_t code, std::string_view message, F&& step) {
  // Only exceptions derived from std::exception are caught; anything else passes through
  // unchanged. The new error takes just the text of the old one, so a caller sees `code` and not
  // the code of the inner failure.
  try {
    step();
  } catch (const std::exception& e) {
    RaiseQLV(code, message, {e.what()});
  }
}

// IF EXISTS after the current word: True when read, with the token after
// it current. `code` when IF is not followed by EXISTS.
bool ParseIfExists(TQLVSQLCommand& command, int32_t code) {
  // Without IF nothing is read, so the current token is still there for the caller to take as the
  // table name.
  if (!IsReservedWord(command.Token, rwIF)) return false;
  command.ReadNextToken();
  if (!IsReservedWord(command.Token, rwEXISTS)) RaiseTokenExpected(code, "EXISTS", command.Token);
  command.ReadNextToken();
  return true;
}

}  // namespace

// ---------------------------------------------------------------- CREATE TABLE

void TQLVDDLCreateTable::Parse() {
  if (!ReadNextToken()) RaiseQLV(30249, msg::SBlankSQLCommand);
  FIfNotExists = false;
  if (IsReservedWord(Token, rwIF)) {
    ReadNextToken();
    if (!IsReservedWord(Token, rwNOT)) RaiseTokenExpected(12464, "NOT EXISTS", Token);
    ReadNextToken();
    if (!IsReservedWord(Token, rwEXISTS)) RaiseTokenExpected(12465, "EXISTS", Token);
    ReadNextToken();
    FIfNotExists = true;
  }
  // These calls follow the order of the grammar, because each one starts at the token the one
  // before it left current.
  ParseTableName();
  ParseColumnList();
  ParseTableComment();
  TQLVDDLTableManipulation::Parse();
}

void TQLVDDLCreateTable::ExecSQL(bool, bool, bool&) {
  std::unique_ptr<TQLVTable> table = CreateTargetTable();
  if (table->Exists()) {
    if (FIfNotExists) return;
    RaiseQLV(30247, msg::STableAlreadyExists, {table->TableName()});
  }
  RunWrapped(30248, msg::SErrorCreatingTable, [&] {
    // The definitions must be on the component before CreateTable uses them. They are added inside
    // the wrapper, so a failure to add one is also reported as 30248.
    AddPrimaryIndexDef(*table);
    AddUniqueIndexDefs(*table);
    if (FForeignKeyDefs != nullptr) table->ForeignKeyDefs().Assign(*FForeignKeyDefs);
    table->SetComment(FComment);
    table->CreateTable();
  });
}

std::unique_ptr<TQLVSQLCommand> TQLVDDLCreateTable::CreateCopy() const {
  return std::make_unique<TQLVDDLCreateTable>(nullptr, FDatabaseParams, LStoredFunction);
}

void TQLVDDLCreateTable::Assign(const TQLVSQLCommand* source) {
  TQLVDDLTableManipulation::Assign(source);
  // The cast is unchecked: `source` must be a TQLVDDLCreateTable.
  FIfNotExists = static_cast<const TQLVDDLCreateTable*>(source)->FIfNotExists;
}

// ---------------------------------------------------------------- DROP TABLE

void TQLVDDLDropTable::Parse() {
  if (!ReadNextToken()) RaiseQLV(30251, msg::SBlankSQLCommand);
  FCascade = false;
  // Dropping a missing table is never an error: IF EXISTS changes nothing.
  ParseIfExists(*this, 12463);
  ParseTableName();
  if (IsReservedWord(Token, rwCASCADE)) {
    FCascade = true;
    ReadNextToken();
  } else if (IsReservedWord(Token, rwRESTRICT)) {
    // RESTRICT is read past but stores nothing: FCascade is already false, the same as when
    // neither word is written.
    ReadNextToken();
  }
  TQLVDDLTableManipulation::Parse();
}

void TQLVDDLDropTable::ExecSQL(bool, bool, bool&) {
  std::unique_ptr<TQLVTable> table = CreateTargetTable();
  // Exclusive use is set before the component does anything with the table, so it already holds
  // for the delete.
  table->SetExclusive(true);
  if (!table->Exists()) return;
  RunWrapped(30250, msg::SErrorDroppingTable, [&] { table->DeleteTable(FCascade); });
}

std::unique_ptr<TQLVSQLCommand> TQLVDDLDropTable::CreateCopy() const {
  return std::make_unique<TQLVDDLDropTable>(nullptr, FDatabaseParams, LStoredFunction);
}

void TQLVDDLDropTable::Assign(const TQLVSQLCommand* source) {
  TQLVDDLTableManipulation::Assign(source);
  FCascade = static_cast<const TQLVDDLDropTable*>(source)->FCascade;
}

// ---------------------------------------------------------------- EMPTY TABLE

void TQLVDDLEmptyTable::Parse() {
  if (!ReadNextToken()) RaiseQLV(12461, msg::SBlankSQLCommand);
  // Storing the result also clears the field when IF is absent, so a second Parse does not keep an
  // old choice.
  FIfExists = ParseIfExists(*this, 12462);
  ParseTableName();
  TQLVDDLTableManipulation::Parse();
}

void TQLVDDLEmptyTable::ExecSQL(bool, bool, bool&) {
  std::unique_ptr<TQLVTable> table = CreateTargetTable();
  const bool exists = table->Exists();
  if (!exists && !FIfExists) RaiseQLV(12457, msg::STableNotExists, {table->TableName()});
  table->SetExclusive(true);
  if (!exists) return;
  RunWrapped(12458, msg::SErrorEmptyingTable, [&] { table->EmptyTable(); });
}

std::unique_ptr<TQLVSQLCommand> TQLVDDLEmptyTable::CreateCopy() const {
  return std::make_unique<TQLVDDLEmptyTable>(nullptr, FDatabaseParams, LStoredFunction);
}

void TQLVDDLEmptyTable::Assign(const TQLVSQLCommand* source) {
  TQLVDDLTableManipulation::Assign(source);
  FIfExists = static_cast<const TQLVDDLEmptyTable*>(source)->FIfExists;
}

}  // namespace qlv
