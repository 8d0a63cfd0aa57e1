// Value expressions over a million record buffers, each beside SQLite's
// SELECT of the same expression over an in-memory table of the same rows
// (every row stepped and its value read): a * 3 + b - 7; CASE WHEN a > b
// THEN a ELSE b END; COALESCE(c, a); UPPER(name) || '-' ||
// SUBSTRING(name, 2, 3). Number expressions count their allocations per
// run. GROUP_CONCAT over 10^4 and 10^5 values prints how its time grows, as
// a whole (with the ordered inserts of the in-memory stand-in for the
// scratch table) and for reading the text after one more value.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "bench/AllocationCounter.h"
#include "bench/RatioReporter.h"
#include "engine/expressions/QLVExprNodeAggregated.h"
#include "engine/expressions/QLVExprNodeArithmetic.h"
#include "engine/expressions/QLVExprNodeCase.h"
#include "engine/expressions/QLVExprNodeCoalesceFunction.h"
#include "engine/expressions/QLVExprNodeComparison.h"
#include "engine/expressions/QLVExprNodeConst.h"
#include "engine/expressions/QLVExprNodeField.h"
#include "engine/expressions/QLVExprNodeStringFunction.h"
#include "engine/schema/QLVFieldDefs.h"
#include "tests/support/InertCursor.h"
#include "tests/support/MemoryScratchTable.h"

namespace qlv {
namespace {

// Evaluates the engine's expression trees over record buffers held in memory and sets the time
// against SQLite running the same expression over the same values. Rows() fills the buffers once
// and keeps the plain values beside them, and Sqlite() loads its table from those kept values, so
// both sides see identical data. Each tree reads through the one shared cursor and is moved from
// row to row by being handed the next buffer. The GROUP_CONCAT benchmarks feed an aggregate node
// instead, and main compares the timings by benchmark name.
constexpr int kRows = 1000000;
using P = TQLVExprNodePtr;

// a and b in -1000..1000, c null every third row, name of 4 to 12 letters.
struct Table {
  // The steps depend on each other: the fields are defined first, their offsets worked out, and
  // only then are the record size read and the buffers allocated. Each buffer is initialised
  // before a value is written into it.
  Table() {
    auto add = [&](std::u16string_view name, TQLVAdvancedFieldType t, int32_t size) {
      TQLVFieldDef* f = fields.AddCreated();
      f->SetName(name);
      f->SetFieldDefDataType(t, size);
    };
    add(u"A", aftInteger, 0);
    add(u"B", aftInteger, 0);
    add(u"C", aftInteger, 0);
    add(u"NAME", aftString, 20);
    fields.RecalcFieldOffsets();
    cursor.SetDefs(&fields);
    size = static_cast<size_t>(fields.GetMemoryRecordBufferSize());
    // size is a size_t, so the product is computed in that type and not in int.
    rows.assign(size * kRows, 0);
    // A fixed seed gives the same rows in every run, so timings from separate runs compare like
    // with like.
    std::mt19937 rng(7);
    for (int i = 0; i < kRows; ++i) {
      uint8_t* r = Row(i);
      cursor.InternalInitRecord(r, false);
      // The remainder is 0 to 2000. It is cast to int before 1000 is taken off, because the
      // subtraction in the generator's unsigned type would wrap: 0 has to become -1000.
      a.push_back(static_cast<int>(rng() % 2001) - 1000);
      b.push_back(static_cast<int>(rng() % 2001) - 1000);
      // -1 stands for null. Real values are 0 to 999, so the two can't be confused, here or in
      // Sqlite().
      c.push_back(i % 3 == 0 ? -1 : static_cast<int>(rng() % 1000));
      std::string n;
      // The length is drawn once, in the loop's initialiser: 4 plus 0 to 8 gives 4 to 12 letters.
      for (uint32_t k = 0, len = 4 + rng() % 9; k < len; ++k) n.push_back("abcdefghijklmnopqrstuvwxyz"[rng() % 26]);
      names.push_back(n);
      TQLVVariant v;
      v.SetAsInteger(a.back());
      cursor.SetFieldValue(v, 0, true, r);
      v.SetAsInteger(b.back());
      cursor.SetFieldValue(v, 1, true, r);
      // A null row gets no write at all, so its field stays as InternalInitRecord left it.
      if (c.back() >= 0) {
        v.SetAsInteger(c.back());
        cursor.SetFieldValue(v, 2, true, r);
      }
      TQLVVariant s(bftVarchar);
      s.SetAsString(n);
      cursor.SetFieldValue(s, 3, true, r);
    }
    cursor.SetCurrentRecordBuffer(Row(0));
  }
  // The index is widened before it is multiplied. The pointers stay good because rows is never
  // resized once the constructor has assigned it.
  uint8_t* Row(int i) { return rows.data() + size * static_cast<size_t>(i); }

