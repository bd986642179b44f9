#!/usr/bin/env python3
"""Draw Tavrin's pictures (window backgrounds, icons, cursor, image lists).

Usage: make_art.py <outdir>

Everything here is drawn from code with the standard library only, so the
build never depends on binary art checked into the tree.  Output is fully
deterministic.
"""

import math
import os
import struct
import sys


# ---------------------------------------------------------------------------
# Colours
# ---------------------------------------------------------------------------

def rgb(hexstr, a=1.0):
    """'#RRGGBB' -> (r, g, b, a) with channels 0..255 and alpha 0..1."""
    h = hexstr.lstrip('#')
    return (int(h[0:2], 16), int(h[2:4], 16), int(h[4:6], 16), a)


def mix(c1, c2, t):
    """Linear blend of two colours, t=0 gives c1."""
    t = 0.0 if t < 0 else 1.0 if t > 1 else t
    return tuple(a + (b - a) * t for a, b in zip(c1, c2))


def with_alpha(c, a):
    return (c[0], c[1], c[2], a)


def ramp(stops, t):
    """Colour at t on a list of (position, colour) stops."""
    if t <= stops[0][0]:
        return stops[0][1]
    for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
        if t <= t1:
            return mix(c0, c1, (t - t0) / (t1 - t0) if t1 > t0 else 1.0)
    return stops[-1][1]


WHITE = rgb('#FFFFFF')
BLACK = rgb('#000000')


# ---------------------------------------------------------------------------
# Shapes: each is an inside test plus a bounding box, so they can be
# combined before filling (a union is filled once, without seams).
# ---------------------------------------------------------------------------

class Shape:
    def __init__(self, inside, bbox):
        self.inside = inside
        self.bbox = bbox  # (x0, y0, x1, y1) in canvas units

    def __or__(self, other):
        a, b = self.inside, other.inside
        return Shape(lambda x, y: a(x, y) or b(x, y),
                     (min(self.bbox[0], other.bbox[0]),
                      min(self.bbox[1], other.bbox[1]),
                      max(self.bbox[2], other.bbox[2]),
                      max(self.bbox[3], other.bbox[3])))

    def __sub__(self, other):
        a, b = self.inside, other.inside
        return Shape(lambda x, y: a(x, y) and not b(x, y), self.bbox)

    def __and__(self, other):
        a, b = self.inside, other.inside
        return Shape(lambda x, y: a(x, y) and b(x, y), self.bbox)


def circle(cx, cy, r):
    r2 = r * r
    return Shape(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r2,
                 (cx - r, cy - r, cx + r, cy + r))


def ring(cx, cy, r, width, a0=None, a1=None):
    """Annulus of mean radius r; optionally only the arc a0..a1 (degrees,
    screen orientation: 0 = right, 90 = down)."""
    lo2 = (r - width / 2.0) ** 2
    hi2 = (r + width / 2.0) ** 2
    ro = r + width / 2.0

    def inside(x, y):
        d2 = (x - cx) ** 2 + (y - cy) ** 2
        if d2 < lo2 or d2 > hi2:
            return False
        if a0 is None:
            return True
        ang = math.degrees(math.atan2(y - cy, x - cx)) % 360.0
        return (ang - a0) % 360.0 <= (a1 - a0) % 360.0
    return Shape(inside, (cx - ro, cy - ro, cx + ro, cy + ro))


def rect(x0, y0, x1, y1):
    return Shape(lambda x, y: x0 <= x <= x1 and y0 <= y <= y1,
                 (x0, y0, x1, y1))


def rrect(x0, y0, x1, y1, r):
    """Rounded rectangle."""
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        dx = max(x0 + r - x, 0.0, x - (x1 - r))
        dy = max(y0 + r - y, 0.0, y - (y1 - r))
        return dx * dx + dy * dy <= r * r
    return Shape(inside, (x0, y0, x1, y1))


def polygon(pts):
    """Even-odd polygon."""
    n = len(pts)
    edges = [(pts[i], pts[(i + 1) % n]) for i in range(n)]
    edges = [(ax, ay, bx, by) for (ax, ay), (bx, by) in edges if ay != by]

    def inside(x, y):
        c = False
        for ax, ay, bx, by in edges:
            if (ay > y) != (by > y):
                if x < ax + (y - ay) * (bx - ax) / (by - ay):
                    c = not c
        return c
    xs = [p[0] for p in pts]
    ys = [p[1] for p in pts]
    return Shape(inside, (min(xs), min(ys), max(xs), max(ys)))


