#!/usr/bin/python3
"""The TrueType file of font_merge_bench, in the shape of a manual whose consolidation was slow:
PAGES pages (67 by default) showing FONTS TrueType subsets (139 by default) of DejaVu Sans and
DejaVu Sans Bold, two or three a page. Each subset renumbers its glyphs (as most subsetting
producers do) and holds letters no other one holds in the same order, so no two can share a
program: the pass has to look at every pair of one family and merge nothing.

    font_merge_truetype_fixture.py OUT [PAGES [FONTS]]
"""
import io
import os
import sys

from fontTools.subset import Options, Subsetter
from fontTools.ttLib import TTFont

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../fonts/programs/tests"))
sys.path.insert(0, HERE)
import make_merge_fixtures as fx  # noqa: E402
from font_merge_fixture import LETTERS, tag  # noqa: E402

FAMILIES = ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
            "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf")


def options():
    out = Options()
    out.notdef_outline = True
    out.name_IDs = ["*"]
    out.layout_features = []
    out.hinting = False
    out.drop_tables += ["FFTM"]
    return out


def small_base(path):
    """The family cut down to the letters and space first, so each subset below is quick."""
    font = TTFont(path)
    sub = Subsetter(options())
    sub.populate(text=LETTERS + " ")
    sub.subset(font)
    data = io.BytesIO()
    font.save(data)
    return data.getvalue()


def text_of(index):
    """Eight letters, and a space, that start or step differently for every index."""
    step = 1 + index // len(LETTERS)
    return "".join(LETTERS[(index + j * step) % len(LETTERS)] for j in range(8)) + " "


def main(out, pages, fonts):
    bases = [small_base(path) for path in FAMILIES]
    names = [TTFont(io.BytesIO(b))["name"].getDebugName(6) for b in bases]
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None]
    page_fonts = [[] for _ in range(pages)]
    for index in range(fonts):
        family = index % len(FAMILIES)
        text = text_of(index)
        font = TTFont(io.BytesIO(bases[family]))
        sub = Subsetter(options())
        sub.populate(text=text)
        sub.subset(font)
        data = io.BytesIO()
        font.save(data)
        program = data.getvalue()
        name = "%s+%s" % (tag(index), names[family])
        first, last, row = fx.widths_of(font, text)
        base = len(objects)
        objects.append(fx.stream(b"/Length1 %d" % len(program), program))
        objects.append(b"<< /Type /FontDescriptor /FontName /%s /Flags 32 "
                       b"/FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 /Ascent 928 "
                       b"/Descent -236 /CapHeight 729 /StemV 80 /FontFile2 %d 0 R >>"
                       % (name.encode(), base + 1))
        objects.append(b"<< /Type /Font /Subtype /TrueType /BaseFont /%s "
                       b"/Encoding /WinAnsiEncoding /FirstChar %d /LastChar %d /Widths [%s] "
                       b"/FontDescriptor %d 0 R >>"
                       % (name.encode(), first, last, b" ".join(b"%d" % w for w in row),
                          base + 2))
        page_fonts[index % pages].append((base + 3, text))
    kids = []
    for shown in page_fonts:
        resources = b" ".join(b"/F%d %d 0 R" % (i, n) for i, (n, _) in enumerate(shown))
        body = b"".join(b"BT /F%d 12 Tf 20 %d Td (%s) Tj ET\n" % (i, 700 - 20 * i, t.encode())
                        for i, (_, t) in enumerate(shown))
        objects.append(fx.stream(b"", body))
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                       b"/Resources << /Font << %s >> >> >>" % (len(objects), resources))
        kids.append(len(objects))
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
        b" ".join(b"%d 0 R" % k for k in kids), len(kids))
    with open(out, "wb") as f:
        f.write(fx.pdfgen._numbered_pdf(objects))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 67,
         int(sys.argv[3]) if len(sys.argv) > 3 else 139)