  // The cursor is given the address of fields. Members are destroyed in reverse order, so keeping
  // fields above cursor lets the definitions outlive it.
  TQLVFieldDefs fields;
  qlv::test::TInertCursor cursor;
  size_t size = 0;
  std::vector<uint8_t> rows;
  // Plain copies of what went into the buffers. Sqlite() binds from them, and BM_GroupConcatRead
  // takes its first texts from names.
  std::vector<int> a, b, c;
  std::vector<std::string> names;
};

// Built at the first call. The benchmarks call this, or Sqlite(), before their timed loops, so the
// filling is not measured.
Table& Rows() {
  static Table t;
  return t;
}

sqlite3* Sqlite() {
  static sqlite3* db = [] {
    Table& t = Rows();
    sqlite3* d = nullptr;
    sqlite3_open(":memory:", &d);
    // The transaction opened here runs until the COMMIT after the loop; otherwise each of the
    // million inserts would be a transaction of its own.
    sqlite3_exec(d, "CREATE TABLE t(a INTEGER, b INTEGER, c INTEGER, name TEXT); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(d, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &ins, nullptr);
    for (int i = 0; i < kRows; ++i) {
      sqlite3_bind_int(ins, 1, t.a[i]);
      sqlite3_bind_int(ins, 2, t.b[i]);
      if (t.c[i] < 0)
        sqlite3_bind_null(ins, 3);
      else
        sqlite3_bind_int(ins, 3, t.c[i]);
      // SQLITE_STATIC makes SQLite use the string's memory without copying it. That holds because
      // names belongs to the static table and no longer changes.
      sqlite3_bind_text(ins, 4, t.names[i].c_str(), -1, SQLITE_STATIC);
      sqlite3_step(ins);
      // A stepped statement must be reset before new values can be bound. Reset keeps the old
      // bindings, so all four parameters are bound again for each row, null included.
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

P Field(std::u16string_view name) { return std::make_unique<TQLVExprNodeField>(nullptr, &Rows().cursor, name, u""); }
P IntConst(int32_t x) {
  auto n = std::make_unique<TQLVExprNodeConst>(nullptr, false, false);
  TQLVVariant v;
  v.SetAsInteger(x);
  n->SetDataValue(v, true);
  return n;
}
P StrConst(std::string_view s) {
  auto n = std::make_unique<TQLVExprNodeConst>(nullptr, false, false);
  TQLVVariant v(bftVarchar);
  v.SetAsString(s);
  n->SetDataValue(v, true);
  return n;
}
// The fold over the comma operator adds the children from left to right, which fixes the operand
// order: for doSUB the first is the minuend.
template <class... Ps>
P Arith(TQLVDataOperator op, Ps... ps) {
  auto n = std::make_unique<TQLVExprNodeArithmetic>(nullptr, op, nullptr);
  (n->AddChild(std::move(ps)), ...);
  return n;
}
template <class... Ps>
P StrFn(TQLVDataOperator op, Ps... ps) {
  auto n = std::make_unique<TQLVExprNodeStringFunction>(nullptr, op, nullptr, nullptr, attBoth, false, false);
  (n->AddChild(std::move(ps)), ...);
  return n;
}
// Takes the nodes one by one because an initializer list hands out const elements, from which a
// unique_ptr can't be moved.
template <class... Ps>
std::vector<P> List(Ps... ps) {
  std::vector<P> l;
  (l.push_back(std::move(ps)), ...);
  return l;
}

// kind is the benchmark's argument and also the index into kSql, so the cases and that array must
// keep the same order. With a = 10 and b = 5, kind 0 gives 30 + 5 - 7 = 28; with the name
// "abcdef", the default case gives "ABCDEF-bcd".
P Expression(int kind) {
  switch (kind) {
    case 0: return Arith(doSUB, Arith(doADD, Arith(doMUL, Field(u"A"), IntConst(3)), Field(u"B")), IntConst(7));
    case 1:
      // The list holds the condition, the THEN value and the ELSE value, in that order.
      return std::make_unique<TQLVExprNodeCase>(
          nullptr, false, 1,
          List(std::make_unique<TQLVExprNodeComparison>(nullptr, doGT, Field(u"A"), Field(u"B"), true, false, false),
               Field(u"A"), Field(u"B")));
    case 2: return std::make_unique<TQLVExprNodeCoalesceFunction>(nullptr, List(Field(u"C"), Field(u"A")));
    default:
      return StrFn(doCONCAT, StrFn(doUPPER, Field(u"NAME")), StrConst("-"),
                   StrFn(doSUBString, Field(u"NAME"), IntConst(2), IntConst(3)));
  }
}

const char* const kSql[] = {"SELECT a * 3 + b - 7 FROM t", "SELECT CASE WHEN a > b THEN a ELSE b END FROM t",
                            "SELECT COALESCE(c, a) FROM t", "SELECT upper(name) || '-' || substr(name, 2, 3) FROM t"};

// Sums numbers, or the lengths of texts, so both sides do the same reading.
void BM_Tree(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  Table& t = Rows();
  P expr = Expression(kind);
  // Binding the cursor and adjusting the constants happen once, ahead of the loop, just as
  // BM_SQLite prepares its statement ahead of its own.
  expr->AssignCursor(&t.cursor);
  expr->AdjustConstantTypes();
  int64_t allocations = 0;
  for (auto _ : state) {
    // Counts only what is allocated while the rows are read. Each iteration overwrites the figure,
    // so the last one is reported, without the tree's construction.
    const int64_t before = gAllocations.load(std::memory_order_relaxed);
    // 64 bits are needed: a * 3 + b - 7 lies between -4007 and 3993, and a million such rows can
    // pass the 32-bit range.
    int64_t sum = 0;
    for (int i = 0; i < kRows; ++i) {
      expr->AssignCursorBuffer(t.Row(i));
      const TQLVVariant* v = expr->GetDataValue();
      sum += kind == 3 ? v->StrLen() : v->AsInteger();
    }
    allocations = gAllocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(sum);
  }
  state.counters["allocations"] = static_cast<double>(allocations);
}

void BM_SQLite(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(Sqlite(), kSql[kind], -1, &q, nullptr);
  for (auto _ : state) {
    int64_t sum = 0;
    while (sqlite3_step(q) == SQLITE_ROW) sum += kind == 3 ? sqlite3_column_bytes(q, 0) : sqlite3_column_int(q, 0);
    // Rewinds the statement so that the next iteration steps through the table from its first row
    // again.
    sqlite3_reset(q);
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(q);
}

// GROUP_CONCAT of n distinct short texts in one group.
void BM_GroupConcat(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  SetScratchTableFactory(&test::MakeMemoryScratchTable);
  Table& t = Rows();
  for (auto _ : state) {
    // A new node per iteration starts from an empty group; its construction and destruction are
    // therefore part of the time.
    TQLVExprNodeAggregated node(nullptr, doGROUP_CONCAT, false, Field(u"NAME"), false);
    node.AssignCursor(&t.cursor);
    node.Init();
    for (int i = 0; i < n; ++i) {
      node.AssignCursorBuffer(t.Row(i));
      node.Accumulate(1);
    }
    benchmark::DoNotOptimize(node.GetDataValue()->StrLen());
  }
}

// The text of a group of n values read after one more value came in: what
// a value costs the node itself. The new values sort last, so that the
// stand-in's array takes them without moving the others.
void BM_GroupConcatRead(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  SetScratchTableFactory(&test::MakeMemoryScratchTable);
  Table& t = Rows();
  auto arg = std::make_unique<TQLVExprNodeConst>(nullptr, false, false);
  // The node takes ownership of the constant, so this raw pointer is the way to change its value
  // afterwards. It is valid for as long as node lives.
  TQLVExprNodeConst* argument = arg.get();
  TQLVExprNodeAggregated node(nullptr, doGROUP_CONCAT, false, std::move(arg), false);
  TQLVVariant v(bftVarchar);
  node.Init();
  for (int i = 0; i < n; ++i) {
    v.SetAsString(t.names[static_cast<size_t>(i)]);
    argument->SetDataValue(v, true);
    node.Accumulate(1);
  }
  // The first read builds the whole text; the reads timed are the later
  // ones, which each follow one new value.
  benchmark::DoNotOptimize(node.GetDataValue()->StrLen());
  int i = 0;
  // 13 letters, at least 7 digits and the terminator take 21 bytes. Names have at most 12 letters,
  // so even "zzzzzzzzzzzz" sorts before these, and the zero padding keeps 9 before 10. i runs on
  // across iterations, so the values differ.
  char last[32];
  for (auto _ : state) {
    std::snprintf(last, sizeof last, "zzzzzzzzzzzzz%07d", i++);
    v.SetAsString(last);
    argument->SetDataValue(v, true);
    node.Accumulate(1);
    benchmark::DoNotOptimize(node.GetDataValue()->StrLen());
  }
}

// The library appends the argument to the name, which makes this "tree/arith/0"; main has to look
// it up in that form.
BENCHMARK(BM_Tree)->Name("tree/arith")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite)->Name("sqlite/arith")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tree)->Name("tree/case")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite)->Name("sqlite/case")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tree)->Name("tree/coalesce")->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite)->Name("sqlite/coalesce")->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tree)->Name("tree/text")->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite)->Name("sqlite/text")->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupConcat)->Name("group_concat/1e4")->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupConcat)->Name("group_concat/1e5")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupConcatRead)->Name("group_concat_read/1e4")->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupConcatRead)->Name("group_concat_read/1e5")->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qlv

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.Ratio("a * 3 + b - 7 per row, tree / SQLite SELECT", "tree/arith/0", "sqlite/arith/0", 1.0);
  reporter.Ratio("CASE WHEN a > b THEN a ELSE b END, tree / SQLite", "tree/case/1", "sqlite/case/1", 1.0);
  reporter.Ratio("COALESCE(c, a), tree / SQLite", "tree/coalesce/2", "sqlite/coalesce/2", 1.0);
  reporter.Ratio("UPPER(name) || '-' || SUBSTRING(name, 2, 3), tree / SQLite", "tree/text/3", "sqlite/text/3", 2.0);
  reporter.Ratio("GROUP_CONCAT growth with the stand-in table's ordered inserts, 10^5 / 10^4 values",
                 "group_concat/1e5/100000", "group_concat/1e4/10000");
  // The number of values grows tenfold between the two, so a read that rebuilt the whole text each
  // time would show up as a ratio of about ten.
  reporter.Ratio("GROUP_CONCAT text read after a new value, 10^5 / 10^4 values", "group_concat_read/1e5/100000",
                 "group_concat_read/1e4/10000", 15.0);
  return 0;
}
