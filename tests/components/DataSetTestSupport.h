// Fixtures of the dataset tests: a dataset whose handle is a local cursor
// on a table of its database component, and the databases it runs on (in
// memory, a plain and an encrypted file) with the table t(id, name) filled
// through the engine cursor directly.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/ComponentsTestSupport.h"
#include "engine/components/QLVDataSet.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/components/QLVDefinitionConversions.h"
#include "engine/crypto/QLVCryptoParamsEditor.h"
#include "engine/schema/QLVConstraintDefs.h"
#include "engine/schema/QLVFieldDef.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVIndexDef.h"
#include "engine/schema/QLVIndexDefs.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVLocalCursor.h"
#include "platform/os/QLVText.h"

namespace qlv::componenttest {

// A local cursor whose edits, posts and deletes can be made to fail with a code
// of the test's choice, as a locked or changed record makes them fail.
class TCodeCursor : public TQLVLocalCursor {
 public:
  int32_t EditCode = 0;
  int32_t DeleteCode = 0;
  int32_t PostCode = 0;
  void InternalPost(bool toInsert) override {
    if (PostCode == 0) return TQLVLocalCursor::InternalPost(toInsert);
    SetError(PostCode, u"refused");
  }
  void InternalEdit() override {
    if (EditCode == 0) return TQLVLocalCursor::InternalEdit();
    SetError(EditCode, u"refused");
  }
  void InternalDelete() override {
    if (DeleteCode == 0) return TQLVLocalCursor::InternalDelete();
    SetError(DeleteCode, u"refused");
  }
};

// A dataset over table TableName of its database, in the order of index
// IndexName (none: physical order).
class TTestDataSet : public TQLVDataSet {
 public:
  using TQLVDataSet::TQLVDataSet;

  std::u16string TableName = u"t";
  std::u16string IndexName;
  TCodeCursor* Codes() const { return static_cast<TCodeCursor*>(Handle()); }
  // The add-record hook, which posts a buffer of the caller's.
  void AddRecord(TRecordBuffer buffer) { InternalAddRecord(buffer, true); }

 protected:
  TQLVCursor* CreateHandle() override {
    auto cursor = std::make_unique<TCodeCursor>();
    cursor->SetTableName(TableName);
    cursor->SetSession(GetBaseSession());
    cursor->SetInMemory(InMemory());
    cursor->SetTemporary(Temporary());
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    if (!IndexName.empty()) cursor->SetIndexName(IndexName);
    return cursor.release();
  }
};

enum class TDataStore { Memory, Plain, Encrypted };

inline const char* StoreName(TDataStore store) {
  switch (store) {
    case TDataStore::Memory:
      return "Memory";
    case TDataStore::Plain:
      return "Plain";
    default:
      return "Encrypted";
  }
}

// A store and a window size: the matrix most dataset behaviour runs over.
struct TStoreWindow {
  TDataStore Store;
  int32_t Window;
};

inline auto StoresAndWindows() {
  return ::testing::Values(TStoreWindow{TDataStore::Memory, 1}, TStoreWindow{TDataStore::Memory, 20},
                           TStoreWindow{TDataStore::Plain, 1}, TStoreWindow{TDataStore::Plain, 20},
                           TStoreWindow{TDataStore::Encrypted, 1}, TStoreWindow{TDataStore::Encrypted, 20});
}

inline std::string StoreWindowName(const ::testing::TestParamInfo<TStoreWindow>& info) {
  return std::string(StoreName(info.param.Store)) + "Window" + std::to_string(info.param.Window);
}

class TDataSetTest : public TComponentsUnitTest {
 protected:
  void TearDown() override {
    for (TTestDataSet* dataSet : FDataSets) delete dataSet;
    FDataSets.clear();
    TComponentsUnitTest::TearDown();
  }

  // The database component "db" on `store`, connected.
  TQLVDatabase* MakeDatabase(TDataStore store) {
    TQLVDatabase* database;
    if (store == TDataStore::Memory) {
      database = new TQLVDatabase(FForm.get());
      database->SetName("db");
      database->SetDatabaseName("MEMORY");
      database->SetInMemory(true);
    } else {
      database = FileDatabase("db", "t.qdb");
      if (store == TDataStore::Encrypted) {
        database->CryptoParams().SetCryptoAlgorithm(craRijndael_256);
        database->CryptoParams().SetCryptoMode(acmCTS);
        database->CryptoParams().SetPassword("x");
      }
      database->CreateDatabase();
    }
    database->Open();
    FDatabase = database;
    return database;
  }

