// TQLVLocalCursor: the cursor of a local session over one table or view.
// It keeps the position, its own copies of the table's field, index and
// constraint definitions, its filters, range and BLOB streams; the shared
// table object does the work on the data. Table-level operations find or
// make the table object through the database object of the session.
//
// Record-buffer layout (E = end of the last field's memory value):
//
//   offset              width  content
//   FFieldValuesOffset  ...    null bitmap and field values up to E
//   E                   4      bookmark: record page number (Int32)
//   E + 4               2      bookmark: record item number (UInt16)
//   E + 6               1      bookmark flag (3 inserted, 0 current)
//
// FKeyOffset = FBookmarkOffset = E, FKeyBufferSize = E + 6, FRecordSize =
// FRecordBufferSize = FCalculatedFieldsOffset = E + 7.
//
// Edit, cancel, post and delete never raise for engine errors: they leave
// FErrorCode (and for post and delete FErrorMessage):
//   0 success, -1 insert failed, -2 update failed, -3 delete failed,
//   -8 a record check failed and the table undid the change,
//   -9 / -10 / -11 edit / delete / cancel refused on a temporary table.
//
// One thread at a time, the thread of its session.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/QLVMemoryBlock.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/values/QLVValueBuffer.h"

namespace qlv {

class TQLVDatabaseData;
class TQLVExpression;
class TQLVLocalBLOBStream;
class TQLVRecordBitmap;
class TQLVTableData;

class TQLVLocalCursor : public TQLVCursor {
 public:
  TQLVLocalCursor();
  // Closes the cursor; errors of the closing steps are swallowed.
  ~TQLVLocalCursor() override;

