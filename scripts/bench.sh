#!/usr/bin/env bash
# Builds the optimised flavour and runs the benchmarks, whose figures are
# printed.
#
#   ./scripts/bench.sh            a short set, about twelve minutes
#   ./scripts/bench.sh --full     every benchmark of every program
#
# Other arguments go to every benchmark program, after the set's own (so a
# --benchmark_filter of the caller's replaces the short set's). The run ends
# with one table: every ratio printed (our time / the reference's), its aim
# and whether it is met.
set -euo pipefail
cd "$(dirname "$0")/.."

full=0
args=()
for a in "$@"; do
  if [ "$a" = --full ]; then full=1; else args+=("$a"); fi
done

./scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DQLV_SANITIZE=OFF -DQLV_BUILD_TESTS=OFF -DQLV_BUILD_BENCH=ON >/dev/null
cmake --build build/release -j "$(nproc)"

# The short set: per program, the benchmarks whose pairs carry an aim, and a
# representative few of the rest.
declare -A short=(
  [bench_base_memory]='.'
  [bench_btree_tree]='^(ours|SQLite index): (sequential|random) int64'
  [bench_components_backup]='^BM_(Backup|Restore)/[01]$|CopyFile|Zlib'
  [bench_components_datasetbrowse]='.'
  [bench_components_datasetpost]='.'
  [bench_components_open]='.'
  [bench_compression_coders]='Zlib|Deflate|Inflate|BZip|BZ2|BLOBRead'
  [bench_compression_packstream]='.'
  [bench_containers_streams]='CRC32|Crc32'
  [bench_crypto_aestables]='Rijndael_128_Tables'
  [bench_crypto_ciphers]='^(Rijndael_256|Twofish_128|Twofish_256)/'
  [bench_crypto_hashes]='.'
  [bench_crypto_pages]='Rijndael_256|OpenSSL'
  [bench_expressions_dates]='.'
  [bench_expressions_lexer]='^(tokenize|scan for ;)'
  [bench_expressions_parsedfilter]='.'
  [bench_expressions_parser]='^(parse 2 KB|sqlite3_prepare_v2)'
  [bench_expressions_values]='.'
  [bench_os_text]='.'
  [bench_sql_ddl]='.'
  [bench_sql_dml]='.'
  [bench_storage_temporary]='.'
  [bench_storage_diskpages]='.'
  [bench_storage_cache]='.'
  [bench_storage_internalfile]='.'
  [bench_storage_tablelist]='.'
  [bench_storage_tablelock]='.'
  [bench_streams_writes]='^(MemoryStreamAppend|VectorAppend|TempFileOverwrite|TempFileAppend)/'
  [bench_tables_btreeindex]='.'
  [bench_tables_buffercache]='.'
  [bench_tables_constraints]='.'
  [bench_tables_disk]='10\^5 rows'
  [bench_tables_export]='.'
  [bench_tables_foreign_keys]='memory'
  [bench_tables_locks]='.'
  [bench_tables_memory]='^(ours|SQLite)|/0$|copy'
  [bench_tables_memstore]='.'
  [bench_tables_search]='.'
  [bench_tables_shared]='SQLite|retries 10'
  [bench_tables_transactions]='.'
  [bench_values_arithmetic]='LikeWorstCase|DateDiff'
  [bench_values_text]='Icu|PlatformCompare|Compare.*Varchar'
  [bench_vault_login]='.'
  [bench_vault_mainwindow]='.'
  [bench_vault_secrets]='.'
)
# Threads sharing a page record are the noisiest pairs on a busy machine.
# The disk tables' short set takes some 17 s per repetition and keeps its
# program's nine: with three, the machine's swings alone moved a ratio by a
# half.
declare -A short_repetitions=([bench_components_open]=9 [bench_crypto_pages]=5 [bench_btree_tree]=1 [bench_tables_disk]=9 [bench_tables_shared]=5)

summary=$(mktemp -d)
trap 'rm -rf "$summary"' EXIT

for b in build/release/bench/bench_*; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  opts=()
  if ((!full)); then
    [ -n "${short[$name]+set}" ] || continue
    opts=(--benchmark_filter="${short[$name]}" --benchmark_min_time=0.1
      --benchmark_repetitions="${short_repetitions[$name]:-3}")
  fi
  echo "== $name"
  QLV_BENCH_SUMMARY="$summary/$name.tsv" "$b" "${opts[@]}" "${args[@]}"
done

echo
echo "== every ratio: our time / reference time, best CPU time of the repetitions (below 1: ours is faster)"
for f in "$summary"/*.tsv; do
  [ -s "$f" ] || continue
  awk -F'\t' -v prog="$(basename "$f" .tsv)" '{ printf "%-26s %-72s %11s %11s %7s %5s %4s\n", prog, $1, $2, $3, $4, $5, $6 }' "$f"
done | awk 'BEGIN { printf "%-26s %-72s %11s %11s %7s %5s %4s\n", "program", "pair", "ours", "reference", "ratio", "aim", "met" }
            { print; if ($NF == "yes") met++; if ($NF == "yes" || $NF == "no") aimed++ }
            END { printf "\naims met: %d of %d\n", met, aimed }'
