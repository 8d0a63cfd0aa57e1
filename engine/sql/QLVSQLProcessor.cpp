/*
 * Turns SQL text into statement objects and runs them. DispatchKind reads the first word of a
 * command, and for some statements the second, to pick a kind; ParseSQLCommand looks up the maker
 * for that kind and calls it on the same lexer. OpenQuery chooses between RunScript, which parses
 * and runs the commands one after another, and RunPreparedCommands, which runs the commands kept
 * in FQueryList again. Both go through TakeResult, which adds to FRowsAffected and replaces
 * FCursor. FCursor comes from a command's result, so it is cleared before that command is freed.
 */
#include "engine/sql/QLVSQLProcessor.h"

#include <cstring>
#include <string_view>

#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/sql/QLVSQLCommand.h"
#include "engine/sql/QLVSQLCommandTable.h"
#include "engine/sql/QLVSQLCursorCommand.h"
#include "engine/sql/QLVSQLMessages.h"
#include "engine/values/QLVSQLParams.h"

namespace qlv {

namespace {

using Kind = TQLVSQLCommandKind;

// The second word of CREATE, DROP, ALTER, EXECUTE and EMPTY; rwNone marks
// the end of a list.
struct TSecondWord {
  TReservedWord Word;
  // In the closing rwNone row this value is a filler: the search stops at rwNone before it could
  // return it.
  Kind CommandKind;
};

// UNIQUE leads to the index statement by itself: for CREATE UNIQUE INDEX the lexer stops at
// UNIQUE, and the rest is left to the statement's parser. FUNCTION and PROCEDURE share one kind,
// here and in the other lists.
constexpr TSecondWord kCreateWords[] = {
    {rwTABLE, Kind::CreateTable},       {rwUNIQUE, Kind::CreateIndex},
    {rwINDEX, Kind::CreateIndex},       {rwVIEW, Kind::CreateView},
    {rwDATABASE, Kind::CreateDatabase}, {rwFUNCTION, Kind::CreateStoredFunction},
    {rwPROCEDURE, Kind::CreateStoredFunction}, {rwNone, Kind::QueryExpression}};
constexpr TSecondWord kDropWords[] = {
    {rwTABLE, Kind::DropTable},       {rwINDEX, Kind::DropIndex},
    {rwVIEW, Kind::DropView},         {rwDATABASE, Kind::DropDatabase},
    {rwFUNCTION, Kind::DropStoredFunction}, {rwPROCEDURE, Kind::DropStoredFunction},
    {rwNone, Kind::QueryExpression}};
constexpr TSecondWord kAlterWords[] = {{rwTABLE, Kind::AlterTable},
                                       {rwFUNCTION, Kind::AlterStoredFunction},
                                       {rwPROCEDURE, Kind::AlterStoredFunction},
                                       {rwNone, Kind::QueryExpression}};
constexpr TSecondWord kExecuteWords[] = {{rwFUNCTION, Kind::ExecuteStoredFunction},
                                         {rwPROCEDURE, Kind::ExecuteStoredFunction},
                                         {rwNone, Kind::QueryExpression}};
constexpr TSecondWord kEmptyWords[] = {{rwTABLE, Kind::EmptyTable}, {rwNone, Kind::QueryExpression}};

// Moves to the word after the current one and picks its row. At the end of
// the command `endCode` at the last token read; a word not in `words`
// `wrongCode` at that word.
Kind SecondWordKind(TQLVLexer& lexer, TToken& token, const TSecondWord* words, int32_t wrongCode,
                    int32_t endCode) {
  if (!lexer.GetNextToken(token)) RaiseQLV(endCode, msg::SUnexpectedEndOfCommand, {token.LineNum, token.ColumnNum});
  // A name or a number in this place skips the search and ends in the same wrong-word error as an
  // unlisted reserved word.
  if (token.TokenType == tktReservedWord)
    for (const TSecondWord* w = words; w->Word != rwNone; ++w)
      if (token.ReservedWord == w->Word) return w->CommandKind;
  RaiseQLV(wrongCode, msg::SObjectTypeKeywordExpected, {token.Text, token.LineNum, token.ColumnNum});
}

// Covers the statements whose first word settles the kind, so the lexer does not move. On false
// `kind` is left as it was, and the caller goes on to the statements that need a second word.
bool IsOneWordStatement(TReservedWord word, Kind& kind) {
  switch (word) {
    case rwSELECT:
    case rwGET:
      kind = Kind::QueryExpression;
      return true;
    case rwINSERT:
      kind = Kind::Insert;
      return true;
    case rwUPDATE:
      kind = Kind::Update;
      return true;
    case rwDELETE:
      kind = Kind::Delete;
      return true;
    case rwSTART:
      kind = Kind::StartTransaction;
      return true;
    case rwCOMMIT:
      kind = Kind::Commit;
      return true;
    case rwROLLBACK:
      kind = Kind::Rollback;
      return true;
    case rwIF:
      kind = Kind::IfThenElse;
      return true;
    case rwBEGIN:
      kind = Kind::BeginEndBlock;
      return true;
    default:
      return false;
  }
}

// The row of the command starting at `token`; the lexer stands where the
// statement's parser starts.
Kind DispatchKind(TQLVLexer& lexer, TToken& token) {
  // RESULT is a reserved word, yet it can be the target of an assignment, so it is tested together
  // with plain names. The token after it is only looked at, not taken: the assignment's parser
  // still has to see the target as its current token.
  if (token.TokenType != tktReservedWord || token.ReservedWord == rwRESULT) {
    TToken next;
    if (lexer.LookNextToken(next) && next.TokenType == tktAssign) return Kind::Assign;
    if (token.TokenType == tktLeftParenthesis) return Kind::QueryExpression;
    RaiseQLV(30154, msg::SSQLTokenExpected, {token.Text, token.LineNum, token.ColumnNum});
  }
  Kind kind = Kind::QueryExpression;
  if (IsOneWordStatement(token.ReservedWord, kind)) return kind;
  switch (token.ReservedWord) {
    // Two error codes go with each of these statements: the first for a wrong second word, the
    // second for a command that ends too early. CREATE followed by an unlisted word gives 30147,
    // CREATE alone 30148.
    case rwCREATE:
      return SecondWordKind(lexer, token, kCreateWords, 30147, 30148);
    case rwDROP:
      return SecondWordKind(lexer, token, kDropWords, 30149, 30150);
    case rwALTER:
      return SecondWordKind(lexer, token, kAlterWords, 30151, 30152);
    case rwEXECUTE:
      return SecondWordKind(lexer, token, kExecuteWords, 12176, 12177);
    case rwEMPTY:
      return SecondWordKind(lexer, token, kEmptyWords, 12459, 12460);
    case rwRENAME:
      // The rename parser starts at the table's name, TABLE or not.
      if (!lexer.GetNextToken(token)) RaiseQLV(30353, msg::SUnexpectedEndOfCommand, {token.LineNum, token.ColumnNum});
      if (IsReservedWord(token, rwTABLE)) lexer.GetNextToken(token);
      return Kind::RenameTable;
    default:
      RaiseQLV(30153, msg::SSQLTokenExpected, {token.Text, token.LineNum, token.ColumnNum});
  }
}

}  // namespace

// ---- TQLVBaseSQLProcessor ----

TQLVBaseSQLProcessor::TQLVBaseSQLProcessor(TQLVStoredFunction* storedFunction, TQLVBaseSession* session)
    : LStoredFunction(storedFunction) {
  FDefaultDatabaseParams.Session = session;
}

TQLVBaseSQLProcessor::TQLVBaseSQLProcessor(TQLVQuery* query, const TQLVSQLDatabaseParams* databaseParams)
    : TQLVSQLProcessor(query) {
  // The parameters are copied into the processor, so the caller's structure need not outlive this
  // call. With null the member keeps its default state.
  if (databaseParams != nullptr) FDefaultDatabaseParams = *databaseParams;
}

TQLVBaseSQLProcessor::~TQLVBaseSQLProcessor() {
  // Base destructors run last, so a local processor has already freed its commands when these
  // names are wiped.
  WipeAnsiString(FDefaultDatabaseParams.DatabaseName, false);
  WipeAnsiString(FDefaultDatabaseParams.SessionName, false);
}

std::unique_ptr<TQLVSQLCommand> TQLVBaseSQLProcessor::ParseSQLCommand(TQLVLexer& lexer, TToken& token) {
  // Copied at each parse, not once at construction: the derived constructor sets FCaseInsensitive
  // after this base is built, so a copy taken in the base constructor would miss it.
  FDefaultDatabaseParams.CaseInsensitive = FCaseInsensitive;
  const Kind kind = DispatchKind(lexer, token);
  const TQLVSQLCommandMaker maker = SQLCommandMaker(kind);
  // A kind may be known to the dispatcher and still have no maker in the table. It is refused
  // here, by name, because the next line calls through the pointer.
  if (maker == nullptr) RaiseQLV(12551, msg::SOperatorNotAvailable, {SQLCommandKindName(kind)});
  return maker(&lexer, FDefaultDatabaseParams, LStoredFunction);
}

// ---- TQLVLocalSQLProcessor ----

TQLVLocalSQLProcessor::TQLVLocalSQLProcessor(TQLVQuery* query, bool caseInsensitive,
                                             const TQLVSQLDatabaseParams* databaseParams)
    : TQLVBaseSQLProcessor(query, databaseParams) {
  FCaseInsensitive = caseInsensitive;
}

TQLVLocalSQLProcessor::~TQLVLocalSQLProcessor() {
  FreeCommands();
  // The text may hold secrets (a login's password digest).
  WipeWideString(FPreparedText, true);
}

void TQLVLocalSQLProcessor::FreeCommands() noexcept {
  // The pointer goes first, so that it does not outlive the command its cursor came from. Both
  // holders are emptied, since a command sits in FQuery or in FQueryList depending on whether the
  // script has parameters.
  FCursor = nullptr;
  FQuery.reset();
  FQueryList.reset();
}

namespace {

// Compared as bytes: a wide string's own compare goes a character at a time,
// the whole script's length at every run.
bool SameText(std::u16string_view a, std::u16string_view b) {
  // The sizes must match before the bytes are read: memcmp takes one length for both texts. The
  // count is in bytes, so 10 characters compare as 20 bytes.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

}  // namespace

TQLVCursor* TQLVLocalSQLProcessor::OpenQuery(TQLVWideStringList* tableNames) {
  try {
    TQLVSQLProcessor::OpenQuery(tableNames);
    // Without parameters nothing was kept: such a script is parsed again,
    // as is a script other than the one the kept commands came from.
    if (FNeverOpened || FQueryList == nullptr || !SameText(FSqlText, FPreparedText))
      RunScript(tableNames);
    else
      RunPreparedCommands(tableNames);
  } catch (...) {
    // A failure in the middle of RunScript leaves FQueryList with only the commands before it.
    // Freeing the list and setting FNeverOpened keeps the next open from running that part as if
    // it were the whole script.
    FreeCommands();
    FNeverOpened = true;
    throw;
  }
  return FCursor;
}

void TQLVLocalSQLProcessor::RunScript(TQLVWideStringList* tableNames) {
  FreeCommands();
  // Decided once for the whole run, so that the commands of one script are either kept together or
  // dropped one by one.
  const bool withParams = FSQLParams != nullptr && FSQLParams->Count() > 0;
  if (withParams) FQueryList = std::make_unique<std::vector<std::unique_ptr<TQLVSQLCommand>>>();
  TQLVLexer lexer(FSqlText, FSQLParams.get());
  lexer.StartSaveScript();
  bool anyCommand = false;
  while (lexer.GetNextCommand()) {
    anyCommand = true;
    if (!withParams) {
      // Without parameters one command lives at a time: the previous one and its result are gone
      // before the next is parsed, and the last one stays to hold the script's result.
      FCursor = nullptr;
      FQuery.reset();
    }
    TToken token;
    if (!lexer.GetCurrentToken(token)) RaiseQLV(30146, msg::SBlankSQLCommand);
    FQuery = ParseSQLCommand(lexer, token);
    // The next command's text is captured from its own beginning.
    lexer.StopSaveScript(false);
    lexer.StartSaveScript();
    // The command runs before the next one is parsed, so a later command can name a table that an
    // earlier one of the same script has created.
    FQuery->ExecSQL(true, FRequestLive, FReadOnly);
    // The reference is taken before the move below. The object itself stays where it is when its
    // owner changes, so it remains valid for TakeResult, while FQuery becomes null.
    TQLVSQLCommand& command = *FQuery;
    if (withParams) FQueryList->push_back(std::move(FQuery));
    TakeResult(command, tableNames);
  }
  if (!anyCommand) RaiseQLV(30146, msg::SBlankSQLCommand);
  // Reached only when the whole script has run. The text and the list then belong together, which
  // is what OpenQuery relies on when it compares FSqlText with FPreparedText.
  if (withParams) FPreparedText = FSqlText;
  FNeverOpened = false;
}

void TQLVLocalSQLProcessor::RunPreparedCommands(TQLVWideStringList* tableNames) {
  // TakeResult only adds, so without this reset the counts of the previous run would stay in the
  // total.
  FRowsAffected = 0;
  for (const std::unique_ptr<TQLVSQLCommand>& command : *FQueryList) {
    command->ReExecSQL(FRequestLive, FReadOnly);
    TakeResult(*command, tableNames);
  }
}

void TQLVLocalSQLProcessor::TakeResult(TQLVSQLCommand& command, TQLVWideStringList* tableNames) {
  // Counts add up over the script: commands that change 3 and 2 rows raise the total by 5.
  FRowsAffected += command.RowsAffected;
  // The cursor is replaced even by null, so a script that ends with a command without a cursor has
  // no result, whatever an earlier query returned.
  FCursor = command.GetResultCursor();
  if (FCursor == nullptr) return;
  FCursor->InternalFirst();
  if (tableNames == nullptr) return;
  // Names are collected only from commands that have an operator tree; a command with a cursor but
  // no tree adds nothing.
  if (auto* cursorCommand = dynamic_cast<TQLVSQLCursorCommand*>(&command); cursorCommand && cursorCommand->RootAO())
    cursorCommand->RootAO()->GetTableNames(FDefaultDatabaseParams.Session, *tableNames);
}

void TQLVLocalSQLProcessor::UpdateParams() {
  // A script without parameters has no list, so only the inherited part runs; its next open parses
  // the text again with FSQLParams given to the lexer.
  if (FQueryList != nullptr)
    for (const std::unique_ptr<TQLVSQLCommand>& command : *FQueryList) command->UpdateParams(FSQLParams.get());
  TQLVSQLProcessor::UpdateParams();
}

void TQLVLocalSQLProcessor::ResetRootAOCursorInResultDataset() {
  TQLVSQLCommand* current = FQuery.get();
  // With parameters RunScript has moved the commands into the list and FQuery is null, so the last
  // kept command is the one that holds the result. If neither exists, the cast below gets null,
  // yields null, and the method returns.
  if (current == nullptr && FQueryList != nullptr && !FQueryList->empty()) current = FQueryList->back().get();
  auto* cursorCommand = dynamic_cast<TQLVSQLCursorCommand*>(current);
  if (cursorCommand == nullptr || cursorCommand->RootAO() == nullptr) return;
  cursorCommand->RootAO()->ResetRootAOCursorInResultDataset();
  // The cursor is the caller's now.
  FCursor = nullptr;
}

std::unique_ptr<TQLVSQLProcessor> CreateLocalSQLProcessor(TQLVQuery* query, bool caseInsensitive,
                                                          const TQLVSQLDatabaseParams* databaseParams) {
  return std::make_unique<TQLVLocalSQLProcessor>(query, caseInsensitive, databaseParams);
}

}  // namespace qlv
