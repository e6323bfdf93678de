#!/usr/bin/env python3
"""A soft mask whose group paints a tiling pattern, over a form that paints a shading.

The page is filled black; then, under a graphics state whose soft mask is a luminosity mask (a
DeviceGray transparency group form that draws a form filling the page with an uncoloured tiling
pattern of hexagon outlines, in white and in gray), a form whose whole content is a shading
across the page. The pattern must show in the shading's colours over black. The cells are large:
at 72 dpi the edges of the mask's outlines fall on other pixels in an image than in Ghostscript's
own rendering of them, a pixel row along every edge.

    smask_pattern_over_shading.py --converter PATH [--levels 3,2,1] [--keep DIR]

Exits non-zero when a level's job differs from the document on more than 2% of the pixels.
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import flatten_repro_check as repro  # noqa: E402
import pdfgen  # noqa: E402

SIZE = 300


def hexagons(r):
    """A filled hexagon at the cell's centre and a wide hexagon outline round it."""
    def ring(k):
        points = [(k * r * math.sin(math.pi / 3 * i), k * r * math.cos(math.pi / 3 * i))
                  for i in range(6)]
        return b"%.3f %.3f m " % points[0] + b"".join(b"%.3f %.3f l " % p for p in points[1:])
    return b"q " + ring(0.25) + b"h f %.3f w " % (r * 0.43) + ring(4) + b"h S Q"


def document():
    # As a drawing program's fading puts it: the mask's group (the page's size) draws a form
    # that fills the page twice with an uncoloured pattern, in white and in gray, whose cell box
    # reaches beyond its steps and whose matrix moves it; the masked form holds only "sh" of a
    # function-based shading over a box of 100 units, scaled onto the page.
    half = SIZE / 2
    pattern = (b"/Type /Pattern /PatternType 1 /PaintType 2 /TilingType 1 "
               b"/BBox [-34 -40 34 80] /XStep 68.7 /YStep 119 /Resources << >> "
               b"/Matrix [3 0 0 3 %g %g]")
    page_rect = (b"%g %g m %g %g l %g %g l %g %g l h " % (-half, -half, -half, half, half, half,
                                                          half, -half))
    shared = [
        pdfgen.stream_object(pattern % (-34, 59), hexagons(14.4)),          # 3: white hexagons
        pdfgen.stream_object(pattern % (0, 0), hexagons(14.4)),             # 4: gray, moved
        pdfgen.stream_object(                                               # 5: the pattern form
            b"/Type /XObject /Subtype /Form /BBox [0 0 %d %d] /Resources << /ColorSpace "
            b"<< /PRGB [/Pattern /DeviceRGB] >> /Pattern << /P1 3 0 R /P2 4 0 R >> >>"
            % (SIZE, SIZE),
            b"q 1 0 0 1 %g %g cm q /PRGB cs 1 1 1 /P1 scn %sf Q "
            b"q /PRGB cs 0.5 0.5 0.5 /P2 scn %sf Q Q" % (half, half, page_rect, page_rect)),
        pdfgen.stream_object(                                               # 6: the mask's group
            b"/Type /XObject /Subtype /Form /BBox [0 0 %d %d] /Group << /S /Transparency "
            b"/CS /DeviceGray >> /Resources << /XObject << /Pat 5 0 R >> >>" % (SIZE, SIZE),
            b"q /Pat Do Q"),
        b"<< /Type /ExtGState /SMask << /Type /Mask /S /Luminosity /G 6 0 R >> >>",  # 7
        pdfgen.stream_object(                                               # 8: its function
            b"/FunctionType 4 /Domain [0 100 0 100] /Range [0 1 0 1 0 1]",
            b"{ 100 div exch 100 div 0.5 }"),
        b"<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 100 0 100] /Matrix [1 0 0 1 0 0] "
        b"/Function 8 0 R >>",
        pdfgen.stream_object(                                               # 10: the form of sh
            b"/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /Shading "
            b"<< /Sh 9 0 R >> >>", b"/Sh sh"),
    ]
    page = {"width": SIZE, "height": SIZE,
            "content": b"0 g 0 0 %d %d re f q 1 0 0 1 %g %g cm q 1 0 0 1 %g %g cm /M gs "
                       b"1 0 0 1 %g %g cm q %sW n %g 0 0 %g 0 0 cm q 1 0 0 1 -50 -50 cm /F Do "
                       b"Q Q Q Q" % (SIZE, SIZE, half, half, -half, -half, half, half, page_rect,
                                     SIZE / 100, SIZE / 100),
            "resources": b"<< /ExtGState << /M 7 0 R >> /XObject << /F 10 0 R >> >>"}
    return pdfgen.build_shared_pdf(shared, [page])


def main():
    args = repro.arguments(__doc__.splitlines()[0])
    ok = repro.check("smask-pattern-over-shading", document(), args, SIZE, SIZE)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
