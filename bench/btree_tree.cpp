// The B-tree over a table cache on a memory store, against SQLite doing the
// same in an in-memory database inside one transaction (a rowid table with
// an index on (key, record), and a table that is only that index: WITHOUT
// ROWID), and against std::multimap as the floor. Per workload: 10^6
// sequential 8-byte integer keys, 10^6 random ones, and random 20-character
// texts; per operation: insert all, look each up, scan all in order, delete
// all. Every benchmark is one pass over the whole key set.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/btree/QLVBTree.h"
#include "engine/schema/QLVIndexDef.h"
#include "engine/storage/QLVCacheManagerThread.h"
#include "tests/support/BTreeTestSource.h"

namespace qlv {
namespace {

// Registers one benchmark for each pairing of a key set, a container and an operation, runs them,
// and prints the time ratios. Each key set is a static built on first use and handed over by
// pointer, so the containers see the same keys in the same order. A key's position in its vector
// also becomes its record number, which lets the tree and SQLite delete one exact entry even where
// keys repeat. Registration and report meet only through the benchmark names, which Name builds
// for both.
constexpr int32_t kSession = 1;
constexpr int32_t kReader = 2;
constexpr int kIntegerKeys = 1000000;
constexpr int kTextKeys = 200000;
constexpr int kTextSize = 20;

// Only one of the two vectors is filled: texts when text is true, numbers otherwise. Code that
// reads the other one finds it empty, so branch on text first, as Size does.
struct Workload {
  std::string name;
  bool text = false;
  std::vector<int64_t> numbers;
  std::vector<std::string> texts;
  size_t Size() const { return text ? texts.size() : numbers.size(); }
};

const Workload& Sequential() {
  static const Workload w = [] {
    Workload r;
    r.name = "sequential int64";
    for (int i = 0; i < kIntegerKeys; ++i) r.numbers.push_back(i);
    return r;
  }();
  return w;
}
const Workload& Random() {
  static const Workload w = [] {
    Workload r;
    r.name = "random int64";
    // The fixed seed gives the same keys on each run, so times from different runs can be
    // compared.
    std::mt19937_64 rng(42);
    // The shift clears the top bit of the 64-bit draw, so the cast cannot produce a negative key.
    for (int i = 0; i < kIntegerKeys; ++i) r.numbers.push_back(static_cast<int64_t>(rng() >> 1));
    return r;
  }();
  return w;
}
const Workload& Texts() {
  static const Workload w = [] {
    Workload r;
    r.name = "random text(20)";
    r.text = true;
    std::mt19937_64 rng(7);
    for (int i = 0; i < kTextKeys; ++i) {
      std::string s(kTextSize, ' ');
      // Each character is replaced by a letter from a to z, so a text has exactly kTextSize bytes.
      // Key and Bind rely on that when they pass a fixed length.
      for (char& c : s) c = static_cast<char>('a' + rng() % 26);
      r.texts.push_back(s);
    }
    return r;
  }();
  return w;
}

// Splits a position into a page part (the bits above the low 16) and an item part (the low 16
// bits). Position 70000 becomes {1, 4464}, since 70000 = 1 * 65536 + 4464. Distinct positions in
// the key sets give distinct ids.
TQLVRecordID Rid(size_t i) { return {static_cast<int32_t>(i >> 16), static_cast<uint16_t>(i & 0xFFFF)}; }

// ---- Ours ----

struct OurIndex {
  // The order matters: the field must exist and have its offset before the index column names it,
  // and the index must be created before MakeKey is asked for a key buffer.
  explicit OurIndex(const Workload& w) {
    TQLVFieldDef* f = source.fieldDefs.AddCreated();
    f->SetName(u"K");
    f->SetFieldDefDataType(w.text ? aftString : aftLargeint, w.text ? kTextSize : 0);
    source.fieldDefs.RecalcFieldOffsets();
    def.SetColumnCount(1);
    def.GetIndexColumn(0).SetFieldName(u"K");
    tree.CreateIndex(kSession, def);
    source.Commit();
    key = tree.MakeKey();
  }
  // Writes the value into the one shared key buffer, starting at byte 1; byte 0 stays as MakeKey
  // left it. The returned pointer is good only until the next call, which overwrites the same
  // bytes.
  const uint8_t* Key(const Workload& w, size_t i) {
    if (w.text) {
      std::memcpy(key.Data() + 1, w.texts[i].data(), kTextSize);
    } else {
      EncodeFixed<int64_t>(key.Data() + 1, w.numbers[i]);
    }
    return key.Data();
  }
  // One commit closes the whole load, to match the single transaction that Lite::Run puts around
  // its inserts.
  void Fill(const Workload& w) {
    for (size_t i = 0; i < w.Size(); ++i) tree.InsertEntry(kSession, Key(w, i), Rid(i));
    source.Commit();
  }

