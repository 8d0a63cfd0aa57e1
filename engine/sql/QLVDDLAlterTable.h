// ALTER TABLE and RENAME TABLE.
//
//   ALTER TABLE table ADD [COLUMN] ( columns ) | ADD ( [COLUMN] columns )
//                   | ADD [(] PRIMARY [KEY] [name] ( key-columns ) [)]
//                   | ADD [(] [CONSTRAINT name] FOREIGN KEY … [)]
//                   | ALTER [COLUMN] ( columns ) | MODIFY ( columns )
//                   | ALTER [COLUMN] COMMENT text | MODIFY COMMENT text
//                   | DROP [(] [COLUMN] name {, name} [)]
//                   | DROP [(] CONSTRAINT name [CASCADE | RESTRICT] [)]
//                   | RENAME [COLUMN] old TO new
//                   | RENAME TO new-table
//   RENAME [TABLE] table TO new-table
//
// Renames, foreign keys, dropped constraints and the comment change the
// table's definition in place; added, dropped and changed columns and an
// added primary key copy the table through its restructure.
#pragma once

#include <memory>
#include <string>

#include "engine/containers/QLVWideStringList.h"
#include "engine/sql/QLVDDLTableManipulation.h"

namespace qlv {

enum TAlterType {
  atAdd,
  atDrop,
  atModify,
  atRenameColumn,
  atRenameTable,
  atDropConstraint,
  atAddConstraintPrimaryKey,
  atAddConstraintForeignKey,
  atModifyFunction,
  atRenameFunction,
};

class TQLVDDLAlterTable : public TQLVDDLTableManipulation {
 public:
  TQLVDDLAlterTable(TQLVLexer* lexer, const TQLVSQLDatabaseParams& databaseParams,
                    TQLVStoredFunction* storedFunction);
  ~TQLVDDLAlterTable() override;

  // From TABLE on. 30261 when nothing follows TABLE.
  void Parse() override;
  // 12100 without a session. A failure of the change is 30265 with its
  // text; a restructure that fails is 30347 with its log inside it.
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  std::unique_ptr<TQLVSQLCommand> CreateCopy() const override;
  void Assign(const TQLVSQLCommand* source) override;
  const char* ClassName() const override { return "TQLVDDLAlterTable"; }

  TAlterType AlterType = atAdd;
  std::unique_ptr<TQLVWideStringList> DropColumnNamesList;
  std::unique_ptr<TQLVWideStringList> RenameColumnOldNamesList;
  std::unique_ptr<TQLVWideStringList> RenameColumnNewNamesList;
  std::u16string NewTableName;
  std::string NewDatabaseName;
  bool NewInMemory = false;
  std::u16string DropConstraintName;
  bool DropConstraintCascade = false;
  bool FModifyComment = false;

 protected:
  // The table's new name after TO: 30161 at the end of the command.
  void ParseNewTableName();

 private:
  void ParseAlterAction();
  void ParseRenameColumn();
  void ParseDropConstraint();
  void ParseDropColumns();
  // Runs the action on `table`; True when it changed the restructure
  // definitions, which then still have to be applied.
  bool ApplyAction(TQLVTable& table);
  void AddColumns(TQLVTable& table);
  void DropColumns(TQLVTable& table);
  void ModifyColumns(TQLVTable& table);
};

class TQLVDDLRenameTable : public TQLVDDLAlterTable {
 public:
  using TQLVDDLAlterTable::TQLVDDLAlterTable;

  // From the table's name on. 30354 when there is none.
  void Parse() override;
  std::unique_ptr<TQLVSQLCommand> CreateCopy() const override;
  const char* ClassName() const override { return "TQLVDDLRenameTable"; }
};

}  // namespace qlv
