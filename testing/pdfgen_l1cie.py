#!/usr/bin/env python3
"""A page whose fills are in ICC-based RGB and gray spaces, named from the page's resources, and
nothing else: a job at any language level must turn them into something its printer knows.

    pdfgen_l1cie.py OUT.pdf
"""

import struct
import sys
import zlib

import pdfgen
import pdfgen_flat


def _gray_profile():
    """A minimal gray display profile (a white point and a gamma curve)."""
    return pdfgen_flat.icc_profile(b"GRAY", b"test gray",
                                   [(b"kTRC", pdfgen_flat.gamma_curve(2.2))])


def icc_fills_document():
    """One page: RGB and gray fills through ICC-based spaces (objects 3 and 4), each space used
    twice so a level that names resources defines them once."""
    rgb = pdfgen.stream_object(b"/N 3 /Alternate /DeviceRGB /Filter /FlateDecode",
                               zlib.compress(pdfgen_flat._srgb_like_profile()))
    gray = pdfgen.stream_object(b"/N 1 /Alternate /DeviceGray /Filter /FlateDecode",
                                zlib.compress(_gray_profile()))
    content = (b"/CS0 cs 0.1 0.5 0.9 sc 20 20 100 100 re f\n"
               b"0.9 0.2 0.1 sc 140 20 100 100 re f\n"
               b"/CS1 cs 0.3 sc 20 140 100 100 re f\n"
               b"0.8 sc 140 140 100 100 re f\n")
    page = {"width": 260, "height": 260, "content": content,
            "resources": b"<< /ColorSpace << /CS0 [/ICCBased 3 0 R] /CS1 [/ICCBased 4 0 R] >> >>"}
    return pdfgen.build_shared_pdf([rgb, gray], [page])


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        sys.exit(2)
    with open(sys.argv[1], "wb") as f:
        f.write(icc_fills_document())
