#!/usr/bin/env python3
"""Knockout transparency groups whose content saves the state once more than it restores, as an
office suite writes its presentations' shapes: a leaf clipped to its outline, filled with a
shading and stroked, at ca 0.93; text follows on the page. The form's saves end with it, so the
group closes outside them and the page goes on in its own state (the page's later marks were
lost). "restore" draws a form that restores once more than it saves, which must leave the
caller's state alone. Each must stay within 2% of the document at 72 dpi.

    form_with_unbalanced_saves.py --converter PATH [--levels 3,2,1] [--keep DIR] [CASE ...]

Exits non-zero when a case's job differs from the document on more than 2% of the pixels.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import flatten_repro_check as repro  # noqa: E402
import pdfgen  # noqa: E402

WIDTH, HEIGHT = 400, 300
CASES = ("save", "restore")

LEAF = (b"q 150 40 m 250 40 l 280 150 l 200 260 l 120 150 l h W* n 0 0 0 RG 1 1 1 rg "
        b"q 1 0 0 1 120 40 cm q 0 0 160 220 re W n /S sh Q 0 0 160 220 re S Q\n")


def document(case):
    shading = (b"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 160 220] "
               b"/Extend [true true] /Function << /FunctionType 2 /Domain [0 1] "
               b"/C0 [0.1 0.5 0.9] /C1 [0.4 0.8 0.3] /N 1 >> >>")
    content = LEAF if case == "save" else b"Q Q " + LEAF + b"Q"
    form = pdfgen.stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 400 300] "
                                b"/Group << /CS /DeviceRGB /K true /S /Transparency >> "
                                b"/Resources << /Shading << /S " + shading + b" >> >>", content)
    page = {"width": WIDTH, "height": HEIGHT,
            "content": (b"q 0.8 0.1 0.1 rg q /G gs /F Do Q 20 20 60 60 re f "
                        b"q /G gs /F Do Q 320 20 60 60 re f Q 0 0 0.6 rg 20 220 60 60 re f\n"),
            "resources": b"<< /XObject << /F 3 0 R >> "
                         b"/ExtGState << /G << /ca .93 /CA .93 >> >> >>"}
    return pdfgen.build_shared_pdf([form], [page])


if __name__ == "__main__":
    sys.exit(repro.run_cases(__doc__, CASES, document, WIDTH, HEIGHT))
