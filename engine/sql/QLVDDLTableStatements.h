// CREATE TABLE, DROP TABLE and EMPTY TABLE. Each acts through a table
// component made for the statement's table and freed when it ends.
//
//   CREATE TABLE [IF NOT EXISTS] table ( column-or-constraint {, …} ) [COMMENT text]
//   DROP TABLE [IF EXISTS] table [CASCADE | RESTRICT]
//   EMPTY TABLE [IF EXISTS] table
#pragma once

#include <memory>

#include "engine/sql/QLVDDLTableManipulation.h"

namespace qlv {

class TQLVDDLCreateTable : public TQLVDDLTableManipulation {
 public:
  using TQLVDDLTableManipulation::TQLVDDLTableManipulation;

  // From TABLE on. 30249 when nothing follows TABLE.
  void Parse() override;
  // 30247 for an existing table (nothing with IF NOT EXISTS); a failure of
  // the creation itself is 30248 with its text.
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  std::unique_ptr<TQLVSQLCommand> CreateCopy() const override;
  void Assign(const TQLVSQLCommand* source) override;
  const char* ClassName() const override { return "TQLVDDLCreateTable"; }

  bool FIfNotExists = false;
};

class TQLVDDLDropTable : public TQLVDDLTableManipulation {
 public:
  using TQLVDDLTableManipulation::TQLVDDLTableManipulation;

  // From TABLE on. 30251 when nothing follows TABLE.
  void Parse() override;
  // A missing table is no error; a failure of the drop is 30250.
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  std::unique_ptr<TQLVSQLCommand> CreateCopy() const override;
  void Assign(const TQLVSQLCommand* source) override;
  const char* ClassName() const override { return "TQLVDDLDropTable"; }

  bool FCascade = false;
};

class TQLVDDLEmptyTable : public TQLVDDLTableManipulation {
 public:
  using TQLVDDLTableManipulation::TQLVDDLTableManipulation;

  // From TABLE on. 12461 when nothing follows TABLE.
  void Parse() override;
  // 12457 for a missing table (nothing with IF EXISTS); a failure of the
  // emptying is 12458.
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  std::unique_ptr<TQLVSQLCommand> CreateCopy() const override;
  void Assign(const TQLVSQLCommand* source) override;
  const char* ClassName() const override { return "TQLVDDLEmptyTable"; }

  bool FIfExists = false;
};

}  // namespace qlv
