"""Documents of images with soft masks, for the print port's render checks."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pdfgen  # noqa: E402


def _alpha_rows(width, height):
    """A soft mask of 0 and 255 only: a clear band across the middle and a clear checker of
    8-sample squares in the top quarter, so thresholding and compositing read the same."""
    out = bytearray()
    for y in range(height):
        for x in range(width):
            if height // 3 <= y < 2 * height // 3:
                out.append(0)
            elif y < height // 4:
                out.append(255 if (x // 8 + y // 8) % 2 else 0)
            else:
                out.append(255)
    return bytes(out)


def smask_documents(background=True):
    """Pages of one soft-masked image each, drawn 160 x 160 points on a 200 x 200 page: an RGB
    image and a gray image, each with an 8-bit /SMask of fully clear and fully opaque regions,
    and an RGB image premultiplied with the /Matte [0 0 0] of its soft mask (the image layer
    hands it on with its alpha inside).
    With background, a light blue square lies under the left half of the image, so a lost mask
    and a mask painted white both show. Returns the PDF bytes."""
    w, h = 32, 32
    objects = []
    alpha = _alpha_rows(w, h)
    for matte in (b"", b" /Matte [0 0 0]"):
        objects.append(pdfgen._flate_image(b"/Type /XObject /Subtype /Image /Width %d /Height %d "
                                           b"/ColorSpace /DeviceGray /BitsPerComponent 8%s"
                                           % (w, h, matte), alpha))
    smask, matted = 3, 4
    rgb = pdfgen._colour_rows(w, h, 3)
    # Premultiplied with black: clear pixels are 0, opaque ones keep their colour.
    premultiplied = bytes(v if alpha[i // 3] else 0 for i, v in enumerate(rgb))
    pages = []
    for space, data, mask in ((b"/DeviceRGB", rgb, smask),
                              (b"/DeviceGray", pdfgen._colour_rows(w, h, 1), smask),
                              (b"/DeviceRGB", premultiplied, matted)):
        objects.append(pdfgen._flate_image(
            b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace %s "
            b"/BitsPerComponent 8 /SMask %d 0 R" % (w, h, space, mask), data))
        pages.append(len(objects) + 2)
    under = b"0.6 0.8 1 rg 10 10 90 180 re f\n" if background else b""
    page_list = [{"width": 200, "height": 200,
                  "content": under + b"q 160 0 0 160 20 20 cm /Im1 Do Q\n",
                  "resources": b"<< /XObject << /Im1 %d 0 R >> >>" % number}
                 for number in pages]
    return pdfgen.build_shared_pdf(objects, page_list)


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(smask_documents(background=len(sys.argv) < 3))
