// TQLVTableData: the one object per table of an open database that every
// cursor of every session shares. It owns the table's definitions and
// storage through five managers, its page cache, the record caches that
// exist while a cursor has the table open, the list of those cursors and the
// table's state counters.
//
// The class is abstract: the memory, temporary and disk engines derive from
// it and fill the slots that have no base behaviour here.
//
// Locks: the Main lock (FThreadSync) guards definitions and data structures;
// the operations declared here take neither it nor any other lock: the
// engines hold the Main lock for writing around each definition change and
// then call the base operation. The CursorList lock guards FCursorList: the
// engines take it for writing around OpenTable, CloseTable, AddIndex and
// DeleteIndex; CheckCannotOpenExclusive takes it for reading. Both give up
// after 40,960 ms (12362 read, 12363 write).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/QLVReadWriteThreadSync.h"
#include "engine/btree/QLVBTreePageSource.h"
#include "engine/compression/QLVCompression.h"
#include "engine/containers/QLVRecordID.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/contracts/QLVRecordFetch.h"
#include "engine/schema/QLVConstraintDefs.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVIndexDefs.h"
#include "engine/schema/QLVSearchCondition.h"
#include "engine/schema/QLVTableInfo.h"
#include "engine/storage/QLVPage.h"
#include "engine/storage/QLVPageArray.h"
#include "engine/tables/QLVConstraintManager.h"
#include "engine/tables/QLVFieldManager.h"
#include "engine/values/QLVValueBuffer.h"
#include "platform/os/QLVByteStream.h"

namespace qlv {

class TQLVBaseConstraintManager;
class TQLVConstraintCursor;
class TQLVBaseIndexManager;
class TQLVBaseRecordManager;
class TQLVBaseSequenceManager;
class TQLVBaseSession;
class TQLVDatabaseData;
class TQLVExpression;
class TQLVPageManager;
struct TQLVPageTouch;
class TQLVRecordBitmap;
class TQLVRecordBufferCache;
struct TQLVScanSearchCondition;
class TQLVTableCache;
class TQLVWideStringList;
struct TQLVNavigationInfo;

// Kept while at least one cursor has the table open; Locate fills it.
class TQLVFindRecordCache;

class TQLVTableData : public TQLVBTreePageSource {
 public:
  // Makes both locks and, when the database object has a page manager, the
  // table's page cache under that manager's cache.
  explicit TQLVTableData(TQLVDatabaseData* aDatabaseData);
  // Frees what the table owns (never its cursors or its database object),
  // then leaves the database object's table list: under that object's lock
  // for writing unless FDoNotLockDatabaseData says the caller holds it.
  ~TQLVTableData() override;
  TQLVTableData(const TQLVTableData&) = delete;
  TQLVTableData& operator=(const TQLVTableData&) = delete;

