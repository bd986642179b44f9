#!/usr/bin/env bash
# The release is the same bytes wherever and whenever it is built: the source
# tree (its files as they are now, without the ignored ones) is copied into
# two folders whose paths differ in name and length, the release alone is
# built in each from scratch (no tests, no compiler cache), the second in
# another time zone and under another umask, and the two ZIPs and installers
# are compared; no image in them carries a link time. It costs two builds of
# the deliverables alone: about 100 s of processor time in all, some minutes
# on a busy two-core machine.
# Usage: release_reproducible.sh VERSION
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
version="$1"
[ -f "$root/CMakeLists.txt" ] || { echo "FAIL: no source tree at $root" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Both builds pack with the commit's time, as scripts/release.sh does.
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 1767225600)}"
# A compiler cache could hand the second build the first one's objects.
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
export CCACHE_DISABLE=1

copy() {
  mkdir -p "$1"
  if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$root" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$1")
  else
    (cd "$root" && tar --exclude=./build --exclude='./build-*' --exclude=./dist -cf - .) | tar -xf - -C "$1"
  fi
  [ -f "$1/CMakeLists.txt" ] || { echo "FAIL: could not copy the sources into $1" >&2; exit 1; }
}

build() {   # source folder: its build/dist/ gets the release
  cmake -S "$1" -B "$1/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$1/build" --target release -j"$(nproc)" >"$1.log" 2>&1 || { tail -30 "$1.log" >&2; return 1; }
}

a="$work/a/Tavrin"
b="$work/second-copy-in-a-longer-folder/tavrin-src"
copy "$a"
copy "$b"
start=$(date +%s)
build "$a"
(umask 077; TZ=Asia/Shanghai build "$b")
echo "two builds of the release: $(( $(date +%s) - start )) s"

fail=0
for f in "Tavrin-$version-portable.zip" "Tavrin-$version-setup.exe"; do
  if cmp -s "$a/build/dist/$f" "$b/build/dist/$f"; then
    echo "same bytes: $f"
  else
    echo "FAIL: two builds differ: $f"
    fail=1
  fi
done
# Which binary differs, if any, says where to look.
for f in "$a"/build/bin/*.exe "$a"/build/bin/*.dll; do
  n="$(basename "$f")"
  cmp -s "$f" "$b/build/bin/$n" || echo "  differs: $n"
done
/usr/bin/python3 - "$a/build/dist/Tavrin-$version-portable.zip" <<'PY' || fail=1
import io, sys, zipfile
import pefile
bad = 0
with zipfile.ZipFile(sys.argv[1]) as z:
    for name in z.namelist():
        if not name.lower().endswith(('.exe', '.dll')):
            continue
        pe = pefile.PE(data=z.read(name))
        stamps = {'header': pe.FILE_HEADER.TimeDateStamp}
        if hasattr(pe, 'DIRECTORY_ENTRY_EXPORT'):
            stamps['exports'] = pe.DIRECTORY_ENTRY_EXPORT.struct.TimeDateStamp
        if hasattr(pe, 'DIRECTORY_ENTRY_RESOURCE'):
            stamps['resources'] = pe.DIRECTORY_ENTRY_RESOURCE.struct.TimeDateStamp
        for d in getattr(pe, 'DIRECTORY_ENTRY_DEBUG', []):
            stamps['debug'] = d.struct.TimeDateStamp
        stamped = {k: v for k, v in stamps.items() if v}
        print('%s: %s' % (name, 'no time stamp' if not stamped else 'FAIL: stamped %r' % stamped))
        bad |= bool(stamped)
sys.exit(bad)
PY
exit $fail
