// The engine's SQL processors.
//
// TQLVBaseSQLProcessor picks the statement class for a command from the
// words it starts with (ParseSQLCommand, through the statement table) and
// hands every statement the default database parameters. Stored functions
// use it to parse their bodies.
//
// TQLVLocalSQLProcessor runs whole scripts: each command is parsed, then
// run, in turn; the result is the cursor of the last command. A script with
// parameters keeps its parsed commands and later opens run them again with
// the new values bound; a script without parameters is parsed again on
// every open, and so is a new script. Any failure frees every command, so that the next open parses
// the script afresh; the commands that ran before keep their effects.
//
// Not thread-safe: one query or session uses a processor at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/contracts/QLVBaseSession.h"
#include "engine/contracts/QLVSQLProcessor.h"
#include "engine/expressions/QLVLexer.h"

namespace qlv {

class TQLVSQLCommand;
class TQLVStoredFunction;

class TQLVBaseSQLProcessor : public TQLVSQLProcessor {
 public:
  // For a stored function's body (not owned; may be null) in `session`:
  // the default parameters name no database.
  TQLVBaseSQLProcessor(TQLVStoredFunction* storedFunction, TQLVBaseSession* session);
  // For `query` (not owned; may be null). `databaseParams`, when given, are
  // the defaults every statement gets (the query's, or without a query the
  // session's); otherwise no database is named.
  TQLVBaseSQLProcessor(TQLVQuery* query, const TQLVSQLDatabaseParams* databaseParams);
  // Wipes the default database and session names.
  ~TQLVBaseSQLProcessor() override;

  // The statement that starts at `token`, the current token of a fresh
  // command of `lexer`, parsed. Dispatch errors: 30154 for a first token
  // that starts nothing, 30153 for a reserved word that starts no
  // statement, the object-type and end-of-command errors of CREATE, DROP,
  // ALTER, EXECUTE, EMPTY and RENAME, and 12551 for a statement the engine
  // has no class for yet.
  std::unique_ptr<TQLVSQLCommand> ParseSQLCommand(TQLVLexer& lexer, TToken& token);

  TQLVSQLDatabaseParams& DefaultDatabaseParams() { return FDefaultDatabaseParams; }
  TQLVStoredFunction* StoredFunction() const { return LStoredFunction; }

 protected:
  TQLVStoredFunction* LStoredFunction = nullptr;
  TQLVSQLDatabaseParams FDefaultDatabaseParams;
};

class TQLVLocalSQLProcessor : public TQLVBaseSQLProcessor {
 public:
  TQLVLocalSQLProcessor(TQLVQuery* query, bool caseInsensitive, const TQLVSQLDatabaseParams* databaseParams = nullptr);
  ~TQLVLocalSQLProcessor() override;

  // Runs the script (see the file comment). `tableNames`, when given,
  // receives the names of the tables the commands with a cursor read.
  // 30146 for a script without any command.
  TQLVCursor* OpenQuery(TQLVWideStringList* tableNames) override;
  // Binds the current parameter values into every kept command.
  void UpdateParams() override;
  // The result cursor of the last command leaves the processor's care: the
  // caller owns it from now on.
  void ResetRootAOCursorInResultDataset() override;

  // The command whose result is current, or nullptr.
  TQLVSQLCommand* CurrentCommand() const { return FQuery.get(); }
  // The commands kept for re-runs; empty for a script without parameters.
  int32_t PreparedCommandCount() const { return FQueryList ? static_cast<int32_t>(FQueryList->size()) : 0; }

 private:
  void RunScript(TQLVWideStringList* tableNames);
  void RunPreparedCommands(TQLVWideStringList* tableNames);
  // Adds one run command's count and result.
  void TakeResult(TQLVSQLCommand& command, TQLVWideStringList* tableNames);
  void FreeCommands() noexcept;

  std::unique_ptr<TQLVSQLCommand> FQuery;
  std::unique_ptr<std::vector<std::unique_ptr<TQLVSQLCommand>>> FQueryList;
  // The script the kept commands were parsed from.
  std::u16string FPreparedText;
};

// The processor factory the engine registers at start-up
// (SetSQLProcessorFactory): a local processor.
std::unique_ptr<TQLVSQLProcessor> CreateLocalSQLProcessor(TQLVQuery* query, bool caseInsensitive,
                                                          const TQLVSQLDatabaseParams* databaseParams);

}  // namespace qlv