  // ---- Virtual operations, in slot order ----
  virtual TQLVPageManager* GetPageManager() = 0;
  // -1 for a table without an entry in a table list.
  virtual int32_t GetTableID() { return -1; }
  virtual TQLVTableState LoadTableState();
  // The same, for a caller whose lock keeps every writer of the state out
  // until it ends (S, IRW, X): the store may look at it in place.
  virtual TQLVTableState LoadTableStateHeld() { return LoadTableState(); }
  virtual void SaveTableState() {}
  virtual TQLVLastTableOperation GetLastTableOperation();
  // Advance the counter (wrapping to 0), record `operation`, stamp now.
  virtual void IncrementTableState(TQLVLastTableOperation operation);
  virtual void IncrementTableMetaDataState(TQLVLastTableOperation operation);
  // Frees and makes the engine's record manager for GetRecordBufferSize.
  virtual void CreateRecordManager() = 0;
  virtual void CreateIndexManager(TQLVIndexDefs* indexDefs);
  // The cursor's field values start at 0 and span the record buffer size,
  // which it answers.
  virtual int32_t InitCursorRecordLayout(TQLVCursor* cursor);
  virtual void LockThreadSync(bool bWriteMode);
  virtual void UnlockThreadSync();
  virtual void SaveMetaData(int32_t /*sessionID*/) {}
  virtual void FreeIfNoSessionsConnected() {}
  virtual void LockTable(bool /*bWriteMode*/, TQLVBaseSession* /*session*/, int32_t /*errorCode*/,
                         bool /*doNotLockThread*/) {}
  virtual void UnlockTable(bool /*bWriteMode*/, TQLVBaseSession* /*session*/, bool /*doNotLockThread*/) {}
  virtual void CreateTable(TQLVCursor* cursor, TQLVFieldDefs* fieldDefs, TQLVIndexDefs* indexDefs,
                           TQLVConstraintDefs* constraintDefs) = 0;
  // 20017 while any cursor has the table open, unless `designMode`; 11481
  // without `cascade` when the table has or is referenced by foreign keys.
  // With a session, the counterparts in the other tables go (all or none).
  virtual void DeleteTable(TQLVBaseSession* session, bool cascade, bool designMode);
  // 10072 while any cursor has the table open, 11887 without a cursor;
  // empties every index. The engines empty the records.
  virtual void EmptyTable(TQLVCursor* cursor, bool skipFKCheck);
  // 10150 while any cursor has the table open.
  virtual void RenameTable(TQLVCursor* cursor, std::u16string_view newTableName);
  // Checks (11588, 11587, 11442-11446, 11586) before any change; then the
  // parent's action constraint and this table's copy of the key. A failure
  // after the parent changed puts the parent back.
  virtual void AddForeignKey(TQLVCursor* cursor, TQLVConstraintDefForeignKey* constraintDef);
  // 11482 / 12364 / 12172 for missing names, 11483 for a referenced primary
  // key without `cascade`. A foreign-key half takes its counterpart along
  // unless `fkPartialDelete`; a failure leaves both tables as they were.
  virtual void DeleteConstraint(TQLVCursor* cursor, std::u16string_view name, bool cascade, bool fkPartialDelete);
  virtual void RenameReferenceTableName(TQLVCursor* cursor, std::u16string_view oldName, std::u16string_view newName);
  // 10152 while any cursor has the table open.
  virtual void LoadTableFromStream(TQLVCursor* cursor, TStream& stream);
  // 10153 while any cursor has the table open, unless skipCheckIsTableOpened.
  virtual void SaveTableToStream(TStream& stream, TQLVCompressionAlgorithm compressionAlgorithm,
                                 uint8_t compressionMode, int32_t blockSize, bool skipCheckIsTableOpened);
  // Appends the cursor; makes the record caches for the current record size
  // when this is the first cursor.
  virtual void OpenTable(TQLVCursor* cursor);
  // Removes the cursor (11631 for one without session); the last one out
  // frees the record caches.
  virtual void CloseTable(TQLVCursor* cursor);
  // 30343, 30344, 11489, 11488 in that order; then renames.
  virtual void RenameField(TQLVCursor* cursor, std::u16string_view fieldName, std::u16string_view newFieldName);
  virtual void AddIndex(TQLVIndexDef* indexDef, TQLVCursor* cursor);
  // 11888 without a cursor.
  virtual void DeleteIndex(int32_t indexID, TQLVCursor* cursor);
  virtual void EmptyIndex(int32_t indexID, int32_t sessionID);
  virtual void DeleteAllIndexes(TQLVCursor* cursor);
  virtual void EmptyAllIndexes(int32_t sessionID);
  // The action constraint of a key pointing at this table; 11875 when none
  // can be added.
  virtual TQLVConstraintDefForeignKeyAction* AddForeignKeyAction(TQLVCursor* cursor,
                                                                 TQLVConstraintDefForeignKey* constraintDef,
                                                                 std::u16string_view referencingTableName,
                                                                 int32_t objectID);
  virtual int64_t GetBitmapRecNoByRecordID(const TQLVRecordID& recordID) = 0;
  virtual TQLVRecordID GetRecordIDByBitmapRecNo(int64_t recordNo) = 0;
  virtual bool FindRecord(TQLVCursor* cursor, TQLVExpression* searchExpression, TQLVScanSearchCondition* keyCondition,
                          bool restart, bool goForward, TQLVRecordID* resultRecordID, TQLVRecordBitmap* recordBitmap,
                          bool internalCall, bool stopAtFirstFoundRecord);
  virtual bool IsRecordExists(TQLVCursor* cursor);
  // The records whose key in index `indexID` equals the first
  // `keyFieldCount` columns of `keyBuffer` (a record buffer), in index
  // order; the cursor's filters, range and position play no part.
  virtual void FindKeyRecords(TQLVCursor* cursor, int32_t indexID, const uint8_t* keyBuffer, int32_t keyFieldCount,
                              std::vector<TQLVRecordID>& recordIDs);
  // The record at `recordID` into `buffer` as the cursor's session sees
  // it, whatever the cursor's filters; the cursor does not move. False when
  // the record is gone.
  virtual bool ReadRecordAt(TQLVCursor* cursor, const TQLVRecordID& recordID, uint8_t* buffer);
  // FindKeyRecords and ReadRecordAt in one step for a key that finds one
  // record at most (every column of a unique index): the first record of
  // the key into `buffer` and its address into `recordID`; false when none
  // is found or it is gone.
  virtual bool ReadKeyRecord(TQLVCursor* cursor, int32_t indexID, const uint8_t* keyBuffer, int32_t keyFieldCount,
                             TQLVRecordID& recordID, uint8_t* buffer);
  // Whether FindKeyRecords would find a record, from the index alone: the
  // search of ReadKeyRecord without the read.
  virtual bool HasKeyRecord(TQLVCursor* cursor, int32_t indexID, const uint8_t* keyBuffer, int32_t keyFieldCount);
  virtual int32_t CompareRecordID(const TQLVRecordID& recordID1, const TQLVRecordID& recordID2) = 0;
  // Fetches into the cursor's current buffer and moves the cursor. Any error
  // of the fetch (a filter's among them) answers grrError; with `keepError`
  // the cursor keeps its code and message (ErrorCode, ErrorMessage), which
  // the fetches a table makes for itself inside other operations leave alone.
  virtual TQLVGetRecordResult GetRecordBuffer(TQLVCursor* cursor, TQLVGetRecordMode getRecordMode,
                                              bool keepError = false);
  // The records after the cursor's place in its order, at most `most`, as
  // GetRecordBuffer with grmNext fetches them one by one, into `rows`
  // `stride` bytes apart and their addresses into `ids`, under one read
  // lock of the table. The cursor stands on the last one read, its current
  // buffer as it was; `end` is grrOK unless the run stopped early (at the
  // end, or on an error the cursor keeps). Answers how many were read.
  virtual int32_t ReadRecordRun(TQLVCursor* cursor, int32_t most, uint8_t* rows, size_t stride, TQLVRecordID* ids,
                                TQLVGetRecordResult& end);
  virtual TStream* InternalCreateBlobStream(TQLVCursor* cursor, bool toInsert, int32_t fieldNo,
                                            TQLVBLOBOpenMode openMode);
  virtual void WriteBLOBFieldToRecordBuffer(TQLVCursor* cursor, int32_t fieldNo, TStream* blobStream);
  virtual void ClearBLOBFieldInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo);
  // Reads the value of BLOB field `fieldNo` of the cursor's current record
  // whole, as a read stream of it would give it, without the stream: into
  // `data`, `size` bytes followed by `zeros` zero bytes. False, with
  // nothing read, where only a stream reads it (anything but a value kept
  // unchanged and uncompressed, or one a stream would refuse).
  virtual bool ReadStoredBLOB(TQLVCursor* /*cursor*/, int32_t /*fieldNo*/, TQLVValueBuffer& /*data*/,
                              int32_t& /*size*/, int32_t /*zeros*/) {
    return false;
  }
  // Stores `bytes` as the value of BLOB field `fieldNo` of the record being
  // inserted in the cursor's current buffer, as a write stream closed after
  // writing them would; an empty value is NULL. False, with nothing
  // changed, where only a stream writes it.
  virtual bool WriteStoredBLOB(TQLVCursor* /*cursor*/, int32_t /*fieldNo*/, std::span<const uint8_t> /*bytes*/) {
    return false;
  }
  // Raises the first violation among the table's constraints, in definition
  // order; nothing for a table without constraints. Final, so that the call
  // made for every record stored is direct and the usual checks inline.
  virtual void CheckConstraints(TQLVCursor* cursor, int32_t sessionID, const uint8_t* newRecordBuffer,
                                const uint8_t* oldRecordBuffer, bool toInsert, const TQLVRecordID& currentRecordID,
                                bool skipFKCheck) final {
    if (FConstraintManager != nullptr) {
      FConstraintManager->CheckRecord(TableFieldDefs(), cursor, sessionID, newRecordBuffer, oldRecordBuffer, toInsert,
                                      currentRecordID, skipFKCheck);
    }
  }
  virtual bool InsertRecord(TQLVCursor* cursor) = 0;
  virtual bool DeleteRecord(TQLVCursor* cursor) = 0;
  virtual bool UpdateRecord(TQLVCursor* cursor) = 0;
  virtual void EditRecord(TQLVCursor* /*cursor*/) {}
  virtual void CancelRecord(TQLVCursor* cursor, bool toInsert);
  virtual void DeleteVisibleRecords(TQLVCursor* cursor);
  virtual void UpdateVisibleRecords(TQLVCursor* cursor, TQLVWideStringList* fieldNames,
                                    const std::vector<TQLVVariant*>& values, bool skipFKCheck);
  // The same; `changing` is true from the moment a record's change begins
  // until it is whole, so a failure with it false left every record either
  // changed or as it was.
  void UpdateVisibleRecords(TQLVCursor* cursor, TQLVWideStringList* fieldNames, const std::vector<TQLVVariant*>& values,
                            bool skipFKCheck, bool& changing);
  virtual int64_t GetRecordCount(TQLVCursor* cursor, bool internalCall);
  virtual void SetRecNo(TQLVCursor* cursor, int64_t recNo);
  virtual int64_t GetRecNo(TQLVCursor* cursor);
  virtual void InternalSetRecNo(TQLVCursor* cursor, int64_t recNo) = 0;
  virtual int64_t InternalGetRecNo(TQLVCursor* cursor) = 0;
  virtual int64_t LastAutoincValue(int32_t /*fieldNo*/, TQLVBaseSession* /*session*/) { return 0; }
  virtual void SetLastAutoincValue(int64_t /*value*/, int32_t /*fieldNo*/, TQLVCursor* /*cursor*/) {}
  // Forwarded to the page cache (see the page access below).
  virtual void ApplyChanges(uint32_t state1, TQLVDBStateType stateType2, uint32_t state2);

