#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over every source file under src/ and fails on
# any finding. Needs a configured and built tree (its compile_commands.json and generated files):
#   scripts/check-tidy.sh [build-dir]     (default build/debug)
# TIDY_JOBS sets how many files are checked at once (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${1:-build/debug}

if [ ! -f "$BUILD/compile_commands.json" ]; then
  echo "check-tidy: no $BUILD/compile_commands.json; configure that build first" >&2
  exit 2
fi

# The database records GCC's command lines; clang refuses the options only GCC knows, so they
# are taken out of a copy of it.
DB="$BUILD/tidy"
mkdir -p "$DB"
sed -e 's/ -fno-lifetime-dse//g' -e 's/ -Wno-tsan//g' "$BUILD/compile_commands.json" \
  >"$DB/compile_commands.json"

# Only our own sources: the generated ones under the build folder hold packed data, not code.
run-clang-tidy -p "$DB" -quiet -j "${TIDY_JOBS:-$(nproc)}" "^$ROOT/src/"
