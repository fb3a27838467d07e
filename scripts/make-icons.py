#!/usr/bin/env python3
"""Draws the application's pictures into ui/public from one drawing of the mark.

The mark is a landscape (two peaks and a sun) described once in unit coordinates below; every
picture of the page's asset set is rendered from it at its own size, with 4 x 4 samples per pixel
for smooth edges. Only the standard library is used, so the script runs anywhere Python 3 does.
The pictures are committed; run this again after changing the drawing:

    python3 scripts/make-icons.py
"""

import os
import struct
import sys
import zlib

PRIMARY = (0x5B, 0x4B, 0x9E)  # the theme colour
LIGHT = (0xE6, 0xDE, 0xFF)  # the peaks on the primary ground
SUN = (0xFF, 0xD8, 0xE4)
EMPTY_GROUND = (0xE6, 0xDE, 0xFF)  # the empty-state picture: light ground, dark peaks
EMPTY_SUN = (0xA8, 0x2A, 0x4E)

PEAKS = [(0.26, 0.74), (0.45, 0.37), (0.56, 0.57), (0.62, 0.48), (0.76, 0.70), (0.76, 0.74)]
SUN_CENTRE = (0.665, 0.34)
SUN_RADIUS = 0.06
SAMPLES = 4


def inside_polygon(x, y, points):
    inside = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def inside_rounded_square(x, y, inset, radius):
    lo, hi = inset, 1.0 - inset
    if x < lo or x > hi or y < lo or y > hi:
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


class Style:
    """How one picture draws the mark: its ground, its colours and how large the landscape is."""

    def __init__(self, ground, peaks, sun, inset, radius, scale):
        self.ground, self.peaks, self.sun = ground, peaks, sun
        self.inset, self.radius, self.scale = inset, radius, scale


# Icons of purpose "any" and the page icons: a rounded square with a thin clear margin.
ICON = Style(PRIMARY, LIGHT, SUN, inset=0.03, radius=0.21, scale=1.0)
# Maskable icons and the touch icon fill the whole square (the system cuts its own shape) and keep
# the landscape inside the central safe circle.
FULL_BLEED = Style(PRIMARY, LIGHT, SUN, inset=0.0, radius=0.0, scale=0.72)
# The empty state of the Photos screen: a light card with dark peaks over a transparent ground.
EMPTY_STATE = Style(EMPTY_GROUND, PRIMARY, EMPTY_SUN, inset=0.12, radius=0.12, scale=1.0)


def colour_at(style, x, y):
    """The colour (r, g, b) at a point of the unit square, or None where it is clear."""
    if not inside_rounded_square(x, y, style.inset, style.radius):
        return None
    # The landscape is drawn around the centre at the style's scale.
    lx = 0.5 + (x - 0.5) / style.scale
    ly = 0.5 + (y - 0.5) / style.scale
    sx, sy = SUN_CENTRE
    if (lx - sx) ** 2 + (ly - sy) ** 2 <= SUN_RADIUS * SUN_RADIUS:
        return style.sun
    if inside_polygon(lx, ly, PEAKS):
        return style.peaks
    return style.ground


def render(style, size):
    """Straight RGBA rows of a size x size picture."""
    rows = []
    step = 1.0 / (size * SAMPLES)
    total = SAMPLES * SAMPLES
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = covered = 0
            for sy in range(SAMPLES):
                y = (py * SAMPLES + sy + 0.5) * step
                for sx in range(SAMPLES):
                    colour = colour_at(style, (px * SAMPLES + sx + 0.5) * step, y)
                    if colour is not None:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        covered += 1
            if covered:
                row += bytes((r // covered, g // covered, b // covered, covered * 255 // total))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return rows


def png_bytes(rows, size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico_bytes(pngs):
    """An icon file whose images are PNG streams, in the order given as (size, bytes)."""
    header = struct.pack("<HHH", 0, 1, len(pngs))
    offset = len(header) + 16 * len(pngs)
    directory = b""
    for size, data in pngs:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + directory + b"".join(data for _, data in pngs)


PICTURES = [
    ("favicon-16.png", ICON, 16),
    ("favicon-32.png", ICON, 32),
    ("favicon-48.png", ICON, 48),
    ("icon-192.png", ICON, 192),
    ("icon-512.png", ICON, 512),
    ("apple-touch-icon.png", FULL_BLEED, 180),
    ("maskable-192.png", FULL_BLEED, 192),
    ("maskable-512.png", FULL_BLEED, 512),
    ("logo-symbol.png", EMPTY_STATE, 192),
]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "ui", "public")
    made = {}
    for name, style, size in PICTURES:
        made[name] = png_bytes(render(style, size), size)
        with open(os.path.join(out, name), "wb") as f:
            f.write(made[name])
    with open(os.path.join(out, "favicon.ico"), "wb") as f:
        f.write(ico_bytes([(s, made[f"favicon-{s}.png"]) for s in (16, 32, 48)]))


if __name__ == "__main__":
    main()
