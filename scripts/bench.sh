#!/usr/bin/env bash
# Builds the benchmarks optimised (no sanitizers) and prints the comparison table: each row the
# launcher and the tool it is measured against in interleaved pairs, with the medians, the
# median ratio, its spread (the lowest and highest ratio of one pair) and the goal. The
# generated data lives under the build folder and is removed when the table is printed.
#
#   scripts/bench.sh          the table
#   scripts/bench.sh --all    the table, then every Google Benchmark program
#   scripts/bench.sh --quick  the table at small sizes and few pairs (a couple of minutes):
#                             shows that every row works, its figures are not the goals'
#
# BUILD_DIR (default build/bench), BUILD_JOBS (default: every processor), and the table's own
# variables (see bench/table_bench.cpp):
#   BENCH_RUNS        pairs per row (5)
#   BENCH_CHECK_MB    the generated game of the full-check rows (2048)
#   BENCH_TORRENT_MB  the web-seed download (2048)
#   BENCH_MEMORY_MB   the web-seed download whose peak memory is taken (8192), in
#                     BENCH_MEMORY_RUNS pairs (3)
#   BENCH_PEER_MB     the large peer-only patch (256; the small one is 1 MiB)
#   BENCH_PEER_STARTS pairs of the 1 MiB peer-only patch (20)
#   BENCH_IDLE_S      one idle stretch in seconds (60), BENCH_IDLE_RUNS stretches (3)
#   BENCH_RESERVE_S   one run of the reserve row in seconds (40)
#   BENCH_ROWS        a subset of check,cold,torrent,memory,peer,idle,xml,chain,reserve
# The anchors lighttpd, aria2c, opentracker and openssl are installed here when missing (as
# root, or through sudo); without them the web seed is the loopback test server in its own
# process and the rows that need the others are printed as skipped. The full table takes
# about half an hour and 20 GiB of free space under BENCH_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

# The benchmark's own yardsticks, never needed to build or test the launcher.
bench_tools=()
for tool in lighttpd:lighttpd aria2c:aria2 opentracker:opentracker openssl:openssl; do
  command -v "${tool%%:*}" >/dev/null 2>&1 || bench_tools+=("${tool##*:}")
done
if [ ${#bench_tools[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo -n"; fi
  echo "installing the benchmark's anchors: ${bench_tools[*]}"
  if ! { $SUDO apt-get update -qq &&
         DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
           "${bench_tools[@]}" >/dev/null; }; then
    echo "could not install ${bench_tools[*]}: the rows that need them are skipped" >&2
  fi
fi

QUICK=0
if [ "${1:-}" = "--quick" ]; then
  QUICK=1
  shift
fi
if [ "$QUICK" = 1 ]; then
  export BENCH_RUNS=${BENCH_RUNS:-3} BENCH_CHECK_MB=${BENCH_CHECK_MB:-64}
  export BENCH_TORRENT_MB=${BENCH_TORRENT_MB:-32} BENCH_PEER_MB=${BENCH_PEER_MB:-8}
  export BENCH_MEMORY_MB=${BENCH_MEMORY_MB:-64} BENCH_MEMORY_RUNS=${BENCH_MEMORY_RUNS:-2}
  export BENCH_PEER_STARTS=${BENCH_PEER_STARTS:-4}
  export BENCH_IDLE_S=${BENCH_IDLE_S:-5} BENCH_IDLE_RUNS=${BENCH_IDLE_RUNS:-2}
  export BENCH_RESERVE_S=${BENCH_RESERVE_S:-20}
fi

BUILD=${BUILD_DIR:-build/bench}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_TESTS=OFF >/dev/null
cmake --build "$BUILD" --parallel "${BUILD_JOBS:-$(nproc)}"

BENCH_BUILD=$BUILD BENCH_DIR=${BENCH_DIR:-$BUILD} "$BUILD"/bench/table_bench

if [ "${1:-}" = "--all" ]; then
  shift
  for b in "$BUILD"/bench/*_bench; do
    [ -x "$b" ] || continue
    [ "$(basename "$b")" = table_bench ] && continue
    echo "== $(basename "$b")"
    "$b" "$@"
  done
fi
