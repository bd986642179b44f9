#!/usr/bin/env bash
# Builds Tavrin and writes the release a Windows user downloads into dist/:
#   Tavrin-VERSION-portable.zip  Tavrin.exe, TavrinWatch.exe, msgsentry.dll, impcheck.dll, the
#                                64-bit companion (TavrinHook64.exe,
#                                msgsentry64.dll) when built, dll.txt and
#                                ReadMe.txt (code page 936)
#   Tavrin-VERSION-setup.exe     the installer (NSIS)
# The same commit gives the same bytes in any folder: the images carry no
# link time nor a base that depends on the build's path, and the files go
# into both packages in one order with the commit's time.
# Usage: release.sh [DIST_DIR]             build in BUILD_DIR (default build/), write DIST_DIR (default dist/)
#        release.sh --package BIN DIST VER  package the binaries of BIN only (the CMake target "release")
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export TZ=UTC LC_ALL=C

package() {
  local bin="$1" dist="$2" version="$3"
  local name="Tavrin-$version"
  local epoch="${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 1767225600)}"
  local stage; stage="$(mktemp -d)"
  trap 'rm -rf "$stage"' RETURN
  mkdir -p "$stage/$name" "$dist"
  for f in Tavrin.exe TavrinWatch.exe msgsentry.dll impcheck.dll; do
    [ -f "$bin/$f" ] || { echo "release: $bin/$f is missing" >&2; return 1; }
  done
  for f in Tavrin.exe TavrinWatch.exe msgsentry.dll impcheck.dll TavrinHook64.exe msgsentry64.dll dll.txt; do
    [ -f "$bin/$f" ] && cp "$bin/$f" "$stage/$name/"
  done
  # Without symbols; the version resources stay. strip writes the time into
  # the image unless told a time: 0, as the linker leaves it.
  local f strip
  for f in "$stage/$name"/*.exe "$stage/$name"/*.dll; do
    case "$f" in
      *64.exe|*64.dll) strip=x86_64-w64-mingw32-strip ;;
      *) strip=i686-w64-mingw32-strip ;;
    esac
    command -v "$strip" >/dev/null && SOURCE_DATE_EPOCH=0 "$strip" --strip-unneeded "$f"
  done
  # The read-me in the user's code page with Windows line ends.
  iconv -f UTF-8 -t GBK "$root/installer/ReadMe.txt" | sed 's/$/\r/' > "$stage/$name/ReadMe.txt"
  chmod 755 "$stage/$name"; chmod 644 "$stage/$name"/*
  find "$stage/$name" -exec touch -h -d "@$epoch" {} +

  rm -f "$dist/$name-portable.zip" "$dist/$name-setup.exe"
  (cd "$stage" && find "$name" | sort | zip -q -X -@ "$dist/$name-portable.zip")
  local icon="$bin/../art/tavrin.ico"   # drawn by the build (guard/art)
  # The installer's names of the programs' files and of the main window's
  # class, as the contract spells them.
  sed -n 's/^#define \(GUARD_FILE_NAME\|SENTRY_FILE_NAME\|SENTRY64_FILE_NAME\|COMPANION_FILE_NAME\|WATCHER_FILE_NAME\|FRMMAIN_CLASS\) \("[^"]*"\).*/!define \1 \2/p' \
    "$root/contract/GuardContract.h" > "$stage/contract.nsh"
  [ "$(wc -l < "$stage/contract.nsh")" = 6 ] || { echo "release: the contract's names not found in GuardContract.h" >&2; return 1; }
  makensis -V2 -INPUTCHARSET UTF8 \
    -DVERSION="$version" -DSTAGE="$stage/$name" -DOUTFILE="$dist/$name-setup.exe" -DICON="$icon" \
    -DCONTRACT="$stage/contract.nsh" "$root/installer/Tavrin.nsi" >/dev/null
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
