#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws the window's button images, the empty-view hint and the program
icon as RGBA PNG files into this folder. Standard library only; every shape
is a coverage test sampled 4 x 4 times per pixel, so edges come out smooth.

    python3 app/resources/draw_images.py

The PNG files are committed; the build embeds them and never runs this.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SS = 4  # samples per pixel along each axis


# ---- shapes: each is a function (x, y) -> bool in image units -------------

def rect(x0, y0, x1, y1, r=0.0):
    def inside(x, y):
        dx = max(x0 + r - x, 0.0, x - (x1 - r))
        dy = max(y0 + r - y, 0.0, y - (y1 - r))
        return x0 <= x <= x1 and y0 <= y <= y1 and dx * dx + dy * dy <= r * r
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, w):
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        return r - w / 2 <= d <= r + w / 2
    return inside


def segment(ax, ay, bx, by, w):
    """A stroke of width w from a to b with round caps."""
    vx, vy = bx - ax, by - ay
    ll = vx * vx + vy * vy or 1e-9
    def inside(x, y):
        t = max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / ll))
        px, py = ax + t * vx - x, ay + t * vy - y
        return px * px + py * py <= w * w / 4
    return inside


def polygon(pts):
    def inside(x, y):
        c = False
        n = len(pts)
        for i in range(n):
            x0, y0 = pts[i]
            x1, y1 = pts[(i + 1) % n]
            if (y0 > y) != (y1 > y) and x < x0 + (y - y0) * (x1 - x0) / (y1 - y0):
                c = not c
        return c
    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(a, b):
    return lambda x, y: a(x, y) and not b(x, y)


def bezier_points(p0, p1, p2, p3, n=48):
    pts = []
    for i in range(n + 1):
        t = i / n
        u = 1 - t
        pts.append((u ** 3 * p0[0] + 3 * u * u * t * p1[0] + 3 * u * t * t * p2[0] + t ** 3 * p3[0],
                    u ** 3 * p0[1] + 3 * u * u * t * p1[1] + 3 * u * t * t * p2[1] + t ** 3 * p3[1]))
    return pts


def polyline(pts, w):
    return union(*[segment(a[0], a[1], b[0], b[1], w) for a, b in zip(pts, pts[1:])])


def bounded(shape, x0, y0, x1, y1):
    """Skips the (slow) test outside a box that holds the shape."""
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1 and shape(x, y)


# ---- canvas ----------------------------------------------------------------

def render(width, height, layers):
    """layers: list of (shape, (r, g, b, a)), painted first to last."""
    rows = []
    for j in range(height):
        row = bytearray()
        for i in range(width):
            # premultiplied accumulation of the layers over transparency
            pr = pg = pb = pa = 0.0
            for shape, (r, g, b, a) in layers:
                hits = 0
                for sj in range(SS):
                    y = j + (sj + 0.5) / SS
                    for si in range(SS):
                        if shape(i + (si + 0.5) / SS, y):
                            hits += 1
                if hits:
                    cov = hits / (SS * SS) * a / 255.0
                    pr = r * cov + pr * (1 - cov)
                    pg = g * cov + pg * (1 - cov)
                    pb = b * cov + pb * (1 - cov)
                    pa = cov + pa * (1 - cov)
            if pa > 0:
                row += bytes((round(pr / pa), round(pg / pa), round(pb / pa), round(pa * 255)))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return rows


def write_png(name, width, height, rows):
    def chunk(tag, data):
        c = struct.pack(">I", len(data)) + tag + data
        return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + r for r in rows)
    png = (b"\x89PNG\r\n\x1a\n"
           + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(raw, 9))
           + chunk(b"IEND", b""))
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(png)


# ---- the images ------------------------------------------------------------

INK = (52, 73, 94, 255)       # slate: button glyphs
ACCENT = (33, 150, 243, 255)  # blue: arrows and the icon's curve
WHITE = (255, 255, 255, 255)


def arrow_down(cx, top, bottom, shaft, head):
    return union(segment(cx, top, cx, bottom - head * 0.6, shaft),
                 polygon([(cx - head, bottom - head), (cx + head, bottom - head), (cx, bottom)]))


