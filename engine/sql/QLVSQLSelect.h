// TQLVSQLSelect: one SELECT (or GET TABLES) statement: its clauses as
// parsed, its FROM items as table references, and the operator tree built
// from them.
//
// Grammar, in the order the clauses are read:
//   GET TABLES [integer]
//   SELECT [ALL | DISTINCT] [TOP n [, m]] select-list [INTO [MEMORY] table]
//     FROM item {, item} [WHERE condition] [GROUP BY field {, field}]
//     [HAVING condition] [ORDER BY ...]
// The statement stops at the first token its grammar cannot take; whether
// anything may follow is for the enclosing query expression to decide.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expressions/QLVFields.h"
#include "engine/sql/QLVSQLCursorCommand.h"
#include "engine/sql/QLVTableReference.h"

namespace qlv {

class TQLVExpression;

class TQLVSQLSelect : public TQLVSQLCursorCommand {
 public:
  // A sub-query never reads ORDER BY; nor does a SELECT of a query
  // expression after a set operator (`doNotParseOrderBy`).
  TQLVSQLSelect(TQLVLexer* lexer, const TQLVSQLDatabaseParams& databaseParams, TQLVStoredFunction* storedFunction,
                bool doNotParseOrderBy = false, bool subQuery = false);
  ~TQLVSQLSelect() override;

  void Parse() override;
  std::unique_ptr<TQLVRelationalAO> BuildAOTree(TQLVBaseSession* session, TQLVSQLParams* params) override;
  void UpdateExpressionParams() override;
  std::unique_ptr<TQLVSQLCommand> CreateCopy() const override;
  void Assign(const TQLVSQLCommand* source) override;
  const char* ClassName() const override { return "TQLVSQLSelect"; }

  // One FROM item from the current token into `reference`, or, without
  // one, into a new item of FromTables; its joins included. False when the
  // token starts no item.
  bool ParseTableReference(TQLVTableReference* reference);
  // The joins after `reference`, which each turn it into a joined table.
  void ParseJoins(TQLVTableReference& reference);

  int32_t SelectListCount() const { return static_cast<int32_t>(SelectList.size()); }
  int32_t FromTablesCount() const { return static_cast<int32_t>(FromTables.size()); }
  bool DoNotParseOrderBy() const { return FDoNotParseOrderBy; }
  // The names the FROM items of the enclosing queries go by (an alias, or
  // a table's name without one): a table of this query under an alias no
  // longer answers to its name when an enclosing query goes by it.
  void SetOuterTableNames(std::vector<std::u16string> names) { FOuterTableNames = std::move(names); }
  // Hands the names this query's FROM items go by to the sub-queries of an
  // expression evaluated over its rows from outside (an UPDATE's values);
  // known once the tree is built.
  void HandTableNamesTo(const TQLVExpression* expression) const;

  bool Distinct = false;
  int32_t TopRowCount = -1;  // -1: no TOP
  int32_t FirstRowNo = -1;   // -1: no second number
  bool AllFields = false;    // "*", or GET TABLES
  // The items own their expressions.
  std::vector<TQLVSelectListItem> SelectList;
  std::vector<std::unique_ptr<TQLVTableReference>> FromTables;
  std::unique_ptr<TQLVExpression> SearchCondition;  // WHERE
  TQLVFields GroupByFields;
  std::unique_ptr<TQLVExpression> HavingCondition;

 private:
  void ParseGetTables();
  void ParseTop();
  void ParseSelectList();
  void ParseInto();
  void ParseFrom();
  // WHERE, HAVING and ON: a condition from the token after the clause's
  // word, with the select list's aliases standing for their items.
  std::unique_ptr<TQLVExpression> ParseCondition();
  // An expression with the statement's context, to be parsed.
  std::unique_ptr<TQLVExpression> NewExpression();
  // A deep copy with the same context.
  std::unique_ptr<TQLVExpression> CopyExpression(const TQLVExpression& source) const;
  // The alias after an item: AS and a name of `nameKinds` (else `code`),
  // or a plain name; empty when there is none.
  std::u16string ParseAlias(TTokenMask nameKinds, int32_t code);
  void ParseSubQueryText(TQLVTableReference& reference);
  void ClearSelectList() noexcept;
  bool GroupingNeeded();
  // The operator of the FROM list; `where` loses the equalities that
  // become join pairs.
  std::unique_ptr<TQLVRelationalAO> BuildFromTree(TQLVBaseSession* session, TQLVSQLParams* params,
                                                  TQLVExpression* where);
  // The operator of one FROM item. ON parts naming a table outside the
  // join go to `pendingOn` for the enclosing join; without one they raise
  // 12230, as an aggregate in ON does. An
  // inner join may take pairs from `enclosingOn`, the ON of the inner join
  // it is nested in.
  std::unique_ptr<TQLVRelationalAO> BuildReferenceAO(TQLVTableReference& from, TQLVBaseSession* session,
                                                     TQLVSQLParams* params, TQLVExpression* where,
                                                     std::unique_ptr<TQLVExpression>* pendingOn,
                                                     TQLVExpression* enclosingOn);
  std::unique_ptr<TQLVRelationalAO> BuildJoinAO(TQLVTableReference& reference, TQLVBaseSession* session,
                                                TQLVSQLParams* params, TQLVExpression* where,
                                                std::unique_ptr<TQLVExpression>* pendingOn,
                                                TQLVExpression* enclosingOn);

  // Hands the enclosing names and this query's own to the sub-queries of
  // the clauses, before the clauses are copied into a tree.
  void HandTableNamesToSubQueries();

  bool FDoNotParseOrderBy;
  std::vector<std::u16string> FOuterTableNames;
  // While a tree is built: the names this query's FROM items and the
  // enclosing queries' go by.
  std::vector<std::u16string> FScopeTableNames;
  // Bounds the nesting of FROM items and the length of join chains.
  int32_t FFromDepth = 0;
  int32_t FJoinCount = 0;
};

}  // namespace qlv
