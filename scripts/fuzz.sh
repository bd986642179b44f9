#!/usr/bin/env bash
# Runs one of the host-native fuzzers (tests/native) for longer than the
# suite's bounded minute:
#   scripts/fuzz.sh NAME [SECONDS] [libFuzzer options...]
# e.g. scripts/fuzz.sh decoder_fuzzer 3600. Builds first. New inputs are kept
# in the fuzzer's corpus folder (build/native/corpus/NAME); an input that
# makes it fail is saved under build/native/crashes/ and the run stops there.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -lt 1 ]; then
  echo "usage: $0 NAME [SECONDS] [libFuzzer options...]" >&2
  exit 2
fi
name="$1"
seconds="${2:-600}"
shift $(( $# >= 2 ? 2 : 1 ))
"$root/scripts/setup.sh"
BUILD_DIR="${BUILD_DIR:-$root/build}"
[ -f "$BUILD_DIR/CMakeCache.txt" ] || cmake -S "$root" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" --target native -j"$(nproc)"
native="$BUILD_DIR/native"
if [ ! -x "$native/$name" ]; then
  echo "no fuzzer $name in $native; there are:" >&2
  grep -l LLVMFuzzerTestOneInput "$native"/* 2>/dev/null | xargs -rn1 basename >&2
  exit 2
fi
mkdir -p "$native/corpus/$name" "$native/crashes"
exec "$native/$name" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$native/crashes/$name-" "$@" "$native/corpus/$name"