  // ---- Non-virtual operations ----
  // The name of an index with these columns, directions and case
  // sensitivities, or empty; 11384 when the match has no definition.
  std::u16string FindIndex(TQLVCursor* cursor, TQLVWideStringList* fieldNamesList, TQLVWideStringList* ascDescList,
                           TQLVWideStringList* caseSensitivityList);
  // The cursor asks for exclusive access and a cursor of another session
  // has the table open. Takes the CursorList lock for reading.
  bool CheckCannotOpenExclusive(TQLVCursor* cursor);
  // The uniqueness test of key constraints: never failed on an empty table;
  // else the negation of the index's CanInsertRecord / CanUpdateRecord.
  bool IsUniqueConstraintFailed(int32_t sessionID, int32_t indexID, const uint8_t* newRecordBuffer,
                                const uint8_t* oldRecordBuffer, bool toInsert, const TQLVRecordID& currentRecordID);

  // ---- Referential integrity (QLVTableForeignKeys.cpp) ----
  // The check of the child record in the cursor's current buffer: its nulls
  // under the key's match type, else a parent record with its values.
  // 11423 when the parent cannot be opened.
  bool IsForeignKeyConstraintFailed(TQLVCursor* cursor, TQLVConstraintDefForeignKey* constraintDef);
  // The primary key differs between the current (new) and edit (old) buffer.
  bool IsPrimaryKeyUpdated(TQLVCursor* cursor);
  // The actions of every key pointing at this table for the record the
  // cursor deletes or updates (the new values current, the old in the edit
  // buffer); a failure in a child (or further down) passes through.
  void ExecuteForeignKeyActions(TQLVCursor* cursor, bool toUpdate);
  // Runs `reach`, the part of a record operation that works on other
  // tables (its foreign-key actions). An engine whose record operations
  // hold a critical section of the table lets go of it meanwhile: the
  // actions take the other tables' sections, and a child's check takes its
  // parent's while it holds its own, so holding both the other way round
  // could wait for ever.
  virtual void ReachOtherTables(TQLVCursor* /*cursor*/, const std::function<void()>& reach) { reach(); }
  // Some key pointing at this table has an update (delete) action.
  bool ForeignKeyActionsExist(bool toUpdate) const;
  // Links the foreign keys of a new table to their parents: all or none.
  void CreateForeignKeys(TQLVCursor* cursor);
  // Takes the action constraints of this table's keys out of their parents
  // again, for a new table that failed after CreateForeignKeys. Never throws.
  void UnlinkForeignKeys(TQLVCursor* cursor) noexcept;
  void RenameReferencesInOtherTables(TQLVCursor* cursor, std::u16string_view oldName, std::u16string_view newName);
  // A name beginning with "QLVFKTNP_" without it; the prefix alone: 11585.
  static std::u16string RemoveForeignKeyTemporaryPrefix(std::u16string_view name);
  static void RemoveForeignKeyTemporaryPrefixes(TQLVConstraintDefForeignKeyAction& constraintDef);
  // 11442-11446.
  void CheckForeignKeyDefinition(const TQLVConstraintDefForeignKeyAction& constraintDef, TQLVCursor* parentCursor,
                                 bool parentIsThisTable);
  // 11586 for the first row without a parent; the cursor keeps its record
  // and position.
  void CheckExistingRowsForForeignKey(TQLVCursor* cursor, TQLVCursor* parentCursor,
                                      const TQLVConstraintDefForeignKeyAction& constraintDef);
  // True when the nulls alone satisfy the key; `invalid` when they break
  // it (a partly null key under MATCH FULL). 11421, 11422.
  bool CheckForeignKeyNulls(TQLVCursor* cursor, const TQLVConstraintDefForeignKeyAction& constraintDef, bool& invalid);
  // The parent records of the cursor's current record. 11424, 11425.
  std::unique_ptr<TQLVExpression> CreateForeignKeyCheckExpression(
      TQLVCursor* parentCursor, TQLVCursor* cursor, const TQLVConstraintDefForeignKeyAction& constraintDef);
  // The child cursor's filter: the children of the cursor's record (its old
  // key when updating). True when there is none. 11457, 11458.
  bool ActivateForeignKeyActionFilter(TQLVCursor* childCursor, TQLVCursor* cursor, bool toUpdate,
                                      const TQLVConstraintDefForeignKeyAction& actionDef);
  // Set null, set default or the cascaded new key into every child the
  // child cursor sees. 11458, 11460, 11461, 11462.
  void ExecuteForeignKeyUpdateAction(TQLVCursor* childCursor, TQLVCursor* cursor, TQLVConstraintForeignKeyAction action,
                                     const TQLVConstraintDefForeignKeyAction& actionDef);
  // Constraint cursors: read-only local cursors on the other table of a
  // key, for one operation; the caller closes them.
  std::unique_ptr<TQLVConstraintCursor> OpenConstraintCursor(TQLVCursor* cursor, bool skipTableExistsCheck,
                                                             bool exclusive,
                                                             const TQLVConstraintDefForeignKeyAction& constraintDef);
  std::unique_ptr<TQLVConstraintCursor> OpenConstraintCursorForSession(
      TQLVBaseSession* session, bool inMemory, const TQLVConstraintDefForeignKeyAction& constraintDef, bool exclusive,
      bool skipTableExistsCheck, bool designMode = false);
  static void CloseConstraintCursor(TQLVConstraintCursor* constraintCursor);
  // Makes a change of the constraint definitions lasting: the engines keep
  // what they store (a disk table writes its metadata).
  virtual void StoreConstraintDefs(TQLVCursor* /*cursor*/) {}
  // Puts back definitions taken before a change that reached several tables
  // failed, and stores them.
  virtual void RestoreConstraintDefs(TQLVCursor* cursor, const TQLVConstraintDefs& defs);
  // The record manager's count; 0 without one.
  int64_t InternalGetRecordCount();