  // Must stay declared before tree: the tree is constructed from this source, and members are
  // destroyed in reverse order, so the source outlives it.
  test::MemoryBTreeSource source;
  TQLVBTree tree{source};
  TQLVIndexDef def;
  TQLVMemoryBlock key;
};

void OursInsert(benchmark::State& state, const Workload* w) {
  for (auto _ : state) {
    state.PauseTiming();
    // Held by pointer so that teardown can be forced inside the paused stretch; a plain local
    // would be destroyed after the clock had resumed.
    auto index = std::make_unique<OurIndex>(*w);
    state.ResumeTiming();
    index->Fill(*w);
    state.PauseTiming();
    index.reset();
    state.ResumeTiming();
  }
}

void OursLookup(benchmark::State& state, const Workload* w) {
  OurIndex index(*w);
  index.Fill(*w);
  TQLVKeyPath path;
  for (auto _ : state) {
    int64_t found = 0;
    // Each hit adds one, so the total must equal the number of keys. A repeated key is looked up
    // once per occurrence and still counts each time.
    for (size_t i = 0; i < w->Size(); ++i)
      found += index.tree.FindByCondition(kReader, true, index.Key(*w, i), scEqual, path);
    // Marks the run as failed, so that a tree that loses keys does not pass for a fast one.
    if (found != static_cast<int64_t>(w->Size())) state.SkipWithError("a key was not found");
  }
}

void OursScan(benchmark::State& state, const Workload* w) {
  OurIndex index(*w);
  index.Fill(*w);
  for (auto _ : state) {
    int64_t entries = 0;
    uint64_t sum = 0;
    index.tree.ForEachLeaf(kReader, [&](const TQLVBTreePage& page) {
      // Reads the byte at offset 1, where Key starts the value, so that the scan touches the
      // entries themselves and not just the page counts.
      for (int32_t e = 0; e < page.EntryCount(); ++e) sum += page.GetPKey(e)[1];
      entries += page.EntryCount();
    });
    // Without this use of sum the compiler could drop the reads that produce it.
    benchmark::DoNotOptimize(sum);
    if (entries != static_cast<int64_t>(w->Size())) state.SkipWithError("the scan missed entries");
  }
}

void OursDelete(benchmark::State& state, const Workload* w) {
  for (auto _ : state) {
    state.PauseTiming();
    auto index = std::make_unique<OurIndex>(*w);
    index->Fill(*w);
    state.ResumeTiming();
    for (size_t i = 0; i < w->Size(); ++i) {
      // The record id goes along with the key, so where keys repeat the call still names a single
      // entry.
      if (!index->tree.DeleteEntry(kSession, index->Key(*w, i), Rid(i))) state.SkipWithError("a key was not found");
    }
    // The commit is inside the timed part, just as COMMIT is in LiteDelete.
    index->source.Commit();
    state.PauseTiming();
    index.reset();
    state.ResumeTiming();
  }
}

// ---- SQLite ----

struct Lite {
  Lite(const Workload& w, bool withoutRowid) : text(w.text) {
    sqlite3_open(":memory:", &db);
    const std::string type = w.text ? "TEXT" : "INTEGER";
    // Both layouts keep r beside k, so equal keys can coexist and entries sort by (k, r). The
    // first layout maintains a table and an index for each row, the second a single tree.
    const std::string schema = withoutRowid
                                   ? "CREATE TABLE t(k " + type + ", r INTEGER, PRIMARY KEY(k, r)) WITHOUT ROWID"
                                   : "CREATE TABLE t(k " + type + ", r INTEGER); CREATE INDEX ix ON t(k, r)";
    sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr);
  }
  ~Lite() { sqlite3_close(db); }
  void Bind(sqlite3_stmt* s, const Workload& w, size_t i) {
    if (text) {
      // SQLITE_STATIC makes SQLite use the caller's bytes without copying them. That holds here
      // because the texts live in a static workload that outlasts the statement.
      sqlite3_bind_text(s, 1, w.texts[i].data(), kTextSize, SQLITE_STATIC);
    } else {
      sqlite3_bind_int64(s, 1, w.numbers[i]);
    }
  }
  // Runs one prepared statement for each key inside a single transaction. Parameter 1 is the key;
  // withRecord also binds the position as parameter 2, so the SQL must number its parameters in
  // that order.
  void Run(const Workload& w, const char* sql, bool withRecord) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    for (size_t i = 0; i < w.Size(); ++i) {
      Bind(s, w, i);
      if (withRecord) sqlite3_bind_int64(s, 2, static_cast<int64_t>(i));
      sqlite3_step(s);
      // A statement that has been stepped must be reset before it takes new bindings; otherwise
      // the next bind fails with SQLITE_MISUSE.
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  void Fill(const Workload& w) { Run(w, "INSERT INTO t VALUES (?, ?)", true); }

  sqlite3* db = nullptr;
  bool text;
};

void LiteInsert(benchmark::State& state, const Workload* w, bool withoutRowid) {
  for (auto _ : state) {
    state.PauseTiming();
    auto lite = std::make_unique<Lite>(*w, withoutRowid);
    state.ResumeTiming();
    lite->Fill(*w);
    state.PauseTiming();
    lite.reset();
    state.ResumeTiming();
  }
}

void LiteLookup(benchmark::State& state, const Workload* w, bool withoutRowid) {
  Lite lite(*w, withoutRowid);
  lite.Fill(*w);
  sqlite3_stmt* s = nullptr;
  // Asks for the lowest record of the key. The order is the one in which both layouts already
  // store their entries, so no sort is needed.
  sqlite3_prepare_v2(lite.db, "SELECT r FROM t WHERE k = ? ORDER BY k, r LIMIT 1", -1, &s, nullptr);
  for (auto _ : state) {
    int64_t found = 0;
    for (size_t i = 0; i < w->Size(); ++i) {
      lite.Bind(s, *w, i);
      found += sqlite3_step(s) == SQLITE_ROW;
      sqlite3_reset(s);
    }
    if (found != static_cast<int64_t>(w->Size())) state.SkipWithError("a key was not found");
  }
  // Must come before lite goes out of scope, because sqlite3_close refuses to close a connection
  // that still has open statements.
  sqlite3_finalize(s);
}

void LiteScan(benchmark::State& state, const Workload* w, bool withoutRowid) {
  Lite lite(*w, withoutRowid);
  lite.Fill(*w);
  sqlite3_stmt* s = nullptr;
  // Ordering by (k, r) follows the stored order of the index or the primary key, so the rows come
  // from a walk and not from a sort.
  sqlite3_prepare_v2(lite.db, "SELECT k, r FROM t ORDER BY k, r", -1, &s, nullptr);
  for (auto _ : state) {
    int64_t entries = 0;
    int64_t sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      sum += sqlite3_column_int64(s, 1);
      ++entries;
    }
    // Rewinds the statement so that another pass would start at the first row again.
    sqlite3_reset(s);
    benchmark::DoNotOptimize(sum);
    if (entries != static_cast<int64_t>(w->Size())) state.SkipWithError("the scan missed rows");
  }
  sqlite3_finalize(s);
}

void LiteDelete(benchmark::State& state, const Workload* w, bool withoutRowid) {
  for (auto _ : state) {
    state.PauseTiming();
    auto lite = std::make_unique<Lite>(*w, withoutRowid);
    lite->Fill(*w);
    state.ResumeTiming();
    lite->Run(*w, "DELETE FROM t WHERE k = ? AND r = ?", true);
    state.PauseTiming();
    lite.reset();
    state.ResumeTiming();
  }
}

// ---- std::multimap ----

template <class K>
std::multimap<K, TQLVRecordID> MapOf(const std::vector<K>& keys) {
  std::multimap<K, TQLVRecordID> m;
  for (size_t i = 0; i < keys.size(); ++i) m.emplace(keys[i], Rid(i));
  return m;
}

template <class K>
void MapInsert(benchmark::State& state, const std::vector<K>* keys) {
  for (auto _ : state) {
    // Creating the empty map is timed along with the inserts; only its teardown is left out.
    auto m = std::make_unique<std::multimap<K, TQLVRecordID>>();
    for (size_t i = 0; i < keys->size(); ++i) m->emplace((*keys)[i], Rid(i));
    state.PauseTiming();
    m.reset();
    state.ResumeTiming();
  }
}

template <class K>
void MapLookup(benchmark::State& state, const std::vector<K>* keys) {
  const auto m = MapOf(*keys);
  for (auto _ : state) {
    size_t found = 0;
    for (const K& k : *keys) found += m.find(k) != m.end();
    benchmark::DoNotOptimize(found);
  }
}

template <class K>
void MapScan(benchmark::State& state, const std::vector<K>* keys) {
  const auto m = MapOf(*keys);
  for (auto _ : state) {
    int64_t sum = 0;
    for (const auto& [k, rid] : m) sum += rid.PageItemNo;
    benchmark::DoNotOptimize(sum);
  }
}

template <class K>
void MapDelete(benchmark::State& state, const std::vector<K>* keys) {
  for (auto _ : state) {
    state.PauseTiming();
    auto m = std::make_unique<std::multimap<K, TQLVRecordID>>(MapOf(*keys));
    state.ResumeTiming();
    // Erases through the iterator, which removes one element; erasing by key would remove all
    // equal ones, and a later find for a repeated key would then return end().
    for (const K& k : *keys) m->erase(m->find(k));
    state.PauseTiming();
    m.reset();
    state.ResumeTiming();
  }
}

// These words must match the operation names given in Register, since main builds the names it
// looks up from them.
const char* const kOperations[] = {"insert", "lookup", "scan", "delete"};

std::string Name(const char* impl, const Workload& w, const char* op) {
  return std::string(impl) + ": " + w.name + " " + op;
}

void Register() {
  for (const Workload* w : {&Sequential(), &Random(), &Texts()}) {
    // One iteration already covers the whole key set. Fixing the count also makes the library add
    // a suffix to the reported name, which main has to reproduce.
    const auto one = [](benchmark::internal::Benchmark* b) { b->Iterations(1)->Unit(benchmark::kMillisecond); };
    one(benchmark::RegisterBenchmark(Name("ours", *w, "insert").c_str(), OursInsert, w));
    one(benchmark::RegisterBenchmark(Name("ours", *w, "lookup").c_str(), OursLookup, w));
    one(benchmark::RegisterBenchmark(Name("ours", *w, "scan").c_str(), OursScan, w));
    one(benchmark::RegisterBenchmark(Name("ours", *w, "delete").c_str(), OursDelete, w));
    for (bool withoutRowid : {false, true}) {
      const char* impl = withoutRowid ? "SQLite index-only table" : "SQLite index";
      one(benchmark::RegisterBenchmark(Name(impl, *w, "insert").c_str(), LiteInsert, w, withoutRowid));
      one(benchmark::RegisterBenchmark(Name(impl, *w, "lookup").c_str(), LiteLookup, w, withoutRowid));
      one(benchmark::RegisterBenchmark(Name(impl, *w, "scan").c_str(), LiteScan, w, withoutRowid));
      one(benchmark::RegisterBenchmark(Name(impl, *w, "delete").c_str(), LiteDelete, w, withoutRowid));
    }
    // The map benchmarks are templates on the key type, so each workload registers the
    // instantiation for the vector it filled.
    if (w->text) {
      one(benchmark::RegisterBenchmark(Name("std::multimap", *w, "insert").c_str(), MapInsert<std::string>, &w->texts));
      one(benchmark::RegisterBenchmark(Name("std::multimap", *w, "lookup").c_str(), MapLookup<std::string>, &w->texts));
      one(benchmark::RegisterBenchmark(Name("std::multimap", *w, "scan").c_str(), MapScan<std::string>, &w->texts));
      one(benchmark::RegisterBenchmark(Name("std::multimap", *w, "delete").c_str(), MapDelete<std::string>, &w->texts));
    } else {
      one(benchmark::RegisterBenchmark(Name("std::multimap", *w, "insert").c_str(), MapInsert<int64_t>, &w->numbers));
      one(benchmark::RegisterBenchmark(Name("std::multimap", *w, "lookup").c_str(), MapLookup<int64_t>, &w->numbers));
      one(benchmark::RegisterBenchmark(Name("std::multimap", *w, "scan").c_str(), MapScan<int64_t>, &w->numbers));
      one(benchmark::RegisterBenchmark(Name("std::multimap", *w, "delete").c_str(), MapDelete<int64_t>, &w->numbers));
    }
  }
}

}  // namespace
}  // namespace qlv

