#!/usr/bin/env python3
"""Writes the real documents of the content compiler's tests into FOLDER, each with the
operator lines content_ops.py reads from it (NAME.ops).

Usage: make_content_fixtures.py FOLDER

Documents: the PDF manual of libtasn1-doc, the shared-mime-info document, that file
rewritten by pdftocairo, and a page that ps2pdf makes here from PostScript (text, paths, a dash,
gray, RGB and CMYK colour, and a small image it writes inline).
"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCES = {
    "tasn1.pdf": "/usr/share/doc/libtasn1-doc/libtasn1.pdf",
    "mime.pdf": "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf",
}
PAGE = b"""%!PS
/Helvetica findfont 14 scalefont setfont
72 720 moveto (Content compiler page) show
0.5 setgray 72 700 moveto 300 700 lineto stroke
1 0 0 setrgbcolor [6 3] 0 setdash 2 setlinewidth
72 680 moveto 300 650 lineto 200 600 lineto closepath stroke
[] 0 setdash
0 1 1 0 setcmykcolor 100 500 150 80 rectfill
0 0 1 setrgbcolor newpath 300 500 40 0 360 arc fill
gsave 72 300 translate 64 64 scale
8 8 8 [8 0 0 -8 0 8] {<00204060 80a0c0e0 10305070 90b0d0f0 00204060 80a0c0e0 10305070 90b0d0f0
00204060 80a0c0e0 10305070 90b0d0f0 00204060 80a0c0e0 10305070 90b0d0f0>} image
grestore
0 setgray 72 200 moveto (Gray, RGB and CMYK) show
showpage
"""


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    folder = sys.argv[1]
    for name, source in SOURCES.items():
        shutil.copyfile(source, os.path.join(folder, name))
    run("pdftocairo", "-pdf", os.path.join(folder, "mime.pdf"), os.path.join(folder, "cairo.pdf"))
    with open(os.path.join(folder, "page.ps"), "wb") as out:
        out.write(PAGE)
    run("ps2pdf", os.path.join(folder, "page.ps"), os.path.join(folder, "page.pdf"))
    for name in ("tasn1.pdf", "mime.pdf", "cairo.pdf", "page.pdf"):
        with open(os.path.join(folder, name + ".ops"), "wb") as out:
            subprocess.run([sys.executable, os.path.join(HERE, "content_ops.py"),
                            os.path.join(folder, name)], check=True, stdout=out)


if __name__ == "__main__":
    main()
