// TQLVTable: the dataset component over one engine table (or view) of a
// database component. It names the table, builds the engine cursor, picks
// the active index by name or by fields, searches by key, restricts the
// view to a range or to the records of a master dataset's current record,
// and changes the table's definition through short-lived work cursors.
//
// Key buffers (made by the base as the cursor opens, kiLookup ..
// kiCurRangeEnd): the key field values in record layout and, at the
// cursor's KeyOffset, a 6-byte header:
//
//   offset  width  content
//   0       1      Modified: non-zero when the buffer holds a key
//   1       1      Exclusive: the search or range end excludes the key
//   2       4      FieldCount (Int32): key fields used, 0 = all of the index
//
// Key values never reach past the active index's fields: more values than
// it has raise "Field index out of range".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/components/QLVBatchMove.h"
#include "engine/components/QLVComponentTypes.h"
#include "engine/components/QLVDataSet.h"
#include "engine/components/QLVDatabase.h"
#include "engine/schema/QLVTableInfo.h"
#include "platform/dataset/QLVDataSource.h"

namespace qlv {

struct TQLVForeignKeyDef;
class TQLVForeignKeyDefs;
class TQLVWideStringList;
class TStream;

class TQLVTable : public TQLVDataSet {
 public:
  explicit TQLVTable(TComponent* owner = nullptr);
  ~TQLVTable() override;

  // ---- Naming ----
  const std::u16string& TableName() const { return FTableName; }
  // While loading only stored; otherwise a new name needs a closed table.
  void SetTableName(const std::u16string& value);
  // True names the database "TEMP_" + the thread id: a temporary table
  // lives in a database of its own thread.
  void SetTemporary(bool value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool value) {
    CheckInactive();
    FExclusive = value;
  }
  // The table's comment, read from the cursor as it opens.
  const std::u16string& Comment() const { return FComment; }
  void SetComment(const std::u16string& value) { FComment = value; }
  // The growth step of an in-memory table's record list.
  int32_t MemoryTableAllocBy() const { return FMemoryTableAllocBy; }
  void SetMemoryTableAllocBy(int32_t value) { FMemoryTableAllocBy = value; }
  // Whether the table is there: asks the database component, opened for the
  // call when none is attached (and closed again).
  bool Exists();
  // The table names of this table's database.
  void GetTableNames(std::vector<std::u16string>& list);

  // ---- Index selection ----
  // "" for physical order; reads "" while the index is chosen by fields.
  std::u16string IndexName() const { return FFieldsIndex ? std::u16string() : FIndexName; }
  void SetIndexName(const std::u16string& value) { SetIndex(value, false); }
  std::u16string IndexFieldNames() const { return FFieldsIndex ? FIndexName : std::u16string(); }
  void SetIndexFieldNames(const std::u16string& value) { SetIndex(value, !value.empty()); }
  void GetIndexNames(std::vector<std::u16string>& list);
  // 11382 without a cursor; otherwise the name of the index the cursor finds.
  std::u16string FindIndex(TQLVWideStringList* fieldNames, TQLVWideStringList* ascDesc,
                           TQLVWideStringList* caseSensitivity);
  // The field of index column `index` (0-based).
  TField* IndexFields(int32_t index);
  void SetIndexFields(int32_t index, TField* value);

  // ---- Search keys ----
  void SetKey() { EditKeyBuffer(kiLookup, true, 10286); }
  void EditKey() { EditKeyBuffer(kiLookup, false, 10286); }
  bool GotoKey();
  void GotoNearest();
  bool FindKey(std::span<const TQLVPlatformVariant> keyValues);
  void FindNearest(std::span<const TQLVPlatformVariant> keyValues);
  // The current key buffer's Exclusive and FieldCount; only in dsSetKey.
  bool KeyExclusive();
  void SetKeyExclusive(bool value);
  int32_t KeyFieldCount();
  void SetKeyFieldCount(int32_t value);

  // ---- Ranges ----
  void SetRangeStart() { EditKeyBuffer(kiRangeStart, true, 10286); }
  void SetRangeEnd() { EditKeyBuffer(kiRangeEnd, true, 10286); }
  void EditRangeStart() { EditKeyBuffer(kiRangeStart, false, 10286); }
  void EditRangeEnd() { EditKeyBuffer(kiRangeEnd, false, 10286); }
  void ApplyRange();
  void CancelRange();
  void SetRange(std::span<const TQLVPlatformVariant> startValues, std::span<const TQLVPlatformVariant> endValues);
  // Hands the cursor the range when it differs from the one it has; a side
  // never given a key leaves the range open on that side.
  bool SetCursorRange();

