#!/usr/bin/env python3
"""Writes the levels' time-of-day colour ramps (256 x 1 PNGs read at x = time of day) and the
fade's pictures (plain black, and the picture shown while a joining client loads the level).

Greyfield: 0 dawn, 0.25 noon (the sun overhead), 0.5 dusk, 0.75 midnight.
Ash Bay: starts at 0.7, its dusk; night on either side of 0, a hazy day around 0.5.
"""
import os
import struct
import sys
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets", "textures", "sky")


def hexcol(h):
    h = h.lstrip("#")
    return tuple(int(h[i:i + 2], 16) for i in (0, 2, 4))


def ramp(keys, width=256):
    """Linear between (time, colour) keys; the first and last keys hold to the ends."""
    keys = sorted((t, hexcol(c)) for t, c in keys)
    row = []
    for x in range(width):
        t = (x + 0.5) / width
        lo = max((k for k in keys if k[0] <= t), default=keys[0], key=lambda k: k[0])
        hi = min((k for k in keys if k[0] >= t), default=keys[-1], key=lambda k: k[0])
        f = 0.0 if hi[0] == lo[0] else (t - lo[0]) / (hi[0] - lo[0])
        row.append(tuple(round(a + (b - a) * f) for a, b in zip(lo[1], hi[1])))
    return row


def png(row, rows=None):
    rows = rows or [row]
    raw = b"".join(b"\x00" + b"".join(bytes(c) + b"\xff" for c in r) for r in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)

    head = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


# Each level: per ramp, the (time, colour) keys.
DAY, DUSK, NIGHT, DAWN = "day", "dusk", "night", "dawn"
LEVELS = {
    "greyfield": {
        "times": [(0.0, DAWN), (0.08, DAY), (0.42, DAY), (0.5, DUSK), (0.58, NIGHT), (0.92, NIGHT), (1.0, DAWN)],
        "sky": {DAWN: "#4a5a8a", DAY: "#7fa6dc", DUSK: "#3a3060", NIGHT: "#101a34"},
        "horizon": {DAWN: "#e8a070", DAY: "#cfe3f5", DUSK: "#e0875a", NIGHT: "#26324e"},
        "ambient": {DAWN: "#5a5060", DAY: "#646c78", DUSK: "#5a4a5a", NIGHT: "#2c3650"},
        "light": {DAWN: "#ffb070", DAY: "#fff4e0", DUSK: "#ff9a5a", NIGHT: "#5a6c98"},
    },
    "ashbay": {
        "times": [(0.0, NIGHT), (0.2, NIGHT), (0.3, DAWN), (0.4, DAY), (0.6, DAY), (0.7, DUSK), (0.8, NIGHT),
                  (1.0, NIGHT)],
        "sky": {DAWN: "#4a4060", DAY: "#7a8aa8", DUSK: "#2a2440", NIGHT: "#0e1428"},
        "horizon": {DAWN: "#d89070", DAY: "#c8b8a8", DUSK: "#e0875a", NIGHT: "#242a40"},
        "ambient": {DAWN: "#6a5a66", DAY: "#8a8080", DUSK: "#755f75", NIGHT: "#283048"},
        "light": {DAWN: "#ffa070", DAY: "#fff0d8", DUSK: "#ff9a5a", NIGHT: "#50608a"},
    },
}


def outputs():
    files = {}
    for level, spec in LEVELS.items():
        for name in ("sky", "horizon", "ambient", "light"):
            keys = [(t, spec[name][phase]) for t, phase in spec["times"]]
            files[os.path.join(ROOT, f"{level}_{name}.png")] = png(ramp(keys))
    fade = os.path.join(ROOT, "..", "fade")
    files[os.path.join(fade, "black.png")] = png([(0, 0, 0)])
    # Loading: the panel colour, lighter toward a band across the middle (64 x 36, stretched).
    base, band = hexcol("#141820"), hexcol("#3a4250")
    rows = []
    for y in range(36):
        f = max(0.0, 1.0 - abs(y - 17.5) / 6.0)
        rows.append([tuple(round(a + (b - a) * f) for a, b in zip(base, band))] * 64)
    files[os.path.join(fade, "loading.png")] = png(None, rows)
    return files


def main():
    check = "--check" in sys.argv[1:]
    stale = []
    for path, data in outputs().items():
        old = open(path, "rb").read() if os.path.exists(path) else None
        if old == data:
            continue
        if check:
            stale.append(path)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    if stale:
        print("out of date (run scripts/sky_ramps.py): " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
