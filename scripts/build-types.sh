#!/usr/bin/env bash
# Builds the tree under CMake's own build types with their own flags, as a
# packager or a new user configures it, so that what each optimiser and each
# compiler reports fails here and not on their machines:
#
#   Release:g++             -O3 -DNDEBUG   libraries, programs, benchmarks
#   Release:clang++         -O3 -DNDEBUG   libraries, programs, benchmarks
#   RelWithDebInfo:clang++  -O2 -g         libraries, programs, benchmarks
#   Debug:clang++           -g             every target, the tests too
#
# g++ compiles the test code in scripts/test.sh's own build (always at -O0,
# whatever the type); clang compiles it here once. Each build goes to
# build/types/<type>-<compiler>; arguments name the builds, as TYPE:COMPILER
# (default: the four above), for example scripts/build-types.sh Debug:g++.
# With --objects first, each build compiles every object and links nothing:
# what a compiler reports is all there, and no time goes to linking.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh

jobs=$(nproc)
objects=false
if [ "${1:-}" = --objects ]; then
  objects=true
  shift
fi
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(Release:g++ Release:clang++ RelWithDebInfo:clang++ Debug:clang++)
for build in "${builds[@]}"; do
  type=${build%%:*}
  compiler=${build#*:}
  case "$type:$compiler" in
    Release:* | RelWithDebInfo:* | MinSizeRel:*) tests=OFF ;;
    Debug:*) tests=ON ;;
    *) type=bad ;;
  esac
  case "$compiler" in
    g++ | clang++) ;;
    *) type=bad ;;
  esac
  if [ "$type" = bad ] || [ "$build" = "$type" ]; then
    echo "usage: $0 [--objects] [Release|RelWithDebInfo|MinSizeRel|Debug:g++|clang++]..." >&2
    exit 2
  fi
  start=$(date +%s)
  dir=build/types/$type-$compiler
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DCMAKE_CXX_COMPILER="$compiler" \
    -DQLV_SANITIZE=OFF -DQLV_BUILD_TESTS="$tests" -DQLV_BUILD_BENCH=ON >/dev/null
  if $objects; then
    mapfile -t targets < <(ninja -C "$dir" -t targets all | awk -F: '/\.o: / { print $1 }')
    ninja -C "$dir" -j "$jobs" "${targets[@]}"
  else
    cmake --build "$dir" -j "$jobs"
  fi
  echo "build $type ($compiler): $(($(date +%s) - start)) s"
done
