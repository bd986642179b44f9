#!/usr/bin/env bash
# Prepares the build tree's Wine test bed: the GBK locale (code page 936),
# a display (Xvfb when there is none), and two prefixes (32-bit, and 64-bit
# where 32-bit programs run as on 64-bit Windows) with crash dialogs off and
# 宋体/Arial mapped to an installed CJK font. Quick when all is there.
# Usage: prefix.sh BUILD_DIR   (prints the DISPLAY to use)
set -euo pipefail
BUILD_DIR="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"

if [ ! -d "$BUILD_DIR/locale/zh_CN.GBK" ]; then
  mkdir -p "$BUILD_DIR/locale"
  localedef -i zh_CN -f GBK "$BUILD_DIR/locale/zh_CN.GBK" >/dev/null 2>&1 || [ -d "$BUILD_DIR/locale/zh_CN.GBK" ]
fi

if [ -z "${DISPLAY:-}" ]; then
  d=""
  [ -f "$BUILD_DIR/xvfb.display" ] && d="$(cat "$BUILD_DIR/xvfb.display")"
  if [ -z "$d" ] || ! xdpyinfo -display "$d" >/dev/null 2>&1; then
    n=91
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n+1)); done
    nohup Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp -dpi 96 >/dev/null 2>&1 &
    for _ in $(seq 50); do xdpyinfo -display ":$n" >/dev/null 2>&1 && break; sleep 0.1; done
    echo ":$n" > "$BUILD_DIR/xvfb.display"
  fi
else
  echo "$DISPLAY" > "$BUILD_DIR/xvfb.display"
fi

# make_prefix 0|1: the 32-bit or the 64-bit prefix.
make_prefix() (
  export TAVRIN_WIN64="$1"
  . "$here/wine-env.sh"
  [ -f "$WINEPREFIX/.tavrin-ready" ] && exit 0
  rm -rf "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  python3 - "$BUILD_DIR/prefix.reg" <<'PY'
import sys
text = r'''Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"宋体"="WenQuanYi Zen Hei"
"SimSun"="WenQuanYi Zen Hei"
"Arial"="WenQuanYi Zen Hei"

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"=-
'''
open(sys.argv[1], 'wb').write(b'\xff\xfe' + text.replace('\n', '\r\n').encode('utf-16-le'))
PY
  wine regedit /S "$(winepath -w "$BUILD_DIR/prefix.reg" 2>/dev/null)" >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.tavrin-ready"
)
make_prefix 0
make_prefix 1
cat "$BUILD_DIR/xvfb.display"
