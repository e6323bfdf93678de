#!/usr/bin/env python3
"""Thin strokes under a translucent region keep their weight.

Cases: "lines-400", "lines-2000" and "lines-4000" stroke that many hairlines (width 0) across the
page under one rectangle filled at ca 0.5; "watermark" hatches shapes with thin lines and shows a
large word at opacity 0.5 across them. Each must stay within 2% of the document at 72 dpi.

    hairlines_under_translucency.py --converter PATH [--levels 3,2,1] [--keep DIR] [CASE ...]

Exits non-zero when a case's job differs from the document on more than 2% of the pixels.
"""

import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import flatten_repro_check as repro  # noqa: E402
import pdfgen  # noqa: E402

SIZE = 400
CASES = ("lines-400", "lines-2000", "lines-4000", "watermark")
TRANSLUCENT = b"<< /ExtGState << /H << /Type /ExtGState /ca 0.5 /CA 0.5 >> >>"


def hairlines(count):
    rng = random.Random(count)
    lines = b"".join(b"%.2f %.2f m %.2f %.2f l\n" % (
        rng.uniform(0, SIZE), rng.uniform(0, SIZE), rng.uniform(0, SIZE), rng.uniform(0, SIZE))
        for _ in range(count))
    content = (b"0 0 0.5 RG 0 w\n" + lines + b"S\n"
               b"q /H gs 1 0.8 0 rg 60 60 280 280 re f Q\n")
    return {"width": SIZE, "height": SIZE, "content": content, "resources": TRANSLUCENT + b" >>"}


def watermark():
    shapes = b""
    for n, (x, y) in enumerate(((15, 15), (205, 15), (15, 205), (205, 205))):
        shapes += (b"q %g %g 180 180 re W n 0.%d 0.3 0.6 RG 0 w\n" % (x, y, n + 2) +
                   b"".join(b"%g %g m %g %g l\n" % (x + k, y, x + k - 180, y + 180)
                            for k in range(0, 361, 3)) + b"S Q\n")
    content = (shapes + b"q /H gs 0.9 0.1 0.1 rg BT /FH 170 Tf 0.7 0.7 -0.7 0.7 45 25 Tm "
               b"(DRAFT) Tj ET Q\n")
    font = b"/Font << /FH << /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >> >>"
    return {"width": SIZE, "height": SIZE, "content": content,
            "resources": TRANSLUCENT + b" " + font + b" >>"}


def main():
    args = repro.arguments(__doc__.splitlines()[0], CASES)
    ok = True
    for case in args.cases:
        page = watermark() if case == "watermark" else hairlines(int(case.split("-")[1]))
        ok = repro.check(case, pdfgen.build_shared_pdf([], [page]), args, SIZE, SIZE) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
