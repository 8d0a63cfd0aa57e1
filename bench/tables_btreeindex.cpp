// The table's B-tree index through its slots, over 10^6 random 8-byte
// integer keys (every row below is over these): InsertRecord of every record, a full grmNext walk reading
// each record, a point scan (FindRecord, scEqual) for every key, and the
// record number of the last entry. Against the standalone tree on the same
// keys (the slots should cost little on top) and SQLite in memory with an
// index, inside one transaction. Every benchmark is one pass.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/btree/QLVBTree.h"
#include "engine/expressions/QLVScanSearchCondition.h"
#include "engine/schema/QLVIndexDef.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/storage/QLVCacheManagerThread.h"
#include "engine/tables/QLVBTreeIndex.h"
#include "tests/support/BTreeTestSource.h"
#include "tests/support/InertSession.h"
#include "tests/support/TestTableData.h"

namespace qlv {
namespace {

constexpr int32_t kSession = 1;
constexpr int kKeys = 1000000;

TQLVRecordID Rid(size_t i) { return {static_cast<int32_t>(i >> 16), static_cast<uint16_t>(i & 0xFFFF)}; }
size_t IndexOf(const TQLVRecordID& rid) { return (static_cast<size_t>(rid.PageNo) << 16) | rid.PageItemNo; }

const std::vector<int64_t>& Keys() {
  static const std::vector<int64_t> keys = [] {
    std::vector<int64_t> r;
    std::mt19937_64 rng(42);
    for (int i = 0; i < kKeys; ++i) r.push_back(static_cast<int64_t>(rng() >> 1));
    return r;
  }();
  return keys;
}

// Records of T(K Largeint) addressed like Rid: a read is one copy.
class TVectorRecordStore : public TQLVBaseRecordManager {
 public:
  TVectorRecordStore(int32_t recordBufferSize, const std::vector<uint8_t>* records) : LRecords(records) {
    FRecordBufferSize = recordBufferSize;
  }
  void Empty(int32_t) override {}
  bool AddRecord(const uint8_t*, TQLVRecordID&, int32_t) override { return false; }
  bool IsRecordExists(TQLVRecordID& recordID, int32_t) override { return IndexOf(recordID) < Count(); }
  void GetRecordBuffer(TQLVNavigationInfo& nav) override {
    const size_t i = IndexOf(nav.RecordID);
    if (nav.GetRecordMode != grmCurrent || i >= Count()) {
      nav.GetRecordResult = grrError;
      return;
    }
    std::memcpy(nav.RecordBuffer, Record(i), static_cast<size_t>(FRecordBufferSize));
    nav.GetRecordResult = grrOK;
  }
  int64_t GetApproximateRecNo(const TQLVRecordID& recordID, int32_t) override {
    return static_cast<int64_t>(IndexOf(recordID)) + 1;
  }
  const uint8_t* Record(size_t i) const { return LRecords->data() + i * static_cast<size_t>(FRecordBufferSize); }
  size_t Count() const { return LRecords->size() / static_cast<size_t>(FRecordBufferSize); }

 private:
  const std::vector<uint8_t>* LRecords;
};

class TBenchTable : public test::TTestTableData {
 public:
  TBenchTable(TQLVDatabaseData* database, const std::vector<uint8_t>* records)
      : TTestTableData(database), LRecords(records) {}
  void CreateRecordManager() override {
    FRecordManager.reset();
    SetRecordManager(std::make_unique<TVectorRecordStore>(GetRecordBufferSize(), LRecords));
  }

 private:
  const std::vector<uint8_t>* LRecords;
};

// The records of every key, built once.
struct Records {
  Records() {
    TQLVFieldDef* f = fields.AddCreated();
    f->SetName(u"K");
    f->SetFieldDefDataType(aftLargeint, 0);
    fields.RecalcFieldOffsets();
    size = static_cast<size_t>(fields.GetDef(0)->FMemoryOffset + fields.GetDef(0)->FMemoryDataSize);
    bytes.assign(size * Keys().size(), 0);
    for (size_t i = 0; i < Keys().size(); ++i) {
      SetRecordNullBit(Row(i), 0, true);
      SetRecordFieldData(0, fields, &Keys()[i], Row(i));
    }
  }
  uint8_t* Row(size_t i) { return bytes.data() + i * size; }
  TQLVFieldDefs fields;
  size_t size = 0;
  std::vector<uint8_t> bytes;
};

Records& AllRecords() {
  static Records records;
  return records;
}

// ---- Ours: the index object over a table ----

struct OurTable {
  OurTable() {
    table = new TBenchTable(&db, &AllRecords().bytes);
    table->SetTableName(u"T");
    db.AddTableData(table);
    TQLVFieldDefs fields;
    fields.Assign(AllRecords().fields);
    TQLVIndexDefs indexes;
    TQLVIndexDef* def = indexes.AddCreated();
    def->SetName(u"IX");
    def->SetColumnCount(1);
    def->GetIndexColumn(0).SetFieldName(u"K");
    table->CreateTable(nullptr, &fields, &indexes, nullptr);
    indexID = table->IndexDefs()->GetIndexDef(0)->ObjectID();
    index = static_cast<TQLVBTreeIndex*>(table->IndexManager()->OpenIndex(indexID));
  }
  void Fill() {
    test::TTestCursor cursor(&session);
    Records& records = AllRecords();
    for (size_t i = 0; i < Keys().size(); ++i) {
      cursor.SetCurrentRecordID(Rid(i));
      cursor.SetCurrentRecordBuffer(records.Row(i));
      index->InsertRecord(cursor);
    }
    table->ApplyChanges(table->TableState(), TQLVDBStateType::dbstNone, 0);
  }

