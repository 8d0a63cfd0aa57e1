// TQLVCursor: the contract between the dataset components and the storage
// engines. One cursor is one open view of one table (or view) in one
// session: its definitions, record buffers, position, filters and ranges.
// The table engine's local cursor implements every abstract operation; the
// base gives the behaviour shared by all cursors.
//
// The cursor reaches the dataset component that owns it only through
// TQLVCursorDataSet, so this library does not depend on the components.
//
// Saved position (SavePosition), an 8-byte engine buffer, in memory only:
//
//   offset  width  content
//   0       1      FirstPosition (0 / 1)
//   1       1      LastPosition (0 / 1)
//   2       4      CurrentRecordID.PageNo (Int32)
//   6       2      CurrentRecordID.PageItemNo (UInt16)
//
// Bookmark written into the dataset's record buffer at FBookmarkOffset
// (GetCalcFieldsAndBookMarkData), 7 bytes: PageNo (Int32), PageItemNo
// (UInt16), flag byte (3 = inserted, 0 = current).
//
// Not thread-safe: a cursor belongs to one session and one thread at a time.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/QLVMemoryBlock.h"
#include "engine/containers/QLVRecordID.h"
#include "engine/contracts/QLVRecordFetch.h"
#include "engine/schema/QLVConstraintDefs.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVIndexDefs.h"
#include "engine/schema/QLVSearchCondition.h"
#include "engine/schema/QLVTableInfo.h"
#include "engine/values/QLVVariant.h"
#include "platform/dataset/QLVPlatformVariant.h"

namespace qlv {

class TQLVBaseSession;
class TQLVCursor;
class TQLVExpression;
class TQLVKeyPath;
class TQLVRecordBitmap;
class TQLVStream;
class TQLVWideStringList;

enum TQLVBLOBOpenMode : uint8_t { bomRead, bomWrite, bomReadWrite };

// Flag byte of a bookmark: the platform's inserted and current flags.
inline constexpr uint8_t kBookmarkFlagInserted = 3;
inline constexpr uint8_t kBookmarkFlagCurrent = 0;

// The BLOB compression a cursor gives new BLOB values (the crypto layer's
// algorithm and mode ordinals, and a level no routine reads).
struct TQLVCursorBLOBCompression {
  uint8_t CompressionAlgorithm = 0;
  uint8_t CompressionMode = 0;
  uint8_t CompressionLevel = 0;
};

// What a cursor asks of the dataset component that owns it.
class TQLVCursorDataSet {
 public:
  virtual ~TQLVCursorDataSet() = default;
  // Clears the calculated fields of `buffer` and lets the dataset compute
  // them.
  virtual void ClearAndGetCalcFields(uint8_t* buffer) = 0;
  // Hands the dataset's filter text (or none) and record filter back to the
  // cursor.
  virtual void ActivateFilters() = 0;
  // Takes over the cursor's index definitions.
  virtual void UpdateIndexDefinitions(TQLVCursor& cursor) = 0;
};

// The dataset's record filter: clears `accept` to hide the current record.
using TQLVFilterRecordEvent = std::function<void(TQLVCursor& cursor, bool& accept)>;

// What the table a cursor is open on keeps for it between its moves (the
// rows it read ahead). Only the thread moving the cursor touches it, so it
// needs no lock; it goes with the cursor.
class TQLVCursorMemo {
 public:
  virtual ~TQLVCursorMemo() = default;
};

class TQLVCursor {
 public:
  TQLVCursor() = default;
  // Returns FTempRecordBuffer to the memory manager.
  virtual ~TQLVCursor();
  TQLVCursor(const TQLVCursor&) = delete;
  TQLVCursor& operator=(const TQLVCursor&) = delete;

