// A small concrete table for tests of the table engine: records in memory
// (TMemoryRecordStore), a table cache over its own memory page store, and a
// database object that numbers definitions and owns its tables. Slots the
// tests do not exercise answer empty. TKeyScanIndex is an index double whose
// uniqueness answers come from the stored records themselves, so that key
// constraints can be tested without the B-tree.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/contracts/QLVBaseSession.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/storage/QLVCache.h"
#include "engine/storage/QLVMemoryPageManager.h"
#include "engine/tables/QLVConstraintManager.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVFieldManager.h"
#include "engine/tables/QLVIndex.h"
#include "engine/tables/QLVIndexManager.h"
#include "engine/tables/QLVTableData.h"
#include "tests/support/InertCursor.h"
#include "tests/support/MemoryRecordStore.h"

namespace qlv::test {

// A cursor the table object can open: it keeps its own index definitions and
// lets the test place it on a record.
class TTestCursor : public TInertCursor {
 public:
  explicit TTestCursor(TQLVBaseSession* session = nullptr) {
    FSession = session;
    FIndexDefs = &FOwnIndexDefs;
  }
  // Leaves the table it was opened on by OpenOn when it goes, as an engine
  // cursor does: a disk or memory table closes the cursors still listed as
  // it goes, and must not find a freed one.
  ~TTestCursor() override {
    // Closed by the table (which clears IsOpen) or never opened by OpenOn.
    if (FOpenOn == nullptr || !IsOpen()) return;
    try {
      FOpenOn->CloseTable(this);
    } catch (...) {
    }
  }
  void OpenOn(TQLVTableData& table) {
    table.OpenTable(this);
    FOpenOn = &table;
  }
  // Called by a table that goes away with the cursor still listed.
  void CloseTable() override { FOpenOn = nullptr; }
  void UpdateTableDefinitions() override { ++FTableDefinitionUpdates; }
  void SetCurrentRecordID(const TQLVRecordID& value) { FCurrentRecordID = value; }

  int32_t FTableDefinitionUpdates = 0;
  TQLVIndexDefs FOwnIndexDefs;

 private:
  TQLVTableData* FOpenOn = nullptr;
};

// Unique answers from the table's stored records: a key is taken when some
// record has the same null flags and value bytes in every column.
class TKeyScanIndex : public TQLVIndex {
 public:
  explicit TKeyScanIndex(TQLVBaseIndexManager* manager) : TQLVIndex(manager) {}

  bool CanInsertRecord(int32_t sessionID, const uint8_t* recordBuffer) override {
    if (FIndexDef->FUnique == 0 && FIndexDef->FPrimary == 0) return true;
    TQLVBaseRecordManager* store = TableData()->RecordManager();
    std::vector<uint8_t> record(static_cast<size_t>(store->RecordBufferSize()));
    TQLVNavigationInfo nav;
    nav.SessionID = sessionID;
    nav.GetRecordMode = grmNext;
    nav.FirstPosition = true;
    nav.RecordBuffer = record.data();
    for (;;) {
      store->GetRecordBuffer(nav);
      if (nav.GetRecordResult != grrOK) return true;
      nav.FirstPosition = false;
      if (SameKey(record.data(), recordBuffer)) return false;
    }
  }
  bool CanUpdateRecord(int32_t sessionID, const uint8_t* oldRecordBuffer, const uint8_t* newRecordBuffer) override {
    return SameKey(oldRecordBuffer, newRecordBuffer) || CanInsertRecord(sessionID, newRecordBuffer);
  }

  void ClearIndexCache(int32_t) override {}
  void DropIndex(int32_t, bool) override {}
  void GetRecordBuffer(int32_t, TQLVNavigationInfo& nav) override { nav.GetRecordResult = grrEOF; }
  TQLVKeyPath* CreateIndexPosition() override { return nullptr; }
  void FreeIndexPosition(TQLVKeyPath*& position) override { position = nullptr; }
  bool GetIndexPosition(int32_t, const TQLVRecordID&, const uint8_t*, TQLVKeyPath*) override { return false; }
  int32_t CompareRecordPositionsInIndex(const TQLVKeyPath*, const TQLVKeyPath*) override { return 0; }
  int64_t GetRecNoByRecordID(int32_t, const TQLVRecordID&, const uint8_t*, TQLVRecordBitmap*) override { return -1; }
  TQLVRecordID GetRecordIDByRecNo(int32_t, int64_t, TQLVRecordBitmap*) override { return {}; }
  std::unique_ptr<TQLVIndexSearchInfo> CreateSearchInfo() override { return std::make_unique<TQLVIndexSearchInfo>(); }
  bool FindRecord(int32_t, bool, bool, const TQLVScanSearchCondition*, const TQLVScanSearchCondition*, const uint8_t*,
                  TQLVRecordID&, TQLVIndexSearchInfo*) override {
    return false;
  }
  int32_t CompareRecordBuffersByIndex(const uint8_t*, const uint8_t*, int32_t) override { return 0; }
  int32_t CompareConditions(const TQLVScanSearchCondition&, const TQLVScanSearchCondition&) override { return 0; }
  int64_t GetApproxRangeRecordCount(int32_t, int64_t, const TQLVScanSearchCondition*,
                                    const TQLVScanSearchCondition*) override {
    return 0;
  }
  void InsertRecord(TQLVCursor&) override {}
  void DeleteRecord(TQLVCursor&) override {}
  bool UpdateRecord(TQLVCursor&) override { return false; }

