#!/usr/bin/python3
"""Render the guard's pictures from their SVG sources and pack them into the
files the resource script takes: icons (.ico), the link cursor (.cur) and
24-bit bitmaps (.bmp).

Usage: pack.py <svg folder> <out folder>

rsvg-convert draws each SVG at its own size; Pillow reads the result. Icons
and the cursor hold 32-bit images with an AND mask, which every Windows since
XP shows (PNG-compressed entries need Vista).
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


def render(svg_dir, name, tmp):
    png = os.path.join(tmp, name + '.png')
    subprocess.run(['rsvg-convert', '-o', png, os.path.join(svg_dir, name + '.svg')], check=True)
    with Image.open(png) as im:
        return im.convert('RGBA')


def dib(im):
    """One icon or cursor image: BITMAPINFOHEADER (double height), BGRA rows
    bottom-up, then the AND mask (set where the picture is clear)."""
    w, h = im.size
    px = im.load()
    xor, mask = bytearray(), bytearray()
    stride = ((w + 31) // 32) * 4
    for y in range(h - 1, -1, -1):
        bits = bytearray(stride)
        for x in range(w):
            r, g, b, a = px[x, y]
            if a == 0:
                xor += b'\0\0\0\0'
                bits[x >> 3] |= 0x80 >> (x & 7)
            else:
                xor += bytes((b, g, r, a))
        mask += bits
    return struct.pack('<IiiHHIIiiII', 40, w, h * 2, 1, 32, 0, 0, 0, 0, 0, 0) + bytes(xor) + bytes(mask)


def write_icon(images, path, hotspot=None):
    """ICO (no hot spot) or CUR file of the images."""
    data = [dib(im) for im in images]
    out = struct.pack('<HHH', 0, 1 if hotspot is None else 2, len(data))
    offset = 6 + 16 * len(data)
    for im, d in zip(images, data):
        w, h = im.size
        a, b = (1, 32) if hotspot is None else hotspot
        out += struct.pack('<BBBBHHII', w % 256, h % 256, 0, 0, a, b, len(d), offset)
        offset += len(d)
    with open(path, 'wb') as f:
        f.write(out + b''.join(data))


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
            write_icon([render(svg_dir, p, tmp) for p in parts], os.path.join(out, name))
        for name, (part, hotspot) in CURSORS.items():
            write_icon([render(svg_dir, part, tmp)], os.path.join(out, name), hotspot)
        for name in BITMAPS:
            write_bmp(render(svg_dir, name, tmp), os.path.join(out, name + '.bmp'))
        for name in IMAGE_LISTS:
            write_image_list(render(svg_dir, name, tmp), os.path.join(out, name + '.bmp'))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