def _seg_d2(x, y, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    l2 = vx * vx + vy * vy
    t = 0.0 if l2 == 0 else ((x - ax) * vx + (y - ay) * vy) / l2
    t = 0.0 if t < 0 else 1.0 if t > 1 else t
    px, py = ax + vx * t - x, ay + vy * t - y
    return px * px + py * py


def polyline(pts, width):
    """Thick line through the points with round caps and joins."""
    segs = list(zip(pts, pts[1:])) or [(pts[0], pts[0])]
    h2 = (width / 2.0) ** 2
    segs = [(a[0], a[1], b[0], b[1]) for a, b in segs]

    def inside(x, y):
        for s in segs:
            if _seg_d2(x, y, *s) <= h2:
                return True
        return False
    xs = [p[0] for p in pts]
    ys = [p[1] for p in pts]
    w = width / 2.0
    return Shape(inside, (min(xs) - w, min(ys) - w, max(xs) + w, max(ys) + w))


def line(x0, y0, x1, y1, width):
    return polyline([(x0, y0), (x1, y1)], width)


def arc_points(cx, cy, r, a0, a1, steps=24):
    return [(cx + r * math.cos(math.radians(a0 + (a1 - a0) * i / steps)),
             cy + r * math.sin(math.radians(a0 + (a1 - a0) * i / steps)))
            for i in range(steps + 1)]


def bezier(p0, p1, p2, p3, steps=10):
    out = []
    for i in range(1, steps + 1):
        t = i / steps
        u = 1 - t
        out.append((u ** 3 * p0[0] + 3 * u * u * t * p1[0] + 3 * u * t * t * p2[0] + t ** 3 * p3[0],
                    u ** 3 * p0[1] + 3 * u * u * t * p1[1] + 3 * u * t * t * p2[1] + t ** 3 * p3[1]))
    return out


def shield_points(cx, top, w, h, steps=10):
    """Outline of a heater shield with a raised crest in the middle."""
    hw = w / 2.0
    shoulder = top + h * 0.13
    right = [(cx, top)]
    right += bezier((cx, top), (cx + hw * 0.35, top + h * 0.09),
                    (cx + hw * 0.7, shoulder), (cx + hw, shoulder), steps)
    right += [(cx + hw, top + h * 0.45)]
    right += bezier((cx + hw, top + h * 0.45), (cx + hw, top + h * 0.75),
                    (cx + hw * 0.45, top + h * 0.9), (cx, top + h), steps)
    left = [(2 * cx - x, y) for x, y in reversed(right[1:-1])]
    return right + left


def shield(cx, top, w, h, steps=10):
    return polygon(shield_points(cx, top, w, h, steps))


def gear(cx, cy, r_out, r_in, teeth, hole=0.0, phase=0.0):
    """Gear wheel: a polar outline with trapezoid teeth and a hub hole."""
    pts = []
    n = teeth * 4
    for i in range(n):
        ang = 2 * math.pi * (i + 0.5) / n + phase
        r = r_out if (i % 4) in (1, 2) else r_in
        pts.append((cx + r * math.cos(ang), cy + r * math.sin(ang)))
    g = polygon(pts)
    if hole > 0:
        g = g - circle(cx, cy, hole)
    return g


def arrow_head(px, py, dx, dy, length, half_width):
    """Triangle whose tip is (px, py) pointing along (dx, dy)."""
    n = math.hypot(dx, dy)
    dx, dy = dx / n, dy / n
    bx, by = px - dx * length, py - dy * length
    return polygon([(px, py), (bx - dy * half_width, by + dx * half_width),
                    (bx + dy * half_width, by - dx * half_width)])


# ---------------------------------------------------------------------------
# Canvas
# ---------------------------------------------------------------------------

class Canvas:
    """RGBA canvas; colours are (r, g, b, a) with r,g,b 0..255, a 0..1."""

    def __init__(self, w, h, bg=(0, 0, 0, 0.0)):
        self.w, self.h = w, h
        self.px = [tuple(bg)] * (w * h)

    def get(self, x, y):
        return self.px[y * self.w + x]

    def blend(self, x, y, c, cov=1.0):
        a = c[3] * cov
        if a <= 0.0 or not (0 <= x < self.w and 0 <= y < self.h):
            return
        i = y * self.w + x
        dr, dg, db, da = self.px[i]
        if a >= 1.0 or da <= 0.0:
            self.px[i] = (c[0], c[1], c[2], a)
            return
        k = da * (1.0 - a)
        oa = a + k
        self.px[i] = ((c[0] * a + dr * k) / oa, (c[1] * a + dg * k) / oa,
                      (c[2] * a + db * k) / oa, oa)

    # -- plain fills ------------------------------------------------------
    def fill_rect(self, x0, y0, x1, y1, c):
        """Fill pixels x0 <= x < x1, y0 <= y < y1 with a flat colour."""
        x0, y0 = max(0, x0), max(0, y0)
        x1, y1 = min(self.w, x1), min(self.h, y1)
        if c[3] >= 1.0:
            row = [tuple(c)] * (x1 - x0)
            for y in range(y0, y1):
                self.px[y * self.w + x0:y * self.w + x1] = row
        else:
            for y in range(y0, y1):
                for x in range(x0, x1):
                    self.blend(x, y, c)

    def vgradient(self, x0, y0, x1, y1, stops):
        """Vertical gradient over the pixel rows y0..y1-1."""
        span = max(1, y1 - y0 - 1)
        for y in range(max(0, y0), min(self.h, y1)):
            self.fill_rect(x0, y, x1, y + 1, ramp(stops, (y - y0) / span))

    def dgradient(self, x0, y0, x1, y1, c0, c1, dx=1.0, dy=1.0):
        """Linear gradient along direction (dx, dy), blended over the area."""
        n = math.hypot(dx, dy)
        dx, dy = dx / n, dy / n
        corners = [(x - x0) * dx + (y - y0) * dy
                   for x in (x0, x1) for y in (y0, y1)]
        lo, hi = min(corners), max(corners)
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                t = ((x - x0) * dx + (y - y0) * dy - lo) / (hi - lo)
                self.blend(x, y, mix(c0, c1, t))

    # -- anti-aliased shapes ---------------------------------------------
    def fill(self, shape, paint, ss=4, opacity=1.0):
        """Fill a shape with supersampled coverage.

        paint is a colour or a function (x, y) -> colour evaluated at the
        pixel centre."""
        x0, y0, x1, y1 = shape.bbox
        ix0, iy0 = max(0, int(math.floor(x0)) - 1), max(0, int(math.floor(y0)) - 1)
        ix1, iy1 = min(self.w, int(math.ceil(x1)) + 1), min(self.h, int(math.ceil(y1)) + 1)
        inside = shape.inside
        offs = [(k + 0.5) / ss for k in range(ss)]
        total = float(ss * ss)
        func = callable(paint)
        for y in range(iy0, iy1):
            for x in range(ix0, ix1):
                hits = 0
                for oy in offs:
                    for ox in offs:
                        if inside(x + ox, y + oy):
                            hits += 1
                if hits:
                    c = paint(x + 0.5, y + 0.5) if func else paint
                    self.blend(x, y, c, hits / total * opacity)

    def rounded_rect(self, x0, y0, x1, y1, r, paint, opacity=1.0):
        """Large rounded rectangle; coverage from the distance field, so it
        is cheap enough for window-sized panels."""
        func = callable(paint)
        for y in range(max(0, int(y0)), min(self.h, int(math.ceil(y1)))):
            cy = y + 0.5
            xs = range(max(0, int(x0)), min(self.w, int(math.ceil(x1))))
            if y0 + r <= cy <= y1 - r and cy - y0 >= 1 and y1 - cy >= 1:
                # straight part of the rectangle: the middle of the row is
                # fully covered, only the two edge pixels need coverage
                fx0 = max(0, int(math.ceil(x0 + 0.5)))
                fx1 = min(self.w, int(math.floor(x1 - 0.5)))
                c = paint((x0 + x1) / 2.0, cy) if func else paint
                if fx1 > fx0 and c[3] * opacity >= 1.0:
                    self.px[y * self.w + fx0:y * self.w + fx1] = [tuple(c)] * (fx1 - fx0)
                    xs = [x for x in xs if x < fx0 or x >= fx1]
            for x in xs:
                cx = x + 0.5
                dx = max(x0 + r - cx, 0.0, cx - (x1 - r))
                dy = max(y0 + r - cy, 0.0, cy - (y1 - r))
                if dx or dy:
                    d = math.hypot(dx, dy) - r
                else:
                    d = -min(cx - x0, x1 - cx, cy - y0, y1 - cy)
                cov = 0.5 - d
                if cov <= 0:
                    continue
                c = paint(cx, cy) if func else paint
                self.blend(x, y, c, min(1.0, cov) * opacity)

    def draw(self, other, dx=0, dy=0, opacity=1.0):
        """Composite another canvas on top of this one."""
        for y in range(other.h):
            for x in range(other.w):
                c = other.px[y * other.w + x]
                if c[3] > 0:
                    self.blend(x + dx, y + dy, c, opacity)

    def with_shadow(self, offset=1, strength=0.28):
        """Return a copy with a soft drop shadow under the opaque parts."""
        out = Canvas(self.w, self.h)
        for y in range(self.h):
            for x in range(self.w):
                acc = 0.0
                for ddx, ddy, wgt in ((0, 0, 0.5), (-1, 0, 0.125), (0, -1, 0.125),
                                      (-1, -1, 0.125), (1, 0, 0.0625), (0, 1, 0.0625)):
                    sx, sy = x - offset + ddx, y - offset + ddy
                    if 0 <= sx < self.w and 0 <= sy < self.h:
                        acc += self.px[sy * self.w + sx][3] * wgt
                if acc > 0:
                    out.px[y * self.w + x] = (10, 25, 60, acc * strength)
        out.draw(self)
        return out


def scaled(s, base=32.0):
    """Helper for drawing one design at several icon sizes."""
    k = s / base
    return lambda v: v * k


# ---------------------------------------------------------------------------
# File writers
# ---------------------------------------------------------------------------

def _flatten(c, matte):
    a = c[3]
    return tuple(int(round(c[i] * a + matte[i] * (1.0 - a))) for i in range(3))


def write_bmp24(canvas, path, matte=(255, 255, 255)):
    w, h = canvas.w, canvas.h
    stride = (w * 3 + 3) & ~3
    data = bytearray()
    pad = b'\0' * (stride - w * 3)
    for y in range(h - 1, -1, -1):
        for c in canvas.px[y * w:(y + 1) * w]:
            r, g, b = _flatten(c, matte) if c[3] < 1.0 else (c[0], c[1], c[2])
            data += bytes((int(round(b)), int(round(g)), int(round(r))))
        data += pad
    header = struct.pack('<2sIHHI', b'BM', 14 + 40 + len(data), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, 'wb') as f:
        f.write(header + info + data)


def write_masked_bmp24(canvas, path, mask=(0xC0, 0xC0, 0xC0)):
    """24-bit BMP for an image list with a key colour: clear pixels become
    exactly the key colour, partially covered edges are blended toward white
    so nothing in between can be mistaken for the key."""
    out = Canvas(canvas.w, canvas.h)
    for i, c in enumerate(canvas.px):
        if c[3] < 0.12:
            out.px[i] = mask + (1.0,)
        else:
            r, g, b = _flatten(c, (255, 255, 255))
            if (r, g, b) == mask:
                r += 1
            out.px[i] = (r, g, b, 1.0)
    write_bmp24(out, path)


def _icon_image(canvas):
    w, h = canvas.w, canvas.h
    info = struct.pack('<IiiHHIIiiII', 40, w, h * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = bytearray()
    and_stride = ((w + 31) // 32) * 4
    andm = bytearray()
    for y in range(h - 1, -1, -1):
        bits = bytearray(and_stride)
        for x in range(w):
            r, g, b, a = canvas.px[y * w + x]
            ai = int(round(a * 255))
            if ai == 0:
                xor += b'\0\0\0\0'
                bits[x >> 3] |= 0x80 >> (x & 7)
            else:
                xor += bytes((int(round(b)), int(round(g)), int(round(r)), ai))
        andm += bits
    return info + bytes(xor) + bytes(andm)


def write_icon(canvases, path, kind=1, hotspot=(0, 0)):
    """ICO (kind 1) or CUR (kind 2) holding 32-bit images with AND masks."""
    images = [_icon_image(c) for c in canvases]
    out = struct.pack('<HHH', 0, kind, len(images))
    offset = 6 + 16 * len(images)
    for c, img in zip(canvases, images):
        if kind == 1:
            planes, bits = 1, 32
        else:
            planes, bits = hotspot
        out += struct.pack('<BBBBHHII', c.w % 256, c.h % 256, 0, 0,
                           planes, bits, len(img), offset)
        offset += len(img)
    with open(path, 'wb') as f:
        f.write(out + b''.join(images))


# ---------------------------------------------------------------------------
# Palette
# ---------------------------------------------------------------------------

NAVY = rgb('#0B2A66')
NAVY_OUTLINE = rgb('#123172')
BLUE_TOP = rgb('#4C9BF5')
BLUE_BOT = rgb('#1546AE')
GREEN_TOP = rgb('#48CC62')
GREEN_BOT = rgb('#127A2D')
GREEN_LINE = rgb('#0C5A20')
RED_TOP = rgb('#F2645A')
RED_BOT = rgb('#B4161B')
RED_LINE = rgb('#7E0E12')
PAPER = rgb('#FFFFFF')
PAPER_EDGE = rgb('#5B6B84')
INK = rgb('#8FA5C4')
YELLOW_TOP = rgb('#FFE066')
YELLOW_BOT = rgb('#F2A81D')


def vpaint(top_c, bot_c, y0, y1):
    """Paint function: vertical gradient between y0 and y1."""
    return lambda x, y: mix(top_c, bot_c, (y - y0) / float(y1 - y0))


# ---------------------------------------------------------------------------
# Reusable icon parts (32-unit design grid unless noted)
# ---------------------------------------------------------------------------

def draw_shield(cv, cx, top, w, h, top_c, bot_c, line_c, border=1.3):
    cv.fill(shield(cx, top, w, h), line_c)
    inner = shield(cx, top + border, w - border * 2.2, h - border * 2.4)
    cv.fill(inner, vpaint(top_c, bot_c, top, top + h))
    # lighter left half gives the shield some relief
    half = inner & rect(cx - w, top, cx, top + h)
    cv.fill(half, with_alpha(WHITE, 0.16))


def draw_document(cv, x0, y0, x1, y1, fold=6.0, lines=3, line_c=INK):
    """White page with a folded corner and text lines."""
    outline = polygon([(x0, y0), (x1 - fold, y0), (x1, y0 + fold), (x1, y1), (x0, y1)])
    cv.fill(outline, PAPER_EDGE)
    page = polygon([(x0 + 1, y0 + 1), (x1 - fold - 0.4, y0 + 1), (x1 - 1, y0 + fold + 0.4),
                    (x1 - 1, y1 - 1), (x0 + 1, y1 - 1)])
    cv.fill(page, vpaint(PAPER, rgb('#E6EEF8'), y0, y1))
    cv.fill(polygon([(x1 - fold, y0), (x1 - fold, y0 + fold), (x1, y0 + fold)]), rgb('#C9D6E8'))
    cv.fill(polyline([(x1 - fold, y0), (x1 - fold, y0 + fold), (x1, y0 + fold)], 0.9), PAPER_EDGE)
    if lines:
        gap = (y1 - y0 - fold - 3) / float(lines + 0.5)
        for i in range(lines):
            ly = y0 + fold + 2 + gap * i
            right = x1 - 3.5 if i % 2 == 0 else x1 - 6.5
            cv.fill(line(x0 + 3.5, ly, right, ly, 1.4), line_c)


def draw_window(cv, x0, y0, x1, y1):
    """Small application window: blue caption bar and a list inside."""
    cv.fill(rrect(x0, y0, x1, y1, 2.0), rgb('#2D4F86'))
    cv.fill(rrect(x0 + 1, y0 + 1, x1 - 1, y0 + 6, 1.2), vpaint(rgb('#5BA6FF'), rgb('#2463CE'), y0, y0 + 6))
    cv.fill(rect(x0 + 1, y0 + 6, x1 - 1, y1 - 1), vpaint(PAPER, rgb('#E3ECF7'), y0 + 6, y1))
    for i in range(3):
        bx = x1 - 3 - i * 3
        cv.fill(circle(bx, y0 + 3.5, 0.9), with_alpha(WHITE, 0.9))


def draw_magnifier(cv, cx, cy, r, lens_c=None, rim=2.6, handle=4.0, angle=45.0,
                   handle_len=None):
    a = math.radians(angle)
    hl = handle_len if handle_len is not None else r * 1.25
    hx0 = cx + math.cos(a) * (r + rim / 2.0 - 0.5)
    hy0 = cy + math.sin(a) * (r + rim / 2.0 - 0.5)
    hx1, hy1 = hx0 + math.cos(a) * hl, hy0 + math.sin(a) * hl
    cv.fill(line(hx0, hy0, hx1, hy1, handle + 1.2), rgb('#2B1B0E'))
    cv.fill(line(hx0, hy0, hx1, hy1, handle), vpaint(rgb('#B0763C'), rgb('#6A3D16'), hy0, hy1))
    if lens_c is None:
        lens_c = with_alpha(rgb('#CFE8FF'), 0.55)
    cv.fill(circle(cx, cy, r), lens_c)
    # glint on the glass
    cv.fill(ring(cx, cy, r * 0.62, r * 0.22, 195, 255), with_alpha(WHITE, 0.85))
    cv.fill(ring(cx, cy, r + rim / 2.0, rim + 1.0), rgb('#1C2F55'))
    cv.fill(ring(cx, cy, r + rim / 2.0, rim), vpaint(rgb('#8DB4E8'), rgb('#2D5597'), cy - r, cy + r))


def draw_question(cv, cx, cy, s, color):
    """Question mark built from a thick arc, stem and dot; s ~ glyph height."""
    k = s / 20.0
    r = 4.8 * k
    ac = (cx, cy - 4.5 * k)
    pts = arc_points(ac[0], ac[1], r, 195, 400, 20)
    pts += [(cx + 0.2 * k, cy + 1.8 * k), (cx, cy + 3.4 * k)]
    cv.fill(polyline(pts, 3.2 * k), color)
    cv.fill(circle(cx, cy + 7.6 * k, 2.0 * k), color)


def draw_check(cv, pts, width, color, outline=None):
    if outline is not None:
        cv.fill(polyline(pts, width + 1.4), outline)
    cv.fill(polyline(pts, width), color)


def draw_clock(cv, cx, cy, r):
    cv.fill(circle(cx, cy, r), rgb('#1F3F7A'))
    cv.fill(circle(cx, cy, r - 1.3), vpaint(rgb('#3E8DF0'), rgb('#1B55BE'), cy - r, cy + r))
    cv.fill(circle(cx, cy, r - 2.6), vpaint(PAPER, rgb('#E2ECF8'), cy - r, cy + r))
    for i in range(12):
        a = math.radians(i * 30)
        ro, ri = r - 3.2, (r - 4.4 if i % 3 == 0 else r - 3.8)
        cv.fill(line(cx + math.cos(a) * ri, cy + math.sin(a) * ri,
                     cx + math.cos(a) * ro, cy + math.sin(a) * ro, 0.8), rgb('#5A6E90'))
    cv.fill(line(cx, cy, cx, cy - (r - 4.2), 1.4), rgb('#1B2A44'))
    cv.fill(line(cx, cy, cx + (r - 5.0), cy + 1.0, 1.4), rgb('#1B2A44'))
    cv.fill(circle(cx, cy, 1.1), RED_BOT)


def draw_eye(cv, cx, cy, w):
    h = w * 0.33
    top = bezier((cx - w / 2, cy), (cx - w / 4, cy - h), (cx + w / 4, cy - h), (cx + w / 2, cy), 12)
    bot = bezier((cx + w / 2, cy), (cx + w / 4, cy + h), (cx - w / 4, cy + h), (cx - w / 2, cy), 12)
    outline = [(cx - w / 2, cy)] + top + bot
    cv.fill(polygon(outline), rgb('#153A78'))
    inner = [(cx + (x - cx) * 0.84, cy + (y - cy) * 0.7) for x, y in outline]
    cv.fill(polygon(inner), PAPER)
    cv.fill(circle(cx, cy, h * 0.78), vpaint(rgb('#4FA3FF'), rgb('#1848A8'), cy - h, cy + h))
    cv.fill(circle(cx, cy, h * 0.36), rgb('#0A1A36'))
    cv.fill(circle(cx - h * 0.3, cy - h * 0.3, h * 0.2), WHITE)


def draw_gear(cv, cx, cy, r, color_top, color_bot, teeth=8, phase=0.0):
    g = gear(cx, cy, r, r * 0.72, teeth, hole=r * 0.3, phase=phase)
    cv.fill(gear(cx, cy, r + 0.6, r * 0.72 + 0.6, teeth, hole=r * 0.3 - 0.6, phase=phase),
            rgb('#26324A'))
    cv.fill(g, vpaint(color_top, color_bot, cy - r, cy + r))


# ---------------------------------------------------------------------------
# Icons
# ---------------------------------------------------------------------------

def icon_tavrin(size):
    cv = Canvas(size, size)
    u = scaled(size)
    if size >= 24:
        draw_shield(cv, u(16), u(1.2), u(27), u(29.8), BLUE_TOP, BLUE_BOT, NAVY_OUTLINE)
        keyhole = circle(u(16), u(12.6), u(3.9)) | polygon(
            [(u(14.3), u(14.5)), (u(17.7), u(14.5)), (u(19.0), u(23.2)), (u(13.0), u(23.2))])
        cv.fill(keyhole, rgb('#0E2A60', 0.55))  # inner shadow
        cv.fill(circle(u(16), u(12.2), u(3.9)) | polygon(
            [(u(14.3), u(14.1)), (u(17.7), u(14.1)), (u(19.0), u(22.8)), (u(13.0), u(22.8))]), WHITE)
    else:
        # 16x16: fewer details, heavier shapes so it reads in the tray
        cv.fill(shield(8, 0.3, 14.6, 15.5, 8), NAVY_OUTLINE)
        cv.fill(shield(8, 1.3, 12.4, 13.3, 8), vpaint(BLUE_TOP, BLUE_BOT, 1, 14))
        cv.fill(circle(8, 6.3, 2.2) | polygon([(7.0, 7.2), (9.0, 7.2), (9.9, 11.6), (6.1, 11.6)]), WHITE)
    return cv


def icon_help(size):
    cv = Canvas(size, size)
    u = scaled(size)
    c = u(16)
    cv.fill(circle(c, c, u(15.2)), rgb('#123E86'))
    cv.fill(circle(c, c, u(14.0)), vpaint(rgb('#5AAEFF'), rgb('#1650C0'), 0, size))
    # glossy top
    cv.fill(circle(c, u(9.5), u(10.5)) & circle(c, c, u(13.2)), with_alpha(WHITE, 0.18))
    draw_question(cv, c, u(16.3), u(20.5) if size >= 24 else u(22), WHITE)
    return cv


def icon_module(size=32):
    cv = Canvas(size, size)
    # chip with pins
    body = (3.5, 3.5, 22.5, 22.5)
    for i in range(4):
        p = 7.0 + i * 4.0
        for shape in (rect(p, 1.0, p + 2.0, 4.0), rect(p, 22.0, p + 2.0, 25.0),
                      rect(1.0, p, 4.0, p + 2.0), rect(22.0, p, 25.0, p + 2.0)):
            cv.fill(shape, rgb('#7E899C'))
    cv.fill(rrect(*body, 2.2), rgb('#0F1626'))
    cv.fill(rrect(4.6, 4.6, 21.4, 21.4, 1.6), vpaint(rgb('#4A5670'), rgb('#232B3D'), 4, 22))
    cv.fill(rrect(8.0, 8.0, 18.0, 18.0, 1.0), vpaint(rgb('#5FA8FF'), rgb('#2358C2'), 8, 18))
    cv.fill(circle(6.8, 6.8, 0.9), rgb('#9AA8C0'))
    draw_magnifier(cv, 20.5, 20.0, 6.2, rim=2.4, handle=3.6, handle_len=6.0)
    return cv.with_shadow()


def btn_start():
    cv = Canvas(32, 32)
    draw_shield(cv, 16, 1.2, 26, 29.5, GREEN_TOP, GREEN_BOT, GREEN_LINE)
    cv.fill(polygon([(12.6, 9.0), (22.2, 15.2), (12.6, 21.4)]), rgb('#0B4F1C', 0.5))
    cv.fill(polygon([(12.2, 8.3), (21.8, 14.5), (12.2, 20.7)]), WHITE)
    return cv.with_shadow()


def btn_stop():
    cv = Canvas(32, 32)
    draw_shield(cv, 16, 1.2, 26, 29.5, RED_TOP, RED_BOT, RED_LINE)
    cv.fill(rrect(11.0, 9.6, 21.0, 19.6, 1.6), rgb('#6E0A0E', 0.45))
    cv.fill(rrect(10.6, 9.0, 20.6, 19.0, 1.6), WHITE)
    return cv.with_shadow()


def btn_process():
    cv = Canvas(32, 32)
    draw_window(cv, 1.5, 3.0, 26.5, 25.0)
    for i in range(4):
        y = 12.0 + i * 3.3
        cv.fill(rect(4.0, y - 0.8, 6.0, y + 0.8), rgb('#3D7FE0'))
        cv.fill(line(7.8, y, 22.5 if i % 2 else 19.0, y, 1.3), INK)
    draw_magnifier(cv, 20.0, 19.0, 6.0, rim=2.4, handle=3.8, handle_len=6.2)
    return cv.with_shadow()


def btn_refresh():
    cv = Canvas(32, 32)
    cx, cy, r, w = 16.0, 16.0, 10.2, 4.2
    paint = vpaint(rgb('#4FB2FF'), rgb('#1557C6'), 4, 28)
    for a0, a1 in ((205.0, 340.0), (25.0, 160.0)):
        arc = ring(cx, cy, r, w, a0, a1)
        ta = math.radians(a1)
        px, py = cx + math.cos(ta) * r, cy + math.sin(ta) * r
        tx, ty = -math.sin(ta), math.cos(ta)
        head = arrow_head(px + tx * 5.4, py + ty * 5.4, tx, ty, 7.2, 5.6)
        cv.fill(ring(cx, cy, r, w + 1.4, a0 - 3, a1), rgb('#0E3A86'))
        cv.fill(arrow_head(px + tx * 6.3, py + ty * 6.3, tx, ty, 8.6, 6.8), rgb('#0E3A86'))
        cv.fill(arc | head, paint)
    cv.fill(ring(cx, cy, r + 0.9, 1.0, 215, 320), with_alpha(WHITE, 0.5))
    return cv.with_shadow()


def btn_kill():
    cv = Canvas(32, 32)
    draw_window(cv, 1.5, 3.0, 25.5, 24.0)
    for i in range(3):
        y = 12.0 + i * 3.3
        cv.fill(line(4.5, y, 20.0 if i % 2 else 16.0, y, 1.3), INK)
    cx, cy = 21.5, 21.5
    cv.fill(circle(cx, cy, 9.0), RED_LINE)
    cv.fill(circle(cx, cy, 7.9), vpaint(RED_TOP, RED_BOT, cy - 8, cy + 8))
    cv.fill(line(cx - 3.4, cy - 3.4, cx + 3.4, cy + 3.4, 2.6) |
            line(cx - 3.4, cy + 3.4, cx + 3.4, cy - 3.4, 2.6), WHITE)
    return cv.with_shadow()


def btn_help():
    cv = Canvas(32, 32)
    cv.fill(circle(16, 16, 14.2), rgb('#0E6A5E'))
    cv.fill(circle(16, 16, 13.0), vpaint(rgb('#3FD3B8'), rgb('#128A78'), 3, 29))
    cv.fill(circle(16, 10.5, 10.0) & circle(16, 16, 12.2), with_alpha(WHITE, 0.2))
    draw_question(cv, 16, 16.6, 19.5, rgb('#08453D', 0.35))
    draw_question(cv, 16, 16.0, 19.5, WHITE)
    return cv.with_shadow()


def btn_history():
    cv = Canvas(32, 32)
    draw_document(cv, 3.0, 1.5, 22.0, 27.0, fold=6.0, lines=5)
    draw_clock(cv, 21.5, 21.0, 9.2)
    return cv.with_shadow()


def btn_check():
    cv = Canvas(32, 32)
    draw_magnifier(cv, 13.0, 13.0, 9.5, lens_c=with_alpha(rgb('#E6F4FF'), 0.9),
                   rim=3.0, handle=4.6, handle_len=8.0)
    draw_check(cv, [(8.4, 13.2), (11.8, 16.6), (18.0, 9.4)], 2.8, rgb('#1E9E3C'), rgb('#0B5A1E'))
    return cv.with_shadow()


def btn_export():
    cv = Canvas(32, 32)
    draw_document(cv, 2.5, 1.5, 21.5, 29.0, fold=6.0, lines=5)
    shaft = polygon([(13.0, 15.0), (22.0, 15.0), (22.0, 11.0), (30.5, 19.0),
                     (22.0, 27.0), (22.0, 23.0), (13.0, 23.0)])
    cv.fill(polygon([(11.8, 13.8), (20.8, 13.8), (20.8, 8.2), (32.0, 19.0),
                     (20.8, 29.8), (20.8, 24.2), (11.8, 24.2)]), GREEN_LINE)
    cv.fill(shaft, vpaint(GREEN_TOP, GREEN_BOT, 11, 27))
    cv.fill(polygon([(13.0, 15.0), (22.0, 15.0), (22.0, 11.0), (26.2, 15.0), (26.2, 16.6),
                     (13.0, 16.6)]), with_alpha(WHITE, 0.3))
    return cv.with_shadow()


def btn_view():
    cv = Canvas(32, 32)
    draw_document(cv, 4.0, 1.5, 25.0, 25.0, fold=6.0, lines=4)
    draw_eye(cv, 19.5, 23.5, 22.0)
    return cv.with_shadow()


def btn_dll():
    cv = Canvas(32, 32)
    slabs = [(rgb('#B98CFF'), rgb('#6A3BC4')), (rgb('#48D0C0'), rgb('#13867A')),
             (rgb('#5AAAFF'), rgb('#1B55C0'))]
    for i, (ct, cb) in enumerate(slabs):
        y0 = 20.5 - i * 7.2
        x0 = 2.0 + (i % 2) * 1.5
        cv.fill(rrect(x0, y0, x0 + 21.0, y0 + 8.6, 2.0), rgb('#22283A'))
        cv.fill(rrect(x0 + 1.0, y0 + 1.0, x0 + 20.0, y0 + 7.6, 1.4), vpaint(ct, cb, y0, y0 + 8))
        cv.fill(rect(x0 + 1.8, y0 + 1.6, x0 + 19.2, y0 + 2.6), with_alpha(WHITE, 0.35))
        for k in range(3):
            cv.fill(circle(x0 + 5.0 + k * 3.2, y0 + 5.0, 0.9), with_alpha(WHITE, 0.85))
    draw_gear(cv, 23.5, 10.0, 7.6, rgb('#FFD66B'), rgb('#E08A12'), teeth=8, phase=0.2)
    return cv.with_shadow()


def link_cursor():
    """Pointing hand; the tip of the raised finger is the hotspot."""
    def hand(e):
        finger = rrect(8.2 - e, 1.4 - e, 12.6 + e, 18.0 + e, 2.2 + e)
        knuckles = (rrect(12.6 - e, 9.4 - e, 16.8 + e, 18.0 + e, 2.0 + e) |
                    rrect(16.8 - e, 10.8 - e, 20.8 + e, 18.0 + e, 1.9 + e) |
                    rrect(20.8 - e, 12.4 - e, 24.4 + e, 18.6 + e, 1.7 + e))
        palm = rrect(6.4 - e, 14.0 - e, 24.4 + e, 29.0 + e, 4.0 + e)
        thumb = line(9.0, 21.5, 3.6, 15.8, 4.2 + 2 * e)
        return finger | knuckles | palm | thumb
    cv = Canvas(32, 32)
    cv.fill(hand(1.1), BLACK)
    cv.fill(hand(0.0), WHITE)
    for x, y0 in ((12.6, 10.6), (16.8, 12.0), (20.8, 13.6)):
        cv.fill(line(x, y0, x, 16.4, 1.0), BLACK)
    return cv


# ---------------------------------------------------------------------------
# Image-list strips (16x16 cells on a #C0C0C0 key colour)
# ---------------------------------------------------------------------------

def warn_list():
    cv = Canvas(32, 16)
    # cell 1: blue shield with a white tick
    cv.fill(shield(8, 0.4, 13.6, 15.2, 8), NAVY_OUTLINE)
    cv.fill(shield(8, 1.4, 11.4, 13.0, 8), vpaint(BLUE_TOP, BLUE_BOT, 1, 14))
    cv.fill(polyline([(5.0, 7.6), (7.2, 9.8), (11.0, 5.2)], 1.9), WHITE)
    # cell 2: red alert disc with a white exclamation mark
    cv.fill(circle(24, 8, 7.6), RED_LINE)
    cv.fill(circle(24, 8, 6.7), vpaint(RED_TOP, RED_BOT, 1, 15))
    cv.fill(polygon([(22.9, 3.2), (25.1, 3.2), (24.6, 9.4), (23.4, 9.4)]), WHITE)
    cv.fill(circle(24, 11.6, 1.2), WHITE)
    return cv


def module_list():
    cv = Canvas(32, 16)
    # cell 1: yellow warning triangle, black exclamation mark
    cv.fill(polygon([(8.0, 0.4), (15.8, 15.0), (0.2, 15.0)]), rgb('#7A4A00'))
    cv.fill(polygon([(8.0, 2.7), (14.1, 14.0), (1.9, 14.0)]), vpaint(YELLOW_TOP, YELLOW_BOT, 2, 14))
    cv.fill(rect(7.0, 5.0, 9.0, 10.0), BLACK)
    cv.fill(rect(7.0, 11.0, 9.0, 13.0), BLACK)
    # cell 2: page with two small gears, kept on whole pixels so it stays crisp
    cv.fill(polygon([(17.0, 0.0), (26.0, 0.0), (30.0, 4.0), (30.0, 16.0), (17.0, 16.0)]), PAPER_EDGE)
    cv.fill(polygon([(18.0, 1.0), (25.6, 1.0), (29.0, 4.4), (29.0, 15.0), (18.0, 15.0)]), PAPER)
    cv.fill(polygon([(25.0, 1.0), (25.0, 5.0), (29.0, 5.0)]), rgb('#B8C6DA'))
    cv.fill(gear(22.0, 7.0, 3.7, 2.6, 6, hole=1.0), rgb('#2B66CC'))
    cv.fill(gear(25.5, 11.5, 3.0, 2.1, 6, hole=0.8, phase=0.26), rgb('#1E9650'))
    return cv


# ---------------------------------------------------------------------------
# Window backgrounds
# ---------------------------------------------------------------------------

HEAD_TOP = rgb('#0A2560')
HEAD_BOT = rgb('#1E4FA4')
BODY_TOP = rgb('#D3E4FA')
BODY_BOT = rgb('#C1D7F3')
PANEL = rgb('#EFF7FF')
PANEL_EDGE = rgb('#8DB0E6')
FOOT_TOP = rgb('#2A5EBB')
FOOT_BOT = rgb('#133779')


def header_band(cv, y0, y1, top_c=HEAD_TOP, bot_c=HEAD_BOT):
    """Dark caption band with a faint diagonal weave and a soft sheen."""
    w = cv.w
    span = float(max(1, y1 - y0 - 1))
    for y in range(y0, y1):
        base = mix(top_c, bot_c, (y - y0) / span)
        row = []
        for x in range(w):
            # broad sheen across the middle plus fine 45 degree hatching
            s = 0.10 * math.exp(-((x - w * 0.55 - (y - y0) * 0.9) / (w * 0.22)) ** 2)
            if (x + y) % 7 == 0:
                s += 0.035
            r, g, b, _ = base
            row.append((r + (255 - r) * s, g + (255 - g) * s, b + (255 - b) * s, 1.0))
        cv.px[y * w:(y + 1) * w] = row


def edge_lines(cv, y, dark, light):
    cv.fill_rect(0, y, cv.w, y + 1, dark)
    cv.fill_rect(0, y + 1, cv.w, y + 2, light)


def shield_watermark(cv, cx, top, w, h, opacity=0.16):
    cv.fill(shield(cx, top, w, h, 6), WHITE, ss=2, opacity=opacity)
    cv.fill(shield(cx, top + h * 0.09, w * 0.8, h * 0.8, 6), WHITE, ss=2, opacity=opacity * 0.6)
    hole = circle(cx, top + h * 0.4, w * 0.12) | polygon(
        [(cx - w * 0.06, top + h * 0.46), (cx + w * 0.06, top + h * 0.46),
         (cx + w * 0.1, top + h * 0.72), (cx - w * 0.1, top + h * 0.72)])
    cv.fill(hole, HEAD_TOP, ss=2, opacity=opacity * 2.2)


def body_area(cv, y0, y1, panel):
    cv.vgradient(0, y0, cv.w, y1, [(0.0, BODY_TOP), (1.0, BODY_BOT)])
    x0, py0, x1, py1 = panel
    # soft shadow, border, then the panel itself
    cv.rounded_rect(x0 + 1, py0 + 2, x1 + 1, py1 + 2, 6, rgb('#6E8FC4'), opacity=0.35)
    cv.rounded_rect(x0, py0, x1, py1, 6, PANEL_EDGE)
    cv.rounded_rect(x0 + 1, py0 + 1, x1 - 1, py1 - 1, 5,
                    vpaint(rgb('#F6FBFF'), PANEL, py0, py1))


def footer_area(cv, y0, y1):
    cv.vgradient(0, y0, cv.w, y1, [(0.0, FOOT_TOP), (1.0, FOOT_BOT)])
    edge_lines(cv, y0, rgb('#1B3F86'), rgb('#6E9BE8'))
    # faint sheen near the top of the strip
    cv.vgradient(0, y0 + 2, cv.w, y0 + 10, [(0.0, with_alpha(WHITE, 0.10)), (1.0, with_alpha(WHITE, 0.0))])


def main_bg():
    cv = Canvas(516, 399, (0, 0, 0, 1.0))
    # caption (white title text sits here)
    header_band(cv, 0, 43)
    edge_lines(cv, 43, rgb('#0A2257'), rgb('#6D9CEC'))
    # toolbar band behind the white picture buttons: lighter and calm
    cv.vgradient(0, 45, 516, 108, [(0.0, rgb('#3470D2')), (1.0, rgb('#2659B8'))])
    cv.vgradient(0, 45, 516, 60, [(0.0, with_alpha(WHITE, 0.12)), (1.0, with_alpha(WHITE, 0.0))])
    edge_lines(cv, 108, rgb('#173F8C'), rgb('#9CC0F4'))
    shield_watermark(cv, 486, 3, 34, 38, opacity=0.16)
    body_area(cv, 110, 333, (8, 112, 509, 331))
    footer_area(cv, 333, 399)
    return cv


def warn_bg():
    cv = Canvas(462, 351, (0, 0, 0, 1.0))
    header_band(cv, 0, 60)
    edge_lines(cv, 60, rgb('#0A2257'), rgb('#6D9CEC'))
    shield_watermark(cv, 428, 6, 40, 46, opacity=0.16)
    body_area(cv, 62, 292, (4, 62, 458, 282))
    footer_area(cv, 292, 351)
    return cv


def module_bg():
    cv = Canvas(584, 453, (0, 0, 0, 1.0))
    header_band(cv, 0, 60)
    edge_lines(cv, 60, rgb('#0A2257'), rgb('#6D9CEC'))
    # faint chip outline as a watermark on the right of the caption
    wm = Canvas(60, 60)
    wm.fill(rrect(14, 10, 46, 42, 4) - rrect(18, 14, 42, 38, 2), WHITE, ss=2)
    wm.fill(rrect(23, 19, 37, 33, 1.5), WHITE, ss=2)
    for i in range(4):
        p = 16.5 + i * 9.0 * 0.85
        wm.fill(rect(p, 4, p + 2.4, 9) | rect(p, 43, p + 2.4, 48) |
                rect(8, p - 2, 13, p + 0.4) | rect(47, p - 2, 52, p + 0.4), WHITE, ss=2)
    cv.draw(wm, 510, 0, opacity=0.14)
    body_area(cv, 62, 368, (4, 62, 580, 366))
    footer_area(cv, 368, 453)
    return cv


# ---------------------------------------------------------------------------

def main(argv):
    if len(argv) != 2:
        sys.stderr.write('usage: make_art.py <outdir>\n')
        return 2
    out = argv[1]
    os.makedirs(out, exist_ok=True)

    def path(name):
        return os.path.join(out, name)

    write_bmp24(main_bg(), path('main_bg.bmp'))
    write_bmp24(warn_bg(), path('warn_bg.bmp'))
    write_bmp24(module_bg(), path('module_bg.bmp'))
    write_masked_bmp24(warn_list(), path('warn_list.bmp'))
    write_masked_bmp24(module_list(), path('module_list.bmp'))

    write_icon([icon_tavrin(32), icon_tavrin(16)], path('tavrin.ico'))
    write_icon([icon_module()], path('module.ico'))
    write_icon([icon_help(32), icon_help(16)], path('help.ico'))

    buttons = {
        'btn_start.ico': btn_start, 'btn_stop.ico': btn_stop,
        'btn_process.ico': btn_process, 'btn_refresh.ico': btn_refresh,
        'btn_kill.ico': btn_kill, 'btn_help.ico': btn_help,
        'btn_history.ico': btn_history, 'btn_check.ico': btn_check,
        'btn_export.ico': btn_export, 'btn_view.ico': btn_view,
        'btn_dll.ico': btn_dll,
    }
    for name in sorted(buttons):
        write_icon([buttons[name]()], path(name))

    write_icon([link_cursor()], path('link.cur'), kind=2, hotspot=(10, 1))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
