#!/usr/bin/env bash
# Real fuzzing with clang's libFuzzer: scripts/fuzz.sh <name> [libFuzzer options...]
# where <name> is a fuzz/<name>_fuzz.cpp entry point; new inputs land in build/fuzz-corpus/<name>.
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:?usage: scripts/fuzz.sh <name> [options]}; shift
bash scripts/install-deps.sh
BUILD=${BUILD_DIR:-build/fuzz}
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLAUNCHER_TESTS=OFF -DLAUNCHER_BENCH=OFF -DLAUNCHER_FUZZ=ON >/dev/null
cmake --build "$BUILD" --target "fuzz_$name"
mkdir -p "build/fuzz-corpus/$name"
"$BUILD/fuzz/fuzz_$name" "build/fuzz-corpus/$name" "fuzz/corpus/$name" "$@"
