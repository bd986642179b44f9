#!/usr/bin/python3
"""Draw a picture of the documents from its SVG source, or check that the
committed picture is what its source draws now.

Usage: draw.py SVG PNG            draw SVG into PNG
       draw.py --check SVG PNG    draw SVG afresh and compare it with PNG

A Markdown page can show only a committed picture, so each drawing is
committed beside its page (docs/NAME.png for docs/art/NAME.svg) as well as
drawn by the build (build/docs/NAME.png). The check compares the pixels
(not the PNG's bytes, which depend on the encoder) and fails on any
difference, naming the region that differs: the committed picture has
drifted from its source, or the source was changed without drawing it
again. rsvg-convert draws the SVG at its own size with the fonts it names
(WenQuanYi Micro Hei, as the test bed has it).
"""

import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageChops


def draw(svg, png):
    subprocess.run(['rsvg-convert', '--format=png', '--output', png, svg], check=True)


def check(svg, committed):
    with tempfile.TemporaryDirectory() as scratch:
        drawn = os.path.join(scratch, 'drawn.png')
        draw(svg, drawn)
        with Image.open(drawn) as a, Image.open(committed) as b:
            now, kept = a.convert('RGBA'), b.convert('RGBA')
    if now.size != kept.size:
        return 'is %d x %d, its source draws %d x %d' % (kept.size + now.size)
    # Each band on its own: an RGBA image's getbbox looks at alpha alone.
    boxes = [band.getbbox() for band in ImageChops.difference(now, kept).split()]
    boxes = [b for b in boxes if b]
    if boxes:
        box = (min(b[0] for b in boxes), min(b[1] for b in boxes), max(b[2] for b in boxes), max(b[3] for b in boxes))
        return 'differs from what its source draws now in the region %d,%d - %d,%d' % box
    return None


def main(args):
    if len(args) == 3 and args[0] == '--check':
        svg, committed = args[1], args[2]
        if not os.path.isfile(committed):
            raise SystemExit('%s: missing; draw it with draw.py %s %s' % (committed, svg, committed))
        fault = check(svg, committed)
        if fault:
            raise SystemExit('%s %s: draw it again with draw.py %s %s (and look at it)' % (committed, fault, svg, committed))
        print('%s is what %s draws' % (committed, svg))
        return
    if len(args) != 2:
        raise SystemExit(__doc__)
    draw(args[0], args[1])


if __name__ == '__main__':
    main(sys.argv[1:])
