// CREATE TABLE with 100, 1,000 and 2,000 integer columns, in the MEMORY
// database and in a disk file, each dropped again untimed. The time per
// column stays flat as the column count grows when making a table is linear
// in its columns.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bench/BenchFolder.h"
#include "engine/components/QLVComponentsUnit.h"
#include "engine/components/QLVDatabase.h"
#include "engine/sql/QLVSQLCommandTable.h"

namespace {

using namespace qlv;

struct TCreateEngine {
  std::unique_ptr<TComponent> form;
  TQLVDatabase* memory = nullptr;
  TQLVDatabase* disk = nullptr;

  TCreateEngine() {
    StartComponentsUnit();
    form = std::make_unique<TComponent>();
    memory = new TQLVDatabase(form.get());
    memory->SetName("mem");
    memory->SetDatabaseName("MEMORY");
    memory->SetInMemory(true);
    memory->Open();
    disk = new TQLVDatabase(form.get());
    disk->SetName("disk");
    disk->SetDatabaseName("disk");
    disk->SetDatabaseFileNameAnsi((bench::BenchFolder("qlv-create-") / "create.qdb").string());
    disk->CreateDatabase();
    disk->Open();
  }
  // One statement as the processor's dispatch makes it.
  void Run(bool onDisk, TQLVSQLCommandKind kind, std::u16string_view sql) {
    TQLVLexer lexer(sql, nullptr);
    lexer.GetNextCommand();
    TQLVSQLDatabaseParams defaults;
    defaults.Session = (onDisk ? disk : memory)->Handle();
    defaults.ParamsSet = true;
    defaults.DatabaseName = onDisk ? "disk" : "MEMORY";
    defaults.InMemory = !onDisk;
    std::unique_ptr<TQLVSQLCommand> command = SQLCommandMaker(kind)(&lexer, defaults, nullptr);
    bool readOnly = false;
    command->ExecSQL(true, false, readOnly);
  }
};

TCreateEngine& CreateEngine() {
  static TCreateEngine engine;
  return engine;
}

std::u16string CreateSql(int64_t columns) {
  std::u16string sql = u"CREATE TABLE wide (";
  for (int64_t i = 0; i < columns; ++i) {
    const std::string name = "c" + std::to_string(i) + " INTEGER";
    sql += (i ? u", " : u"") + std::u16string(name.begin(), name.end());
  }
  return sql + u")";
}

void BM_CreateTable(benchmark::State& state, bool onDisk) {
  TCreateEngine& engine = CreateEngine();
  const std::u16string sql = CreateSql(state.range(0));
  for (auto _ : state) {
    engine.Run(onDisk, TQLVSQLCommandKind::CreateTable, sql);
    state.PauseTiming();
    engine.Run(onDisk, TQLVSQLCommandKind::DropTable, u"DROP TABLE wide");
    state.ResumeTiming();
  }
  // Seconds per column: flat when the work is linear.
  state.counters["per_column"] =
      benchmark::Counter(static_cast<double>(state.range(0)),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BM_CreateTable, memory, false)->Arg(100)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CreateTable, disk, true)->Arg(100)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
