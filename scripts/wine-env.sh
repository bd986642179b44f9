# Sourced by the scripts that run Windows programs: the Wine prefix under the
# build tree, code page 936 through a compiled GBK locale, and a display.
# BUILD_DIR must be set by the caller.
: "${BUILD_DIR:?}"
export WINEARCH=win32
export WINEPREFIX="$BUILD_DIR/wineprefix"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LOCPATH="$BUILD_DIR/locale"
{ export LC_ALL=zh_CN.GBK; } 2>/dev/null
unset LANG LANGUAGE
if [ -z "${DISPLAY:-}" ] && [ -f "$BUILD_DIR/xvfb.display" ]; then
  export DISPLAY="$(cat "$BUILD_DIR/xvfb.display")"
fi