  // ---- Virtual operations, in slot order ----
  virtual void SetCaseInsensitive(bool value) { FCaseInsensitive = value; }
  virtual void CreateTable(TQLVFieldDefs* fieldDefs, TQLVIndexDefs* indexDefs, TQLVConstraintDefs* constraintDefs) = 0;
  virtual void DeleteTable(bool cascade) = 0;
  virtual void EmptyTable() = 0;
  virtual void RenameTable(std::u16string_view newTableName) = 0;
  // Renames a field of FFieldDefs: 30345 when there is none of that name,
  // 30346 when `newFieldName` exists already.
  virtual void RenameField(std::u16string_view fieldName, std::u16string_view newFieldName);
  // Appends its messages to `log`; `newSession` (or nullptr) receives the
  // rebuilt table.
  virtual bool RepairTable(std::string& log, TQLVBaseSession* newSession, TQLVConstraintDefs* constraintDefs) = 0;
  virtual void AddForeignKey(TQLVConstraintDefForeignKey* constraintDef) = 0;
  virtual void DeleteConstraint(std::u16string_view name, bool cascade, bool fkPartialDelete) = 0;
  virtual void LoadTableFromStream(TStream& stream) = 0;
  virtual void SaveTableToStream(TStream& stream, uint8_t compressionAlgorithm, uint8_t compressionMode,
                                 int32_t blockSize, bool skipCheckIsTableOpened, bool doNotCloseTable) = 0;
  virtual std::u16string ExportTableToSQL(bool exportStructure, bool addDropTableCommand, bool exportIndexes,
                                          bool addDropIndexCommand, bool exportData, bool exportBLOBFields,
                                          bool useBracketsForNames, bool exportForeignKeys) = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void OpenTableByFieldDefs(TQLVFieldDefs* fieldDefs, TQLVIndexDefs* indexDefs,
                                    TQLVConstraintDefs* constraintDefs) = 0;
  virtual void UpdateTableDefinitions() {}
  virtual void CloseTable() = 0;
  // Sets every byte of the null bitmap to 0xFF (all fields NULL); with
  // `insertMode` on a table that is not temporary, then applies the default
  // values. The value bytes are not touched.
  virtual void InternalInitRecord(uint8_t* recordBuffer, bool insertMode);
  virtual TQLVIndexDefs* GetIndexDefs() { return FIndexDefs; }
  virtual void AddIndex(TQLVIndexDef* indexDef) = 0;
  virtual void DeleteIndex(std::u16string_view name) = 0;
  virtual void DeleteAllIndexes() = 0;
  virtual std::u16string FindIndex(TQLVWideStringList* fieldNamesList, TQLVWideStringList* ascDescList,
                                   TQLVWideStringList* caseSensitivityList) = 0;
  virtual bool IsTemporaryTable() const = 0;
  virtual bool IsMemoryTable() const = 0;
  virtual bool IsRecordExists() = 0;
  virtual int64_t GetRecordCount() = 0;
  virtual TQLVGetRecordResult GetRecordBuffer(TQLVGetRecordMode getRecordMode) = 0;
  virtual void SetRecNo(int64_t value) = 0;
  virtual int64_t GetRecNo() = 0;
  // Re-applies the dataset's filters when a filter is applied, then keeps
  // the position on the current record, else the next, else the prior, and
  // otherwise goes before the first.
  virtual void InternalRefresh();
  virtual void InternalInsert() {}
  virtual void InternalEdit() = 0;
  virtual void InternalCancel(bool toInsert) = 0;
  virtual void InternalPost(bool toInsert) = 0;
  virtual void InternalDelete() = 0;
  virtual void DeleteVisibleRecords() = 0;
  virtual void UpdateVisibleRecords(TQLVWideStringList* fieldNames, const std::vector<TQLVVariant*>& values,
                                    bool skipFKCheck) = 0;
  virtual void DisableRecordBitmap() = 0;
  virtual void ApplyProjection(TQLVWideStringList* fieldNamesList, TQLVWideStringList* aliasList) = 0;
  virtual void ActivateFilters(std::u16string_view filterText, bool caseInsensitive, bool partialKey) = 0;
  virtual void DeactivateFilters() = 0;
  virtual bool Locate(std::u16string_view keyFields, const TQLVPlatformVariant& keyValues, bool caseInsensitive,
                      bool partialKey) = 0;
  virtual bool FindKey(TQLVSearchCondition searchCondition) = 0;
  virtual void ResetRange() = 0;
  virtual void ApplyRange(uint8_t* startBuffer, uint8_t* endBuffer, int32_t startKeyFieldCount,
                          int32_t endKeyFieldCount, bool startExclusive, bool endExclusive) = 0;
  virtual void SetSQLFilter(TQLVExpression* filterExpr) = 0;
  // The stream stays the cursor's; InternalCloseBLOB ends it.
  virtual TStream* InternalCreateBlobStream(bool toInsert, int32_t fieldNo, TQLVBLOBOpenMode openMode) = 0;
  virtual void InternalCloseBLOB(int32_t fieldNo) = 0;
  // The same by the table's own field number, whatever fields are visible:
  // a filter reads fields a projection hides.
  virtual TStream* CreateTableFieldBlobStream(bool toInsert, int32_t tableFieldNo, TQLVBLOBOpenMode openMode) = 0;
  virtual void CloseTableFieldBLOB(int32_t tableFieldNo) = 0;
  virtual void ClearBLOBStreams(bool writeOnly) = 0;
  virtual int64_t LastAutoincValue(int32_t fieldNo) const = 0;
  virtual void SetLastAutoincValue(int64_t value, int32_t fieldNo) = 0;
  virtual TQLVTableState GetTableState() const = 0;
  virtual void LockTable(bool writeMode) = 0;
  virtual void UnlockTable(bool writeMode) = 0;

