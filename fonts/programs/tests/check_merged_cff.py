#!/usr/bin/python3
"""Reads a merged CFF program with fontTools and compares it with its two sources.

    check_merged_cff.py MERGED FIRST SECOND

Prints the merged FontName, then "glyphs N" and one line per glyph of either source that the
merged program lacks or draws differently ("missing NAME", "differs NAME"). A glyph found in both
sources is compared with the first's outline.
"""
import io
import sys

from fontTools.cffLib import CFFFontSet
from fontTools.pens.recordingPen import DecomposingRecordingPen


def top_dict(path):
    cff = CFFFontSet()
    with open(path, "rb") as f:
        data = f.read()
    # fontTools reads charstrings lazily: the stream must stay open.
    cff.decompile(io.BytesIO(data), None)
    return cff.fontNames[0], cff[cff.fontNames[0]]


def outline(strings, name):
    """The glyph's drawing operations, points rounded to 1/100."""
    pen = DecomposingRecordingPen(strings)
    strings[name].draw(pen)
    return [(op, tuple((round(x, 2), round(y, 2)) for x, y in pts)) for op, pts in pen.value]


def outlines(top):
    return {name: outline(top.CharStrings, name) for name in top.charset}


def main(merged, first, second):
    name, top = top_dict(merged)
    got = outlines(top)
    print(name)
    print("glyphs %d" % len(got))
    want = outlines(top_dict(second)[1])
    want.update(outlines(top_dict(first)[1]))
    for glyph, outline in sorted(want.items()):
        if glyph not in got:
            print("missing " + glyph)
        elif got[glyph] != outline:
            print("differs " + glyph)


if __name__ == "__main__":
    main(*sys.argv[1:4])
