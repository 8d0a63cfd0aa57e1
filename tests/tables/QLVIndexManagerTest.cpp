// The index manager over recording indexes: which indexes each operation
// opens, uses and closes, and what becomes of the definitions.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/QLVPageArray.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "engine/tables/QLVIndexManager.h"
#include "support/ErrorCodes.h"
#include "support/InertCursor.h"
#include "support/InertSession.h"
#include "support/MemoryRecordStore.h"
#include "support/RecordingIndex.h"
#include "support/StreamBytes.h"
#include "support/TestTableData.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::TInertCursor;
using test::TInertSession;
using test::TMemoryRecordStore;
using test::TRecordingIndexLog;
using Lines = std::vector<std::string>;

// The indexes only need a table to belong to; these tests never reach it.
TQLVTableData* StandInTable() {
  alignas(std::max_align_t) static unsigned char standIn[64];
  return reinterpret_cast<TQLVTableData*>(standIn);
}

// The table services answered by the test: object IDs from a counter, pages
// from a counter, records from a memory store, the page manager's part of a
// stream as one Int32.
class TestIndexManager : public TQLVBaseIndexManager {
 public:
  TestIndexManager(TRecordingIndexLog& log, TMemoryRecordStore& store)
      : TQLVBaseIndexManager(StandInTable()), FStore(store) {
    SetIndexFactory(test::RecordingIndexFactory(log));
  }

  TQLVIndexDef* AddDef(std::u16string_view name, int32_t id, int32_t root, int32_t columns = 1) {
    TQLVIndexDef* def = IndexDefs().AddCreated();
    def->SetName(name);
    def->SetObjectID(id);
    def->FRootPageNo = root;
    def->SetColumnCount(columns);
    for (int32_t i = 0; i < columns; ++i) def->GetIndexColumn(i).SetFieldName(u"F" + std::u16string(1, u'0' + i));
    return def;
  }
  std::vector<std::u16string> DefNames() const {
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < IndexDefs().Count(); ++i) names.push_back(IndexDefs().GetIndexDef(i)->Name());
    return names;
  }

  int32_t nextID = 900;
  int32_t nextPage = 40;
  int32_t pagesWithheld = 0;
  std::vector<int32_t> addPagesCalls;

 protected:
  int32_t NewObjectID() override { return nextID++; }
  void AddIndexPages(TQLVPageArray& pages, int32_t count, int32_t) override {
    addPagesCalls.push_back(count);
    for (int32_t i = 0; i < count - pagesWithheld; ++i) pages.Append(nextPage++);
  }
  void ReadStoredRecord(TQLVNavigationInfo& nav) override { FStore.GetRecordBuffer(nav); }
  void LoadPageManagerFromStream(TStream& stream) override { pageManagerPart = ReadStreamInt32(stream, 1); }
  void SavePageManagerToStream(TStream& stream) override { WriteStreamInt32(pageManagerPart, stream, 2); }

 public:
  int32_t pageManagerPart = 0x5A5A;

 private:
  TMemoryRecordStore& FStore;
};

// A manager with three indexes whose IDs do not follow their order, over a
// store holding one record that the cursor stands on.
struct ManagerFixture : ::testing::Test {
  ManagerFixture() : store(4), manager(log, store) {
    manager.AddDef(u"BY_NAME", 30, -1);
    manager.AddDef(u"BY_DATE", 10, 7);
    manager.AddDef(u"PK", 20, 8, 2);
    const uint8_t record[4] = {1, 2, 3, 4};
    TQLVRecordID id;
    store.AddRecord(record, id, 1);
    cursor.SetSession(&session);
    cursor.SetCurrentRecordBuffer(buffer);
    cursor.StandOn(id);
  }

  struct Cursor : TInertCursor {
    void StandOn(const TQLVRecordID& id) { FCurrentRecordID = id; }
  };

  TRecordingIndexLog log;
  TMemoryRecordStore store;
  TestIndexManager manager;
  TInertSession session{3};
  Cursor cursor;
  uint8_t buffer[4] = {};
};

