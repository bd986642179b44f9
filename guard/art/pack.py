#!/usr/bin/python3
"""Render the guard's pictures from their SVG sources and pack them into the
files the resource script takes: icons (.ico), the link cursor (.cur) and
24-bit bitmaps (.bmp).

Usage: pack.py <svg folder> <out folder>

rsvg-convert draws each SVG at its own size; icotool (icoutils) packs icons
and the cursor, Pillow writes the bitmaps. Icons and the cursor hold 32-bit
images with an AND mask set where the picture is clear, which every Windows
since XP shows (PNG-compressed entries need Vista); each is read back and
checked against what was drawn.
"""

import os
import struct
import subprocess
import sys
import tempfile

from PIL import Image

# Output file: the SVGs it is made of, largest first.
ICONS = {
    'tavrin.ico': ['tavrin-32', 'tavrin-16'],
    'help.ico': ['help-32', 'help-16'],
    'module.ico': ['module'],
}
for _name in ('start', 'stop', 'process', 'refresh', 'kill', 'help', 'history', 'check', 'export', 'view', 'dll'):
    ICONS['btn_%s.ico' % _name] = ['btn_' + _name]
CURSORS = {'link.cur': ('link', (10, 1))}          # hot spot: the tip of the raised finger
BITMAPS = ['main_bg', 'warn_bg', 'module_bg']
IMAGE_LISTS = ['warn_list', 'module_list']          # 16 x 16 cells on a key colour
KEY = (0xC0, 0xC0, 0xC0)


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
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, parts in ICONS.items():
            write_icon([draw(svg_dir, p, tmp) for p in parts], os.path.join(out, name))
        for name, (part, hotspot) in CURSORS.items():
            write_icon([draw(svg_dir, part, tmp)], os.path.join(out, name), hotspot)
        for name in BITMAPS:
            write_bmp(render(svg_dir, name, tmp), os.path.join(out, name + '.bmp'))
        for name in IMAGE_LISTS:
            write_image_list(render(svg_dir, name, tmp), os.path.join(out, name + '.bmp'))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
