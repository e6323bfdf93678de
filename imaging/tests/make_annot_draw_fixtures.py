#!/usr/bin/env python3
"""Writes the one-page documents of the annotation drawing tests into FOLDER.

Every annotation has a normal appearance (a form filling its 10 x 10 box) unless said otherwise;
annotation i of "filters.pdf" sits at x = 20 i so a drawing trace tells them apart by the clip
rectangle. The page content strokes one line, which appearances never do.

Usage: make_annot_draw_fixtures.py FOLDER
"""
import os
import sys

CONTENT = b"0 0 1 RG 5 5 m 100 100 l S\n"
FORM = b"1 0 0 rg 0 0 10 10 re f\n"

# (subtype, flags, extra entries) of filters.pdf, in Annots order.
FILTERS = [
    ("Square", 0x6, ""),    # 0 Hidden and Print
    ("Widget", 0x24, ""),   # 1 NoView and Print
    ("Popup", 0x0, ""),     # 2 no Print
    ("TrapNet", 0x4, ""),   # 3 printer's mark
    ("Text", 0x4, ""),      # 4
    ("Sound", 0x4, ""),     # 5
    ("Widget", 0x4, ""),    # 6
    ("Square", 0x4, ""),    # 7
]


def pdf(objects):
    """The bytes of a document whose objects 1..n are the given bodies; 1 is the catalog."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1,
                                                                              xref)
    return bytes(out)


def stream(data, entries=b""):
    return b"<< /Length %d %s >>\nstream\n" % (len(data), entries) + data + b"\nendstream"


def document(annots, page_entries=b"", form=FORM, bbox=b"[0 0 10 10]"):
    """annots: (subtype, flags, rect, extra entries, has appearance) tuples."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None, None, stream(CONTENT),
               stream(form, b"/Type /XObject /Subtype /Form /BBox " + bbox)]
    refs = []
    for subtype, flags, rect, extra, appearance in annots:
        ap = b" /AP << /N 5 0 R >>" if appearance else b""
        objects.append(b"<< /Type /Annot /Subtype /%s /F %d /Rect [%s]%s %s >>" %
                       (subtype.encode(), flags, rect.encode(), ap, extra.encode()))
        refs.append(b"%d 0 R" % len(objects))
    objects[1] = b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
    objects[2] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                  b"/Resources << >> /Annots [" + b" ".join(refs) + b"]" + page_entries + b" >>")
    return pdf(objects)


def box(i):
    return "%d 150 %d 160" % (20 * i, 20 * i + 10)


def main(folder):
    docs = {
        "filters.pdf": document([(s, f, box(i), e, True) for i, (s, f, e) in enumerate(FILTERS)]),
        # Layers come from a handler of Circle that reads /Layer; Squares keep the default.
        "layers.pdf": document([
            ("Circle", 4, box(0), "/Layer 196608", True),
            ("Square", 4, box(1), "", True),
            ("Circle", 4, box(2), "/Layer -65536", True),
            ("Circle", 4, box(3), "/Layer 65536", True),
            ("Square", 4, box(4), "", True),
            ("Circle", 4, box(5), "/Layer 131072", True),
        ]),
        "zero.pdf": document([("Widget", 4, "0 0 0 0", "", True), ("Widget", 4, box(1), "", True)]),
        "watermark.pdf": document([("Watermark", 4, "100 100 150 120",
                                    "/FixedPrint << /H 0.1 /V 0.2 >>", True)]),
        "nozoom.pdf": document([("Widget", 4 | 8, "100 100 120 120", "", True)]),
        "noannots.pdf": document([]),
    }
    for name, data in docs.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
