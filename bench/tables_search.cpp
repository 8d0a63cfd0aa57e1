// BLOB values through the table object: 4 MB written in 64 KB pieces into a
// record buffer (stream, then WriteBLOBFieldToRecordBuffer) and read back
// through InternalCreateBlobStream, against TQLVCompressedBLOBStream over a
// memory stream used directly, with zlib. The table adds one copy of the
// compressed bytes each way; aim within 1.1x.
//
// Searches over 10^6 rows T(A, B) with a unique B-tree index on A and a
// non-unique one on B: FindRecord of one key through the table, filter
// planning included, beside the index's own point scan for that key (aim
// within 1.5x); and a 1 % range of B given by two conditions, into the
// filter bitmap, against a full scan of the same filter on a copy of the
// table without indexes (both printed, no aim).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <memory>
#include <random>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/compression/QLVCompressedBLOBStream.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/expressions/QLVScanSearchCondition.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/tables/QLVBLOBBlocks.h"
#include "engine/tables/QLVRecordBitmap.h"
#include "tests/support/InertSession.h"
#include "tests/support/SearchTestTable.h"

namespace qlv {
namespace {

// The write loops pass a full piece each time without checking what is left, so the size of Data()
// must stay a multiple of this: 4 MB is exactly 64 pieces.
constexpr int32_t kPiece = 64 * 1024;
// Used both for the table's BLOB field and for the direct stream's descriptor, so that the two
// sides compress blocks of the same size.
constexpr int32_t kBlockSize = 64 * 1024;

const std::vector<uint8_t>& Data() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(4 * 1024 * 1024);
    std::mt19937 rng(9);
    // Sixteen equally likely letters carry 4 bits in each 8-bit byte, so the data can shrink to
    // about half but has little repetition to exploit. The fixed seed gives the same bytes in
    // every run.
    for (auto& b : d) b = static_cast<uint8_t>("abcdefghijklmnop"[rng() % 16]);
    return d;
  }();
  return data;
}

TQLVFieldDef* AddField(TQLVFieldDefs& defs, std::u16string_view name, TQLVAdvancedFieldType type) {
  TQLVFieldDef* f = defs.AddCreated();
  f->SetName(name);
  f->SetFieldDefDataType(type, 0);
  return f;
}

// One table with one record buffer, the BLOB in field 1. The constructor's order matters: the
// field's settings come before CreateTable, and the record layout gives the cursor its buffer size
// before a buffer is allocated.
struct TBLOBTable {
  TBLOBTable() {
    AddField(fields, u"ID", aftInteger);
    TQLVFieldDef* d = AddField(fields, u"D", aftBlob);
    // These three settings must equal those of the descriptors in the direct benchmarks, or the
    // ratios would compare different compression work.
    d->FBLOBCompressionAlgorithm = 1;
    d->FBLOBCompressionMode = 1;
    d->FBLOBBlockSize = kBlockSize;
    table = new test::TSearchTestTable(&db);
    table->SetTableName(u"T");
    db.AddTableData(table);
    table->CreateTable(nullptr, &fields, &indexes, &constraints);
    cursor.SetRecordBufferSize(table->InitCursorRecordLayout(&cursor));
    buffer = cursor.AllocateRecordBuffer();
    cursor.SetCurrentRecordBuffer(buffer.Data());
    std::memset(buffer.Data(), 0, static_cast<size_t>(cursor.RecordBufferSize()));
    // Both fields start as null. This has to follow the memset, which would wipe the bits again.
    for (int32_t i = 0; i < fields.Count(); ++i) SetRecordNullBit(buffer.Data(), i, true);
  }
  ~TBLOBTable() {
    // Temporary values are cleared while the cursor still has its record. The cursor then drops
    // its pointer before the block behind it is freed.
    table->ClearTemporaryBLOBValues(&cursor);
    cursor.SetCurrentRecordBuffer(nullptr);
    cursor.FreeRecordBuffer(buffer);
  }
  test::TTestDatabaseData db;
  TQLVFieldDefs fields;
  TQLVIndexDefs indexes;
  TQLVConstraintDefs constraints;
  test::TInertSession session{1};
  // Takes the address of session, so it is declared after it and, destruction running in reverse,
  // goes before it.
  test::TSearchCursor cursor{&session};
  test::TSearchTestTable* table = nullptr;
  TQLVMemoryBlock buffer;
};

