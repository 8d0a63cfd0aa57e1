// TQLVDiskTableData: the table object of a table kept in a database file.
//
// A disk table lives in four places of the file:
//   - its item in the table list (QLVTableListFile.h): name hash, table ID,
//     the address of its 16-byte state slot, creation date and the start
//     pages of its three files;
//   - the metadata file (internal file, page type 14, ObjectID = table ID):
//     the field, index and constraint definitions, each in its manager's
//     stream form, back to back and nothing after them;
//   - the most-updated data file (page type 15): the automatic-increment
//     sequences (count, then one sequence per column), then the page maps'
//     list (QLVTablePageMapsManager.h), and nothing after them;
//   - the table lock file (QLVTableLockFile.h) for locks between processes.
// Its rows and values are the disk record store's (QLVDiskRecordManager.h).
//
// The metadata file is read under TableMetaDataState and written under
// TableState; the most-updated data file is read and written under
// TableState. Everything read back is untrusted: a file that runs through
// pages not its own, whose definitions do not load, that has bytes left
// after them, or whose page-map count does not fit its length raises, and
// so does a state slot that cannot be a table's (an unknown last operation,
// a date that is no number).
//
// Locks, outer first: the Main lock, the database's table-list lock
// (shared for look-ups, exclusive for changes, released before the table is
// loaded or changed except while renaming), the sessions' X or IS lock on
// the table, the CursorList lock, the page cache's locks.
//
// Managers, record store and the two internal file handles exist from the
// first cursor's open to the last cursor's close.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/storage/QLVTableListFile.h"
#include "engine/tables/QLVAdvancedTableData.h"
#include "engine/tables/QLVDiskRecordManager.h"

namespace qlv {

class TQLVDiskDatabaseData;
class TQLVDiskPageManager;
class TQLVInternalDBFile;
class TQLVTableLockFile;
struct TQLVDataItemHeader;

class TQLVDiskTableData : public TQLVAdvancedTableData {
 public:
  // `aDiskDatabaseData` is open and outlives the table object.
  explicit TQLVDiskTableData(TQLVDiskDatabaseData* aDiskDatabaseData);
  ~TQLVDiskTableData() override;

  // ---- Slots ----
  TQLVPageManager* GetPageManager() override;
  int32_t GetTableID() override { return FTableItem.TableID; }
  // Straight from the state slot, outside the page cache. A slot whose
  // last operation is none the engine writes raises 50290.
  TQLVTableState LoadTableState() override;
  // Looked at through the file's shared view: no writer can be midway.
  TQLVTableState LoadTableStateHeld() override;
  void SaveTableState() override;
  bool ReadStoredState(std::array<uint8_t, kTableStateSize>& bytes, TQLVPlacedLook* look) override;
  void PrepareCommitWrites() override;
  void CreateRecordManager() override;
  void SaveMetaData(int32_t sessionID) override;
  // Frees the object (the caller must not touch it afterwards) when no
  // cursor has the table open, no transaction holds it and no finder claims
  // it. Called under the database object's lock (ReleaseTableData), so that
  // no finder can claim it meanwhile.
  void FreeIfNoSessionsConnected() override;
  void CreateTable(TQLVCursor* cursor, TQLVFieldDefs* fieldDefs, TQLVIndexDefs* indexDefs,
                   TQLVConstraintDefs* constraintDefs) override;
  void DeleteTable(TQLVBaseSession* session, bool cascade, bool designMode) override;
  void EmptyTable(TQLVCursor* cursor, bool skipFKCheck) override;
  void RenameTable(TQLVCursor* cursor, std::u16string_view newTableName) override;
  // Constraint changes: stored with the metadata, or undone (pages and
  // counters) on failure. The action constraint of a parent needs the
  // parent open exclusively (11874).
  void AddForeignKey(TQLVCursor* cursor, TQLVConstraintDefForeignKey* constraintDef) override;
  TQLVConstraintDefForeignKeyAction* AddForeignKeyAction(TQLVCursor* cursor, TQLVConstraintDefForeignKey* constraintDef,
                                                         std::u16string_view referencingTableName,
                                                         int32_t objectID) override;
  void DeleteConstraint(TQLVCursor* cursor, std::u16string_view name, bool cascade, bool fkPartialDelete) override;
  void RenameReferenceTableName(TQLVCursor* cursor, std::u16string_view oldName,
                                std::u16string_view newName) override;
  void RestoreConstraintDefs(TQLVCursor* cursor, const TQLVConstraintDefs& defs) override;
  void StoreConstraintDefs(TQLVCursor* cursor) override;
  // Refused: 11668 and 11669.
  void LoadTableFromStream(TQLVCursor* cursor, TStream& stream) override;
  void SaveTableToStream(TStream& stream, TQLVCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode,
                         int32_t blockSize, bool skipCheckIsTableOpened) override;
  void OpenTable(TQLVCursor* cursor) override;
  void CloseTable(TQLVCursor* cursor) override;
  void RenameField(TQLVCursor* cursor, std::u16string_view fieldName, std::u16string_view newFieldName) override;
  void AddIndex(TQLVIndexDef* indexDef, TQLVCursor* cursor) override;
  void DeleteIndex(int32_t indexID, TQLVCursor* cursor) override;
  void DeleteAllIndexes(TQLVCursor* cursor) override;
  // The page number shifted left by the bit length of the rows per page, or
  // the slot; 64-bit, so page numbers of any file fit.
  int64_t GetBitmapRecNoByRecordID(const TQLVRecordID& recordID) override;
  TQLVRecordID GetRecordIDByBitmapRecNo(int64_t recordNo) override;
  // By page number (signed), then slot: -1, 0, 1.
  int32_t CompareRecordID(const TQLVRecordID& recordID1, const TQLVRecordID& recordID2) override;
  // A BLOB value the record buffer owned becomes the stored value only once
  // the record is stored: a post that fails leaves the buffer as it was.
  bool InsertRecord(TQLVCursor* cursor) override;
  bool UpdateRecord(TQLVCursor* cursor) override;
  // A stored value is read whole and served through a compressed BLOB
  // stream over a temporary copy; 10628 for a column of block size 0.
  TStream* InternalCreateBlobStream(TQLVCursor* cursor, bool toInsert, int32_t fieldNo,
                                    TQLVBLOBOpenMode openMode) override;
  // A stored value kept uncompressed, read whole without the stream.
  bool ReadStoredBLOB(TQLVCursor* cursor, int32_t fieldNo, TQLVValueBuffer& data, int32_t& size,
                      int32_t zeros) override;
  void ClearBLOBFieldInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo) override;
  void InternalSetRecNo(TQLVCursor* cursor, int64_t recNo) override;
  int64_t InternalGetRecNo(TQLVCursor* cursor) override;
  void LoadMostUpdatedData(int32_t sessionID) override;
  void SaveMostUpdatedData(int32_t sessionID) override;
  bool CanDeferMostUpdatedData() const override;
  // Never called for disk tables: emptying goes through EmptyTable.
  void ClearAllRecords(int32_t sessionID) override;

