#!/usr/bin/env python3
"""Writes the documents of the reference-form and thumbnail drawing tests into FOLDER, checks
each with `qpdf --check`, and renders the references with pdftoppm (no anti-aliasing):

  target.pdf          two pages; page index 1 holds the marks a reference form draws
  host.pdf            a page whose form refers to target.pdf page 1 (proxy: a red square)
  missing.pdf         the same form referring to a file that does not exist
  expected.pdf/.ppm   the host page with the target's marks in an ordinary form, at 72 dpi
  host.ppm            pdftoppm's own drawing of host.pdf (proxy or target, whichever it draws)
  thumb_rgb.pdf/.ppm  flat RGB blocks, rendered at 9 dpi (the thumbnail scale 1/8)
  thumb_gray.pdf/.pgm the same in DeviceGray, rendered as gray

Usage: make_ref_thumb_fixtures.py FOLDER
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "testing"))
import pdfgen  # noqa: E402


def write(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    subprocess.run(["qpdf", "--check", path], check=True, stdout=subprocess.DEVNULL)
    return path


def render(pdf, out_base, dpi, gray=False):
    argv = ["pdftoppm", "-r", str(dpi), "-aa", "no", "-aaVector", "no", "-singlefile"]
    argv += ["-gray"] if gray else []
    subprocess.run(argv + [pdf, out_base], check=True)


def main(folder):
    write(folder, "target.pdf", pdfgen.reference_target())
    host = write(folder, "host.pdf", pdfgen.reference_host(b"/F (target.pdf) /Page 1"))
    write(folder, "missing.pdf", pdfgen.reference_host(b"/F (absent.pdf) /Page 1"))
    expected = write(folder, "expected.pdf", pdfgen.reference_expected())
    render(expected, os.path.join(folder, "expected"), 72)
    render(host, os.path.join(folder, "host"), 72)
    rgb = write(folder, "thumb_rgb.pdf", pdfgen.thumbnail_page())
    gray = write(folder, "thumb_gray.pdf", pdfgen.thumbnail_page(gray=True))
    render(rgb, os.path.join(folder, "thumb_rgb"), 9)
    render(gray, os.path.join(folder, "thumb_gray"), 9, gray=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
