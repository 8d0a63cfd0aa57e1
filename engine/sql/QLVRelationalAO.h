// TQLVRelationalAO: the base of every relational operator of a query plan.
//
// An operator owns up to two inputs, its field links (one per field it
// offers), a filter, the TOP / first-row window, DISTINCT and ORDER BY
// settings and a result table. It is read either streaming (its own first,
// next and end-of-data walk its inputs) or, once materialized, from its
// result table, into which it copied the rows that pass its filter,
// DISTINCT and TOP, in ORDER BY order.
//
// A field link delivers its value from exactly one of: its expression, a
// dataset column, or a field of an input operator. Ownership of a link's
// expression: the live links own it until the links are saved for
// re-execution; from then on the saved links do, and the live links only
// borrow it.
//
// Life: built (links from the inputs) -> configured (filter, TOP, result
// fields, DISTINCT, ORDER BY, INTO) -> locked -> Execute (inputs first,
// then Materialize) -> read -> unlocked -> destroyed. An operator with no
// expression in its tree frees its inputs once materialized; a
// parametrized one keeps them and can run again with RestartMaterialization.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/containers/QLVRecordID.h"
#include "engine/expressions/QLVAO.h"
#include "engine/sql/QLVAODataset.h"

namespace qlv {

class TQLVCursor;
class TQLVExprNode;
class TQLVHeldSubQueries;
class TQLVExpression;
class TQLVRecordComparison;
class TQLVSQLOptimizer;
struct TKeptBytesColumn;
struct TSortRule;
class TQLVWideStringList;

struct TQLVFieldLink {
  std::u16string FieldName;    // as the input knows it, or the expression's name
  std::u16string DisplayName;  // the result column's name; empty: FieldName
  std::u16string OriginalFieldName;
  std::u16string TableName;
  std::u16string TableAlias;
  // The table answers only to its alias: another FROM item goes by its name.
  bool TableNameHidden = false;
  TQLVAdvancedFieldType FieldType = aftUnknown;
  int32_t FieldPrecision = 0;
  int32_t FieldSize = 0;
  uint8_t BLOBCompressionAlgorithm = 0;
  uint8_t BLOBCompressionMode = 0;
  int32_t BLOBBlockSize = 0;
  TQLVAO* AO = nullptr;               // input operator delivering the value
  TQLVAODataset* Dataset = nullptr;   // dataset delivering the value
  bool IsHidden = false;              // not readable without AccessToHidden
  int32_t FieldNo = 0;                // field of AO, or column of Dataset
  bool IsExpression = false;
  bool IsAggregate = false;
  TQLVExpression* Expr = nullptr;     // see the ownership note above
};

// One ORDER BY item.
struct TQLVSortSpecification {
  std::u16string TableName;
  std::u16string ColumnName;
  int32_t ColumnNumber = 0;  // >= 1: a position in the select list
  bool Descending = false;
  bool CaseInsensitive = false;
};

enum TQLVDistinctAlgorithm : uint8_t { adaNone, adaBySourceIndex, adaByDestIndex, adaByRecordHash };

class TQLVRelationalAO : public TQLVAO {
 public:
  ~TQLVRelationalAO() override;
  TQLVRelationalAO(const TQLVRelationalAO&) = delete;
  TQLVRelationalAO& operator=(const TQLVRelationalAO&) = delete;

  // ---- Configuration, in the order a statement calls it ----
  void SetFilter(TQLVExpression* filterExpr) override;
  // FirstRowNo below 0 means the first row.
  void SetTopRowCount(int64_t firstRowNo, int64_t topRowCount);
  // The select list; empty means every field. Expression items pass their
  // expressions to the operator. 10305 for a name no field has.
  virtual void SetResultFields(std::vector<TQLVSelectListItem>& fieldRefs, bool distinct);
  void ApplyDistinct() { FDistinctApplied = true; }
  // After SetResultFields. A non-empty `orderByIndex` names a table index
  // to read in; otherwise the items are resolved to result columns (an
  // unselected one becomes a hidden extra column). 11666 for a column
  // number beyond the result, 30195 for an unknown name.
  virtual void SetOrderBy(const std::vector<TQLVSortSpecification>& orderBySpecs, std::u16string_view orderByIndex);
  // The INTO target; an empty name keeps the temporary result.
  void SetResultTable(bool inMemory, std::u16string_view tableName, std::string_view databaseName);