  // ---- Slots of the cursor contract ----
  // In-memory or temporary: replaces an existing table of that name. The
  // cursor keeps the table object, not opened. 10523 without one.
  void CreateTable(TQLVFieldDefs* fieldDefs, TQLVIndexDefs* indexDefs, TQLVConstraintDefs* constraintDefs) override;
  // Disk inside a transaction 10838; no table: drops a view of that name in
  // an in-memory database, else 10027.
  void DeleteTable(bool cascade) override;
  // 10073 without a table.
  void EmptyTable() override;
  // Empties the open temporary table this cursor alone reads and puts the
  // cursor back to its state at open: no filter, range, BLOB streams or
  // position. False, with nothing done, over any other table.
  bool EmptyOpenTemporaryTable();
  // Disk inside a transaction 10839; 10151 without a table.
  void RenameTable(std::u16string_view newTableName) override;
  // Disk inside a transaction 11165; 11166 without a table.
  void RenameField(std::u16string_view fieldName, std::u16string_view newFieldName) override;
  bool RepairTable(std::string& log, TQLVBaseSession* newSession, TQLVConstraintDefs* constraintDefs) override;
  // 11582 without a table object, 11583 unless exclusive.
  void AddForeignKey(TQLVConstraintDefForeignKey* constraintDef) override;
  // 11484 without a table object, 11486 unless exclusive.
  void DeleteConstraint(std::u16string_view name, bool cascade, bool fkPartialDelete) override;
  void LoadTableFromStream(TStream& stream) override;
  void SaveTableToStream(TStream& stream, uint8_t compressionAlgorithm, uint8_t compressionMode, int32_t blockSize,
                         bool skipCheckIsTableOpened, bool doNotCloseTable) override;
  std::u16string ExportTableToSQL(bool exportStructure, bool addDropTableCommand, bool exportIndexes,
                                  bool addDropIndexCommand, bool exportData, bool exportBLOBFields,
                                  bool useBracketsForNames, bool exportForeignKeys) override;
  // Fresh copies of the table object's field and constraint definitions and
  // the record-buffer layout; the visible fields too unless a projection is
  // being set.
  void InternalInitFieldDefs() override;
  // Nothing for a view or an open cursor. In-memory with field definitions
  // and no table: creates it; otherwise 12434 when the table does not
  // exist. In design mode an empty in-memory table whose definitions differ
  // from the given ones is made again.
  void OpenTableByFieldDefs(TQLVFieldDefs* fieldDefs, TQLVIndexDefs* indexDefs,
                            TQLVConstraintDefs* constraintDefs) override;
  void UpdateTableDefinitions() override;
  // Releases the BLOB streams while the table and definitions exist, leaves
  // the table object (unless opened over someone else's) and frees the
  // definitions, bitmap and both filters.
  void CloseTable() override;
  // Refreshed from the table object first.
  TQLVIndexDefs* GetIndexDefs() override;
  // 20022 when the cursor knows an index of that name.
  void AddIndex(TQLVIndexDef* indexDef) override;
  // 20021 when the cursor knows no index of that name.
  void DeleteIndex(std::u16string_view name) override;
  void DeleteAllIndexes() override;
  std::u16string FindIndex(TQLVWideStringList* fieldNamesList, TQLVWideStringList* ascDescList,
                           TQLVWideStringList* caseSensitivityList) override;
  bool IsTemporaryTable() const override;
  bool IsMemoryTable() const override;
  bool IsRecordExists() override;
  int64_t GetRecordCount() override;
  // On grrOK the bookmark (flag 0) and the calculated fields follow.
  TQLVGetRecordResult GetRecordBuffer(TQLVGetRecordMode getRecordMode) override;
  void SetRecNo(int64_t value) override;
  int64_t GetRecNo() override;
  void InternalEdit() override;
  void InternalCancel(bool toInsert) override;
  void InternalPost(bool toInsert) override;
  void InternalDelete() override;
  void DeleteVisibleRecords() override;
  void UpdateVisibleRecords(TQLVWideStringList* fieldNames, const std::vector<TQLVVariant*>& values,
                            bool skipFKCheck) override;
  void DisableRecordBitmap() override;
  // 10321 for lists of different lengths, 10322 for none, 10323 for an
  // unknown field; an alias renames the visible field.
  void ApplyProjection(TQLVWideStringList* fieldNamesList, TQLVWideStringList* aliasList) override;
  void ActivateFilters(std::u16string_view filterText, bool caseInsensitive, bool partialKey) override;
  // Nothing while an SQL filter is set.
  void DeactivateFilters() override;
  bool Locate(std::u16string_view keyFields, const TQLVPlatformVariant& keyValues, bool caseInsensitive,
              bool partialKey) override;
  bool FindKey(TQLVSearchCondition searchCondition) override;
  // Forgets the bounds; they belong to the caller.
  void ResetRange() override;
  void ApplyRange(uint8_t* startBuffer, uint8_t* endBuffer, int32_t startKeyFieldCount, int32_t endKeyFieldCount,
                  bool startExclusive, bool endExclusive) override;
  // The cursor owns the expression from here and frees it when it closes;
  // nullptr detaches the current one without freeing it.
  void SetSQLFilter(TQLVExpression* filterExpr) override;
  // The condition of a view whose statement gave this cursor: it holds
  // until the cursor closes, beside any SQL filter set later; a second one
  // (a view over a view) holds with the first.
  void AddViewFilter(std::unique_ptr<TQLVExpression> filterExpr);
  // 10110 for a field number out of range, 10113 while closed, 10115 when
  // a write stream of the field is open already, 10114 for a lost entry.
  TStream* InternalCreateBlobStream(bool toInsert, int32_t fieldNo, TQLVBLOBOpenMode openMode) override;
  // Write streams of the field put their value into the current record
  // buffer; every stream of the field ends. 10118, 10119, 10120.
  void InternalCloseBLOB(int32_t fieldNo) override;
  TStream* CreateTableFieldBlobStream(bool toInsert, int32_t tableFieldNo, TQLVBLOBOpenMode openMode) override;
  void CloseTableFieldBLOB(int32_t tableFieldNo) override;
  // Drops streams without writing their values (only write streams when
  // `writeOnly`). 10121 for a lost entry.
  void ClearBLOBStreams(bool writeOnly) override;
  // The value of BLOB field `fieldNo` (visible) of the current record read
  // whole, or `bytes` stored as the value of the record being inserted,
  // without a stream (TQLVTableData::ReadStoredBLOB, WriteStoredBLOB):
  // only while no stream of the field is open, which its close would end.
  // False, with nothing done, where a stream must do it.
  bool ReadStoredBLOB(int32_t fieldNo, TQLVValueBuffer& data, int32_t& size, int32_t zeros);
  bool WriteStoredBLOB(int32_t fieldNo, std::span<const uint8_t> bytes);
  int64_t LastAutoincValue(int32_t fieldNo) const override;
  void SetLastAutoincValue(int64_t value, int32_t fieldNo) override;
  TQLVTableState GetTableState() const override;
  // The table lock refuses with 11892.
  void LockTable(bool writeMode) override;
  void UnlockTable(bool writeMode) override;