int main(int argc, char** argv) {
  // Page sweeps of the cache thread would only add noise to a single pass.
  qlv::SetCacheManagerThreadAutoStart(false);
  qlv::Register();
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The library appends this suffix when the iteration count is set explicitly. For example, the
  // row to look up is "ours: random int64 scan/iterations:1".
  const auto run = [](const std::string& name) { return name + "/iterations:1"; };
  for (const qlv::Workload* w : {&qlv::Sequential(), &qlv::Random(), &qlv::Texts()}) {
    for (const char* op : qlv::kOperations) {
      // Only the integer workloads carry an aim of 1.0 against SQLite's index; the text workload
      // passes 0.
      const double aim = w->text ? 0 : 1.0;
      reporter.Ratio("B-tree " + w->name + " " + op + " / SQLite index", run(qlv::Name("ours", *w, op)),
                     run(qlv::Name("SQLite index", *w, op)), aim);
      reporter.Ratio("B-tree " + w->name + " " + op + " / SQLite index-only table", run(qlv::Name("ours", *w, op)),
                     run(qlv::Name("SQLite index-only table", *w, op)));
      reporter.Ratio("B-tree " + w->name + " " + op + " / std::multimap", run(qlv::Name("ours", *w, op)),
                     run(qlv::Name("std::multimap", *w, op)));
    }
  }
  return 0;
}
