// A table's index over pages as a damaged store may hold them: one page of
// a committed index is overwritten with the input, then the index navigates
// both ways, counts record numbers both ways, scans, answers uniqueness and
// estimates, and changes entries. Every failure is an engine error, every
// page got is put back, and cancelling leaves the committed index intact.
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "engine/base/QLVException.h"
#include "engine/expressions/QLVScanSearchCondition.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/storage/QLVCacheManagerThread.h"
#include "engine/tables/QLVBTreeIndex.h"
#include "engine/tables/QLVRecordBitmap.h"
#include "support/InertSession.h"
#include "support/TestTableData.h"

namespace qlv::fuzz {

namespace {

constexpr int32_t kSession = 1;
constexpr int32_t kRecords = 1500;

// Keeps a running balance of pages handed out and not yet put back. It lives as long as the table,
// so it also covers the calls made while the table is built and carries over from one input to the
// next.
class TCountingTable : public test::TTestTableData {
 public:
  using TTestTableData::TTestTableData;
  TQLVPage* AddPage(int32_t sessionID, TQLVDBStateType stateType, uint32_t state, bool doNotUse) override {
    TQLVPage* page = TTestTableData::AddPage(sessionID, stateType, state, doNotUse);
    // Counted only after the base call returns: a call that raises hands out no page, so it must
    // not raise the balance.
    ++held;
    return page;
  }
  TQLVPage* GetPage(int32_t sessionID, int32_t pageNo, TQLVDBStateType stateType, uint32_t state, bool readPage,
                    bool updatePage, bool makeCopy) override {
    TQLVPage* page = TTestTableData::GetPage(sessionID, pageNo, stateType, state, readPage, updatePage, makeCopy);
    ++held;
    return page;
  }
  void PutPage(TQLVPage* page) override {
    --held;
    TTestTableData::PutPage(page);
  }
  int64_t held = 0;
};

// T(K Integer) with an index on K: even keys, every tenth NULL, records in
// the test table's store; committed once for all inputs.
struct Table {
  Table() {
    SetCacheManagerThreadAutoStart(false);
    table = new TCountingTable(&db);
    table->SetTableName(u"T");
    db.AddTableData(table);
    TQLVFieldDefs fields;
    TQLVFieldDef* f = fields.AddCreated();
    f->SetName(u"K");
    f->SetFieldDefDataType(aftInteger, 0);
    TQLVIndexDefs indexes;
    TQLVIndexDef* def = indexes.AddCreated();
    def->SetName(u"IX");
    def->SetColumnCount(1);
    def->GetIndexColumn(0).SetFieldName(u"K");
    table->CreateTable(nullptr, &fields, &indexes, nullptr);
    // Later lookups go by the id held in the table's own definition, so it is read back after
    // CreateTable rather than from the local one.
    indexID = table->IndexDefs()->GetIndexDef(0)->ObjectID();
    test::TTestCursor cursor(&session);
    for (int32_t i = 0; i < kRecords; ++i) {
      // Step 0 stores NULL, step 1 stores 2, step 9 stores 18, step 10 NULL again; the highest key
      // is 2998, from step 1499.
      std::vector<uint8_t> record = Record(i % 10 == 0 ? -1 : 2 * i);
      TQLVRecordID rid;
      table->Store()->AddRecord(record.data(), rid, kSession);
      // The store fills in the record's id, and the index entry needs it, so the record is added
      // first.
      cursor.SetCurrentRecordID(rid);
      cursor.SetCurrentRecordBuffer(record.data());
      table->IndexManager()->InsertRecord(cursor);
    }
    table->ApplyChanges(table->TableState(), TQLVDBStateType::dbstNone, 0);
    // Nothing was freed: the pages in use are the numbers below their count.
    for (int32_t p = 0; p < table->GetPageManager()->GetPageCount(); ++p) committed.push_back(Page(p));
  }
  TQLVBTreeIndex& Index() { return static_cast<TQLVBTreeIndex&>(*table->IndexManager()->OpenIndex(indexID)); }
  // Starts from a zeroed buffer with the field marked NULL; a negative value leaves it so, while 0
  // is written as a real key.
  std::vector<uint8_t> Record(int32_t value) const {
    std::vector<uint8_t> buffer(static_cast<size_t>(table->GetRecordBufferSize()), 0);
    SetRecordNullBit(buffer.data(), 0, true);
    if (value >= 0) SetRecordFieldData(0, *table->FieldDefs(), &value, buffer.data());
    return buffer;
  }
  std::vector<uint8_t> Page(int32_t pageNo) {
    TQLVPage* page =
        table->GetPage(kSession, pageNo, TQLVDBStateType::dbstIndex, table->TableState(), true, false, false);
    // The bytes are copied out while the page is still held, since its buffer may not be used once
    // it is put back.
    std::vector<uint8_t> bytes(page->PageBuffer(), page->PageBuffer() + page->PageSize());
    table->PutPage(page);
    return bytes;
  }