  // In dsSetKey the key stays in its buffer and the dataset browses again.
  void Post() override;

  // ---- Master-detail ----
  TDataSource* MasterSource() const override { return FMasterLink->DataSource(); }
  // "Circular datalinks are not allowed" when `value` leads back here.
  void SetMasterSource(TDataSource* value);
  const std::string& MasterFields() const { return FMasterLink->FieldNames(); }
  void SetMasterFields(const std::string& value) { FMasterLink->SetFieldNames(value); }

  // ---- Progress ----
  TQLVTableProgressEvent OnProgress;
  void DoProgress(double progress, TQLVTableOperation operation, bool& abort);

  // ---- Definition operations ----
  // From FieldDefs / the component field definitions, IndexDefs and
  // ForeignKeyDefs; a temporary table gets its name from the engine.
  void CreateTable();
  void DeleteTable(bool cascade);
  void EmptyTable();
  void RenameTable(const std::u16string& newTableName);
  void RenameField(const std::u16string& fieldName, const std::u16string& newFieldName);
  void AddForeignKey(const TQLVForeignKeyDef& foreignKeyDef);
  void DeleteConstraint(const std::u16string& name, bool cascade);
  // On an open table (other than in memory or temporary) the cursor must be
  // exclusive; a closed one is opened exclusively for the call.
  void AddIndex(const std::u16string& name, const std::u16string& fields, uint8_t options,
                const std::u16string& descFields = {}, const std::u16string& caseInsFields = {});
  void DeleteIndex(const std::u16string& name);
  void DeleteAllIndexes();
  // -1 on a closed table.
  int64_t LastAutoincValue(int32_t fieldNo);
  int64_t LastAutoincValue(const std::string& fieldName);
  void SetLastAutoincValue(int64_t value, int32_t fieldNo);
  void SetLastAutoincValue(int64_t value, const std::string& fieldName);
  // Empty when nothing can be asked.
  TQLVTableState GetTableState();

  // ---- Restructure ----
  // Rebuilds the closed table with RestructureFieldDefs, RestructureIndexDefs
  // and RestructureForeignKeyDefs by copying it into a new table; the keys
  // of other tables that reference it reference the rebuilt table. True
  // when every step succeeded; each failure appends its line to `log`
  // (never cleared) and leaves the table as it was.
  bool RestructureTable(std::string& log);
  bool RestructureTable();
  // Rebuilds the closed table from its own definitions, read in repair
  // mode. With `newDatabase` the rebuilt table is made there under its own
  // name and the source is left alone; its foreign keys then go into
  // `fkDefs` (when given), for the caller to add once every table exists.
  // Low-level access leaves the rebuild to the engine.
  bool RepairTable(std::string& log, bool useLowLevelTableAccess, TQLVDatabase* newDatabase,
                   TQLVForeignKeyDefs* fkDefs);
  bool RepairTable(bool useLowLevelTableAccess);
  // A closed table named "TABLES" that does not exist: the SQL layer's list.
  bool IsSystemTable();

  // ---- Streams, import and export (QLVTableStreams.cpp) ----
  // The table in the engine's table-stream form, which carries its name.
  void SaveTableToStream(TStream& stream, TCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode,
                         int32_t blockSize);
  // Creates (or replaces) the table named in the stream; TableName becomes
  // that name.
  void LoadTableFromStream(TStream& stream);
  // A file is written beside its old self and replaces it once complete.
  void SaveTableToFile(const std::string& fileName, TCompressionAlgorithm compressionAlgorithm,
                       uint8_t compressionMode, int32_t blockSize, const std::u16string& fileNameUnicode = {});
  void LoadTableFromFile(const std::string& fileName, const std::u16string& fileNameUnicode = {});
  // Several tables of this table's database, through its database component.
  void SaveTablesToStream(TQLVWideStringList* tableList, TStream& stream, TCompressionAlgorithm compressionAlgorithm,
                          uint8_t compressionMode, int32_t blockSize);
  void SaveTablesToFile(TQLVWideStringList* tableList, const std::string& fileName,
                        TCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode, int32_t blockSize,
                        const std::u16string& fileNameUnicode = {});
  void SaveAllTablesToStream(TStream& stream, TCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode,
                             int32_t blockSize);
  void SaveAllTablesToFile(const std::string& fileName, TCompressionAlgorithm compressionAlgorithm,
                           uint8_t compressionMode, int32_t blockSize, const std::u16string& fileNameUnicode = {});
  void LoadAllTablesFromStream(TStream& stream);
  void LoadAllTablesFromFile(const std::string& fileName, const std::u16string& fileNameUnicode = {});
  // Creates this table with the source's definitions and copies its
  // records; failures are appended to `log` and answer false.
  bool ImportTable(TDataSet& sourceTable, std::string& log);
  bool ImportTable(TDataSet& sourceTable);
  // Copies this table's definitions to `destinationTable`, lets
  // `createTable` make it, and copies every record; an open table is back
  // on its record afterwards.
  bool ExportTable(TDataSet& destinationTable, const std::function<void()>& createTable, std::string& log);
  bool ExportTable(TDataSet& destinationTable, const std::function<void()>& createTable);
  std::u16string ExportTableToSQL(bool exportStructure, bool addDropTableCommand, bool exportIndexes,
                                  bool addDropIndexCommand, bool exportData, bool exportBLOBFields,
                                  bool useBracketsForNames, bool exportForeignKeys);

