# Sourced by the scripts that run Windows programs: the Wine prefix under the
# build tree, code page 936 through a compiled GBK locale, and a display.
# BUILD_DIR must be set by the caller. With TAVRIN_WIN64=1 the 64-bit prefix
# is used, where 32-bit programs run as on 64-bit Windows.
: "${BUILD_DIR:?}"
if [ "${TAVRIN_WIN64:-}" = 1 ]; then
  export WINEARCH=win64
  export WINEPREFIX="$BUILD_DIR/wineprefix64"
else
  export WINEARCH=win32
  export WINEPREFIX="$BUILD_DIR/wineprefix"
fi
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LOCPATH="$BUILD_DIR/locale"
{ export LC_ALL=zh_CN.GBK; } 2>/dev/null
unset LANG LANGUAGE
if [ -z "${DISPLAY:-}" ] && [ -f "$BUILD_DIR/xvfb.display" ]; then
  export DISPLAY="$(cat "$BUILD_DIR/xvfb.display")"
fi
