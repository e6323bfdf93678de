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
    """A minimal gray display profile (version 2, a white point and a gamma curve)."""

    def s15(v):
        return struct.pack(">i", int(round(v * 65536)))

    desc_text = b"test gray\0"
    tags = [
        (b"desc", b"desc\0\0\0\0" + struct.pack(">I", len(desc_text)) + desc_text +
         b"\0" * 12 + b"\0\0" + b"\0" + b"\0" * 67),
        (b"wtpt", b"XYZ \0\0\0\0" + s15(0.9642) + s15(1.0) + s15(0.8249)),
        (b"kTRC", b"curv\0\0\0\0" + struct.pack(">IH", 1, int(round(2.2 * 256))) + b"\0\0"),
        (b"cprt", b"text\0\0\0\0none\0"),
    ]
    table = b""
    data = b""
    offset = 128 + 4 + 12 * len(tags)
    for signature, body in tags:
        while len(body) % 4:
            body += b"\0"
        table += signature + struct.pack(">II", offset + len(data), len(body))
        data += body
    size = offset + len(data)
    header = (struct.pack(">I", size) + b"none" + b"\x02\x10\0\0" + b"mntr" + b"GRAY" +
              b"XYZ " + b"\0" * 12 + b"acsp" + b"\0" * 28 + s15(0.9642) + s15(1.0) +
              s15(0.8249) + b"\0" * 48)
    assert len(header) == 128
    return header + struct.pack(">I", len(tags)) + table + data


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
