#!/usr/bin/env python3
"""Writes writer_pages.pdf into the folder given: letter pages of vector graphics for the content
writer's round trips: dashed, capped and joined strokes, curves and clips; device, CIE-based and
indexed colours; transparency, marked content and nested matrices."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "testing"))
import pdfgen  # noqa: E402


def paths_page():
    parts = [b"0.2 0.3 0.8 RG 6 w\n"]
    for i, dash in enumerate((b"[12 6] 0", b"[20 5 5 5] 3", b"[] 0")):
        parts.append(b"%s d 72 %d m 300 %d l S\n" % (dash, 680 - 20 * i, 680 - 20 * i))
    parts.append(b"[] 0 d\n")
    for cap in range(3):
        parts.append(b"%d J 340 %d m 520 %d l S\n" % (cap, 680 - 20 * cap, 680 - 20 * cap))
    for join in range(3):
        x = 72 + 150 * join
        parts.append(b"%d j 10 M %d 520 m %d 580 l %d 520 l S\n" % (join, x, x + 40, x + 80))
    parts.append(b"0.9 0.5 0.1 rg 72 400 m 120 480 200 480 240 400 c 280 380 280 360 v "
                 b"200 320 240 320 y h B\n")
    star = b"%d 250 m %d 150 l %d 210 l %d 210 l %d 150 l h "
    for i, op in enumerate((b"W", b"W*")):
        x = 340 + 130 * i
        parts.append(b"q " + star % (x + 50, x + 20, x, x + 100, x + 80) + op +
                     b" n 0.1 0.6 0.3 rg %d 140 120 120 re f Q\n" % (x - 10))
    # Two clip levels, the second shared by two paths, then one of them undone.
    parts.append(b"q 60 60 200 60 re W n q 100 40 60 100 re W* n 0 0 1 rg 0 0 400 400 re f "
                 b"1 0 0 rg 120 70 10 10 re f Q 0 1 0 rg 60 60 30 30 re f Q\n")
    return {"width": 612, "height": 792, "content": b"".join(parts)}


CAL = (b"<< /ColorSpace << /CG [/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 2.2 >>] "
       b"/CR [/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [2.2 2.2 1.8] "
       b"/Matrix [0.4124 0.2126 0.0193 0.3576 0.7152 0.1192 0.1805 0.0722 0.9505] >>] "
       b"/LB [/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>] "
       b"/IX [/Indexed /DeviceRGB 3 <ff000000ff000000ffffff00>] >> >>")


def colours_page():
    fills = [
        b"0.3 g 0.8 G",
        b"0.9 0.2 0.1 rg 0.1 0.2 0.9 RG",
        b"0.1 0.7 0.2 0.05 k 0.8 0.1 0.1 0.1 K",
        b"/CG cs 0.4 sc /CG CS 0.9 SC",
        b"/CR cs 0.2 0.6 0.9 sc /CR CS 0.9 0.1 0.1 SC",
        b"/LB cs 60 40 -20 sc /LB CS 30 -50 40 SC",
        b"/IX cs 2 sc /IX CS 0 SC",
    ]
    parts = [b"8 w\n"]
    for i, colour in enumerate(fills):
        parts.append(colour + b" 100 %d 300 60 re B\n" % (650 - 85 * i))
    return {"width": 612, "height": 792, "content": b"".join(parts), "resources": CAL}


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
