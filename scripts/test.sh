#!/usr/bin/env bash
# Builds everything and runs the whole test suite under Wine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
BUILD_DIR="${BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
export DISPLAY="$("$root/scripts/prefix.sh" "$BUILD_DIR")"
export BUILD_DIR
cd "$BUILD_DIR"
start=$(date +%s)
set +e
ctest --output-on-failure --timeout 600 "$@" | tee ctest.log
status=${PIPESTATUS[0]}
set -e
# One line at the end says how it went.
result="$(grep -E 'tests passed|tests failed out of|No tests were found' ctest.log | tail -1)"
echo "Tavrin test suite: ${result:-no result from ctest (status $status)}, $(( $(date +%s) - start )) s"
exit "$status"
