// TQLVTableAODataset: the table component behind an operator's source and
// result tables.
//
// The component's cursor frees the SQL filter it holds when it closes or
// rebuilds its definitions, while the operators own their filters: the
// filter is therefore taken back from the cursor before anything that
// would free it (close, projection, destruction) and handed over again
// afterwards where the cursor goes on.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/QLVMemoryBlock.h"
#include "engine/sql/QLVAODataset.h"

namespace qlv {

class TQLVLocalCursor;
class TQLVTable;

class TQLVTableAODataset final : public TQLVAODataset {
 public:
  TQLVTableAODataset();
  ~TQLVTableAODataset() override;
  TQLVTableAODataset(const TQLVTableAODataset&) = delete;
  TQLVTableAODataset& operator=(const TQLVTableAODataset&) = delete;

  // The component itself, for the statement that hands it to the caller.
  TQLVTable& Table();

  void SetTemporary(bool value) override;
  void SetInMemory(bool value) override;
  void SetDatabaseName(std::string_view name) override;
  void SetTableName(std::u16string_view name) override;
  void SetCaseInsensitive(bool value) override;
  void SetSessionName(std::string_view name) override;
  bool GetExists() override;
  bool IsSystemTableName() override;
  TQLVTableInfoArray GetTablesInfo() override;
  void ClearDefinitions() override;
  bool FieldDefExists(std::u16string_view name) override;
  void AddFieldDef(const TQLVAOFieldDef& def) override;
  std::vector<TQLVAOFieldDef> VisibleFieldDefs() override;
  bool IndexDefExists(std::u16string_view name) override;
  void AddIndexDef(std::u16string_view name, std::u16string_view fields, std::u16string_view descFields,
                   std::u16string_view caseInsFields) override;
  int32_t IndexDefCount() override;
  std::u16string IndexDefName(int32_t index) override;
  void SetIndexName(std::u16string_view name) override;
  std::u16string FindIndex(const std::vector<std::u16string>& fields, const std::vector<std::u16string>& ascDesc,
                           const std::vector<std::u16string>& caseIns) override;
  void CreateTable() override;
  void Open() override;
  void Close() override;
  bool Active() override;
  void First() override;
  void Next() override;
  bool Eof() override;
  int64_t RecordCount() override;
  std::u16string FieldName(int32_t column) override;
  void GetFieldValue(TQLVVariant& value, int32_t column, bool copy) override;
  void GetRecordFieldValue(const TQLVRecordID& recordID, TQLVVariant& value, int32_t column) override;
  void SetProjection(const std::vector<std::u16string>& fields, const std::vector<std::u16string>& aliases) override;
  void Insert() override;
  void SetFieldValue(const TQLVVariant& value, int32_t column) override;
  void SetSpentFieldValue(TQLVVariant& value, int32_t column) override;
  TQLVRecordID Post() override;
  bool EmptyKeptTable() override;
  bool ColumnSlot(int32_t column, TQLVColumnSlot& slot) override;
  TQLVLayoutStamp LayoutStamp() override;
  uint8_t* InsertedRecordBuffer() override;
  size_t AppendedRecordSize() override;
  void InitAppendedRecord(uint8_t* record) override;
  void InsertRecord(uint8_t* record) override;
  bool AdoptRecords(TQLVRecordBlocks& records) override;
  bool ReadStoredBLOB(int32_t column, TQLVValueBuffer& data, int32_t& size, TQLVBaseFieldType& type) override;
  bool RecordsInClear() override;
  void TakeRecordsInClear() override;
  void SetSQLFilter(TQLVExpression* filter) override;
  TQLVExpression* SQLFilter() override;
  const TQLVIndexDefs* KeyLookupIndexes() override;
  void FindByKey(int32_t indexID, const uint8_t* keyBuffer, int32_t keyFieldCount, TQLVExpression* filter) override;
  bool HasKeyRecord(int32_t indexID, const uint8_t* keyBuffer, int32_t keyFieldCount) override;
  const std::vector<TQLVRecordID>& FoundKeyRecords() override { return FKeyRecords; }
  void FollowKeyRecords(const std::vector<TQLVRecordID>& recordIDs, TQLVExpression* filter) override;
  void KeepKeyRecords(bool keep) override;
  bool EndFindByKey() override;
  bool ScanInRuns() override;
  void DropVisibleRecords() override;
  TQLVCursor* Cursor() override;
  uint8_t* CurrentRecordBuffer() override;
  bool HasCursor() override;
  bool IsTemporaryTable() override;
  void LockTable(bool writeMode) override;
  void UnlockTable(bool writeMode) override;
  void ResetHandle() override;