  // ---- Base operations ----
  // Stores the name; FIndexID becomes the ObjectID of that index, or -1.
  void SetIndexName(std::u16string_view name);
  const std::u16string& IndexName() const { return FIndexName; }

  // `fieldNo` counts the visible fields; outside 0..count-1 raises 10005
  // (get) / 10006 (set). Then the record-buffer routines on the table
  // field (QLVRecordBuffer.h): get answers false for NULL, set stores NULL
  // for a null or empty `buffer`.
  bool GetFieldData(int32_t fieldNo, uint8_t* buffer, const uint8_t* recordBuffer) const;
  void SetFieldData(int32_t fieldNo, const uint8_t* buffer, uint8_t* recordBuffer);

  // A field of the current record buffer into `value`. `directAccess`:
  // fieldNo counts the table fields (10317), else the visible ones (10737).
  // NULL gives a null of bftUnknown; BLOB fields are read through their
  // stream; others are copied (copyFlag) or linked to the record buffer.
  void GetFieldValue(TQLVVariant& value, int32_t fieldNo, bool directAccess, bool copyFlag);
  // `value` into a field of `recordBuffer` (null: the current record
  // buffer); numbering as GetFieldValue with 10318 / 10738. A null value
  // sets the null bit. Otherwise `value` itself is cast to the field's base
  // type and at most FMemoryDataSize bytes are stored (texts keep their
  // terminator) before the null bit is cleared; BLOB fields raise 11589
  // (direct) / 11591. A failed set leaves the record as it was.
  void SetFieldValue(TQLVVariant& value, int32_t fieldNo, bool directAccess, uint8_t* recordBuffer = nullptr);
  // SetFieldValue of an integer into table field `fieldNo` of an integer
  // type that holds it, without a value to cast: the bytes the cast would
  // store. False, the record untouched, for any other field or a value out
  // of the field's range.
  bool SetIntegerFieldValue(int64_t value, int32_t fieldNo, uint8_t* recordBuffer);
  // The whole BLOB of table field `fieldNo`, terminated (two zero bytes for
  // bftWideClob, else one); an empty BLOB leaves `v` null of the field's
  // type. The BLOB is closed afterwards, also on failure. A stream beyond
  // the 32-bit range raises EQLVRangeError.
  void GetBLOBValue(TQLVVariant& v, int32_t fieldNo);

  // FRecordBufferSize bytes from the engine memory manager (the first call
  // also makes FTempRecordBuffer). Freeing zero-fills while encryption is
  // in use and leaves the block empty.
  TQLVMemoryBlock AllocateRecordBuffer();
  void FreeRecordBuffer(TQLVMemoryBlock& buffer);
  TQLVMemoryBlock AllocateKeyRecordBuffer();
  // Zero-fills FKeyBufferSize bytes, then InternalInitRecord(false).
  void InternalInitKeyBuffer(uint8_t* recordBuffer);

  void InternalFirst();
  void InternalLast();
  TQLVMemoryBlock SavePosition() const;
  void RestorePosition(const uint8_t* pos);
  void FreePosition(TQLVMemoryBlock& pos) const;

  void GetCalcFieldsAndBookMarkData(bool bInsert);
  // 11625 without fields; else the end of the last field in the disk row.
  int32_t GetDiskRecordSize() const;

