#!/usr/bin/env python3
"""Draws the program's pictures and writes them beside this script.

  globe.bmp     64 x 64, 32 bits per pixel, uncompressed: the orange globe of
                the about window (16,438 bytes: file header, info header, pixels)
  ossel.ico     32 x 32, 16 colours: the program's icon
  ossel-html.png  the same icon as PNG, for the desktop's icon theme

Run it again after changing the drawing; the files it writes are committed.
Standard library only.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

MONEY_GREEN = (192, 220, 192)
ORANGE = (255, 140, 0)
LINE = (150, 62, 0)
RIM = (110, 45, 0)

LIGHT = (-0.45, -0.55, 0.70)
_n = math.sqrt(sum(c * c for c in LIGHT))
LIGHT = tuple(c / _n for c in LIGHT)
TILT = math.radians(20)  # the axis leans towards the viewer


def globe_sample(dx, dy):
    """Colour of the globe at a point of the unit disc, or None outside it."""
    r2 = dx * dx + dy * dy
    if r2 > 1.0:
        return None
    z = math.sqrt(1.0 - r2)
    if r2 > 0.90:
        return RIM
    # Rotate the point about the x axis so that the parallels curve.
    y2 = dy * math.cos(TILT) - z * math.sin(TILT)
    z2 = dy * math.sin(TILT) + z * math.cos(TILT)
    lat = math.degrees(math.asin(max(-1.0, min(1.0, -y2))))
    lon = math.degrees(math.atan2(dx, z2))
    width = 3.2
    on_parallel = abs(((lat + 15) % 30) - 15) < width * 0.8
    on_meridian = abs(((lon + 15) % 30) - 15) < width / max(0.25, math.cos(math.radians(lat)))
    lambert = max(0.0, dx * LIGHT[0] + dy * LIGHT[1] + z * LIGHT[2])
    shade = 0.40 + 0.60 * lambert
    base = LINE if (on_parallel or on_meridian) else ORANGE
    colour = [min(255.0, c * shade) for c in base]
    highlight = max(0.0, lambert - 0.93) / 0.07
    colour = [c + (255.0 - c) * highlight * 0.8 for c in colour]
    return tuple(colour)


def render(size, radius, background, samples=4):
    """size x size RGBA pixels (top row first), the globe centred."""
    centre = size / 2.0
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0.0, 0.0, 0.0]
            covered = 0
            for sy in range(samples):
                for sx in range(samples):
                    px = x + (sx + 0.5) / samples
                    py = y + (sy + 0.5) / samples
                    c = globe_sample((px - centre) / radius, (py - centre) / radius)
                    if c is None:
                        c = background
                    else:
                        covered += 1
                    for i in range(3):
                        acc[i] += c[i]
            n = samples * samples
            row.append((round(acc[0] / n), round(acc[1] / n), round(acc[2] / n),
                        covered * 255 // n))
        pixels.append(row)
    return pixels


def write_globe_bmp(path):
    size = 64
    pixels = render(size, 30.0, MONEY_GREEN)
    data = bytearray()
    for row in reversed(pixels):  # bottom-up
        for r, g, b, _ in row:
            data += bytes((b, g, r, 0xFF))
    info = struct.pack('<IiiHHIIiiII', 40, size, size, 1, 32, 0, len(data), 3780, 3780, 0, 0)
    offset = 14 + len(info)
    header = struct.pack('<2sIHHI', b'BM', offset + len(data), 0, 0, offset)
    blob = header + info + bytes(data)
    assert len(blob) == 16438, len(blob)
    with open(path, 'wb') as f:
        f.write(blob)


ICON_PALETTE = [
    (0, 0, 0), (110, 45, 0), (150, 62, 0), (185, 85, 0),
    (215, 105, 0), (240, 125, 0), (255, 140, 0), (255, 160, 40),
    (255, 185, 90), (255, 215, 150), (255, 255, 255), (255, 235, 200),
    (192, 220, 192), (0, 0, 128), (0, 128, 0), (192, 192, 192),
]


def nearest(colour):
    return min(range(len(ICON_PALETTE)),
               key=lambda i: sum((a - b) ** 2 for a, b in zip(ICON_PALETTE[i], colour)))


def icon_pixels():
    """32 x 32 palette indices (top row first) and the opaque mask."""
    size = 32
    rgba = render(size, 15.0, (0, 0, 0))
    indices, opaque = [], []
    for row in rgba:
        irow, orow = [], []
        for r, g, b, a in row:
            if a >= 128:
                # Undo the blend with the black background at the edge.
                k = 255.0 / a
                irow.append(nearest((r * k, g * k, b * k)))
                orow.append(True)
            else:
                irow.append(0)
                orow.append(False)
        indices.append(irow)
        opaque.append(orow)
    return indices, opaque


def write_icon(ico_path, png_path):
    size = 32
    indices, opaque = icon_pixels()
    xor = bytearray()
    mask = bytearray()
    for y in reversed(range(size)):  # bottom-up
        row = indices[y]
        for x in range(0, size, 2):
            xor.append((row[x] << 4) | row[x + 1])
        bits = 0
        for x in range(size):
            bits = (bits << 1) | (0 if opaque[y][x] else 1)
        mask += struct.pack('>I', bits)  # 32 bits: already a multiple of four bytes
    palette = b''.join(bytes((b, g, r, 0)) for r, g, b in ICON_PALETTE)
    info = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 4, 0,
                       len(xor) + len(mask), 0, 0, 16, 0)
    image = info + palette + bytes(xor) + bytes(mask)
    directory = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', size, size, 16, 0, 1, 4, len(image), 6 + 16)
    with open(ico_path, 'wb') as f:
        f.write(directory + entry + image)

    raw = bytearray()
    for y in range(size):
        raw.append(0)  # filter: none
        for x in range(size):
            r, g, b = ICON_PALETTE[indices[y][x]]
            raw += bytes((r, g, b, 255 if opaque[y][x] else 0))

    def chunk(kind, body):
        return (struct.pack('>I', len(body)) + kind + body
                + struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF))

    png = (b'\x89PNG\r\n\x1a\n'
           + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0))
           + chunk(b'IDAT', zlib.compress(bytes(raw), 9))
           + chunk(b'IEND', b''))
    with open(png_path, 'wb') as f:
        f.write(png)


if __name__ == '__main__':
    write_globe_bmp(os.path.join(HERE, 'globe.bmp'))
    write_icon(os.path.join(HERE, 'ossel.ico'), os.path.join(HERE, 'ossel-html.png'))