  // ---- Search and filtering (QLVTableFind.cpp) ----
  // Locate: 11375 without expression; nothing found leaves the cursor as it
  // was, a find moves it there and reads the record.
  bool Locate(TQLVCursor* cursor, TQLVExpression* searchExpression);
  // The cursor's key buffer as a condition on its index; a find moves the
  // cursor without reading the record.
  bool FindKey(TQLVCursor* cursor, TQLVSearchCondition searchCondition);
  // Puts the current record into the bitmap after the nearest prior record
  // that passes the filters in the cursor's order.
  void ShowRecord(TQLVCursor* cursor);
  // Rebuilds the cursor's bitmap from its filters, range and callback; an
  // empty table leaves it inactive.
  void ActivateFilterBitmap(TQLVCursor* cursor);
  bool IsRecordInRange(TQLVCursor* cursor);
  bool IsRecordMatchingFilters(TQLVCursor* cursor);
  // 10015 without record manager, 10380 without index manager, 10016
  // without record buffer.
  void NavigateRecord(int32_t sessionID, TQLVNavigationInfo& navigationInfo);
  void UpdateBitmapAfterInsert(TQLVCursor* cursor, const uint8_t* position);
  void UpdateBitmapAfterUpdate(TQLVCursor* cursor);

  // ---- BLOB values held in record buffers (QLVTableRecords.cpp) ----
  // The field's marker says the buffer owns its block.
  static bool IsBLOBModified(const uint8_t* recordBuffer, const TQLVFieldDef& fieldDef);
  static void SetBLOBModified(bool modified, uint8_t* recordBuffer, const TQLVFieldDef& fieldDef);
  void ClearBLOBFieldsInRecordBuffer(uint8_t* recordBuffer);
  // Releases the blocks the cursor's current buffer owns.
  void ClearTemporaryBLOBValues(TQLVCursor* cursor);
  // Releases the blocks of every stored record; a block already gone does
  // not keep the others.
  void ReleaseStoredBLOBValues();
  void SetBLOBValuesModified(bool modified, TQLVCursor* cursor);

