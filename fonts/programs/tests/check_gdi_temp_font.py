"""Checks a temporary GDI font against the PDF font it stands for.

Usage: check_gdi_temp_font.py built source mode kind
  mode "embedded": every table of the source program but name (and head's checksum adjustment)
  is byte-equal in the built file.
  mode "built": the fixed head/hhea/OS/2 values; then for each stdin line "k glyph width" the
  glyph at 288 - k (32 stays 32) has the advance width within 1 and a negative area, and for
  kind "tt" or "cff" bounds within 1 unit of the source glyph (by index) at 1000 units per em.
Prints "ok" or the problems found.
"""
import io
import logging
import sys

from fontTools.cffLib import CFFFontSet
from fontTools.pens.areaPen import AreaPen
from fontTools.pens.boundsPen import BoundsPen
from fontTools.ttLib import TTFont


def fail(problems):
    print("\n".join(problems) if problems else "ok")
    sys.exit(0)


def source_bounds(source, kind):
    """A function from glyph index to bounds scaled to 1000 units per em, or None."""
    if kind == "tt":
        font = TTFont(source)
        order = font.getGlyphOrder()
        glyphs = font.getGlyphSet()
        scale = 1000.0 / font["head"].unitsPerEm
    elif kind == "cff":
        cff = CFFFontSet()
        with open(source, "rb") as f:
            cff.decompile(io.BytesIO(f.read()), None)
        top = cff[cff.fontNames[0]]
        order = top.charset
        glyphs = top.CharStrings
        scale = top.FontMatrix[0] * 1000.0
    else:
        return None

    def bounds(index):
        if index >= len(order):
            return None
        pen = BoundsPen(None)
        glyphs[order[index]].draw(pen)
        if pen.bounds is None:
            return None
        return tuple(v * scale for v in pen.bounds)

    return bounds


def main():
    # The builder's zero dates make fontTools warn; they are what the file format allows.
    logging.disable(logging.WARNING)
    built, source, mode, kind = sys.argv[1:5]
    font = TTFont(built)
    problems = []
    if mode == "embedded":
        src = TTFont(source)
        tags = sorted(t for t in src.reader.keys() if t != "name")
        if sorted(t for t in font.reader.keys() if t != "name") != tags:
            problems.append("tables differ: %s" % sorted(font.reader.keys()))
        for tag in tags:
            a, b = src.reader[tag], font.reader[tag] if tag in font.reader else None
            if tag == "head" and b is not None:
                a, b = a[:8] + a[12:], b[:8] + b[12:]
            if a != b:
                problems.append("table %s differs" % tag)
        fail(problems)

    head, hhea, os2 = font["head"], font["hhea"], font["OS/2"]
    fixed = [("unitsPerEm", head.unitsPerEm, 1000), ("ascent", hhea.ascent, 667),
             ("descent", hhea.descent, -333), ("fsType", os2.fsType, 4),
             ("usWeightClass", os2.usWeightClass, 500)]
    problems += ["%s %s, not %s" % (n, v, w) for n, v, w in fixed if v != w]
    cmap = {}
    for table in font["cmap"].tables:
        for code, name in table.cmap.items():
            cmap.setdefault(code & 0xFF, name)
    glyphs = font.getGlyphSet()
    bounds_of = source_bounds(source, kind) if source != "-" else None
    checked = 0
    for line in sys.stdin.read().split("\n"):
        if not line.strip():
            continue
        k, index, width = (int(v) for v in line.split())
        target = 32 if k == 32 else 288 - k
        name = cmap.get(target)
        if name is None:
            problems.append("code %d: no glyph at %d" % (k, target))
            continue
        glyph = glyphs[name]
        pen = BoundsPen(glyphs)
        glyph.draw(pen)
        if pen.bounds is None:
            continue  # a blank glyph has nothing to compare
        checked += 1
        if abs(glyph.width - width) > 1:
            problems.append("code %d: advance %d, not %d" % (k, glyph.width, width))
        area = AreaPen(glyphs)
        glyph.draw(area)
        if area.value >= 0:
            problems.append("code %d: area %g is not negative" % (k, area.value))
        if bounds_of:
            expected = bounds_of(index)
            if expected and max(abs(a - b) for a, b in zip(pen.bounds, expected)) > 1:
                problems.append("code %d: bounds %s, source %s" % (k, pen.bounds, expected))
    if checked == 0:
        problems.append("no outlined glyph checked")
    fail(problems)


main()
