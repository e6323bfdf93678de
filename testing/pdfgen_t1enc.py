#!/usr/bin/env python3
"""Type 1 fonts embedded with a built-in encoding of their own, made with the standard library.

    pdfgen_t1enc.py FONT.t1 OUT.pdf

writes encoded_document(): one page showing codes 65, 66, 67 and 1, 2, 3 from copies of the
Type 1 program whose built-in encoding puts C, A and B there (not StandardEncoding's A, B, C) and
H, O and X at 1..3, embedded under subset names, with the font dictionary's /Encoding absent or
a Differences array over the built-in encoding, and a program whose trailer sits in its binary
part.
"""

import re
import sys

from pdfgen import _numbered_pdf, stream_object

# Codes 65, 66 and 67 of the built-in encoding, and three more codes only it maps.
BUILTIN = {65: "C", 66: "A", 67: "B", 1: "H", 2: "O", 3: "X"}


def builtin_encoding_program(program):
    """The Type 1 program with its Encoding replaced by BUILTIN; the clear-text length grows."""
    old = b"/Encoding StandardEncoding def"
    if old not in program:
        raise ValueError("program does not use StandardEncoding")
    new = b"/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n"
    for code, name in sorted(BUILTIN.items()):
        new += b"dup %d /%s put\n" % (code, name.encode("ascii"))
    new += b"readonly def"
    return program.replace(old, new, 1)


def _font_file(program, split_trailer=True):
    """The FontFile stream of a Type 1 program: its clear text, its binary part and its trailer of
    zeros and cleartomark as Length3, or with split_trailer false the trailer inside Length2 and
    Length3 0, as some producers write it."""
    clear = program.index(b"eexec") + 5
    while clear < len(program) and program[clear:clear + 1] in b"\r\n":
        clear += 1
    trailer = re.search(rb"[0\r\n]{512,}cleartomark\s*$", program)
    binary = (trailer.start() if trailer and split_trailer else len(program)) - clear
    return stream_object(b"/Length1 %d /Length2 %d /Length3 %d" %
                         (clear, binary, len(program) - clear - binary), program)


# The fonts of the page: the font dictionary's /Encoding entry and whether the FontFile gives
# its trailer as Length3.
FONTS = [
    # The built-in encoding: C, A, B at 65..67, H, O, X at 1..3.
    (b"", True),
    # Differences over the built-in encoding: 66 becomes O; 65 and 67 stay C and B.
    (b"/Encoding << /Type /Encoding /Differences [66 /O] >>", True),
    # The built-in encoding again, the trailer inside the binary part and Length3 0.
    (b"", False),
]


def encoded_document(program):
    """One page showing codes 65..67 and 1..3 on a line for each font of FONTS, each embedding
    the program with its built-in encoding under a subset name of its own."""
    program = builtin_encoding_program(program)
    content = b""
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        None,  # the page
        None,  # its content
    ]
    fonts = b""
    for i, (encoding, split_trailer) in enumerate(FONTS):
        name = b"/%sQWER+NimbusSans-Regular" % (b"ABC"[i:i + 1] * 2)
        font = len(objects) + 1
        fonts += b"/F%d %d 0 R " % (i, font)
        objects += [
            b"<< /Type /Font /Subtype /Type1 /BaseFont " + name + b" " + encoding +
            b" /FontDescriptor %d 0 R >>" % (font + 1),
            b"<< /Type /FontDescriptor /FontName " + name + b" /Flags 4 "
            b"/FontBBox [-210 -300 1050 1000] /ItalicAngle 0 /Ascent 700 /Descent -200 "
            b"/CapHeight 700 /StemV 80 /FontFile %d 0 R >>" % (font + 2),
            _font_file(program, split_trailer),
        ]
        content += b"BT /F%d 30 Tf 20 %d Td (ABC) Tj 100 0 Td <010203> Tj ET\n" % (i, 150 - 50 * i)
    objects[2] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 200] "
                  b"/Resources << /Font << " + fonts + b">> >> /Contents 4 0 R >>")
    objects[3] = stream_object(b"", content)
    return _numbered_pdf(objects)


def main(argv):
    with open(argv[2], "wb") as out:
        out.write(encoded_document(open(argv[1], "rb").read()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