  // ---- Page access: forwarded unchanged to the table's page cache. A
  // table without one (its database has no page manager) raises 50181. ----
  TQLVPage* AddPage(int32_t sessionID, TQLVDBStateType stateType, uint32_t state, bool doNotUse) override;
  void RemovePage(int32_t sessionID, int32_t pageNo, TQLVDBStateType stateType, uint32_t state) override;
  void AddPages(TQLVPageArray& pages, int32_t numPagesToAdd, bool consecutiveOrder, int32_t sessionID,
                TQLVDBStateType stateType, uint32_t state, bool doNotUse);
  void RemovePages(TQLVPageArray& pages, int32_t sessionID, TQLVDBStateType stateType, uint32_t state,
                   int32_t numPagesFromEnd);
  TQLVPage* GetPage(int32_t sessionID, int32_t pageNo, TQLVDBStateType stateType, uint32_t state, bool readPage,
                    bool updatePage, bool makeCopy) override;
  // GetPage for a read that goes to `touch` of the page's data first.
  TQLVPage* GetPageForRead(int32_t sessionID, int32_t pageNo, TQLVDBStateType stateType, uint32_t state,
                           TQLVPageTouch touch);
  void PutPage(TQLVPage* page) override;
  void UpdatePage(int32_t sessionID, TQLVPage* page, TQLVDBStateType stateType, uint32_t state, bool makeCopy) override;
  void CancelChanges();

