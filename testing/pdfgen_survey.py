"""Fixtures for host plates of images too large for the graphics manager to hold in memory of
their own (it serves images of 4096 bytes and more as virtual images)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pdfgen  # noqa: E402
from pdfgen_plates102 import DEEP_ORANGE  # noqa: E402


def _image(width, height, space, data):
    return pdfgen._flate_image(b"/Type /XObject /Subtype /Image /Width %d /Height %d "
                               b"/ColorSpace %s /BitsPerComponent 8" % (width, height, space),
                               data)


def plates_large_images_document():
    """One 200 x 200 page: a 64 x 64 DeviceCMYK image of four quadrants (cyan 0.8 and magenta 0.6
    above, yellow 0.4 and all four inks at 0.2 below) drawn at 10 10 90 90, and an 80 x 80
    DeviceGray image of four columns (gray 0, 85, 170 and 255 from the left) drawn at 110 110 80
    80, and an 80 x 80 "Deep Orange" image, tint 0.5 on its left half and 1 on its right, drawn
    at 110 10 80 80."""
    quadrants = ((204, 0, 0, 0), (0, 153, 0, 0), (0, 0, 102, 0), (51, 51, 51, 51))
    cmyk = bytearray()
    for y in range(64):
        for x in range(64):
            cmyk += bytes(quadrants[(y // 32) * 2 + x // 32])
    gray = bytes((x // 20) * 85 for _ in range(80) for x in range(80))
    tint = bytes((128 if x < 40 else 255) for _ in range(80) for x in range(80))
    shared = [_image(64, 64, b"/DeviceCMYK", bytes(cmyk)), _image(80, 80, b"/DeviceGray", gray),
              _image(80, 80, DEEP_ORANGE, tint)]
    content = (b"q 90 0 0 90 10 10 cm /Im0 Do Q q 80 0 0 80 110 110 cm /Im1 Do Q\n"
               b"q 80 0 0 80 110 10 cm /Im2 Do Q\n")
    resources = b"<< /XObject << /Im0 3 0 R /Im1 4 0 R /Im2 5 0 R >> >>"
    return pdfgen.build_shared_pdf(shared, [{"width": 200, "height": 200, "content": content,
                                             "resources": resources}])


if __name__ == "__main__":
    sys.stdout.buffer.write(globals()[sys.argv[1]]())
