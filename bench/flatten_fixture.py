#!/usr/bin/env python3
"""The flattener benchmark's page: 40 lines of body text under 50 translucent shapes (boxes and
circles at alpha 0.3 to 0.7, a few blended), on a Letter page.

    flatten_fixture.py OUT.pdf
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
import pdfgen  # noqa: E402


def circle(cx, cy, r):
    k = 0.5523 * r
    return (b"%g %g m %g %g %g %g %g %g c %g %g %g %g %g %g c %g %g %g %g %g %g c "
            b"%g %g %g %g %g %g c h f\n" % (
                cx + r, cy, cx + r, cy + k, cx + k, cy + r, cx, cy + r,
                cx - k, cy + r, cx - r, cy + k, cx - r, cy,
                cx - r, cy - k, cx - k, cy - r, cx, cy - r,
                cx + k, cy - r, cx + r, cy - k, cx + r, cy))


LINES = 40


def line_text(i):
    return "Line %d of the body text that the flattener keeps as text, not pixels." % i


def page():
    content = b""
    for i in range(LINES):
        content += b"BT /FH 10 Tf 54 %d Td (%s) Tj ET\n" % (740 - 17 * i,
                                                           line_text(i).encode("ascii"))
    states = b" ".join(b"/A%d << /ca %.1f /BM /%s >>" % (i, 0.3 + 0.1 * (i % 5),
                                                         b"Multiply" if i % 7 == 0 else b"Normal")
                       for i in range(10))
    for i in range(50):
        x, y = 60 + (i * 97) % 460, 60 + (i * 151) % 640
        colour = b"%.2f %.2f %.2f rg" % ((i * 37 % 100) / 100, (i * 59 % 100) / 100,
                                         (i * 83 % 100) / 100)
        shape = (b"%d %d %d %d re f\n" % (x, y, 30 + i % 40, 20 + i % 30) if i % 2
                 else circle(x, y, 12 + i % 20))
        content += b"q /A%d gs %s %s Q\n" % (i % 10, colour, shape)
    resources = (b"<< /Font << /FH << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                 b"/Encoding /WinAnsiEncoding >> >> /ExtGState << " + states + b" >> >>")
    return {"width": 612, "height": 792, "content": content, "resources": resources}


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(pdfgen.build_shared_pdf([], [page()]))
