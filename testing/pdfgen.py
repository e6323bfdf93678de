#!/usr/bin/env python3
"""Writes small PDF fixtures with the standard library only.

A page is a dict: width and height in points, optional rotate, content (bytes of a content
stream using only device colours and rectangles) and optional resources (the bytes of its
Resources dictionary). The command line writes documents of pages
that each show one filled rectangle placed by the page's index:

    pdfgen.py rects COUNT OUT.pdf [--size WxH] [--rotate DEGREES]
    pdfgen.py rect X Y W H OUT.pdf [--size WxH] [--rgb R,G,B]
    pdfgen.py road OUTDIR

"road" writes the documents of the conversion's end-to-end check (paths, clips, colour
spaces, standard-font text, rotated and offset pages, many pages) and OUTDIR/manifest.json,
which gives each document's page count, the text of each page and what it needs drawn.
"""

import argparse
import json
import os
import sys
import zlib


def rect_content(x, y, w, h, rgb=(0.8, 0.1, 0.1)):
    """Content filling one rectangle in a DeviceRGB colour on a white page."""
    r, g, b = rgb
    return ("%.3f %.3f %.3f rg\n%g %g %g %g re\nf\n" % (r, g, b, x, y, w, h)).encode("ascii")


def indexed_rect_page(index, width=200, height=200, rotate=0):
    """A page whose rectangle's place and colour follow its index, so pages can be told apart."""
    step = index % 8
    x = 10 + step * 15
    y = 10 + (index // 8 % 8) * 15
    shade = (0.1 + 0.1 * step, 0.9 - 0.1 * step, 0.5)
    return {
        "width": width,
        "height": height,
        "rotate": rotate,
        "content": rect_content(x, y, 50, 40, shade),
    }


def transparent_rect_page(index, width=200, height=200):
    """An indexed page whose rectangle is painted at half opacity through a graphics state."""
    page = indexed_rect_page(index, width, height)
    page["content"] = b"/Half gs\n" + page["content"]
    page["resources"] = b"<< /ExtGState << /Half << /Type /ExtGState /ca 0.5 >> >> >>"
    return page


def build_pdf(pages, compress=False, output_condition=None):
    """The bytes of a PDF document of the given pages; output_condition names the condition of
    a press output intent without an embedded profile."""
    objects = []  # bodies of objects 1..n

    def add(body):
        objects.append(body)
        return len(objects)

    catalog = add(None)
    tree = add(None)
    kids = []
    for page in pages:
        data = page["content"]
        extra = b""
        if compress:
            data = zlib.compress(data)
            extra = b" /Filter /FlateDecode"
        content = add(b"<< /Length %d%s >>\nstream\n" % (len(data), extra) + data +
                      b"\nendstream")
        fields = b"/Type /Page /Parent %d 0 R /MediaBox [0 0 %g %g] /Contents %d 0 R" % (
            tree, page["width"], page["height"], content)
        if page.get("rotate"):
            fields += b" /Rotate %d" % page["rotate"]
        fields += b" /Resources " + page.get("resources", b"<< >>")
        kids.append(add(b"<< " + fields + b" >>"))
    intents = b""
    if output_condition is not None:
        intents = (b" /OutputIntents [<< /Type /OutputIntent /S /GTS_PDFX "
                   b"/OutputConditionIdentifier (%s) >>]" % output_condition.encode("latin-1"))
    objects[catalog - 1] = b"<< /Type /Catalog /Pages %d 0 R%s >>" % (tree, intents)
    objects[tree - 1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
        b" ".join(b"%d 0 R" % k for k in kids), len(kids))

    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, catalog, xref)
    return bytes(out)


def write_pdf(path, pages, compress=False, output_condition=None):
    with open(path, "wb") as f:
        f.write(build_pdf(pages, compress, output_condition))


def _size(text):
    w, h = text.lower().split("x")
    return float(w), float(h)


