// Inserts into a transactional table one by one with a write-through after
// each (no transaction), against the same inserts inside one transaction,
// which writes the table once at its commit. The table keeps its records in
// pages of its own cache in memory, so the difference is the per-change
// work of the write-through: state, failure flag and page writes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "RatioReporter.h"
#include "engine/base/QLVMemoryBlock.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "tests/tables/AdvancedTableTestSupport.h"

namespace {

using namespace qlv;

constexpr int32_t kInserts = 100;

struct Table {
  Table() {
    db.SetLockParams({10, 10});
    table = &db.NewAdvancedTable(u"T");
    for (const char16_t* name : {u"ID", u"QTY"}) {
      TQLVFieldDef* field = fields.AddCreated();
      field->SetName(name);
      field->SetFieldDefDataType(aftInteger, 0);
    }
    table->CreateTable(nullptr, &fields, nullptr, nullptr);
    cursor.SetRecordBufferSize(table->InitCursorRecordLayout(&cursor));
    buffer = cursor.AllocateRecordBuffer();
    cursor.SetCurrentRecordBuffer(buffer.Data());
    table->OpenTable(&cursor);
  }
  ~Table() {
    table->CloseTable(&cursor);
    cursor.SetCurrentRecordBuffer(nullptr);
    buffer.Release();
  }
  void Insert(int32_t id) {
    uint8_t* record = cursor.CurrentRecordBuffer();
    const TQLVFieldDefs& defs = *table->FieldDefs();
    SetRecordFieldData(0, defs, &id, record);
    SetRecordFieldData(1, defs, &id, record);
    if (!table->InsertRecord(&cursor)) throw std::runtime_error("insert refused");
  }

  advtest::TAdvancedTestDatabase db;
  advtest::TAdvancedTestTable* table = nullptr;
  advtest::TTransactionSession session{1, &db};
  test::TTestCursor cursor{&session};
  TQLVMemoryBlock buffer;
  TQLVFieldDefs fields;
};

void BM_InsertsWithAutoCommit(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto table = std::make_unique<Table>();
    state.ResumeTiming();
    for (int32_t i = 0; i < kInserts; ++i) table->Insert(i);
    state.PauseTiming();
    table.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kInserts);
}

void BM_InsertsInOneTransaction(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto table = std::make_unique<Table>();
    state.ResumeTiming();
    table->session.StartTransaction();
    for (int32_t i = 0; i < kInserts; ++i) table->Insert(i);
    table->session.Commit(false);
    state.PauseTiming();
    table.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kInserts);
}

// The transaction first: after the many short-lived page buffers of the
// write-through runs, its pages' allocations were seen to slow down tenfold.
BENCHMARK(BM_InsertsInOneTransaction)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InsertsWithAutoCommit)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratio("100 inserts with auto-commit / the same in one transaction", "BM_InsertsWithAutoCommit",
                 "BM_InsertsInOneTransaction");
  benchmark::Shutdown();
  return 0;
}
