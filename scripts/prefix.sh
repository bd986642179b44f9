#!/usr/bin/env bash
# Prepares the build tree's Wine test bed: the GBK locale (code page 936),
# a display (Xvfb when there is none), and two prefixes (32-bit, and 64-bit
# where 32-bit programs run as on 64-bit Windows) with crash dialogs off and
# the fonts the guard asks for mapped to installed fonts that draw its
# Chinese. Then the slots that ctest's parallel jobs run in (as many as the
# build's resource spec, build/wine-slots.json, lists): build/slots/N holds
# copies of both prefixes and an Xvfb of its own. Quick when all is there.
# Usage: prefix.sh BUILD_DIR   (prints the DISPLAY to use)
set -euo pipefail
BUILD_DIR="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
# The prefixes made here are the templates, whatever slot the caller holds.
export TAVRIN_SLOT=""
unset CTEST_RESOURCE_GROUP_0_WINE

if [ ! -d "$BUILD_DIR/locale/zh_CN.GBK" ]; then
  mkdir -p "$BUILD_DIR/locale"
  localedef -i zh_CN -f GBK "$BUILD_DIR/locale/zh_CN.GBK" >/dev/null 2>&1 || [ -d "$BUILD_DIR/locale/zh_CN.GBK" ]
fi

# own_display DIR: an Xvfb whose display DIR/xvfb.display names, started
# when none runs there.
own_display() {
  local d=""
  [ -f "$1/xvfb.display" ] && d="$(cat "$1/xvfb.display")"
  if [ -z "$d" ] || ! xdpyinfo -display "$d" >/dev/null 2>&1; then
    # Xvfb picks a free display itself and writes its number once it takes
    # connections, on the pipe it was given as descriptor 3.
    exec {xvfb}< <(exec setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -dpi 96 3>&1 >/dev/null 2>&1 </dev/null)
    local n=""; read -r -t 60 n <&"$xvfb" || true
    exec {xvfb}<&-
    [ -n "$n" ] || { echo "prefix: Xvfb did not start" >&2; exit 1; }
    echo ":$n" > "$1/xvfb.display"
  fi
}
if [ -z "${DISPLAY:-}" ]; then
  own_display "$BUILD_DIR"
else
  echo "$DISPLAY" > "$BUILD_DIR/xvfb.display"
fi

# What every prefix holds, as a registry file; the ready marker keeps its
# checksum, so that a prefix made with other settings takes these in anew.
# No debugger starts on a crash: a program that faults ends with the
# exception's code, as its test runner needs to see (the debugger Wine starts
# by default ends it with 0).
# The faces the guard asks for (宋体, also known by its Latin name SimSun,
# and Arial) are drawn by fonts whose small sizes keep every stroke:
# 宋体/SimSun by a Song face with bitmaps for 11 to 16 pixels (fonts-arphic-uming),
# Arial by a hinted sans face whose Latin letters are plain sans too
# (fonts-wqy-microhei).
python3 - "$BUILD_DIR/prefix.reg" <<'PY'
import sys
text = r'''Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Debugger"="no-debugger"

[HKEY_LOCAL_MACHINE\Software\Wow6432Node\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Debugger"="no-debugger"

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"宋体"="AR PL UMing CN"
"SimSun"="AR PL UMing CN"
"Arial"="WenQuanYi Micro Hei"

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"=-
'''
open(sys.argv[1], 'wb').write(b'\xff\xfe' + text.replace('\n', '\r\n').encode('utf-16-le'))
PY
stamp="$(sha256sum < "$BUILD_DIR/prefix.reg" | cut -c1-16)"

# make_prefix 0|1: the 32-bit or the 64-bit prefix.
make_prefix() (
  export TAVRIN_WIN64="$1"
  . "$here/wine-env.sh"
  ready="$WINEPREFIX/.tavrin-ready"
  [ "$(cat "$ready" 2>/dev/null)" = "$stamp" ] && exit 0
  if [ ! -f "$ready" ]; then
    rm -rf "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
  fi
  wine regedit /S "$(winepath -w "$BUILD_DIR/prefix.reg" 2>/dev/null)" >/dev/null 2>&1
  wineserver -w
  echo "$stamp" > "$ready"
)
make_prefix 0
make_prefix 1

# copy_prefix TEMPLATE COPY: Wine's libraries in the system folders (most of
# a prefix's size, and nothing a test writes) are linked, the rest copied.
copy_prefix() {
  cp -al "$1" "$2"
  local f
  find "$2" -type f ! -path "$2/drive_c/windows/system32/*" ! -path "$2/drive_c/windows/syswow64/*" \
    ! -path "$2/drive_c/windows/winsxs/*" -print0 |
    while IFS= read -r -d '' f; do cp -p --remove-destination "$1${f#"$2"}" "$f"; done
}

# The slots: each a copy of both prefixes, made anew when the templates have
# changed (their ready markers, and when these were written), and a
# display of its own even where the user has one, since a case may read the
# screen and move the focus.
slots=0
[ -f "$BUILD_DIR/wine-slots.json" ] && slots="$(grep -o '"id"' "$BUILD_DIR/wine-slots.json" | wc -l)"
template="$(cd "$BUILD_DIR" && cat wineprefix/.tavrin-ready wineprefix64/.tavrin-ready && stat -c %Y wineprefix/.tavrin-ready wineprefix64/.tavrin-ready)"
copies=()
for ((i = 0; i < slots; ++i)); do
  slot="$BUILD_DIR/slots/$i"
  mkdir -p "$slot"
  if [ "$(cat "$slot/template" 2>/dev/null)" != "$template" ]; then
    (
      for p in wineprefix wineprefix64; do
        [ -d "$slot/$p" ] && { WINEPREFIX="$slot/$p" wineserver -k 2>/dev/null || true; }
      done
      rm -rf "$slot/wineprefix" "$slot/wineprefix64" "$slot/template"
      copy_prefix "$BUILD_DIR/wineprefix" "$slot/wineprefix"
      copy_prefix "$BUILD_DIR/wineprefix64" "$slot/wineprefix64"
      echo "$template" > "$slot/template"
    ) &
    copies+=($!)
  fi
  own_display "$slot"
done
for c in "${copies[@]}"; do wait "$c"; done
cat "$BUILD_DIR/xvfb.display"
