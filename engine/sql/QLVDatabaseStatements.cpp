/*
 * Parses and runs the statements that create or delete a whole database, on disk or in memory.
 * Both share ParseDatabaseName, which fills the kind and the name, and CreateDatabaseComponent,
 * which turns these fields into a component for one run. Creating also reads optional size
 * settings and puts them on the component's options before the database is made.
 */
#include "engine/sql/QLVDatabaseStatements.h"

#include <algorithm>
#include <limits>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/components/QLVDatabase.h"
#include "engine/sql/QLVDDLMessages.h"
#include "engine/sql/QLVDDLSupport.h"
#include "engine/sql/QLVSQLMessages.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// Reserved words are accepted as database names too, so CREATE DATABASE MEMORY file names a
// database "file".
constexpr TTokenMask kDatabaseName = kNameTokens | TokenMask({tktReservedWord});

}  // namespace

// ---------------------------------------------------------------- common

void TQLVDatabaseManagement::ParseDatabaseName(const TNameCodes& codes) {
  if (!ReadNextToken()) RaiseQLV(codes.Blank, msg::SBlankSQLCommand, {});
  // FILE and MEMORY are reserved words themselves, so reserved words must pass this test. A comma
  // fails here with NameExpected, while some other word passes and ends below with MemoryExpected.
  if (!IsNameToken(Token) && Token.TokenType != tktReservedWord)
    RaiseAtToken(codes.NameExpected, msg::SDatabaseNameExpected);
  if (IsReservedWord(Token, rwFILE)) {
    FInMemory = false;
    ExpectNextToken(kDatabaseName, codes.FileName, msg::SDatabaseNameExpected);
    FDatabaseFileName = WideToAnsi(Token.Text);
    // For a database on disk the file name serves as the database name as well.
    FDatabaseName = FDatabaseFileName;
  } else if (IsReservedWord(Token, rwMEMORY)) {
    FInMemory = true;
    ExpectNextToken(kDatabaseName, codes.MemoryName, msg::SDatabaseNameExpected);
    FDatabaseName = WideToAnsi(Token.Text);
  } else {
    RaiseTokenExpected(codes.MemoryExpected, "MEMORY", Token);
  }
}

std::unique_ptr<TQLVDatabase> TQLVDatabaseManagement::CreateDatabaseComponent() const {
  auto database = std::make_unique<TQLVDatabase>(nullptr);
  // Comes before SetDatabaseName, so the check is already off when the name from the statement
  // arrives.
  database->SetSkipDatabaseNameCheck(true);
  database->SetInMemory(FInMemory);
  database->SetDatabaseName(FDatabaseName);
  if (!FDatabaseFileName.empty()) database->SetDatabaseFileNameAnsi(FDatabaseFileName);
  return database;
}

void TQLVDatabaseManagement::Assign(const TQLVSQLCommand* source) {
  TQLVSQLCommand::Assign(source);
  const auto& from = static_cast<const TQLVDatabaseManagement&>(*source);
  FInMemory = from.FInMemory;
  FDatabaseName = from.FDatabaseName;
  FDatabaseFileName = from.FDatabaseFileName;
  // The two settings are copied here, in the shared base, so neither derived class needs an Assign
  // of its own.
  FMaxSessionsCount = from.FMaxSessionsCount;
  FPageSize = from.FPageSize;
}

// ---------------------------------------------------------------- CREATE DATABASE

void TQLVCreateDatabase::Parse() {
  // The codes are matched by position to the fields of TNameCodes, not by number: 11755 is for a
  // missing file name, 11750 for a missing memory name.
  ParseDatabaseName({11748, 11749, 11755, 11750, 11756});
  ReadNextToken();
  if (FInMemory) {
    // A database in memory takes no settings, so PAGESIZE after its name is an error.
    CheckCommandEnd();
    return;
  }
  while (ReadCurrentToken()) {
    // Which setting it is must be noted now, since reading the number replaces Token.
    const bool pageSize = IsReservedWord(Token, rwPAGESIZE);
    if (!pageSize && !IsReservedWord(Token, rwMAXSESSIONSCOUNT))
      RaiseTokenExpected(50590, "PAGESIZE or MAXSESSIONSCOUNT", Token);
    ReadNextToken();
    if (Token.TokenType != tktInt) RaiseAtToken(50590, msg::SIntegerExpected);
    // The digits overflow only when far too large: the options clamp it.
    int64_t value = std::numeric_limits<int32_t>::max();
    // 4096 stays 4096; 5000000000 fits 64 bits but not the field, so it becomes 2147483647.
    if (TokenToInt64(Token, value)) value = std::min<int64_t>(value, std::numeric_limits<int32_t>::max());
    (pageSize ? FPageSize : FMaxSessionsCount) = static_cast<int32_t>(value);
    ReadNextToken();
  }
}

void TQLVCreateDatabase::ExecSQL(bool, bool, bool&) {
  std::unique_ptr<TQLVDatabase> database = CreateDatabaseComponent();
  // 0 stands for "not written" and leaves the option at its default; a written 0 has the same
  // effect. The test also keeps the cast to unsigned from wrapping.
  if (FMaxSessionsCount > 0) database->Options().SetMaxSessionCount(static_cast<uint32_t>(FMaxSessionsCount));
  if (FPageSize > 0) database->Options().SetPageSize(static_cast<uint32_t>(FPageSize));
  // The component would write a new database over the old one.
  if (!FInMemory && database->Exists()) RaiseQLV(50591, msg::SDatabaseFileExists, {FDatabaseFileName});
  database->CreateDatabase();
}

std::unique_ptr<TQLVSQLCommand> TQLVCreateDatabase::CreateCopy() const {
  return std::make_unique<TQLVCreateDatabase>(nullptr, FDatabaseParams, LStoredFunction);
}

// ---------------------------------------------------------------- DROP DATABASE

void TQLVDropDatabase::Parse() {
  ParseDatabaseName({11752, 11753, 11758, 11754, 11757});
  // A stray word must not let a file be deleted.
  ReadNextToken();
  CheckCommandEnd();
}

// The temporary component lives until the end of the statement, so it outlasts the delete.
void TQLVDropDatabase::ExecSQL(bool, bool, bool&) { CreateDatabaseComponent()->DeleteDatabase(); }

std::unique_ptr<TQLVSQLCommand> TQLVDropDatabase::CreateCopy() const {
  return std::make_unique<TQLVDropDatabase>(nullptr, FDatabaseParams, LStoredFunction);
}

}  // namespace qlv