  test::TInertSession session{kSession};
  test::TTestDatabaseData db;
  TBenchTable* table = nullptr;
  int32_t indexID = -1;
  TQLVBTreeIndex* index = nullptr;
};

OurTable& FilledTable() {
  static OurTable* table = [] {
    auto* t = new OurTable();
    t->Fill();
    return t;
  }();
  return *table;
}

void OursInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto table = std::make_unique<OurTable>();
    state.ResumeTiming();
    table->Fill();
    state.PauseTiming();
    table.reset();
    state.ResumeTiming();
  }
}

void OursWalk(benchmark::State& state) {
  OurTable& t = FilledTable();
  std::vector<uint8_t> buffer(AllRecords().size);
  for (auto _ : state) {
    TQLVNavigationInfo nav;
    nav.SessionID = kSession;
    nav.IndexID = t.indexID;
    nav.GetRecordMode = grmNext;
    nav.FirstPosition = true;
    nav.RecordBuffer = buffer.data();
    int64_t seen = 0;
    for (;;) {
      t.index->GetRecordBuffer(kSession, nav);
      if (nav.GetRecordResult != grrOK) break;
      ++seen;
    }
    if (seen != kKeys) state.SkipWithError("the walk missed records");
  }
}

void OursPointScans(benchmark::State& state) {
  OurTable& t = FilledTable();
  Records& records = AllRecords();
  for (auto _ : state) {
    int64_t found = 0;
    TQLVScanSearchCondition condition;
    condition.Condition = scEqual;
    condition.KeyFieldCount = 1;
    for (size_t i = 0; i < Keys().size(); ++i) {
      condition.KeyRecordBuffer = records.Row(i);
      std::unique_ptr<TQLVIndexSearchInfo> info = t.index->CreateSearchInfo();
      TQLVRecordID rid;
      found += t.index->FindRecord(kSession, true, true, &condition, nullptr, nullptr, rid, info.get());
    }
    if (found != kKeys) state.SkipWithError("a key was not found");
  }
}

// The record of the largest key: the whole leaf level to its left.
size_t LastKeyRecord() {
  size_t last = 0;
  for (size_t i = 1; i < Keys().size(); ++i)
    if (Keys()[i] > Keys()[last]) last = i;
  return last;
}

void OursRecNoOfLast(benchmark::State& state) {
  OurTable& t = FilledTable();
  const size_t last = LastKeyRecord();
  for (auto _ : state) {
    const int64_t recNo = t.index->GetRecNoByRecordID(kSession, Rid(last), AllRecords().Row(last), nullptr);
    if (recNo != kKeys) state.SkipWithError("wrong record number");
  }
}

// ---- The standalone tree on the same keys ----

struct Tree {
  Tree() {
    TQLVFieldDef* f = source.fieldDefs.AddCreated();
    f->SetName(u"K");
    f->SetFieldDefDataType(aftLargeint, 0);
    source.fieldDefs.RecalcFieldOffsets();
    def.SetColumnCount(1);
    def.GetIndexColumn(0).SetFieldName(u"K");
    tree.CreateIndex(kSession, def);
    source.Commit();
    key = tree.MakeKey();
  }
  const uint8_t* Key(size_t i) {
    EncodeFixed<int64_t>(key.Data() + 1, Keys()[i]);
    return key.Data();
  }
  void Fill() {
    for (size_t i = 0; i < Keys().size(); ++i) tree.InsertEntry(kSession, Key(i), Rid(i));
    source.Commit();
  }
  test::MemoryBTreeSource source;
  TQLVBTree tree{source};
  TQLVIndexDef def;
  TQLVMemoryBlock key;
};

