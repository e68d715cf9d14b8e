#!/usr/bin/env python3
"""Draws app/assets/success.gif, the product screen's "added" confirmation:
a green disc that grows in, then a white tick drawn stroke by stroke, held at
the end. Standard library only; run it again after changing the drawing:

    python3 tools/assets/make_success_gif.py
"""
import math
import os
import struct

SIZE = 300
GREEN = (0x16, 0xA3, 0x4A)
LEVELS = 64  # palette: white to green in 64 steps (the tick is white too)
SS = 2       # samples per pixel side


def palette():
    out = bytearray()
    for i in range(LEVELS):
        t = i / (LEVELS - 1)
        for c in GREEN:
            out.append(round(255 * (1 - t) + c * t))
    return bytes(out)


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    l2 = dx * dx + dy * dy
    t = 0.0 if l2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / l2))
    qx, qy = ax + t * dx, ay + t * dy
    return math.hypot(px - qx, py - qy)


def frame(radius, tick):
    """radius: the disc's radius in pixels; tick: 0..1 of the tick drawn."""
    c = SIZE / 2
    # The tick: two strokes, drawn over the first and then the second.
    p0, p1, p2 = (c - 58, c + 2), (c - 18, c + 42), (c + 62, c - 40)
    l1 = math.dist(p0, p1)
    l2 = math.dist(p1, p2)
    drawn = tick * (l1 + l2)
    segs = []
    if drawn > 0:
        f = min(1.0, drawn / l1)
        segs.append((p0, (p0[0] + (p1[0] - p0[0]) * f, p0[1] + (p1[1] - p0[1]) * f)))
    if drawn > l1:
        f = min(1.0, (drawn - l1) / l2)
        segs.append((p1, (p1[0] + (p2[0] - p1[0]) * f, p1[1] + (p2[1] - p1[1]) * f)))
    half = 12.0
    pixels = bytearray(SIZE * SIZE)
    inv = 1.0 / (SS * SS)
    for y in range(SIZE):
        for x in range(SIZE):
            # Far from the disc's edge and from the tick, one sample decides.
            d = math.hypot(x + 0.5 - c, y + 0.5 - c)
            if d > radius + 2:
                continue
            acc = 0.0
            for sy in range(SS):
                for sx in range(SS):
                    px = x + (sx + 0.5) / SS
                    py = y + (sy + 0.5) / SS
                    if math.hypot(px - c, py - c) > radius:
                        continue
                    white = any(seg_dist(px, py, a[0], a[1], b[0], b[1]) <= half for a, b in segs)
                    if not white:
                        acc += 1.0
            pixels[y * SIZE + x] = round(acc * inv * (LEVELS - 1))
    return bytes(pixels)


def lzw(data, min_size):
    clear = 1 << min_size
    end = clear + 1
    out = bytearray()
    bits = 0
    nbits = 0
    size = min_size + 1

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    table = {bytes([i]): i for i in range(clear)}
    nxt = end + 1
    emit(clear)
    w = b""
    for b in data:
        wc = w + bytes([b])
        if wc in table:
            w = wc
            continue
        emit(table[w])
        if nxt < 4096:
            table[wc] = nxt
            nxt += 1
            if nxt > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear)
            table = {bytes([i]): i for i in range(clear)}
            nxt = end + 1
            size = min_size + 1
        w = bytes([b])
    if w:
        emit(table[w])
    emit(end)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out.append(len(chunk))
        out += chunk
    out.append(0)
    return bytes(out)


def main():
    frames = []
    full = 110
    # The disc grows in with a small overshoot, then the tick is drawn.
    for t in (0.15, 0.35, 0.6, 0.85, 1.05, 1.0):
        frames.append((frame(full * t, 0.0), 4))
    for i in range(1, 9):
        frames.append((frame(full, i / 8), 3))
    frames[-1] = (frames[-1][0], 150)  # hold the finished tick
    gif = bytearray(b"GIF89a")
    gif += struct.pack("<HHBBB", SIZE, SIZE, 0xF0 | 5, 0, 0)  # global table of 64
    gif += palette()
    gif += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"      # loop for ever
    for pixels, delay in frames:
        gif += b"\x21\xF9\x04" + struct.pack("<BHBB", 0, delay, 0, 0)
        gif += b"\x2C" + struct.pack("<HHHHB", 0, 0, SIZE, SIZE, 0)
        gif.append(6)
        gif += sub_blocks(lzw(pixels, 6))
    gif += b"\x3B"
    here = os.path.dirname(os.path.abspath(__file__))
    target = os.path.join(here, "..", "..", "app", "assets", "success.gif")
    with open(target, "wb") as f:
        f.write(gif)
    print(os.path.normpath(target), len(gif), "bytes")


if __name__ == "__main__":
    main()
