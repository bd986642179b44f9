#!/usr/bin/env bash
# Runs one end-to-end case in a program folder that takes no new file, as
# Program Files is to a standard user on Windows: build/e2e/CASE with the
# program's files, locked on the unix side for the time of the case (the
# immutable attribute, which holds even for root; plain permissions for
# anybody else).
# Usage: locked_folder.sh DRIVER.exe CASE
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
driver="$1"; case="$2"
BUILD_DIR="$(dirname "$driver")"
while [ ! -f "$BUILD_DIR/CMakeCache.txt" ] && [ "$BUILD_DIR" != / ]; do BUILD_DIR="$(dirname "$BUILD_DIR")"; done
dir="$BUILD_DIR/e2e/$case"
unlock() {
  mountpoint -q "$dir" 2>/dev/null && umount "$dir" 2>/dev/null
  chattr -i "$dir" 2>/dev/null; chmod u+w "$dir" 2>/dev/null
}
writable() { touch "$dir/.probe" 2>/dev/null && rm -f "$dir/.probe"; }
unlock; rm -rf "$dir"; mkdir -p "$dir"
for f in Tavrin.exe TavrinWatch.exe msgsentry.dll impcheck.dll dll.txt TavrinHook64.exe msgsentry64.dll; do
  [ -f "$BUILD_DIR/bin/$f" ] && cp "$BUILD_DIR/bin/$f" "$dir/"
done
trap unlock EXIT
if [ "$(id -u)" = 0 ]; then chattr +i "$dir" 2>/dev/null; else chmod a-w "$dir"; fi
# A file system without the immutable attribute: a read-only bind mount.
if writable && [ "$(id -u)" = 0 ]; then
  mount --bind "$dir" "$dir" 2>/dev/null && mount -o remount,ro,bind "$dir" 2>/dev/null
fi
if writable; then
  echo "locked_folder: cannot lock $dir on this machine; case skipped" >&2
  exit 77
fi
BUILD_DIR="$BUILD_DIR" "$here/../../scripts/e2e-case" "$driver" "$case"
