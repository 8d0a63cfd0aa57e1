// TQLVMemoryTableData: a table of an in-memory database. Its records live in
// one block of fixed-size slots (QLVMemoryRecordManager.h), its index pages
// in a memory page manager of its own; nothing of it survives the process
// unless it is written out as a table stream (QLVTableStream.h).
//
// The records are shared by all sessions and changed in place; what a
// session's open transaction changed stays hidden from the others, who read
// the records as last committed, as they read the index pages (the table
// cache) and a disk table's rows.
//
// Locks: stream save and load, DeleteConstraint and the index operations
// hold the Main lock for writing; open, close, AddIndex and DeleteIndex also
// hold the CursorList lock. Record operations run under the table locks of
// the transactional table.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/tables/QLVAdvancedTableData.h"

namespace qlv {

class TQLVMemoryPageManager;
class TQLVMemoryRecordManager;

class TQLVMemoryTableData : public TQLVAdvancedTableData {
 public:
  // `allocRecordsBy`: slots of the record store's first allocation.
  TQLVMemoryTableData(TQLVDatabaseData* aDatabaseData, int32_t allocRecordsBy);
  // Closes what is still open and releases the records and their BLOB
  // blocks; never throws.
  ~TQLVMemoryTableData() override;

  TQLVPageManager* GetPageManager() override;
  void CreateRecordManager() override;
  // Every index definition gets a new object ID.
  void CreateIndexManager(TQLVIndexDefs* indexDefs) override;
  // 12401 for no field definitions, 11989 for an empty list.
  void CreateTable(TQLVCursor* cursor, TQLVFieldDefs* fieldDefs, TQLVIndexDefs* indexDefs,
                   TQLVConstraintDefs* constraintDefs) override;
  // A name that is a view drops the view and nothing else. 11885 without a
  // session, 11893 when the session cannot take the table exclusively.
  void DeleteTable(TQLVBaseSession* session, bool cascade, bool designMode) override;
  // 11494 when a foreign key with a delete action (restrict included)
  // references the table.
  void EmptyTable(TQLVCursor* cursor, bool skipFKCheck) override;
  // 11491 when the database knows the new name as a table or a view.
  void RenameTable(TQLVCursor* cursor, std::u16string_view newTableName) override;
  void AddForeignKey(TQLVCursor* cursor, TQLVConstraintDefForeignKey* constraintDef) override;
  TQLVConstraintDefForeignKeyAction* AddForeignKeyAction(TQLVCursor* cursor,
                                                         TQLVConstraintDefForeignKey* constraintDef,
                                                         std::u16string_view referencingTableName,
                                                         int32_t objectID) override;
  void DeleteConstraint(TQLVCursor* cursor, std::u16string_view name, bool cascade, bool fkPartialDelete) override;
  void RestoreConstraintDefs(TQLVCursor* cursor, const TQLVConstraintDefs& defs) override;
  // 11607 without a cursor, 10152 while cursors have the table open. A
  // failure after the header deletes the table's definitions and records.
  void LoadTableFromStream(TQLVCursor* cursor, TStream& stream) override;
  // 10153 while cursors have the table open, unless skipCheckIsTableOpened.
  void SaveTableToStream(TStream& stream, TQLVCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode,
                         int32_t blockSize, bool skipCheckIsTableOpened) override;
  // 11912 / 11913 when the X (exclusive cursor) or IS lock is refused.
  void OpenTable(TQLVCursor* cursor) override;
  void CloseTable(TQLVCursor* cursor) override;
  void AddIndex(TQLVIndexDef* indexDef, TQLVCursor* cursor) override;
  void DeleteIndex(int32_t indexID, TQLVCursor* cursor) override;
  void EmptyIndex(int32_t indexID, int32_t sessionID) override;
  void DeleteAllIndexes(TQLVCursor* cursor) override;
  void EmptyAllIndexes(int32_t sessionID) override;
  int64_t GetBitmapRecNoByRecordID(const TQLVRecordID& recordID) override;
  TQLVRecordID GetRecordIDByBitmapRecNo(int64_t recordNo) override;
  int32_t CompareRecordID(const TQLVRecordID& recordID1, const TQLVRecordID& recordID2) override;
  // 10074 without a record manager.
  void InternalSetRecNo(TQLVCursor* cursor, int64_t recNo) override;
  // 10033 without a record manager; -1 for no current record.
  int64_t InternalGetRecNo(TQLVCursor* cursor) override;
  // Deletes every record as logged changes, which the commit makes final
  // and a rollback undoes.
  void ClearAllRecords(int32_t sessionID) override;
  // A value a logged change owns stays alive until the commit.
  void ClearBLOBFieldInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo) override;

  // The stream load without a cursor, under the Main lock: the memory
  // database's loader, which has no cursor, and LoadTableFromStream. A
  // failure after the header leaves no definitions and no records.
  void LoadFromTableStream(TStream& stream);

  TQLVMemoryRecordManager* MemoryRecordManager() const;

 protected:
  void CommitRecordChanges() override;
  void RollbackRecordChanges() noexcept override;
  void EnterSession(int32_t sessionID) noexcept override;

 public:
  int32_t AllocRecordsBy() const { return FAllocRecordsBy; }
  int32_t LoadedRecordCount() const { return FLoadedRecordCount; }

 private:
  // Releases the BLOB blocks of every record, then empties the store; no
  // rollback brings them back.
  void ReleaseAllRecords(int32_t sessionID);

  int32_t FLoadedRecordCount = 0;
  int32_t FAllocRecordsBy;
  std::unique_ptr<TQLVMemoryPageManager> FPageManager;
};

}  // namespace qlv