  test::TInertSession session{kSession};
  test::TTestDatabaseData db;
  TCountingTable* table = nullptr;
  int32_t indexID = -1;
  std::vector<std::vector<uint8_t>> committed;  // every page as committed
};

// Built on the first call and never deleted, so every input works on the same table and each run
// must undo its own changes.
Table& TheTable() {
  static Table* table = new Table;
  return *table;
}

// Wraps one step at a time, so an engine error ends that step and the next still runs. Exceptions
// of other types pass through.
template <class F>
void Guarded(F&& f) {
  try {
    f();
  } catch (const EQLVException&) {
    // a damaged page or index, reported as such
  }
}

}  // namespace

// Input: the page to overwrite, the operations' key, then the page image
// (bytes past the input keep the page's own).
std::vector<Bytes> Seeds() {
  Table& t = TheTable();
  std::vector<Bytes> seeds;
  for (int32_t pageNo : {t.Index().RootPageNo(), 1, 2, 3}) {
    // As the key byte, 77 becomes 77 * 12 = 924, which step 462 stored.
    Bytes seed{static_cast<uint8_t>(pageNo), 77};
    const std::vector<uint8_t> page = t.Page(pageNo);
    seed.insert(seed.end(), page.begin(), page.begin() + 200);
    seeds.push_back(seed);
  }
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  Table& t = TheTable();
  TFuzzInput in(data);
  const int32_t pageNo = static_cast<int32_t>(in.Range(0, static_cast<int32_t>(t.committed.size()) - 1));
  // Gives multiples of 12 from 0 to 3060. Byte 1 gives 12, a stored key; byte 5 gives 60, absent
  // because step 30 stored NULL; from byte 250 on the key lies above every stored one.
  const int32_t value = static_cast<int32_t>(in.Byte()) * 12;
  const std::span<const uint8_t> image = in.Take(4096);
  Guarded([&] {
    TQLVPage* page =
        t.table->GetPage(kSession, pageNo, TQLVDBStateType::dbstIndex, t.table->TableState(), true, true, false);
    // The smaller size wins: a long image cannot run past the page, and a short one leaves the
    // page's tail as it was.
    std::memcpy(page->PageBuffer(), image.data(),
                std::min<size_t>(image.size(), static_cast<size_t>(page->PageSize())));
    t.table->PutPage(page);
  });
  TQLVBTreeIndex& index = t.Index();
  // The page was changed behind the index's back, so anything it cached earlier must go before it
  // navigates.
  index.ClearIndexCache(-1);
  std::vector<uint8_t> buffer(static_cast<size_t>(t.table->GetRecordBufferSize()));
  for (bool forward : {true, false}) {
    Guarded([&] {
      TQLVNavigationInfo nav;
      nav.SessionID = kSession;
      nav.IndexID = t.indexID;
      nav.GetRecordMode = forward ? grmNext : grmPrior;
      nav.FirstPosition = forward;
      nav.LastPosition = !forward;
      nav.RecordBuffer = buffer.data();
      // Bounded at twice the record count, because damaged links may form a loop that never
      // reports an end.
      for (int32_t i = 0; i < 2 * kRecords; ++i) {
        index.GetRecordBuffer(kSession, nav);
        if (nav.GetRecordResult != grrOK) break;
      }
    });
  }
  const std::vector<uint8_t> key = t.Record(value);
  // The middle number can pass the last record: a key of 3060 asks for number 3061 of 1500.
  for (int32_t recordNo : {1, value + 1, kRecords}) {
    Guarded([&] {
      // Inverts the filling loop, where number n came from step n - 1: number 13 gets key 24,
      // number 61 gets NULL.
      const std::vector<uint8_t> record = t.Record(recordNo % 10 == 1 ? -1 : 2 * (recordNo - 1));
      index.GetRecNoByRecordID(kSession, {recordNo, 0}, record.data(), nullptr);
    });
    Guarded([&] { index.GetRecordIDByRecNo(kSession, recordNo, nullptr); });
  }
  Guarded([&] {
    TQLVRecordBitmap bitmap(t.table);
    bitmap.SetActive(true);
    // One record is shown, so this count goes through a bitmap instead of the nullptr passed
    // above.
    bitmap.ShowRecord({7, 0});
    index.GetRecordIDByRecNo(kSession, 1, &bitmap);
  });
  for (TQLVSearchCondition c : {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual}) {
    for (bool forward : {true, false}) {
      Guarded([&] {
        TQLVScanSearchCondition condition;
        condition.Condition = c;
        condition.KeyRecordBuffer = const_cast<uint8_t*>(key.data());
        condition.KeyFieldCount = 1;
        std::unique_ptr<TQLVIndexSearchInfo> info = index.CreateSearchInfo();
        TQLVRecordID rid;
        // Only the first call starts the scan; later ones go on from the position kept in rid and
        // info, so both must outlive the loop.
        bool restart = true;
        for (int32_t i = 0; i < 2 * kRecords &&
                            index.FindRecord(kSession, restart, forward, &condition, nullptr, nullptr, rid, info.get());
             ++i)
          restart = false;
      });
    }
  }
  Guarded([&] {
    TQLVScanSearchCondition low;
    low.Condition = scGreaterEqual;
    low.KeyRecordBuffer = const_cast<uint8_t*>(key.data());
    low.KeyFieldCount = 1;
    // The copy shares the key buffer, so both bounds name the same key and the range is a single
    // value.
    TQLVScanSearchCondition high = low;
    high.Condition = scLowerEqual;
    const int64_t estimate = index.GetApproxRangeRecordCount(kSession, kRecords, &low, &high);
    Expect(estimate >= 0 && estimate <= kRecords, "an estimate stays within the table");
  });
  // The answer is not checked, since either one is possible on a damaged page.
  Guarded([&] { index.CanInsertRecord(kSession, key.data()); });
  Guarded([&] {
    test::TTestCursor cursor(&t.session);
    // Consecutive values mix new odd keys with even ones that may already be stored. Ids from 5000
    // up keep the new entries apart from the committed records.
    for (int32_t i = 0; i < 300; ++i) {
      std::vector<uint8_t> record = t.Record(value + i);
      cursor.SetCurrentRecordID({5000 + i, 0});
      cursor.SetCurrentRecordBuffer(record.data());
      index.InsertRecord(cursor);
    }
  });
  // Comes last among the operations, because the earlier ones need the index in place.
  Guarded([&] { index.DropIndex(kSession, true); });
  Expect(t.table->held == 0, "every page got is put back");
  t.table->CancelChanges();
  // The index may still hold what it cached from damaged or dropped pages, so this must follow the
  // cancel and precede the integrity check.
  index.ClearIndexCache(-1);
  // Runs over the committed page numbers only; pages added by the inserts are not compared.
  for (int32_t p = 0; p < static_cast<int32_t>(t.committed.size()); ++p)
    Expect(t.Page(p) == t.committed[static_cast<size_t>(p)], "cancelling restores every committed page");
  // Not wrapped in Guarded: with the damage undone, an engine error here is itself the failure.
  try {
    index.CheckIntegrity(kSession);
  } catch (const EQLVException&) { Fail("cancelling leaves the committed index intact"); }
}

}  // namespace qlv::fuzz
