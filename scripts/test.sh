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
ctest --output-on-failure --timeout 600 "$@"