  // ---- What the B-tree reads of its table ----
  // The data version, the stamp of every page call.
  // Final: asked once or twice per row read, so no call through the table.
  uint32_t TableState() const final { return FTableState.TableState; }
  bool HasFieldManager() const override { return FFieldManager != nullptr; }
  const TQLVFieldDefs* FieldDefs() const override { return TableFieldDefs(); }
  // The same, without a virtual call: constraint checks read it per record.
  const TQLVFieldDefs* TableFieldDefs() const {
    return FFieldManager != nullptr ? &FFieldManager->FieldDefs() : nullptr;
  }
  // 50181 without a page cache.
  int32_t PageSize() const override;
  int32_t PageCount() const override;
  int32_t PageCountCovering(int32_t pageNo) const override;

  // The index manager's definitions; nullptr without an index manager.
  const TQLVIndexDefs* IndexDefs() const;
  // The next object ID of the database object.
  int32_t GetNewObjectId();

  // ---- Building the managers of a new or loaded table ----
  // 10131 without fields; else the end of the last field in memory.
  int32_t GetRecordBufferSize() const;
  // A new object ID from the database object for each definition, in order.
  void AssignNewObjectIds(TQLVMetaObjectDefs* defs);
  // Each frees the current manager and makes the new one. The field
  // manager raises 10421 for a BLOB field of block size 0.
  void CreateFieldManager(TQLVFieldDefs* fieldDefs);
  void CreateConstraintManager(TQLVConstraintDefs* constraintDefs);
  void CreateSequenceManager();
  // One sequence per automatic-increment field, in field order.
  void CreateAutoincSequences();
  // Count (Int32, 10218 / 10205), then the sequences of the
  // automatic-increment fields.
  void LoadSequencesFromStream(TStream& stream);
  void SaveSequencesToStream(TStream& stream);
  // Name checks of a new table: 11429, 11432, 11430 / 11433, 11434, 11428,
  // 11427 / 11431.
  void CheckFieldDefsForCreate(const TQLVFieldDefs* fieldDefs) const;
  void CheckIndexDefsForCreate(const TQLVIndexDefs* indexDefs) const;
  void CheckConstraintDefsForCreate(const TQLVConstraintDefs* constraintDefs) const;
  // Random start values of a new disk table's counters.
  uint32_t GetRandomTableState();
  uint8_t GetRandomTableMetaDataState();
  // Sets or clears bit 0 of TableFailureFlags; nothing with `skip`.
  void SetTableFailureFlag(bool failed, bool skip);
  void LockCursorList(bool bWriteMode);
  void UnlockCursorList();

