#!/usr/bin/env python3
"""Pages filling in Lab colour spaces, one opaque and one under transparency: a D65 white point
with a narrowed a, b range, and a D50 one with the default range.

    pdfgen_lab.py OUT.pdf
"""

import sys

import pdfgen

_SPACES = (b"/ColorSpace << /CS0 [/Lab << /WhitePoint [0.9505 1 1.089]"
           b" /Range [-100 100 -100 100] >>] /CS1 [/Lab << /WhitePoint [0.9642 1 0.8249] >>] >>")

_FILLS = (b"/CS0 cs 50 20 -30 sc 20 20 100 100 re f\n"
          b"70 -40 30 sc 140 20 100 100 re f\n"
          b"/CS1 cs 54.29 80.8 69.89 sc 20 140 100 100 re f\n"
          b"60 0 0 sc 140 140 100 100 re f\n")


def lab_document():
    """Two 260 x 260 pages of four Lab fills; the second paints them at opacity 0.98."""
    opaque = {"width": 260, "height": 260, "content": _FILLS,
              "resources": b"<< " + _SPACES + b" >>"}
    transparent = {"width": 260, "height": 260, "content": b"/GS0 gs\n" + _FILLS,
                   "resources": b"<< " + _SPACES + b" /ExtGState << /GS0 << /ca 0.98 >> >> >>"}
    return pdfgen.build_shared_pdf([], [opaque, transparent])


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        sys.exit(2)
    with open(sys.argv[1], "wb") as f:
        f.write(lab_document())
