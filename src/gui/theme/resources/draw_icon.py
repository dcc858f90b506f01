#!/usr/bin/env python3
"""Draws the application icon tarvo.png (256 x 256, RGBA) without any
imaging library: shapes are sampled 4 x 4 per pixel and written as PNG.
Usage: draw_icon.py <output.png>"""
import math
import struct
import sys
import zlib

SIZE = 256
SUB = 4


def lerp(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def in_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_arc(x, y, cx, cy, r0, r1):
    """A quarter ring opening to the upper right of (cx, cy)."""
    if x < cx or y > cy:
        return False
    d = math.hypot(x - cx, y - cy)
    return r0 <= d <= r1


def in_funnel(x, y):
    """A filter funnel in the upper right corner."""
    top, mid, bottom = 38, 88, 114
    if top <= y <= mid:
        half = 40 - (y - top) * (28 / (mid - top))
        return abs(x - 190) <= half
    if mid < y <= bottom:
        return abs(x - 190) <= 11
    return False


def colour_at(x, y):
    """RGBA of one sample point, or None for transparent."""
    if not in_round_rect(x, y, 8, 8, 248, 248, 56):
        return None
    # Background: a vertical blend of the theme's two primaries.
    base = lerp((0x7a, 0xa2, 0xc8), (0x2f, 0x4a, 0x6a), y / SIZE)
    cx, cy = 60, 196
    white = (0xff, 0xff, 0xff)
    if math.hypot(x - cx - 10, y - cy + 10) <= 20:
        return white + (255,)
    if in_arc(x, y, cx, cy, 54, 78) or in_arc(x, y, cx, cy, 102, 126):
        return white + (255,)
    if in_funnel(x, y):
        return (0xff, 0xc8, 0x57, 255)
    return base + (255,)


def render():
    rows = []
    step = 1.0 / SUB
    for py in range(SIZE):
        row = bytearray()
        for px in range(SIZE):
            acc = [0, 0, 0, 0]
            for sy in range(SUB):
                for sx in range(SUB):
                    c = colour_at(px + (sx + 0.5) * step, py + (sy + 0.5) * step)
                    if c is not None:
                        a = c[3]
                        acc[0] += c[0] * a
                        acc[1] += c[1] * a
                        acc[2] += c[2] * a
                        acc[3] += a
            n = SUB * SUB
            alpha = acc[3] / n
            if acc[3]:
                rgb = [int(round(acc[i] / acc[3])) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [int(round(alpha))])
        rows.append(bytes(row))
    return rows


def png(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + r for r in rows)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(png(render()))
