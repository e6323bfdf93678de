#!/usr/bin/env python3
"""A page of calibrated colours: CalGray and CalRGB fills and images, a Lab image and an Indexed
image over Lab, each large enough that converting them as device colours fails a render check.

    pdfgen_calib.py OUT.pdf
"""

import sys
import zlib

import pdfgen

# CalGray with gamma 1.8 and CalRGB close to sRGB (its D65 white point and matrix, gamma 2.2).
_CALGRAY = b"[/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 1.8 >>]"
_CALRGB = (b"[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [2.2 2.2 2.2]"
           b" /Matrix [0.4124 0.2126 0.0193 0.3576 0.7152 0.1192 0.1805 0.0722 0.9505] >>]")
# The same matrix without gamma: linear sRGB, far from device RGB.
_LINEAR = (b"[/CalRGB << /WhitePoint [0.9505 1 1.089]"
           b" /Matrix [0.4124 0.2126 0.0193 0.3576 0.7152 0.1192 0.1805 0.0722 0.9505] >>]")
_LAB = b"[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>]"

_SIZE = 16


def _image(space, components, pixel):
    """A _SIZE x _SIZE 8-bit image whose pixel (x, y) has the components pixel(x, y)."""
    data = bytes(v for y in range(_SIZE) for x in range(_SIZE) for v in pixel(x, y))
    assert len(data) == _SIZE * _SIZE * components
    return pdfgen.stream_object(
        b"/Type /XObject /Subtype /Image /Width %d /Height %d /BitsPerComponent 8"
        b" /ColorSpace %s /Filter /FlateDecode" % (_SIZE, _SIZE, space), zlib.compress(data))


def _lab_lookup():
    """Eight Lab entries inside the sRGB gamut (renderers clip outside it differently), as bytes
    over L 0..100 and a, b over -100..100."""
    entries = [(50, 20, -30), (70, -40, 30), (80, 10, 40), (40, 40, 20),
               (95, 0, 0), (30, 0, 0), (60, 20, 10), (65, -15, -20)]
    out = bytearray()
    for l, a, b in entries:
        out += bytes([round(l * 255 / 100), round((a + 100) * 255 / 200),
                      round((b + 100) * 255 / 200)])
    return bytes(out)


def calib_document():
    """One 240 x 240 page: CalGray 0.5 and 0.8 fills, CalRGB fills (gamma 2.2 and linear),
    CalGray, CalRGB and Lab ramps as images, and an Indexed image over Lab whose eight entries
    fill blocks of 4 x 8 samples, left to right, then top to bottom."""
    lookup = _lab_lookup()
    shared = [
        _image(_CALGRAY, 1, lambda x, y: (x * 16 + 8,)),
        _image(_CALRGB, 3, lambda x, y: (x * 16 + 8, y * 16 + 8, 200 - x * 6)),
        _image(_LAB, 3, lambda x, y: (40 + x * 12, x * 16 + 8, 255 - y * 16)),
        _image(b"[/Indexed %s 7 <%s>]" % (_LAB, lookup.hex().encode("ascii")), 1,
               lambda x, y: (x // 4 + 4 * (y // 8),)),
    ]
    content = (b"/CS0 cs 0.5 sc 0 120 80 120 re f\n"
               b"0.8 sc 80 180 80 60 re f\n"
               b"/CS1 cs 0.2 0.6 0.9 sc 160 120 80 120 re f\n"
               b"/CS3 cs 0.2 0.6 0.9 sc 80 120 80 60 re f\n"
               b"q 60 0 0 60 0 0 cm /Im0 Do Q\n"
               b"q 60 0 0 60 60 0 cm /Im1 Do Q\n"
               b"q 60 0 0 60 120 0 cm /Im2 Do Q\n"
               b"q 60 0 0 60 180 0 cm /Im3 Do Q\n"
               b"q 240 0 0 60 0 60 cm /Im1 Do Q\n")
    resources = (b"<< /ColorSpace << /CS0 " + _CALGRAY + b" /CS1 " + _CALRGB + b" /CS2 " + _LAB +
                 b" /CS3 " + _LINEAR + b" >> /XObject << /Im0 3 0 R /Im1 4 0 R /Im2 5 0 R /Im3 6 0 R >> >>")
    return pdfgen.build_shared_pdf(shared, [{"width": 240, "height": 240, "content": content,
                                             "resources": resources}])


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        sys.exit(2)
    with open(sys.argv[1], "wb") as f:
        f.write(calib_document())
