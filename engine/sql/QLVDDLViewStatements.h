// CREATE VIEW and DROP VIEW, handed to the session of the statement's
// database parameters, which checks a view's query by running it and keeps
// the definition with the database.
//
//   CREATE VIEW [IF NOT EXISTS] view [( column {, column} )] AS SELECT ...
//       [WITH CHECK OPTION] [COMMENT text]
//   DROP VIEW [IF EXISTS] view [CASCADE | RESTRICT]
#pragma once

#include <memory>
#include <string>

#include "engine/sql/QLVDDLTableManipulation.h"

namespace qlv {

class TQLVWideStringList;

class TQLVDDLCreateView : public TQLVDDLTableManipulation {
 public:
  TQLVDDLCreateView(TQLVLexer* lexer, const TQLVSQLDatabaseParams& databaseParams, TQLVStoredFunction* storedFunction);
  ~TQLVDDLCreateView() override;

  // From VIEW on. The query text keeps one blank between tokens and leaves
  // out WITH CHECK OPTION and the COMMENT clause.
  void Parse() override;
  // 12598 without a session; the session's errors pass unchanged.
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  std::unique_ptr<TQLVSQLCommand> CreateCopy() const override;
  void Assign(const TQLVSQLCommand* source) override;
  const char* ClassName() const override { return "TQLVDDLCreateView"; }

  bool IfNotExists() const { return FIfNotExists; }
  bool WithCheckOption() const { return FWithCheckOption; }
  // nullptr when no names (or an empty list) were written.
  const TQLVWideStringList* ColumnNames() const { return FColumnNames.get(); }
  const std::u16string& SelectStatement() const { return FSelectStatement; }

 private:
  void ParseColumnNames();
  void ParseSelectText();
  // One token on; `code` with "Unexpected end …" past the end.
  void AdvanceRequired(int32_t code);

  bool FIfNotExists = false;
  bool FWithCheckOption = false;
  std::unique_ptr<TQLVWideStringList> FColumnNames;
  std::u16string FSelectStatement;
};

class TQLVDDLDropView : public TQLVDDLTableManipulation {
 public:
  using TQLVDDLTableManipulation::TQLVDDLTableManipulation;

  // From VIEW on.
  void Parse() override;
  // 12605 without a session; with IF EXISTS a name the session does not
  // know drops nothing; the session's errors pass unchanged.
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  std::unique_ptr<TQLVSQLCommand> CreateCopy() const override;
  void Assign(const TQLVSQLCommand* source) override;
  const char* ClassName() const override { return "TQLVDDLDropView"; }

  bool Cascade() const { return FCascade; }
  bool IfExists() const { return FIfExists; }

 private:
  bool FCascade = false;
  bool FIfExists = false;
};

}  // namespace qlv
