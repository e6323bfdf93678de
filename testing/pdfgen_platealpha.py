"""Fixtures for host separation plates of images that carry alpha: a CMYK image with a soft mask
and one premultiplied with the matte colour of its soft mask, over a process colour."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pdfgen  # noqa: E402
import pdfgen_plates102  # noqa: E402
import pdfgen_smask98  # noqa: E402


def plates_alpha_document():
    """One 200 x 200 page: cyan 0.3 everywhere; two 24 x 32 CMYK images (their inks reach the plates as they stand), each drawn 80 x 160
    points (the left one at 20 20, the right one at 100 20) under a soft mask of fully clear and
    fully opaque regions (a clear band across the middle and a checker in the top quarter). The
    right one is premultiplied with the mask's /Matte [0 0.2 1 0.1], so its clear pixels hold that
    colour; a plate that loses the mask or reads the alpha as colour shows it. A 10 x 10 square
    of "Deep Orange" at tint 0.5 in the top right corner gives the spot plate its page."""
    w, h = 24, 32
    alpha = pdfgen_smask98._alpha_rows(w, h)
    matte = (0, 51, 255, 26)
    cmyk = pdfgen._colour_rows(w, h, 4)
    premultiplied = bytes(v if alpha[i // 4] else matte[i % 4] for i, v in enumerate(cmyk))
    shared = [
        pdfgen._flate_image(b"/Type /XObject /Subtype /Image /Width %d /Height %d "
                            b"/ColorSpace /DeviceGray /BitsPerComponent 8" % (w, h), alpha),
        pdfgen._flate_image(b"/Type /XObject /Subtype /Image /Width %d /Height %d "
                            b"/ColorSpace /DeviceGray /BitsPerComponent 8 /Matte [0 0.2 1 0.1]"
                            % (w, h), alpha),
    ]
    for data, mask in ((cmyk, 3), (premultiplied, 4)):
        shared.append(pdfgen._flate_image(
            b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceCMYK "
            b"/BitsPerComponent 8 /SMask %d 0 R" % (w, h, mask), data))
    shared.append(pdfgen_plates102.DEEP_ORANGE)
    content = (b"0.3 0 0 0 k 0 0 200 200 re f\n"
               b"/CS0 cs 0.5 sc 185 185 10 10 re f\n"
               b"q 80 0 0 160 20 20 cm /Im1 Do Q\n"
               b"q 80 0 0 160 100 20 cm /Im2 Do Q\n")
    resources = b"<< /XObject << /Im1 5 0 R /Im2 6 0 R >> /ColorSpace << /CS0 7 0 R >> >>"
    return pdfgen.build_shared_pdf(shared, [{"width": 200, "height": 200, "content": content,
                                             "resources": resources}])


if __name__ == "__main__":
    sys.stdout.buffer.write(globals()[sys.argv[1]]())