TEST_F(ManagerFixture, InsertVisitsEveryIndexInDefinitionOrderAndCopiesANewRootBack) {
  manager.InsertRecord(cursor);
  EXPECT_EQ(log.Calls(), (Lines{"open 30", "insert 30", "clear 30 -1", "open 10", "insert 10", "clear 10 -1", "open 20",
                                "insert 20", "clear 20 -1"}));
  // The first index had no root; its insert made one, which the stored
  // definition now carries. The others keep theirs.
  EXPECT_EQ(manager.IndexDefs().GetIndexDef(0)->FRootPageNo, log.NewRootPageNo);
  EXPECT_EQ(manager.IndexDefs().GetIndexDef(1)->FRootPageNo, 7);
  EXPECT_EQ(manager.IndexDefs().GetIndexDef(2)->FRootPageNo, 8);
  // They stay open for the next record.
  EXPECT_EQ(manager.OpenIndexCount(), 3);
  log.Clear();
  manager.InsertRecord(cursor);
  EXPECT_TRUE(log.Only("open").empty());
}

TEST_F(ManagerFixture, UpdateAndDeleteVisitEveryIndexAndDeleteNeedsTheStoredRecord) {
  manager.UpdateRecord(cursor);
  EXPECT_EQ(log.Only("update"), (Lines{"update 30", "update 10", "update 20"}));
  EXPECT_EQ(log.Only("clear"), (Lines{"clear 30 -1", "clear 10 -1", "clear 20 -1"}));
  // An index whose key stayed the same keeps what it caches.
  log.Clear();
  log.SameKeyIndexID = 10;
  manager.UpdateRecord(cursor);
  EXPECT_EQ(log.Only("update"), (Lines{"update 30", "update 10", "update 20"}));
  EXPECT_EQ(log.Only("clear"), (Lines{"clear 30 -1", "clear 20 -1"}));
  log.Clear();
  manager.DeleteRecord(cursor);
  EXPECT_EQ(log.Only("delete"), (Lines{"delete 30", "delete 10", "delete 20"}));
  // The index keys come from the stored record, read into the cursor's buffer.
  EXPECT_EQ(buffer[3], 4);

  // A record another session removed meanwhile: no index is touched.
  log.Clear();
  TQLVRecordID gone = cursor.CurrentRecordID();
  store.DeleteRecord(gone, 1);
  manager.DeleteRecord(cursor);
  EXPECT_TRUE(log.Calls().empty());
}

TEST_F(ManagerFixture, AFailingIndexStopsTheRecordOperationWithoutUndoingEarlierOnes) {
  log.FailOn = "insert 10";
  EXPECT_EQ(CodeOf([&] { manager.InsertRecord(cursor); }), 50179);
  EXPECT_EQ(log.Only("insert"), (Lines{"insert 30", "insert 10"}));
  EXPECT_EQ(log.Only("delete").size(), 0u);
}

TEST_F(ManagerFixture, CreateIndexAddsTheBuiltDefinitionAndLeavesNoIndexOpen) {
  TQLVIndexDef def;
  def.SetName(u"NEW");
  def.SetColumnCount(1);
  def.GetIndexColumn(0).SetFieldName(u"F0");
  TInertCursor buildCursor;
  const int32_t id = manager.CreateIndex(&buildCursor, def);
  EXPECT_EQ(id, 900);
  EXPECT_EQ(def.ObjectID(), 900);
  ASSERT_EQ(manager.IndexDefs().Count(), 4);
  const TQLVIndexDef* stored = manager.IndexDefs().GetIndexDef(3);
  EXPECT_EQ(stored->Name(), u"NEW");
  EXPECT_EQ(stored->ObjectID(), 900);
  EXPECT_EQ(stored->FRootPageNo, log.NewRootPageNo);  // assigned again after the build
  EXPECT_EQ(log.Calls(), (Lines{"build 900", "free 900"}));
  EXPECT_EQ(manager.OpenIndexCount(), 0);
}

TEST_F(ManagerFixture, AFailedCreateIndexLeavesTheDefinitionsAsTheyWere) {
  const auto before = manager.DefNames();
  TQLVIndexDef def;
  def.SetName(u"NEW");
  log.FailOn = "build 900";
  EXPECT_EQ(CodeOf([&] { manager.CreateIndex(nullptr, def); }), 50179);
  EXPECT_EQ(manager.DefNames(), before);
  EXPECT_EQ(log.Calls(), (Lines{"build 900", "free 900"}));
  EXPECT_EQ(manager.OpenIndexCount(), 0);

  // No index implementation at all: the same.
  manager.SetIndexFactory(nullptr);
  EXPECT_EQ(CodeOf([&] { manager.CreateIndex(nullptr, def); }), 50170);
  EXPECT_EQ(manager.DefNames(), before);
}

