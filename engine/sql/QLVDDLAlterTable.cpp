/*
 * Turns ALTER TABLE and RENAME TABLE into an action kind with its operands, then carries the
 * action out on a table component. Parsing settles AlterType first; that value selects the operand
 * parser and, at execution, the branch of ApplyAction. ExecSQL opens and closes the table to load
 * its definitions, lets ApplyAction edit them or change the table directly, and restructures only
 * when told that definitions changed. A comment change skips all this and goes to the session.
 */
#include "engine/sql/QLVDDLAlterTable.h"

#include <exception>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/components/QLVAdvFieldDefs.h"
#include "engine/components/QLVTable.h"
#include "engine/expressions/QLVExprParserMessages.h"
#include "engine/sql/QLVDDLMessages.h"
#include "engine/sql/QLVDDLSupport.h"
#include "engine/sql/QLVSQLMessages.h"

namespace qlv {

namespace {

bool IsRightParenthesis(const TToken& token) { return token.TokenType == tktRightParenthesis; }

}  // namespace

// The three name lists exist from construction on, because the parsers, ApplyAction and Assign
// dereference them without a null check.
TQLVDDLAlterTable::TQLVDDLAlterTable(TQLVLexer* lexer, const TQLVSQLDatabaseParams& databaseParams,
                                     TQLVStoredFunction* storedFunction)
    : TQLVDDLTableManipulation(lexer, databaseParams, storedFunction),
      DropColumnNamesList(std::make_unique<TQLVWideStringList>()),
      RenameColumnOldNamesList(std::make_unique<TQLVWideStringList>()),
      RenameColumnNewNamesList(std::make_unique<TQLVWideStringList>()) {}

TQLVDDLAlterTable::~TQLVDDLAlterTable() = default;

// ---------------------------------------------------------------- parsing

void TQLVDDLAlterTable::Parse() {
  // The current token is still TABLE here, so one read moves on to the table's name.
  if (!ReadNextToken()) RaiseQLV(30261, msg::SBlankSQLCommand);
  ParseTableName();
  ParseAlterAction();
  switch (AlterType) {
    case atAdd:
      ParseColumnList();
      break;
    case atDrop:
      ParseDropColumns();
      break;
    case atModify:
      // MODIFY and ALTER share this branch: either a COMMENT clause is read, which ExecSQL handles
      // apart from the other actions, or the text is a column list.
      if (ParseTableComment())
        FModifyComment = true;
      else
        ParseColumnList();
      break;
    case atRenameColumn:
      ParseRenameColumn();
      break;
    case atRenameTable:
      ParseNewTableName();
      break;
    case atDropConstraint:
      ParseDropConstraint();
      break;
    case atAddConstraintPrimaryKey:
      ParsePrimaryKeyConstraint();
      break;
    case atAddConstraintForeignKey:
      // CONSTRAINT before anything but FOREIGN KEY leaves the position.
      if (!ParseForeignKeyConstraint()) RaiseTokenExpected(11467, "FOREIGN KEY", Token);
      break;
    default:
      RaiseQLV(30350, msg::SNotImplementedYet);
  }
  // A column list reads its own closing parenthesis; any other action
  // opened with "(" must close it, so that no token is passed over unread.
  if (bLeftParethesis && AlterType != atAdd && AlterType != atModify) {
    if (!IsRightParenthesis(Token)) RaiseTokenExpected(50600, ")", Token);
    ReadNextToken();
  }
  // The base parse continues from the current token, so each branch above must have moved past the
  // last token of its own clause.
  TQLVDDLTableManipulation::Parse();
}

// Sets AlterType and leaves the current token where the matching operand parser starts. COLUMN is
// consumed as a filler word, while PRIMARY, FOREIGN and CONSTRAINT after ADD stay current for
// their own parsers. For ADD ( PRIMARY KEY ... the parenthesis is consumed and remembered in
// bLeftParethesis, and the type becomes atAddConstraintPrimaryKey.
void TQLVDDLAlterTable::ParseAlterAction() {
  if (Token.TokenType != tktReservedWord) RaiseAtToken(30253, msg::SAddDropOrAlterExpected);
  switch (Token.ReservedWord) {
    case rwADD:
      ExpectNextToken(0, 30161, {});
      if (Token.TokenType == tktLeftParenthesis) {
        bLeftParethesis = true;
        ExpectNextToken(0, 30161, {});
      }
      // Plain column addition is the default; only one of the key words below changes it.
      AlterType = atAdd;
      if (IsReservedWord(Token, rwCOLUMN))
        ReadNextToken();
      else if (IsReservedWord(Token, rwPRIMARY))
        AlterType = atAddConstraintPrimaryKey;
      else if (IsReservedWord(Token, rwFOREIGN) || IsReservedWord(Token, rwCONSTRAINT))
        AlterType = atAddConstraintForeignKey;
      break;
    case rwALTER:
      AlterType = atModify;
      ReadNextToken();
      if (IsReservedWord(Token, rwCOLUMN)) ReadNextToken();
      break;
    case rwMODIFY:
      AlterType = atModify;
      ReadNextToken();
      break;
    case rwDROP:
      ExpectNextToken(0, 30161, {});
      if (Token.TokenType == tktLeftParenthesis) {
        bLeftParethesis = true;
        ExpectNextToken(0, 30161, {});
      }
      AlterType = atDrop;
      if (IsReservedWord(Token, rwCOLUMN)) {
        ReadNextToken();
      } else if (IsReservedWord(Token, rwCONSTRAINT)) {
        AlterType = atDropConstraint;
        ReadNextToken();
      }
      break;
    case rwRENAME:
      ExpectNextToken(0, 30161, {});
      // TO directly after RENAME means the table itself is renamed; anything else starts a column
      // rename, with or without COLUMN.
      if (IsReservedWord(Token, rwTO)) {
        AlterType = atRenameTable;
        ReadNextToken();
      } else {
        AlterType = atRenameColumn;
        if (IsReservedWord(Token, rwCOLUMN)) ReadNextToken();
      }
      break;
    default:
      RaiseAtToken(30252, msg::SAddDropOrAlterExpected);
  }
}

// Handles a parenthesis that follows COLUMN, as in DROP COLUMN (a, b). In DROP (a, b) the
// parenthesis was already taken by ParseAlterAction, so the list is read bare here and Parse
// checks the closing one.
void TQLVDDLAlterTable::ParseDropColumns() {
  if (Token.TokenType != tktLeftParenthesis) {
    ParseNameList(DropColumnNamesList);
    return;
  }
  ReadNextToken();
  ParseNameList(DropColumnNamesList);
  if (!IsRightParenthesis(Token)) RaiseTokenExpected(50600, ")", Token);
  ReadNextToken();
}

void TQLVDDLAlterTable::ParseRenameColumn() {
  if (Token.TokenType == tktNone) RaiseAtToken(30161, {});
  // The text is copied because the next read replaces Token.
  const std::u16string oldName = Token.Text;
  ReadNextToken();
  if (!IsReservedWord(Token, rwTO)) RaiseTokenExpected(30352, "TO", Token);
  ExpectNextToken(0, 30161, {});
  // Both names are added only once the whole clause is read, so the lists stay equally long and an
  // index pairs old with new: RENAME a TO b puts a and b at the same position.
  RenameColumnOldNamesList->Add(oldName);
  RenameColumnNewNamesList->Add(Token.Text);
  ReadNextToken();
}

void TQLVDDLAlterTable::ParseNewTableName() {
  // Callers advance to this token without testing the result of the read, so the end of the
  // command has to be caught here.
  if (Token.TokenType == tktNone) RaiseAtToken(30161, {});
  NewTableName = Token.Text;
  ReadNextToken();
}

void TQLVDDLAlterTable::ParseDropConstraint() {
  // Leaving out CASCADE and RESTRICT means the same as RESTRICT.
  DropConstraintCascade = false;
  if (!IsNameToken(Token)) RaiseAtToken(11495, msg::SConstraintNameExpected);
  DropConstraintName = Token.Text;
  // The closing parenthesis of DROP ( CONSTRAINT name ) ends the clause.
  if (!ReadNextToken() || (bLeftParethesis && IsRightParenthesis(Token))) return;
  // With DROP (CONSTRAINT c CASCADE) the word is consumed here and the parenthesis after it is
  // left for Parse to check. Any other word is refused with 11496.
  if (IsReservedWord(Token, rwCASCADE))
    DropConstraintCascade = true;
  else if (!IsReservedWord(Token, rwRESTRICT))
    RaiseTokenExpected(11496, "CASCADE or RESTRICT", Token);
  ReadNextToken();
}

// ---------------------------------------------------------------- execution

void TQLVDDLAlterTable::ExecSQL(bool, bool, bool&) {
  TQLVBaseSession* session = FDatabaseParams.Session;
  if (session == nullptr) RaiseQLV(12100, msg::SNilPointer);
  // This path returns before the try block, so an error from the session keeps its own number
  // instead of being wrapped in 30265.
  if (FModifyComment) {
    session->SetTableComment(TableName, FComment);
    return;
  }
  // Keys written inside an added column list are not applied: refusing
  // them beats a success that silently dropped them.
  if (AlterType == atAdd &&
      (!PrimaryKeyFields.empty() || (FForeignKeyDefs != nullptr && FForeignKeyDefs->Count() > 0)))
    RaiseQLV(30350, msg::SNotImplementedYet);
  // Errors raised inside, 30347 included, are caught below and reported again as 30265 with their
  // text.
  try {
    std::unique_ptr<TQLVTable> table = CreateTargetTable();
    table->SetExclusive(true);
    // Opening loads the table's definitions into the restructure ones.
    table->Open();
    // The action runs on the closed table; the definitions loaded by opening it are what the
    // column and key actions edit.
    table->Close();
    std::string log;
    // The && matters: for actions that return False, such as a rename, RestructureTable is not
    // called at all. When it is called and fails, the log it filled goes into the message.
    if (ApplyAction(*table) && !table->RestructureTable(log)) RaiseQLV(30347, msg::SRestructureTableError, {log});
  } catch (const std::exception& e) {
    RaiseQLV(30265, msg::SErrorAlteringTable, {e.what()});
  }
}

bool TQLVDDLAlterTable::ApplyAction(TQLVTable& table) {
  switch (AlterType) {
    case atAdd:
      AddColumns(table);
      return true;
    case atDrop:
      DropColumns(table);
      return true;
    case atModify:
      ModifyColumns(table);
      return true;
    case atAddConstraintPrimaryKey:
      AddPrimaryIndexDef(table);
      return true;
    case atRenameColumn:
      // Takes effect at once, one field per pair of list entries, so nothing is left for a
      // restructure.
      for (int32_t i = 0; i < RenameColumnOldNamesList->Count(); ++i)
        table.RenameField(RenameColumnOldNamesList->GetStrings(i), RenameColumnNewNamesList->GetStrings(i));
      return false;
    case atRenameTable:
      table.RenameTable(NewTableName);
      return false;
    case atDropConstraint:
      table.DeleteConstraint(DropConstraintName, DropConstraintCascade);
      return false;
    case atAddConstraintForeignKey:
      // A missing definition list counts as an empty one.
      for (int32_t i = 0; FForeignKeyDefs != nullptr && i < FForeignKeyDefs->Count(); ++i)
        table.AddForeignKey(*FForeignKeyDefs->Items(i));
      return false;
    default:
      RaiseQLV(30350, msg::SNotImplementedYet);
  }
}

// Extends the restructure definitions, which start out with the table's present columns. The name
// check therefore catches a clash with an existing column, and also a name given twice in the
// statement, since the first one is in the list by then. Raising here comes before any
// restructure.
void TQLVDDLAlterTable::AddColumns(TQLVTable& table) {
  TQLVAdvFieldDefs& defs = table.RestructureFieldDefs();
  for (int32_t i = 0; i < SQLFieldDefs.GetCount(); ++i) {
    const TSQLFieldDef& column = SQLFieldDefs.GetDef(i);
    if (defs.Find(column.FieldName) != nullptr) RaiseQLV(30351, msg::SFieldByNameExists, {column.FieldName});
    AssignFieldDef(defs.AddFieldDef(), column);
  }
  AddUniqueIndexDefs(table);
}

// Removes the names from the restructure definitions only; the stored columns go when ExecSQL
// restructures the table.
void TQLVDDLAlterTable::DropColumns(TQLVTable& table) {
  for (int32_t i = 0; i < DropColumnNamesList->Count(); ++i)
    table.RestructureFieldDefs().DeleteFieldDef(DropColumnNamesList->GetStrings(i));
}

// Columns are matched by name and their definitions overwritten where they stand. An unknown name
// raises 30259 with the qualified name, for example T.C for column C of table T.
void TQLVDDLAlterTable::ModifyColumns(TQLVTable& table) {
  for (int32_t i = 0; i < SQLFieldDefs.GetCount(); ++i) {
    const TSQLFieldDef& column = SQLFieldDefs.GetDef(i);
    TQLVAdvFieldDef* def = table.RestructureFieldDefs().Find(column.FieldName);
    if (def == nullptr) RaiseQLV(30259, msg::SFieldNotFound, {TableName + u"." + column.FieldName});
    AssignFieldDef(*def, column);
  }
}

// The copy gets no lexer and none of the parsed state; Assign has to fill it before it can be
// executed.
std::unique_ptr<TQLVSQLCommand> TQLVDDLAlterTable::CreateCopy() const {
  return std::make_unique<TQLVDDLAlterTable>(nullptr, FDatabaseParams, LStoredFunction);
}

// The cast is unchecked, so the source must be an ALTER TABLE command or one derived from it. List
// contents are copied, which leaves each command with lists of its own.
void TQLVDDLAlterTable::Assign(const TQLVSQLCommand* source) {
  TQLVDDLTableManipulation::Assign(source);
  const auto& from = static_cast<const TQLVDDLAlterTable&>(*source);
  AlterType = from.AlterType;
  DropColumnNamesList->Assign(from.DropColumnNamesList.get());
  RenameColumnOldNamesList->Assign(from.RenameColumnOldNamesList.get());
  RenameColumnNewNamesList->Assign(from.RenameColumnNewNamesList.get());
  NewTableName = from.NewTableName;
  NewDatabaseName = from.NewDatabaseName;
  NewInMemory = from.NewInMemory;
  DropConstraintName = from.DropConstraintName;
  DropConstraintCascade = from.DropConstraintCascade;
  FModifyComment = from.FModifyComment;
}

// ---------------------------------------------------------------- RENAME TABLE

void TQLVDDLRenameTable::Parse() {
  // Unlike ALTER TABLE, this starts at the current token instead of moving past it first.
  if (!ReadCurrentToken()) RaiseQLV(30354, msg::SBlankSQLCommand);
  // No action word is parsed in this form, so the type is set directly; the inherited ExecSQL then
  // takes the rename branch.
  AlterType = atRenameTable;
  ParseTableName();
  if (!IsReservedWord(Token, rwTO)) RaiseTokenExpected(30355, "TO", Token);
  ReadNextToken();
  ParseNewTableName();
  // Calls the grandparent's parse on purpose: the ALTER TABLE one would look for a table name and
  // an action word again.
  TQLVDDLTableManipulation::Parse();
}

// Overridden so that a copy keeps this class and its Parse; the inherited Assign fills it.
std::unique_ptr<TQLVSQLCommand> TQLVDDLRenameTable::CreateCopy() const {
  return std::make_unique<TQLVDDLRenameTable>(nullptr, FDatabaseParams, LStoredFunction);
}

}  // namespace qlv