  // Moves `source`'s records into this table; answers the records moved.
  int64_t BatchMove(TQLVDataSet& source, TQLVBatchMode mode);

  // ---- Provider answers (QLVProviderSupport.cpp) ----
  // The base's key fields, else those of the first unique index whose
  // fields the dataset shows.
  std::string PSGetKeyFields() override;
  std::u16string PSGetTableName() override { return FTableName; }
  // A non-empty text names the table.
  void PSSetCommandText(const std::u16string& commandText) override;
  std::unique_ptr<TIndexDefs> PSGetIndexDefs(uint8_t indexTypes) override;
  // A copy of the index the table is read by, else its first primary, else
  // its first unique index; nullptr when none has only shown fields.
  std::unique_ptr<TIndexDef> PSGetDefaultOrder() override;
  // Parameters open the table on the range of exactly their values (by
  // name, else the index field at their position); none cancel the range.
  void PSSetParams(TParams& params) override;

  void DataEvent(TDataEvent event, intptr_t info = 0) override;
  void UpdateIndexDefinitions(TQLVCursor& cursor) override;

 protected:
  TQLVCursor* CreateHandle() override;
  void UpdateMasterRange() override;
  void InternalInitFieldDefs() override;
  void DoOnNewRecord() override;
  // The key being edited gets back the value it had before SetKey, EditKey
  // or their range forms.
  void CancelKeyEdit() override;

 private:
  // A cursor on TableName as opening makes it (steps to the open table
  // with the component's definitions); nullptr while the owner form is
  // being created.
  std::unique_ptr<TQLVCursor> MakeOpenCursor();
  // The engine name of the index `name` stands for (by fields: the index
  // over exactly those fields).
  std::u16string EngineIndexName(const std::u16string& name, bool fieldsIndex);
  void SetIndex(const std::u16string& value, bool fieldsIndex);
  // Reads the definitions of the closed table through a cursor of its own.
  void ReadClosedTableDefinitions();

  TQLVCursor& KeyCursor(int32_t code) const;
  // The header of the key buffer being edited or last used.
  uint8_t* CurrentKeyHeader(int32_t code) const;
  void EditKeyBuffer(TKeyIndex index, bool clear, int32_t code);
  void SetKeyFields(TKeyIndex index, std::span<const TQLVPlatformVariant> values);
  // The cursor searches the lookup key.
  void HandKeyToCursor(int32_t code);
  void CheckSetKeyMode();
  void SetMasterRange();
  void MasterChanged();
  void MasterDisabled();

  // The copy driver of restructure and repair (QLVTableRestructure.cpp).
  bool ExecuteTableOperation(bool repair, std::string& log, TQLVForeignKeyDefs* fkDefs, TQLVDatabase* newDatabase);
  void MoveForeignKeysTo(TQLVTable& target);

  // ---- Work cursors of the definition operations ----
  std::unique_ptr<TQLVCursor> MakeWorkCursor(bool allowViews, int32_t code);
  void CheckWritableDatabase();
  // Runs `step` on the open table's cursor or, closed, on one opened
  // exclusively for the call.
  void WithIndexCursor(int32_t notExclusiveCode, const std::function<void(TQLVCursor&)>& step);

  std::u16string FTableName;
  std::u16string FComment;
  bool FExclusive = false;
  std::u16string FIndexName;
  bool FFieldsIndex = false;
  std::unique_ptr<TMasterDataLink> FMasterLink;
  int32_t FMemoryTableAllocBy = 1000;
  bool FReadingDefinitions = false;
};

}  // namespace qlv