def main(argv):
    parser = argparse.ArgumentParser(description="Write a small PDF fixture.")
    sub = parser.add_subparsers(dest="kind", required=True)
    rects = sub.add_parser("rects", help="COUNT pages, one rectangle each placed by page index")
    rects.add_argument("count", type=int)
    rects.add_argument("out")
    rects.add_argument("--size", default="200x200")
    rects.add_argument("--rotate", type=int, default=0)
    one = sub.add_parser("rect", help="one page with one rectangle")
    for name in ("x", "y", "w", "h"):
        one.add_argument(name, type=float)
    one.add_argument("out")
    one.add_argument("--size", default="200x200")
    one.add_argument("--rgb", default="0.8,0.1,0.1")
    road = sub.add_parser("road", help="the end-to-end documents and their manifest")
    road.add_argument("outdir")
    args = parser.parse_args(argv)
    if args.kind == "road":
        write_road_documents(args.outdir)
        return 0
    width, height = _size(args.size)
    if args.kind == "rects":
        if args.count < 1 or args.count > 10000:
            parser.error("count must lie between 1 and 10000")
        pages = [indexed_rect_page(i, width, height, args.rotate) for i in range(args.count)]
    else:
        rgb = tuple(float(v) for v in args.rgb.split(","))
        pages = [{"width": width, "height": height,
                  "content": rect_content(args.x, args.y, args.w, args.h, rgb)}]
    write_pdf(args.out, pages)
    return 0



def stream_object(entries, data):
    """The body of a stream object: its dictionary entries (bytes) and its data."""
    return b"<< %s /Length %d >>\nstream\n" % (entries, len(data)) + data + b"\nendstream"


def build_shared_pdf(shared, pages, catalog_entries=b"", info=None):
    """The bytes of a PDF document whose pages refer to shared objects: shared is a list of
    object bodies numbered 3, 4, ... in order (1 is the catalog, 2 the page tree), so page
    resources can name them as "3 0 R"; a page is a dict of width, height, content and
    resources as for build_pdf, with optional "mediabox" (four numbers) and "fields" (more page
    dictionary entries, bytes).
    info, a dict of str to str, becomes the document information dictionary."""
    objects = [None, None] + list(shared)
    kids = []
    for page in pages:
        content = len(objects) + 1
        objects.append(stream_object(b"", page.get("content", b"")))
        box = page.get("mediabox", (0, 0, page.get("width", 200), page.get("height", 200)))
        fields = b"/Type /Page /Parent 2 0 R /MediaBox [%g %g %g %g] /Contents %d 0 R" % (
            tuple(box) + (content,))
        if page.get("rotate"):
            fields += b" /Rotate %d" % page["rotate"]
        fields += b" /Resources " + page.get("resources", b"<< >>")
        fields += b" " + page.get("fields", b"")
        objects.append(b"<< " + fields + b" >>")
        kids.append(len(objects))
    trailer_extra = b""
    if info is not None:
        def literal(text):
            data = text.encode("latin-1")
            return b"(" + data.replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(
                b")", b"\\)") + b")"
        objects.append(b"<< " + b" ".join(b"/%s %s" % (k.encode("ascii"), literal(v))
                                           for k, v in info.items()) + b" >>")
        trailer_extra = b" /Info %d 0 R" % len(objects)
    objects[0] = b"<< /Type /Catalog /Pages 2 0 R %s >>" % catalog_entries
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
        b" ".join(b"%d 0 R" % k for k in kids), len(kids))
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R%s >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, trailer_extra, xref)
    return bytes(out)


# ---- End-to-end documents ----

def _text_line(font, size, x, y, text):
    """A text object showing one line in a WinAnsi font resource."""
    data = text.encode("cp1252").replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(
        b")", b"\\)")
    return b"BT /%s %d Tf %g %g Td (%s) Tj ET\n" % (font.encode("ascii"), size, x, y, data)


_FONTS = (b"/Font << /FH << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
          b"/Encoding /WinAnsiEncoding >> "
          b"/FT << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >> "
          b"/FC << /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >> >>")


def _page(content, text=None, resources=b"", **extra):
    """A 612 x 792 page; text (a str) is shown in Helvetica near the top."""
    body = content
    if text is not None:
        body = _text_line("FH", 14, 72, 740, text) + body
    page = {"width": 612, "height": 792, "content": body,
            "resources": b"<< " + _FONTS + b" " + resources + b" >>"}
    page.update(extra)
    return page


def _paths_page():
    parts = [b"0.2 0.3 0.8 RG 6 w\n"]
    # Dashes, phase and an empty dash array.
    for i, dash in enumerate((b"[12 6] 0", b"[20 5 5 5] 3", b"[] 0")):
        parts.append(b"%s d 72 %d m 300 %d l S\n" % (dash, 680 - 20 * i, 680 - 20 * i))
    parts.append(b"[] 0 d\n")
    # Caps and joins, each on its own.
    for cap in range(3):
        parts.append(b"%d J 340 %d m 520 %d l S\n" % (cap, 680 - 20 * cap, 680 - 20 * cap))
    for join in range(3):
        x = 72 + 150 * join
        parts.append(b"%d j 10 M %d 520 m %d 580 l %d 520 l S\n" % (join, x, x + 40, x + 80))
    # Curves: c, v and y, closed and filled.
    parts.append(b"0.9 0.5 0.1 rg 72 400 m 120 480 200 480 240 400 c 280 380 280 360 v "
                 b"200 320 240 320 y h B\n")
    # A non-zero and an even-odd clip of the same self-crossing star, each filled through.
    star = b"%d 250 m %d 150 l %d 210 l %d 210 l %d 150 l h "
    for i, op in enumerate((b"W", b"W*")):
        x = 340 + 130 * i
        parts.append(b"q " + star % (x + 50, x + 20, x, x + 100, x + 80) + op +
                     b" n 0.1 0.6 0.3 rg %d 140 120 120 re f Q\n" % (x - 10))
    return _page(b"".join(parts), "Paths dashed capped joined curved clipped")