Tree& FilledTree() {
  static Tree* tree = [] {
    auto* t = new Tree();
    t->Fill();
    return t;
  }();
  return *tree;
}

void TreeInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto tree = std::make_unique<Tree>();
    state.ResumeTiming();
    tree->Fill();
    state.PauseTiming();
    tree.reset();
    state.ResumeTiming();
  }
}

// The leaves in order, each entry's record copied out as the walk does.
void TreeWalk(benchmark::State& state) {
  Tree& t = FilledTree();
  Records& records = AllRecords();
  std::vector<uint8_t> buffer(records.size);
  for (auto _ : state) {
    int64_t seen = 0;
    t.tree.ForEachLeaf(kSession, [&](const TQLVBTreePage& page) {
      for (int32_t e = 0; e < page.EntryCount(); ++e) {
        std::memcpy(buffer.data(), records.Row(IndexOf(DecodeRecordID(page.GetPReference(e)))), records.size);
        ++seen;
      }
    });
    benchmark::DoNotOptimize(buffer.data());
    if (seen != kKeys) state.SkipWithError("the walk missed records");
  }
}

// The same walk with the leaf got again for every entry, as a position
// read (ReadReference) does: the page access the index's steps pay.
void TreeWalkByPosition(benchmark::State& state) {
  Tree& t = FilledTree();
  Records& records = AllRecords();
  std::vector<uint8_t> buffer(records.size);
  TQLVKeyPath path;
  if (!t.tree.GetFirstPosition(kSession, path)) state.SkipWithError("an empty tree");
  TQLVKeyPathItem& leaf = path.Item(path.Count() - 1);
  for (auto _ : state) {
    int64_t seen = 0;
    t.tree.ForEachLeaf(kSession, [&](const TQLVBTreePage& page) {
      leaf.PageNo = page.PageNo();
      leaf.EntryCount = page.EntryCount();
      for (int32_t e = 0; e < page.EntryCount(); ++e) {
        leaf.EntryNo = e;
        std::memcpy(buffer.data(), records.Row(IndexOf(t.tree.ReadReference(kSession, path))), records.size);
        ++seen;
      }
    });
    benchmark::DoNotOptimize(buffer.data());
    if (seen != kKeys) state.SkipWithError("the walk missed records");
  }
}

// A scan's two searches (where it starts, where it ends) and the read of
// its first entry, straight on the tree.
void TreeScanSearches(benchmark::State& state) {
  Tree& t = FilledTree();
  TQLVKeyPath start;
  TQLVKeyPath end;
  for (auto _ : state) {
    int64_t found = 0;
    for (size_t i = 0; i < Keys().size(); ++i) {
      const uint8_t* key = t.Key(i);
      if (t.tree.FindByCondition(kSession, true, key, scEqual, start) &&
          t.tree.FindByCondition(kSession, false, key, scEqual, end)) {
        benchmark::DoNotOptimize(t.tree.ReadReference(kSession, start));
        ++found;
      }
    }
    if (found != kKeys) state.SkipWithError("a key was not found");
  }
}

void TreePointScans(benchmark::State& state) {
  Tree& t = FilledTree();
  TQLVKeyPath path;
  for (auto _ : state) {
    int64_t found = 0;
    for (size_t i = 0; i < Keys().size(); ++i) {
      if (t.tree.FindByCondition(kSession, true, t.Key(i), scEqual, path)) {
        benchmark::DoNotOptimize(t.tree.ReadReference(kSession, path));
        ++found;
      }
    }
    if (found != kKeys) state.SkipWithError("a key was not found");
  }
}

// ---- SQLite in memory, one transaction ----

struct Lite {
  Lite() {
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE t(k INTEGER, r INTEGER); CREATE INDEX ix ON t(k)", nullptr, nullptr, nullptr);
  }
  ~Lite() { sqlite3_close(db); }
  void Fill() {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &s, nullptr);
    for (size_t i = 0; i < Keys().size(); ++i) {
      sqlite3_bind_int64(s, 1, Keys()[i]);
      sqlite3_bind_int64(s, 2, static_cast<int64_t>(i));
      sqlite3_step(s);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3* db = nullptr;
};

Lite& FilledLite() {
  static Lite* lite = [] {
    auto* l = new Lite();
    l->Fill();
    return l;
  }();
  return *lite;
}

void LiteInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto lite = std::make_unique<Lite>();
    state.ResumeTiming();
    lite->Fill();
    state.PauseTiming();
    lite.reset();
    state.ResumeTiming();
  }
}

