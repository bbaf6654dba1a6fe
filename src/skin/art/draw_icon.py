#!/usr/bin/env python3
"""Draws the patcher's icon: a gold V on the skin's dark green, framed in gold, as an .ico file
holding 16, 24, 32, 48 and 256 pixel images (PNG-compressed), with the standard library only.

    python3 src/skin/art/draw_icon.py src/skin/valmorine.ico

Each pixel is the average of 4 x 4 samples of the shapes, so the small sizes stay smooth.
"""
import math
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 256)
DARK_TOP, DARK_BOTTOM = (15, 36, 28), (6, 17, 13)
GOLD, GOLD_DARK = (233, 191, 101), (150, 112, 48)
RADIUS = 0.2          # the corners, as a share of the side
RIM = 0.07            # the gold frame's width
STROKE = 0.085        # half the width of the V's strokes
V_POINTS = ((0.27, 0.26), (0.5, 0.76), (0.73, 0.26))


def mix(c0, c1, t):
    return tuple(c0[i] + (c1[i] - c0[i]) * t for i in range(3))


def rounded_square_distance(u, v):
    """Signed distance to the rounded square filling the unit square (negative inside)."""
    qx = abs(u - 0.5) - (0.5 - RADIUS)
    qy = abs(v - 0.5) - (0.5 - RADIUS)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - RADIUS


def segment_distance(u, v, a, b):
    ax, ay = a
    bx, by = b
    t = ((u - ax) * (bx - ax) + (v - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2)
    t = max(0.0, min(1.0, t))
    return math.hypot(u - (ax + t * (bx - ax)), v - (ay + t * (by - ay)))


def sample(u, v):
    """The colour and opacity (0 or 1) at one point of the unit square."""
    edge = rounded_square_distance(u, v)
    if edge > 0:
        return (0, 0, 0), 0.0
    if edge > -RIM:
        return mix(GOLD, GOLD_DARK, v), 1.0
    if min(segment_distance(u, v, V_POINTS[0], V_POINTS[1]),
           segment_distance(u, v, V_POINTS[1], V_POINTS[2])) < STROKE:
        return mix(GOLD, GOLD_DARK, 0.6 * v), 1.0
    glow = max(0.0, 1.0 - math.hypot(u - 0.5, v - 0.45) * 1.6)
    return mix(mix(DARK_TOP, DARK_BOTTOM, v), (28, 58, 44), glow * 0.5), 1.0


def image(size):
    """Rows of RGBA bytes, straight (not premultiplied) alpha."""
    rows = []
    n = 4
    for y in range(size):
        row = bytearray()
        for x in range(size):
            total = [0.0, 0.0, 0.0]
            alpha = 0.0
            for sy in range(n):
                for sx in range(n):
                    rgb, a = sample((x + (sx + 0.5) / n) / size, (y + (sy + 0.5) / n) / size)
                    alpha += a
                    for c in range(3):
                        total[c] += rgb[c] * a
            pixel = [int(total[c] / alpha + 0.5) if alpha else 0 for c in range(3)]
            row.extend(bytes(pixel + [int(255 * alpha / (n * n) + 0.5)]))
        rows.append(row)
    return rows


def png(size):
    raw = bytearray()
    for row in image(size):
        raw.append(0)
        raw.extend(row)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def ico(path):
    images = [png(size) for size in SIZES]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, data in zip(SIZES, images):
        side = 0 if size == 256 else size          # 0 stands for 256 in the directory
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as out:
        out.write(header + entries + b"".join(images))


ico(sys.argv[1] if len(sys.argv) > 1 else "valmorine.ico")
