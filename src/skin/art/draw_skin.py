#!/usr/bin/env python3
"""Draws the patcher's skin: a 1585 x 992 RGBA PNG, with the standard library only.

    python3 src/skin/art/draw_skin.py src/skin/valmorine-skin.png

The window's outline is the opaque area: transparent margins, rounded corners, one run of
opaque pixels per row, a small ornament at the top centre. Every control rectangle of the main
window gets a frame of its own, in the dark green and gold that the painted controls use.
"""
import math
import struct
import sys
import zlib

W, H = 1585, 992
LEFT, RIGHT = 17, 1568          # opaque columns: 17 to 1567
TOP, BOTTOM = 19, 961           # the frame proper: rows 19 to 960
ORNAMENT_TOP = 10               # the ornament reaches up to row 10
RADIUS = 30

# Control rectangles of the main window, in the 1600 x 1000 design space.
CONTROLS = {
    "minimise": (1475, 25, 46, 36), "close": (1523, 25, 46, 36),
    "server": (1139, 246, 388, 48), "versions": (1139, 298, 388, 68),
    "phase": (1139, 373, 388, 28), "progress": (1148, 414, 365, 12),
    "files": (1139, 450, 388, 28), "network": (1139, 486, 388, 28),
    "step": (1139, 523, 388, 48), "verify": (1138, 575, 219, 44),
    "cancel": (1374, 575, 151, 44), "patcher": (1139, 658, 176, 31),
    "update": (1331, 659, 193, 39), "play": (1121, 745, 423, 101),
    "hint": (1130, 853, 415, 28), "news": (65, 768, 475, 58),
    "events": (608, 768, 470, 70), "status": (65, 834, 475, 40),
    "folder": (151, 910, 182, 42), "logs": (351, 910, 145, 42),
    "settings": (507, 910, 181, 42), "site": (702, 910, 199, 42),
    "installation": (971, 909, 548, 42),
}

SX, SY = W / 1600.0, H / 1000.0

pixels = bytearray(W * H * 4)


def design(x0, y0, x1, y1):
    return (int(round(x0 * SX)), int(round(y0 * SY)), int(round(x1 * SX)), int(round(y1 * SY)))


def blend(x, y, rgb, alpha=255):
    i = (y * W + x) * 4
    if alpha >= 255:
        pixels[i:i + 3] = bytes(rgb)
        return
    a = alpha / 255.0
    for c in range(3):
        pixels[i + c] = int(pixels[i + c] * (1 - a) + rgb[c] * a + 0.5)


def mix(c0, c1, t):
    return tuple(int(c0[i] + (c1[i] - c0[i]) * t + 0.5) for i in range(3))