_CAL = (b"/ColorSpace << /CG [/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 2.2 >>] "
        b"/CR [/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [2.2 2.2 1.8] "
        b"/Matrix [0.4124 0.2126 0.0193 0.3576 0.7152 0.1192 0.1805 0.0722 0.9505] >>] "
        b"/LB [/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>] "
        b"/IX [/Indexed /DeviceRGB 3 <ff000000ff000000ffffff00>] >>")


def _colours_page():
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
        y = 650 - 85 * i
        parts.append(colour + b" 100 %d 300 60 re B\n" % y)
    return _page(b"".join(parts), "Colours gray rgb cmyk calgray calrgb lab indexed", _CAL)


def _text_page():
    body = (_text_line("FH", 24, 72, 600, "Helvetica caf\u00e9 line") +
            _text_line("FT", 24, 72, 540, "Times-Roman na\u00efve line") +
            _text_line("FC", 24, 72, 480, "Courier \u00a9 line"))
    return _page(b"0 0 0 rg " + body, "Standard fonts")


def road_documents():
    """(name, pages, needs) of every end-to-end document; needs names what each one draws
    beyond paths and clips: "marking" for fills and strokes, "text" for shown text."""
    docs = [
        ("paths", [_paths_page()], ["marking", "text"]),
        ("colours", [_colours_page()], ["marking", "text"]),
        ("fonts", [_text_page()], ["marking", "text"]),
    ]
    # One rotation a document: the job's media follow the first page.
    docs += [("rotate%d" % r, [_page(b"0.5 0.2 0.7 rg 72 72 200 100 re f", "Rotate %d %s" % (r, n),
                                     rotate=r) for n in ("one", "two")], ["marking", "text"])
             for r in (90, 180, 270)]
    docs += [
        ("offset", [_page(b"0.2 0.5 0.7 rg 150 250 200 100 re f " +
                          _text_line("FH", 14, 150, 900, "Offset box"),
                          mediabox=(100, 200, 712, 992),
                          fields=b"/CropBox [110 210 700 980]")], ["marking", "text"]),
        ("many", [_page(rect_content(72 + 20 * (i % 10), 300 + 15 * i, 120, 80,
                                     (0.05 * i, 0.5, 1 - 0.05 * i)), "Page %d of twenty" % (i + 1))
                  for i in range(20)], ["marking", "text"]),
        ("shapes", [{"width": 300, "height": 200, "content": rect_content(20, 30, 100, 80)}], ["marking"]),
        # Clips and paths that paint nothing: the whole road without a marking operation.
        ("clips", [{"width": 300, "height": 200,
                    "content": b"q 10 10 100 100 re W n 20 20 m 80 80 l 20 80 40 90 60 90 c h "
                               b"W* n 1 0 0 1 5 5 cm 0 0 m 50 50 l n Q"}] * 2, []),
    ]
    return docs


def _page_text(page):
    """The text a page shows, as the fixtures' pages write it."""
    out = []
    content = page["content"]
    start = 0
    while True:
        i = content.find(b"Tj", start)
        if i < 0:
            break
        j = content.rfind(b"(", 0, i)
        out.append(content[j + 1:content.rfind(b")", 0, i)].replace(b"\\(", b"(").replace(
            b"\\)", b")").decode("cp1252"))
        start = i + 2
    return out


