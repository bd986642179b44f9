#!/usr/bin/env bash
# Builds Tavrin and writes the release a Windows user downloads into dist/:
#   Tavrin-VERSION-portable.zip  Tavrin.exe, msgsentry.dll, impcheck.dll,
#                                dll.txt and ReadMe.txt (code page 936)
#   Tavrin-VERSION-setup.exe     the installer (NSIS)
# Usage: release.sh [DIST_DIR]             build in BUILD_DIR (default build/), write DIST_DIR (default dist/)
#        release.sh --package BIN DIST VER  package the binaries of BIN only (the CMake target "release")
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

package() {
  local bin="$1" dist="$2" version="$3"
  local name="Tavrin-$version"
  local stage; stage="$(mktemp -d)"
  trap 'rm -rf "$stage"' RETURN
  mkdir -p "$stage/$name" "$dist"
  for f in Tavrin.exe msgsentry.dll impcheck.dll; do
    [ -f "$bin/$f" ] || { echo "release: $bin/$f is missing" >&2; return 1; }
    cp "$bin/$f" "$stage/$name/"
  done
  # Without symbols; the version resources stay.
  local strip=i686-w64-mingw32-strip
  command -v "$strip" >/dev/null && "$strip" --strip-unneeded "$stage/$name"/*.exe "$stage/$name"/*.dll
  [ -f "$bin/dll.txt" ] && cp "$bin/dll.txt" "$stage/$name/"
  # The read-me in the user's code page with Windows line ends.
  iconv -f UTF-8 -t GBK "$root/installer/ReadMe.txt" | sed 's/$/\r/' > "$stage/$name/ReadMe.txt"

  rm -f "$dist/$name-portable.zip" "$dist/$name-setup.exe"
  (cd "$stage" && zip -q -X -r "$dist/$name-portable.zip" "$name")
  local icon="$bin/../art/tavrin.ico"   # drawn by the build (scripts/make_art.py)
  makensis -V2 -INPUTCHARSET UTF8 \
    -DVERSION="$version" -DSTAGE="$stage/$name" -DOUTFILE="$dist/$name-setup.exe" -DICON="$icon" \
    "$root/installer/Tavrin.nsi" >/dev/null
  echo "release: $dist/$name-portable.zip"
  echo "release: $dist/$name-setup.exe"
}

if [ "${1:-}" = "--package" ]; then
  package "$(cd "$2" && pwd)" "$(mkdir -p "$3" && cd "$3" && pwd)" "$4"
  exit
fi

"$root/scripts/setup.sh"
BUILD_DIR="${BUILD_DIR:-$root/build}"
dist="$(mkdir -p "${1:-$root/dist}" && cd "${1:-$root/dist}" && pwd)"
cmake -S "$root" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j2
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")"
package "$BUILD_DIR/bin" "$dist" "${version:-1.0.0}"
