#!/usr/bin/env bash
# Builds the tree under CMake's own build types with their own flags, as a
# packager or a new user configures it, so that what each optimiser and each
# compiler reports fails here and not on their machines:
#
#   Release         g++      -O3 -DNDEBUG   libraries, programs, benchmarks
#   RelWithDebInfo  clang++  -O2 -g         libraries, programs, benchmarks
#   Debug           clang++  -g             every target, the tests too
#
# g++ compiles the test code in scripts/test.sh's own build (always at -O0,
# whatever the type); clang compiles it here once. Each build goes to
# build/types/<type>; arguments name the types to build (default: all).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh

jobs=$(nproc)
types=("$@")
[ ${#types[@]} -gt 0 ] || types=(Release RelWithDebInfo Debug)
for type in "${types[@]}"; do
  case "$type" in
    Release) compiler=g++ tests=OFF ;;
    RelWithDebInfo) compiler=clang++ tests=OFF ;;
    Debug) compiler=clang++ tests=ON ;;
    *)
      echo "usage: $0 [Release|RelWithDebInfo|Debug]..." >&2
      exit 2
      ;;
  esac
  start=$(date +%s)
  cmake -S . -B "build/types/$type" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DCMAKE_CXX_COMPILER="$compiler" \
    -DQLV_SANITIZE=OFF -DQLV_BUILD_TESTS="$tests" -DQLV_BUILD_BENCH=ON >/dev/null
  cmake --build "build/types/$type" -j "$jobs"
  echo "build $type ($compiler): $(($(date +%s) - start)) s"
done