// Field number 1 is D, after ID at 0. The stream must stay alive until its value has been put into
// the record buffer, which is why the unique_ptr ends with the function.
void WriteThroughTable(TBLOBTable& t) {
  std::unique_ptr<TStream> s(t.table->InternalCreateBlobStream(&t.cursor, true, 1, bomWrite));
  const auto& data = Data();
  for (size_t at = 0; at < data.size(); at += kPiece) s->Write(data.data() + at, kPiece);
  t.table->WriteBLOBFieldToRecordBuffer(&t.cursor, 1, s.get());
}

void BM_TableBLOBWrite(benchmark::State& state) {
  // The table is set up once outside the loop, so a pass times just the stream, the pieces and the
  // store into the record.
  TBLOBTable t;
  for (auto _ : state) WriteThroughTable(t);
  // Counts uncompressed bytes, as the other three BLOB benchmarks do, so their rates can be
  // compared.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Data().size()));
}

void BM_DirectBLOBWrite(benchmark::State& state) {
  TQLVBLOBDescriptor d;
  d.BlockSize = kBlockSize;
  d.CompressionAlgorithm = 1;
  d.CompressionMode = 1;
  const auto& data = Data();
  for (auto _ : state) {
    TQLVMemoryStream storage;
    // Declared after storage, so it is destroyed first and never outlives the stream it writes to.
    TQLVCompressedBLOBStream s(storage, d, true, false);
    for (size_t at = 0; at < data.size(); at += kPiece) s.Write(data.data() + at, kPiece);
    benchmark::DoNotOptimize(storage.Size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void BM_TableBLOBRead(benchmark::State& state) {
  TBLOBTable t;
  // One untimed write supplies the value; each pass then opens a fresh stream on it, so opening is
  // part of the time.
  WriteThroughTable(t);
  std::vector<uint8_t> out(kPiece);
  for (auto _ : state) {
    std::unique_ptr<TStream> s(t.table->InternalCreateBlobStream(&t.cursor, false, 1, bomRead));
    // The body is empty because the read is the work; the loop ends at the first call that returns
    // no bytes.
    while (s->Read(out.data(), kPiece) > 0) {
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Data().size()));
}

void BM_DirectBLOBRead(benchmark::State& state) {
  TQLVBLOBDescriptor d;
  d.BlockSize = kBlockSize;
  d.CompressionAlgorithm = 1;
  d.CompressionMode = 1;
  TQLVMemoryStream storage;
  TQLVBLOBDescriptor written;
  {
    TQLVCompressedBLOBStream s(storage, d, true, false);
    const auto& data = Data();
    for (size_t at = 0; at < data.size(); at += kPiece) s.Write(data.data() + at, kPiece);
    // Taken after the last piece, while the writer still exists: reading needs the descriptor of
    // the finished value, not the initial settings in d. The inner scope then ends the writer
    // before storage is read.
    written = s.BLOBDescriptor();
  }
  std::vector<uint8_t> out(kPiece);
  for (auto _ : state) {
    // The writer, and later each read pass, moves the shared position, so it is reset before a new
    // reader is opened.
    storage.SetPosition(0);
    TQLVCompressedBLOBStream s(storage, written, false, false);
    while (s.Read(out.data(), kPiece) > 0) {
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Data().size()));
}

BENCHMARK(BM_TableBLOBWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectBLOBWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableBLOBRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectBLOBRead)->Unit(benchmark::kMillisecond);

// ---- Searches ----

constexpr int32_t kRows = 1000000;
// Number of prepared keys. Both point benchmarks cycle through them, so more than 1024 iterations
// repeat keys.
constexpr int32_t kKeys = 1024;

// A filled table with a cursor ready for filters. Apart from the indexes, both variants are built
// alike, and the fixed seed gives them identical rows in identical order, so a filter must select
// the same rows in each.
struct TSearchTable {
  explicit TSearchTable(bool withIndexes) {
    AddField(fields, u"A", aftInteger);
    AddField(fields, u"B", aftInteger);
    if (withIndexes) {
      AddIndex(u"IA", u"A", true);
      AddIndex(u"IB", u"B", false);
    }
    table = new test::TSearchTestTable(&db);
    table->SetTableName(u"T");
    db.AddTableData(table);
    // Set before CreateTable, which receives the index definitions.
    table->SetIndexFactory(test::ProbedBTreeIndexFactory());
    table->CreateTable(nullptr, &fields, &indexes, &constraints);
    cursor.SetRecordBufferSize(table->InitCursorRecordLayout(&cursor));
    auto* tableFields = const_cast<TQLVFieldDefs*>(table->FieldDefs());
    for (int32_t i = 0; i < tableFields->Count(); ++i) tableFields->GetDef(i)->FFieldNoReference = i;
    // The cursor works on the table's own definitions, numbered just above, not on the local
    // fields list handed to CreateTable.
    cursor.SetDefs(tableFields, tableFields);
    buffer = cursor.AllocateRecordBuffer();
    cursor.SetCurrentRecordBuffer(buffer.Data());
    bitmap = std::make_unique<TQLVRecordBitmap>(table);
    // The cursor gets a plain pointer; the bitmap belongs to this struct.
    cursor.SetRecordBitmap(bitmap.get());
    table->AddCursor(&cursor);
    // A in a shuffled order, so that storage and index order differ; B
    // spread over 100 * kRows values.
    std::vector<int32_t> as(kRows);
    for (int32_t i = 0; i < kRows; ++i) as[static_cast<size_t>(i)] = i;
    std::mt19937 rng(5);
    // A becomes a permutation of 0 to 999999: each value occurs once, as the unique index demands,
    // and any key from PointKeys finds a row.
    std::shuffle(as.begin(), as.end(), rng);
    std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordBufferSize()), 0);
    for (int32_t i = 0; i < kRows; ++i) {
      const int32_t a = as[static_cast<size_t>(i)];
      // The unsigned factor makes the span 100000000 without signed arithmetic, and the result, at
      // most 99999999, fits an int32_t. Values may repeat, which the non-unique index on B allows.
      const int32_t b = static_cast<int32_t>(rng() % (100u * kRows));
      SetRecordFieldData(0, *table->FieldDefs(), &a, record.data());
      SetRecordFieldData(1, *table->FieldDefs(), &b, record.data());
      table->StoreRecord(record.data());
    }
  }
  ~TSearchTable() {
    // The expressions belong to filters, which is destroyed before the cursor, so the cursor must
    // let go of its filter first.
    cursor.SetFilterExpression(nullptr);
    table->CloseTable(&cursor);
    cursor.SetCurrentRecordBuffer(nullptr);
    cursor.FreeRecordBuffer(buffer);
  }
  void AddIndex(std::u16string_view name, std::u16string_view column, bool unique) {
    TQLVIndexDef* def = indexes.AddCreated();
    def->SetName(name);
    def->SetColumnCount(1);
    def->GetIndexColumn(0).SetFieldName(column);
    def->FUnique = unique ? 1 : 0;
  }
  // Holding each expression by unique_ptr keeps the returned pointer valid when the vector grows;
  // it lives as long as the table object. Each char is widened to one UTF-16 unit, so the text
  // must be ASCII.
  TQLVExpression* Filter(const std::string& text) {
    filters.push_back(std::make_unique<TQLVExpression>());
    filters.back()->ParseForFilter(&cursor, std::u16string(text.begin(), text.end()), false, false);
    return filters.back().get();
  }
  int32_t IndexID(std::u16string_view name) const {
    for (int32_t i = 0; i < table->IndexDefs()->Count(); ++i) {
      if (table->IndexDefs()->GetIndexDef(i)->Name() == name) return table->IndexDefs()->GetIndexDef(i)->ObjectID();
    }
    // No index of that name, as for any name on the table built without indexes.
    return -1;
  }

  test::TTestDatabaseData db;
  TQLVFieldDefs fields;
  TQLVIndexDefs indexes;
  TQLVConstraintDefs constraints;
  test::TInertSession session{1};
  test::TSearchCursor cursor{&session};
  test::TSearchTestTable* table = nullptr;
  TQLVMemoryBlock buffer;
  std::unique_ptr<TQLVRecordBitmap> bitmap;
  std::vector<std::unique_ptr<TQLVExpression>> filters;
};

// Filled with a million rows on the first call and shared by later ones, so a benchmark must leave
// the cursor as it found it.
TSearchTable& Indexed() {
  static TSearchTable t(true);
  return t;
}
TSearchTable& Unindexed() {
  static TSearchTable t(false);
  return t;
}

std::vector<int32_t> PointKeys() {
  std::vector<int32_t> keys(kKeys);
  // The fixed seed gives both point benchmarks the same keys in the same order. Duplicates can
  // occur and do no harm.
  std::mt19937 rng(11);
  for (auto& k : keys) k = static_cast<int32_t>(rng() % kRows);
  return keys;
}

void BM_FindRecordByUniqueKey(benchmark::State& state) {
  TSearchTable& t = Indexed();
  std::vector<TQLVExpression*> searches;
  // Parsed ahead of the loop, so the time covers the search but not the parsing of its text.
  for (int32_t k : PointKeys()) searches.push_back(t.Filter("A = " + std::to_string(k)));
  size_t next = 0;
  TQLVRecordID found;
  for (auto _ : state) {
    const bool hit = t.table->FindRecord(&t.cursor, searches[next], nullptr, true, true, &found, nullptr, false, true);
    benchmark::DoNotOptimize(hit);
    next = (next + 1) % searches.size();
  }
}

void BM_IndexPointScan(benchmark::State& state) {
  TSearchTable& t = Indexed();
  TQLVIndex& index = *t.table->IndexManager()->OpenIndex(t.IndexID(u"IA"));
  std::vector<std::vector<uint8_t>> keys;
  for (int32_t k : PointKeys()) {
    // Each key is a whole record buffer with just field 0 filled, since the condition below reads
    // its value from a record and compares one field.
    keys.emplace_back(static_cast<size_t>(t.table->GetRecordBufferSize()), 0);
    SetRecordFieldData(0, *t.table->FieldDefs(), &k, keys.back().data());
  }
  std::vector<uint8_t> record(static_cast<size_t>(t.table->GetRecordBufferSize()), 0);
  size_t next = 0;
  TQLVRecordID found;
  for (auto _ : state) {
    TQLVScanSearchCondition key{scEqual, keys[next].data(), 1, index.IndexDef().ObjectID(), nullptr};
    // Made anew for each search, so its cost counts as part of the point scan.
    std::unique_ptr<TQLVIndexSearchInfo> search = index.CreateSearchInfo();
    const bool hit = index.FindRecord(1, true, true, &key, nullptr, record.data(), found, search.get());
    benchmark::DoNotOptimize(hit);
    next = (next + 1) % keys.size();
  }
}

// B in [from, from + 1 % of its span): about 10^4 rows.
const std::string kRangeFilter = "B >= 20000000 AND B < 21000000";

void RangeIntoBitmap(benchmark::State& state, TSearchTable& t) {
  t.cursor.SetFilterExpression(t.Filter(kRangeFilter));
  for (auto _ : state) {
    t.table->ActivateFilterBitmap(&t.cursor);
    benchmark::DoNotOptimize(t.bitmap->GetRecordCount());
    // Switches the bitmap off so that the next pass activates it from the same state.
    t.bitmap->SetActive(false);
  }
  // The table is shared with the point searches, which must not run with this filter still on the
  // cursor.
  t.cursor.SetFilterExpression(nullptr);
}

void BM_RangeThroughIndex(benchmark::State& state) { RangeIntoBitmap(state, Indexed()); }
void BM_RangeByFullScan(benchmark::State& state) { RangeIntoBitmap(state, Unindexed()); }

BENCHMARK(BM_FindRecordByUniqueKey);
BENCHMARK(BM_IndexPointScan);
BENCHMARK(BM_RangeThroughIndex)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RangeByFullScan)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qlv

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The first name is divided by the second: 11 ms through the table against 10 ms directly gives
  // 1.1, just at the aim. The names must match the registered functions.
  reporter.Ratio("BLOB write through the table / compressed stream directly", "BM_TableBLOBWrite",
                 "BM_DirectBLOBWrite", 1.1);
  reporter.Ratio("BLOB read through the table / compressed stream directly", "BM_TableBLOBRead", "BM_DirectBLOBRead",
                 1.1);
  reporter.Ratio("FindRecord of one unique key / the index's point scan", "BM_FindRecordByUniqueKey",
                 "BM_IndexPointScan", 1.5);
  reporter.Ratio("1 % range of two conditions: through the index / full scan", "BM_RangeThroughIndex",
                 "BM_RangeByFullScan", 0);
  benchmark::Shutdown();
  return 0;
}