  // ---- Properties ----
  bool BLOBFieldsPresent() const { return FBLOBFieldsPresent; }
  // For a loader that fills the field manager itself.
  void SetBLOBFieldsPresent(bool value) { FBLOBFieldsPresent = value; }
  const std::u16string& TableName() const { return FTableName; }
  // Stores the name and its hash.
  void SetTableName(std::u16string_view value);
  uint32_t TableNameCRC() const { return FTableNameCRC; }
  TQLVDatabaseData* DatabaseData() const { return LDatabaseData; }
  TQLVBaseFieldManager* FieldManager() const { return FFieldManager.get(); }
  TQLVBaseRecordManager* RecordManager() const { return FRecordManager.get(); }
  TQLVBaseConstraintManager* ConstraintManager() const { return FConstraintManager.get(); }
  TQLVBaseIndexManager* IndexManager() const { return FIndexManager.get(); }
  TQLVBaseSequenceManager* SequenceManager() const { return FSequenceManager.get(); }
  TQLVPageManager* PageManager() { return GetPageManager(); }
  TQLVTableCache* Cache() const { return FCache.get(); }
  bool InMemory() const { return FInMemory; }
  bool Temporary() const { return FTemporary; }
  int32_t TableID() { return GetTableID(); }
  // The list itself; read it under the CursorList lock.
  const std::vector<TQLVCursor*>& CursorList() const { return FCursorList; }
  // The whole 16-byte state (TableState() is its data version alone).
  const TQLVTableState& TableStateRecord() const { return FTableState; }
  void SetTableStateRecord(const TQLVTableState& value) { FTableState = value; }
  TQLVLastTableOperation LastTableOperation() { return GetLastTableOperation(); }
  const std::u16string& Comment() const { return FComment; }
  void SetComment(std::u16string_view value) { FComment.assign(value); }
  double CreationDate() const { return FCreationDate; }
  void SetCreationDate(double value) { FCreationDate = value; }
  const TQLVCompression& BLOBCompression() const { return FBLOBCompression; }
  void SetBLOBCompression(const TQLVCompression& value) { FBLOBCompression = value; }
  bool Repair() const { return FRepair; }
  void SetRepair(bool value) { FRepair = value; }
  bool DoNotLockDatabaseData() const { return FDoNotLockDatabaseData; }
  void SetDoNotLockDatabaseData(bool value) { FDoNotLockDatabaseData = value; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool value) { FExclusive = value; }
  TQLVRecordBufferCache* RecordBufferCache() const { return FRecordBufferCache.get(); }
  TQLVFindRecordCache* FindRecordCache() const { return FFindRecordCache.get(); }
  // The claims of finders that have not yet opened or used the object (see
  // TQLVDatabaseData::ClaimOrCreateTableData); read and changed only under
  // the database object's lock for writing. A claimed object is not freed.
  int32_t ClaimCount() const { return FClaimCount; }
  void AddClaim(int32_t delta) { FClaimCount += delta; }

