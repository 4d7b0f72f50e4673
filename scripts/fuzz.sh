#!/usr/bin/env bash
# Real fuzzing with clang's libFuzzer, where <name> is a fuzz/<name>_fuzz.cpp entry point and
# new inputs land in build/fuzz-corpus/<name>:
#   scripts/fuzz.sh <name> [libFuzzer options...]
#   scripts/fuzz.sh --all SECONDS [libFuzzer options...]   every target in turn, SECONDS each,
#                                                            then runs and coverage per target
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: scripts/fuzz.sh <name> [options] | scripts/fuzz.sh --all SECONDS [options]"
first=${1:?$usage}; shift
if [[ $first == --all ]]; then
  seconds=${1:?$usage}; shift
  names=()
  for source in fuzz/*_fuzz.cpp; do
    name=$(basename "$source" _fuzz.cpp)
    names+=("$name")
  done
else
  names=("$first")
fi

bash scripts/install-deps.sh
BUILD=${BUILD_DIR:-build/fuzz}
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLAUNCHER_TESTS=OFF -DLAUNCHER_BENCH=OFF -DLAUNCHER_FUZZ=ON >/dev/null
cmake --build "$BUILD" --target "${names[@]/#/fuzz_}"

# A target may come with a dictionary of tokens its input is made of (fuzz/<name>.dict).
dict_for() { if [[ -f fuzz/$1.dict ]]; then echo "-dict=fuzz/$1.dict"; fi; }

if [[ $first != --all ]]; then
  mkdir -p "build/fuzz-corpus/$first"
  exec "$BUILD/fuzz/fuzz_$first" "build/fuzz-corpus/$first" "fuzz/corpus/$first" \
    $(dict_for "$first") "$@"
fi

# One target after the other; a target that finds a fault does not stop the others, and the
# summary says which one did (its input is kept under build/fuzz-logs).
mkdir -p build/fuzz-logs
summary=()
failed=0
for name in "${names[@]}"; do
  mkdir -p "build/fuzz-corpus/$name"
  log="build/fuzz-logs/$name.log"
  echo "== $name: ${seconds}s"
  status=ok
  if ! "$BUILD/fuzz/fuzz_$name" "build/fuzz-corpus/$name" "fuzz/corpus/$name" \
      -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="build/fuzz-logs/$name-" $(dict_for "$name") "$@" >"$log" 2>&1; then
    status="FAILED (see $log)"
    failed=1
  fi
  # The last status line carries the coverage: "#runs DONE cov: N ft: N corp: ...".
  last=$(grep -E '^#[0-9]+[[:space:]]' "$log" | tail -n 1 || true)
  runs=$(grep -E '^stat::number_of_executed_units:' "$log" | awk '{print $2}' || true)
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
  line=$(printf '%-18s runs: %-10s cov: %-6s ft: %-7s %s' "$name" "${runs:-?}" "${cov:-?}" \
    "${ft:-?}" "$status")
  echo "$line"
  summary+=("$line")
done
echo
echo "== summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
