#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test: the threaded tests (named
# "Threads...") under ThreadSanitizer, and all tests under AddressSanitizer and
# UndefinedBehaviorSanitizer (display tests under a virtual X server).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

TSAN_BUILD=${TSAN_BUILD_DIR:-build/tsan}
cmake -S . -B "$TSAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLAUNCHER_TSAN=ON \
  -DLAUNCHER_BENCH=OFF >/dev/null
cmake --build "$TSAN_BUILD"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$TSAN_BUILD" -R Threads --output-on-failure \
  -j"$(nproc)" --no-tests=ignore

BUILD=${BUILD_DIR:-build/test}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLAUNCHER_SANITIZE=ON >/dev/null
cmake --build "$BUILD"
xvfb-run -a ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)"
