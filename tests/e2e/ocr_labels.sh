#!/usr/bin/env bash
# Reads a picture of a window as a reader would: Tesseract's Simplified
# Chinese model on the picture scaled up three times. Passes when every LABEL
# is found in what it read (spaces aside); prints what it read either way.
# Chinese drawn with strokes missing reads as other characters, or as none.
# Usage: ocr_labels.sh PICTURE.png LABEL...
set -uo pipefail
picture="$1"; shift
[ -f "$picture" ] || { echo "ocr_labels: no picture $picture" >&2; exit 1; }
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$picture" "$work/big.png" <<'PY' || exit 1
import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert('RGB')
image.resize((image.width * 3, image.height * 3), Image.LANCZOS).save(sys.argv[2])
PY
# Two readings: as scattered text (11) and as one block of text (6); each
# misses some labels the other finds.
read_text=""
for psm in 11 6; do
  OMP_THREAD_LIMIT=1 tesseract "$work/big.png" "$work/text$psm" -l chi_sim --psm "$psm" >/dev/null 2>&1 \
    || { echo "ocr_labels: tesseract failed on $picture" >&2; exit 1; }
  lines="$(tr -d ' \t\r\f' < "$work/text$psm.txt" | grep -v '^$')"
  echo "read in $(basename "$picture") (psm $psm): $(paste -sd '|' <<<"$lines")"
  read_text+="$lines"$'\n'
done
missing=()
for label in "$@"; do
  grep -qF -- "$label" <<<"$read_text" || missing+=("$label")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "not read: ${missing[*]}"
  exit 1
fi
echo "all read: $*"
