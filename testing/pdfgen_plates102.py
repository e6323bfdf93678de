"""Fixtures for host separation plates: a spot colour as an axial shading and as the colour of an
uncoloured tiling pattern, over a process colour."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pdfgen  # noqa: E402

# The spot colour of the plates fixtures: "Deep Orange", CMYK 0 0.5 1 0 at full tint.
DEEP_ORANGE = (b"[/Separation /Deep#20Orange /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
               b"/C0 [0 0 0 0] /C1 [0 0.5 1 0] /N 1 >>]")


def plates_spot_paint_document():
    """One 200 x 200 page: cyan 0.2 everywhere; in "Deep Orange", an axial shading from tint 0 at
    x = 20 to tint 1 at x = 180 clipped to 20 110 160 60, and a fill of 20 20 160 70 with an
    uncoloured tiling pattern at tint 0.8 whose 20 x 20 cells paint their lower left and upper
    right 10 x 10 squares."""
    shared = [
        DEEP_ORANGE,
        b"<< /ShadingType 2 /ColorSpace 3 0 R /Coords [20 0 180 0] /Extend [true true] "
        b"/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>",
        pdfgen.stream_object(b"/Type /Pattern /PatternType 1 /PaintType 2 /TilingType 1 "
                             b"/BBox [0 0 20 20] /XStep 20 /YStep 20 /Resources << >>",
                             b"0 0 10 10 re f 10 10 10 10 re f"),
    ]
    content = (b"0.2 0 0 0 k 0 0 200 200 re f\n"
               b"q 20 110 160 60 re W n /Sh0 sh Q\n"
               b"/CS0 cs 0.8 /P0 scn 20 20 160 70 re f\n")
    resources = (b"<< /ColorSpace << /CS0 [/Pattern 3 0 R] >> /Shading << /Sh0 4 0 R >> "
                 b"/Pattern << /P0 5 0 R >> >>")
    return pdfgen.build_shared_pdf(shared, [{"width": 200, "height": 200, "content": content,
                                             "resources": resources}])


if __name__ == "__main__":
    sys.stdout.buffer.write(globals()[sys.argv[1]]())
