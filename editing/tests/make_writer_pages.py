#!/usr/bin/env python3
"""Writes writer_pages.pdf into the folder given: letter pages for the content writer's round
trips: dashed, capped and joined strokes, curves and clips; device, CIE-based and indexed colours;
transparency, marked content (with an EMC that closes nothing) and nested matrices; text in the
standard fonts with kerning, lines, spacing and clipping; inline images; clipped image, form and
PostScript XObjects and clipped inline images."""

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
        # An EMC that closes nothing, as real files have them: dropped, the page read on.
        b"EMC\n"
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


def text_page():
    page = pdfgen._text_page()
    page["content"] += (
        b"BT /FT 18 Tf 72 400 Td [(Kerned) -250 (words) 120 (AV) -3000 (far)] TJ "
        b"0 -24 TD (Next line) Tj T* (Third) Tj 2 Tc 3 Tw (spaced out words) ' "
        b"1 0.5 0 rg 110 Tz 4 Ts (scaled risen) Tj ET\n"
        b"BT /FH 30 Tf 1 Tr 0 0 1 RG 72 250 Td (Outlined) Tj 0 Tr 0.5 g 0 -40 Td (Filled) Tj ET\n"
        b"q BT /FC 40 Tf 7 Tr 300 250 Td (CLIP) Tj ET 0 0.6 0 rg 290 230 200 60 re f Q\n"
        b"BT 0.7071 0.7071 -0.7071 0.7071 400 100 Tm /FT 20 Tf (Turned text) Tj ET\n")
    return page


def images_page():
    gray = bytes(x * 16 + y for y in range(8) for x in range(8))
    indexed = bytes((x + y) % 4 for y in range(8) for x in range(8))
    mask = bytes((0xF0 if y % 2 else 0x0F) for y in range(8))
    rgb = b"".join(bytes(((x * 60) % 256, (y * 60) % 256, 128)) for y in range(4) for x in range(4))
    rgb_hex = rgb.hex().encode("ascii") + b">"
    content = (
        b"q 100 0 0 100 72 600 cm BI /W 8 /H 8 /BPC 8 /CS /G ID\n" + gray + b"\nEI Q\n"
        b"q 100 0 0 100 250 600 cm BI /W 8 /H 8 /BPC 8 /CS /IX ID\n" + indexed + b"\nEI Q\n"
        b"q 100 0 0 100 72 450 cm BI /W 8 /H 8 /BPC 8 /CS [/I /RGB 1 <ff000000ff00>] ID\n" +
        bytes((x + y) % 2 for y in range(8) for x in range(8)) + b"\nEI Q\n"
        b"0.9 0.1 0.1 rg q 100 0 0 100 250 450 cm BI /W 8 /H 8 /IM true /D [1 0] ID\n" + mask +
        b"\nEI Q\n"
        b"q 100 0 0 100 72 300 cm BI /W 4 /H 4 /BPC 8 /CS /RGB /F /AHx ID\n" + rgb_hex +
        b"\nEI Q\n")
    return {"width": 612, "height": 792, "content": content,
            "resources": b"<< " + pdfgen._CAL + b" >>"}


# Objects 3, 4 and 5 of the file: an image, a form that draws the image, a PostScript XObject.
XOBJECTS = [
    pdfgen.stream_object(b"/Type /XObject /Subtype /Image /Width 8 /Height 8 "
                         b"/BitsPerComponent 8 /ColorSpace /DeviceRGB",
                         bytes(v for y in range(8) for x in range(8)
                               for v in (x * 32, y * 32, 255 - x * 16))),
    pdfgen.stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 100 100] "
                         b"/Resources << /XObject << /Im0 3 0 R >> >>",
                         b"0 0 1 rg 0 0 100 100 re f q 60 0 0 60 20 20 cm /Im0 Do Q "
                         b"1 0 0 RG 4 w 0 0 m 100 100 l S"),
    pdfgen.stream_object(b"/Type /XObject /Subtype /PS", b"% drawn by no renderer"),
]


def clipped_xobjects_page():
    gray = bytes((x * 32) ^ (y * 16) for y in range(8) for x in range(8))
    content = (
        # An image and a form under an even-odd clip, then under nested clips.
        b"q 0 0 100 100 re W* n q 50 0 0 50 10 10 cm /Im0 Do Q Q\n"
        b"q 120 0 200 150 re 170 50 100 50 re W* n q 1 0 0 1 150 20 cm /Fm0 Do Q Q\n"
        b"q 350 350 m 550 350 l 450 550 l h W n q 360 360 180 180 re W n "
        b"q 200 0 0 200 350 350 cm /Im0 Do Q Q Q\n"
        b"q 72 600 120 120 re W n q 2 0 0 2 60 590 cm /Fm0 Do Q /Ps0 Do Q\n"
        # An inline image under a clip, an unclipped form after it.
        b"q 300 600 100 60 re W n q 150 0 0 150 280 560 cm BI /W 8 /H 8 /BPC 8 /CS /G ID\n" +
        gray + b"\nEI Q Q\n"
        b"q 0.5 0 0 0.5 72 200 cm /Fm0 Do Q\n")
    resources = b"<< /XObject << /Im0 3 0 R /Fm0 4 0 R /Ps0 5 0 R >> >>"
    return {"width": 612, "height": 792, "content": content, "resources": resources}


def main():
    pages = [paths_page(), colours_page(), marked_page(), text_page(), images_page(),
             clipped_xobjects_page()]
    with open(os.path.join(sys.argv[1], "writer_pages.pdf"), "wb") as f:
        f.write(pdfgen.build_shared_pdf(XOBJECTS, pages))


if __name__ == "__main__":
    main()
