#!/usr/bin/env python3
"""Draws the programs' icons and writes them as .ico files.

Each icon is a shape function sampled at 4 x 4 points a pixel, written at
the sizes and colour depths that its program's resources carry:
32 bits per pixel with alpha, and 8 bits per pixel against a fixed
palette with a 1-bit mask. Run from anywhere; the files land beside the
programs' sources. With --check, writes nothing and fails if a checked-in
file differs from what the script makes.
"""
import math
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SAMPLES = 4


def ring_arrow(x, y):
    """reset: a circular arrow, red on white."""
    dx, dy = x - 0.5, y - 0.5
    r = math.hypot(dx, dy)
    angle = math.degrees(math.atan2(-dy, dx)) % 360
    if r <= 0.48:
        colour = (255, 255, 255)
        if 0.24 <= r <= 0.36 and not 20 <= angle <= 80:
            colour = (200, 30, 40)
        # arrow head at the open end of the ring
        hx, hy = x - 0.80, y - 0.36
        if -0.16 <= hx <= 0.10 and abs(hy) <= 0.14 - abs(hx + 0.03) * 0.9:
            colour = (200, 30, 40)
        return colour + (255,)
    if r <= 0.5:
        return (120, 120, 120, 255)
    return (0, 0, 0, 0)


def agent_badge(x, y):
    """tovra_agent: a white T on a blue rounded square."""
    corner = 0.18
    qx = min(max(x, corner), 1 - corner)
    qy = min(max(y, corner), 1 - corner)
    if math.hypot(x - qx, y - qy) > corner or not (0 <= x <= 1 and 0 <= y <= 1):
        return (0, 0, 0, 0)
    if (0.22 <= x <= 0.78 and 0.22 <= y <= 0.36) or (0.43 <= x <= 0.57 and 0.22 <= y <= 0.80):
        return (255, 255, 255, 255)
    shade = int(150 + 80 * (1 - y))
    return (20, 70, shade, 255)


def render(shape, size):
    """Rows top to bottom of (r, g, b, a), antialiased."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    r, g, b, a = shape((px + (sx + 0.5) / SAMPLES) / size,
                                       (py + (sy + 0.5) / SAMPLES) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if acc[3]:
                row.append(tuple(round(c / acc[3]) for c in acc[:3]) + (round(alpha),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


# The 8-bit palette: a 6 x 6 x 6 colour cube, then greys.
PALETTE = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
PALETTE += [(round(i * 255 / 39),) * 3 for i in range(40)]


def nearest(colour):
    return min(range(len(PALETTE)),
               key=lambda i: sum((p - c) ** 2 for p, c in zip(PALETTE[i], colour)))


def dib(rows, bits):
    """BITMAPINFOHEADER, palette, colour bits and mask of one icon image."""
    size = len(rows)
    stride = ((size * bits + 31) // 32) * 4
    mask_stride = ((size + 31) // 32) * 4
    xor = bytearray()
    mask = bytearray()
    for row in reversed(rows):   # bottom-up
        line = bytearray()
        bitsline = 0
        for x, (r, g, b, a) in enumerate(row):
            if bits == 32:
                line += bytes((b, g, r, a))
            else:
                line.append(nearest((r, g, b)) if a >= 128 else 0)
            if a < 128:
                bitsline |= 1 << (size - 1 - x)
        xor += line.ljust(stride, b"\0")
        mask += bitsline.to_bytes((size + 7) // 8, "big").ljust(mask_stride, b"\0")
    palette = b"" if bits == 32 else b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE).ljust(1024, b"\0")
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0,
                         len(xor) + len(mask), 0, 0, 0, 0)
    return header + palette + bytes(xor) + bytes(mask)


def make_ico(shape, formats):
    images = [(size, bits, dib(render(shape, size), bits)) for size, bits in formats]
    offset = 6 + 16 * len(images)
    out = struct.pack("<HHH", 0, 1, len(images))
    for size, bits, data in images:
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, bits, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, _, data in images)
    return out


FOUR = [(16, 8), (32, 8), (16, 32), (32, 32)]
ICONS = [
    ("reset/reset.ico", ring_arrow, FOUR),
    ("reset/reset_small.ico", ring_arrow, [(16, 8)]),
    ("agent/agent.ico", agent_badge, FOUR),
]

if __name__ == "__main__":
    check = "--check" in sys.argv[1:]
    stale = []
    for name, shape, formats in ICONS:
        path = os.path.join(ROOT, name)
        data = make_ico(shape, formats)
        if check:
            with open(path, "rb") as f:
                if f.read() != data:
                    stale.append(name)
        else:
            with open(path, "wb") as f:
                f.write(data)
            print(path)
    if stale:
        print("not what tools/make_icons.py makes:", ", ".join(stale))
        sys.exit(1)