TEST_F(ManagerFixture, DropIndexDropsThePagesThenTheDefinitionAlsoWithoutRoot) {
  manager.DropIndex(1, 30);  // root -1
  EXPECT_EQ(log.Calls(), (Lines{"open 30", "drop 30 root -1", "free 30"}));
  EXPECT_EQ(manager.DefNames(), (std::vector<std::u16string>{u"BY_DATE", u"PK"}));
  EXPECT_EQ(manager.OpenIndexCount(), 0);

  // A drop that fails keeps the definition and still closes the index.
  log.Clear();
  log.FailOn = "drop 10 root 7";
  EXPECT_EQ(CodeOf([&] { manager.DropIndex(1, 10); }), 50179);
  EXPECT_EQ(manager.DefNames(), (std::vector<std::u16string>{u"BY_DATE", u"PK"}));
  EXPECT_EQ(manager.OpenIndexCount(), 0);
  EXPECT_EQ(CodeOf([&] { manager.DropIndex(1, 12345); }), 20018);
}

TEST_F(ManagerFixture, DropAllAndEmptyAllGoInDefinitionOrderAndCloseEachIndex) {
  manager.OpenIndex(10);  // open before: closed by the task all the same
  log.Clear();
  manager.EmptyAllIndexes(1);
  EXPECT_EQ(log.Only("empty"), (Lines{"empty 30 root -1", "empty 10 root 7", "empty 20 root 8"}));
  EXPECT_EQ(log.Only("free").size(), 3u);
  EXPECT_EQ(manager.IndexDefs().Count(), 3);
  EXPECT_EQ(manager.OpenIndexCount(), 0);
  log.Clear();
  manager.DropAllIndexes(1);
  EXPECT_EQ(log.Only("drop"), (Lines{"drop 30 root -1", "drop 10 root 7", "drop 20 root 8"}));
  EXPECT_EQ(manager.IndexDefs().Count(), 0);
  EXPECT_EQ(manager.OpenIndexCount(), 0);
}

TEST_F(ManagerFixture, CreateAllIndexesTakesAllRootPagesInOneCall) {
  manager.CreateAllIndexes(1);
  EXPECT_EQ(manager.addPagesCalls, (std::vector<int32_t>{3}));
  EXPECT_EQ(log.Only("root"), (Lines{"root 30 40", "root 10 41", "root 20 42"}));
  EXPECT_EQ(manager.IndexDefs().GetIndexDef(0)->FRootPageNo, 40);
  EXPECT_EQ(manager.IndexDefs().GetIndexDef(2)->FRootPageNo, 42);
  EXPECT_EQ(manager.OpenIndexCount(), 0);

  TMemoryRecordStore otherStore(4);
  TestIndexManager empty(log, otherStore);
  empty.CreateAllIndexes(1);
  EXPECT_TRUE(empty.addPagesCalls.empty());

  // Fewer pages than indexes: no index is given a page it does not have.
  log.Clear();
  manager.pagesWithheld = 1;
  EXPECT_EQ(CodeOf([&] { manager.CreateAllIndexes(1); }), 50174);
  EXPECT_TRUE(log.Only("root").empty());
}

TEST_F(ManagerFixture, CompareUsesAllColumnsForZeroAndClosesTheIndex) {
  log.CompareResult = -1;
  EXPECT_EQ(manager.CompareRecordBuffersByIndex(20, buffer, buffer, 0), -1);
  EXPECT_EQ(manager.CompareRecordBuffersByIndex(20, buffer, buffer, 1), -1);
  EXPECT_EQ(log.Only("compare"), (Lines{"compare 20 2", "compare 20 1"}));
  EXPECT_EQ(manager.OpenIndexCount(), 0);
  const std::string text = test::ExpectCode(11497, [&] { manager.CompareRecordBuffersByIndex(77, buffer, buffer, 0); });
  EXPECT_NE(text.find("Cannot find index by ID = 77"), std::string::npos);
  log.FailOn = "compare 20 2";
  EXPECT_EQ(CodeOf([&] { manager.CompareRecordBuffersByIndex(20, buffer, buffer, 0); }), 50179);
  EXPECT_EQ(manager.OpenIndexCount(), 0);
}

