#!/usr/bin/env bash
# Builds every test with AddressSanitizer and UndefinedBehaviorSanitizer and runs them,
# then the fuzz targets' short runs (scripts/fuzz.sh; QLV_FUZZ=0 leaves them out).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
jobs=$(nproc)
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DQLV_SANITIZE=ON -DQLV_BUILD_TESTS=ON -DQLV_BUILD_BENCH=OFF >/dev/null
cmake --build build/asan -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LC_ALL=C.UTF-8
# The cheap cases of a suite share a few processes (cmake/QLVTestCases.cmake).
export QLV_CASE_BATCHES=${QLV_CASE_BATCHES:-1}
# A first run starts the longest cases first from the times kept with the
# tests; later runs go by the times ctest records itself.
costs=build/asan/Testing/Temporary/CTestCostData.txt
if [ ! -f "$costs" ]; then
  mkdir -p "$(dirname "$costs")"
  cp tests/ctest-costs.txt "$costs"
fi
(cd build/asan && ctest -j "$jobs" --output-on-failure --timeout 600 "$@")
# The fuzz targets, built apart with clang, each for its fixed number of runs.
if [ "${QLV_FUZZ:-1}" != 0 ]; then
  ./scripts/fuzz.sh
fi
