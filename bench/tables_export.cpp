// SQL export of a memory table of 10^5 rows (integer, 40-character wide
// text, double, date-time) through the cursor, data statements only, in MB
// of script text (UTF-16) per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/RatioReporter.h"
#include "engine/tables/QLVLocalCursor.h"
#include "engine/tables/QLVLocalSession.h"

namespace {

using namespace qlv;

constexpr int32_t kRows = 100000;

// Built once and kept open for the whole program. The cursor is declared after the session, so it
// is destroyed before the session it came from.
struct TExportTable {
  std::unique_ptr<TQLVLocalSession> session;
  std::unique_ptr<TQLVCursor> cursor;

  TExportTable() {
    session = std::make_unique<TQLVLocalSession>();
    session->SetInMemory(true);
    session->SetDatabaseName("BENCH_EXPORT");
    session->SetDatabaseFileName("BENCH_EXPORT");
    session->SetConnected(true);
    cursor.reset(session->CreateCursor(u"ROWS", false));
    cursor->SetInMemory(true);
    TQLVFieldDefs fields;
    const struct {
      const char16_t* name;
      TQLVAdvancedFieldType type;
      int32_t size;
    } columns[] = {{u"ID", aftInteger, 0}, {u"TXT", aftWideString, 40}, {u"PRICE", aftDouble, 0},
                   {u"AT", aftDateTime, 0}};
    for (const auto& column : columns) {
      TQLVFieldDef* field = fields.AddCreated();
      field->SetName(column.name);
      field->SetFieldDefDataType(column.type, column.size);
    }
    // Both lists stay empty, so the table is defined with no index and no constraint.
    TQLVIndexDefs indexes;
    TQLVConstraintDefs constraints;
    cursor->CreateTable(&fields, &indexes, &constraints);
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    TQLVMemoryBlock buffer = cursor->AllocateRecordBuffer();
    cursor->SetCurrentRecordBuffer(buffer.Data());
    TQLVVariant value;
    for (int32_t i = 0; i < kRows; ++i) {
      cursor->InternalInitRecord(buffer.Data(), true);
      value.Clear();
      value.SetAsInteger(i);
      cursor->SetFieldValue(value, 0, true);
      char text[48];
      // The text is 39 characters long, which fits the column of 40 and, with its terminator, the
      // buffer of 48. Its last character is a single quote, which has to be escaped inside an SQL
      // string literal.
      std::snprintf(text, sizeof text, "row %07d with a name of forty chars'", i);
      value.Clear();
      value.SetAsString(text);
      cursor->SetFieldValue(value, 1, true);
      value.Clear();
      value.SetAsDouble(i * 0.25);
      cursor->SetFieldValue(value, 2, true);
      value.Clear();
      // A TDateTime counts days, so each row is one minute after the one before: row 1440 gets
      // 45001.0, exactly a day after row 0.
      value.SetAsTDateTime(45000.0 + i / 1440.0);
      cursor->SetFieldValue(value, 3, true);
      cursor->InternalPost(true);
    }
    // The cursor must let go of the buffer before it is freed, since it stays open for the export.
    cursor->SetCurrentRecordBuffer(nullptr);
    cursor->FreeRecordBuffer(buffer);
  }
};

TExportTable& Table() {
  // The rows are filled in on the first call, which BM_ExportRows makes before its timing loop;
  // later calls reuse them.
  static TExportTable table;
  return table;
}

void BM_ExportRows(benchmark::State& state) {
  TExportTable& table = Table();
  int64_t bytes = 0;
  for (auto _ : state) {
    const std::u16string script = table.cursor->ExportTableToSQL(false, false, false, false, true, true, false, false);
    bytes = static_cast<int64_t>(script.size() * sizeof(char16_t));
    benchmark::DoNotOptimize(script.data());
  }
  // The table does not change between iterations, so the size of the last script stands for each
  // of them.
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["script MB"] = static_cast<double>(bytes) / 1e6;
}

BENCHMARK(BM_ExportRows)->Name("export of 10^5 rows (MB/s of script)")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
