#!/usr/bin/env bash
# Fails when any of the project's own C++ files differs from what clang-format makes of it, so a
# CI run stops within seconds instead of after the long builds. Only tracked files count:
# generated sources under build/ are never formatted by hand.
#   scripts/check-format.sh         check, list every difference, exit non-zero if any
#   scripts/check-format.sh --fix   format all of those files in place
# To format only the lines you changed, use git clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."

MODE=(--dry-run -Werror)
if [ "${1:-}" = "--fix" ]; then MODE=(-i); fi

PATHSPECS=()
for dir in src tests tools bench fuzz; do
  PATHSPECS+=("$dir/*.cpp" "$dir/*.h" "$dir/*.hpp" "$dir/*.cc" "$dir/*.c")
done

git ls-files -z -- "${PATHSPECS[@]}" | xargs -0 -r clang-format "${MODE[@]}"
