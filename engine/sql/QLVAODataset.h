// TQLVAODataset: what an operator asks of the datasets it reads from and
// the result tables it fills. The dataset layer's table component stands
// behind it in the engine; tests put tables in memory behind it.
//
// Columns are numbered from 0 in the order the field definitions were
// added (a projection renumbers the visible ones); record addresses stay
// valid while the table is open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/containers/QLVRecordID.h"
#include "engine/schema/QLVTableInfo.h"
#include "engine/values/QLVFieldTypes.h"
#include "engine/values/QLVValueBuffer.h"

namespace qlv {

class TQLVCursor;
class TQLVExpression;
class TQLVIndexDefs;
class TQLVVariant;
struct TQLVRecordBlocks;

// One column of a table an operator creates.
struct TQLVAOFieldDef {
  std::u16string Name;
  TQLVAdvancedFieldType DataType = aftUnknown;
  int32_t Size = 0;
  uint8_t BLOBCompressionAlgorithm = 0;
  uint8_t BLOBCompressionMode = 0;
  int32_t BLOBBlockSize = 0;
  bool operator==(const TQLVAOFieldDef&) const = default;
};

// Where a column's value lies in a record as the cursor lays it out.
struct TQLVColumnSlot {
  int32_t NullBit = 0;  // the field's bit in the record's null bitmap
  int32_t Offset = 0;
  int32_t Size = 0;  // the bytes the record keeps for the value
  TQLVBaseFieldType Type = bftUnknown;
};

// What tells the record layouts of an open table apart: equal stamps, the
// same slots. An empty stamp equals no other.
struct TQLVLayoutStamp {
  const void* Fields = nullptr;
  uint64_t FieldsEdition = 0;
  const void* Visible = nullptr;
  uint64_t VisibleEdition = 0;
  bool Empty() const { return Fields == nullptr; }
  bool operator==(const TQLVLayoutStamp&) const = default;
};

class TQLVAODataset {
 public:
  virtual ~TQLVAODataset() = default;

  // ---- Storage, set while closed ----
  // True puts the table into the calling thread's temporary database.
  virtual void SetTemporary(bool value) = 0;
  virtual void SetInMemory(bool value) = 0;
  virtual void SetDatabaseName(std::string_view name) = 0;
  virtual void SetTableName(std::u16string_view name) = 0;
  virtual void SetCaseInsensitive(bool value) = 0;
  virtual void SetSessionName(std::string_view name) = 0;
  // Whether the table of the set name exists in the set database.
  virtual bool GetExists() = 0;
  // Whether the set name stands for the list of the database's tables: no
  // table of that name exists and the name is TABLES.
  virtual bool IsSystemTableName() = 0;
  // The tables and views of the set database, sorted by name.
  virtual TQLVTableInfoArray GetTablesInfo() = 0;

  // ---- Definitions, then CreateTable ----
  virtual void ClearDefinitions() = 0;
  virtual bool FieldDefExists(std::u16string_view name) = 0;
  virtual void AddFieldDef(const TQLVAOFieldDef& def) = 0;
  // The definitions of the visible columns of the open table.
  virtual std::vector<TQLVAOFieldDef> VisibleFieldDefs() = 0;
  virtual bool IndexDefExists(std::u16string_view name) = 0;
  // Fields, descending fields and case-insensitive fields as ';' lists.
  virtual void AddIndexDef(std::u16string_view name, std::u16string_view fields, std::u16string_view descFields,
                           std::u16string_view caseInsFields) = 0;
  virtual int32_t IndexDefCount() = 0;
  virtual std::u16string IndexDefName(int32_t index) = 0;
  // Makes the named index the current order; empty: the natural order.
  virtual void SetIndexName(std::u16string_view name) = 0;
  // The name of an index over exactly these fields with these directions
  // ("ASC" / "DESC") and case rules ("CASE" / "NO_CASE"), entry by entry;
  // empty when the table has none.
  virtual std::u16string FindIndex(const std::vector<std::u16string>& fields,
                                   const std::vector<std::u16string>& ascDesc,
                                   const std::vector<std::u16string>& caseIns) = 0;
  virtual void CreateTable() = 0;