 private:
  bool SameKey(const uint8_t* a, const uint8_t* b) const {
    const TQLVFieldDefs& fields = *TableData()->FieldDefs();
    for (int32_t c = 0; c < FIndexDef->ColumnCount(); ++c) {
      const int32_t fieldNo = fields.GetDefNumberByName(FIndexDef->GetIndexColumn(c).FieldName());
      const TQLVFieldDef& field = *fields.GetDef(fieldNo);
      const bool nullA = IsRecordFieldNull(a, fieldNo);
      if (nullA != IsRecordFieldNull(b, fieldNo)) return false;
      if (!nullA && std::memcmp(a + field.FMemoryOffset, b + field.FMemoryOffset,
                                static_cast<size_t>(field.FMemoryDataSize)) != 0) {
        return false;
      }
    }
    return true;
  }
};

inline TQLVIndexFactory KeyScanIndexFactory() {
  return [](TQLVBaseIndexManager& manager) -> std::unique_ptr<TQLVIndex> {
    return std::make_unique<TKeyScanIndex>(&manager);
  };
}

class TTestTableData : public TQLVTableData {
 public:
  explicit TTestTableData(TQLVDatabaseData* aDatabaseData) : TQLVTableData(aDatabaseData) {
    FPageStore = std::make_unique<TQLVMemoryPageManager>();
    // Like a memory table: a cache of its own store, without parent.
    FCache = std::make_unique<TQLVTableCache>(FPageStore.get(), nullptr);
    FInMemory = true;
  }
  ~TTestTableData() override {
    // The managers and the cache reach the store while they go.
    FIndexManager.reset();
    FCache.reset();
  }

  // Index objects the table's index managers make from now on.
  void SetIndexFactory(TQLVIndexFactory factory) {
    FIndexFactory = std::move(factory);
    if (FIndexManager != nullptr) FIndexManager->SetIndexFactory(FIndexFactory);
  }
  TMemoryRecordStore* Store() const { return static_cast<TMemoryRecordStore*>(FRecordManager.get()); }
  // Checks the record as an insert, then stores it.
  TQLVRecordID Insert(const uint8_t* recordBuffer, int32_t sessionID = 1) {
    CheckConstraints(nullptr, sessionID, recordBuffer, nullptr, true, {}, true);
    TQLVRecordID id;
    Store()->AddRecord(recordBuffer, id, sessionID);
    return id;
  }
  void AddCursor(TQLVCursor* cursor) { OpenTable(cursor); }

