#!/usr/bin/env bash
# Builds the benchmarks optimised (no sanitizers) and prints the comparison table: each row the
# launcher and the tool it is measured against, interleaved, medians, with the ratio. The
# generated data lives under the build folder and is removed when the table is printed.
#
#   scripts/bench.sh          the table
#   scripts/bench.sh --all    the table, then every Google Benchmark program
#
# BUILD_DIR (default build/bench), BUILD_JOBS (default: every processor), and the table's own
# variables (BENCH_RUNS, BENCH_CHECK_MB, BENCH_TORRENT_MB, BENCH_ROWS; see bench/table_bench.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD=${BUILD_DIR:-build/bench}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_TESTS=OFF >/dev/null
cmake --build "$BUILD" --parallel "${BUILD_JOBS:-$(nproc)}"

BENCH_DIR=${BENCH_DIR:-$BUILD} "$BUILD"/bench/table_bench

if [ "${1:-}" = "--all" ]; then
  shift
  for b in "$BUILD"/bench/*_bench; do
    [ -x "$b" ] || continue
    [ "$(basename "$b")" = table_bench ] && continue
    echo "== $(basename "$b")"
    "$b" "$@"
  done
fi