  // ---- Own operations ----
  // Opens the cursor over a table object that is open already, without
  // joining its cursor list: closing the cursor leaves the table alone.
  void OpenTable(TQLVTableData* aTableData);
  void FreeSavedPosition();
  // True at the first difference between the cursor's copies and the given
  // definitions: fields (count, name, type, size), then indexes (count,
  // name, columns, type, primary, unique), then constraints (count, name,
  // type).
  bool TableDefinitionsDiffer(const TQLVFieldDefs* fieldDefs, const TQLVIndexDefs* indexDefs,
                              const TQLVConstraintDefs* constraintDefs) const;

  TQLVTableData* TableData() const { return LTableData; }
  TQLVDatabaseData* DatabaseData() const { return LDatabaseData; }
  bool DoNotCloseTableData() const { return FDoNotCloseTableData; }
  bool DoNotUnlockTable() const { return FDoNotUnlockTable; }
  // The streams open on the cursor, in opening order.
  const std::vector<TStream*>& BLOBStreams() const { return FBLOBStreams; }

 protected:
  // The database object of the cursor's session; raises 50280 when the
  // session has none.
  virtual TQLVDatabaseData* SessionDatabaseData();

 private:
  // Closes the cursor and takes the session's database object.
  void PrepareTableOperation();
  // The table object for a table-level operation: in-memory and temporary
  // cursors only find the shared one; disk cursors find or make one, or
  // read a new one from the file.
  TQLVTableData* FindTableForOperation(bool newFromFile);
  // Refuses a disk operation inside a transaction with `code`.
  void CheckNotInTransaction(int32_t code) const;
  // After a table-level operation: memory and temporary table objects are
  // the database's, disk ones are freed.
  void ReleaseTableAfterOperation();
  // Frees the table object unless something still uses it.
  void ReleaseTableObject(TQLVTableData* tableData);
  // The open table object, or 50281 while closed.
  TQLVTableData& RequireTableData() const;
  void RefreshIndexAndConstraintDefs();
  void RefreshIndexDefs();
  void ReplaceRecordBitmap();
  // The table field number of visible field `fieldNo`.
  int32_t VisibleToTableFieldNo(int32_t fieldNo) const;
  void FreeBLOBStreamAt(size_t index);
  void SetBookmarkFromRecordBuffer();
  bool IsOverTemporaryTable() const;
  // Frees every listed stream without writing its value.
  void ClearBLOBStreamList();
  // Frees the definitions, the bitmap and both filters; the cursor is
  // closed afterwards.
  void FreeTableDefinitions();
  // Frees the SQL filter held and the view's condition.
  void FreeSQLFilter();
  // Leaves the table object as CloseTable does.
  void CloseTableObject();

  TQLVTableData* LTableData = nullptr;
  TQLVDatabaseData* LDatabaseData = nullptr;
  TQLVMemoryBlock FSavedPosition;
  TQLVMemoryBlock FSavedRecordBuffer;
  bool FDoNotCloseTableData = false;
  bool FDoNotUnlockTable = false;
  // The stream list exists only while the cursor is open.
  bool FBLOBStreamListExists = false;

  // Owners of what the contract's raw pointers show.
  std::unique_ptr<TQLVFieldDefs> FOwnedFieldDefs;
  std::unique_ptr<TQLVFieldDefs> FOwnedVisibleFieldDefs;
  std::unique_ptr<TQLVIndexDefs> FOwnedIndexDefs;
  // The table's index definitions FIndexDefs was last copied from, their
  // edition then, and the copy's own edition right after.
  const TQLVIndexDefs* FIndexDefsSource = nullptr;
  uint64_t FIndexDefsSourceEdition = 0;
  uint64_t FIndexDefsCopyEdition = 0;
  std::unique_ptr<TQLVConstraintDefs> FOwnedConstraintDefs;
  std::unique_ptr<TQLVRecordBitmap> FOwnedRecordBitmap;
  std::unique_ptr<TQLVExpression> FOwnedFilterExpression;
  std::unique_ptr<TQLVExpression> FOwnedViewFilter;
};

}  // namespace qlv