def arrow_up(cx, top, bottom, shaft, head):
    return union(segment(cx, bottom, cx, top + head * 0.6, shaft),
                 polygon([(cx - head, top + head), (cx + head, top + head), (cx, top)]))


def tray(x0, x1, y_top, y_bottom, w):
    return polyline([(x0, y_top), (x0, y_bottom), (x1, y_bottom), (x1, y_top)], w)


def import_image():
    return [(tray(5, 25, 17, 25, 2.6), INK), (arrow_down(15, 3, 20, 3.0, 5.5), ACCENT)]


def export_image():
    return [(tray(5, 25, 17, 25, 2.6), INK), (arrow_up(15, 3, 20, 3.0, 5.5), ACCENT)]


def magnifier(sign):
    glass = [(ring(12.5, 12.5, 7.5, 2.6), INK), (segment(18, 18, 25.5, 25.5, 4.0), INK)]
    bars = [segment(9, 12.5, 16, 12.5, 2.4)]
    if sign == "+":
        bars.append(segment(12.5, 9, 12.5, 16, 2.4))
    return glass + [(union(*bars), ACCENT)]


def zoom_fit_image():
    w = 2.6
    corners = union(
        polyline([(4, 11), (4, 4), (11, 4)], w), polyline([(19, 4), (26, 4), (26, 11)], w),
        polyline([(26, 19), (26, 26), (19, 26)], w), polyline([(11, 26), (4, 26), (4, 19)], w))
    return [(corners, INK), (rect(10, 11, 20, 19, 1.5), ACCENT)]


def drag_hint_image():
    """Light-grey picture glyph with a downward arrow into a tray."""
    grey = (200, 200, 200, 255)
    light = (222, 222, 222, 255)
    frame = minus(rect(45, 16, 155, 96, 8), rect(53, 24, 147, 88, 3))
    hills = polygon([(53, 88), (85, 52), (106, 74), (120, 60), (147, 86), (147, 88)])
    sun = circle(128, 42, 9)
    arrow = arrow_down(100, 106, 172, 12, 20)
    tray_shape = tray(38, 162, 150, 190, 10)
    return [(bounded(frame, 40, 10, 160, 100), grey), (bounded(hills, 50, 50, 150, 90), light),
            (bounded(sun, 115, 30, 140, 55), light), (bounded(arrow, 75, 100, 125, 175), grey),
            (bounded(tray_shape, 30, 140, 170, 198), grey)]


def icon_image(size):
    """The program icon: a Bezier stroke with its handles on a blue tile."""
    s = size / 64.0
    def p(x, y):
        return (x * s, y * s)
    tile = rect(2 * s, 2 * s, 62 * s, 62 * s, 12 * s)
    a, c1, c2, b = p(14, 46), p(18, 14), p(46, 50), p(50, 18)
    curve = polyline(bezier_points(a, c1, c2, b), 4.2 * s)
    handles = union(segment(*a, *c1, 1.6 * s), segment(*b, *c2, 1.6 * s))
    knobs = union(rect(c1[0] - 3 * s, c1[1] - 3 * s, c1[0] + 3 * s, c1[1] + 3 * s),
                  rect(c2[0] - 3 * s, c2[1] - 3 * s, c2[0] + 3 * s, c2[1] + 3 * s))
    ends = union(circle(*a, 4.2 * s), circle(*b, 4.2 * s))
    return [(tile, (25, 118, 210, 255)), (handles, (187, 222, 251, 255)),
            (knobs, (187, 222, 251, 255)), (curve, WHITE), (ends, (255, 193, 7, 255))]


def main():
    for name, layers in [("import.png", import_image()), ("export.png", export_image()),
                         ("zoomin.png", magnifier("+")), ("zoomout.png", magnifier("-")),
                         ("zoomfullimage.png", zoom_fit_image())]:
        write_png(name, 30, 30, render(30, 30, layers))
    write_png("drag_import.png", 200, 203, render(200, 203, drag_hint_image()))
    for size in (48, 64, 128, 256):
        write_png("qm_%d.png" % size, size, size, render(size, size, icon_image(size)))


if __name__ == "__main__":
    main()
