// BLOB values through the table object: 4 MB written in 64 KB pieces into a
// record buffer (stream, then WriteBLOBFieldToRecordBuffer) and read back
// through InternalCreateBlobStream, against TQLVCompressedBLOBStream over a
// memory stream used directly, with zlib. The table adds one copy of the
// compressed bytes each way; aim within 1.1x.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/compression/QLVCompressedBLOBStream.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/tables/QLVBLOBBlocks.h"
#include "tests/support/InertSession.h"
#include "tests/support/SearchTestTable.h"

namespace qlv {
namespace {

constexpr int32_t kPiece = 64 * 1024;
constexpr int32_t kBlockSize = 64 * 1024;

const std::vector<uint8_t>& Data() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(4 * 1024 * 1024);
    std::mt19937 rng(9);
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

struct TBLOBTable {
  TBLOBTable() {
    AddField(fields, u"ID", aftInteger);
    TQLVFieldDef* d = AddField(fields, u"D", aftBlob);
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
    for (int32_t i = 0; i < fields.Count(); ++i) SetRecordNullBit(buffer.Data(), i, true);
  }
  ~TBLOBTable() {
    table->ClearTemporaryBLOBValues(&cursor);
    cursor.SetCurrentRecordBuffer(nullptr);
    cursor.FreeRecordBuffer(buffer);
  }
  test::TTestDatabaseData db;
  TQLVFieldDefs fields;
  TQLVIndexDefs indexes;
  TQLVConstraintDefs constraints;
  test::TInertSession session{1};
  test::TSearchCursor cursor{&session};
  test::TSearchTestTable* table = nullptr;
  TQLVMemoryBlock buffer;
};

void WriteThroughTable(TBLOBTable& t) {
  std::unique_ptr<TStream> s(t.table->InternalCreateBlobStream(&t.cursor, true, 1, bomWrite));
  const auto& data = Data();
  for (size_t at = 0; at < data.size(); at += kPiece) s->Write(data.data() + at, kPiece);
  t.table->WriteBLOBFieldToRecordBuffer(&t.cursor, 1, s.get());
}

void BM_TableBLOBWrite(benchmark::State& state) {
  TBLOBTable t;
  for (auto _ : state) WriteThroughTable(t);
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
    TQLVCompressedBLOBStream s(storage, d, true, false);
    for (size_t at = 0; at < data.size(); at += kPiece) s.Write(data.data() + at, kPiece);
    benchmark::DoNotOptimize(storage.Size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void BM_TableBLOBRead(benchmark::State& state) {
  TBLOBTable t;
  WriteThroughTable(t);
  std::vector<uint8_t> out(kPiece);
  for (auto _ : state) {
    std::unique_ptr<TStream> s(t.table->InternalCreateBlobStream(&t.cursor, false, 1, bomRead));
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
    written = s.BLOBDescriptor();
  }
  std::vector<uint8_t> out(kPiece);
  for (auto _ : state) {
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

}  // namespace
}  // namespace qlv

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("BLOB write through the table / compressed stream directly", "BM_TableBLOBWrite",
                 "BM_DirectBLOBWrite", 1.1);
  reporter.Ratio("BLOB read through the table / compressed stream directly", "BM_TableBLOBRead", "BM_DirectBLOBRead",
                 1.1);
  benchmark::Shutdown();
  return 0;
}