 private:
  class TComponent;
  // Takes the filter back from the cursor (it stays this object's).
  void DetachFilter();
  // The component's cursor as the local one it is (nullptr without one):
  // cast once for each cursor, not on every look.
  TQLVLocalCursor* LocalCursor();
  TQLVLocalCursor& RequireLocalCursor();
  // From the record FKeyAt names on, the first that can be read and passes
  // the search's filter.
  void SettleOnKeyRecord();
  // The record at `recordID` into `buffer` (false when gone), from memory
  // when kept.
  bool ReadKeyRecord(TQLVLocalCursor& cursor, const TQLVRecordID& recordID, uint8_t* buffer);
  bool KeyRecordsEnd() const { return FKeyAt >= FKeyRecords.size(); }
  // The next run of a scan in runs into the buffer the one before last
  // used, standing on its first record.
  void ReadRun();
  // The cursor on record FRunAt of the current run.
  void SettleOnRunRecord();
  // Ends a scan in runs; true when one was on (the cursor has moved).
  bool EndRuns();
  bool RunsEnd() const { return FRunAt >= FRunLength; }
  // A BLOB column of the record the cursor stands on, read whole without a
  // stream as the component reads it; false for any other column, or a
  // value that takes a stream.
  static bool ReadStoredBLOBValue(TQLVCursor& cursor, TQLVVariant& value, int32_t column);
  // ReadStoredBLOB of the record `cursor` stands on.
  static bool ReadStoredBLOBOf(TQLVCursor& cursor, int32_t column, TQLVValueBuffer& data, int32_t& size,
                               TQLVBaseFieldType& type);
  // Whether an insert may go straight to the cursor: an open temporary
  // table without a projection or anyone told of its inserts.
  bool CanAppendDirectly();
  // Rows go straight into the cursor's table from here on (FAppending);
  // false where they go through the component.
  bool BeginAppend();
  // Ends a run of direct inserts, leaving the component behind the table.
  void LeaveAppend();
  // Ends a run of direct inserts; with `resync` the component reads the
  // table afresh, standing on its first record, if it has not since the
  // table changed under it; without, the caller sets the component's place.
  void EndAppend(bool resync);
  // FKeyRecord, made large enough for the cursor's records.
  void TakeKeyRecord(TQLVCursor& cursor);

  std::unique_ptr<TComponent> FTable;
  // The handle last cast, and what the cast gave.
  TQLVCursor* LCastHandle = nullptr;
  TQLVLocalCursor* LCastCursor = nullptr;
  TQLVExpression* LFilter = nullptr;  // owned by the operator
  // The cursor's record size and read-only flag as the open left them; a
  // reader adds its calculated fields and sets its own flag.
  int32_t FOpenRecordBufferSize = 0;
  bool FOpenReadOnly = false;
  // A search by key: the records found, the one stood on, its bytes, and
  // the condition they pass (owned by the operator).
  bool FByKey = false;
  bool FMovedByKey = false;
  std::vector<TQLVRecordID> FKeyRecords;
  size_t FKeyAt = 0;
  TQLVMemoryBlock FKeyRecord;
  // The sizes asked for FKeyRecord and FAppendRecord: a block's own size is
  // the memory manager's to tell, which costs more than the rest of a check.
  int32_t FKeyRecordSize = 0;
  int32_t FAppendRecordSize = 0;
  // FKeyRecord holds the record FKeyAt names already (read with its search).
  bool FKeyRecordRead = false;
  TQLVExpression* LKeyFilter = nullptr;
  // A scan in runs: the records of the current run in FRuns[FRunSlot]
  // (the other buffer keeps the run before, whose values may still be
  // held), FRunStride bytes apart, their addresses, the one stood on, and
  // whether the table's end came with this run.
  bool FInRuns = false;
  bool FLastRun = false;
  TQLVMemoryBlock FRuns[2];
  // A run buffer that has held only records in clear goes back unwiped.
  bool FRunsInClear[2] = {false, false};
  void ReleaseRuns();
  size_t FRunSlot = 0;
  size_t FRunStride = 0;
  std::vector<TQLVRecordID> FRunIDs;
  int32_t FRunLength = 0;
  int32_t FRunAt = 0;
  // The records read by key while kept: where each one's bytes start in
  // FKeptBytes, by its id; all of one record size. A table of open slots
  // (at most half taken; a free one has kNoKeptID) finds them: a look is
  // one or two probes, without a division or a node to follow.
  struct TKeptSlot {
    uint64_t ID;
    size_t At;
  };
  static constexpr uint64_t kNoKeptID = ~uint64_t{0};
  bool FKeepKeyRecords = false;
  std::vector<TKeptSlot> FKeptSlots;
  size_t FKeptCount = 0;
  std::vector<uint8_t> FKeptBytes;
  const uint8_t* KeptRecord(uint64_t id) const;
  void KeepRecord(uint64_t id, const uint8_t* bytes, size_t size);
  // Rows stored by Insert, SetFieldValue and Post go straight from
  // FAppendRecord into the cursor's table while FAppending: the component
  // learns of them (at its first record) before anything else is asked of it.
  bool FAppending = false;
  // The table changed under the component (rows stored straight, or the
  // kept table emptied): it reads the table afresh before it is next used.
  // A caller given the cursor alone, as a query reading the result is,
  // needs no such read.
  bool FComponentBehind = false;
  TQLVMemoryBlock FAppendRecord;
  // The row being appended: FAppendRecord, or a record of the caller's
  // (InsertRecord) until its Post.
  uint8_t* FAppendAt = nullptr;
  std::vector<uint8_t> FAppendBLOBs;  // by column: 1 where a BLOB
  bool FAppendHasBLOBs = false;
  TQLVLayoutStamp FAppendLayout;  // the layout FAppendBLOBs describes
  // Whether the table has a BLOB column, for the layout FKeyLookupLayout.
  bool FKeyLookupBLOBs = false;
  TQLVLayoutStamp FKeyLookupLayout;
};

// The factory the engine's start-up sets for the operators.
std::unique_ptr<TQLVAODataset> CreateTableAODataset();

}  // namespace qlv
