#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (ASan + UBSan) into
# build/fuzz and runs them.
#
#   scripts/fuzz.sh                          every target for its fixed number of
#                                            runs from its seeds, fixed random seed
#   scripts/fuzz.sh long [SECONDS] [NAME...] each (or each named) target for
#                                            SECONDS (600), random seed; the inputs
#                                            it finds stay in build/fuzz/corpus/
#   scripts/fuzz.sh seeds                    rewrites the seeds of every target in
#                                            tests/fuzz/corpus/ from the engine
#   scripts/fuzz.sh run NAME INPUT...        runs one target on the given inputs
#
# A failing run leaves its input in build/fuzz/artifacts/ and its log in
# build/fuzz/logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh

mode=${1:-short}
build=build/fuzz
jobs=$(nproc)
# The locale is part of a compile's key in the compiler cache: the build
# runs under the one the whole-suite run gives it, so either fills the
# cache for the other.
export LC_ALL=C.UTF-8
cmake -S tests/fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
symbolizer=$(command -v llvm-symbolizer || command -v llvm-symbolizer-14 || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH=$symbolizer

# name runs, one target a line
mapfile -t targets <"$build/targets.txt"
corpus=tests/fuzz/corpus

case "$mode" in
  seeds)
    for line in "${targets[@]}"; do
      name=${line%% *}
      mkdir -p "$corpus/$name"
      rm -f "$corpus/$name"/seed-*
      "$build/$name" --write-seeds="$corpus/$name"
    done
    exit 0
    ;;
  run)
    name=$2
    shift 2
    exec "$build/$name" "$@"
    ;;
  short | long) ;;
  *)
    echo "usage: $0 [long [SECONDS] [NAME...] | seeds | run NAME INPUT...]" >&2
    exit 2
    ;;
esac

seconds=600
if [ "$mode" = long ]; then
  shift
  if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
  fi
  if [ $# -gt 0 ]; then
    wanted=" $* "
    selected=()
    for line in "${targets[@]}"; do
      [[ $wanted == *" ${line%% *} "* ]] && selected+=("$line")
    done
    targets=("${selected[@]}")
  fi
fi

mkdir -p "$build/logs" "$build/artifacts"

# The targets that load database files write one for every input and the
# engine flushes it: on a disk that costs them as much as the loading does.
# Unless the caller chose a folder, they write into memory.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  TMPDIR=$(mktemp -d /dev/shm/qlv-fuzz.XXXXXX)
  export TMPDIR
  trap 'rm -rf "$TMPDIR"' EXIT
fi

# One target: the new inputs go to the first directory, the seeds are read
# from the second. Exit status 0 when it ran clean.
fuzz_one() {
  local name=$1 runs=$2 work limits
  limits=(-timeout=30 -rss_limit_mb=2048 -malloc_limit_mb=512 -artifact_prefix="$build/artifacts/$name-")
  if [ "$mode" = short ]; then
    work="$build/work/$name"
    rm -rf "$work"
    mkdir -p "$work"
    "$build/$name" -runs="$runs" -seed=1 "${limits[@]}" "$work" "$corpus/$name"
  else
    work="$build/corpus/$name"
    mkdir -p "$work"
    "$build/$name" -max_total_time="$seconds" "${limits[@]}" "$work" "$corpus/$name"
  fi
}

passed=0
failed=0
running=0
for line in "${targets[@]}"; do
  read -r name runs <<<"$line"
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  rm -f "$build/logs/$name.status"
  (
    status=0
    fuzz_one "$name" "$runs" >"$build/logs/$name.log" 2>&1 || status=$?
    echo "$status" >"$build/logs/$name.status"
  ) &
  running=$((running + 1))
done
wait
for line in "${targets[@]}"; do
  name=${line%% *}
  if [ "$(cat "$build/logs/$name.status" 2>/dev/null)" = 0 ]; then
    passed=$((passed + 1))
    echo "fuzz $name: $(grep -Eo 'Done [0-9]+ runs in [0-9]+ second' "$build/logs/$name.log" | tail -1)(s)"
  else
    failed=$((failed + 1))
    echo "fuzz $name: FAILED (log: $build/logs/$name.log)"
    tail -n 40 "$build/logs/$name.log"
  fi
done
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
