#!/usr/bin/env python3
"""A picture larger than the image cache keeps every band's rows on a flattened page.

Cases: "gradient" draws a 3,500 x 3,500 RGB picture (35 MB decoded, more than the 32 MB the
conversion host keeps of decoded images) whose colour runs from green at the top to pink at the
bottom, under ca 0.6 so that the page is flattened; the picture comes in bands through one band
buffer. It must stay within 2% of the document at 72 dpi.

    picture_larger_than_image_cache.py --converter PATH [--levels 3,2,1] [--keep DIR] [CASE ...]

Exits non-zero when a case's job differs from the document on more than 2% of the pixels.
"""

import os
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import flatten_repro_check as repro  # noqa: E402
import pdfgen  # noqa: E402

SIZE = 400
CASES = ("gradient",)
PIXELS = 3500


def gradient():
    rows = bytearray()
    for y in range(PIXELS):
        v = y * 255 // PIXELS
        rows += bytes((v, 255 - v, 160)) * PIXELS
    picture = pdfgen.stream_object(
        b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
        b"/BitsPerComponent 8 /Filter /FlateDecode" % (PIXELS, PIXELS),
        zlib.compress(bytes(rows), 6))
    page = {"width": SIZE, "height": SIZE,
            "content": b"q /H gs 300 0 0 300 50 50 cm /P Do Q\n",
            "resources": b"<< /XObject << /P 3 0 R >> "
                         b"/ExtGState << /H << /Type /ExtGState /ca 0.6 /CA 0.6 >> >> >>"}
    return pdfgen.build_shared_pdf([picture], [page])


if __name__ == "__main__":
    sys.exit(repro.run_cases(__doc__, CASES, lambda case: gradient(), SIZE, SIZE))
