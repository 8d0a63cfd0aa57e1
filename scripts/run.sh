#!/usr/bin/env bash
# Builds the optimised flavour and runs the program. Until the vault application
# exists, the program is the set of benchmarks, whose figures are printed.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DQLV_SANITIZE=OFF -DQLV_BUILD_TESTS=OFF -DQLV_BUILD_BENCH=ON >/dev/null
cmake --build build/release -j "$(nproc)"
for b in build/release/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
