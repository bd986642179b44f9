#!/usr/bin/env bash
# Pictures of the guard's four windows for the README, taken on the build
# tree's virtual display: OUT_DIR/{FrmMain,FormHelp,FrmWarn,FrmModule}.png.
# A window the guard cannot open yet is skipped with a note.
# Usage: screenshots.sh [BUILD_DIR [OUT_DIR]]   (built tree, default build/;
# OUT_DIR defaults to BUILD_DIR/screenshots)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="$(cd "${1:-$root/build}" && pwd)"
export BUILD_DIR
export DISPLAY="$("$root/scripts/prefix.sh" "$BUILD_DIR")"
. "$root/scripts/wine-env.sh"
out="${2:-$BUILD_DIR/screenshots}"; mkdir -p "$out"; out="$(cd "$out" && pwd)"
poke_exe="$BUILD_DIR/tests/guardpoke.exe"
[ -f "$poke_exe" ] || { echo "screenshots: build the tests first ($poke_exe is missing)" >&2; exit 1; }
control_id() { sed -n "s/^#define $1 *\([0-9]*\).*/\1/p" "$root/guard/ControlIds.h"; }
poke() { wine "$poke_exe" "$@" 2>/dev/null; }

# Titles are matched as UTF-8, whatever the locale the guard runs in.
shot() {
  local title="$1" name="$2" id=""
  for _ in $(seq 300); do
    id="$(LC_ALL=C.UTF-8 xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -1 || true)"
    [ -n "$id" ] && break; sleep 0.2
  done
  if [ -z "$id" ]; then echo "screenshots: no window '$title' yet, skipped"; return 0; fi
  LC_ALL=C.UTF-8 "$root/scripts/screenshot.sh" "$BUILD_DIR" "$title" "$out/$name.png"
  echo "screenshots: $out/$name.png"
}

# A program folder of its own, so that the records it writes stay out of bin/.
run="$BUILD_DIR/e2e/screenshots"
rm -rf "$run"; mkdir -p "$run" "$out"
for f in Tavrin.exe msgsentry.dll impcheck.dll dll.txt; do
  [ -f "$BUILD_DIR/bin/$f" ] && cp "$BUILD_DIR/bin/$f" "$run/"
done
wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true
wine "$run/Tavrin.exe" >/dev/null 2>&1 &
trap 'wineserver -k 2>/dev/null || true' EXIT

shot "Tavrin v1.0" FrmMain
poke command "$(control_id IDC_COMMANDHELP)" && shot "Tavrin 使用帮助" FormHelp
poke close TavrinFormHelp || true
poke command "$(control_id IDC_COMMANDHISTORY)" && shot "Tavrin - 历史记录" FrmWarn
poke close TavrinFrmWarn || true
# The analysis of the guard's own process.
if poke selectself && poke command "$(control_id IDC_COMMANDPROCESS)"; then
  shot "Tavrin   -  分析.*" FrmModule
else
  echo "screenshots: could not select a process, analysis window skipped"
fi
