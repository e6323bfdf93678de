#!/usr/bin/python3
"""The file of font_merge_bench: PAGES pages (1,000 by default), each showing a few letters in its
own Type1C subset of NimbusSans-Regular (tagged, with WinAnsiEncoding and a CharSet), made with
fontTools through the font-merging tests' fixture helpers.

    font_merge_fixture.py OUT [PAGES]
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "../fonts/programs/tests"))
import make_merge_fixtures as fx  # noqa: E402

LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"


def tag(index):
    """Six capitals, different for every page."""
    out = ""
    for _ in range(6):
        out += chr(ord("A") + index % 26)
        index //= 26
    return out


def page_text(index):
    """Two letters that no other page of the first 2,704 shows together, then " e"."""
    first = LETTERS[index % len(LETTERS)]
    second = LETTERS[(index // len(LETTERS)) % len(LETTERS)]
    return first + second + " e"


def main(out, pages):
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None]
    kids = []
    for index in range(pages):
        text = page_text(index)
        font = fx.subset(fx.NIMBUS, text)
        name = "%s+%s" % (tag(index), fx.BASE)
        program = fx.cff_bytes(font, name)
        charset = "".join("/" + g for g in sorted(font.getGlyphOrder()[1:])).encode("ascii")
        first, last, row = fx.widths_of(font, text)
        base = len(objects)
        objects.append(fx.stream(b"/Subtype /Type1C", program))
        objects.append(b"<< /Type /FontDescriptor /FontName /%s /Flags 32 "
                       b"/FontBBox [-200 -300 1100 1000] /ItalicAngle 0 /Ascent 729 "
                       b"/Descent -218 /CapHeight 729 /StemV 80 /CharSet (%s) "
                       b"/FontFile3 %d 0 R >>" % (name.encode(), charset, base + 1))
        objects.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /%s /Encoding /WinAnsiEncoding "
                       b"/FirstChar %d /LastChar %d /Widths [%s] /FontDescriptor %d 0 R >>" % (
                           name.encode(), first, last, b" ".join(b"%d" % w for w in row),
                           base + 2))
        objects.append(fx.stream(b"", b"BT /F1 36 Tf 20 60 Td (%s) Tj ET" % text.encode()))
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 150] /Contents %d 0 R "
                       b"/Resources << /Font << /F1 %d 0 R >> >> >>" % (base + 4, base + 3))
        kids.append(base + 5)
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
        b" ".join(b"%d 0 R" % k for k in kids), len(kids))
    with open(out, "wb") as f:
        f.write(fx.pdfgen._numbered_pdf(objects))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 1000)
