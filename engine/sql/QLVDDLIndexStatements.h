// CREATE INDEX and DROP INDEX, through a table component opened for
// exclusive use and freed when the statement ends.
//
//   CREATE [UNIQUE] INDEX [IF NOT EXISTS] index ON [MEMORY] table
//       ( column [ASC | DESC | CASE | NOCASE]... {, …} )
//   DROP INDEX [IF EXISTS] [MEMORY] table . index
//
// The table is looked up in the in-memory database or the statement's
// default database.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/QLVSQLCommand.h"
#include "engine/sql/QLVSQLFieldDefs.h"

namespace qlv {

class TQLVDDLCreateIndex : public TQLVSQLCommand {
 public:
  using TQLVSQLCommand::TQLVSQLCommand;

  // From UNIQUE or INDEX on.
  void Parse() override;
  // Errors of opening the table and of adding the index pass unchanged.
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  std::unique_ptr<TQLVSQLCommand> CreateCopy() const override;
  void Assign(const TQLVSQLCommand* source) override;
  const char* ClassName() const override { return "TQLVDDLCreateIndex"; }

  bool Unique = false;
  bool IfNotExists = false;
  std::u16string IndexName;
  std::vector<TQLVIndexField> QLVIndexFields;
};

class TQLVDDLDropIndex : public TQLVSQLCommand {
 public:
  using TQLVSQLCommand::TQLVSQLCommand;

  // From INDEX on.
  void Parse() override;
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  std::unique_ptr<TQLVSQLCommand> CreateCopy() const override;
  void Assign(const TQLVSQLCommand* source) override;
  const char* ClassName() const override { return "TQLVDDLDropIndex"; }

  bool IfExists = false;
  std::u16string IndexName;
};

}  // namespace qlv
