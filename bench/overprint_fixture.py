#!/usr/bin/env python3
"""The overprint benchmark's document: Letter pages where CMYK photos overprint a Gold spot fill
and process fills (overprint on, mode 1), beside body text, as a print layout sets them.

    overprint_fixture.py OUT.pdf [PAGES]
"""

import math
import os
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
import pdfgen  # noqa: E402

GOLD = (b"[/Separation /Gold /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
        b"/C1 [0 0.3 1 0.1] /N 1 >>]")


def photo(width, height, seed):
    """A CMYK picture with the many colours of a photograph: smooth waves of each ink, and a
    little grain."""
    out = bytearray()
    state = seed
    for y in range(height):
        for x in range(width):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            grain = (state >> 16) % 9 - 4
            c = 128 + 100 * math.sin((x + seed) / 37.0) + grain
            m = 128 + 100 * math.cos((y + 2 * seed) / 23.0) + grain
            ye = 128 + 90 * math.sin((x + y) / 51.0)
            k = 30 + 25 * math.cos((x - y) / 19.0)
            out += bytes(max(0, min(255, int(v))) for v in (c, m, ye, k))
    return pdfgen.stream_object(
        b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceCMYK "
        b"/BitsPerComponent 8 /Filter /FlateDecode" % (width, height), zlib.compress(bytes(out)))


def page(i):
    content = b""
    for line in range(12):
        content += b"BT /FH 10 Tf 54 %d Td (Page %d, line %d of the text beside the pictures.) Tj ET\n" % (
            750 - 14 * line, i + 1, line)
    # A Gold band and process fills under the pictures.
    content += b"/Gold cs %.2f scn 40 300 532 260 re f\n" % (0.6 + 0.1 * (i % 4))
    content += b"0.7 0 0.2 0 k 40 60 260 220 re f 0 0.5 0.8 0 k 312 60 260 220 re f\n"
    # Two photos overprinting them: one over the Gold band, one over both process fills.
    content += b"q /OP gs 400 0 0 240 60 310 cm /Im1 Do Q\n"
    content += b"q /OP gs 480 0 0 200 66 70 cm /Im2 Do Q\n"
    resources = (b"<< /Font << /FH << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                 b"/Encoding /WinAnsiEncoding >> >> /ColorSpace << /Gold 3 0 R >> "
                 b"/ExtGState << /OP << /OP true /op true /OPM 1 >> >> "
                 b"/XObject << /Im1 4 0 R /Im2 5 0 R >> >>")
    return {"width": 612, "height": 792, "content": content, "resources": resources}


if __name__ == "__main__":
    pages = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    shared = [GOLD, photo(400, 240, 1), photo(480, 200, 7)]
    with open(sys.argv[1], "wb") as f:
        f.write(pdfgen.build_shared_pdf(shared, [page(i) for i in range(pages)]))
