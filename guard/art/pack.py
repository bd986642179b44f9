#!/usr/bin/python3
"""Render the guard's pictures from their SVG sources and pack them into the
files the resource script takes: icons (.ico), the link cursor (.cur) and
24-bit bitmaps (.bmp); and write, from the same table, the resource ids
(resource.h) and the resource script's lines for the pictures (pictures.rc).

Usage: pack.py <svg folder> <out folder>

The table is pictures.txt in the SVG folder, one picture a line (see its
head); every SVG there must be drawn by one of its lines. A picture's file
is its id's name without the prefix, in lower case (IDI_BTN_START:
btn_start.ico).

rsvg-convert draws each SVG at its own size; icotool (icoutils) packs icons
and the cursor, Pillow writes the bitmaps. Icons and the cursor hold 32-bit
images with an AND mask set where the picture is clear, which every Windows
since XP shows (PNG-compressed entries need Vista); each is read back and
checked against what was drawn.
"""

import os
import re
import struct
import subprocess
import sys
import tempfile

from PIL import Image

KEY = (0xC0, 0xC0, 0xC0)                            # an image list's clear colour
KINDS = {'icon': ('ICON', '.ico'), 'cursor': ('CURSOR', '.cur'),
         'bitmap': ('BITMAP', '.bmp'), 'imagelist': ('BITMAP', '.bmp')}


class Picture:
    def __init__(self, ident, number, kind, drawings, hotspot, note):
        self.ident, self.number, self.kind = ident, number, kind
        self.drawings, self.hotspot, self.note = drawings, hotspot, note
        self.file = re.sub(r'^ID[A-Z]_', '', ident).lower() + KINDS[kind][1]


def read_table(path, svg_dir):
    """The pictures of the table, checked: known kinds, ids and numbers
    and files used once, every drawing there and every SVG drawn."""
    pictures = []
    with open(path, encoding='utf-8') as f:
        for n, line in enumerate(f, 1):
            text, _, note = line.partition('#')
            fields = text.split()
            if not fields:
                continue
            def bad(why):
                raise SystemExit('%s:%d: %s' % (path, n, why))
            if len(fields) < 4 or not re.fullmatch(r'ID[IBC]_[A-Z0-9_]+', fields[0]) or not fields[1].isdigit():
                bad('expected: ID NUMBER KIND DRAWING...')
            ident, number, kind, drawings = fields[0], int(fields[1]), fields[2], fields[3:]
            if kind not in KINDS:
                bad('unknown kind %r' % kind)
            hotspot = None
            if kind == 'cursor':
                if len(drawings) != 2 or not re.fullmatch(r'\d+,\d+', drawings[1]):
                    bad('a cursor is one drawing and its hot spot X,Y')
                hotspot = tuple(int(v) for v in drawings[1].split(','))
                drawings = drawings[:1]
            elif kind != 'icon' and len(drawings) != 1:
                bad('a %s is one drawing' % kind)
            for d in drawings:
                if not os.path.isfile(os.path.join(svg_dir, d + '.svg')):
                    bad('no drawing %s.svg' % d)
            pictures.append(Picture(ident, number, kind, drawings, hotspot, note.strip()))
    for what in ('ident', 'number', 'file'):
        seen = [getattr(p, what) for p in pictures]
        twice = sorted({v for v in seen if seen.count(v) > 1}, key=str)
        if twice:
            raise SystemExit('%s: %s used twice: %s' % (path, what, ', '.join(map(str, twice))))
    drawn = {d for p in pictures for d in p.drawings}
    undrawn = sorted(f[:-4] for f in os.listdir(svg_dir) if f.endswith('.svg') and f[:-4] not in drawn)
    if undrawn:
        raise SystemExit('%s: no line draws %s' % (path, ', '.join(s + '.svg' for s in undrawn)))
    return pictures


def write_text(path, lines):
    with open(path, 'w', encoding='ascii', newline='\n') as f:
        f.write('\n'.join(lines) + '\n')


def write_ids(pictures, out):
    """resource.h and pictures.rc from the table."""
    origin = '// Written by guard/art/pack.py from guard/art/pictures.txt: change them there.'
    width = max(len(p.ident) for p in pictures) + 2
    ids = ['// Resource ids of the pictures.', origin, '#pragma once']
    for p in pictures:
        line = '#define %s%d' % (p.ident.ljust(width), p.number)
        ids.append(line + ('   // ' + p.note if p.note else ''))
    write_text(os.path.join(out, 'resource.h'), ids)
    rc = ['// The pictures of the resource script.', origin, '#include "resource.h"']
    rc += ['%s%s "%s"' % (p.ident.ljust(width), KINDS[p.kind][0].ljust(7), p.file) for p in pictures]
    write_text(os.path.join(out, 'pictures.rc'), rc)


