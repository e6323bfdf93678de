#!/usr/bin/env python3
"""Writes the text document of the PostScript text benchmark.

    ps_text_fixture.py PAGES OUT.pdf

Every page carries 40 lines of text shown with TJ and kerning adjustments, alternating between
DejaVu Sans embedded as a TrueType font (FontFile2) and the URW NimbusSans embedded as a bare CFF
font (FontFile3 /Type1C), both WinAnsi-encoded with their widths. Needs python3-fonttools to read
the widths and the CFF table; exits with status 1 when a font or fontTools is missing.
"""

import sys
import zlib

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
    objects = []

    def add(body):
        objects.append(body)
        return len(objects)

    def stream(entries, data, compress=True):
        if compress:
            data = zlib.compress(data)
            entries += b" /Filter /FlateDecode"
        return b"<< " + entries + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"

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
    pages_ref = len(objects) + 1 + 2 * pages + 1
    kids = []
    for page in range(pages):
        content = "".join(line("F1" if i % 2 == 0 else "F2", 760 - 18 * i, page + i)
                          for i in range(40))
        ref = add(stream(b"", content.encode("latin-1")))
        kids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] "
                        b"/Resources %s /Contents %d 0 R >>" % (pages_ref, resources, ref)))
    catalog = add(b"<< /Type /Catalog /Pages %d 0 R >>" % (len(objects) + 2))
    add(b"<< /Type /Pages /Count %d /Kids [%s] >>"
        % (pages, b" ".join(b"%d 0 R" % k for k in kids)))
    assert len(objects) == pages_ref
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, catalog, xref)
    return bytes(out)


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