  // t(id integer, name string(20)) with the indexes by_id (unique, with its
  // constraint) and by_name; `extraSize` adds a fixed-size text of that
  // size, for record sizes.
  void CreateTable(const std::u16string& name = u"t", int32_t extraSize = 0) {
    TQLVFieldDefs fields;
    AddField(fields, u"id", aftInteger);
    AddField(fields, u"name", aftString, 20);
    if (extraSize > 0) AddField(fields, u"pad", aftChar, extraSize);
    TQLVIndexDefs indexes;
    AddIndex(indexes, u"by_id", u"id", true);
    AddIndex(indexes, u"by_name", u"name", false);
    // The key's constraint is what refuses a second row with the same id.
    TQLVConstraintDefs constraints;
    AddKeyConstraintFromIndexDef(*indexes.GetIndexDefByName(u"by_id"), constraints);
    std::unique_ptr<TQLVCursor> maker(FDatabase->Handle()->CreateCursor(name, false));
    maker->SetInMemory(FDatabase->InMemory());
    maker->CreateTable(&fields, &indexes, &constraints);
  }

  // The table of every converted type: t(id autoincrement with the unique
  // index by_id, name string(20), amount single, ext extended, d date, tm
  // time, dt date-time, ts time stamp, memo, wmemo wide memo).
  void CreateFullTable() {
    TQLVFieldDefs fields;
    AddField(fields, u"id", aftAutoInc);
    AddField(fields, u"name", aftString, 20);
    AddField(fields, u"amount", aftSingle);
    AddField(fields, u"ext", aftExtended);
    AddField(fields, u"d", aftDate);
    AddField(fields, u"tm", aftTime);
    AddField(fields, u"dt", aftDateTime);
    AddField(fields, u"ts", aftTimeStamp);
    AddField(fields, u"memo", aftMemo);
    AddField(fields, u"wmemo", aftWideMemo);
    TQLVIndexDefs indexes;
    AddIndex(indexes, u"by_id", u"id", true);
    TQLVConstraintDefs constraints;
    AddKeyConstraintFromIndexDef(*indexes.GetIndexDefByName(u"by_id"), constraints);
    std::unique_ptr<TQLVCursor> maker(FDatabase->Handle()->CreateCursor(u"t", false));
    maker->SetInMemory(FDatabase->InMemory());
    maker->CreateTable(&fields, &indexes, &constraints);
  }

  // Rows of the full table through the engine cursor: row i (1-based) gets
  // name names[i-1] and amount amounts[i-1]; the id is the table's.
  void FillFull(const std::vector<std::string>& names, const std::vector<float>& amounts) {
    const bool onDisk = !FDatabase->InMemory();
    if (onDisk) FDatabase->StartTransaction();
    std::unique_ptr<TQLVCursor> cursor(FDatabase->Handle()->CreateCursor(u"t", false));
    cursor->SetInMemory(FDatabase->InMemory());
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    TQLVMemoryBlock buffer = cursor->AllocateRecordBuffer();
    cursor->SetCurrentRecordBuffer(buffer.Data());
    for (size_t i = 0; i < names.size(); ++i) {
      cursor->InternalInitRecord(buffer.Data(), true);
      cursor->SetFieldData(1, reinterpret_cast<const uint8_t*>(names[i].c_str()), buffer.Data());
      cursor->SetFieldData(2, reinterpret_cast<const uint8_t*>(&amounts[i]), buffer.Data());
      cursor->InternalPost(true);
      ASSERT_EQ(cursor->ErrorCode(), 0) << WideToAnsi(cursor->ErrorMessage());
    }
    cursor->SetCurrentRecordBuffer(nullptr);
    cursor->FreeRecordBuffer(buffer);
    if (onDisk) FDatabase->Commit(false);
  }

  // A dataset on `store` over the full table with `rows` rows named
  // "n<i>" with amount i % 10, in id order, open with `window` buffers.
  // `extraNames` follow with amount 0.
  TTestDataSet& OpenFull(TDataStore store, int32_t rows, int32_t window,
                         const std::vector<std::string>& extraNames = {}) {
    MakeDatabase(store);
    CreateFullTable();
    std::vector<std::string> names;
    std::vector<float> amounts;
    for (int32_t i = 1; i <= rows; ++i) {
      names.push_back("n" + std::to_string(i));
      amounts.push_back(static_cast<float>(i % 10));
    }
    for (const std::string& name : extraNames) {
      names.push_back(name);
      amounts.push_back(0);
    }
    FillFull(names, amounts);
    TTestDataSet& dataSet = MakeDataSet();
    dataSet.IndexName = u"by_id";
    dataSet.SetBufferCount(window);
    dataSet.Open();
    return dataSet;
  }

