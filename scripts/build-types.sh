#!/usr/bin/env bash
# Builds the tree under CMake's own build types with their own flags, as a
# packager or a new user configures it, so that what each optimiser and each
# compiler reports fails here and not on their machines. Arguments name the
# builds as TYPE:COMPILER; by default every standard type with each compiler:
#
#   Release         -O3 -DNDEBUG
#   RelWithDebInfo  -O2 -g -DNDEBUG
#   Debug           -g
#
# Each builds the libraries, programs and benchmarks; clang builds the tests
# too, and g++ builds them under Debug (they compile at -O0 whatever the
# type, and scripts/test.sh builds them with g++ as well). Each build goes to
# build/types/<type>-<compiler>. With --objects first, each build compiles
# every object and links only the vault's programs, which its tests' objects
# wait for: what a compiler reports is all there, and no time goes to
# linking. With clang its libraries compile in the sanitized build's
# batches of eight (cmake/QLVTargets.cmake), each file's warnings still
# reported; g++ at -O3 inlines one file's functions into another's in a
# batch and then reports what no lone compile, a packager's, would. CI
# runs `--objects Release:g++ RelWithDebInfo:clang++`: with the sanitized
# build of the tests (CMake's Debug type with g++) each type is compiled
# once there, by both compilers between them. With QLV_PRUNE_BUILDS=true
# each build tree goes once it has built.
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
[ ${#builds[@]} -gt 0 ] ||
  builds=(Release:g++ Release:clang++ RelWithDebInfo:g++ RelWithDebInfo:clang++ Debug:g++ Debug:clang++)
for build in "${builds[@]}"; do
  type=${build%%:*}
  compiler=${build#*:}
  case "$type" in
    Release | RelWithDebInfo | MinSizeRel | Debug) ;;
    *) type=bad ;;
  esac
  case "$compiler" in
    g++ | clang++) ;;
    *) type=bad ;;
  esac
  tests=OFF
  if [ "$compiler" = clang++ ] || [ "$type" = Debug ]; then tests=ON; fi
  batch=0
  if $objects && [ "$compiler" = clang++ ]; then batch=8; fi
  if [ "$type" = bad ] || [ "$build" = "$type" ]; then
    echo "usage: $0 [--objects] [Release|RelWithDebInfo|MinSizeRel|Debug:g++|clang++]..." >&2
    exit 2
  fi
  start=$(date +%s)
  dir=build/types/$type-$compiler
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DCMAKE_CXX_COMPILER="$compiler" \
    -DQLV_SANITIZE=OFF -DQLV_BUILD_TESTS="$tests" -DQLV_BUILD_BENCH=ON -DQLV_SOURCE_BATCH="$batch" >/dev/null
  if $objects; then
    mapfile -t targets < <(ninja -C "$dir" -t targets all | awk -F: '/\.o: / { print $1 }')
    ninja -C "$dir" -j "$jobs" "${targets[@]}"
  else
    cmake --build "$dir" -j "$jobs"
  fi
  echo "build $type ($compiler): $(($(date +%s) - start)) s"
  [ "${QLV_PRUNE_BUILDS:-false}" != true ] || rm -rf "$dir"
done
