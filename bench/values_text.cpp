// Speed of the typed value's hot paths: comparison (same type and mixed),
// casts, same-type setters and the row hash. The 20-character text compares
// are printed over a bare ICU collator compare of the same strings, which is
// the floor any locale-order comparison pays.
#include <benchmark/benchmark.h>
#include <unicode/ucol.h>

#include <string>

#include "bench/BenchTiming.h"
#include "bench/RatioReporter.h"
#include "engine/values/QLVVariant.h"
#include "platform/os/QLVText.h"

namespace {

using qlv::TQLVVariant;
using qlv::bench::NsPerOp;

// The two texts agree in their first 19 characters and differ only in the last, 4 against 3, so a
// compare can't settle the order before it reaches position 20. kWideA sorts after kWideB.
const std::u16string kWideA = u"Kontoauszug Mai 2024";
const std::u16string kWideB = u"Kontoauszug Mai 2023";

// The collator is opened once before the loop, so the figure holds the bare compare and none of
// the setup.
void BM_IcuCollatorCompare20(benchmark::State& state) {
  UErrorCode err = U_ZERO_ERROR;
  UCollator* coll = ucol_open("root", &err);
  // Spaces count as characters in their own right here instead of being skipped, so the two blanks
  // in each text take part in the compare.
  ucol_setAttribute(coll, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &err);
  // Tertiary strength also tells accents and upper from lower case apart, not just base letters.
  ucol_setAttribute(coll, UCOL_STRENGTH, UCOL_TERTIARY, &err);
  // DoNotOptimize keeps the compiler from dropping a compare whose result nobody reads. The
  // lengths are passed, so ICU needs no search for a terminator.
  for (auto _ : state)
    benchmark::DoNotOptimize(ucol_strcoll(coll, kWideA.data(), static_cast<int32_t>(kWideA.size()), kWideB.data(),
                                          static_cast<int32_t>(kWideB.size())));
  ucol_close(coll);
  NsPerOp(state);
}

// The platform's locale comparison alone, to show what the value adds.
void BM_PlatformCompareWide20(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qlv::CompareWide(kWideA, kWideB, false));
  NsPerOp(state);
}

// Shared timing loop of the compare benchmarks. Callers fill both values first, so setters and
// text conversions stay outside the measured part.
void Compare(benchmark::State& state, const TQLVVariant& a, const TQLVVariant& b) {
  for (auto _ : state) benchmark::DoNotOptimize(a.Compare(b));
  NsPerOp(state);
}

void BM_CompareInt32(benchmark::State& state) {
  TQLVVariant a, b;
  a.SetAsInteger(123456);
  b.SetAsInteger(123457);
  Compare(state, a, b);
}

// Same numbers as BM_CompareInt32, but the right one is set as 64-bit, so the gap between the two
// figures is the price of mixing integer widths.
void BM_CompareInt32WithInt64(benchmark::State& state) {
  TQLVVariant a, b;
  a.SetAsInteger(123456);
  b.SetAsInt64(123457);
  Compare(state, a, b);
}

void BM_CompareDouble(benchmark::State& state) {
  TQLVVariant a, b;
  a.SetAsDouble(1.25);
  b.SetAsDouble(1.5);
  Compare(state, a, b);
}

// Keeps the left value of BM_CompareDouble and puts an integer on the right, which adds the
// mixed-type path to the compare.
void BM_CompareDoubleWithInt32(benchmark::State& state) {
  TQLVVariant a, b;
  a.SetAsDouble(1.25);
  b.SetAsInteger(2);
  Compare(state, a, b);
}

// Narrowing to ANSI happens once per operand before the loop. Only the compare of the finished
// values is timed.
void BM_CompareVarchar20(benchmark::State& state) {
  TQLVVariant a, b;
  a.SetAsString(qlv::WideToAnsi(kWideA));
  b.SetAsString(qlv::WideToAnsi(kWideB));
  Compare(state, a, b);
}

void BM_CompareWideVarchar20(benchmark::State& state) {
  TQLVVariant a, b;
  a.SetAsWideString(kWideA);
  b.SetAsWideString(kWideB);
  Compare(state, a, b);
}

// Only the right value is wide. Whatever the compare does to bring the two text types together is
// repeated in each round and belongs to the figure.
void BM_CompareVarcharWithWideVarchar20(benchmark::State& state) {
  TQLVVariant a, b;
  a.SetAsString(qlv::WideToAnsi(kWideA));
  b.SetAsWideString(kWideB);
  Compare(state, a, b);
}

