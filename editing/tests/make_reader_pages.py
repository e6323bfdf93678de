#!/usr/bin/env python3
"""Writes reader_pages.pdf into the folder given: pages of 200 by 200 points, each filling one
black rectangle under nested q/cm/Q (translations, rotations of 0, 90 and 30 degrees, scales 1
and 2), with a white page around it. The reader's bounding box of the rectangle is compared with
where a renderer puts its pixels."""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "testing"))
import pdfgen  # noqa: E402


def page(angle, scale):
    c, s = math.cos(math.radians(angle)), math.sin(math.radians(angle))
    content = (
        "q 0.5 g 1 0 0 1 100 100 cm\n"
        "q %.6f %.6f %.6f %.6f 0 0 cm\n"
        "q %g 0 0 %g 0 0 cm\n"
        "0 g -21.3 -9.7 37.9 19.1 re f\n"
        "Q Q Q\n"
        "q 1 0 0 1 5 5 cm Q\n" % (c, s, -s, c, scale, scale)
    ).encode("ascii")
    return {"width": 200, "height": 200, "content": content}


def main():
    pages = [page(angle, scale) for angle in (0, 90, 30) for scale in (1, 2)]
    pdfgen.write_pdf(os.path.join(sys.argv[1], "reader_pages.pdf"), pages)


if __name__ == "__main__":
    main()
