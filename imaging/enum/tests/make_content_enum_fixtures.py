#!/usr/bin/env python3
"""Writes the content enumeration document into FOLDER (enum.pdf) and, where qpdf and
pdfimages are installed, what they report of it: N.obj (qpdf --show-object=N) and N.data (its
filtered stream data) of some XObjects, and images.txt (pdfimages -list)."""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testing"))
import pdfgen  # noqa: E402


def main(folder):
    pdf = os.path.join(folder, "enum.pdf")
    with open(pdf, "wb") as out:
        out.write(pdfgen.content_enum_document())
    numbers = pdfgen.CONTENT_ENUM_OBJECTS
    if shutil.which("qpdf"):
        for name in ("rgb", "filters", "indexed"):
            n = numbers[name]
            if name != "indexed":
                with open(os.path.join(folder, "%d.obj" % n), "wb") as out:
                    out.write(subprocess.run(["qpdf", "--show-object=%d" % n, pdf],
                                             capture_output=True, check=True).stdout)
            with open(os.path.join(folder, "%d.data" % n), "wb") as out:
                out.write(subprocess.run(["qpdf", "--show-object=%d" % n,
                                          "--filtered-stream-data", pdf],
                                         capture_output=True, check=True).stdout)
    if shutil.which("pdfimages"):
        with open(os.path.join(folder, "images.txt"), "wb") as out:
            out.write(subprocess.run(["pdfimages", "-list", pdf], capture_output=True,
                                     check=True).stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