def inside_outline(x, y):
    """The window's shape: a rounded rectangle with an ornament on its top edge."""
    if ORNAMENT_TOP <= y < TOP:
        half = 36 + (y - ORNAMENT_TOP) * 5          # widens down into the frame
        return abs(x - W // 2) <= half
    if not (LEFT <= x < RIGHT and TOP <= y < BOTTOM):
        return False
    cx = min(max(x, LEFT + RADIUS), RIGHT - 1 - RADIUS)
    cy = min(max(y, TOP + RADIUS), BOTTOM - 1 - RADIUS)
    return (x - cx) ** 2 + (y - cy) ** 2 <= RADIUS * RADIUS


def rounded(x, y, box, radius):
    x0, y0, x1, y1 = box
    if not (x0 <= x < x1 and y0 <= y < y1):
        return False
    cx = min(max(x, x0 + radius), x1 - 1 - radius)
    cy = min(max(y, y0 + radius), y1 - 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def fill_box(box, colour_at, radius=0, alpha=255):
    x0, y0, x1, y1 = box
    for y in range(max(y0, 0), min(y1, H)):
        for x in range(max(x0, 0), min(x1, W)):
            if radius == 0 or rounded(x, y, box, radius):
                blend(x, y, colour_at(x, y), alpha)


def frame_box(box, rgb, radius=0, width=2, alpha=255):
    x0, y0, x1, y1 = box
    inner = (x0 + width, y0 + width, x1 - width, y1 - width)
    for y in range(max(y0, 0), min(y1, H)):
        for x in range(max(x0, 0), min(x1, W)):
            on = rounded(x, y, box, radius) if radius else True
            if on and not (rounded(x, y, inner, max(radius - width, 0)) if radius else
                           (inner[0] <= x < inner[2] and inner[1] <= y < inner[3])):
                blend(x, y, rgb, alpha)


# A 5 x 7 capital alphabet for the engraved titles.
GLYPHS = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "C": ["01111", "10000", "10000", "10000", "10000", "10000", "01111"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "I": ["11111", "00100", "00100", "00100", "00100", "00100", "11111"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "01010", "01010", "00100"],
    " ": ["00000"] * 7,
}


def text(x, y, word, dot, rgb, shadow=(4, 10, 8)):
    for pass_rgb, off in ((shadow, max(1, dot // 3)), (rgb, 0)):
        cx = x
        for letter in word:
            rows = GLYPHS[letter]
            for gy, row in enumerate(rows):
                for gx, bit in enumerate(row):
                    if bit == "1":
                        fill_box((cx + gx * dot + off, y + gy * dot + off,
                                  cx + (gx + 1) * dot + off, y + (gy + 1) * dot + off),
                                 lambda *_: pass_rgb)
            cx += 6 * dot


DARK_TOP, DARK_BOTTOM = (15, 36, 28), (6, 17, 13)
GOLD, GOLD_DARK, GOLD_DEEP = (233, 191, 101), (150, 112, 48), (96, 72, 32)
PANEL = (9, 24, 19)


def background(x, y):
    t = y / H
    glow = max(0.0, 1.0 - math.hypot((x - 1330) / 700.0, (y - 480) / 600.0))
    base = mix(DARK_TOP, DARK_BOTTOM, t)
    return mix(base, (28, 58, 44), glow * 0.35)


def landscape(x, y):
    """The art of the left panel: dusk over a ridge of mountains and a lake."""
    box = HERO
    u = (x - box[0]) / (box[2] - box[0])
    v = (y - box[1]) / (box[3] - box[1])
    far = 0.52 + 0.08 * math.sin(u * 7.1 + 0.6) + 0.05 * math.sin(u * 17.3)
    near = 0.66 + 0.07 * math.sin(u * 4.3 + 2.0) + 0.03 * math.sin(u * 23.0 + 1.0)
    if v > 0.80:                                   # the lake mirrors the sky
        depth = (v - 0.80) / 0.20
        ripple = 0.5 + 0.5 * math.sin(y * 0.9 + math.sin(x * 0.05) * 3)
        return mix(mix((40, 66, 70), (10, 28, 30), depth), (60, 90, 86), 0.12 * ripple)
    if v > near:
        return mix((12, 34, 24), (6, 20, 15), (v - near) / 0.2)
    if v > far:
        return mix((38, 62, 56), (24, 44, 40), (v - far) / 0.2)
    sky = mix((34, 52, 78), (214, 150, 84), min(1.0, v / 0.6) ** 1.6)
    moon = math.hypot(u - 0.74, (v - 0.2) * 0.55)
    if moon < 0.035:
        return mix((252, 236, 196), sky, moon / 0.05)
    return mix(sky, (250, 220, 160), max(0.0, 0.05 - moon) * 3)


HERO = design(40, 160, 1095, 725)

# The window body.
for y in range(H):
    for x in range(W):
        if inside_outline(x, y):
            r, g, b = background(x, y)
            i = (y * W + x) * 4
            pixels[i:i + 4] = bytes((r, g, b, 255))

# The outline's gold rim, and the ornament.
for y in range(ORNAMENT_TOP, BOTTOM):
    for x in range(LEFT, RIGHT):
        if not inside_outline(x, y):
            continue
        edge = any(not inside_outline(x + dx, y + dy)
                   for dx, dy in ((-3, 0), (3, 0), (0, -3), (0, 3), (-2, -2), (2, 2), (-2, 2), (2, -2)))
        if edge:
            blend(x, y, GOLD_DARK)
fill_box((W // 2 - 9, 14, W // 2 + 10, 33), lambda *_: GOLD, radius=9)
fill_box((W // 2 - 4, 19, W // 2 + 5, 28), lambda *_: (120, 30, 24), radius=4)

# Title band: the name, and the rule that ends the band where the window can be dragged.
text(*design(70, 42, 0, 0)[:2], "VALMORINE", 8, GOLD)
band = design(40, 140, 1560, 142)
fill_box(band, lambda x, y: mix(GOLD_DEEP, GOLD_DARK, 1 - abs((x - W / 2) / (W / 2))))

# The art, framed.
fill_box(HERO, landscape, radius=18)
frame_box(HERO, GOLD_DARK, radius=18, width=3)

# The client panel on the right.
panel = design(1115, 222, 1550, 712)
fill_box(panel, lambda *_: PANEL, radius=16, alpha=225)
frame_box(panel, GOLD_DARK, radius=16, width=2)
text(*design(1139, 186, 0, 0)[:2], "ETAT DU CLIENT", 3, GOLD)

# News and events panels.
for box, title in ((design(50, 733, 555, 886), "ACTUALITES"),
                   (design(593, 733, 1093, 886), "EVENEMENTS")):
    fill_box(box, lambda *_: PANEL, radius=14, alpha=225)
    frame_box(box, GOLD_DARK, radius=14, width=2)
    text(box[0] + 16, box[1] + 10, title, 2, GOLD)

# The bottom bar.
bar = design(130, 898, 1545, 962)
fill_box(bar, lambda *_: (5, 14, 11), radius=12, alpha=200)
frame_box(bar, GOLD_DEEP, radius=12, width=1)

# A frame under every control.
for name, (x, y, w, h) in CONTROLS.items():
    if name == "play":
        box = design(x - 4, y - 4, x + w + 4, y + h + 4)
        fill_box(box, lambda *_: (40, 28, 10), radius=16)
        inner = design(x, y, x + w, y + h)
        top, bottom = (255, 224, 138), (196, 128, 34)
        fill_box(inner, lambda px, py, i=inner: mix(top, bottom, (py - i[1]) / (i[3] - i[1])),
                 radius=13)
        frame_box(inner, (255, 240, 190), radius=13, width=2, alpha=160)
        continue
    pad = 3 if name != "progress" else 4
    box = design(x - pad, y - pad, x + w + pad, y + h + pad)
    radius = 3 if name == "progress" else 7
    fill_box(box, lambda *_: (20, 44, 34), radius=radius, alpha=150)
    frame_box(box, GOLD_DEEP if name != "progress" else GOLD_DARK, radius=radius, width=1)


def png(path):
    raw = bytearray()
    stride = W * 4
    for y in range(H):
        raw.append(0)
        raw.extend(pixels[y * stride:(y + 1) * stride])

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        out.write(chunk(b"IEND", b""))


png(sys.argv[1] if len(sys.argv) > 1 else "valmorine-skin.png")
