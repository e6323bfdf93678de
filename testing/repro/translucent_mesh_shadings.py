#!/usr/bin/env python3
"""Translucent mesh shadings with grid strokes over them.

A page of forms, each filling its square with a free-form triangle mesh shading (as a shading
pattern) at fill and stroke alpha 0.75, and a grid stroked over every patch: the job must keep the
patches' colours and the strokes over them.

    translucent_mesh_shadings.py --converter PATH [--levels 3,2,1] [--keep DIR] [--patches N]

Exits non-zero when a level's job differs from the document on more than 2% of the pixels.
"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import flatten_repro_check as repro  # noqa: E402
import pdfgen  # noqa: E402

SIZE = 400


def mesh(colours):
    """A Type 4 mesh of two triangles over the unit square, one colour per corner."""
    corners = [(0, 0), (1, 0), (1, 1), (0, 1)]
    data = b""
    for triangle in ((0, 1, 2), (0, 2, 3)):
        for k in triangle:
            x, y = corners[k]
            data += struct.pack(">BHH3B", 0, x * 65535, y * 65535, *colours[k])
    return data


def document(patches):
    side = int(patches ** 0.5)
    step = SIZE / side
    shared = [b"<< /Type /ExtGState /ca 0.75 /CA 0.75 >>"]           # 3
    names = []
    content = b""
    for n in range(side * side):
        i, j = n % side, n // side
        colours = [((37 * (i + k) + 60 * j) % 256, (91 * j + 45 * k) % 256, (53 * i + 80) % 256)
                   for k in range(4)]
        shading = len(shared) + 3
        shared.append(pdfgen.stream_object(
            b"/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 "
            b"/BitsPerFlag 8 /Decode [0 1 0 1 0 1 0 1 0 1]", mesh(colours)))
        pattern = len(shared) + 3
        shared.append(b"<< /Type /Pattern /PatternType 2 /Shading %d 0 R /Matrix [%g 0 0 %g %g %g] >>"
                      % (shading, step, step, i * step, j * step))
        form = len(shared) + 3
        shared.append(pdfgen.stream_object(
            b"/Type /XObject /Subtype /Form /BBox [%g %g %g %g] /Resources << /ExtGState "
            b"<< /T 3 0 R >> /Pattern << /P %d 0 R >> >>" % (i * step, j * step, (i + 1) * step,
                                                             (j + 1) * step, pattern),
            b"/T gs /Pattern cs /P scn %g %g %g %g re f 0.1 0.1 0.1 RG 0.6 w "
            b"%g %g m %g %g l %g %g m %g %g l S" % (
                i * step, j * step, step, step,
                i * step, (j + 0.5) * step, (i + 1) * step, (j + 0.5) * step,
                (i + 0.5) * step, j * step, (i + 0.5) * step, (j + 1) * step)))
        names.append(b"/F%d %d 0 R" % (n, form))
        content += b"/F%d Do\n" % n
    page = {"width": SIZE, "height": SIZE, "content": content,
            "resources": b"<< /XObject << " + b" ".join(names) + b" >> >>"}
    return pdfgen.build_shared_pdf(shared, [page])


def main():
    extra = "--patches"
    patches = 400
    if extra in sys.argv:
        at = sys.argv.index(extra)
        patches = int(sys.argv[at + 1])
        del sys.argv[at:at + 2]
    args = repro.arguments(__doc__.splitlines()[0])
    ok = repro.check("translucent-mesh-shadings", document(patches), args, SIZE, SIZE)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
