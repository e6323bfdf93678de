#!/usr/bin/env python3
"""Writes writer_pages.pdf into the folder given: letter pages of vector graphics for the content
writer's round trips: dashed, capped and joined strokes, curves and clips; device, CIE-based and
indexed colours; transparency, marked content and nested matrices."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "testing"))
import pdfgen  # noqa: E402


def without_text(page):
    """The vector part of one of pdfgen's end-to-end pages: its heading line taken out."""
    return page["content"].split(b"ET\n", 1)[1]


def paths_page():
    content = without_text(pdfgen._paths_page())
    # Two clip levels, the second shared by two paths, then one of them undone.
    content += (b"q 60 60 200 60 re W n q 100 40 60 100 re W* n 0 0 1 rg 0 0 400 400 re f "
                b"1 0 0 rg 120 70 10 10 re f Q 0 1 0 rg 60 60 30 30 re f Q\n")
    return {"width": 612, "height": 792, "content": content}


def colours_page():
    return {"width": 612, "height": 792, "content": without_text(pdfgen._colours_page()),
            "resources": b"<< " + pdfgen._CAL + b" >>"}


def marked_page():
    content = (
        b"/Artifact BMC 0.8 g 0 0 612 40 re f EMC\n"
        b"/P << /MCID 0 >> BDC 0 0 1 rg 72 600 200 100 re f EMC\n"
        b"/Span /MC7 BDC q 1 0 0 1 300 500 cm 0.7071 0.7071 -0.7071 0.7071 0 0 cm "
        b"0 0.5 0 rg -40 -20 80 40 re f Q EMC\n"
        b"/Here MP /There /MC7 DP\n"
        b"/Half gs 1 0 0 rg 100 300 200 200 re f /Full gs 0 0 1 rg 200 200 200 200 re f\n"
        b"q 2 0 0 2 0 0 cm 0.5 0.2 0.7 RG 3 w 50 50 m 150 80 l S Q\n"
        b"q 0.5 0 0 0.5 306 396 cm 0 g 0 0 10 10 re f 20 0 10 10 re f Q\n"
    )
    resources = (b"<< /ExtGState << /Half << /Type /ExtGState /ca 0.5 /CA 0.5 >> "
                 b"/Full << /Type /ExtGState /ca 1 /CA 1 >> >> "
                 b"/Properties << /MC7 << /Lang (en) >> >> >>")
    return {"width": 612, "height": 792, "content": content, "resources": resources}


def main():
    pdfgen.write_pdf(os.path.join(sys.argv[1], "writer_pages.pdf"),
                     [paths_page(), colours_page(), marked_page()])


if __name__ == "__main__":
    main()