// One operation is the whole round trip: set the integer, cast to text, cast back. The figure is
// therefore not the cost of a single cast.
void BM_CastInt32ToTextAndBack(benchmark::State& state) {
  TQLVVariant v;
  for (auto _ : state) {
    // Setting the value anew starts each round from the same integer, whatever the casts before
    // left behind.
    v.SetAsInteger(1234567);
    v.Cast(qlv::bftVarchar);
    v.Cast(qlv::bftSignedInt32);
    benchmark::DoNotOptimize(v.PData());
  }
  NsPerOp(state);
}

void BM_SetAsIntegerSameType(benchmark::State& state) {
  TQLVVariant v;
  // This first call gives the value its type outside the loop, so the timed calls only replace an
  // integer with an integer.
  v.SetAsInteger(0);
  int32_t i = 0;
  for (auto _ : state) {
    // The number changes each round (1, 2, 3), so no call stores what is already there.
    v.SetAsInteger(++i);
    benchmark::DoNotOptimize(v.PData());
  }
  NsPerOp(state);
}

void BM_SetAsDoubleSameType(benchmark::State& state) {
  TQLVVariant v;
  v.SetAsDouble(0);
  double d = 0;
  for (auto _ : state) {
    // Steps of 0.5 give a new value each round: 0.5, 1.0, 1.5.
    v.SetAsDouble(d += 0.5);
    benchmark::DoNotOptimize(v.PData());
  }
  NsPerOp(state);
}

void BM_AsIntegerSameType(benchmark::State& state) {
  TQLVVariant v;
  v.SetAsInteger(77);
  for (auto _ : state) benchmark::DoNotOptimize(v.AsInteger());
  NsPerOp(state);
}

void BM_HashInt32(benchmark::State& state) {
  TQLVVariant v;
  v.SetAsInteger(123456);
  for (auto _ : state) benchmark::DoNotOptimize(v.GetBinaryHash());
  NsPerOp(state);
}

// Hashes the 20-character text, to be read beside BM_HashInt32 for what the longer content costs.
void BM_HashVarchar20(benchmark::State& state) {
  TQLVVariant v;
  v.SetAsString(qlv::WideToAnsi(kWideA));
  for (auto _ : state) benchmark::DoNotOptimize(v.GetBinaryHash());
  NsPerOp(state);
}

// BENCHMARK registers each function under its own name. The ratios in main look results up by
// these names as strings, so a renamed function needs its string changed there too.
BENCHMARK(BM_IcuCollatorCompare20);
BENCHMARK(BM_PlatformCompareWide20);
BENCHMARK(BM_CompareInt32);
BENCHMARK(BM_CompareInt32WithInt64);
BENCHMARK(BM_CompareDouble);
BENCHMARK(BM_CompareDoubleWithInt32);
BENCHMARK(BM_CompareVarchar20);
BENCHMARK(BM_CompareWideVarchar20);
BENCHMARK(BM_CompareVarcharWithWideVarchar20);
BENCHMARK(BM_CastInt32ToTextAndBack);
BENCHMARK(BM_SetAsIntegerSameType);
BENCHMARK(BM_SetAsDoubleSameType);
BENCHMARK(BM_AsIntegerSameType);
BENCHMARK(BM_HashInt32);
BENCHMARK(BM_HashVarchar20);

}  // namespace

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  qlv::bench::RatioReporter reporter;
  // The run must come before the ratios, which are worked out from the results this reporter has
  // collected.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The first name is the measured side and the second the floor: 150 ns over 100 ns would give
  // 1.5.
  reporter.Ratio("Platform CompareWide, 20 chars / ICU ucol_strcoll", "BM_PlatformCompareWide20",
                 "BM_IcuCollatorCompare20");
  reporter.Ratio("Value compare VARCHAR, 20 chars / ICU ucol_strcoll", "BM_CompareVarchar20",
                 "BM_IcuCollatorCompare20");
  reporter.Ratio("Value compare wide VARCHAR, 20 chars / ICU ucol_strcoll", "BM_CompareWideVarchar20",
                 "BM_IcuCollatorCompare20");
  reporter.Ratio("Value compare VARCHAR with wide, 20 chars / ICU ucol_strcoll", "BM_CompareVarcharWithWideVarchar20",
                 "BM_IcuCollatorCompare20");
  benchmark::Shutdown();
  return 0;
}
