// CREATE DATABASE and DROP DATABASE, run through a database component of
// their own that lives only while the statement runs.
//
//   CREATE DATABASE FILE file [PAGESIZE n] [MAXSESSIONSCOUNT n]
//   CREATE DATABASE MEMORY name
//   DROP DATABASE FILE file | DROP DATABASE MEMORY name
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/sql/QLVSQLCommand.h"

namespace qlv {

class TQLVDatabase;

class TQLVDatabaseManagement : public TQLVSQLCommand {
 public:
  using TQLVSQLCommand::TQLVSQLCommand;

  void Assign(const TQLVSQLCommand* source) override;
  const char* ClassName() const override { return "TQLVDatabaseManagement"; }

  bool InMemory() const { return FInMemory; }
  const std::string& ManagedDatabaseName() const { return FDatabaseName; }
  const std::string& DatabaseFileName() const { return FDatabaseFileName; }
  // 0 when not written.
  int32_t MaxSessionsCount() const { return FMaxSessionsCount; }
  int32_t PageSize() const { return FPageSize; }

 protected:
  // FILE file or MEMORY name, from the token after DATABASE; the codes are
  // those of CREATE or DROP.
  struct TNameCodes {
    int32_t Blank, NameExpected, FileName, MemoryName, MemoryExpected;
  };
  void ParseDatabaseName(const TNameCodes& codes);
  // The component the statement works through, its name check off.
  std::unique_ptr<TQLVDatabase> CreateDatabaseComponent() const;

  bool FInMemory = false;
  std::string FDatabaseName;
  std::string FDatabaseFileName;
  int32_t FMaxSessionsCount = 0;
  int32_t FPageSize = 0;
};

class TQLVCreateDatabase : public TQLVDatabaseManagement {
 public:
  using TQLVDatabaseManagement::TQLVDatabaseManagement;

  // From DATABASE on. Settings may come in any order and repeat, the last
  // winning; a word other than PAGESIZE or MAXSESSIONSCOUNT, or either
  // without an integer, raises 50590 rather than leaving a misspelt
  // setting at its default.
  void Parse() override;
  // Out-of-range settings are clamped by the component's options. An
  // existing file raises 50591 and is left as it is.
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  std::unique_ptr<TQLVSQLCommand> CreateCopy() const override;
  const char* ClassName() const override { return "TQLVCreateDatabase"; }
};

class TQLVDropDatabase : public TQLVDatabaseManagement {
 public:
  using TQLVDatabaseManagement::TQLVDatabaseManagement;

  // From DATABASE on.
  void Parse() override;
  // Releases the in-memory database or deletes the file; the component's
  // errors (a database still in use) pass unchanged.
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  std::unique_ptr<TQLVSQLCommand> CreateCopy() const override;
  const char* ClassName() const override { return "TQLVDropDatabase"; }
};

}  // namespace qlv
