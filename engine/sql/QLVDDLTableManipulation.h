// TQLVDDLTableManipulation: the base of the table definition statements.
//
// It parses a column list with each column's type, size, nullability,
// default, value range, auto-increment and BLOB options, the column and
// table PRIMARY KEY, UNIQUE and FOREIGN KEY clauses and the table COMMENT
// into definitions of its own, and turns them into the field, index and
// foreign-key definitions of a table component, through which its
// statements act. A statement is read to its end: a token left after its
// grammar raises 30246.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/QLVSQLCommand.h"
#include "engine/sql/QLVSQLFieldDefs.h"

namespace qlv {

class TQLVAdvFieldDef;
class TQLVForeignKeyDefs;
struct TQLVForeignKeyDef;

class TQLVDDLTableManipulation : public TQLVSQLCommand {
 public:
  TQLVDDLTableManipulation(TQLVLexer* lexer, const TQLVSQLDatabaseParams& databaseParams,
                           TQLVStoredFunction* storedFunction);
  ~TQLVDDLTableManipulation() override;

  // The end check, every subclass's last parsing step.
  void Parse() override;
  // The base's component, its definitions replaced by one field definition
  // per column written.
  std::unique_ptr<TQLVTable> CreateTargetTable() override;
  void Assign(const TQLVSQLCommand* source) override;
  const char* ClassName() const override { return "TQLVDDLTableManipulation"; }

  // The flagged properties of `source` into `target`; the name always.
  static void AssignFieldDef(TQLVAdvFieldDef& target, const TSQLFieldDef& source);
  // The primary index over PrimaryKeyFields, named PrimaryIndexName or
  // "C_PK$col1$col2…" made unique; nothing without key columns.
  void AddPrimaryIndexDef(TQLVTable& table) const;
  // One unique index per UNIQUE column, named "C_Unique$col" made unique.
  void AddUniqueIndexDefs(TQLVTable& table) const;

  TQLVForeignKeyDefs* ForeignKeyDefs() const { return FForeignKeyDefs.get(); }
  const std::u16string& Comment() const { return FComment; }

  TSQLFieldDefs SQLFieldDefs;
  std::u16string PrimaryIndexName;
  std::vector<TQLVIndexField> PrimaryKeyFields;
  std::vector<std::u16string> UniqueFields;
  // The list's "(" was read already (ALTER TABLE).
  bool bLeftParethesis = false;

 protected:
  // ( item {, item} ): columns and table constraints, from the current "("
  // (or the first item when bLeftParethesis is set) to the token after ")".
  void ParseColumnList();
  // [COMMENT text]; False when the current token is no COMMENT.
  bool ParseTableComment();
  // A table-level [CONSTRAINT name] PRIMARY [KEY] [name] (columns); False,
  // with the position unchanged, when the current token starts none.
  bool ParsePrimaryKeyConstraint();
  // [CONSTRAINT name] FOREIGN KEY [name] (columns) REFERENCES table
  // [MATCH …] [ON …]; False, with the position unchanged, for anything else.
  bool ParseForeignKeyConstraint();
  // 30246 at a token left after the statement's grammar.
  void CheckStatementEnd();

  std::unique_ptr<TQLVForeignKeyDefs> FForeignKeyDefs;
  std::u16string FComment;

 private:
  void ParseColumn();
  void ParseFieldType(TSQLFieldDef& def);
  void ParseDecimalType(TSQLFieldDef& def);
  void ParseAutoincOptions(TSQLFieldDef& def);
  // The next token as a 64-bit integer: 30292 for another kind, 30291 for
  // a number outside [min, max].
  int64_t ParseInteger(int64_t min, int64_t max);
  // False when CONSTRAINT and its name stood before some other clause:
  // the current token is then that clause.
  bool ParseNullability(TSQLFieldDef& def);
  void ParseDefault(TSQLFieldDef& def);
  void ParseMinMaxValue(TSQLFieldDef& def, bool isMax);
  void ParseColumnPrimaryKey(TSQLFieldDef& def);
  void ParseColumnUnique(TSQLFieldDef& def);
  void ParseBlobCompressionAlgorithm(TSQLFieldDef& def);
  // ASC, DESC, CASE, NOCASE after a key column, each followed by an advance.
  void ParseKeyColumnOrder(TQLVIndexField& field);
  void ParseReferentialAction(TQLVForeignKeyDef& def, bool onDelete);
  // Moves back to token `tokenNo` of the command.
  void GoBackTo(int32_t tokenNo);
};

}  // namespace qlv
