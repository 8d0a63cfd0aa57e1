// A table T(ID Integer, NAME String(nameSize, 8 unless set), QTY Integer) with one B-tree index,
// records kept in the test table's memory store, and a model of the index's
// order for comparison. The table can fail its n-th page fetch or
// allocation from a given moment on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/btree/QLVKeyPath.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVBTreeIndex.h"
#include "engine/tables/QLVIndexManager.h"
#include "support/ErrorCodes.h"
#include "support/InertSession.h"
#include "support/SchemaTestSupport.h"
#include "support/TestTableData.h"

namespace qlv::btreeindextest {

using test::CodeOf;
using test::TInertSession;
using test::TTestCursor;
using test::TTestDatabaseData;
using test::TTestTableData;

inline constexpr int32_t kID = 0;
inline constexpr int32_t kName = 1;

// The test table with counted page calls and injected failures.
class TFaultTable : public TTestTableData {
 public:
  using TTestTableData::TTestTableData;

  TQLVPage* AddPage(int32_t sessionID, TQLVDBStateType stateType, uint32_t state, bool doNotUse) override {
    Tick(addsLeft);
    TQLVPage* page = TTestTableData::AddPage(sessionID, stateType, state, doNotUse);
    ++adds;
    return page;
  }
  TQLVPage* GetPage(int32_t sessionID, int32_t pageNo, TQLVDBStateType stateType, uint32_t state, bool readPage,
                    bool updatePage, bool makeCopy) override {
    Tick(getsLeft);
    TQLVPage* page = TTestTableData::GetPage(sessionID, pageNo, stateType, state, readPage, updatePage, makeCopy);
    ++gets;
    return page;
  }
  void PutPage(TQLVPage* page) override {
    ++puts;
    TTestTableData::PutPage(page);
  }
  void UpdatePage(int32_t sessionID, TQLVPage* page, TQLVDBStateType stateType, uint32_t state,
                  bool makeCopy) override {
    ++updates;
    TTestTableData::UpdatePage(sessionID, page, stateType, state, makeCopy);
  }
  void Commit() { ApplyChanges(TableState(), TQLVDBStateType::dbstNone, 0); }
  bool Balanced() const { return gets + adds == puts; }

  // Calls allowed before one fails; -1: none fails.
  int64_t getsLeft = -1;
  int64_t addsLeft = -1;
  int64_t gets = 0;
  int64_t adds = 0;
  int64_t puts = 0;
  int64_t updates = 0;

 private:
  static void Tick(int64_t& left) {
    if (left < 0) return;
    if (left == 0) RaiseQLV(99001, "injected page failure");
    --left;
  }
};

struct IndexColumn {
  std::u16string name;
  bool descending = false;
  bool caseInsensitive = false;
};

// One record's key as the model sees it.
struct ModelKey {
  std::optional<int32_t> id;
  std::optional<std::string> name;
};

class BTreeIndexTest : public ::testing::Test {
 protected:
  BTreeIndexTest() {
    table = new TFaultTable(&db);
    table->SetTableName(u"T");
    db.AddTableData(table);
  }

  // The index over `columns`, then the table.
  void Create(const std::vector<IndexColumn>& columns = {{u"ID"}, {u"NAME"}}, bool unique = false) {
    schematest::AddField(fields, u"ID", aftInteger);
    schematest::AddField(fields, u"NAME", aftString, nameSize);
    schematest::AddField(fields, u"QTY", aftInteger);
    TQLVIndexDef* def = indexes.AddCreated();
    def->SetName(u"IX");
    def->SetColumnCount(static_cast<int32_t>(columns.size()));
    for (size_t i = 0; i < columns.size(); ++i) {
      TQLVIndexColumn& c = def->GetIndexColumn(static_cast<int32_t>(i));
      c.SetFieldName(columns[i].name);
      c.FDescending = columns[i].descending ? 1 : 0;
      c.FCaseInsensitive = columns[i].caseInsensitive ? 1 : 0;
    }
    def->FUnique = unique ? 1 : 0;
    nameDescending = columns.size() > 1 && columns[1].descending;
    nameCaseInsensitive = columns.size() > 1 && columns[1].caseInsensitive;
    table->CreateTable(nullptr, &fields, &indexes, nullptr);
    indexID = table->IndexDefs()->GetIndexDef(0)->ObjectID();
  }