  bool IsIndexApplied() const { return FIndexID != -1; }
  bool IsFilterApplied() const {
    return FFilterExpression != nullptr || static_cast<bool>(FFilterRecord) || FSQLFilterExpression != nullptr ||
           FViewFilterExpression != nullptr;
  }
  bool IsRangeApplied() const { return FRangeStartBuffer != nullptr || FRangeEndBuffer != nullptr; }
  bool IsViewRestricted() const { return IsFilterApplied() || IsRangeApplied(); }

  void UpdateIndexDefinitions();
  // One Int32 per visible field into its FFieldNoReference (11186).
  void ReceiveFieldNoReferences(TStream& stream);

  // ---- Properties ----
  // Open mode and kind, set by the caller before the table is opened or
  // created.
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool value) { FExclusive = value; }
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool value) { FInMemory = value; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool value) { FTemporary = value; }
  int32_t MemoryTableAllocBy() const { return FMemoryTableAllocBy; }
  void SetMemoryTableAllocBy(int32_t value) { FMemoryTableAllocBy = value; }
  bool CaseInsensitive() const { return FCaseInsensitive; }
  const std::u16string& TableName() const { return FTableName; }
  void SetTableName(std::u16string_view value) { FTableName.assign(value); }
  const std::u16string& Comment() const { return FComment; }
  void SetComment(std::u16string_view value) { FComment.assign(value); }
  // The session the cursor works in; not owned.
  TQLVBaseSession* Session() const { return FSession; }
  void SetSession(TQLVBaseSession* value) { FSession = value; }
  bool IsOpen() const { return FIsOpen; }
  // Set by the table object as it takes the cursor into or out of its list.
  void SetIsOpen(bool value) { FIsOpen = value; }
  int32_t IndexID() const { return FIndexID; }

  // Views: set by the session that opens one.
  bool IsView() const { return FIsView; }
  void SetIsView(bool value) { FIsView = value; }
  bool IsViewWithCheckOption() const { return FIsViewWithCheckOption; }
  void SetIsViewWithCheckOption(bool value) { FIsViewWithCheckOption = value; }
  const std::u16string& ViewName() const { return FViewName; }
  void SetViewName(std::u16string_view value) { FViewName.assign(value); }
  const std::u16string& ViewColumns() const { return FViewColumns; }
  void SetViewColumns(std::u16string_view value) { FViewColumns.assign(value); }
  const std::u16string& ViewSelect() const { return FViewSelect; }
  void SetViewSelect(std::u16string_view value) { FViewSelect.assign(value); }
  TQLVCursorMemo* Memo() const { return FMemo.get(); }
  void SetMemo(std::unique_ptr<TQLVCursorMemo> memo) { FMemo = std::move(memo); }

  // The definitions are the implementation's.
  TQLVFieldDefs* FieldDefs() const { return FFieldDefs; }
  TQLVFieldDefs* VisibleFieldDefs() const { return FVisibleFieldDefs; }
  TQLVConstraintDefs* ConstraintDefs() const { return FConstraintDefs; }
  const TQLVCursorBLOBCompression& BLOBCompression() const { return FBLOBCompression; }

  // The record buffers: the dataset points the current and the edit buffer
  // at its own before each call; the scratch buffer is the cursor's.
  uint8_t* CurrentRecordBuffer() const { return FCurrentRecordBuffer; }
  void SetCurrentRecordBuffer(uint8_t* value) { FCurrentRecordBuffer = value; }
  uint8_t* EditRecordBuffer() const { return FEditRecordBuffer; }
  void SetEditRecordBuffer(uint8_t* value) { FEditRecordBuffer = value; }
  uint8_t* TempRecordBuffer() const { return FTempRecordBuffer.Data(); }
  // The key FindKey searches for, set by the dataset.
  uint8_t* KeyBuffer() const { return FKeyBuffer; }
  void SetKeyBuffer(uint8_t* value) { FKeyBuffer = value; }
  int32_t KeyFieldCount() const { return FKeyFieldCount; }
  void SetKeyFieldCount(int32_t value) { FKeyFieldCount = value; }

  // Record-buffer layout, laid out by the implementation; the dataset adds
  // its calculated fields to the buffer size.
  int32_t RecordBufferSize() const { return FRecordBufferSize; }
  void SetRecordBufferSize(int32_t value) { FRecordBufferSize = value; }
  int32_t RecordSize() const { return FRecordSize; }
  int32_t KeyBufferSize() const { return FKeyBufferSize; }
  int32_t KeyOffset() const { return FKeyOffset; }
  int32_t FieldValuesOffset() const { return FFieldValuesOffset; }
  // The table object lays out where the field values start and how many
  // bytes of table record the buffer holds.
  void SetRecordLayout(int32_t fieldValuesOffset, int32_t recordSize) {
    FFieldValuesOffset = fieldValuesOffset;
    FRecordSize = recordSize;
  }
  int32_t CalculatedFieldsOffset() const { return FCalculatedFieldsOffset; }
  int32_t BookmarkOffset() const { return FBookmarkOffset; }

  // Where the cursor stands; moved only through its own operations.
  const TQLVRecordID& CurrentRecordID() const { return FCurrentRecordID; }
  bool FirstPosition() const { return FFirstPosition; }
  bool LastPosition() const { return FLastPosition; }
  // The table engine moves the cursor as its searches and fetches decide.
  void SetCurrentRecordID(const TQLVRecordID& value) { FCurrentRecordID = value; }
  void SetFirstPosition(bool value) { FFirstPosition = value; }
  void SetLastPosition(bool value) { FLastPosition = value; }

  // What restricts the view: filters, range and the visible-record set.
  TQLVExpression* FilterExpression() const { return FFilterExpression; }
  TQLVExpression* SQLFilterExpression() const { return FSQLFilterExpression; }
  // The condition of the view the cursor reads: it holds beside the SQL
  // filter, whatever filter a query sets.
  TQLVExpression* ViewFilterExpression() const { return FViewFilterExpression; }
  const TQLVFilterRecordEvent& FilterRecord() const { return FFilterRecord; }
  void SetFilterRecord(TQLVFilterRecordEvent value) { FFilterRecord = std::move(value); }
  uint8_t* RangeStartBuffer() const { return FRangeStartBuffer; }
  uint8_t* RangeEndBuffer() const { return FRangeEndBuffer; }
  bool RangeStartExclusive() const { return FRangeStartExclusive; }
  bool RangeEndExclusive() const { return FRangeEndExclusive; }
  int32_t RangeStartKeyFieldCount() const { return FRangeStartKeyFieldCount; }
  int32_t RangeEndKeyFieldCount() const { return FRangeEndKeyFieldCount; }
  TQLVRecordBitmap* RecordBitmap() const { return FRecordBitmap; }

  // Flags the dataset components and the table engine set for the table
  // objects to read.
  bool SettingProjection() const { return FSettingProjection; }
  void SetSettingProjection(bool value) { FSettingProjection = value; }
  bool IsProjectionSet() const { return FIsProjectionSet; }
  void SetIsProjectionSet(bool value) { FIsProjectionSet = value; }
  bool CreateTableStarted() const { return FCreateTableStarted; }
  void SetCreateTableStarted(bool value) { FCreateTableStarted = value; }
  bool RandomOrder() const { return FRandomOrder; }
  void SetRandomOrder(bool value) { FRandomOrder = value; }
  bool SkipTableExistsCheck() const { return FSkipTableExistsCheck; }
  void SetSkipTableExistsCheck(bool value) { FSkipTableExistsCheck = value; }
  bool DirectSetAutoInc() const { return FDirectSetAutoInc; }
  void SetDirectSetAutoInc(bool value) { FDirectSetAutoInc = value; }
  bool Repair() const { return FRepair; }
  void SetRepair(bool value) { FRepair = value; }
  bool IsDesignMode() const { return FIsDesignMode; }
  void SetIsDesignMode(bool value) { FIsDesignMode = value; }
  bool IsClientCursor() const { return FIsClientCursor; }

  // Outcome of the last edit, cancel, post or delete, or why the last
  // record fetch answered grrError (the engine error's code and message).
  int32_t ErrorCode() const { return FErrorCode; }
  // The transactional table marks a post whose record check failed and
  // whose changes it undid (-8); the post keeps that code.
  void SetErrorCode(int32_t value) { FErrorCode = value; }
  const std::u16string& ErrorMessage() const { return FErrorMessage; }
  void SetError(int32_t code, std::u16string message) {
    FErrorCode = code;
    FErrorMessage = std::move(message);
  }
  // A filter condition or record filter that raised during the last fetch:
  // its own error, which the dataset reports in place of the fetch's
  // "cannot retrieve record".
  void SetConditionError(std::exception_ptr error) { FConditionError = std::move(error); }
  std::exception_ptr TakeConditionError() { return std::exchange(FConditionError, nullptr); }

  // The dataset component that owns the cursor, or nullptr.
  TQLVCursorDataSet* Dataset() const { return FDataset; }
  void SetDataset(TQLVCursorDataSet* value) { FDataset = value; }

 protected:
  // ---- Data (the implementation sets and owns the definitions, buffers,
  // expressions, bitmap and streams; the base never frees them) ----
  int32_t FMemoryTableAllocBy = 0;
  bool FSettingProjection = false;
  bool FIsProjectionSet = false;
  std::u16string FComment;
  std::u16string FTableName;
  std::u16string FIndexName;
  int32_t FIndexID = -1;
  bool FReadOnly = false;
  bool FExclusive = false;
  bool FInMemory = false;
  bool FTemporary = false;
  TQLVBaseSession* FSession = nullptr;
  bool FIsOpen = false;
  bool FPhysicalOrder = false;
  TQLVKeyPath* FCurrentRecordPositionInIndex = nullptr;
  TQLVMemoryBlock FTempRecordBuffer;  // made by AllocateRecordBuffer
  uint8_t* FCurrentRecordBuffer = nullptr;
  uint8_t* FEditRecordBuffer = nullptr;
  TQLVConstraintDefs* FConstraintDefs = nullptr;
  TQLVCursorBLOBCompression FBLOBCompression;
  TQLVFieldDefs* FFieldDefs = nullptr;
  TQLVFieldDefs* FVisibleFieldDefs = nullptr;
  TQLVIndexDefs* FIndexDefs = nullptr;
  std::vector<TStream*> FBLOBStreams;
  TQLVRecordBitmap* FRecordBitmap = nullptr;
  bool FIsClientCursor = false;
  bool FCreateTableStarted = false;
  bool FRandomOrder = false;
  bool FSkipTableExistsCheck = false;
  bool FDirectSetAutoInc = false;
  bool FCaseInsensitive = false;
  bool FIsView = false;
  bool FIsViewWithCheckOption = false;
  std::u16string FViewName;
  std::u16string FViewColumns;
  std::u16string FViewSelect;
  int32_t FErrorCode = 0;
  std::u16string FErrorMessage;
  std::exception_ptr FConditionError;
  bool FIsDesignMode = false;
  int32_t FRecordBufferSize = 0;
  int32_t FRecordSize = 0;
  int32_t FKeyBufferSize = 0;
  int32_t FKeyOffset = 0;
  int32_t FKeyFieldCount = 0;
  int32_t FFieldValuesOffset = 0;
  int32_t FCalculatedFieldsOffset = 0;
  int32_t FBookmarkOffset = 0;
  TQLVExpression* FFilterExpression = nullptr;
  TQLVExpression* FSQLFilterExpression = nullptr;
  TQLVExpression* FViewFilterExpression = nullptr;
  uint8_t* FKeyBuffer = nullptr;
  uint8_t* FRangeStartBuffer = nullptr;
  uint8_t* FRangeEndBuffer = nullptr;
  bool FRangeStartExclusive = false;
  bool FRangeEndExclusive = false;
  int32_t FRangeStartKeyFieldCount = 0;
  int32_t FRangeEndKeyFieldCount = 0;
  bool FRepair = false;
  TQLVRecordID FCurrentRecordID;
  bool FFirstPosition = false;
  bool FLastPosition = false;
  TQLVFilterRecordEvent FFilterRecord;
  TQLVCursorDataSet* FDataset = nullptr;

 private:
  std::unique_ptr<TQLVCursorMemo> FMemo;
  // The table field a visible or direct field number stands for; raises
  // `code` when either number is out of range.
  int32_t TableFieldNo(int32_t fieldNo, bool directAccess, int32_t code) const;
};

}  // namespace qlv