def write_road_documents(outdir):
    os.makedirs(outdir, exist_ok=True)
    manifest = {}
    for name, pages, needs in road_documents():
        with open(os.path.join(outdir, name + ".pdf"), "wb") as f:
            f.write(build_shared_pdf([], pages))
        manifest[name] = {"pages": len(pages), "needs": needs,
                          "texts": [_page_text(p) for p in pages]}
    with open(os.path.join(outdir, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1, sort_keys=True)


# ---- Type 3 fonts ----

def _type3_font(char_procs, first, widths, resources=b""):
    """A Type 3 font dictionary in 1/1000 glyph units; char_procs maps glyph names to object
    numbers, in code order from first."""
    names = b" ".join(b"/" + n.encode("ascii") for n in char_procs)
    procs = b" ".join(b"/%s %d 0 R" % (n.encode("ascii"), o) for n, o in char_procs.items())
    return (b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] "
            b"/FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << %s >> "
            b"/Encoding << /Type /Encoding /Differences [%d %s] >> /FirstChar %d /LastChar %d "
            b"/Widths [%s] %s >>" % (procs, first, names, first, first + len(char_procs) - 1,
                                     b" ".join(b"%d" % w for w in widths), resources))


def type3_document(third_line=False):
    """Two pages of text in a Type 3 font T3 whose glyphs A, B, C, D and E sit at codes 65 to
    69: A declares its box with d1, B paints in its own colour after d0, C is never shown, D
    shows glyph a of a second Type 3 font, and E is shown on the second page only. The first
    page shows A, B and D; with third_line, also "ABD" in black at 48 points from (72, 300)."""
    shared = [
        _type3_font({"A": 4, "B": 5, "C": 6, "D": 7, "E": 10}, 65, [1000] * 5,
                    b"/Resources << /Font << /T4 8 0 R >> >>"),
        stream_object(b"", b"1000 0 0 0 800 1000 d1 0 0 m 800 0 l 400 1000 l f"),
        stream_object(b"", b"1000 0 d0 0.1 0.5 0.9 rg 100 100 600 800 re f"),
        stream_object(b"", b"1000 0 d0 0 0 1000 1000 re f"),
        stream_object(b"", b"1000 0 d0 BT /T4 1000 Tf 0 0 Td (a) Tj ET"),
        _type3_font({"a": 9}, 97, [600]),
        stream_object(b"", b"600 0 0 0 600 600 d1 0 0 600 600 re f"),
        stream_object(b"", b"1000 0 0 0 1000 1000 d1 0 0 m 1000 500 l 0 1000 l f"),
    ]
    content = (b"0.8 0.1 0.1 rg BT /T3 48 Tf 72 600 Td (ABD) Tj ET "
               b"0 0 0 rg BT /T3 24 Tf 72 500 Td (DBA) Tj ET")
    if third_line:
        content += b" BT /T3 48 Tf 72 300 Td (ABD) Tj ET"
    resources = b"<< /Font << /T3 3 0 R >> >>"
    pages = [{"width": 612, "height": 792, "content": content, "resources": resources},
             {"width": 612, "height": 792, "resources": resources,
              "content": b"0 0.6 0 rg BT /T3 60 Tf 100 400 Td (E) Tj ET"}]
    return build_shared_pdf(shared, pages)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))


# ---- Text under turned, slanted and mirrored matrices ----

def text_matrix_document(truetype_path=None):
    """One page per text matrix (upright, a quarter turn, slanted, mirrored, upside down), each
    showing a line in Helvetica and, when a TrueType file is given, a line in that font embedded
    (WinAnsi codes 32 to 126, every width 600)."""
    matrices = (b"1 0 0 1", b"0 1 -1 0", b"1 0 0.3 1", b"-1 0 0 1", b"0.7 0.7 -0.7 0.7")
    shared = []
    fonts = b"/FH << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
    if truetype_path:
        with open(truetype_path, "rb") as f:
            program = f.read()
        shared.append(stream_object(b"/Length1 %d" % len(program), program))
        shared.append(b"<< /Type /FontDescriptor /FontName /EmbeddedSans /Flags 32 "
                      b"/FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 /Ascent 928 "
                      b"/Descent -236 /CapHeight 700 /StemV 80 /FontFile2 3 0 R >>")
        shared.append(b"<< /Type /Font /Subtype /TrueType /BaseFont /EmbeddedSans "
                      b"/FirstChar 32 /LastChar 126 /Widths [%s] /Encoding /WinAnsiEncoding "
                      b"/FontDescriptor 4 0 R >>" % b" ".join([b"600"] * 95))
        fonts += b" /FE 5 0 R"
    pages = []
    for m in matrices:
        content = b"BT /FH 36 Tf %s 200 200 Tm (Turn Hg) Tj ET\n" % m
        if truetype_path:
            content += b"BT /FE 30 Tf %s 240 120 Tm (Sans Hg) Tj ET\n" % m
        pages.append({"width": 400, "height": 400, "content": content,
                      "resources": b"<< /Font << " + fonts + b" >> >>"})
    return build_shared_pdf(shared, pages)
