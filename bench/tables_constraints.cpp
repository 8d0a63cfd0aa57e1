// CheckConstraints over 100,000 valid records of T(ID Integer, NAME
// String(20), QTY Integer) under NOT NULL(NAME) and CHECK(QTY BETWEEN 1 AND
// 1000), beside a hand-written test of the same two conditions on the same
// record buffers: the floor any generic check can reach.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "tests/support/CheckBounds.h"
#include "tests/support/TestTableData.h"

namespace qlv {
namespace {

constexpr int kRows = 100000;

struct Rows {
  Rows() {
    TQLVFieldDefs fields;
    auto add = [&](std::u16string_view name, TQLVAdvancedFieldType type, int32_t size) {
      TQLVFieldDef* f = fields.AddCreated();
      f->SetName(name);
      f->SetFieldDefDataType(type, size);
    };
    add(u"ID", aftInteger, 0);
    add(u"NAME", aftString, 20);
    add(u"QTY", aftInteger, 0);
    TQLVConstraintDefs constraints;
    constraints.AddNotNull()->SetNames(u"NAME");
    TQLVConstraintDefCheck* check = constraints.AddCheck();
    check->SetNames(u"QTY");
    test::SetCheckRange(*check, 1, 1000);
    table.CreateTable(nullptr, &fields, nullptr, &constraints);

    const TQLVFieldDefs& defs = *table.FieldDefs();
    size = static_cast<size_t>(table.GetRecordBufferSize());
    nameNo = 1;
    qtyNo = 2;
    qtyOffset = defs.GetDef(qtyNo)->FMemoryOffset;
    records.assign(size * kRows, 0);
    std::mt19937 rng(11);
    for (int i = 0; i < kRows; ++i) {
      uint8_t* r = Row(i);
      const int32_t id = i;
      const int32_t qty = 1 + static_cast<int32_t>(rng() % 1000);
      const std::string name = "name" + std::to_string(rng() % 100000);
      SetRecordFieldData(0, defs, &id, r);
      SetRecordFieldData(1, defs, name.c_str(), r);
      SetRecordFieldData(2, defs, &qty, r);
    }
  }
  uint8_t* Row(int i) { return records.data() + size * static_cast<size_t>(i); }

  test::TTestDatabaseData db;
  test::TTestTableData& table = db.NewTable(u"T");
  size_t size = 0;
  int32_t nameNo = 0;
  int32_t qtyNo = 0;
  int32_t qtyOffset = 0;
  std::vector<uint8_t> records;
};

Rows& Data() {
  static Rows rows;
  return rows;
}

// The table's check as a store calls it, once per record: a call of its
// own like the hand-written one below, whatever the table's call inlines.
[[gnu::noinline]] void CheckRecord(TQLVTableData& table, const uint8_t* r) {
  table.CheckConstraints(nullptr, 1, r, nullptr, true, {}, true);
}

void BM_CheckConstraints(benchmark::State& state) {
  Rows& rows = Data();
  for (auto _ : state) {
    for (int i = 0; i < kRows; ++i) { CheckRecord(rows.table, rows.Row(i)); }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The same conditions written out for this one table, as the function a
// store would call for each record (so not merged into the loop).
[[gnu::noinline]] void HandWrittenCheck(const uint8_t* r, int32_t nameNo, int32_t qtyNo, int32_t qtyOffset) {
  if (IsRecordFieldNull(r, nameNo)) throw std::runtime_error("NAME is null");
  if (!IsRecordFieldNull(r, qtyNo)) {
    int32_t qty;
    std::memcpy(&qty, r + qtyOffset, sizeof qty);
    if (qty < 1) throw std::runtime_error("QTY below 1");
    if (qty > 1000) throw std::runtime_error("QTY above 1000");
  }
}

void BM_HandWritten(benchmark::State& state) {
  Rows& rows = Data();
  for (auto _ : state) {
    for (int i = 0; i < kRows; ++i) { HandWrittenCheck(rows.Row(i), rows.nameNo, rows.qtyNo, rows.qtyOffset); }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_CheckConstraints)->Name("CheckConstraints")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandWritten)->Name("hand-written check")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qlv

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 5)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.Ratio("CheckConstraints, NOT NULL + CHECK per record / hand-written test of both", "CheckConstraints",
                 "hand-written check", 3.0);
  return 0;
}
