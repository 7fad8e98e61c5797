#!/usr/bin/env python3
"""Draws app_icon.ico (icon group 101 of tavlo_pc_uploader.exe): a white cloud on a navy tile.

Standard library only; run it again after changing the drawing: python3 make_app_icon.py
"""
import os
import struct
import zlib

NAVY = (0x0B, 0x1B, 0x3A)
WHITE = (0xFF, 0xFF, 0xFF)
SIZES = (16, 24, 32, 48, 64, 256)
SUPERSAMPLE = 4


def inside_tile(x, y):
    # Rounded square over the unit square, corner radius 0.22.
    r, lo, hi = 0.22, 0.03, 0.97
    if x < lo or x > hi or y < lo or y > hi:
        return False
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_cloud(x, y):
    circles = ((0.36, 0.58, 0.15), (0.53, 0.47, 0.2), (0.70, 0.60, 0.13))
    if any((x - cx) ** 2 + (y - cy) ** 2 <= r * r for cx, cy, r in circles):
        return True
    return 0.36 <= x <= 0.70 and 0.58 <= y <= 0.73


def pixel(size, px, py):
    tile = cloud = 0
    n = SUPERSAMPLE
    for sy in range(n):
        for sx in range(n):
            x = (px + (sx + 0.5) / n) / size
            y = (py + (sy + 0.5) / n) / size
            if inside_tile(x, y):
                tile += 1
                if inside_cloud(x, y):
                    cloud += 1
    if tile == 0:
        return (0, 0, 0, 0)
    t = cloud / tile
    rgb = tuple(round(NAVY[i] * (1 - t) + WHITE[i] * t) for i in range(3))
    return rgb + (round(255 * tile / (n * n)),)


def png(size):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(size, x, y)) for x in range(size)) for y in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


if __name__ == "__main__":
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "app_icon.ico")
    with open(target, "wb") as f:
        f.write(ico([(s, png(s)) for s in SIZES]))