  // ---- Running ----
  virtual void LockTable(bool writeMode);
  virtual void UnlockTable(bool writeMode);
  // Runs the inputs, then materializes this operator (or makes it live).
  virtual void Execute(bool isRootAO);
  virtual void SetRestartMaterialization(bool value);
  // The sub-queries of the tree's expressions keep their tables locked
  // from their next run until `holder` releases them. False when the
  // expressions have none.
  bool HoldSubQueryTables(TQLVHeldSubQueries& holder);

  // ---- Reading ----
  void First();
  void Next();
  bool ReadEof();
  int64_t GetRecordCount();

  // ---- Fields (TQLVAO) ----
  // For a table under an alias whose name another FROM item (or an
  // enclosing query's) goes by: from now on only the alias names it.
  void HideTableName();
  // Whether the operator answers to the qualifier `tableName`: its alias,
  // or its table name unless hidden.
  bool GoesBy(std::u16string_view tableName) const;
  int32_t FieldExists(std::u16string_view fieldName, std::u16string_view tableName, bool unhide,
                      std::vector<int32_t>* fieldNumbers, bool unhideChildrenOnly) override;
  TQLVAdvancedFieldType GetFieldType(int32_t fieldNo) override;
  int32_t GetFieldSize(int32_t fieldNo) override;
  int32_t GetFieldPrecision(int32_t fieldNo) override;
  void GetFieldValue(TQLVVariant& value, int32_t fieldNo, bool copy, bool accessToHidden) override;
  // 10306 for a number outside the fields.
  std::u16string GetFieldName(int32_t fieldNo, bool applyOrderBy);
  // Empty for a number outside the fields.
  std::u16string GetResultFieldName(int32_t fieldNo) const;
  // The first result field and the dataset column it reads; -1 when none.
  int32_t GetFirstResultFieldNo() const;
  int32_t GetFirstResultDatasetFieldNo() const;

  // ---- Correlated sub-queries ----
  void SetupSubQuery();
  // Takes the references to tables outside this tree out of its
  // expressions, each replaced by a constant; True when there were any.
  bool FindExternalFieldNodes();
  // Binds the outer references of `subQueryAO` to this (outer) operator.
  // 12432 when a table operator lacks the field, 12433 when its cursor
  // refuses the binding.
  void AssignExternalFieldNodes(TQLVRelationalAO* subQueryAO);
  void SetExternalFieldNodesCursor(TQLVCursor* cursor);
  void SetExternalFieldNodesCursorBuffer(uint8_t* buffer);
  // Copies each outer reference's current value into its constant; before
  // each run of the sub-query.
  void SetExternalFieldValues();
  const std::vector<TQLVExprNode*>& ExternalFieldNodes() const { return FExternalFieldNodes; }
  // Whether an expression of the tree holds a sub-query.
  bool ExpressionsHoldSubQuery();

  // ---- Parameters ----
  // Appends the parameter nodes of this tree to `nodeList` and forgets them.
  void MoveParamNodes(std::vector<TQLVExprNode*>& nodeList);
  const std::vector<TQLVExprNode*>* ParamNodes() const { return FParamNodes.get(); }
  // Appends the parameter nodes of every expression of the tree (not owned),
  // leaving the tree as it is.
  void AppendParamNodes(std::vector<TQLVExprNode*>& nodeList);

  // ---- Tree ----
  // Adds the names of the tables the tree reads (through joins, set
  // operations and derived tables, also once its inputs are freed) that lie
  // in the session's database.
  void GetTableNames(TQLVBaseSession* session, TQLVWideStringList& tableNames) const;
  // The root's result table forgets its engine cursor, so that the cursor
  // outlives the tree.
  virtual void ResetRootAOCursorInResultDataset();

  // ---- State ----
  bool IsMaterialized() const { return FIsMaterialized; }
  bool IsRootAO() const { return FIsRootAO; }
  int32_t FieldCount() const { return static_cast<int32_t>(FFieldLinks.size()); }
  int32_t ResultFieldCount() const { return FResultFieldCount; }
  const std::vector<int32_t>& ResultFieldsOrder() const { return FResultFieldsOrder; }
  const TQLVFieldLink& FieldLink(int32_t fieldNo) const { return FFieldLinks.at(static_cast<size_t>(fieldNo)); }
  TQLVAODataset* ResultDataset() const { return FResultDataset; }
  bool RequestLive() const { return FRequestLive; }
  const std::u16string& TableName() const { return FTableName; }
  const std::u16string& TableAlias() const { return FTableAlias; }
  bool Parametrized() const { return FParametrized; }
  void SetParametrized(bool value) { FParametrized = value; }
  // A join looks keys up in the index its ORDER BY gives the result: the
  // rows are never sorted in memory into a table without one instead.
  void KeepOrderIndex() { FKeepOrderIndex = true; }
  bool RestartMaterialization() const { return FRestartMaterialization; }
  void SetCaseInsensitive(bool value) { FCaseInsensitive = value; }
  bool IsSubQuery() const { return FSubQuery; }