  // ---- Reading ----
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual bool Active() = 0;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool Eof() = 0;
  virtual int64_t RecordCount() = 0;
  // Name of visible column `column`.
  virtual std::u16string FieldName(int32_t column) = 0;
  // Column `column` of the current record.
  virtual void GetFieldValue(TQLVVariant& value, int32_t column, bool copy) = 0;
  // Column `column` of the record at `recordID`, leaving the position as it
  // was.
  virtual void GetRecordFieldValue(const TQLVRecordID& recordID, TQLVVariant& value, int32_t column) = 0;
  // Shows only `fields` (by name), in that order and under `aliases`.
  virtual void SetProjection(const std::vector<std::u16string>& fields,
                             const std::vector<std::u16string>& aliases) = 0;

  // ---- Writing ----
  virtual void Insert() = 0;
  virtual void SetFieldValue(const TQLVVariant& value, int32_t column) = 0;
  // SetFieldValue of a value the caller has no further use for: the table
  // may change it (cast it to the column's type) instead of copying it.
  virtual void SetSpentFieldValue(TQLVVariant& value, int32_t column) { SetFieldValue(value, column); }
  // Stores the inserted record; answers its address.
  virtual TQLVRecordID Post() = 0;
  // Removes every record of the open temporary table and puts its cursor
  // back as it stood at the open, whatever a reader of the last result left
  // on it; false when the table cannot be kept that way (closed, not
  // temporary, or its cursor handed away): it is then made anew.
  virtual bool EmptyKeptTable() { return false; }

  // ---- Rows copied as bytes ----
  // Where visible column `column` lies in CurrentRecordBuffer and in the
  // row Insert began; false where the record does not hold its whole value
  // (a BLOB) or the table has no cursor.
  virtual bool ColumnSlot(int32_t /*column*/, TQLVColumnSlot& /*slot*/) { return false; }
  virtual TQLVLayoutStamp LayoutStamp() { return {}; }
  // The row Insert began, as the cursor lays it out, when SetFieldValue
  // writes into it and Post stores it as it stands; nullptr otherwise.
  virtual uint8_t* InsertedRecordBuffer() { return nullptr; }
  // Rows the caller lays out as the table's records itself: the size of a
  // record, 0 where Insert alone begins a row.
  virtual size_t AppendedRecordSize() { return 0; }
  // Makes `record` (AppendedRecordSize bytes) a row of nulls.
  virtual void InitAppendedRecord(uint8_t* /*record*/) {}
  // Begins a row that lies in `record` (AppendedRecordSize bytes, kept by
  // the caller until Post): SetFieldValue writes into it and Post stores it
  // as it stands, without a copy into a row of the table's own.
  virtual void InsertRecord(uint8_t* /*record*/) { Insert(); }
  // Stores rows begun by InsertRecord, and their BLOB values set, where
  // they lie: `records` (AppendedRecordSize-byte slots) become the empty
  // table's records, its blocks the table's (left empty). False, nothing
  // taken, where the table cannot keep them so: each row is then posted.
  virtual bool AdoptRecords(TQLVRecordBlocks& /*records*/) { return false; }

  // ---- BLOB values read in place ----
  // The BLOB value column `column` of the current record holds, as
  // GetFieldValue would give it, read into `data` (its room reused; two
  // zero bytes after the value): `size` its bytes (-1: null, 0: empty of
  // `type`). False (nothing read) where only GetFieldValue reads it.
  virtual bool ReadStoredBLOB(int32_t /*column*/, TQLVValueBuffer& /*data*/, int32_t& /*size*/,
                              TQLVBaseFieldType& /*type*/) {
    return false;
  }

  // ---- Wiping ----
  // Whether the open table's records are bytes its database file holds in
  // clear (TQLVDatabaseData::RecordsInClear): copies of them need no wipe.
  virtual bool RecordsInClear() { return false; }
  // Tells the open, empty temporary table that every record it is given
  // until it is emptied copies such bytes: its store goes back unwiped.
  virtual void TakeRecordsInClear() {}

