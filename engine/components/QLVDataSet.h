// TQLVDataSet: the base of the table and query components. It ties the
// framework's buffered-record model to one engine cursor that a descendant
// creates (CreateHandle) on the engine session of a database component,
// which the dataset finds by DatabaseName in its session and holds open for
// as long as one of its database flags is set.
//
// Record buffer (L = the cursor's bookmark offset, the end of the record
// image; the cursor lays it out):
//
//   offset  width  content
//   0       L      record image: null bitmap, then every field
//   L       4      bookmark: record page number (Int32)
//   L + 4   2      bookmark: record item number (UInt16)
//   L + 6   1      bookmark flag: 0 current, 1 before first, 2 after last,
//                  3 inserted (record ID -1, -1 until stored)
//   L + 7   ...    calculated fields (the framework's CalcFieldsSize)
//
// A bookmark is 7 bytes; only its first 6, the record ID, are read and
// written.
//
// Positioning: the framework names the buffer the cursor must stand on
// before it steps (InternalSetToRecord); the next fetch moves the cursor
// there, unless a delete or record-number jump has positioned it already.
//
// One thread at a time, as its cursor.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/base/QLVMemoryBlock.h"
#include "engine/components/QLVSession.h"
#include "engine/containers/QLVRecordID.h"
#include "engine/contracts/QLVCursor.h"
#include "platform/dataset/QLVDataSet.h"

namespace qlv {

class TQLVAdvFieldDefs;
class TQLVBlobStream;
class TQLVBaseSession;
class TQLVConstraintDefs;
class TQLVDatabase;
class TQLVExpression;
class TQLVFieldDefs;
class TQLVForeignKeyDefs;
class TQLVIndexDefs;
class TQLVLocalCursor;
class TQLVValueBuffer;
class TQLVWideStringList;

// Database flags: the reasons a dataset holds its database component open.
inline constexpr int32_t kDBFlagOpen = 0;
inline constexpr int32_t kDBFlagPrepared = 1;
inline constexpr int32_t kDBFlagExecuting = 2;
inline constexpr int32_t kDBFlagTableDefinition = 3;
inline constexpr int32_t kDBFlagIndex = 5;
inline constexpr int32_t kDBFlagProviderTransaction = 10;

inline constexpr int32_t kDataSetBookmarkSize = 7;

class TQLVDataSet : public TDataSet, public TQLVCursorDataSet, public TQLVDatabaseDataSet {
 public:
  explicit TQLVDataSet(TComponent* owner = nullptr);
  ~TQLVDataSet() override;

