#!/usr/bin/env bash
# The release is the same bytes every time it is packed from the same
# binaries: two packs made seconds apart, in another time zone and under
# another umask, are identical, and no image in them carries a link time.
# Usage: release_reproducible.sh BIN VERSION
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="$1"; version="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$root/scripts/release.sh" --package "$bin" "$work/a" "$version" >/dev/null
sleep 2
(umask 077; TZ=Asia/Shanghai "$root/scripts/release.sh" --package "$bin" "$work/b" "$version" >/dev/null)
fail=0
for f in "Tavrin-$version-portable.zip" "Tavrin-$version-setup.exe"; do
  if cmp -s "$work/a/$f" "$work/b/$f"; then echo "same bytes: $f"; else echo "FAIL: two packs differ: $f"; fail=1; fi
done
/usr/bin/python3 - "$work/a/Tavrin-$version-portable.zip" <<'PY' || fail=1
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