TEST_F(ManagerFixture, OpenIndexesAreFoundOpenedOnceAndClosed) {
  EXPECT_EQ(manager.FindOpenIndex(10), nullptr);
  TQLVIndex* index = manager.OpenIndex(10);
  EXPECT_EQ(manager.OpenIndex(10), index);
  EXPECT_EQ(manager.FindOpenIndex(10), index);
  EXPECT_EQ(index->IndexDef().FRootPageNo, 7);
  EXPECT_EQ(index->IndexManager(), &manager);
  EXPECT_EQ(test::ExpectCode(20018, [&] { manager.OpenIndex(11); }).find("Index not found"), 0u);
  manager.CloseIndex(11);  // not open: nothing
  manager.CloseIndex(10);
  EXPECT_EQ(manager.FindOpenIndex(10), nullptr);
  EXPECT_EQ(log.Calls(), (Lines{"open 10", "free 10"}));
  // An index that cannot open is not kept.
  log.FailOn = "open 20";
  EXPECT_EQ(CodeOf([&] { manager.OpenIndex(20); }), 50179);
  EXPECT_EQ(manager.OpenIndexCount(), 0);
}

TEST_F(ManagerFixture, ClearIndexCacheReachesEveryOpenIndex) {
  manager.OpenIndex(30);
  manager.OpenIndex(20);
  log.Clear();
  manager.ClearIndexCache(5);
  EXPECT_EQ(log.Calls(), (Lines{"clear 30 5", "clear 20 5"}));
}

TEST_F(ManagerFixture, NavigationReadsTheCurrentRecordFirstUnlessAtAnEnd) {
  TQLVNavigationInfo nav;
  nav.SessionID = 3;
  nav.IndexID = 10;
  nav.GetRecordMode = grmNext;
  nav.RecordID = cursor.CurrentRecordID();
  nav.RecordBuffer = buffer;
  nav.GetRecordResult = grrOK;
  log.NavigateResult = grrEOF;
  manager.GetRecordBuffer(3, nav);
  EXPECT_EQ(buffer[0], 1);  // the current record, for its key
  EXPECT_EQ(nav.GetRecordMode, grmNext);
  EXPECT_EQ(nav.GetRecordResult, grrEOF);
  EXPECT_EQ(log.Only("navigate"), (Lines{"navigate 10"}));

  // The current record is gone: the index is not asked, the position stays
  // and the caller is not told it moved.
  log.Clear();
  TQLVRecordID gone = nav.RecordID;
  store.DeleteRecord(gone, 1);
  nav.GetRecordResult = grrOK;
  manager.GetRecordBuffer(3, nav);
  EXPECT_TRUE(log.Only("navigate").empty());
  EXPECT_EQ(nav.RecordID, gone);
  EXPECT_EQ(nav.GetRecordResult, grrError);

  // Before the first record nothing needs reading.
  nav.FirstPosition = true;
  log.NavigateResult = grrOK;
  manager.GetRecordBuffer(3, nav);
  EXPECT_EQ(nav.GetRecordResult, grrOK);
  EXPECT_EQ(log.Only("navigate"), (Lines{"navigate 10"}));
}

TEST_F(ManagerFixture, DefinitionsAndThePageManagerPartStreamInThatOrder) {
  TQLVMemoryStream s;
  manager.pageManagerPart = 0x01020304;
  manager.SaveToStream(s);
  const std::vector<uint8_t> bytes = test::StreamBytes(s);
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ((std::vector<uint8_t>(bytes.end() - 4, bytes.end())), (std::vector<uint8_t>{4, 3, 2, 1}));
  EXPECT_EQ((std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4)), (std::vector<uint8_t>{3, 0, 0, 0}));

  TMemoryRecordStore otherStore(4);
  TestIndexManager copy(log, otherStore);
  s.SetPosition(0);
  copy.LoadFromStream(s);
  EXPECT_EQ(copy.DefNames(), manager.DefNames());
  EXPECT_EQ(copy.IndexDefs().GetIndexDef(2)->ObjectID(), 20);
  EXPECT_EQ(copy.IndexDefs().GetIndexDef(2)->ColumnCount(), 2);
  EXPECT_EQ(copy.pageManagerPart, 0x01020304);

  // Counts no stream can hold are refused before anything is made.
  for (int32_t count : {-1, INT32_MIN, INT32_MAX}) {
    std::vector<uint8_t> bad = bytes;
    std::memcpy(bad.data(), &count, 4);
    TestIndexManager damaged(log, otherStore);
    TQLVMemoryStream in;
    test::FillStream(in, bad);
    EXPECT_EQ(CodeOf([&] { damaged.LoadFromStream(in); }), 10159) << count;
    EXPECT_EQ(damaged.IndexDefs().Count(), 0);
  }

  // Every cut of the definitions raises with a code.
  for (size_t n = 0; n + 4 < bytes.size(); ++n) {
    TestIndexManager cut(log, otherStore);
    TQLVMemoryStream in;
    test::FillStream(in, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_NE(CodeOf([&] { cut.LoadFromStream(in); }), 0) << n;
  }
}

