#!/usr/bin/env python3
"""Reference rows of the image readers, standard library only.

Prints one case per line: reader, space, bits, width, height, extra, decode pairs (comma
separated), input rows (hex) and the rows the reader must give (hex). Every intermediate value is
rounded to a 32-bit float, as the readers compute them.
"""

import random
import struct


def f(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def decode(s, lo, hi, bits):
    m = (1 << bits) - 1
    if s == 0:
        return f(lo)
    if s >= m:
        return f(hi)
    return f(f(lo) + f(f(f(f(hi) - f(lo)) * s) / m))


def byte(x):
    r = f(x + f(0.5))
    if not r > 0:
        return 0
    if r >= 255:
        return 255
    return int(r)


def encode8(v, lo, hi):
    if v <= lo:
        return 0
    if v >= hi:
        return 255
    return byte(f(f(f(v - lo) * 255) / f(hi - lo)))


def samples(row, bits, count):
    out = []
    for i in range(count):
        bit = i * bits
        if bits == 16:
            out.append(row[bit // 8] << 8 | row[bit // 8 + 1])
        elif bits == 8:
            out.append(row[bit // 8])
        else:
            shift = 8 - bits - bit % 8
            out.append((row[bit // 8] >> shift) & ((1 << bits) - 1))
    return out


SPACES = {"gray": 1, "rgb": 3, "cmyk": 4, "lab": 3, "indexed": 1, "sep": 1}
OWN = {"gray": [0, 1], "rgb": [0, 1] * 3, "cmyk": [0, 1] * 4, "lab": [0, 100, -128, 127, -128, 127],
       "indexed": [0, 255], "sep": [0, 1]}
# The indexed space: 16 RGB entries; the separation's tint transform: t times these CMYK values.
PALETTE = [((i * 37) % 256, (i * 91 + 5) % 256, (255 - i * 13) % 256) for i in range(16)]
TINT = [0.25, 0.5, 0.75, 1.0]


def row_out(reader, space, bits, width, pairs, row, extra):
    n = SPACES[space]
    s = samples(row, bits, width * n)
    out = []
    if reader == "decoding":
        own = OWN[space]
        for i in range(width):
            for c in range(n):
                v = decode(s[i * n + c], pairs[2 * c], pairs[2 * c + 1], bits)
                out.append(encode8(v, own[2 * c], own[2 * c + 1]))
    elif reader == "expand":
        for i in range(width):
            v = f(decode(s[i], pairs[0], pairs[1], bits) + f(0.5))
            index = min(int(v), 15) if v > 0 else 0
            out.extend(PALETTE[index])
    elif reader == "tint":
        for i in range(width):
            t = min(max(decode(s[i], pairs[0], pairs[1], bits), 0.0), 1.0)
            out.extend(encode8(f(f(t) * f(c)), 0, 1) for c in TINT)
    elif reader == "graysep":
        own = OWN[space]
        for i in range(width):
            for c in range(n):
                out.append(byte(f(decode(s[i * n + c], own[2 * c], own[2 * c + 1], bits) * 255)))
    elif reader == "spotsep":
        for i in range(width):
            for c in range(n):
                out.append(byte(f(f(1 - decode(s[i * n + c], pairs[0], pairs[1], bits)) * 255)))
    elif reader == "duotone":
        for i in range(width):
            v = decode(s[i * n + extra], pairs[0], pairs[1], bits)
            out.append(byte(f(f(1 - v) * 255)))
    elif reader == "cmyksep":
        planes = [[], [], [], [], []]
        for i in range(width):
            ink = [decode(s[i * 4 + p], pairs[2 * p], pairs[2 * p + 1], bits) for p in range(4)]
            for p in range(4):
                planes[p].append(byte(f(255 * ink[p])))
            x = f(f(f(f(f(0.30) * ink[0]) + f(f(0.59) * ink[1])) + f(f(0.11) * ink[2])) + ink[3])
            gray = 0.0 if x >= 1 else f(1 - x)
            planes[4].append(byte(f(gray * 255)))
        for p in planes:
            out.extend(p)
    return bytes(out)


CASES = [
    ("decoding", "gray", [1, 2, 4, 8, 16]),
    ("decoding", "rgb", [1, 2, 4, 8, 16]),
    ("decoding", "lab", [8]),
    ("decoding", "indexed", [4, 8]),
    ("expand", "indexed", [1, 2, 4, 8]),
    ("tint", "sep", [1, 2, 4, 8, 16]),
    ("graysep", "gray", [1, 2, 4, 8, 16]),
    ("cmyksep", "cmyk", [1, 2, 4, 8, 16]),
    ("spotsep", "sep", [1, 2, 4, 8, 16]),
    ("duotone", "rgb", [1, 2, 4, 8, 16]),
]


def pairs_for(rng, reader, space, bits):
    n = SPACES[space]
    if space == "lab":
        return [0, 100, -128, 127, -128, 127]
    if space == "indexed":
        high = (1 << bits) - 1
        return rng.choice([[0, high], [high, 0], [0, 20]])
    if reader == "tint":
        return rng.choice([[0, 1], [1, 0]])
    out = []
    for _ in range(n):
        out.extend(rng.choice([[0, 1], [1, 0], [0.25, 0.75], [f(rng.random()), f(rng.random())]]))
    return out


def main():
    rng = random.Random(97)
    for reader, space, depths in CASES:
        for bits in depths:
            n = SPACES[space]
            width = rng.randint(1, 23)
            height = rng.randint(1, 4)
            extra = rng.randrange(n) if reader == "duotone" else 0
            pairs = [f(p) for p in pairs_for(rng, reader, space, bits)]
            row_bytes = (bits * n * width + 7) // 8
            rows = [bytes(rng.randrange(256) for _ in range(row_bytes)) for _ in range(height)]
            expected = b"".join(row_out(reader, space, bits, width, pairs, r, extra) for r in rows)
            print(reader, space, bits, width, height, extra,
                  ",".join(repr(p) for p in pairs), b"".join(rows).hex(), expected.hex())


if __name__ == "__main__":
    main()