  // Rows id = 1 .. count, name "n<id>", through the engine cursor.
  void Fill(int32_t count, const std::u16string& table = u"t") {
    // One commit, not one a row.
    const bool onDisk = !FDatabase->InMemory();
    if (onDisk) FDatabase->StartTransaction();
    std::unique_ptr<TQLVCursor> cursor(FDatabase->Handle()->CreateCursor(table, false));
    cursor->SetInMemory(FDatabase->InMemory());
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    TQLVMemoryBlock buffer = cursor->AllocateRecordBuffer();
    cursor->SetCurrentRecordBuffer(buffer.Data());
    for (int32_t id = 1; id <= count; ++id) {
      cursor->InternalInitRecord(buffer.Data(), true);
      const std::string name = "n" + std::to_string(id);
      cursor->SetFieldData(0, reinterpret_cast<const uint8_t*>(&id), buffer.Data());
      cursor->SetFieldData(1, reinterpret_cast<const uint8_t*>(name.c_str()), buffer.Data());
      cursor->InternalPost(true);
      ASSERT_EQ(cursor->ErrorCode(), 0);
    }
    cursor->SetCurrentRecordBuffer(nullptr);
    cursor->FreeRecordBuffer(buffer);
    if (onDisk) FDatabase->Commit(false);
  }

  // Deletes the rows of t whose id `doomed` picks, through the engine cursor.
  void DeleteRows(const std::function<bool(int32_t)>& doomed) {
    std::unique_ptr<TQLVCursor> cursor(FDatabase->Handle()->CreateCursor(u"t", false));
    cursor->SetInMemory(FDatabase->InMemory());
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    TQLVMemoryBlock buffer = cursor->AllocateRecordBuffer();
    cursor->SetCurrentRecordBuffer(buffer.Data());
    std::vector<TQLVRecordID> rows;
    cursor->InternalFirst();
    while (cursor->GetRecordBuffer(grmNext) == grrOK) {
      int32_t id = 0;
      cursor->GetFieldData(0, reinterpret_cast<uint8_t*>(&id), buffer.Data());
      if (doomed(id)) rows.push_back(cursor->CurrentRecordID());
    }
    for (const TQLVRecordID& row : rows) {
      cursor->SetCurrentRecordID(row);
      cursor->SetFirstPosition(false);
      cursor->SetLastPosition(false);
      ASSERT_EQ(cursor->GetRecordBuffer(grmCurrent), grrOK);
      cursor->InternalDelete();
      ASSERT_EQ(cursor->ErrorCode(), 0);
    }
    cursor->SetCurrentRecordBuffer(nullptr);
    cursor->FreeRecordBuffer(buffer);
  }

  // A dataset named `name` on "db" (or `databaseName`), owned by the test.
  TTestDataSet& MakeDataSet(const std::string& name = "DS1", const std::string& databaseName = "db") {
    auto* dataSet = new TTestDataSet(FForm.get());
    dataSet->SetName(name);
    dataSet->SetDatabaseName(databaseName);
    if (FDatabase != nullptr && FDatabase->InMemory() && databaseName == "db") dataSet->SetInMemory(true);
    FDataSets.push_back(dataSet);
    return *dataSet;
  }

  // A dataset on `store` over t with ids 1 .. rows in id order, open with a
  // window of `window` buffers.
  TTestDataSet& OpenByID(TDataStore store, int32_t rows, int32_t window) {
    MakeDatabase(store);
    CreateTable();
    Fill(rows);
    TTestDataSet& dataSet = MakeDataSet();
    dataSet.IndexName = u"by_id";
    dataSet.SetBufferCount(window);
    dataSet.Open();
    return dataSet;
  }

  // The id the dataset shows.
  static int32_t ShownID(TQLVDataSet& dataSet) {
    int32_t id = 0;
    TQLVCursor& cursor = *dataSet.Handle();
    EXPECT_TRUE(cursor.GetFieldData(0, reinterpret_cast<uint8_t*>(&id), dataSet.GetActiveRecordBuffer()));
    return id;
  }

  TQLVDatabase* FDatabase = nullptr;
  // Owned by the form, freed before it so they leave their database first.
  std::vector<TTestDataSet*> FDataSets;

 private:
  static void AddField(TQLVFieldDefs& fields, std::u16string_view name, TQLVAdvancedFieldType type, int32_t size = 0) {
    TQLVFieldDef* field = fields.AddCreated();
    field->SetName(name);
    field->SetFieldDefDataType(type, size);
  }
  static void AddIndex(TQLVIndexDefs& indexes, std::u16string_view name, std::u16string_view column, bool unique) {
    TQLVIndexDef* index = indexes.AddCreated();
    index->SetName(name);
    index->SetColumnCount(1);
    index->GetIndexColumn(0).SetFieldName(column);
    index->FUnique = unique ? 1 : 0;
  }
};

}  // namespace qlv::componenttest