def draw(svg_dir, name, tmp):
    """The SVG drawn at its own size: the PNG's path."""
    png = os.path.join(tmp, name + '.png')
    subprocess.run(['rsvg-convert', '-o', png, os.path.join(svg_dir, name + '.svg')], check=True)
    return png


def render(svg_dir, name, tmp):
    with Image.open(draw(svg_dir, name, tmp)) as im:
        return im.convert('RGBA')


def write_icon(pngs, path, hotspot=None):
    """ICO (no hot spot) or CUR file of the PNGs, largest first: 32-bit
    images (-b 32), masked where fully clear (-t 0)."""
    cmd = ['icotool', '-c', '-b', '32', '-t', '0', '-o', path]
    if hotspot is not None:
        cmd += ['--cursor', '-X', str(hotspot[0]), '-Y', str(hotspot[1])]
    subprocess.run(cmd + pngs, check=True)
    check_icon(pngs, path, hotspot)


def check_icon(pngs, path, hotspot):
    """The file holds the drawn images, in order, as 32-bit DIBs (not PNG)
    with the hot spot asked for, and reads back to the same pixels."""
    with open(path, 'rb') as f:
        data = f.read()
    _, kind, count = struct.unpack_from('<HHH', data)
    if kind != (1 if hotspot is None else 2) or count != len(pngs):
        raise SystemExit('%s: type %d with %d images' % (path, kind, count))
    for i, png in enumerate(pngs):
        w, h, _, _, a, b, size, offset = struct.unpack_from('<BBBBHHII', data, 6 + 16 * i)
        drawn = Image.open(png).convert('RGBA')
        header = struct.unpack_from('<IiiHH', data, offset)
        if header != (40, drawn.width, drawn.height * 2, 1, 32) or (w, h) != (drawn.width % 256, drawn.height % 256):
            raise SystemExit('%s: image %d is not a 32-bit %dx%d DIB' % (path, i, drawn.width, drawn.height))
        if hotspot is not None and (a, b) != tuple(hotspot):
            raise SystemExit('%s: hot spot %r' % (path, (a, b)))
        # Rows bottom-up, BGRA, then the AND mask.
        stride = ((drawn.width + 31) // 32) * 4
        pixels = data[offset + 40:offset + 40 + drawn.width * drawn.height * 4]
        mask = data[offset + 40 + len(pixels):offset + 40 + len(pixels) + stride * drawn.height]
        px = drawn.load()
        for y in range(drawn.height):
            row = drawn.height - 1 - y
            for x in range(drawn.width):
                r, g, b_, alpha = px[x, y]
                got = tuple(pixels[(row * drawn.width + x) * 4:(row * drawn.width + x) * 4 + 4])
                clear = bool(mask[row * stride + (x >> 3)] & (0x80 >> (x & 7)))
                if clear != (alpha == 0) or (alpha and got != (b_, g, r, alpha)):
                    raise SystemExit('%s: image %d differs from the drawing at %d,%d' % (path, i, x, y))


def write_bmp(im, path):
    """24-bit bitmap, flattened on white."""
    flat = Image.new('RGB', im.size, (255, 255, 255))
    flat.paste(im, mask=im.getchannel('A'))
    flat.save(path, 'BMP')


def write_image_list(im, path):
    """24-bit bitmap for an image list with a key colour: clear pixels take
    the key colour; the rest is flattened on white and kept off the key."""
    out = Image.new('RGB', im.size)
    src, dst = im.load(), out.load()
    for y in range(im.size[1]):
        for x in range(im.size[0]):
            r, g, b, a = src[x, y]
            if a < 31:
                dst[x, y] = KEY
                continue
            k = a / 255.0
            c = tuple(int(round(v * k + 255 * (1 - k))) for v in (r, g, b))
            dst[x, y] = (c[0] + 1, c[1], c[2]) if c == KEY else c
    out.save(path, 'BMP')


def main(argv):
    if len(argv) != 3:
        sys.stderr.write('usage: pack.py <svg folder> <out folder>\n')
        return 2
    svg_dir, out = argv[1], argv[2]
    pictures = read_table(os.path.join(svg_dir, 'pictures.txt'), svg_dir)
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for p in pictures:
            path = os.path.join(out, p.file)
            if p.kind in ('icon', 'cursor'):
                write_icon([draw(svg_dir, d, tmp) for d in p.drawings], path, p.hotspot)
            elif p.kind == 'bitmap':
                write_bmp(render(svg_dir, p.drawings[0], tmp), path)
            else:
                write_image_list(render(svg_dir, p.drawings[0], tmp), path)
    write_ids(pictures, out)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
