#!/usr/bin/env bash
# Builds the guard and runs it. On the user's display it simply runs. Without
# a display it shows on a virtual one (Xvfb) what Tavrin is for and ends by
# itself: the guard, a window with a password box and a stealer that reads
# it; the guard catches the stealer and ends it. Screenshots of the guard
# with its history open, before and after, go to build/screenshots/.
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

# A program folder of its own, so that the run's records stay out of bin/.
run="$BUILD_DIR/run" shots="$BUILD_DIR/screenshots" tests="$BUILD_DIR/tests"
rm -rf "$run"; mkdir -p "$run" "$shots"
for f in Tavrin.exe TavrinWatch.exe msgsentry.dll impcheck.dll dll.txt TavrinHook64.exe msgsentry64.dll; do
  [ -f "$BUILD_DIR/bin/$f" ] && cp "$BUILD_DIR/bin/$f" "$run/"
done
cp "$tests/hook_victim.exe" "$run/victim.exe"      # a window "victim" with a password box
cp "$tests/hook_stealer.exe" "$run/pwstealer.exe"  # reads it, writes what it got to stealer.txt
. "$root/scripts/guardpoke.sh"
# The main window's caption is asked before the guard starts, so that
# guardpoke is not in its first process list; a window FORM's once it shows.
title() { poke title "$1" | pattern; }
history() { poke history | iconv -f GBK -t UTF-8 | tr -d '\r'; }
# The place of a window on the screen: X Y WIDTH HEIGHT.
place() {
  local id; id="$(LC_ALL=C.UTF-8 xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)"
  [ -n "$id" ] && xdotool getwindowgeometry --shell "$id" | sed -n 's/^[XYWIDTHEG]*=//p' | tr '\n' ' '
}
# A picture of the part of the screen that holds both windows of the guard.
shoot() {
  local m w
  read -r -a m <<<"$(place "$main")"
  read -r -a w <<<"$(place "$warn")"
  local x0=$(( m[0] < w[0] ? m[0] : w[0] )) y0=$(( m[1] < w[1] ? m[1] : w[1] ))
  local x1=$(( m[0] + m[2] > w[0] + w[2] ? m[0] + m[2] : w[0] + w[2] ))
  local y1=$(( m[1] + m[3] > w[1] + w[3] ? m[1] + m[3] : w[1] + w[3] ))
  import -window root -crop "$((x1 - x0))x$((y1 - y0))+$x0+$y0" +repage "$1"
}
wait_for() { for _ in $(seq 300); do "$@" && return 0; sleep 0.2; done; return 1; }
shown() { [ -n "$(place "$1")" ]; }
rows() { [ "$(poke history | wc -l)" -ge "$1" ]; }

wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT
main="$(poke caption | pattern)"
(cd "$run" && exec wine victim.exe >/dev/null 2>&1) &
wine "$run/Tavrin.exe" >/dev/null 2>&1 &
wait_for shown "$main" || { echo "run: the guard did not show" >&2; exit 1; }
poke command IDC_COMMANDHISTORY
warn="$(title FrmWarn)" && wait_for shown "$warn" || { echo "run: the history did not show" >&2; exit 1; }
# Side by side: the main window on the left, the history on its right.
poke move FrmMain 16 120
read -r -a m <<<"$(place "$main")"
poke move FrmWarn "$((m[0] + m[2] + 8))" "${m[1]}"
sleep 2
shoot "$shots/alert-before.png"

echo "A stealer reads the password box of the window \"victim\": pwstealer.exe"
(cd "$run" && wine pwstealer.exe pw get 1 >/dev/null 2>&1) || true
if [ -s "$run/stealer.txt" ]; then
  echo "It was not stopped; it got: $(cat "$run/stealer.txt")"
else
  echo "Tavrin ended it inside its read: it got nothing."
fi
wait_for rows 3 || true
sleep 2
shoot "$shots/alert-after.png"
echo "Tavrin's history:"
history | sed 's/^/  /'
echo "Screenshots: $shots/alert-before.png, $shots/alert-after.png"
