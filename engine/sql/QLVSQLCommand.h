// TQLVSQLCommand: the base of every SQL statement.
//
// A statement is made with the lexer standing on its command and parses
// itself (Create runs Parse), then runs with ExecSQL, possibly again with
// new parameter values (UpdateParams, ReExecSQL). The base holds what many
// statements share: the current token, the table, alias and INTO names, the
// default database parameters, the row count, and the parsing steps every
// statement parser uses. A statement's end where a token is required is
// always error 30161 at the last token read.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/contracts/QLVBaseSession.h"
#include "engine/expressions/QLVLexer.h"

namespace qlv {

class TDataSet;
class TQLVCursor;
class TQLVExprNode;
class TQLVFields;
class TQLVSQLParams;
class TQLVStoredFunction;
class TQLVTable;
class TQLVWideStringList;

// A set of token kinds, one bit per TTokenType.
using TTokenMask = uint16_t;
constexpr TTokenMask TokenMask(std::initializer_list<TTokenType> kinds) {
  TTokenMask mask = 0;
  for (TTokenType kind : kinds) mask = static_cast<TTokenMask>(mask | (1u << kind));
  return mask;
}
// The kinds a name may be written as.
inline constexpr TTokenMask kNameTokens =
    TokenMask({tktString, tktQuotedString, tktBracketedString, tktBackQuotedString});

// `code` with "Token '<expected>' expected, but ..." naming `found`; 30161
// when the command has ended.
[[noreturn]] void RaiseTokenExpected(int32_t code, const char* expected, const TToken& found);

// The token written into a rebuilt query text (a FROM sub-query, a view)
// the way it reads again as the same token.
void AppendTokenText(std::u16string& text, const TToken& token);

class TQLVSQLCommand {
 public:
  // Makes a statement of class T and, when it has a lexer, parses it.
  template <class T, class... Args>
  static std::unique_ptr<T> Create(Args&&... args) {
    auto command = std::make_unique<T>(std::forward<Args>(args)...);
    if (command->LLex != nullptr) command->Parse();
    return command;
  }

  // Keeps the lexer (not owned; nullptr for a copy) and a copy of the
  // default database parameters. Use Create to have the statement parsed.
  TQLVSQLCommand(TQLVLexer* lexer, const TQLVSQLDatabaseParams& databaseParams, TQLVStoredFunction* storedFunction);
  // Wipes the default database and session names.
  virtual ~TQLVSQLCommand();
  TQLVSQLCommand(const TQLVSQLCommand&) = delete;
  TQLVSQLCommand& operator=(const TQLVSQLCommand&) = delete;

  // ---- Virtual operations, in order ----
  // ExecSQL as root again with the existing structures; Reopen() holds
  // during the run.
  virtual void ReExecSQL(bool requestLive, bool& readOnly);
  // Each parameter node takes the value of the parameter of its name, when
  // `sqlParams` has one.
  virtual void UpdateParams(const TQLVSQLParams* sqlParams);
  // A new table component without owner, set up for the statement's table.
  virtual std::unique_ptr<TQLVTable> CreateTargetTable();
  virtual void Parse() {}
  virtual void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) = 0;
  virtual TQLVCursor* GetResultCursor() { return nullptr; }
  virtual TDataSet* GetResultDataset() { return nullptr; }
  virtual void UpdateExpressionParams() {}
  // A new, empty statement of the same class: no lexer, the same stored
  // function and database parameters. nullptr in the base.
  virtual std::unique_ptr<TQLVSQLCommand> CreateCopy() const { return nullptr; }
  // Takes the INTO and table names (not the alias); subclasses add their
  // parts. 12184 for nullptr, 12185 for a statement of another class.
  virtual void Assign(const TQLVSQLCommand* source);
  virtual const char* ClassName() const { return "TQLVSQLCommand"; }

  // A parsed copy for another context: CreateCopy, the given parameters,
  // the database parameters of `session` (else this statement's), Assign
  // and UpdateExpressionParams.
  std::unique_ptr<TQLVSQLCommand> MakeCopy(TQLVBaseSession* session, TQLVSQLParams* localParams) const;

  // ---- Parsing steps ----
  // The lexer's current token into Token; False past the end of the command.
  bool ReadCurrentToken();
  // One token on; False past the end (Token then has kind tktNone and keeps
  // the last text, line and column).
  bool ReadNextToken();
  // One token on and checks its kind against `mask` (empty: any). Past the
  // end: False for code -1, else 30161 at the last token. A kind outside
  // the mask: False for code -1, else `nativeErrorCode` with `errorMsg`
  // formatted with the token's text, line and column.
  bool ExpectNextToken(TTokenMask mask, int32_t nativeErrorCode, std::string_view errorMsg);
  bool GetInMemory() const;
  std::string GetDatabaseName() const;
  std::string GetSessionName() const;
  // [MEMORY] [database.]table [[AS] alias], from the current token; the
  // token after it is current afterwards. 30230 / 30231 for a missing name,
  // 12430 for a missing alias after AS.
  void ParseTableName();
  // name {, name}, from the current token into `list` (made at the first
  // name); duplicates are kept. 10408 for a missing first name, 10406 for
  // a missing name after a comma.
  void ParseNameList(std::unique_ptr<TQLVWideStringList>& list);
  // field reference {, field reference} into `fields`. 10409 for an item
  // that is not a single field reference, 10410 after a comma.
  void ParseFieldList(TQLVFields& fields);
  // A statement that is the whole command must have read all of it: 50510
  // at the first token left over.
  void CheckCommandEnd();
  // The statement's storage (and, on a table component, its table) on a
  // dataset component; other datasets are left alone.
  void SetupTableDataset(TDataSet* dataset) const;

  // ---- State ----
  TQLVLexer* Lexer() const { return LLex; }
  bool Reopen() const { return FReopen; }
  const TQLVSQLDatabaseParams& DatabaseParams() const { return FDatabaseParams; }
  TQLVStoredFunction* StoredFunction() const { return LStoredFunction; }
  TQLVSQLParams* Params() const { return LParams; }
  void SetParams(TQLVSQLParams* params) { LParams = params; }
  void SetStoredFunction(TQLVStoredFunction* storedFunction) { LStoredFunction = storedFunction; }
  void SetDatabaseParams(const TQLVSQLDatabaseParams& databaseParams) { FDatabaseParams = databaseParams; }
  // The parameter nodes that take new values in UpdateParams (not owned).
  std::vector<TQLVExprNode*>* ParamExprNodes() const { return LParamExprNodes; }
  void SetParamExprNodes(std::vector<TQLVExprNode*>* nodes) { LParamExprNodes = nodes; }

  TToken Token;
  int32_t RowsAffected = 0;
  bool IntoMemory = false;
  std::string IntoDatabase;
  std::u16string IntoTable;
  std::string DatabaseName;
  std::u16string TableName;
  std::u16string TableAlias;

 protected:
  // Raises `code` with `msg` naming the current token; 30161 when the
  // command has ended.
  [[noreturn]] void RaiseAtToken(int32_t code, std::string_view msg) const;

  TQLVLexer* LLex;
  bool FReopen = false;
  std::vector<TQLVExprNode*>* LParamExprNodes = nullptr;
  TQLVStoredFunction* LStoredFunction;
  TQLVSQLParams* LParams = nullptr;
  TQLVSQLDatabaseParams FDatabaseParams;
};

}  // namespace qlv
