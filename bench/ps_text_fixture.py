#!/usr/bin/env python3
"""Writes the text document of the PostScript text benchmark.

    ps_text_fixture.py PAGES OUT.pdf

Every page carries 40 lines of text shown with TJ and kerning adjustments, alternating between
DejaVu Sans embedded as a TrueType font (FontFile2) and the URW NimbusSans embedded as a bare CFF
font (FontFile3 /Type1C), both WinAnsi-encoded with their widths. Needs python3-fonttools to read
the widths and the CFF table; exits with status 1 when a font or fontTools is missing.
"""

import os
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
import pdfgen  # noqa: E402

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
NIMBUS = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"
WORDS = ("kerning text shows glyph runs through the print port with widths and advances "
         "while every line moves a little").split()


def font_facts(path, first, last):
    """(widths of codes first..last in 1000 units, PostScript name, the font's bytes or CFF)."""
    from fontTools.ttLib import TTFont
    font = TTFont(path)
    cmap = font.getBestCmap()
    units = font["head"].unitsPerEm
    hmtx = font["hmtx"]
    widths = []
    for code in range(first, last + 1):
        name = cmap.get(code)
        widths.append(round(hmtx[name][0] * 1000 / units) if name else 0)
    ps_name = font["name"].getDebugName(6) or "Font"
    data = font.getTableData("CFF ") if "CFF " in font else open(path, "rb").read()
    return widths, ps_name, data


def line(font, y, index):
    words = [WORDS[(index + k) % len(WORDS)] for k in range(8)]
    parts = []
    for k, word in enumerate(words):
        parts.append("(%s)" % word)
        parts.append("%d" % (-250 if k % 2 == 0 else -180 - (index % 7) * 10))
    return "BT /%s 11 Tf 56 %d Td [%s] TJ ET\n" % (font, y, " ".join(parts))


def build(pages):
    first, last = 32, 126
    shared = []

    def add(body):
        shared.append(body)
        return len(shared) + 2  # 1 is the catalog, 2 the page tree

    def stream(entries, data):
        return pdfgen.stream_object(entries + b" /Filter /FlateDecode", zlib.compress(data))

    fonts = []
    for key, path, kind in (("F1", DEJAVU, "TrueType"), ("F2", NIMBUS, "Type1")):
        widths, ps_name, data = font_facts(path, first, last)
        if kind == "TrueType":
            program = add(stream(b"/Length1 %d" % len(data), data))
            file_key = b"/FontFile2"
        else:
            program = add(stream(b"/Subtype /Type1C", data))
            file_key = b"/FontFile3"
        descriptor = add(b"<< /Type /FontDescriptor /FontName /%s /Flags 32 "
                         b"/FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 /Ascent 760 "
                         b"/Descent -240 /CapHeight 720 /StemV 80 %s %d 0 R >>"
                         % (ps_name.encode(), file_key, program))
        font = add(b"<< /Type /Font /Subtype /%s /BaseFont /%s /FirstChar %d /LastChar %d "
                   b"/Widths [%s] /Encoding /WinAnsiEncoding /FontDescriptor %d 0 R >>"
                   % (kind.encode(), ps_name.encode(), first, last,
                      " ".join(str(w) for w in widths).encode(), descriptor))
        fonts.append((key, font))
    resources = b"<< /Font << %s >> >>" % b" ".join(
        b"/%s %d 0 R" % (key.encode(), ref) for key, ref in fonts)
    page_list = []
    for page in range(pages):
        content = "".join(line("F1" if i % 2 == 0 else "F2", 760 - 18 * i, page + i)
                          for i in range(40))
        page_list.append({"width": 612, "height": 792, "content": content.encode("latin-1"),
                          "resources": resources})
    return pdfgen.build_shared_pdf(shared, page_list)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    try:
        data = build(int(argv[1]))
    except (ImportError, OSError) as error:
        sys.stderr.write("ps_text_fixture.py: %s\n" % error)
        return 1
    with open(argv[2], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
