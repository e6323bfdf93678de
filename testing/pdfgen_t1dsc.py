#!/usr/bin/env python3
"""Embedded Type 1 programs that carry their own file's DSC header, made with the standard library.

    pdfgen_t1dsc.py OUT.pdf

writes header_document(): one letter page showing "ABC" from two copies of a tiny Type 1 font
under subset names, whose clear text opens with "%!PS-AdobeFont-1.0", "%%Title:",
"%%CreationDate:", "%%Creator:" and "%%EndComments" lines, as font files made by common font
tools do, and whose trailer ends with "%%EOF". The first program's encrypted part is binary and
holds the bytes "\\n%%Junk\\n" (a line that reads as a DSC comment, which must reach the job
unchanged or the font breaks); the second's is hexadecimal.
"""

import sys

from pdfgen import build_shared_pdf, stream_object

# Glyph outlines in a 1000-unit em: (advance, closed polygons).
GLYPHS = {
    ".notdef": (500, []),
    "A": (700, [[(50, 0), (350, 700), (650, 0)]]),
    # The inner square turns the other way: a hole.
    "B": (700, [[(80, 0), (80, 700), (620, 700), (620, 0)], [(200, 150), (500, 150),
                                                             (500, 550), (200, 550)]]),
    "C": (700, [[(50, 0), (650, 0), (650, 200), (250, 200), (250, 500), (650, 500), (650, 700),
                 (50, 700)]]),
}
# What a binary encrypted part holds at one place: a line that reads as a DSC comment.
PLANTED = b"\n%%Junk\n"


def _number(v):
    """A charstring number."""
    if -107 <= v <= 107:
        return bytes([v + 139])
    if 108 <= v <= 1131:
        v -= 108
        return bytes([(v >> 8) + 247, v & 0xFF])
    if -1131 <= v <= -108:
        v = -v - 108
        return bytes([(v >> 8) + 251, v & 0xFF])
    return b"\xff" + (v & 0xFFFFFFFF).to_bytes(4, "big")


def _charstring(advance, polygons):
    """hsbw, then each polygon as rmoveto, rlineto and closepath, then endchar."""
    cs = _number(0) + _number(advance) + b"\x0d"
    x = y = 0
    for polygon in polygons:
        for i, (px, py) in enumerate(polygon):
            cs += _number(px - x) + _number(py - y) + (b"\x15" if i == 0 else b"\x05")
            x, y = px, py
        cs += b"\x09"
    return cs + b"\x0e"


def _encrypt(plain, key, planted=None):
    """The Type 1 cipher from key; planted maps offsets of plain to the cipher bytes wanted there
    (the plain bytes at those offsets are chosen to give them)."""
    out = bytearray()
    r = key
    for i, p in enumerate(plain):
        c = planted[i] if planted and i in planted else p ^ (r >> 8)
        out.append(c)
        r = ((c + r) * 52845 + 22719) & 0xFFFF
    return bytes(out)


def tiny_program(binary=True):
    """The Type 1 program: clear text with its header comments, the encrypted part (binary with
    PLANTED in it, or hexadecimal) and the trailer of zeros, cleartomark and %%EOF."""
    clear = (b"%!PS-AdobeFont-1.0: Tiny 001.000\n"
             b"%%Title: Tiny\n"
             b"%%CreationDate: Mon Dec 14 12:00:00 2026\n"
             b"%%Creator: fixture\n"
             b"% A plain comment stays as it is.\n"
             b"%%EndComments\n"
             b"11 dict begin\n"
             b"/FontInfo 2 dict dup begin /FullName (Tiny) readonly def "
             b"/FamilyName (Tiny) readonly def end readonly def\n"
             b"/FontName /Tiny def\n/Encoding StandardEncoding def\n/PaintType 0 def\n"
             b"/FontType 1 def\n/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n"
             b"/FontBBox {0 0 700 700} readonly def\n"
             b"currentdict end\ncurrentfile eexec\n")
    private = (b"\0\0\0\0dup /Private 8 dict dup begin\n"
               b"/RD {string currentfile exch readstring pop} executeonly def\n"
               b"/ND {noaccess def} executeonly def\n/NP {noaccess put} executeonly def\n"
               b"/BlueValues [] def\n/MinFeature {16 16} def\n/password 5839 def\n")
    planted = None
    if binary:
        # A private entry whose string bytes encrypt to PLANTED.
        private += b"/Junk %d RD " % len(PLANTED)
        planted = {len(private) + i: b for i, b in enumerate(PLANTED)}
        private += b"\0" * len(PLANTED) + b" ND\n"
    private += b"/Subrs 0 array ND\n2 index /CharStrings %d dict dup begin\n" % len(GLYPHS)
    for name, (advance, polygons) in GLYPHS.items():
        cs = _encrypt(b"\0\0\0\0" + _charstring(advance, polygons), 4330)
        private += b"/%s %d RD " % (name.encode("ascii"), len(cs)) + cs + b" ND\n"
    private += (b"end\nend\nreadonly put\nnoaccess put\ndup /FontName get exch definefont pop\n"
                b"mark currentfile closefile\n")
    encrypted = _encrypt(private, 55665, planted)
    if binary:
        assert PLANTED in encrypted
    else:
        text = encrypted.hex().encode("ascii")
        encrypted = b"\n".join(text[i:i + 64] for i in range(0, len(text), 64)) + b"\n"
    trailer = b"\n" + (b"0" * 64 + b"\n") * 8 + b"cleartomark\n%%EOF\n"
    return clear, encrypted, trailer


def header_document():
    """One letter page showing "ABC" large from each program of tiny_program()."""
    shared = []
    fonts = content = b""
    for i, (tag, binary) in enumerate(((b"ABCDEF", True), (b"GHIJKL", False))):
        clear, encrypted, trailer = tiny_program(binary)
        name = b"/" + tag + b"+Tiny"
        font = 3 + len(shared)
        fonts += b"/F%d %d 0 R " % (i, font)
        shared += [
            b"<< /Type /Font /Subtype /Type1 /BaseFont " + name +
            b" /FirstChar 65 /LastChar 67 /Widths [700 700 700] /FontDescriptor %d 0 R >>" %
            (font + 1),
            b"<< /Type /FontDescriptor /FontName " + name + b" /Flags 4 "
            b"/FontBBox [0 0 700 700] /ItalicAngle 0 /Ascent 700 /Descent 0 /CapHeight 700 "
            b"/StemV 80 /FontFile %d 0 R >>" % (font + 2),
            stream_object(b"/Length1 %d /Length2 %d /Length3 %d" %
                          (len(clear), len(encrypted), len(trailer)), clear + encrypted + trailer),
        ]
        content += b"BT /F%d 120 Tf 60 %d Td (ABC) Tj ET\n" % (i, 500 - 300 * i)
    page = {"width": 612, "height": 792, "content": content,
            "resources": b"<< /Font << " + fonts + b">> >>"}
    return build_shared_pdf(shared, [page])


def main(argv):
    with open(argv[1], "wb") as out:
        out.write(header_document())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