  TQLVPageManager* GetPageManager() override { return FPageStore.get(); }
  void CreateRecordManager() override {
    FRecordManager.reset();
    SetRecordManager(std::make_unique<TMemoryRecordStore>(GetRecordBufferSize()));
  }
  void CreateIndexManager(TQLVIndexDefs* indexDefs) override {
    TQLVTableData::CreateIndexManager(indexDefs);
    if (FIndexFactory) FIndexManager->SetIndexFactory(FIndexFactory);
  }
  // The engines' order: name checks, then the managers, then the store.
  void CreateTable(TQLVCursor* cursor, TQLVFieldDefs* fieldDefs, TQLVIndexDefs* indexDefs,
                   TQLVConstraintDefs* constraintDefs) override {
    CheckFieldDefsForCreate(fieldDefs);
    CheckIndexDefsForCreate(indexDefs);
    CheckConstraintDefsForCreate(constraintDefs);
    CreateSequenceManager();
    CreateFieldManager(fieldDefs);
    CreateIndexManager(indexDefs);
    CreateConstraintManager(constraintDefs);
    CreateAutoincSequences();
    CreateRecordManager();
    if (cursor != nullptr) InitCursorRecordLayout(cursor);
  }
  void AddForeignKey(TQLVCursor*, TQLVConstraintDefForeignKey*) override {}
  TQLVConstraintDefForeignKeyAction* AddForeignKeyAction(TQLVCursor*, TQLVConstraintDefForeignKey* constraintDef,
                                                         std::u16string_view referencingTableName,
                                                         int32_t objectID) override {
    auto* action = FConstraintManager->AddForeignKeyAction(constraintDef, referencingTableName, objectID);
    IncrementTableMetaDataState(ltoAddForeignKey);
    return action;
  }
  int64_t GetBitmapRecNoByRecordID(const TQLVRecordID& recordID) override { return recordID.PageNo; }
  TQLVRecordID GetRecordIDByBitmapRecNo(int64_t recordNo) override { return {static_cast<int32_t>(recordNo), 0}; }
  bool FindRecord(TQLVCursor*, TQLVExpression*, TQLVScanSearchCondition*, bool, bool, TQLVRecordID*, TQLVRecordBitmap*,
                  bool, bool) override {
    return false;
  }
  bool IsRecordExists(TQLVCursor*) override { return false; }
  int32_t CompareRecordID(const TQLVRecordID& a, const TQLVRecordID& b) override {
    return a.PageNo < b.PageNo ? -1 : (a.PageNo > b.PageNo ? 1 : 0);
  }
  TQLVGetRecordResult GetRecordBuffer(TQLVCursor*, TQLVGetRecordMode, bool = false) override { return grrEOF; }
  TStream* InternalCreateBlobStream(TQLVCursor*, bool, int32_t, TQLVBLOBOpenMode) override { return nullptr; }
  void WriteBLOBFieldToRecordBuffer(TQLVCursor*, int32_t, TStream*) override {}
  void ClearBLOBFieldInRecordBuffer(uint8_t*, int32_t) override {}
  // Checks, then stores the cursor's current buffer.
  bool InsertRecord(TQLVCursor* cursor) override {
    CheckConstraints(cursor, SessionOf(cursor), cursor->CurrentRecordBuffer(), nullptr, true, {}, false);
    TQLVRecordID id;
    return Store()->AddRecord(cursor->CurrentRecordBuffer(), id, SessionOf(cursor));
  }
  bool DeleteRecord(TQLVCursor* cursor) override {
    TQLVRecordID id = cursor->CurrentRecordID();
    return Store()->DeleteRecord(id, SessionOf(cursor));
  }
  // Checks the current buffer against the edit buffer, then stores it over
  // the cursor's current record.
  bool UpdateRecord(TQLVCursor* cursor) override {
    CheckConstraints(cursor, SessionOf(cursor), cursor->CurrentRecordBuffer(), cursor->EditRecordBuffer(), false,
                     cursor->CurrentRecordID(), false);
    return Store()->UpdateRecord(cursor->CurrentRecordBuffer(), cursor->CurrentRecordID(), SessionOf(cursor));
  }
  void CancelRecord(TQLVCursor*, bool) override {}
  void DeleteVisibleRecords(TQLVCursor*) override {}
  void UpdateVisibleRecords(TQLVCursor*, TQLVWideStringList*, const std::vector<TQLVVariant*>&, bool) override {}
  int64_t GetRecordCount(TQLVCursor*, bool) override { return InternalGetRecordCount(); }
  void SetRecNo(TQLVCursor*, int64_t) override {}
  int64_t GetRecNo(TQLVCursor*) override { return -1; }
  void InternalSetRecNo(TQLVCursor*, int64_t) override {}
  int64_t InternalGetRecNo(TQLVCursor*) override { return -1; }

 private:
  static int32_t SessionOf(const TQLVCursor* cursor) {
    return cursor != nullptr && cursor->Session() != nullptr ? cursor->Session()->SessionID() : 1;
  }

  std::unique_ptr<TQLVMemoryPageManager> FPageStore;
  TQLVIndexFactory FIndexFactory;
};

// A database object that owns test tables and numbers their definitions.
class TTestDatabaseData : public TQLVDatabaseData {
 public:
  void LoadDatabaseFromStream(TQLVBaseSession&, TStream&) override {}
  void SaveDatabaseToStream(TQLVBaseSession&, TStream&, uint8_t, uint8_t, int32_t) override {}
  TQLVTableData* CreateTableData(TQLVCursor& cursor) override {
    TTestTableData& table = NewTable(cursor.TableName());
    return &table;
  }
  // A new table object of that name, owned by this database object.
  TTestTableData& NewTable(std::u16string_view name) {
    auto* table = new TTestTableData(this);
    table->SetTableName(name);
    AddTableData(table);
    return *table;
  }
};

}  // namespace qlv::test
