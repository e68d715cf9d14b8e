#!/usr/bin/env python3
"""Draws the program's icon and writes orvanta.ico beside this script.

The icon group holds 16, 32 and 48 pixel images in 4, 8 and 32 bits per pixel
(bitmaps, for old shells and small sizes) and a 256 pixel image in 32 bits
(PNG). The picture: a white ring on an orange rounded square.

Only the standard library is used; run it again after changing the drawing.
"""
import os
import struct
import zlib

ORANGE = (0xF2, 0x6B, 0x1D)
WHITE = (0xFF, 0xFF, 0xFF)
SAMPLES = 4  # per axis, for smooth edges


def coverage(size, x, y):
    """Returns (square, ring) coverage in 0..1 of pixel (x, y)."""
    square = ring = 0
    corner = size * 0.22
    outer, inner = size * 0.33, size * 0.19
    c = size / 2.0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            px = x + (sx + 0.5) / SAMPLES
            py = y + (sy + 0.5) / SAMPLES
            # rounded square filling the image with a small margin
            m = size * 0.04
            qx = max(abs(px - c) - (c - m - corner), 0.0)
            qy = max(abs(py - c) - (c - m - corner), 0.0)
            if qx * qx + qy * qy <= corner * corner:
                square += 1
                d = ((px - c) ** 2 + (py - c) ** 2) ** 0.5
                if inner <= d <= outer:
                    ring += 1
    n = SAMPLES * SAMPLES
    return square / n, ring / max(square, 1) if square else 0.0


def render(size):
    """RGBA rows, top to bottom."""
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            alpha, white = coverage(size, x, y)
            rgb = tuple(round(o + (w - o) * white) for o, w in zip(ORANGE, WHITE))
            row.append(rgb + (round(alpha * 255),))
        rows.append(row)
    return rows


def blend_palette(count):
    return [tuple(round(o + (w - o) * i / (count - 1)) for o, w in zip(ORANGE, WHITE)) for i in range(count)]


def nearest(palette, rgb):
    return min(range(len(palette)), key=lambda i: sum((a - b) ** 2 for a, b in zip(palette[i], rgb)))


def padded(row_bytes):
    return row_bytes + b"\0" * ((4 - len(row_bytes) % 4) % 4)


def and_mask(rows):
    out = b""
    for row in reversed(rows):
        bits = bytearray((len(row) + 7) // 8)
        for x, px in enumerate(row):
            if px[3] < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        out += padded(bytes(bits))
    return out


def bitmap(rows, bpp):
    size = len(rows)
    if bpp == 32:
        palette = []
        pixels = b"".join(padded(b"".join(struct.pack("BBBB", p[2], p[1], p[0], p[3]) for p in row))
                          for row in reversed(rows))
    else:
        colours = 16 if bpp == 4 else 256
        # index 0 stays for the transparent pixels the AND mask removes
        palette = [(0, 0, 0)] + blend_palette(colours - 1)
        pixels = b""
        for row in reversed(rows):
            idx = [0 if p[3] < 128 else 1 + nearest(palette[1:], p[:3]) for p in row]
            if bpp == 8:
                pixels += padded(bytes(idx))
            else:
                packed = bytearray((len(idx) + 1) // 2)
                for x, i in enumerate(idx):
                    packed[x // 2] |= i << (4 if x % 2 == 0 else 0)
                pixels += padded(bytes(packed))
    mask = and_mask(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bpp, 0, len(pixels) + len(mask), 0, 0,
                         len(palette), 0)
    pal = b"".join(struct.pack("BBBB", c[2], c[1], c[0], 0) for c in palette)
    return header + pal + pixels + mask, len(palette) if bpp == 4 else 0


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    images = []  # (size, colour count, bpp, data)
    for size in (16, 32, 48):
        rows = render(size)
        for bpp in (4, 8, 32):
            data, colours = bitmap(rows, bpp)
            images.append((size, colours, bpp, data))
    images.append((256, 0, 32, png(render(256))))

    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, colours, bpp, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, colours, 0, 1, bpp, len(data), offset)
        offset += len(data)
    out += b"".join(image[3] for image in images)
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "orvanta.ico"), "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
