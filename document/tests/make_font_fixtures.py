#!/usr/bin/env python3
"""Writes fonts.pdf into the folder given: six pages sharing four fonts through their own and
inherited resources, without forms, and beside it pdffonts' object numbers for a few ranges
(NAME-a-b.ids, one number a line; pages counted from 1)."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_doc_fixtures import page, pdf, with_contents  # noqa: E402

RANGES = [(1, 6), (2, 4), (5, 5), (3, 6)]


def fonts():
    names = ["Helvetica", "Times-Roman", "Courier", "Symbol"]
    objects = {1: "<< /Type /Catalog /Pages 2 0 R >>"}
    for i, name in enumerate(names):
        objects[40 + i] = "<< /Type /Font /Subtype /Type1 /BaseFont /%s >>" % name
    # Pages 1-3 take F1 from the tree; the others name their own.
    own = ["", "/F2 41 0 R", "/F2 41 0 R /F3 42 0 R", None, "/F4 43 0 R", "/F3 42 0 R"]
    kids = []
    for i, extra in enumerate(own):
        number = 10 + i
        kids.append("%d 0 R" % number)
        if extra is None:
            resources = "/Resources << /Font << /F1 40 0 R >> >>"
        elif extra:
            resources = "/Resources << /Font << /F1 40 0 R %s >> >>" % extra
        else:
            resources = ""
        objects[number] = page(number, 2, resources)
    objects[2] = ("<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 612 792] "
                  "/Resources << /Font << /F1 40 0 R >> >> >>" % (" ".join(kids), len(kids)))
    return pdf(with_contents(objects))


def object_ids(path, first, last):
    out = subprocess.run(["pdffonts", "-f", str(first), "-l", str(last), path],
                         capture_output=True, text=True, check=True).stdout.splitlines()
    # The last two columns are the object number and generation.
    return sorted(int(line.split()[-2]) for line in out[2:] if line.strip())


def main():
    folder = sys.argv[1]
    path = os.path.join(folder, "fonts.pdf")
    with open(path, "wb") as f:
        f.write(fonts())
    for first, last in RANGES:
        ids = object_ids(path, first, last)
        with open(os.path.join(folder, "fonts-%d-%d.ids" % (first, last)), "w") as f:
            f.write("".join("%d\n" % n for n in ids))


if __name__ == "__main__":
    main()