  TQLVBTreeIndex& Index() { return static_cast<TQLVBTreeIndex&>(*table->IndexManager()->OpenIndex(indexID)); }

  std::vector<uint8_t> Record(std::optional<int32_t> id, std::optional<std::string> name = std::nullopt) const {
    const TQLVFieldDefs& defs = *table->FieldDefs();
    std::vector<uint8_t> buffer(static_cast<size_t>(table->GetRecordBufferSize()), 0);
    for (int32_t i = 0; i < defs.Count(); ++i) SetRecordNullBit(buffer.data(), i, true);
    if (id) SetRecordFieldData(kID, defs, &*id, buffer.data());
    if (name) SetRecordFieldData(kName, defs, name->c_str(), buffer.data());
    return buffer;
  }

  // Stores the record and adds its entry through the index manager.
  TQLVRecordID Add(std::optional<int32_t> id, std::optional<std::string> name = std::nullopt, int32_t session = 1) {
    std::vector<uint8_t> record = Record(id, name);
    TQLVRecordID rid;
    table->Store()->AddRecord(record.data(), rid, session);
    TTestCursor cursor(Session(session));
    cursor.SetCurrentRecordID(rid);
    cursor.SetCurrentRecordBuffer(record.data());
    table->IndexManager()->InsertRecord(cursor);
    model[rid.PageNo] = {id, name};
    return rid;
  }
  void Remove(const TQLVRecordID& rid, int32_t session = 1) {
    std::vector<uint8_t> record = *table->Store()->Record(rid.PageNo);
    TTestCursor cursor(Session(session));
    cursor.SetCurrentRecordID(rid);
    cursor.SetCurrentRecordBuffer(record.data());
    table->IndexManager()->DeleteRecord(cursor);
    TQLVRecordID gone = rid;
    table->Store()->DeleteRecord(gone, session);
    model.erase(rid.PageNo);
  }
  void Change(const TQLVRecordID& rid, std::optional<int32_t> id, std::optional<std::string> name,
              int32_t session = 1) {
    std::vector<uint8_t> before = *table->Store()->Record(rid.PageNo);
    std::vector<uint8_t> after = Record(id, name);
    TTestCursor cursor(Session(session));
    cursor.SetCurrentRecordID(rid);
    cursor.SetEditRecordBuffer(before.data());
    cursor.SetCurrentRecordBuffer(after.data());
    table->IndexManager()->UpdateRecord(cursor);
    table->Store()->UpdateRecord(after.data(), rid, session);
    model[rid.PageNo] = {id, name};
  }

  TQLVBaseSession* Session(int32_t id) { return id == 2 ? &session2 : &session1; }

