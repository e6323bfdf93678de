#!/usr/bin/env python3
"""Writes glyphs.pdf into the folder given: one page per case of the glyph, run and break tests,
each with an exact content stream (the page names below give the order the tests index by).

F1 is a simple font whose codes are all 500 units wide and whose box is [0 0 1000 1000], so a
run's cross extent at size s drawn at y is y..y+s; FU is the same with a ToUnicode map (0x80 U+00B5,
0x81 U+FB01, 0x82 U+2019, 0x83 U+0E4D, 0x84 U+0E32, 0x85 U+05D0, 0x86 U+FB03, 0x87 U+05D1,
0x88 U+05D2, 0x89 U+0628, 0x8A U+05B4, 0x8B U+05B9, CR, LF and 0x20..0x7E as themselves); FJ
maps 0x0D, A, B and C to U+685C, U+6625, U+306E and U+671D."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testing"))
import pdfgen  # noqa: E402

ICC_CMYK = "/usr/share/color/icc/ghostscript/default_cmyk.icc"


def bt(font, size, x, y, body, extra=b""):
    return b"BT /%s %g Tf %s%g %g Td %s ET\n" % (font.encode(), size, extra, x, y, body)


def form(name_entries, content):
    xobjects = b" ".join(b"/%s %s" % (k.encode(), v) for k, v in name_entries)
    return pdfgen.stream_object(
        b"/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /Font << /F1 3 0 R >> "
        b"/XObject << " + xobjects + b" >> >>", content)


def cmap():
    chars = [(0x80, "00B5"), (0x81, "FB01"), (0x82, "2019"), (0x83, "0E4D"), (0x84, "0E32"),
             (0x85, "05D0"), (0x86, "FB03"), (0x87, "05D1"), (0x88, "05D2"), (0x89, "0628"), (0x8A, "05B4"),
             (0x8B, "05B9"), (0x0D, "000D"), (0x0A, "000A")]
    body = "".join("<%02X> <%s>\n" % c for c in chars)
    text = ("/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /FU def "
            "1 begincodespacerange <00> <FF> endcodespacerange\n"
            "%d beginbfchar\n%sendbfchar\n1 beginbfrange\n<20> <7E> <0020>\nendbfrange\n"
            "endcmap CMapName currentdict /CMap defineresource pop end end" % (len(chars), body))
    return text.encode()


def cjk_cmap():
    chars = [(0x0D, "685C"), (0x41, "6625"), (0x42, "306E"), (0x43, "671D")]
    body = "".join("<%02X> <%s>\n" % c for c in chars)
    text = ("/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /FJ def "
            "1 begincodespacerange <00> <FF> endcodespacerange\n"
            "%d beginbfchar\n%sendbfchar\n"
            "endcmap CMapName currentdict /CMap defineresource pop end end" % (len(chars), body))
    return text.encode()


def pages():
    """(name, content) in page order."""
    out = []
    add = lambda name, content: out.append((name, content))  # noqa: E731
    add("spacing", bt("F1", 10, 20, 100, b"(AB) Tj", b"1 Tc "))
    add("cap", b"BT /F1 10 Tf 20 100 Td (" + b"a" * 10001 + b") Tj (XY) Tj ET\n" +
        b"BT /F1 10 Tf 20 50 Td (" + b"b" * 10000 + b") Tj ET\n")
    add("progress", b"".join(bt("F1", 10, 20, 180 - 15 * i, b"(p) Tj") for i in range(10)))
    add("signature", b"q /G Do Q q /FRM2 Do Q q /n4 Do Q\n")
    add("actualtext", b"BT /F1 10 Tf 20 100 Td /Span << /ActualText (ab) >> BDC (XY) Tj (Z) Tj "
        b"EMC ET\n")
    add("render3", b"1 0 0 RG 0 0 1 rg " + bt("F1", 10, 20, 100, b"(A) Tj", b"3 Tr "))
    add("colours", b"BT /F1 10 Tf 20 150 Td 0.2 0.4 0.6 rg (A) Tj "
        b"/ICC cs 0.1 0.2 0.3 0.4 sc 0 -30 Td (B) Tj /Lab cs 50 10 10 sc 0 -30 Td (C) Tj ET\n")
    add("styles", b"BT /F1 1 Tf 10 10 Td " +
        b"".join(b"%.6f g (a) Tj " % (i / 2400.0) for i in range(2321)) + b"ET\n")
    add("tounicode", bt("FU", 10, 20, 100, b"<8081> Tj"))
    add("zerosize", bt("F1", 0, 20, 100, b"(abc) Tj 2 Tc (de) Tj [(f) 100 (g)] TJ"))
    add("matrices", b"BT /F1 10 Tf 1 0 0 1 20 150 Tm (A) Tj ET "
        b"BT /F1 10 Tf 0 1 -1 0 100 100 Tm (A) Tj ET "
        b"BT /F1 10 Tf 1 0 0.3 1 20 50 Tm (A) Tj ET "
        b"BT /F1 10 Tf 0.7071 0.7071 -0.7071 0.7071 150 150 Tm (A) Tj ET\n")
    add("nested", bt("F1", 20, 20, 0, b"(A) Tj") + bt("F1", 10, 40, 5, b"(B) Tj"))
    add("overlap", bt("F1", 20, 20, 0, b"(A) Tj") + bt("F1", 6, 40, 12, b"(B) Tj"))
    add("above", bt("F1", 20, 20, 0, b"(A) Tj") + bt("F1", 6, 40, 21, b"(B) Tj"))
    add("white", bt("FU", 10, 20, 100, b"(a b) Tj <610D62> Tj"))
    add("hebrew", b"BT /FU 10 Tf 20 100 Td " + b"<85> Tj " * 1001 + b"ET\n")
    add("hyphen", bt("F1", 10, 20, 100, b"(co-) Tj 0 -20 Td (operate) Tj"))
    add("hyphen-upper-after", bt("F1", 10, 20, 100, b"(co-) Tj 0 -20 Td (Operate) Tj"))
    add("hyphen-upper", bt("F1", 10, 20, 100, b"(CO-) Tj 0 -20 Td (OPERATE) Tj"))
    add("apostrophe", bt("FU", 10, 20, 100, b"<69748273> Tj 0 -20 Td <78208261> Tj"))
    add("numbers", bt("F1", 10, 20, 100, b"(3.5 1,000 end.Next) Tj"))
    add("fakebold", bt("F1", 10, 20, 100, b"(A) Tj") + bt("F1", 10, 20.5, 100, b"(A) Tj"))
    # Fake bold of a whole page: its two lines drawn, then drawn again 0.4 to the right.
    add("fakebold-page", b"".join(bt("F1", 10, x, 100, b"(bold words) Tj 0 -20 Td (second line) Tj")
                                  for x in (20, 20.4)))
    add("thai", bt("FU", 10, 20, 100, b"<8384> Tj"))
    add("squeeze", bt("F1", 10, 20, 100, b"(ab cd) Tj", b"-3 Tc "))
    add("runs20", b"BT /F1 10 Tf 10 100 Td " + b"(x ) Tj " * 20 + b"ET\n")
    add("annotation", b"")
    add("long", bt("F1", 1, 10, 100, b"(" + b"x" * 300 + b") Tj"))
    add("crop", bt("F1", 10, 300, 100, b"(out) Tj") + bt("F1", 10, 200, 100, b"(edge) Tj") +
        bt("F1", 10, 20, 50, b"(in) Tj"))
    add("styled", bt("F1", 10, 20, 100, b"1 0 0 rg (Hel) Tj 0 0 1 rg (lo) Tj"))
    add("hebrew-visual", bt("FU", 10, 20, 100, b"<2888878529> Tj"))
    add("backwards", b"BT /F1 10 Tf 100 100 Td (c) Tj -10 0 Td (b) Tj -10 0 Td (a) Tj ET\n")
    add("ligature", bt("FU", 10, 20, 100, b"<7a86> Tj 0 -20 Td ( abc) Tj"))
    # Drawn in visual order: digits between a Latin and an Arabic letter, then a Hebrew one.
    add("arabic-digits", bt("FU", 10, 20, 100, b"<61313289> Tj"))
    add("hebrew-digits", bt("FU", 10, 20, 100, b"<61313287> Tj"))
    # A hiriq drawn alone over a letter; a holam between two letters, over neither.
    add("hebrew-point", bt("FU", 10, 20, 100, b"<87> Tj") + bt("FU", 10, 20, 100, b"<8A> Tj"))
    add("hebrew-holam", bt("FU", 10, 20, 100, b"<87> Tj") + bt("FU", 10, 40, 100, b"<88> Tj") +
        bt("FU", 10, 29, 100, b"<8B> Tj"))
    add("runs22", b"BT /F1 10 Tf 10 100 Td " + b"(x ) Tj " * 22 + b"ET\n")
    # A word on a baseline turned by atan(3/4); an upright word run on by a skewed string.
    # One letter per string, 1.3 apart (over a quarter of a letter), and a word space of 12
    # between "word" and "gap": the line's average gap is 3.08.
    add("spaced", b"BT /F1 10 Tf " + b"".join(
        b"1 0 0 1 %g 100 Tm (%s) Tj " % (x, c) for x, c in
        zip([20, 26.3, 32.6, 38.9, 55.9, 62.2, 68.5],
            [b"w", b"o", b"r", b"d", b"g", b"a", b"p"])) + b"ET\n")
    add("cr", bt("F1", 10, 20, 100, b"(\\r) Tj (ab) Tj"))
    # Two superscripts set as strings of their own, the second one sets the creator mark.
    add("raised", bt("F1", 10, 20, 100, b"(x) Tj") + bt("F1", 4, 25, 111, b"(2) Tj") +
        bt("F1", 10, 40, 100, b"(y) Tj") + bt("F1", 4, 45, 111, b"(2) Tj"))
    add("rotated", b"BT /F1 10 Tf 0.8 0.6 -0.6 0.8 50 50 Tm (abc) Tj ET\n")
    add("skew-join", b"BT /F1 10 Tf 20 100 Td (ab) Tj 1 0 0.3 1 30 100 Tm (cd) Tj ET\n")
    # FJ's code 13 is a letter: a string of it alone is text, not a line end.
    add("cr-letter", bt("FJ", 10, 20, 100, b"(\\r) Tj (AB) Tj"))
    # A vertical page as a word processor draws it: one upright character per string, each 8
    # below the last (their boxes overlap); here the left column is drawn first.
    add("column", b"BT /FJ 10 Tf " + b"".join(
        b"1 0 0 1 %g %g Tm (%s) Tj " % (x, y, c) for x, col in ((130, b"CAB"), (150, b"ABC"))
        for y, c in zip((150, 142, 134), (col[i:i + 1] for i in range(3)))) + b"ET\n")
    # A digit turned a quarter turn inside such a column, its box touching the character above
    # and 2 above the one below.
    add("turned-digit", b"BT /FJ 10 Tf 1 0 0 1 150 150 Tm (A) Tj /F1 10 Tf 0 -1 1 0 147.5 150 Tm "
        b"(1) Tj /FJ 10 Tf 1 0 0 1 150 133 Tm (B) Tj ET\n")
    return out


def main():
    folder = sys.argv[1]
    widths = b"[" + b" ".join([b"500"] * 256) + b"]"
    unicode_map = cmap()
    icc = open(ICC_CMYK, "rb").read()
    shared = [
        # 3, 4: F1 and its descriptor.
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Fixture /FirstChar 0 /LastChar 255 "
        b"/Widths " + widths + b" /FontDescriptor 4 0 R /Encoding /WinAnsiEncoding >>",
        b"<< /Type /FontDescriptor /FontName /Fixture /Flags 32 /FontBBox [0 0 1000 1000] "
        b"/ItalicAngle 0 /Ascent 1000 /Descent 0 /CapHeight 700 /StemV 80 >>",
        # 5, 6: FU and its map.
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Fixture /FirstChar 0 /LastChar 255 "
        b"/Widths " + widths + b" /FontDescriptor 4 0 R /ToUnicode 6 0 R >>",
        pdfgen.stream_object(b"", unicode_map),
        # 7: a CMYK profile.
        pdfgen.stream_object(b"/N 4 /Alternate /DeviceCMYK", icc),
        # 8, 9, 10: forms G (FRM = 9), FRM (n4 = 10), n4 showing S.
        form([("FRM", b"9 0 R")], b"q /FRM Do Q"),
        form([("n4", b"10 0 R")], b"q /n4 Do Q"),
        form([], bt("F1", 10, 20, 100, b"(S) Tj")),
        # 11, 12: FRM2 (n4 = 12) under the page, its n4 showing T.
        form([("n4", b"12 0 R")], b"q /n4 Do Q"),
        form([], bt("F1", 10, 20, 80, b"(T) Tj")),
        # 13: an n4 of the page itself, showing U.
        form([], bt("F1", 10, 20, 60, b"(U) Tj")),
        # 14, 15: a square annotation whose appearance shows x at (2, 2) of its rectangle.
        b"<< /Type /Annot /Subtype /Square /F 4 /Rect [50 60 70 80] /AP << /N 15 0 R >> >>",
        form([], bt("F1", 10, 2, 2, b"(x) Tj")),
        # 16, 17: FJ, a subset font whose map gives its few codes CJK characters.
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Fixture /FirstChar 0 /LastChar 255 "
        b"/Widths " + widths + b" /FontDescriptor 4 0 R /ToUnicode 17 0 R "
        b"/Encoding << /Differences [13 /g13 65 /g65 /g66 /g67] >> >>",
        pdfgen.stream_object(b"", cjk_cmap()),
    ]
    resources = (b"<< /Font << /F1 3 0 R /FU 5 0 R /FJ 16 0 R >> "
                 b"/ColorSpace << /ICC [/ICCBased 7 0 R] "
                 b"/Lab [/Lab << /WhitePoint [0.9505 1 1.089] >>] >> "
                 b"/XObject << /G 8 0 R /FRM2 11 0 R /n4 13 0 R >> >>")
    page_list = [{"width": 200, "height": 200, "content": content, "resources": resources,
                  "fields": b"/Annots [14 0 R]" if name == "annotation" else b""}
                 for name, content in pages()]
    with open(os.path.join(folder, "glyphs.pdf"), "wb") as out:
        out.write(pdfgen.build_shared_pdf(shared, page_list))
    # type0.pdf: page 1 uses a Type0 font only inside a form, page 2 has simple fonts only.
    type0 = [
        form([], b"BT /T0 10 Tf <0041> Tj ET").replace(
            b"/Font << /F1 3 0 R >>", b"/Font << /T0 4 0 R >>"),
        b"<< /Type /Font /Subtype /Type0 /BaseFont /Mincho /Encoding /Identity-H "
        b"/DescendantFonts [5 0 R] >>",
        b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Mincho /CIDSystemInfo << /Registry "
        b"(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 6 0 R >>",
        b"<< /Type /FontDescriptor /FontName /Mincho /Flags 4 /FontBBox [0 0 1000 1000] "
        b"/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    with open(os.path.join(folder, "type0.pdf"), "wb") as out:
        out.write(pdfgen.build_shared_pdf(type0, [
            {"content": b"q /T0F Do Q", "resources": b"<< /XObject << /T0F 3 0 R >> >>"},
            {"content": b"BT /F 9 Tf (x) Tj ET", "resources": b"<< /Font << /F 7 0 R >> >>"}]))
    with open(os.path.join(folder, "pages.txt"), "w") as out:
        out.write("\n".join(name for name, _ in pages()) + "\n")


if __name__ == "__main__":
    main()
