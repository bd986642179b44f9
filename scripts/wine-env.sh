# Sourced by the scripts that run Windows programs: the Wine prefix under the
# build tree, code page 936 through a compiled GBK locale, and a display.
# BUILD_DIR must be set by the caller. With TAVRIN_WIN64=1 the 64-bit prefix
# is used, where 32-bit programs run as on 64-bit Windows.
# Under ctest with the build's resource spec (build/wine-slots.json) each
# Windows test holds one slot of the test bed (CTEST_RESOURCE_GROUP_0_WINE is
# "id:N,slots:1"; TAVRIN_SLOT=N picks one by hand): build/slots/N, with
# prefixes copied from the two above and an Xvfb of its own, so that tests
# running side by side share no wine server, prefix or display.
: "${BUILD_DIR:?}"
tavrin_slot="${TAVRIN_SLOT:-}"
if [ -z "$tavrin_slot" ] && [ -n "${CTEST_RESOURCE_GROUP_0_WINE:-}" ]; then
  tavrin_slot="${CTEST_RESOURCE_GROUP_0_WINE#id:}"
  tavrin_slot="${tavrin_slot%%,*}"
fi
tavrin_bed="$BUILD_DIR"
if [ -n "$tavrin_slot" ]; then
  tavrin_bed="$BUILD_DIR/slots/$tavrin_slot"
  if [ ! -f "$tavrin_bed/xvfb.display" ]; then
    echo "wine-env: no test bed slot $tavrin_slot in $BUILD_DIR (run scripts/prefix.sh $BUILD_DIR)" >&2
    exit 1
  fi
  export DISPLAY="$(cat "$tavrin_bed/xvfb.display")"
fi
if [ "${TAVRIN_WIN64:-}" = 1 ]; then
  export WINEARCH=win64
  export WINEPREFIX="$tavrin_bed/wineprefix64"
else
  export WINEARCH=win32
  export WINEPREFIX="$tavrin_bed/wineprefix"
fi
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LOCPATH="$BUILD_DIR/locale"
{ export LC_ALL=zh_CN.GBK; } 2>/dev/null
unset LANG LANGUAGE
if [ -z "${DISPLAY:-}" ] && [ -f "$BUILD_DIR/xvfb.display" ]; then
  export DISPLAY="$(cat "$BUILD_DIR/xvfb.display")"
fi