  // The disk row size: the end of the last field on disk; 10515 without
  // fields.
  int32_t GetRecordSize();

  const TQLVTableListItem& TableItem() const { return FTableItem; }
  TQLVDiskRecordManager* DiskRecordManager() const;
  TQLVInternalDBFile* TableMetaDataFile() const { return FTableMetaDataFile.get(); }
  TQLVInternalDBFile* TableMostUpdatedFile() const { return FTableMostUpdatedFile.get(); }
  TQLVTableLockFile* TableLockFile() const { return FTableLockFile.get(); }
  int32_t RandomSearchRetryCount() const { return FRandomSearchRetryCount; }

 protected:
  void CreateInternalFiles();
  void FreeInternalFiles();
  void LoadMetaData(int32_t sessionID);
  void RecreateTable(TQLVCursor* cursor, TQLVFieldDefs* fieldDefs, TQLVIndexDefs* indexDefs,
                     TQLVConstraintDefs* constraintDefs);
  void OpenTableLockFile();
  // One attempt; false when the table closed under it (its lock given back).
  bool TryOpenTable(TQLVCursor* cursor);
  // `oneStateRead`: the state slot is read once, for the definitions: on an
  // exclusive file, or for a view forgotten after (ForgetUncheckedView).
  void InternalOpenTable(int32_t sessionID, bool oneStateRead = false);
  void InternalCloseTable(int32_t sessionID);
  // After an open that held only IS on a shared file.
  void ForgetUncheckedView();

 private:
  TQLVTableListFile& TableList() const;
  // `state` as read from the slot; 50290 for one the engine never writes.
  TQLVTableState CheckedTableState(const TQLVTableState& state) const;
  // The field whose value the record holds as stored (not null, not
  // changed in the buffer), for a read; null for any other.
  const TQLVFieldDef* StoredBLOBField(const uint8_t* recordBuffer, int32_t fieldNo) const;
  // The stored item of that field's value, read under the table's read
  // lock into `data`; 10628 for a column of block size 0, 50297 for an
  // item that cannot be a BLOB's.
  TQLVDataItemHeader ReadStoredBLOBItem(TQLVCursor& cursor, const uint8_t* recordBuffer, const TQLVFieldDef& field,
                                        std::vector<uint8_t>& data);
  // The same, the item's data handed to `take` where it lies (see
  // TQLVDiskRecordManager::ReadDataItem); `data` holds only a chain's.
  TQLVDataItemHeader ReadStoredBLOBItem(TQLVCursor& cursor, const uint8_t* recordBuffer, const TQLVFieldDef& field,
                                        std::vector<uint8_t>& data, TQLVDiskRecordManager::TItemTaker take,
                                        void* context);
  // Every page a file was read from must be a page of that file of this
  // table: a chain may be whole and still run through foreign pages.
  void CheckFilePages(const TQLVInternalDBFile& file, uint16_t pageType, TQLVDBStateType stateType, uint32_t state,
                      int32_t sessionID);
  // Undoes a failed definition change: the cache's changes go and the
  // counters are read again from the state slot. Never throws.
  void RevertDefinitionChange() noexcept;
  // After a definition change's frame was undone in the file.
  void UndoDefinitionWrites() noexcept;
  // The tail of every definition change on an open table.
  void StoreDefinitionChange(int32_t sessionID, bool withMostUpdatedData);
  // 10804-style refusal when the table is not open exclusively.
  void CheckOpenExclusive(int32_t code);
  // An index change: refused without an exclusive cursor and, when
  // `inTransactionCode` is not 0, while a transaction writes the table; run
  // under the CursorList lock and stored, or undone.
  void ChangeIndexes(TQLVCursor* cursor, int32_t notExclusiveCode, int32_t inTransactionCode,
                     const std::function<void()>& change);
  std::string DatabaseFileName() const;

  int32_t FRandomSearchRetryCount = 0;
  TQLVTableListItem FTableItem;
  TQLVDiskPageManager* LPageManager;
  TQLVDiskDatabaseData* LDiskDatabaseData;
  std::unique_ptr<TQLVInternalDBFile> FTableMetaDataFile;
  std::unique_ptr<TQLVInternalDBFile> FTableMostUpdatedFile;
  std::unique_ptr<TQLVTableLockFile> FTableLockFile;
  // The table's page-map count when its most-updated data was last read or
  // written: the stored bytes' size follows it.
  int32_t FStoredPFSPageCount = 0;
};

}  // namespace qlv
