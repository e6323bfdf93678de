#!/usr/bin/env python3
"""A translucent form drawn over a shape filled before it shows over all of that shape.

Cases: "triangle" fills an orange triangle, then draws at ca 0.6 a form whose content fills its
whole box navy; "group" does so with a form that is an isolated transparency group, as a network
figure's layers are drawn. The form's clip to its box follows the triangle's fill on the
flattener's raster, which must not take the triangle's path into that clip. Each must stay within
2% of the document at 72 dpi.

    translucent_form_over_a_shape.py --converter PATH [--levels 3,2,1] [--keep DIR] [CASE ...]

Exits non-zero when a case's job differs from the document on more than 2% of the pixels.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import flatten_repro_check as repro  # noqa: E402
import pdfgen  # noqa: E402

WIDTH, HEIGHT = 600, 400
CASES = ("triangle", "group")


def document(case):
    group = (b"/Group << /CS /DeviceRGB /I true /S /Transparency /Type /Group >> "
             if case == "group" else b"")
    form = pdfgen.stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 504 504] " + group +
                                b"/Resources << >>", b"0 0 0.2 rg 0 0 504 504 re f\n")
    content = (b"q 1 0 0 1 50 200 cm\n"
               b"q 0.9 0.5 0.2 rg 0 0 m 400 0 l 200 -200 l h f Q\n"
               b"q /G gs q 1 0 0 1 0 -141.734 cm q .56244 0 0 .56244 0 0 cm /F Do Q Q Q Q\n")
    page = {"width": WIDTH, "height": HEIGHT, "content": content,
            "resources": b"<< /XObject << /F 3 0 R >> "
                         b"/ExtGState << /G << /ca .6 /CA .6 >> >> >>"}
    return pdfgen.build_shared_pdf([form], [page])


if __name__ == "__main__":
    sys.exit(repro.run_cases(__doc__, CASES, document, WIDTH, HEIGHT))