  // ---- The cursor's filter ----
  // The condition the cursor evaluates itself (not owned; nullptr: none).
  virtual void SetSQLFilter(TQLVExpression* filter) = 0;
  virtual TQLVExpression* SQLFilter() = 0;
  // Makes the cursor evaluate its filter afresh instead of reusing the set
  // of visible records it remembered.
  virtual void DropVisibleRecords() = 0;

  // ---- Records by key ----
  // The indexes FindByKey can look up, when it serves the open table (an
  // engine cursor that only its SQL filter restricts, over a table without
  // BLOB columns): the table's own definitions, valid while its indexes
  // stay as they are; nullptr otherwise.
  virtual const TQLVIndexDefs* KeyLookupIndexes() { return nullptr; }
  // Stands on the first record, in index order, whose key in index
  // `indexID` equals the first `keyFieldCount` columns of `keyBuffer` (a
  // record buffer of the cursor) and that passes `filter` (bound to the
  // cursor; nullptr: every one). The cursor's own filter plays no part.
  // First, Next, Eof, GetFieldValue, CurrentRecordBuffer and the cursor's
  // current record then follow those records, until EndFindByKey or
  // SetSQLFilter.
  virtual void FindByKey(int32_t /*indexID*/, const uint8_t* /*keyBuffer*/, int32_t /*keyFieldCount*/,
                         TQLVExpression* /*filter*/) {}
  // Whether FindByKey would find a record by that key, before any filter:
  // asked of the index alone, without moving or reading a record. Asked
  // only where KeyLookupIndexes serves.
  virtual bool HasKeyRecord(int32_t /*indexID*/, const uint8_t* /*keyBuffer*/, int32_t /*keyFieldCount*/) {
    return false;
  }
  // The records the last FindByKey found, in its order, whatever passed
  // its filter.
  virtual const std::vector<TQLVRecordID>& FoundKeyRecords() {
    static const std::vector<TQLVRecordID> none;
    return none;
  }
  // As FindByKey, on records an earlier search by the same key found while
  // the table stayed as it is.
  virtual void FollowKeyRecords(const std::vector<TQLVRecordID>& /*recordIDs*/, TQLVExpression* /*filter*/) {}
  // While on, for a caller whose lock keeps the table as it is (a
  // statement's), the records read by key stay in memory: each is read
  // from the table once. Off forgets them.
  virtual void KeepKeyRecords(bool /*keep*/) {}
  // Back to the cursor's own records; true when a search by key had moved
  // the cursor, which First then puts back in place. Ends a scan in runs
  // as well.
  virtual bool EndFindByKey() { return false; }
  // Stands on the first record of the open table and reads on in runs of
  // records, each run under one lock, for a caller that only reads the
  // records through Next, Eof, GetFieldValue and CurrentRecordBuffer until
  // EndFindByKey or First. False (nothing done) where the table's records
  // must go through the component one by one.
  virtual bool ScanInRuns() { return false; }

  // ---- Locks and the cursor ----
  // The engine cursor of the open table; nullptr when there is none.
  virtual TQLVCursor* Cursor() = 0;
  // The current record as the cursor lays it out; nullptr without one.
  virtual uint8_t* CurrentRecordBuffer() = 0;
  // Whether there is an engine cursor, and whether it reads a temporary
  // table (which no other session can see, so it is never locked).
  virtual bool HasCursor() = 0;
  virtual bool IsTemporaryTable() = 0;
  virtual void LockTable(bool writeMode) = 0;
  virtual void UnlockTable(bool writeMode) = 0;
  // Forgets the engine cursor without closing it: its new owner keeps it.
  virtual void ResetHandle() = 0;
};

using TQLVAODatasetFactory = std::unique_ptr<TQLVAODataset> (*)();

// Set once at start-up (tests set their own); nullptr unsets.
void SetAODatasetFactory(TQLVAODatasetFactory factory);
// A new, closed table for a result; raises 30348 "Nil pointer occured"
// while no factory is set (an engine built without its dataset layer).
std::unique_ptr<TQLVAODataset> CreateAODataset();

}  // namespace qlv