 protected:
  // The shared start of every subclass constructor; takes the inputs over.
  TQLVRelationalAO(TQLVBaseSession* session, TQLVSQLParams* params, std::unique_ptr<TQLVRelationalAO> leftAO,
                   std::unique_ptr<TQLVRelationalAO> rightAO, std::u16string_view tableName,
                   std::u16string_view tableAlias);

  TQLVRelationalAO* Left() const { return static_cast<TQLVRelationalAO*>(FLeftAO); }
  TQLVRelationalAO* Right() const { return static_cast<TQLVRelationalAO*>(FRightAO); }

  // ---- Streaming, supplied by the subclasses ----
  virtual void InternalFirst() {}
  virtual void InternalNext() {}
  virtual bool InternalGetEof() { return false; }
  virtual int64_t InternalGetRecordCount();

  // ---- Materialization ----
  virtual void CreateResultTable();
  virtual bool CheckFilter();
  bool IsTopSpecified() const { return FTopRowCount >= 0 || FFirstRowNo >= 0; }
  virtual void PrepareMaterialization();
  virtual void Materialize();
  virtual void FinishMaterialization();
  virtual void BeforeRootExecute() {}
  virtual bool IsRecordComparisonNeeded() const;
  virtual void ChooseDistinctAlgorithm();
  virtual bool IsDistinctRecordByRecordHash();
  virtual void SaveMaterializationData();
  virtual void RestoreMaterializationData();
  // Appends every expression of the tree with the operator holding it:
  // the link expressions (only here, with `withFieldLinks`), the filter,
  // then the inputs' expressions.
  struct TExpressionOwner {
    TQLVExpression* Expression;
    TQLVRelationalAO* AO;
  };
  virtual void CollectExpressions(std::vector<TExpressionOwner>& out, bool withFieldLinks);
  // A table a table operator of the tree opened, and where.
  struct TTableRead {
    std::u16string TableName;
    std::string DatabaseName;
    std::string SessionName;
    bool InMemory = false;
  };
  // Appends the tables the tree reads: its inputs', or those its inputs
  // read before they were freed.
  virtual void CollectTablesRead(std::vector<TTableRead>& out) const;

  // Frees (or, once saved, forgets) the links' expressions, rebinds the
  // visible links to the result table and frees the inputs unless
  // parametrized; `freeAll` (destruction) frees everything.
  void ReleaseInputs(bool freeAll);
  // Called before the inputs are freed or rebound after materialization:
  // an operator lets go of what it set on its inputs' datasets.
  virtual void DetachFromInputs() {}
  void AppendResultField(int32_t fieldNo, const TQLVSelectListItem* item);
  void FreeResultIndexLists();
  bool HasResultIndexLists() const { return FResultIndexLists != nullptr; }
  // Unhides and appends to the result an ORDER BY field not selected.
  void AddOrderByField(int32_t fieldNo);
  void AddField(TQLVFieldLink link) { FFieldLinks.push_back(std::move(link)); }
  TQLVFieldLink& MutableFieldLink(int32_t fieldNo) { return FFieldLinks.at(static_cast<size_t>(fieldNo)); }
  void CheckFieldNo(int32_t fieldNo, int32_t code) const;

