#!/usr/bin/env python3
"""Writes the page-box test documents into the folder given.

Beside each file that poppler reads, NAME.box holds `pdfinfo -box -f 1 -l N` of it."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_doc_fixtures import nested, page, pdf, with_contents, write  # noqa: E402


def tree(pages, root_extra="", node_extra=None):
    """pages: list of page-dictionary extras, all under one Pages node 3 below root 2."""
    kids = " ".join("%d 0 R" % (10 + i) for i in range(len(pages)))
    objects = {1: "<< /Type /Catalog /Pages 2 0 R >>",
               2: "<< /Type /Pages /Kids [3 0 R] /Count %d %s >>" % (len(pages), root_extra),
               3: "<< /Type /Pages /Parent 2 0 R /Kids [%s] /Count %d %s >>"
                  % (kids, len(pages), node_extra or "")}
    for i, extra in enumerate(pages):
        objects[10 + i] = page(10 + i, 3, extra)
    return pdf(with_contents(objects))


def boxes():
    # A CropBox on the Pages node that overlaps the MediaBox; page boxes of every kind.
    return tree([
        "",
        "/CropBox [50 -30 650 700]",
        "/BleedBox [10 10 600 780] /TrimBox [20 20 590 770] /ArtBox [-30 -30 1000 1000]",
        "/MediaBox [612 792 0 0] /Rotate -90",
        "/Rotate 450 /MediaBox [0 0 300 400]",
        "/Rotate 180 /CropBox [100 100 200 300]",
        "/TrimBox [0 0 100 100] /Rotate 270",
    ], root_extra="/MediaBox [0 0 612 792]", node_extra="/CropBox [-20 -20 500 600]")


def special():
    # 1 no MediaBox anywhere; 2 oversized with Rotate 90; 3 a CropBox 2 points wide;
    # 4 UserUnit 0.5; 5 UserUnit 100000; 6 Tabs; 7 a Kids entry that is a stream.
    objects = {1: "<< /Type /Catalog /Pages 2 0 R >>",
               2: "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R]"
                  " /Count 7 >>"}
    extras = ["", "/MediaBox [0 0 20000 500] /Rotate 90",
              "/MediaBox [0 0 612 792] /CropBox [0 0 2 792]",
              "/MediaBox [0 0 612 792] /UserUnit 0.5", "/MediaBox [0 0 612 792] /UserUnit 100000",
              "/MediaBox [0 0 612 792] /Tabs /S"]
    for i, extra in enumerate(extras):
        objects[10 + i] = page(10 + i, 2, extra)
    objects = with_contents(objects)
    objects[16] = "<< /Type /Page /Parent 2 0 R /Length 0 >>\nstream\n\nendstream"
    return pdf(objects)


def record_boxes(path, count):
    shown = subprocess.run(["pdfinfo", "-box", "-f", "1", "-l", str(count), path],
                           capture_output=True, text=True)
    with open(path + ".box", "w") as f:
        f.write(shown.stdout)


def main():
    folder = sys.argv[1]
    info = "/Info 12 0 R"
    record_boxes(write(folder, "nested.pdf", pdf(nested(), trailer_extra=info)), 6)
    record_boxes(write(folder, "boxes.pdf", boxes()), 7)
    write(folder, "special.pdf", special())


if __name__ == "__main__":
    main()
