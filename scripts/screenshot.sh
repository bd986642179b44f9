#!/usr/bin/env bash
# Saves a PNG of the first window whose title is exactly TITLE, once it shows.
# Usage: screenshot.sh BUILD_DIR TITLE OUT.png
set -euo pipefail
BUILD_DIR="$1"; title="$2"; out="$3"
mkdir -p "$(dirname "$out")"
for _ in $(seq 200); do
  id="$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -1 || true)"
  [ -n "$id" ] && break; sleep 0.2
done
[ -n "${id:-}" ] || { echo "screenshot: no window '$title'" >&2; exit 1; }
sleep 1.5
import -window "$id" "$out"