TEST_F(ManagerFixture, CreateIndexDefsReplacesTheDefinitionsByACopy) {
  TQLVIndexDefs other;
  TQLVIndexDef* def = other.AddCreated();
  def->SetName(u"ONLY");
  def->SetObjectID(5);
  manager.CreateIndexDefs(other);
  EXPECT_EQ(manager.DefNames(), (std::vector<std::u16string>{u"ONLY"}));
  EXPECT_NE(manager.IndexDefs().GetIndexDef(0), def);
}

// Closing a table clears the index caches and closes indexes while record
// operations of other sessions open them: the open list must stay whole and
// no operation may lose its index under it.
TEST_F(ManagerFixture, OpenListStaysConsistentUnderConcurrentRecordOperationsCloseAndClear) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers, closers;
  // Record operations are serialised by the table's locks; closing and
  // clearing are not.
  writers.emplace_back([&] {
    for (int i = 0; i < 1000; ++i) manager.InsertRecord(cursor);
  });
  for (int t = 0; t < 4; ++t) {
    closers.emplace_back([&, t] {
      const int32_t ids[] = {30, 10, 20};
      for (int i = 0; !stop.load(); ++i) {
        if (t % 2 == 0) {
          manager.ClearIndexCache(-1);
        } else {
          manager.CloseIndex(ids[i % 3]);
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  stop = true;
  for (auto& c : closers) c.join();
  EXPECT_EQ(log.Only("insert").size(), 1000u * 3u);
  // Every index object made was either freed or is the one open object of
  // its index.
  for (const char* id : {"30", "10", "20"}) {
    const size_t opened = log.Only(std::string("open ") + id).size();
    const size_t freed = log.Only(std::string("free ") + id).size();
    const bool open = manager.FindOpenIndex(std::stoi(id)) != nullptr;
    EXPECT_EQ(opened, freed + (open ? 1 : 0)) << id;
  }
}

// Over a table object: object IDs come from its database object, root pages
// from its page cache, records from its store.
TEST(IndexManagerOverTable, TakesIDsPagesAndRecordsFromItsTable) {
  TRecordingIndexLog log;  // the indexes write to it until the table goes
  test::TTestDatabaseData db;
  test::TTestTableData& table = db.NewTable(u"T");
  table.SetIndexFactory(test::RecordingIndexFactory(log));
  TQLVFieldDefs fields;
  TQLVFieldDef* id = fields.AddCreated();
  id->SetName(u"ID");
  id->SetFieldDefDataType(aftInteger, 0);
  TQLVIndexDefs indexes;
  for (const char16_t* name : {u"A", u"B", u"C"}) {
    TQLVIndexDef* def = indexes.AddCreated();
    def->SetName(name);
    def->SetColumnCount(1);
    def->GetIndexColumn(0).SetFieldName(u"ID");
  }
  table.CreateTable(nullptr, &fields, &indexes, nullptr);
  TQLVBaseIndexManager& manager = *table.IndexManager();
  manager.CreateAllIndexes(1);
  std::set<int32_t> roots;
  for (int32_t i = 0; i < 3; ++i) roots.insert(manager.IndexDefs().GetIndexDef(i)->FRootPageNo);
  EXPECT_EQ(roots.size(), 3u);
  EXPECT_GE(*roots.begin(), 0);
  EXPECT_EQ(manager.OpenIndexCount(), 0);

  TQLVIndexDef def;
  def.SetName(u"D");
  const int32_t newID = manager.CreateIndex(nullptr, def);
  for (int32_t i = 0; i < 3; ++i) EXPECT_NE(manager.IndexDefs().GetIndexDef(i)->ObjectID(), newID);
  EXPECT_GT(newID, 0);

  // A record operation reads the stored record first.
  TMemoryRecordStore* store = table.Store();
  std::vector<uint8_t> record(static_cast<size_t>(table.GetRecordBufferSize()), 0);
  TQLVRecordID stored;
  store->AddRecord(record.data(), stored, 1);
  struct Cursor : TInertCursor {
    void StandOn(const TQLVRecordID& at) { FCurrentRecordID = at; }
  } cursor;
  std::vector<uint8_t> buffer(record.size(), 0xEE);
  cursor.SetCurrentRecordBuffer(buffer.data());
  cursor.StandOn(stored);
  log.Clear();
  manager.DeleteRecord(cursor);
  EXPECT_EQ(buffer, record);
  EXPECT_EQ(log.Only("delete").size(), 4u);
}

}  // namespace
}  // namespace qlv