  bool FIsRootAO = false;
  bool FIsAOTable = false;
  bool FIsAOGroupBy = false;
  int64_t FTopRowCount = -1;
  int64_t FFirstRowNo = -1;
  std::unique_ptr<TQLVRecordComparison> FRecordComparison;
  std::unique_ptr<TQLVSQLOptimizer> FSQLOptimizer;
  bool FParametrized = false;
  std::unique_ptr<std::vector<TQLVExprNode*>> FParamNodes;
  bool FRestartMaterialization = false;
  bool FMaterializationDataSaved = false;
  bool FRequestLive = false;
  bool FResultInMemory = false;
  std::u16string FResultTableName;
  std::string FResultDatabaseName;
  std::u16string FTableName;
  std::u16string FTableAlias;
  bool FTableNameHidden = false;
  bool FIsMaterialized = false;
  // The dataset read as the result: a table the operator owns, or (a live
  // table operator) its source.
  TQLVAODataset* FResultDataset = nullptr;
  std::unique_ptr<TQLVAODataset> FOwnedResultDataset;
  // The columns of the result table while it stays open between runs
  // (emptied by the next one); empty while it does not.
  std::vector<TQLVAOFieldDef> FKeptResultDefs;
  void SetOwnedResultDataset(std::unique_ptr<TQLVAODataset> table) {
    FOwnedResultDataset = std::move(table);
    FResultDataset = FOwnedResultDataset.get();
    FKeptResultDefs.clear();
  }
  // The dataset whose current record holds field `fieldNo`'s value as
  // stored (through the joins and tables below), and its column there;
  // null when an operator on the way computes or reshapes the value.
  TQLVAODataset* StoredSource(int32_t fieldNo, int32_t& column) const;
  std::vector<int32_t> FResultFieldsOrder;
  bool FLeftAONull = false;
  bool FRightAONull = false;
  bool FNotFilterExpression = false;
  int32_t FResultFieldCount = 0;
  std::unique_ptr<TQLVVariant> FFieldValue;
  // A result column that is a source column laid out alike: each row's
  // value is copied as the record's bytes, not through a value.
  // The source is the StoredSource of the field, whose null row (an outer
  // join's) makes the value null.
  struct TByteCopy {
    TQLVAODataset* Source = nullptr;
    int32_t FieldNo = 0;
    TQLVColumnSlot From, To;
    int32_t Terminator = 0;  // a text's terminator, zeroed as a store does
    bool MayBeNull = true;   // an outer join lies on the way to the source
  };
  std::vector<TByteCopy> FByteCopies;
  bool FCopiesBytes = false;
  // Copies the current row's result columns as bytes into the row the
  // result table began; false (nothing done) when it has no such row.
  bool CopyResultBytes();
  // Column `copy` of a row whose source record is `from` (nullptr: a null
  // row) into the row `to` the result table began.
  static void CopyColumnBytes(const TByteCopy& copy, const uint8_t* from, uint8_t* to);
  // The row the result table began, from the values of the current row.
  void StoreResultValues();
  // Fills the result table from the row First stands on, where every
  // column is a byte copy and no filter, window or DISTINCT applies; false
  // (nothing done) where the operator has no way faster than a row at a
  // time through Next.
  virtual bool FillCopiedRows() { return false; }
  // The last fill of the result table planned every column as a byte copy.
  bool FCopiedBytes = false;
  // The plan in FByteCopies holds while the sources and the result table
  // keep these layouts and the columns their links.
  struct TByteCopyPlan {
    bool Whole = false;
    TQLVLayoutStamp Result;
    std::vector<TQLVLayoutStamp> Sources;  // of each column's source
    std::vector<int32_t> FieldNos;         // the source column of each
  } FByteCopyPlan;
  bool FDistinctApplied = false;
  TQLVDistinctAlgorithm FDistinctAlgorithm = adaNone;
  std::vector<std::unique_ptr<TQLVVariant>> FDistinctFieldValues;
  // The ORDER BY index: per item the result column name, "ASC"/"DESC",
  // "CASE"/"NO_CASE" and the field number.
  struct TResultIndexLists {
    std::vector<std::u16string> Fields, AscDesc, CaseIns;
    std::vector<int32_t> FieldNumbers;
  };
  std::unique_ptr<TResultIndexLists> FResultIndexLists;
  std::u16string FResultIndexName;
  bool FExpressionsExists = false;
  bool FAggregateExpressionsExists = false;
  bool FActivateIndexAfterMaterialize = false;
  bool FAllFieldsNull = false;
  bool FApplyTopWillCopyToResultTable = false;
  bool FTopApplied = false;
  bool FTopInside = false;
  // The rows go into the result table already sorted: it has no index.
  bool FSortInMemory = false;
  bool FKeepOrderIndex = false;
  // Only a grouping operator reads the result, once, in order: rows sorted
  // in memory stay there instead of going into a table.
  bool FReadByGroupOnly = false;
  // The fields a grouping operator reads of this input, when it could tell
  // them all: the rows keep those alone instead of every visible field.
  std::vector<int32_t> FFieldsReadByGroup;
  std::vector<TQLVFieldLink> FSavedFieldLinks;
  std::vector<TQLVExprNode*> FExternalFieldNodes;  // owned
  std::vector<TQLVExprNode*> FExternalConstNodes;  // owned until placed
  bool FSubQuery = false;
  std::vector<TQLVExprNode*> FExternalFieldNodesLinkedToSubQueryAO;  // nodes not owned
  std::vector<TQLVFieldLink> FFieldLinks;

