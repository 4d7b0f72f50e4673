#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test in the three builds that matter:
#   0. the libFuzzer build of scripts/fuzz.sh, the one build with clang: code that GCC takes and
#      clang does not link shows here first; each entry point replays its seed corpus once;
#   1. Debug with AddressSanitizer and UndefinedBehaviorSanitizer (memory and UB faults);
#   2. Release without sanitizers, the build users get: run twice with every core busy, since
#      timing and optimiser faults show only there;
#   3. Debug with ThreadSanitizer, the whole suite.
# Display tests run under a virtual X server. Each build also replays the fuzz seed corpora.
# Before them, in seconds, the formatting check; after the first build, clang-tidy over src/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/check-format.sh

JOBS=$(nproc)
LAUNCHER=ccache
command -v ccache >/dev/null 2>&1 || LAUNCHER=""
configure() {  # build-dir, options...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja ${LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$LAUNCHER} \
    ${LAUNCHER:+-DCMAKE_C_COMPILER_LAUNCHER=$LAUNCHER} "$@" >/dev/null
  cmake --build "$dir"
}
run_suite() {  # build-dir, label
  echo "=== $2: $(ctest --test-dir "$1" -N | tail -1)"
  xvfb-run -a ctest --test-dir "$1" --output-on-failure -j"$JOBS"
}

FUZZ_BUILD=${FUZZ_BUILD_DIR:-build/fuzz}
configure "$FUZZ_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DLAUNCHER_FUZZ=ON -DLAUNCHER_TESTS=OFF -DLAUNCHER_BENCH=OFF
fuzzers=$(cd "$FUZZ_BUILD/fuzz" && pwd)
corpora=$PWD/fuzz/corpus
names=()
for source in fuzz/*_fuzz.cpp; do names+=("$(basename "$source" _fuzz.cpp)"); done
echo "=== libFuzzer (clang): ${#names[@]} entry points replay their seed corpora"
# In a folder of their own: what an input makes the program write stays out of the checkout.
scratch=$(mktemp -d)
log=$(mktemp)
for name in "${names[@]}"; do
  if ! (cd "$scratch" && "$fuzzers/fuzz_$name" -runs=0 "$corpora/$name") >"$log" 2>&1; then
    cat "$log"
    echo "fuzz_$name failed on its seed corpus"
    exit 1
  fi
done
rm -rf "$scratch" "$log"

BUILD=${BUILD_DIR:-build/test}
configure "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DLAUNCHER_SANITIZE=ON
echo "=== clang-tidy over src/"
bash scripts/check-tidy.sh "$BUILD"
run_suite "$BUILD" "ASan+UBSan Debug"

RELEASE_BUILD=${RELEASE_BUILD_DIR:-build/release}
configure "$RELEASE_BUILD" -DCMAKE_BUILD_TYPE=Release
run_suite "$RELEASE_BUILD" "Release, first run"
run_suite "$RELEASE_BUILD" "Release, second run"

# GLib, GIO, fontconfig, pango and X11 are not instrumented: their own locking is invisible to
# ThreadSanitizer, so reports that start there are ignored. Our own code is never suppressed.
TSAN_BUILD=${TSAN_BUILD_DIR:-build/tsan}
configure "$TSAN_BUILD" -DCMAKE_BUILD_TYPE=Debug -DLAUNCHER_TSAN=ON -DLAUNCHER_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 allocator_may_return_null=1 suppressions=$(pwd)/cmake/tsan.supp" \
  run_suite "$TSAN_BUILD" "ThreadSanitizer"
