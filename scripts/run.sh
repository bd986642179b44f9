#!/usr/bin/env bash
# Builds the guard and runs it: on the user's display, or on Xvfb when there
# is none, where a screenshot of the main window is saved as
# build/screenshots/FrmMain.png.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
BUILD_DIR="${BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
had_display="${DISPLAY:-}"
export DISPLAY="$("$root/scripts/prefix.sh" "$BUILD_DIR")"
export BUILD_DIR
. "$root/scripts/wine-env.sh"
if [ -n "$had_display" ]; then
  exec wine "$BUILD_DIR/bin/Tavrin.exe"
fi
wine "$BUILD_DIR/bin/Tavrin.exe" &
"$root/scripts/screenshot.sh" "$BUILD_DIR" "Tavrin v1.0" "$BUILD_DIR/screenshots/FrmMain.png"
echo "Tavrin runs on the virtual display $DISPLAY; screenshot: $BUILD_DIR/screenshots/FrmMain.png"
wait
