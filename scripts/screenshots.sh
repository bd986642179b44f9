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
. "$root/scripts/guardpoke.sh"

# The guard's window FORM once it shows, as OUT_DIR/FORM.png, found by its
# caption: TITLE when given, else the one guardpoke reads from the window
# (UTF-8, whatever the locale the guard runs in).
shot() {
  local form="$1" title="${2:-}" id=""
  [ -n "$title" ] || title="$(poke title "$form" | pattern)" || title=""
  for _ in $(seq 300); do
    [ -n "$title" ] || break
    id="$(LC_ALL=C.UTF-8 xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -1 || true)"
    [ -n "$id" ] && break; sleep 0.2
  done
  if [ -z "$id" ]; then echo "screenshots: no window $form yet, skipped"; return 0; fi
  LC_ALL=C.UTF-8 "$root/scripts/screenshot.sh" "$BUILD_DIR" "$title" "$out/$form.png"
  echo "screenshots: $out/$form.png"
}

# A program folder of its own, so that the records it writes stay out of bin/.
run="$BUILD_DIR/e2e/screenshots"
rm -rf "$run"; mkdir -p "$run" "$out"
for f in Tavrin.exe TavrinWatch.exe msgsentry.dll impcheck.dll dll.txt; do
  [ -f "$BUILD_DIR/bin/$f" ] && cp "$BUILD_DIR/bin/$f" "$run/"
done
wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true
# The main window's caption is asked before the guard starts, so that the
# picture's process list holds no guardpoke.
main="$(poke caption | pattern)"
wine "$run/Tavrin.exe" >/dev/null 2>&1 &
trap 'wineserver -k 2>/dev/null || true' EXIT

shot FrmMain "$main"
poke command IDC_COMMANDHELP && shot FormHelp
poke close FormHelp || true
poke command IDC_COMMANDHISTORY && shot FrmWarn
poke close FrmWarn || true
poke command IDC_COMMANDTRUST && shot FrmTrust
poke close FrmTrust || true
# The analysis of the guard's own process.
if poke selectself && poke command IDC_COMMANDPROCESS; then
  shot FrmModule
else
  echo "screenshots: could not select a process, analysis window skipped"
fi
