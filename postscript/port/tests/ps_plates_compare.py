#!/usr/bin/env python3
"""Compares plate pages rendered to PGM with per-colorant separation TIFFs, standard library only.

    ps_plates_compare.py DIR NAME=PAGE.pgm ...

Each NAME is a colorant whose TIFF is DIR/sep(NAME).tif (8-bit gray, BlackIsZero, uncompressed
strips); PAGE.pgm is the plate page rendered from the job. Exit status 0 when, for every pair, at
least 98% of the pixels differ by at most 32; otherwise one line per failing pair on standard
error and status 1.
"""

import struct
import sys


def read_tiff(path):
    """(width, height, pixel bytes) of an 8-bit one-sample TIFF in uncompressed strips."""
    data = open(path, "rb").read()
    order = "<" if data[:2] == b"II" else ">"
    (ifd,) = struct.unpack(order + "I", data[4:8])
    (count,) = struct.unpack(order + "H", data[ifd:ifd + 2])
    tags = {}
    for i in range(count):
        entry = data[ifd + 2 + 12 * i:ifd + 14 + 12 * i]
        tag, kind, n = struct.unpack(order + "HHI", entry[:8])
        size = {3: 2, 4: 4}.get(kind)
        if size is None:
            continue
        fmt = order + ("H" if kind == 3 else "I")
        if n * size <= 4:
            raw = entry[8:8 + n * size]
        else:
            (at,) = struct.unpack(order + "I", entry[8:12])
            raw = data[at:at + n * size]
        tags[tag] = [struct.unpack(fmt, raw[j * size:(j + 1) * size])[0] for j in range(n)]
    width, height = tags[256][0], tags[257][0]
    if tags.get(259, [1])[0] != 1 or tags.get(258, [8])[0] != 8 or tags.get(277, [1])[0] != 1:
        raise ValueError("%s: not an uncompressed 8-bit gray TIFF" % path)
    pixels = b"".join(data[o:o + c] for o, c in zip(tags[273], tags[279]))
    if tags.get(262, [1])[0] == 0:  # WhiteIsZero
        pixels = bytes(255 - b for b in pixels)
    return width, height, pixels[:width * height]


def read_pgm(path):
    """(width, height, pixel bytes) of a binary PGM with maximum 255."""
    data = open(path, "rb").read()
    fields, i = [], 0
    while len(fields) < 4:
        while data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b"#":
            while data[i:i + 1] not in (b"\n", b""):
                i += 1
            continue
        j = i
        while not data[j:j + 1].isspace():
            j += 1
        fields.append(data[i:j])
        i = j
    if fields[0] != b"P5" or int(fields[3]) != 255:
        raise ValueError("%s: not an 8-bit binary PGM" % path)
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[i + 1:i + 1 + width * height]


def main(argv):
    directory, pairs = argv[0], argv[1:]
    failures = []
    for pair in pairs:
        name, page = pair.split("=", 1)
        tw, th, expected = read_tiff("%s/sep(%s).tif" % (directory, name))
        pw, ph, got = read_pgm(page)
        if (tw, th) != (pw, ph):
            failures.append("%s: %dx%d page against %dx%d separation" % (name, pw, ph, tw, th))
            continue
        close = sum(1 for a, b in zip(expected, got) if abs(a - b) <= 32)
        share = close / float(len(expected) or 1)
        if share < 0.98:
            failures.append("%s: %.1f%% of pixels within 32" % (name, 100 * share))
    for line in failures:
        sys.stderr.write(line + "\n")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