 protected:
  // Lets the engines replace the record manager they make.
  void SetRecordManager(std::unique_ptr<TQLVBaseRecordManager> value);
  void SetIndexManager(std::unique_ptr<TQLVBaseIndexManager> value);
  // True when some cursor has the table open.
  bool IsTableOpened() const { return !FCursorList.empty(); }
  // For an engine's destructor: cursors still open leave first, as they
  // reach the table while they close. Never fails.
  void CloseOpenCursors() noexcept;
  // Every cursor takes a copy of the index definitions and refreshes.
  void RefreshCursorsIndexDefs();
  // A parent record for the cursor's current record; the parent cursor
  // (which may be the cursor itself) keeps its record and position.
  bool ParentRecordExists(TQLVCursor* parentCursor, TQLVCursor* cursor,
                          const TQLVConstraintDefForeignKeyAction& constraintDef);
  // The parent lookup of the check without a constraint cursor: a seek of
  // the parent's primary index under the same table locks. False, with no
  // lock left and nothing changed, when it cannot answer exactly as the
  // search by the key's expression would; then `found` is undefined.
  bool SeekParentKey(TQLVCursor* cursor, const TQLVConstraintDefForeignKeyAction& constraintDef, bool& found);
  // The counterparts of this table's keys and actions in the other tables.
  void RemoveCounterpartsInOtherTables(TQLVBaseSession* session);

  TQLVReadWriteThreadSyncByCriticalSections FThreadSync;  // "Main"
  bool FDoNotLockDatabaseData = false;
  bool FRepair = false;
  TQLVDatabaseData* LDatabaseData;
  std::unique_ptr<TQLVTableCache> FCache;
  std::unique_ptr<TQLVRecordBufferCache> FRecordBufferCache;
  std::unique_ptr<TQLVFindRecordCache> FFindRecordCache;
  std::u16string FTableName;
  std::u16string FComment;
  double FCreationDate = 0;
  uint32_t FTableNameCRC = 0;
  TQLVCompression FBLOBCompression;
  bool FActive = false;
  std::unique_ptr<TQLVBaseFieldManager> FFieldManager;
  std::unique_ptr<TQLVBaseConstraintManager> FConstraintManager;
  std::unique_ptr<TQLVBaseIndexManager> FIndexManager;
  std::unique_ptr<TQLVBaseRecordManager> FRecordManager;
  std::unique_ptr<TQLVBaseSequenceManager> FSequenceManager;
  std::vector<TQLVCursor*> FCursorList;                             // guarded by FCursorListThreadSync
  TQLVReadWriteThreadSyncByCriticalSections FCursorListThreadSync;  // "CursorList"
  bool FBLOBFieldsPresent = false;
  bool FInMemory = false;
  bool FTemporary = false;
  TQLVTableState FTableState;
  // Set while the table's lock is held, read by lock calls that are not.
  std::atomic<bool> FExclusive{false};
  int32_t FClaimCount = 0;

 private:
  // 50181 without a page cache.
  TQLVTableCache& RequireCache() const;
};

}  // namespace qlv