void LiteWalk(benchmark::State& state) {
  Lite& lite = FilledLite();
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(lite.db, "SELECT k, r FROM t ORDER BY k", -1, &s, nullptr);
  for (auto _ : state) {
    int64_t seen = 0;
    int64_t sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      sum += sqlite3_column_int64(s, 1);
      ++seen;
    }
    sqlite3_reset(s);
    benchmark::DoNotOptimize(sum);
    if (seen != kKeys) state.SkipWithError("the walk missed rows");
  }
  sqlite3_finalize(s);
}

void LitePointScans(benchmark::State& state) {
  Lite& lite = FilledLite();
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(lite.db, "SELECT r FROM t WHERE k = ?", -1, &s, nullptr);
  for (auto _ : state) {
    int64_t found = 0;
    for (size_t i = 0; i < Keys().size(); ++i) {
      sqlite3_bind_int64(s, 1, Keys()[i]);
      found += sqlite3_step(s) == SQLITE_ROW;
      sqlite3_reset(s);
    }
    if (found != kKeys) state.SkipWithError("a key was not found");
  }
  sqlite3_finalize(s);
}

const char* const kOperations[] = {"insert", "grmNext walk", "point scans"};

// The inserts and walks of the index and the tree wait on memory most of
// their time, which other programs on the machine slow down unevenly: both
// sides of those pairs get more passes for their best than the program's
// default, whatever the command line asks.
constexpr int kNoisyPairRepetitions = 7;

void Register() {
  const auto one = [](benchmark::internal::Benchmark* b) { b->Iterations(1)->Unit(benchmark::kMillisecond); };
  const auto noisy = [&](benchmark::internal::Benchmark* b) { one(b->Repetitions(kNoisyPairRepetitions)); };
  noisy(benchmark::RegisterBenchmark("index: insert", OursInsert));
  noisy(benchmark::RegisterBenchmark("index: grmNext walk", OursWalk));
  one(benchmark::RegisterBenchmark("index: point scans", OursPointScans));
  benchmark::RegisterBenchmark("index: record number of the last entry", OursRecNoOfLast)
      ->Unit(benchmark::kMicrosecond);
  noisy(benchmark::RegisterBenchmark("tree: insert", TreeInsert));
  one(benchmark::RegisterBenchmark("tree: grmNext walk", TreeWalk));
  one(benchmark::RegisterBenchmark("tree: point scans", TreePointScans));
  noisy(benchmark::RegisterBenchmark("tree: grmNext walk, a page read per entry", TreeWalkByPosition));
  one(benchmark::RegisterBenchmark("tree: point scans, start and end searched", TreeScanSearches));
  one(benchmark::RegisterBenchmark("SQLite index: insert", LiteInsert));
  one(benchmark::RegisterBenchmark("SQLite index: grmNext walk", LiteWalk));
  one(benchmark::RegisterBenchmark("SQLite index: point scans", LitePointScans));
}

}  // namespace
}  // namespace qlv

int main(int argc, char** argv) {
  // Page sweeps of the cache thread would only add noise to a single pass.
  qlv::SetCacheManagerThreadAutoStart(false);
  // The keys and records are made before any timing: whichever benchmark
  // came first would otherwise pay for them.
  qlv::AllRecords();
  qlv::Register();
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The library names a benchmark with repetitions of its own after them.
  const auto run = [](const std::string& name) {
    const bool noisy = name == "index: insert" || name == "index: grmNext walk" || name == "tree: insert" ||
                       name == "tree: grmNext walk, a page read per entry";
    return name + "/iterations:1" + (noisy ? "/repeats:" + std::to_string(qlv::kNoisyPairRepetitions) : "");
  };
  // The tree's walk and point scan do less than the index's: one leaf hold
  // for all its entries, one search per key. The rows with the aim compare
  // the same tree work (a page read per entry; start and end searched).
  const char* const sameWork[] = {"insert", "grmNext walk, a page read per entry",
                                  "point scans, start and end searched"};
  for (size_t k = 0; k < 3; ++k) {
    const char* op = qlv::kOperations[k];
    const std::string ours = run(std::string("index: ") + op);
    reporter.Ratio(std::string("table index ") + op + " / standalone tree, " + sameWork[k], ours,
                   run(std::string("tree: ") + sameWork[k]), 1.2);
    if (k > 0) {
      reporter.Ratio(std::string("table index ") + op + " / standalone tree, " + op + " (floor)", ours,
                     run(std::string("tree: ") + op));
    }
    reporter.Ratio(std::string("table index ") + op + " / SQLite index", ours, run(std::string("SQLite index: ") + op),
                   1.0);
  }
  const double recNoNs = reporter.BestNs("index: record number of the last entry");
  if (recNoNs > 0) std::printf("\nrecord number of the last of 10^6 entries: %.1f us\n", recNoNs / 1000);
  return 0;
}