  // ---- Properties ----
  // The engine's version text, "11.20 "; writing it changes nothing shown.
  std::string CurrentVersion() const;
  void SetCurrentVersion(const std::string& value) { FCurrentVersion = value; }
  bool StoreDefs() const { return FStoreDefs; }
  void SetStoreDefs(bool value) { FStoreDefs = value; }
  const std::string& SessionName() const override { return FSessionName; }
  void SetSessionName(const std::string& value) override;
  bool InMemory() const { return FInMemory; }
  // True also names the database "MEMORY".
  void SetInMemory(bool value);
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool value) {
    CheckInactive();
    FTemporary = value;
  }
  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& value);
  // Stores the name without any check.
  void ChangeCurrentDatabaseName(const std::string& value) { FDatabaseName = value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool CaseInsensitive() const { return FCaseInsensitive; }
  void SetCaseInsensitive(bool value) override;
  // The table component's kind and its repair mode.
  bool IsTable() const { return FIsTable; }
  bool Repair() const { return FRepair; }
  void SetRepair(bool value) { FRepair = value; }

  // ---- Virtual operations ----
  // Closes the dataset and lets its database component go, also when
  // another flag held it (the component is closing its datasets).
  void Disconnect() override;
  // Flags 0 .. 15; the first one set opens the database component (11245
  // when it cannot be opened), the last one cleared lets it go.
  virtual void SetDBFlag(int32_t flag, bool value);
  bool DBFlag(int32_t flag) const { return flag >= 0 && flag < 16 && (FDBFlags & (1u << flag)) != 0; }
  uint16_t DBFlags() const { return FDBFlags; }

  // ---- Database and session ----
  TQLVDatabase* Database() const { return FDatabase; }
  TQLVCursor* Handle() const { return FHandle; }
  // The held database's session; else the one SessionName names; else the
  // default session.
  TQLVSession* GetSessionComponent();
  // The engine session of the held database component, or nullptr.
  TQLVBaseSession* GetBaseSession() const;

  // ---- Definitions ----
  TIndexDefs& IndexDefs() { return *FIndexDefs; }
  void SetIndexDefs(const TIndexDefs& value) { IndexDefsAssign(value, *FIndexDefs); }
  TQLVFieldDefs& QLVFieldDefs() { return *FQLVFieldDefs; }
  TQLVIndexDefs& AdvIndexDefs() { return *FAdvIndexDefs; }
  TQLVAdvFieldDefs& AdvFieldDefs() {
    SettleRestructureDefs();
    return *FAdvFieldDefs;
  }
  TQLVForeignKeyDefs& ForeignKeyDefs() {
    SettleRestructureDefs();
    return *FForeignKeyDefs;
  }
  TQLVConstraintDefs& QLVConstraintDefs() { return *FQLVConstraintDefs; }
  TIndexDefs& RestructureIndexDefs() { return *FRestructureIndexDefs; }
  // The field and foreign-key definitions as the last open read them.
  TQLVAdvFieldDefs& RestructureFieldDefs() {
    SettleRestructureDefs();
    return *FRestructureFieldDefs;
  }
  TQLVForeignKeyDefs& RestructureForeignKeyDefs() {
    SettleRestructureDefs();
    return *FRestructureForeignKeyDefs;
  }
  // Every definition of `cursor` (nothing for nullptr).
  void GetTableDefinitions(TQLVCursor* cursor);
  void UpdateIndexDefinitions(TQLVCursor& cursor) override;
  void ClearDefinitions();
  void AssignDefinitions(TQLVDataSet& source);
  static void IndexDefsAssign(const TIndexDefs& source, TIndexDefs& dest) { dest.Assign(source); }
  // Whether the definitions are stored with the component.
  bool FieldDefsStored() { return FStoreDefs && FieldDefs().Count() > 0; }
  bool IndexDefsStored() const { return FStoreDefs && FIndexDefs->Count() > 0; }
  // The current index: its column count, the 1-based field number of each
  // column and the sum of their data sizes.
  int32_t IndexFieldCount() const { return FIndexFieldCount; }
  const std::vector<uint16_t>& IndexFieldMap() const { return FIndexFieldMap; }
  int32_t KeySize() const { return FKeySize; }

  // ---- Table ----
  void LockTable(bool writeMode);
  void UnlockTable(bool writeMode);
  // An open that reads its first row under the table's read lock: taken
  // once the cursor exists (as LockTable(false)) and held until claimed,
  // or given back when the cursor goes.
  void SetLockReadOnOpen(bool value) { FLockReadOnOpen = value; }
  // Whether the open's read lock is held; from now on the caller's.
  bool ClaimOpenReadLock() { return std::exchange(FOpenReadLocked, false); }
  // 11627 / 11628 / 11629.
  int32_t GetDiskRecordSize();
  // 21 plus the largest multiple of the disk record size up to 65,514, or
  // the record size plus 21 for a larger record; 11623 / 11624 / 11626.
  int32_t GetOptimalPageSize();

  // ---- Records and bookmarks ----
  int32_t RecordCount() override;
  int32_t RecNo() override;
  void SetRecNo(int32_t value) override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  // By record number; a nil bookmark sorts after any other, a deleted
  // record's counts as -1.
  int32_t CompareBookmarks(const TBookmark& a, const TBookmark& b) override;
  bool GetCurrentRecord(TRecordBuffer buffer) override;
  TQLVRecordID GetCurrentRecordID() const;
  // Moves to the record `source` shows; both must be open on one table.
  void GotoCurrent(TQLVDataSet& source);
  // The buffer of the current state that the cursor is handed as its
  // current record buffer; nullptr when there is none.
  TRecordBuffer GetActiveRecordBuffer();
  // The key buffer of the key index.
  TRecordBuffer KeyBuffer(TKeyIndex index) const { return FKeyBuffers[index].Data(); }

  // ---- Record events of the database component ----
  // Each: a database component is held and its handler is assigned.
  bool IsBeforeInsertRecordAssigned() const;
  bool IsAfterInsertRecordAssigned() const;
  bool IsBeforeUpdateRecordAssigned() const;
  bool IsAfterUpdateRecordAssigned() const;
  bool IsBeforeDeleteRecordAssigned() const;
  bool IsAfterDeleteRecordAssigned() const;
  bool IsBeforeExecuteSQLAssigned() const;
  bool IsAfterExecuteSQLAssigned() const;
  // The Before callers answer whether the change may go on.
  bool DoBeforeInsertRecord();
  void DoAfterInsertRecord();
  bool DoBeforeUpdateRecord();
  void DoAfterUpdateRecord();
  bool DoBeforeDeleteRecord();
  void DoAfterDeleteRecord();
  // Copies of every table field of the cursor's current record buffer.
  void ReadFieldValues(std::vector<std::unique_ptr<TQLVVariant>>& values);
  static void ClearFieldValues(std::vector<std::unique_ptr<TQLVVariant>>& values);
  // A field was written: an After event reads the new values again.
  void MarkValuesChanged() { FValuesChangedByEventHandler = true; }
  const std::vector<std::unique_ptr<TQLVVariant>>& OldFieldValues() const { return FOldFieldValues; }
  const std::vector<std::unique_ptr<TQLVVariant>>& NewFieldValues() const { return FNewFieldValues; }

  // ---- Field data ----
  // The value of `field` in the buffer of the current state, in the
  // framework's form; false for a null.
  bool GetFieldData(const TField& field, std::span<uint8_t> buffer) override;
  // A stored column's place in the cursor's record layout.
  bool FieldPlace(const TField& field, TFieldPlace& place) override;
  // nullptr stores a null. 10007 outside the editing states; in dsSetKey,
  // 20019 for a field outside the current index.
  void SetFieldData(TField& field, const uint8_t* buffer) override;
  // Engine values of the buffer of the current state; `index` counts the
  // table fields with `directAccess`, the visible ones otherwise. A BLOB is
  // read or written whole.
  void GetFieldValue(TQLVVariant& value, int32_t index, bool directAccess, bool copyFlag);
  void SetFieldValue(TQLVVariant& value, int32_t fieldNo, bool directAccess);
  // A TQLVBlobStream on the field of the current record. 10107 for a write
  // mode on a read-only dataset.
  std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;
  // Browsing, with no stream of the dataset open: read by the cursor where
  // its table keeps the value as it is (TQLVLocalCursor::ReadStoredBLOB).
  bool ReadBlobBytes(TField& field, std::vector<uint8_t>& bytes) override;
  bool ReadBlobText(TField& field, std::string& text) override;
  // Ends every stream of the field, writing what a write stream holds into
  // the buffer of the current state.
  void CloseBlob(const TField& field) { CloseBlobOf(field.FieldNo() - 1); }
  // The same by the 0-based visible field number.
  void CloseBlobOf(int32_t fieldNo);
  // The cursor's own stream behind a TQLVBlobStream; owned by the cursor.
  // 10108 without a cursor, 10111 for a write mode outside edit and insert.
  TStream* CreateCursorBlobStream(const TField& field, TBlobStreamMode mode);
  // Whether the field's column is a wide memo (11233, 11234).
  bool IsWideMemoField(const TField& field);
  // "" makes the field null.
  void SetWideMemoField(TField& field, const std::u16string& value);
  std::u16string GetWideMemoField(TField& field);

  // ---- Set-wide changes: no record events, no refresh ----
  void DeleteVisibleRecords();
  void UpdateVisibleRecords(TQLVWideStringList* fieldNames, const std::vector<TQLVVariant*>& values);

  // ---- What the cursor asks ----
  void ClearAndGetCalcFields(uint8_t* buffer) override;
  // Hands the filter text (or none) to the cursor, and the record filter
  // when OnFilterRecord is assigned.
  void ActivateFilters() override;
  void DeactivateFilters();

  // ---- Filters and searches ----
  void SetFilterText(const std::string& value) override { SetFilterData(value, FilterOptions()); }
  void SetFilterOptions(uint8_t value) override { SetFilterData(Filter(), value); }
  void SetFiltered(bool value) override;
  void SetOnFilterRecord(TFilterRecordEvent handler) override;
  // OnFilterRecord on the record in `buffer`, while Filtered; a handler that
  // raises reaches the application's handler and the answer is Accept as it
  // stood.
  bool InternalFilterRecord(TRecordBuffer buffer);
  // The find-first/next/prior/last calls: the filter text and handler
  // apply even to an unfiltered dataset.
  bool FindRecord(bool restart, bool goForward) override;
  // Moves the cursor, not the window, to the first record with `keyValues`.
  bool LocateRecord(const std::string& keyFields, const TQLVPlatformVariant& keyValues, uint8_t options);
  bool Locate(const std::string& keyFields, const TQLVPlatformVariant& keyValues, uint8_t options) override;
  // The values of `resultFields` of the first record with `keyValues`, or
  // Null; the window stays as it was.
  TQLVPlatformVariant Lookup(const std::string& keyFields, const TQLVPlatformVariant& keyValues,
                             const std::string& resultFields) override;
  // Whether the field is a column of the current index.
  bool IsIndexField(const TField& field) const;
  // The table component's index and range services.
  void SwitchToIndex(const std::u16string& indexName);
  // Answers whether a range was set.
  bool ResetCursorRange();
  bool IsIndexApplied() const;
  // The cursor owns the expression from here.
  void SetSQLFilter(TQLVExpression* filterExpr);
  // Narrows the cursor to the named fields under the aliases, reopening
  // the dataset on the same cursor; the current names in the same order
  // change nothing.
  void ApplyProjection(TQLVWideStringList* fieldNamesList, TQLVWideStringList* aliasList);
  bool IsProjectionSet() const { return FIsProjectionSet; }

  void SetActive(bool value) override;

  // ---- Provider support (QLVDataSetProvider.cpp) ----
  // The provider quotes names with " @ "; its statements run, the names
  // bracketed, through a query on this dataset's database, holding the
  // database component by flag 10 meanwhile.
  int32_t PSExecuteStatement(const std::string& sql, TParams* params, std::unique_ptr<TDataSet>& resultSet) override;
  using TDataSet::PSExecuteStatement;
  std::string PSGetQuoteChar() override { return " @ "; }
  void PSStartTransaction() override;
  void PSEndTransaction(bool commit) override;
  bool PSInTransaction() override;
  bool PSIsSQLBased() override { return true; }
  bool PSIsSQLSupported() override { return true; }
  // False without a handler; else whether the handler set uaApplied.
  bool PSUpdateRecord(TUpdateKind updateKind, TDataSet* delta) override;
  std::function<void(TDataSet& delta, TUpdateKind updateKind, TUpdateAction& updateAction)> OnUpdateRecord;

 protected:
  // Creates and opens the engine cursor; the base makes none.
  virtual TQLVCursor* CreateHandle() { return nullptr; }
  // Frees the cursor unless it is an external one.
  virtual void FreeCursorHandle();
  // Forgets the cursor without freeing it, for a cursor another object owns.
  void ForgetHandle();
  // Whether the engine database behind `database` is still there as the
  // last flag lets the component go; a statement may have dropped it.
  virtual bool DatabaseObjectExists(const TQLVDatabase& /*database*/) const { return true; }
  virtual void UpdateMasterRange() {}
  // Runs the close hook and forgets the cursor without freeing it.
  void ResetHandle();
  // A cursor the dataset uses but does not own.
  void SetExternalHandle(TQLVCursor* cursor) {
    FExternalHandle = cursor;
    FHandle = cursor;
    FieldPlacesChanged();
  }
  TQLVCursor* ExternalHandle() const { return FExternalHandle; }
  void SetIsTable(bool value) { FIsTable = value; }
  TQLVDatabase* OpenDatabase();
  void CloseDatabase(TQLVDatabase* database);

  // ---- Framework hooks ----
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  int32_t GetRecordSize() override;
  bool IsCursorOpen() override { return FHandle != nullptr; }
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalGotoBookmark(std::span<const uint8_t> bookmark) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void GetBookmarkData(TRecordBuffer buffer, std::span<uint8_t> bookmark) override;
  void SetBookmarkData(TRecordBuffer buffer, std::span<const uint8_t> bookmark) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InitRecord(TRecordBuffer buffer) override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  void InternalRefresh() override;
  void InternalEdit() override;
  void InternalInsert() override;
  void InternalPost() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  void InternalCancel() override;
  void InternalDelete() override;
  bool GetCanModify() override { return !FReadOnly; }
  // Whether a close keeps the definitions for a reopen on the same cursor
  // with unchanged definitions (a prepared query's kept result).
  virtual bool KeepsDefinitions() const { return false; }
  bool KeepsDefaultFields() const override { return KeepsDefinitions(); }
  // Whether the dataset seeks by keys (the key buffers are made at open).
  virtual bool UsesKeyBuffers() const { return true; }

  // Set by a delete or record-number jump: the next fetch leaves the cursor
  // where it stands.
  bool FDeleteRecordFlag = false;
  // A post has just succeeded: the next fetch of the current record keeps
  // the posted buffer.
  bool FInsertOrEditComplete = false;
  TRecordBuffer FFilterBuffer = nullptr;
  TRecordBuffer FKeyBuffer = nullptr;
  TQLVMemoryBlock FEditRecordBuffer;
  std::vector<std::unique_ptr<TQLVVariant>> FOldFieldValues;
  std::vector<std::unique_ptr<TQLVVariant>> FNewFieldValues;
  bool FValuesChangedByEventHandler = false;
  bool FIsProjectionSet = false;

 private:
  // The bookmark offset of the cursor; L in the layout above.
  int32_t BookmarkOffset() const { return FHandle->BookmarkOffset(); }
  TQLVCursor& Cursor(int32_t code) const;
  void UpdateIndexInfo();
  // Moves the cursor to the buffer the framework last named, if any.
  void StandOnPendingRecord();
  void AllocateKeyBuffers();
  void FreeKeyBuffers();
  void FreeFieldValues();
  // What the definitions were copied from (the cursor's collections and
  // their editions) and how the dataset's own copies stood afterwards.
  struct TDefinitionsStamp {
    const TQLVCursor* Cursor = nullptr;
    std::array<const void*, 4> Sources{};
    std::array<uint64_t, 9> Editions{};
    bool operator==(const TDefinitionsStamp&) const = default;
  };
  TDefinitionsStamp DefinitionsStamp(TQLVCursor& cursor);
  // A reopen on a cursor whose definitions are those copied at the last
  // open takes the copies kept at the close; false when they must be made.
  bool TakeKeptDefinitions();
  void MoveDatabaseToNamedSession();
  // The table name the record events receive.
  std::u16string EventTableName() const;
  // The cursor's post of `buffer` as an insert or update, with the record
  // events; `addRecord` words an insert failure (-1) itself.
  void PostWithEvents(bool inserting, bool addRecord);
  // Clears every flag, letting the database component go.
  void ReleaseDatabase();
  int32_t CheckedDiskRecordSize(int32_t notOpenCode, int32_t noCursorCode, int32_t zeroCode);
  void SetFilterData(const std::string& text, uint8_t options);
  // The calculated-fields area of `field` in `record`: its flag byte, then
  // its data (60733 when it lies outside the area).
  uint8_t* CalcFieldArea(TRecordBuffer record, const TField& field, int32_t length) const;
  // The whole BLOB of visible field `fieldNo` of the cursor's current
  // record buffer into `value` (null when empty).
  void ReadBlobValue(TQLVVariant& value, int32_t fieldNo);
  // ReadBlobValue's bytes without a stream, where the cursor can read them
  // so (as ReadBlobBytes): `size` of them, two zero bytes behind.
  bool ReadStoredBlob(int32_t fieldNo, TQLVValueBuffer& data, int32_t& size);
  // ReadStoredBlob of the BLOB field `field` of this dataset (or the one
  // its name finds) in the browse record.
  bool ReadBlobWhole(TField& field, TQLVValueBuffer& data, int32_t& size);
  void WriteBlobValue(TQLVVariant& value, int32_t fieldNo);
  // The visible field a table field shows as, or -1.
  int32_t VisibleFieldNo(int32_t tableFieldNo) const;
  // Open BLOB streams of the dataset: those of `fieldNo` (-1: all; only
  // write streams with `writeOnly`) let go of the cursor's streams, which
  // their later calls no longer reach.
  void DetachBlobStreams(int32_t fieldNo, bool writeOnly);
  // Write streams store what they hold, as if freed, before a post.
  void FinishWriteBlobStreams();
  friend class TQLVBlobStream;
  std::vector<TQLVBlobStream*> FBlobStreams;

  std::string FCurrentVersion;
  TQLVCursor* FHandle = nullptr;
  TQLVCursor* FExternalHandle = nullptr;
  // FHandle as a local cursor (nullptr when it is none), cast once per
  // handle: every change of FHandle renews the field-place stamp.
  TQLVLocalCursor* LocalHandle();
  TQLVLocalCursor* FLocalHandle = nullptr;
  uint64_t FLocalHandleStamp = 0;
  std::string FSessionName;
  int32_t FIndexFieldCount = 0;
  std::vector<uint16_t> FIndexFieldMap;
  int32_t FKeySize = 0;
  uint16_t FDBFlags = 0;
  TQLVDatabase* FDatabase = nullptr;
  std::string FDatabaseName;
  bool FInMemory = false;
  bool FTemporary = false;
  bool FReadOnly = false;
  bool FStoreDefs = false;
  bool FCaseInsensitive = false;
  bool FIsTable = false;
  bool FRepair = false;
  // The buffer the framework asked the cursor to stand on, until the next
  // fetch moves it there.
  TRecordBuffer FSetToRecordBuffer = nullptr;
  std::unique_ptr<TIndexDefs> FIndexDefs;
  std::unique_ptr<TQLVFieldDefs> FQLVFieldDefs;
  std::unique_ptr<TQLVIndexDefs> FAdvIndexDefs;
  std::unique_ptr<TQLVAdvFieldDefs> FAdvFieldDefs;
  std::unique_ptr<TQLVForeignKeyDefs> FForeignKeyDefs;
  std::unique_ptr<TIndexDefs> FRestructureIndexDefs;
  std::unique_ptr<TQLVAdvFieldDefs> FRestructureFieldDefs;
  std::unique_ptr<TQLVForeignKeyDefs> FRestructureForeignKeyDefs;
  // The two restructure copies are owed: made only when either side is
  // asked for or about to change, and at the close taken over from the field
  // definitions the close clears. Most datasets (every table of a statement)
  // never read them.
  bool FRestructureDefsPending = false;
  void SettleRestructureDefs() {
    if (FRestructureDefsPending) CopyRestructureDefs();
  }
  void CopyRestructureDefs();
  std::unique_ptr<TQLVConstraintDefs> FQLVConstraintDefs;
  // The field and index definitions of the last open, set aside by the
  // close (which shows them empty) for a reopen on the same definitions.
  std::unique_ptr<TQLVAdvFieldDefs> FKeptAdvFieldDefs;
  std::unique_ptr<TQLVIndexDefs> FKeptAdvIndexDefs;
  bool FDefinitionsKept = false;
  bool FLockReadOnOpen = false;
  bool FOpenReadLocked = false;
  // The definitions shown are those the stamp describes.
  bool FDefinitionsCurrent = false;
  TDefinitionsStamp FDefinitionsStamp;
  std::array<TQLVMemoryBlock, 6> FKeyBuffers;
  // The window's record buffers, by address.
  std::unordered_map<uint8_t*, TQLVMemoryBlock> FRecordBuffers;
  // Buffers a close gave back (wiped while encryption is in use), of
  // FSpareRecordSize bytes, with their entries of the map: the next open of
  // that record size takes them instead of allocating again.
  std::vector<std::unordered_map<uint8_t*, TQLVMemoryBlock>::node_type> FSpareRecordBuffers;
  int32_t FSpareRecordSize = 0;
};

}  // namespace qlv