  // -1, 0, 1 in the index's order.
  int32_t CompareModel(const ModelKey& a, const ModelKey& b) const {
    if (a.id.has_value() != b.id.has_value()) return a.id.has_value() ? 1 : -1;
    if (a.id && *a.id != *b.id) return *a.id < *b.id ? -1 : 1;
    int32_t c = 0;
    if (a.name.has_value() != b.name.has_value()) {
      c = a.name.has_value() ? 1 : -1;
    } else if (a.name) {
      std::string x = *a.name;
      std::string y = *b.name;
      if (nameCaseInsensitive) {
        for (char& ch : x) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        for (char& ch : y) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      }
      c = x < y ? -1 : (x > y ? 1 : 0);
    }
    return nameDescending ? -c : c;
  }
  // The model's records in index order; equal keys in record order, which
  // the checks do not rely on.
  std::vector<int32_t> ModelOrder() const {
    std::vector<int32_t> order;
    for (const auto& [pageNo, key] : model) order.push_back(pageNo);
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return CompareModel(model.at(a), model.at(b)) < 0; });
    return order;
  }

  // Every record in index order, by GetRecordBuffer steps of `session`.
  std::vector<int32_t> Walk(bool forward, int32_t session = 1) {
    std::vector<int32_t> seen;
    std::vector<uint8_t> buffer(static_cast<size_t>(table->GetRecordBufferSize()));
    TQLVNavigationInfo nav;
    nav.SessionID = session;
    nav.IndexID = indexID;
    nav.GetRecordMode = forward ? grmNext : grmPrior;
    nav.FirstPosition = forward;
    nav.LastPosition = !forward;
    nav.RecordBuffer = buffer.data();
    for (;;) {
      Index().GetRecordBuffer(session, nav);
      if (nav.GetRecordResult != grrOK) break;
      seen.push_back(nav.RecordID.PageNo);
      if (seen.size() > model.size() + 1) break;
    }
    return seen;
  }

  // The walk agrees with the model: same keys in the same order, each
  // record once.
  void ExpectOrderMatchesModel(const std::vector<int32_t>& walk) {
    const std::vector<int32_t> expected = ModelOrder();
    ASSERT_EQ(walk.size(), expected.size());
    for (size_t i = 0; i < walk.size(); ++i) {
      ASSERT_EQ(model.count(walk[i]), 1u);
      ASSERT_EQ(CompareModel(model.at(walk[i]), model.at(expected[i])), 0) << "at " << i;
    }
    std::vector<int32_t> a = walk;
    std::vector<int32_t> b = expected;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    ASSERT_EQ(a, b);
  }

  // Leaf page numbers from left to right, read through the index's own
  // positions (first entry, then its leaf's links).
  int32_t FirstLeafPageNo() {
    TQLVKeyPath path;
    if (!Index().GoFirst(1, path)) return -1;
    return path.Item(path.Count() - 1).PageNo;
  }
  // Raw header fields of an index page, written straight into the shared
  // page as a damaged file would hold them.
  int32_t ReadLink(int32_t pageNo, int32_t offset) {
    TQLVPage* page = table->GetPage(1, pageNo, TQLVDBStateType::dbstIndex, table->TableState(), true, false, false);
    const int32_t value = DecodeFixed<int32_t>(page->PageBuffer() + offset);
    table->PutPage(page);
    return value;
  }
  int32_t ReadEntryCount(int32_t pageNo) {
    TQLVPage* page = table->GetPage(1, pageNo, TQLVDBStateType::dbstIndex, table->TableState(), true, false, false);
    const int32_t value = DecodeFixed<uint16_t>(page->PageBuffer() + 14);
    table->PutPage(page);
    return value;
  }
  void WriteLink(int32_t pageNo, int32_t offset, int32_t value) {
    TQLVPage* page = table->GetPage(1, pageNo, TQLVDBStateType::dbstIndex, table->TableState(), true, false, false);
    EncodeFixed<int32_t>(page->PageBuffer() + offset, value);
    table->PutPage(page);
  }

  TTestDatabaseData db;
  TFaultTable* table = nullptr;
  TInertSession session1{1};
  TInertSession session2{2};
  TQLVFieldDefs fields;
  TQLVIndexDefs indexes;
  int32_t indexID = -1;
  // Wide names make few entries per page, so small trees get deep.
  int32_t nameSize = 8;
  bool nameDescending = false;
  bool nameCaseInsensitive = false;
  std::map<int32_t, ModelKey> model;
};

inline constexpr int32_t kLeftLink = 2;
inline constexpr int32_t kRightLink = 6;

}  // namespace qlv::btreeindextest
