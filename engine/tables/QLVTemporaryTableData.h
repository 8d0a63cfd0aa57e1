// TQLVTemporaryTableData: a table of intermediate or final query results of
// one thread in the "TEMP" database. A plain table object: no locks, no
// transactions, no foreign keys; records are only appended (see
// QLVTemporaryRecordManager.h) and BLOB values only appended to one
// temporary stream. The object frees itself when its last cursor closes.
//
// BLOB stream: each value is an item followed by its compressed-block
// bytes; the record's 8-byte slot holds the item's position.
//
//   size  field
//   4     NumBlocks of the value's descriptor
//   8     uncompressed size
//   8     compressed length L
//   L     the compressed-block stream
//
// Table stream (little-endian):
//
//   field definitions   the field manager's form
//   index definitions   the index manager's form (with the index pages)
//   record store        QLVTemporaryRecordManager.h
//   8                   BLOB size (0 without BLOB fields), checked against
//                       the bytes left in the stream
//   BLOB size           the BLOB stream's content
#pragma once

#include <cstdint>
#include <memory>

#include "engine/tables/QLVTableData.h"

namespace qlv {

class TQLVCompressedBLOBStream;
struct TQLVRecordBlocks;
struct TQLVBLOBDescriptor;
class TQLVTemporaryPageManager;
class TQLVTemporaryRecordManager;
class TQLVTemporaryStream;

class TQLVTemporaryTableData final : public TQLVTableData {
 public:
  // `recordMemoryBudget` is handed to the record store (below 0: the
  // engine's temporary budget).
  TQLVTemporaryTableData(TQLVDatabaseData* aDatabaseData, int32_t recordsPerPage, int32_t allocRecordsBy,
                         int64_t recordMemoryBudget = -1);
  ~TQLVTemporaryTableData() override;

  TQLVPageManager* GetPageManager() override;
  void CreateRecordManager() override;
  void LockThreadSync(bool /*bWriteMode*/) override {}
  void UnlockThreadSync() override {}
  // 10132 without fields, 11426 for a foreign key.
  void CreateTable(TQLVCursor* cursor, TQLVFieldDefs* fieldDefs, TQLVIndexDefs* indexDefs,
                   TQLVConstraintDefs* constraintDefs) override;
  // Frees the table object afterwards unless `designMode` is set while
  // cursors are open: the caller must not touch it then.
  void DeleteTable(TQLVBaseSession* session, bool cascade, bool designMode) override;
  // Leaves a fresh, empty BLOB stream behind, so BLOB values can be
  // written again.
  void EmptyTable(TQLVCursor* cursor, bool skipFKCheck) override;
  // The same while `cursor`, the table's only cursor, keeps it open (a
  // result table refilled by the next run of its statement); 10072 while
  // any other cursor has it open.
  void EmptyOpenTable(TQLVCursor* cursor);
  // 11426: temporary tables take no foreign keys.
  void AddForeignKey(TQLVCursor* cursor, TQLVConstraintDefForeignKey* constraintDef) override;
  TQLVConstraintDefForeignKeyAction* AddForeignKeyAction(TQLVCursor* cursor,
                                                         TQLVConstraintDefForeignKey* constraintDef,
                                                         std::u16string_view referencingTableName,
                                                         int32_t objectID) override;
  // Takes a new unique name; refuses a stream whose parts do not fit one
  // another before it allocates by them.
  void LoadTableFromStream(TQLVCursor* cursor, TStream& stream) override;
  void SaveTableToStream(TStream& stream, TQLVCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode,
                         int32_t blockSize, bool skipCheckIsTableOpened) override;
  void OpenTable(TQLVCursor* cursor) override;
  // The last cursor out (unless it is creating the table) deletes and frees
  // the table object.
  void CloseTable(TQLVCursor* cursor) override;
  void AddIndex(TQLVIndexDef* indexDef, TQLVCursor* cursor) override;
  int64_t GetBitmapRecNoByRecordID(const TQLVRecordID& recordID) override;
  TQLVRecordID GetRecordIDByBitmapRecNo(int64_t recordNo) override;
  int32_t CompareRecordID(const TQLVRecordID& recordID1, const TQLVRecordID& recordID2) override;
  TStream* InternalCreateBlobStream(TQLVCursor* cursor, bool toInsert, int32_t fieldNo,
                                    TQLVBLOBOpenMode openMode) override;
  void WriteBLOBFieldToRecordBuffer(TQLVCursor* cursor, int32_t fieldNo, TStream* blobStream) override;
  // Values of uncompressed columns, read from and appended to the BLOB
  // stream without a stream of their own.
  bool ReadStoredBLOB(TQLVCursor* cursor, int32_t fieldNo, TQLVValueBuffer& data, int32_t& size,
                      int32_t zeros) override;
  bool WriteStoredBLOB(TQLVCursor* cursor, int32_t fieldNo, std::span<const uint8_t> bytes) override;
  // Earlier values stay in the BLOB stream.
  void ClearBLOBFieldInRecordBuffer(uint8_t* /*recordBuffer*/, int32_t /*fieldNo*/) override {}
  bool InsertRecord(TQLVCursor* cursor) override;
  // Records laid out as the cursor's rows, their BLOB slots set, stored
  // where they lie (TQLVTemporaryRecordManager::AdoptRecords) into the
  // empty table; the cursor stands after them as after their inserts.
  // False, nothing taken, where an insert does more than store the record
  // (an index, the cursor's set of visible records).
  bool AdoptRecords(TQLVCursor* cursor, TQLVRecordBlocks& records);
  bool DeleteRecord(TQLVCursor* /*cursor*/) override { return false; }
  bool UpdateRecord(TQLVCursor* /*cursor*/) override { return false; }
  // 11301.
  void DeleteVisibleRecords(TQLVCursor* cursor) override;
  void InternalSetRecNo(TQLVCursor* cursor, int64_t recNo) override;
  int64_t InternalGetRecNo(TQLVCursor* cursor) override;

  // With BLOB fields: a new empty BLOB stream in place of any old one.
  void CreateBLOBFile();
  void FreeBLOBFile();

  // Appends the value's item and compressed bytes to the BLOB stream and
  // answers the item's position (the record's slot value). 10144 without a
  // BLOB stream, 10422 / 10145 when it cannot be written.
  int64_t AppendBLOBItem(TQLVCompressedBLOBStream& value);
  // Copies the compressed bytes of the item at `position` to the end of
  // `compressed` and answers the value's descriptor with the field's block
  // size and compression. 10140 without a BLOB stream, 10141 / 10142 when
  // the item cannot be reached, 50255 for an item whose length passes the
  // end of the BLOB stream.
  TQLVBLOBDescriptor ReadBLOBItem(int64_t position, const TQLVFieldDef& field, TStream& compressed);

  TQLVTemporaryStream* BLOBFile() const { return FBLOBFile.get(); }
  TQLVTemporaryRecordManager* TemporaryRecordManager() const;
  int32_t RecordsPerPage() const { return FRecordsPerPage; }
  int32_t AllocRecordsBy() const { return FAllocRecordsBy; }

 private:
  // A name "TEMPORARY_TABLE_<n>_<thread>" no table of the database has.
  void TakeUniqueName();

  std::unique_ptr<TQLVTemporaryStream> FBLOBFile;
  int32_t FRecordsPerPage;
  int32_t FAllocRecordsBy;
  int64_t FRecordMemoryBudget;
  std::unique_ptr<TQLVTemporaryPageManager> FPageManager;
};

}  // namespace qlv