 private:
  void CollectParamNodes();
  // The result table's columns; a name taken already gets the table's
  // name before it (and a number after it), in the field link too.
  std::vector<TQLVAOFieldDef> ResultFieldDefs();
  // The result column of `link` under `name`.
  static TQLVAOFieldDef ResultFieldDef(const TQLVFieldLink& link, std::u16string name);
  // The result columns are those of the kept table: no link changed its
  // name or type since the table was made (names were made unique then).
  bool ResultFieldsAsKept() const;
  void AddResultIndexDef();
  void FillResultTable();
  // The ORDER BY items as the in-memory sorts apply them.
  std::vector<TSortRule> SortRules() const;
  // TOP over ORDER BY with the window's rows few and every sort column of
  // a numeric, temporal or (non-CLOB) text type: only the rows that can
  // still make the window are kept, and stored in their order.
  bool KeepsBestRowsOnly() const;
  void FillWithBestRows();
  // ORDER BY (or a group operator's order) of every row, sorted in memory
  // and stored in that order into a result table without an index, whose
  // natural order then is the sorted one; not for DISTINCT, whose check
  // reads rows back from the table, nor for sort columns of types whose
  // order only the index applies.
  bool SortsInMemory() const;
  // Collects the rows; past the memory bound it makes the indexed table
  // after all, stores the rows collected and goes on as without the sort.
  // Into a table, a column read as stored from a table below is kept as
  // its record bytes, not as a value.
  void FillSortedInMemory();
  // The size of the result table's records where a sorted fill can keep
  // its rows laid out as them (each kept column's slot `To` set), else 0.
  size_t AppendedRecordSizeFor(std::vector<TKeptBytesColumn>& byteColumns);
  // Whether field `fieldNo` of a StoredSource reads as null in the current
  // row: the null side of an outer join, or a row of nulls.
  bool StoredSourceNull(int32_t fieldNo) const;
  // Whether an operator on the way to field `fieldNo`'s StoredSource can
  // make it read as null.
  bool StoredSourceMayBeNull(int32_t fieldNo) const;
  void OpenResultTable();
  bool InsertResultRecord(int64_t& passed);
  // Whether every result column can be copied as bytes this run (the plan
  // in FByteCopies).
  bool PlanByteCopies();
  bool PassesFirstRowWindow(int64_t& passed);
  void InsertFromValues(const std::vector<std::unique_ptr<TQLVVariant>>& values);
  // Whether an earlier row under the current hash holds the visible values.
  bool EqualRowInserted();
  void CompleteMaterialization();
  void ApplyTopByCopying();
  void SetFieldDisplayName(int32_t fieldNo, const std::u16string& name);
  void FreeLinkExpressions(std::vector<TQLVFieldLink>& links);
  void FreeInputs();

  // Rows the first-row window skipped under DISTINCT, and rows whose values
  // changed type when stored: they count as seen, so their values stay here
  // to compare later rows of the same hash with.
  std::vector<std::vector<std::unique_ptr<TQLVVariant>>> FSkippedDistinctRows;
  // What the freed inputs read: the query still names its tables.
  std::vector<TTableRead> FTablesReadByFreedInputs;

  // Orders its input by the group fields.
  friend class TQLVAOGroupBy;
};

// The bytes of rows an ORDER BY sorts in memory before it lets the indexed
// result table sort them; below 0: the engine's budget of temporary pages
// in memory. Answers the bound it replaces.
int64_t SetSortMemoryBound(int64_t bytes);

// Whether the field's table answers to the qualifier `tableName`.
bool LinkGoesBy(const TQLVFieldLink& link, std::u16string_view tableName);

// Whether two values are the same: both null, or the same storage type and
// the same stored bytes (texts up to their terminator).
bool SameStoredValue(const TQLVVariant& a, const TQLVVariant& b);

}  // namespace qlv
