#!/usr/bin/env bash
# Builds every test with AddressSanitizer and UndefinedBehaviorSanitizer and runs them,
# then the fuzz targets' short runs (scripts/fuzz.sh; QLV_FUZZ=0 leaves them out),
# then compiles the tree under CMake's Release and RelWithDebInfo types
# (scripts/build-types.sh; QLV_BUILD_TYPES=0 leaves that out).
# With QLV_PRUNE_BUILDS=true (.ci/run sets it) each build tree goes once its
# step has passed: CI throws the checkout away afterwards, and its disk has
# been full enough to fail a link.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
jobs=$(nproc)
prune=${QLV_PRUNE_BUILDS:-false}
export QLV_PRUNE_BUILDS=$prune
# The compiler cache finds what another checkout compiled: paths inside this
# one count from its top, and the build directory's own path is not part of
# a compile's key.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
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
status=0
(cd build/asan && ctest -j "$jobs" --output-on-failure --timeout 600 "$@") || status=$?
# ctest lists a test that skipped, not a case that skipped inside a batch
# whose other cases ran.
skipped=$(awk '/^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); test = $0 }
  /^\[  SKIPPED \] [^ ]+$/ && test ~ /\.\* of / { print "  " substr($0, 14) " (in " test ")" }' \
  build/asan/Testing/Temporary/LastTest.log 2>/dev/null || true)
if [ -n "$skipped" ]; then
  echo "Cases skipped inside batches:"
  echo "$skipped"
fi
((status == 0)) || exit "$status"
[ "$prune" != true ] || rm -rf build/asan
# The fuzz targets, built apart with clang, each for its fixed number of runs.
if [ "${QLV_FUZZ:-1}" != 0 ]; then
  ./scripts/fuzz.sh
  [ "$prune" != true ] || rm -rf build/fuzz
fi
# What the optimiser of each standard type reports, with both compilers.
if [ "${QLV_BUILD_TYPES:-1}" != 0 ]; then
  ./scripts/build-types.sh --objects Release:g++ RelWithDebInfo:clang++
fi
