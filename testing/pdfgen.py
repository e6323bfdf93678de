#!/usr/bin/env python3
"""Writes small PDF fixtures with the standard library only.

A page is a dict: width and height in points, optional rotate, content (bytes of a content
stream using only device colours and rectangles) and optional resources (the bytes of its
Resources dictionary). The command line writes documents of pages
that each show one filled rectangle placed by the page's index:

    pdfgen.py rects COUNT OUT.pdf [--size WxH] [--rotate DEGREES]
    pdfgen.py rect X Y W H OUT.pdf [--size WxH] [--rgb R,G,B]
    pdfgen.py road OUTDIR
    pdfgen.py annots OUTDIR
    pdfgen.py oc OUTDIR
    pdfgen.py layers OUTDIR

"oc" writes layered.pdf, a page whose marked sections, form and annotation name optional-content
groups, membership dictionaries and visibility expressions under two configurations, and
sections.pdf, text outside, inside group A and inside group B within A.

"layers" writes documents whose printed page depends on optional content: squares in marked
sections of groups A and B, membership dictionaries and a visibility expression over them, groups
P1 to P3 with Print usage and an AS rule for P1 and P2, a form, an image and an annotation with
OC entries; each job document comes with a twin whose default configuration already holds the
printed states (a viewer shows the twin as a printer prints the job document): layers.pdf and
layers-print.pdf (B off), swapped.pdf and swapped-print.pdf (A off), allon.pdf and
allon-print.pdf (A and B on), and noas.pdf, without the AS rule, which prints as it shows.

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
    annots = sub.add_parser("annots", help="printed.pdf and unprinted.pdf with annotations")
    annots.add_argument("outdir")
    oc = sub.add_parser("oc", help="layered.pdf with optional content")
    oc.add_argument("outdir")
    layers = sub.add_parser("layers", help="job documents with optional content and their twins")
    layers.add_argument("outdir")
    args = parser.parse_args(argv)
    if args.kind == "layers":
        write_layers_documents(args.outdir)
        return 0
    if args.kind == "oc":
        with open(os.path.join(args.outdir, "layered.pdf"), "wb") as f:
            f.write(layered_document())
        with open(os.path.join(args.outdir, "sections.pdf"), "wb") as f:
            f.write(text_sections_document())
        return 0
    if args.kind == "road":
        write_road_documents(args.outdir)
        return 0
    if args.kind == "annots":
        write_annotation_documents(args.outdir)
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


def type3_document(third_line=False, translucent=False):
    """Two pages of text in a Type 3 font T3 whose glyphs A, B, C, D and E sit at codes 65 to
    69: A declares its box with d1, B paints in its own colour after d0, C is never shown, D
    shows glyph a of a second Type 3 font, and E is shown on the second page only. The first
    page shows A, B and D; with third_line, also "ABD" in black at 48 points from (72, 300);
    with translucent, a blue box at ca 0.5 over the lower half of its first line."""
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
    if translucent:
        content += b" q /A gs 0 0 1 rg 60 560 200 60 re f Q"
        resources = b"<< /Font << /T3 3 0 R >> /ExtGState << /A << /ca 0.5 >> >> >>"
    pages = [{"width": 612, "height": 792, "content": content, "resources": resources},
             {"width": 612, "height": 792, "resources": resources,
              "content": b"0 0.6 0 rg BT /T3 60 Tf 100 400 Td (E) Tj ET"}]
    return build_shared_pdf(shared, pages)


# ---- OPI proxies ----

def opi_document(image=True):
    """One page with OPI proxies: an 8 x 8 gray image XObject Im1 with an OPI 2.0 dictionary
    (file hires.tif, two monochrome inks; left out without image) and a form Fm1 with an OPI 1.3
    dictionary (file proxy.tif, 640 x 480, colour type Process) that fills a box and shows "A" in
    the Type 3 font T3; after them the page shows "A" in T3 again."""
    opi20 = (b"<< /2.0 << /Type /OPI /Version 2.0 /F (hires.tif) /Size [800 800] "
             b"/Inks [/monochrome (Black) 0.5 (Deep Orange) 1.0] >> >>")
    opi13 = (b"<< /1.3 << /Type /OPI /Version 1.3 /F (proxy.tif) /Size [640 480] "
             b"/CropRect [0 0 640 480] /Position [0 0 100 0 100 50 0 50] /ColorType /Process "
             b">> >>")
    shared = [
        _type3_font({"A": 4}, 65, [1000]),
        stream_object(b"", b"1000 0 0 0 800 1000 d1 0 0 m 800 0 l 400 1000 l f"),
        stream_object(b"/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
                      b"/BitsPerComponent 8 /OPI " + opi20, bytes((x * 31) & 255 for x in range(64))),
        stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 100 50] /OPI " + opi13 +
                      b" /Resources << /Font << /T3 3 0 R >> >>",
                      b"0.2 0.4 0.8 rg 0 0 100 50 re f 0 0 0 rg BT /T3 20 Tf 10 10 Td (A) Tj ET"),
    ]
    content = (b"q 100 0 0 100 50 600 cm /Im1 Do Q " if image else b"") + (
        b"q 1 0 0 1 50 400 cm /Fm1 Do Q 0 0 0 rg BT /T3 30 Tf 50 200 Td (A) Tj ET")
    resources = b"<< /Font << /T3 3 0 R >> /XObject << /Im1 5 0 R /Fm1 6 0 R >> >>"
    return build_shared_pdf(shared, [{"width": 300, "height": 800, "content": content,
                                      "resources": resources}])


# ---- Smooth shadings ----

def _mesh(entries, data):
    return stream_object(b"/ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 "
                         + entries + b" /Decode [0 200 0 200 0 1 0 1 0 1]", data)


def _vertex(flag, x, y, rgb, with_flag=True):
    import struct
    head = struct.pack(">B", flag) if with_flag else b""
    return head + struct.pack(">HH", int(x * 65535 / 200), int(y * 65535 / 200)) + bytes(rgb)


def shading_objects(big_triangles=False):
    """Shading dictionaries of the seven types keyed by type number, each painting the square
    (20, 20)-(180, 180) of a 200-point page (axial, radial and function-based also beyond).
    big_triangles adds 2,734 small triangles at the origin, outside what the pages show, to type 4,
    so that its data pass 64 KB."""
    red, green, blue, yellow = (255, 0, 0), (0, 160, 0), (0, 0, 255), (230, 210, 0)
    corner_colours = stream_object(b"/FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] "
                                   b"/Size [2 2] /BitsPerSample 8",
                                   bytes(red + green + blue + yellow))
    ramp = b"<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>"
    corners = [(20, 20), (20, 180), (180, 180), (180, 20)]
    edge = [(20, 20), (20, 73), (20, 126), (20, 180), (73, 180), (126, 180), (180, 180),
            (180, 126), (180, 73), (180, 20), (126, 20), (73, 20)]
    inner = [(73, 73), (73, 126), (126, 126), (126, 73)]
    coons = bytes([0]) + b"".join(_vertex(0, x, y, b"", False) for x, y in edge) + bytes(
        red + green + blue + yellow)
    tensor = bytes([0]) + b"".join(_vertex(0, x, y, b"", False) for x, y in edge + inner) + bytes(
        red + green + blue + yellow)
    triangles = b"".join(_vertex(0, x, y, c) for (x, y), c in
                         [((20, 20), red), ((180, 20), green), ((20, 180), blue),
                          ((180, 20), green), ((180, 180), yellow), ((20, 180), blue)])
    if big_triangles:
        triangles += b"".join(_vertex(0, x, y, red) for x, y in [(0, 0), (2, 0), (0, 2)]) * 2734
    lattice = b"".join(_vertex(0, x, y, c, False) for (x, y), c in
                       [((20, 20), red), ((180, 20), green), ((20, 180), blue),
                        ((180, 180), yellow)])
    return {
        1: (b"<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] "
            b"/Matrix [160 0 0 160 20 20] /Function %s >>", corner_colours),
        2: (b"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [20 100 180 100] "
            b"/Extend [true true] /Function " + ramp + b" >>", None),
        3: (b"<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [100 100 10 100 100 80] "
            b"/Extend [true true] /Function " + ramp + b" >>", None),
        4: (_mesh(b"/ShadingType 4 /BitsPerFlag 8", triangles), None),
        5: (_mesh(b"/ShadingType 5 /VerticesPerRow 2", lattice), None),
        6: (_mesh(b"/ShadingType 6 /BitsPerFlag 8", coons), None),
        7: (_mesh(b"/ShadingType 7 /BitsPerFlag 8", tensor), None),
    }


def shading_document(types, pattern_types=(), big_triangles=False):
    """One page per shading type of types painted with sh, clipped to (30, 30)-(170, 170) inside
    the meshes, whose edges renderers round apart; then one page per type of pattern_types set
    through a shading pattern filling the square (20, 20)-(180, 180)."""
    shared, pages = [], []
    made = shading_objects(big_triangles)
    for pattern, t in [(False, t) for t in types] + [(True, t) for t in pattern_types]:
        body, extra = made[t]
        if extra is not None:
            shared.append(extra)
            body = body % (b"%d 0 R" % (len(shared) + 2))
        shared.append(body)
        number = len(shared) + 2
        if pattern:
            shared.append(b"<< /PatternType 2 /Shading %d 0 R >>" % number)
            content = b"/Pattern cs /P1 scn 20 20 160 160 re f\n"
            resources = b"<< /Pattern << /P1 %d 0 R >> >>" % (len(shared) + 2)
        else:
            content = b"q 30 30 140 140 re W n /S1 sh Q\n"
            resources = b"<< /Shading << /S1 %d 0 R >> >>" % number
        pages.append({"width": 200, "height": 200, "content": content, "resources": resources})
    return build_shared_pdf(shared, pages)


# ---- Annotations ----

def _appearance(rgb, bbox=(0, 0, 100, 100), matrix=None):
    """A form XObject filling its whole BBox in a DeviceRGB colour."""
    x0, y0, x1, y1 = bbox
    entries = b"/Type /XObject /Subtype /Form /BBox [%g %g %g %g]" % bbox
    if matrix:
        entries += b" /Matrix [%g %g %g %g %g %g]" % tuple(matrix)
    return stream_object(entries, b"%g %g %g rg %g %g %g %g re f\n" % (
        tuple(rgb) + (x0, y0, x1 - x0, y1 - y0)))


def annotation_document(annotations, width=612, height=792, content=b""):
    """One page with the given annotations. Each is a dict: subtype, rect, optional flags,
    "ap" (an appearance colour, or a dict of state name to colour for an appearance
    dictionary), "as" (the state), "bbox" and "matrix" of the appearance, and "extra" (more
    entries, bytes). The annotations are indirect objects listed in the page's Annots."""
    shared, refs = [], []
    for annot in annotations:
        entries = b"/Type /Annot /Subtype /%s /Rect [%g %g %g %g]" % (
            (annot["subtype"].encode("ascii"),) + tuple(annot["rect"]))
        if "flags" in annot:
            entries += b" /F %d" % annot["flags"]
        ap = annot.get("ap")
        if ap is not None:
            bbox = annot.get("bbox", (0, 0, 100, 100))
            states = ap if isinstance(ap, dict) else {None: ap}
            numbers = {}
            for state, rgb in states.items():
                shared.append(_appearance(rgb, bbox, annot.get("matrix")))
                numbers[state] = len(shared) + 2
            if None in numbers:
                entries += b" /AP << /N %d 0 R >>" % numbers[None]
            else:
                entries += b" /AP << /N << %s >> >>" % b" ".join(
                    b"/%s %d 0 R" % (s.encode("ascii"), n) for s, n in numbers.items())
        if "as" in annot:
            entries += b" /AS /%s" % annot["as"].encode("ascii")
        entries += b" " + annot.get("extra", b"")
        shared.append(b"<< " + entries + b" >>")
        refs.append(b"%d 0 R" % (len(shared) + 2))
    page = {"width": width, "height": height, "content": content,
            "fields": b"/Annots [%s]" % b" ".join(refs)}
    return build_shared_pdf(shared, [page])


def printed_annotations_document():
    """Squares that print with their appearances: red; blue, also Hidden (stays unprinted);
    an appearance dictionary in state Off (magenta, not the green On); a form whose BBox is
    turned by its Matrix, fitted into its Rect."""
    return annotation_document([
        {"subtype": "Square", "rect": (100, 600, 200, 700), "flags": 4, "ap": (1, 0, 0)},
        {"subtype": "Square", "rect": (300, 600, 400, 700), "flags": 6, "ap": (0, 0, 1)},
        {"subtype": "Square", "rect": (100, 300, 200, 400), "flags": 4,
         "ap": {"On": (0, 1, 0), "Off": (1, 0, 1)}, "as": "Off"},
        {"subtype": "Square", "rect": (450, 100, 550, 150), "flags": 4, "ap": (1, 0.5, 0),
         "bbox": (0, 0, 10, 20), "matrix": (0, 1, -1, 0, 0, 0)},
    ])


def unprinted_annotation_document():
    """A green Square with an appearance but without the Print flag."""
    return annotation_document([
        {"subtype": "Square", "rect": (100, 100, 300, 300), "ap": (0, 1, 0)},
    ])


def write_annotation_documents(outdir):
    """printed.pdf and unprinted.pdf into outdir."""
    os.makedirs(outdir, exist_ok=True)
    with open(os.path.join(outdir, "printed.pdf"), "wb") as f:
        f.write(printed_annotations_document())
    with open(os.path.join(outdir, "unprinted.pdf"), "wb") as f:
        f.write(unprinted_annotation_document())


# ---- Content enumeration ----

def _image(entries, data, flate=True):
    if flate:
        return stream_object(entries + b" /Filter /FlateDecode", zlib.compress(data))
    return stream_object(entries, data)


CONTENT_ENUM_OBJECTS = {
    "rgb": 3, "indexed": 4, "lookup": 5, "mask": 6, "form": 7, "short_lookup": 8,
    "lab_indexed": 9, "deep": 10, "filters": 11, "long_filter": 12, "type3": 13,
}
LONG_FILTER_NAME = "F" * 80


def content_enum_document():
    """One page for content enumeration: Tj and TJ (also under 50 % horizontal scaling), paths,
    q/Q, an RGB, an indexed, a 16-bit and a mask image XObject, a form without resources, an
    inline image, BMC, BDC (Span) with a property dictionary, EMC, MP, DP (Span) and an
    11-value dash. Objects
    (CONTENT_ENUM_OBJECTS) that are not drawn: an indexed image whose lookup stream is one byte
    short, one over /Lab, a stream with two filters and parameters, one whose filter name has 80
    characters, and a Type 3 font with two glyph procedures."""
    shared = [
        _image(b"/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
               b"/BitsPerComponent 8", bytes(range(12))),
        _image(b"/Type /XObject /Subtype /Image /Width 3 /Height 1 /BitsPerComponent 8 "
               b"/ColorSpace [/Indexed /DeviceRGB 1 5 0 R]", b"\x00\x01\x00"),
        stream_object(b"", b"\xff\x00\x00\x00\x00\xff"),
        _image(b"/Type /XObject /Subtype /Image /Width 8 /Height 2 /ImageMask true "
               b"/Decode [1 0]", b"\xf0\x0f"),
        stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 1 1]",
                      b"0 0 m 1 1 l S BT /FH 1 Tf (form) Tj ET"),
        _image(b"/Type /XObject /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 "
               b"/ColorSpace [/Indexed /DeviceRGB 1 16 0 R]", b"\x00\x01"),
        _image(b"/Type /XObject /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 "
               b"/ColorSpace [/Indexed /Lab 1 <000000ffffff>]", b"\x00\x01"),
        _image(b"/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB "
               b"/BitsPerComponent 16", bytes(range(12))),
        stream_object(b"/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                      b"/ColorSpace /DeviceGray /Filter [/ASCIIHexDecode /FlateDecode] "
                      b"/DecodeParms [null << /Predictor 1 >>]",
                      zlib.compress(b"enumerated " * 300).hex().encode("ascii") + b">"),
        stream_object(b"/Filter /" + LONG_FILTER_NAME.encode("ascii") +
                      b" /DecodeParms << /K 1 >>", b"x"),
        _type3_font({"a": 14, "b": 15}, 97, [500, 500]),
        stream_object(b"", b"500 0 d0 0 0 500 500 re f"),
        stream_object(b"", b"500 0 0 0 500 500 d1 0 0 500 500 re f"),
        stream_object(b"", b"\xff\x00\x00\x00\x00"),
    ]
    content = (b"q 1 0 0 1 10 10 cm\n"
               b"BT /FH 12 Tf 72 700 Td (Hello) Tj [(a) -250 (b)] TJ ET\n"
               b"100 100 m 200 200 l 150 100 180 120 200 100 c h S 0 0 50 50 re f\n"
               b"Q\n"
               b"q 20 0 0 20 100 100 cm /Im1 Do Q q 20 0 0 20 130 100 cm /Im2 Do Q\n"
               b"q 20 0 0 20 160 100 cm /Mk Do Q q 20 0 0 20 190 100 cm /Deep Do Q\n"
               b"q 20 0 0 20 220 100 cm /Fm Do Q\n"
               b"q 20 0 0 20 300 100 cm BI /W 2 /H 1 /BPC 8 /CS /RGB /F /AHx ID\n"
               b"ff000000ff00> EI Q\n"
               b"/Tag1 BMC EMC /Span << /MCID 3 >> BDC EMC /Tag3 MP /Span << /A 1 >> DP\n"
               b"[1 2 3 4 5 6 7 8 9 10 11] 0 d 0 0 m 10 10 l S [] 0 d\n"
               b"BT /FH 12 Tf 50 Tz [(a) -250 (b)] TJ ET\n")
    resources = (b"<< " + _FONTS[:-3] + b" /T3 13 0 R >> "
                 b"/XObject << /Im1 3 0 R /Im2 4 0 R /Mk 6 0 R /Fm 7 0 R /Short 8 0 R "
                 b"/LabIx 9 0 R /Deep 10 0 R >> /ProcSet [/PDF /Text /ImageC] "
                 b"/ColorSpace << /CS1 /DeviceRGB >> >>")
    return build_shared_pdf(shared, [{"width": 612, "height": 792, "content": content,
                                      "resources": resources}])


# One path per painting operator, in this order, for content-item queries.
CONTENT_ITEM_PAINTS = ["S", "f", "F", "f*", "B", "B*", "s", "b", "b*", "W n", "W* f", "n"]


def content_item_document():
    """One page for the document model's content-item queries: a square painted by each operator
    of CONTENT_ITEM_PAINTS, a text show, an image XObject (object 3) whose stored Length is 5000
    (hexadecimal data of 2500 samples) drawn by Do, and an inline image."""
    samples = bytes(i % 251 for i in range(2500))
    shared = [
        stream_object(b"/Type /XObject /Subtype /Image /Width 50 /Height 50 /BitsPerComponent 8 "
                      b"/ColorSpace /DeviceGray /Filter /ASCIIHexDecode", samples.hex().encode("ascii")),
    ]
    content = b"".join(b"q %d 10 10 10 re %s Q\n" % (20 * i, op.encode("ascii"))
                       for i, op in enumerate(CONTENT_ITEM_PAINTS))
    content += (b"BT /FH 12 Tf 72 700 Td (Hi) Tj ET\n"
                b"q 50 0 0 50 100 300 cm /Im Do Q\n"
                b"q 20 0 0 20 300 300 cm BI /W 2 /H 1 /BPC 8 /CS /G ID\n\x00\xff EI Q\n")
    resources = b"<< " + _FONTS + b" /XObject << /Im 3 0 R >> >>"
    return build_shared_pdf(shared, [{"width": 612, "height": 792, "content": content,
                                      "resources": resources}])


# ---- Images for the print port ----

def _flate_image(entries, data):
    return stream_object(entries + b" /Filter /FlateDecode", zlib.compress(data))


def _gray_ramp(width, height, bits):
    """Rows of a horizontal ramp at the depth, packed most significant bit first."""
    top = (1 << bits) - 1
    rows = bytearray()
    for y in range(height):
        acc = 0
        nbits = 0
        row = bytearray()
        for x in range(width):
            v = (x * top // max(width - 1, 1) + y) % (top + 1) if bits < 16 else x * 65535 // max(width - 1, 1)
            if bits == 16:
                row += bytes([v >> 8, v & 255])
                continue
            acc = (acc << bits) | v
            nbits += bits
            while nbits >= 8:
                nbits -= 8
                row.append((acc >> nbits) & 255)
        if nbits:
            row.append((acc << (8 - nbits)) & 255)
        rows += row
    return bytes(rows)


def _colour_rows(width, height, components):
    out = bytearray()
    for y in range(height):
        for x in range(width):
            for c in range(components):
                out.append((x * 8 + y * 3 + c * 85) % 256 if c % 2 == 0 else (255 - x * 8 - c * 40) % 256)
    return bytes(out)


def image_documents(colour_key=True):
    """Pages of one image each, drawn 160 x 160 points on a 200 x 200 page, for the print
    port's render checks: gray of 1, 2, 4, 8 and 16 bits, RGB, Indexed, a stencil mask,
    a colour-keyed RGB image (unless colour_key is false: level 2 has no colour-key masking),
    an image masked by a /Mask image, and a Separation image over gray. (CMYK is left out:
    Ghostscript and pdftoppm turn inks into different RGB even from the document itself.)
    Returns the PDF bytes."""
    w, h = 32, 32
    kinds = []
    for bits in (1, 2, 4, 8, 16):
        kinds.append((b"/ColorSpace /DeviceGray /BitsPerComponent %d" % bits,
                      _gray_ramp(w, h, bits), b""))
    kinds.append((b"/ColorSpace /DeviceRGB /BitsPerComponent 8", _colour_rows(w, h, 3), b""))
    palette = b"".join(bytes((i * 40 % 256, 255 - i * 30 % 256, i * 70 % 256))
                       for i in range(8))
    kinds.append((b"/ColorSpace [/Indexed /DeviceRGB 7 <%s>] /BitsPerComponent 8"
                  % palette.hex().encode("ascii"),
                  bytes((x // 4 + y) % 8 for y in range(h) for x in range(w)), b""))
    kinds.append((b"/ImageMask true /Decode [1 0]",
                  bytes(((0xF0 if (y // 8) % 2 else 0x0F) for y in range(h) for _ in range(w // 8))),
                  b"0.2 0.4 0.8 rg "))
    if colour_key:
        kinds.append((b"/ColorSpace /DeviceRGB /BitsPerComponent 8 /Mask [0 120 0 255 0 255]",
                      _colour_rows(w, h, 3), b""))
    objects = []
    mask_number = None
    pages = []
    for entries, data, prefix in kinds:
        objects.append(_flate_image(b"/Type /XObject /Subtype /Image /Width %d /Height %d " % (w, h)
                              + entries, data))
        number = len(objects) + 2
        pages.append((number, prefix))
    # An image masked by an image.
    mask = bytes(((0xFF if (x + y) % 2 else 0x00) for y in range(h) for x in range(w // 8)))
    objects.append(_flate_image(b"/Type /XObject /Subtype /Image /Width %d /Height %d /ImageMask true"
                          % (w, h), mask))
    mask_number = len(objects) + 2
    objects.append(_flate_image(b"/Type /XObject /Subtype /Image /Width %d /Height %d "
                          b"/ColorSpace /DeviceRGB /BitsPerComponent 8 /Mask %d 0 R"
                          % (w, h, mask_number), _colour_rows(w, h, 3)))
    pages.append((len(objects) + 2, b""))
    # A Separation image over gray.
    objects.append(b"<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0.3] /N 1 >>")
    function = len(objects) + 2
    objects.append(_flate_image(b"/Type /XObject /Subtype /Image /Width %d /Height %d "
                          b"/ColorSpace [/Separation /Orange /DeviceGray %d 0 R] "
                          b"/BitsPerComponent 8" % (w, h, function),
                          bytes((x * 8) % 256 for y in range(h) for x in range(w))))
    pages.append((len(objects) + 2, b""))
    page_list = []
    for number, prefix in pages:
        page_list.append({"width": 200, "height": 200,
                          "content": prefix + b"q 160 0 0 160 20 20 cm /Im1 Do Q\n",
                          "resources": b"<< /XObject << /Im1 %d 0 R >> >>" % number})
    return build_shared_pdf(objects, page_list)


def jbig2_mmr_document(g4, width, height):
    """One 200 x 200 page showing a JBIG2 image of one immediate generic region whose data is
    MMR coded (g4: the region's CCITT group 4 data). Returns the PDF bytes."""
    import struct

    def segment(number, kind, data):
        return struct.pack(">IBBBI", number, kind, 0, 1, len(data)) + data
    page = struct.pack(">IIIIBH", width, height, 0, 0, 0, 0)
    region = struct.pack(">IIIIB", width, height, 0, 0, 0) + bytes([1]) + g4
    data = segment(0, 48, page) + segment(1, 38, region)
    image = stream_object(b"/Type /XObject /Subtype /Image /Width %d /Height %d "
                          b"/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode"
                          % (width, height), data)
    return build_shared_pdf([image], [{
        "width": 200, "height": 200, "content": b"q 128 0 0 96 36 52 cm /Im1 Do Q\n",
        "resources": b"<< /XObject << /Im1 3 0 R >> >>"}])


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


# ---- Host separation plates ----

def plates_document():
    """One 200 x 200 page for host separations, in DeviceCMYK, DeviceGray and a Separation
    "Deep Orange" (CMYK 0 0.5 1 0 at full tint): fills with overprint off (cyan 0.2 under a spot
    tint 0.7, gray 0.4), the same with /OP true /op true /OPM 1, text in the spot colour and in
    gray, a DeviceN [Cyan, Deep Orange] fill (0.3 0.6), a Separation /All fill (0.5), and a CMYK
    and a Deep Orange image of 4 x 4 samples."""
    spot = (b"[/Separation /Deep#20Orange /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
            b"/C0 [0 0 0 0] /C1 [0 0.5 1 0] /N 1 >>]")
    shared = [
        spot,
        stream_object(b"/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1]",
                      b"{ 0.5 mul exch pop 0 exch 2 copy pop 2 mul 0 }"),
        stream_object(b"/Type /XObject /Subtype /Image /Width 4 /Height 4 "
                      b"/ColorSpace /DeviceCMYK /BitsPerComponent 8",
                      bytes([50, 0, 0, 0] * 8 + [0, 100, 0, 0] * 8)),
        stream_object(b"/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace 3 0 R "
                      b"/BitsPerComponent 8", bytes(i * 16 for i in range(16))),
    ]
    all_space = (b"[/Separation /All /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                 b"/C0 [0 0 0 0] /C1 [1 1 1 1] /N 1 >>]")
    content = (b"0.2 0 0 0 k 10 10 80 40 re f\n"
               b"/CS0 cs 0.7 scn 50 30 60 40 re f\n"
               b"0.4 g 120 10 60 30 re f\n"
               b"q /GS0 gs 0.2 0 0 0 k 10 90 80 40 re f\n"
               b"/CS0 cs 0.7 scn 50 110 60 40 re f Q\n"
               b"BT /FH 24 Tf /CS0 cs 1 scn 10 160 Td (Spot) Tj 0.4 g 80 0 Td (Gray) Tj ET\n"
               b"/CS1 cs 0.3 0.6 scn 100 60 40 30 re f\n"
               b"/CS2 cs 0.5 scn 150 60 40 30 re f\n"
               b"q 30 0 0 30 120 100 cm /Im1 Do Q q 30 0 0 30 160 100 cm /Im2 Do Q\n")
    resources = (b"<< " + _FONTS + b" /ColorSpace << /CS0 3 0 R /CS1 [/DeviceN [/Cyan "
                 b"/Deep#20Orange] /DeviceCMYK 4 0 R] /CS2 " + all_space + b" >> "
                 b"/ExtGState << /GS0 << /OP true /op true /OPM 1 >> >> "
                 b"/XObject << /Im1 5 0 R /Im2 6 0 R >> >>")
    return build_shared_pdf(shared, [{"width": 200, "height": 200, "content": content,
                                      "resources": resources}])


# ---- Reference forms and thumbnails ----

def _numbered_pdf(objects, trailer=b""):
    """The bytes of a PDF document whose objects 1, 2, ... are the given bodies, 1 the catalog."""
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R %s >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, trailer, xref)
    return bytes(out)


# Page index 1 of the target: marks in a colour space and a nested form that the page inherits
# from its page tree node, so both resource lookups and nesting are exercised.
REF_TARGET_CONTENT = (b"0 0 1 rg 10 10 30 30 re f\n"
                      b"/CS0 cs 0 0.6 0 sc 50 50 40 40 re f\n"
                      b"q 1 0 0 1 10 50 cm /Inner Do Q\n")
REF_TARGET_RESOURCES = (b"<< /ColorSpace << /CS0 /DeviceRGB >> /XObject << /Inner "
                        b"4 0 R >> >>")
REF_INNER_FORM = stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 30 30]",
                               b"1 0.5 0 rg 0 0 30 30 re f")
# What the host draws for the form when its target is not used: a red square.
REF_PROXY = b"1 0 0 rg 0 0 100 100 re f"
REF_HOST_CONTENT = b"0.9 g 0 0 200 200 re f q 1 0 0 1 50 50 cm /R Do Q\n"


def reference_target():
    """Two 100 x 100 pages with identifiers <0A0B> <0C0D>: page 0 plain gray, page 1 the target
    marks over resources its page tree node holds."""
    return _numbered_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [5 0 R 7 0 R] /Count 2 /Resources " + REF_TARGET_RESOURCES +
        b" >>",
        stream_object(b"", b"0.5 g 0 0 100 100 re f"),
        REF_INNER_FORM,
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 3 0 R >>",
        stream_object(b"", REF_TARGET_CONTENT),
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 6 0 R >>",
    ], b"/ID [<0A0B> <0C0D>]")


def reference_host(ref):
    """A 200 x 200 page drawing, at (50, 50), a 100 x 100 form whose Ref dictionary has the
    given entries (bytes) and whose own content is the red proxy."""
    form = stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Ref << %s >>" % ref,
                         REF_PROXY)
    return build_shared_pdf([form], [{"width": 200, "height": 200, "content": REF_HOST_CONTENT,
                                      "resources": b"<< /XObject << /R 3 0 R >> >>"}])


def reference_expected():
    """The host page with the target's marks in an ordinary form: what drawing the target page
    in place of the proxy shows."""
    form = stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources "
                         + REF_TARGET_RESOURCES, REF_TARGET_CONTENT)
    return build_shared_pdf([form, REF_INNER_FORM],
                            [{"width": 200, "height": 200, "content": REF_HOST_CONTENT,
                              "resources": b"<< /XObject << /R 3 0 R >> >>"}])


def thumbnail_page(gray=False):
    """A 200 x 200 page of flat blocks on 8-point steps, so each thumbnail pixel at scale 1/8
    covers one colour: DeviceRGB blocks, or DeviceGray ones."""
    if gray:
        content = (b"0.25 g 0 0 96 96 re f 0.75 g 104 0 96 96 re f "
                   b"0 g 0 104 96 96 re f 0.5 g 104 104 96 96 re f")
    else:
        content = (b"1 0 0 rg 0 0 96 96 re f 0 0 1 rg 104 0 96 96 re f "
                   b"0 0.5 0 rg 0 104 96 96 re f 1 1 0 rg 104 104 96 96 re f")
    return build_pdf([{"width": 200, "height": 200, "content": content}])


# ---- Optional content ----

def optional_content_document(groups, ocmds=(), d=b"", configs=(), ocgs=None, properties=None,
                              content=b"", objects=(), xobjects=None, annots=(),
                              oc_properties=True, width=200, height=200):
    """A one-page document with optional content. groups is a list of (name, extra entries) for
    the group dictionaries; ocmds, configs and objects are lists of dictionary or stream bodies
    (bytes). In every body, ocgs (the OCGs array text, default every group), d (the entries of
    the default configuration), properties (name to value, the page's Properties), xobjects (name
    to value) and annots (annotation dictionaries), {NAME} stands for the reference of group NAME,
    {M0}, {M1}, ... of the membership dictionaries, {C0}, ... of the configurations and {X0}, ...
    of the other objects, which are numbered in that order after the groups."""
    refs = {}
    number = 3
    for name, _ in groups:
        refs[name] = number
        number += 1
    for i in range(len(ocmds)):
        refs["M%d" % i] = number
        number += 1
    for i in range(len(configs)):
        refs["C%d" % i] = number
        number += 1
    for i in range(len(objects)):
        refs["X%d" % i] = number
        number += 1

    def sub(body):
        for key, value in refs.items():
            body = body.replace(b"{%s}" % key.encode("ascii"), b"%d 0 R" % value)
        return body

    shared = [b"<< /Type /OCG /Name (%s) %s >>" % (name.encode("ascii"), sub(extra))
              for name, extra in groups]
    shared += [sub(body) for body in ocmds]
    shared += [sub(body) for body in configs]
    shared += [sub(body) for body in objects]
    catalog = b""
    if oc_properties:
        if ocgs is None:
            ocgs = b"[" + b" ".join(b"{%s}" % n.encode("ascii") for n, _ in groups) + b"]"
        catalog = b"/OCProperties << /OCGs %s /D << %s >>" % (sub(ocgs), sub(d))
        if configs:
            catalog += b" /Configs [%s]" % b" ".join(b"{C%d}" % i for i in range(len(configs)))
        catalog = sub(catalog) + b" >>"
    resources = b"<<"
    if properties:
        resources += b" /Properties <<" + b"".join(
            b" /%s %s" % (k.encode("ascii"), sub(v)) for k, v in properties.items()) + b" >>"
    if xobjects:
        resources += b" /XObject <<" + b"".join(
            b" /%s %s" % (k.encode("ascii"), sub(v)) for k, v in xobjects.items()) + b" >>"
    resources += b" >>"
    fields = b""
    if annots:
        fields = b"/Annots [" + b" ".join(sub(a) for a in annots) + b"]"
    return build_shared_pdf(shared, [{"width": width, "height": height, "content": content,
                                      "resources": resources, "fields": fields}],
                            catalog_entries=catalog)


def layered_document():
    """Groups A (on), B (off in D), C (Intent Design); membership dictionaries over them with
    each policy and a visibility expression; a second configuration with BaseState OFF; a page
    of marked sections, a form with an OC entry and an annotation with one."""
    form = stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 50 50] /OC {M2}",
                         b"0 0 1 rg 0 0 50 50 re f")
    return optional_content_document(
        [("A", b""), ("B", b""), ("C", b"/Intent /Design")],
        ocmds=[b"<< /Type /OCMD /OCGs [{A} {B}] /P /AnyOn >>",
               b"<< /Type /OCMD /OCGs [{A} {B}] /P /AllOn >>",
               b"<< /Type /OCMD /OCGs [{A} {B}] /P /AnyOff >>",
               b"<< /Type /OCMD /OCGs [{A} {B}] /P /AllOff >>",
               b"<< /Type /OCMD /VE [/Or [/And {A} {B}] [/Not {B}]] >>"],
        d=b"/Name (Default) /OFF [{B}] /Order [{A} [(Sub) {B} {C}]] /RBGroups []",
        configs=[b"<< /Name (Print) /BaseState /OFF /ON [{C}] /Intent [/View /Design] >>"],
        properties={"a": b"{A}", "b": b"{B}", "c": b"{C}", "m0": b"{M0}", "m1": b"{M1}",
                    "m2": b"{M2}", "m3": b"{M3}", "m4": b"{M4}"},
        content=(b"/OC /a BDC 1 0 0 rg 10 10 30 30 re f EMC\n"
                 b"/OC /b BDC 0 1 0 rg 50 10 30 30 re f /OC /a BDC 0 0 1 rg 55 15 5 5 re f EMC EMC\n"
                 b"/OC /m4 BDC 0.5 g 90 10 30 30 re f EMC\n"
                 b"/Span BMC /OC /c BDC 0 g 130 10 30 30 re f EMC EMC\n"
                 b"q 1 0 0 1 10 100 cm /Fm Do Q\n"),
        objects=[form],
        xobjects={"Fm": b"{X0}"},
        annots=[b"<< /Type /Annot /Subtype /Square /Rect [100 100 150 150] /F 4 /OC {B} >>"])


def text_sections_document():
    """Groups A (3) and B (4) and a font (5); text outside, inside A, and inside B within A."""
    content = (b"BT /F1 12 Tf 10 10 Td (x) Tj ET "
               b"/OC /a BDC BT /F1 12 Tf 10 30 Td (y) Tj ET "
               b"/OC /b BDC BT /F1 12 Tf 10 50 Td (z) Tj ET EMC EMC")
    return build_shared_pdf(
        [b"<< /Type /OCG /Name (A) >>", b"<< /Type /OCG /Name (B) >>",
         b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"],
        [{"width": 100, "height": 100, "content": content,
          "resources": b"<< /Font << /F1 5 0 R >> /Properties << /a 3 0 R /b 4 0 R >> >>"}],
        catalog_entries=b"/OCProperties << /OCGs [3 0 R 4 0 R] /D << >> >>")


def layers_document(off, with_as=True):
    """A 300 x 300 page of 30-point squares in optional sections; off lists the groups (names)
    off in the default configuration; with_as adds the Print rule for P1 and P2."""
    print_off = b"/Usage << /Print << /PrintState /OFF >> >>"
    print_on = b"/Usage << /Print << /PrintState /ON >> >>"
    groups = [("A", b""), ("B", b""), ("P1", print_off), ("P2", print_on), ("P3", print_off)]
    d = b"/Name (Default) /OFF [%s]" % b" ".join(b"{%s}" % g.encode("ascii") for g in off)
    if with_as:
        d += b" /AS [<< /Event /Print /Category [/Print] /OCGs [{P1} {P2}] >>]"
    square = b"%g %g %g rg %d %d 30 30 re f"
    def at(col, row, rgb):
        return square % (rgb + (10 + 40 * col, 250 - 40 * row))
    content = b"\n".join([
        b"/OC /a BDC " + at(0, 0, (1, 0, 0)) + b" EMC",
        b"/OC /b BDC " + at(1, 0, (0, 0.6, 0)) + b" EMC",
        b"/OC /m0 BDC " + at(2, 0, (0, 0, 1)) + b" EMC",
        b"/OC /m1 BDC " + at(3, 0, (1, 0.8, 0)) + b" EMC",
        b"/OC /m2 BDC " + at(4, 0, (0, 0.8, 0.8)) + b" EMC",
        b"/OC /m3 BDC " + at(5, 0, (0.8, 0, 0.8)) + b" EMC",
        b"/OC /a BDC /OC /b BDC " + at(0, 1, (0.5, 0.5, 0.5)) + b" EMC EMC",
        b"/Span BMC /OC /b BDC " + at(1, 1, (0, 0, 0)) + b" EMC EMC",
        b"/OC /p1 BDC " + at(2, 1, (1, 0.5, 0)) + b" EMC",
        b"/OC /p2 BDC " + at(3, 1, (0.4, 0, 0.6)) + b" EMC",
        b"/OC /p3 BDC " + at(4, 1, (0.6, 0.3, 0)) + b" EMC",
        b"q 1 0 0 1 10 170 cm /Fm Do Q",
        b"q 30 0 0 30 50 170 cm /Im Do Q",
        b""])
    form = stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 30 30] /OC {M1}",
                         b"0 0 0.4 rg 0 0 30 30 re f")
    image = stream_object(b"/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace "
                          b"/DeviceGray /BitsPerComponent 8 /OC {B}", b"\x20\x20\x20\x20")
    appearance = stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 30 30]",
                               b"0.3 0.6 0.3 rg 0 0 30 30 re f")
    return optional_content_document(
        groups,
        ocmds=[b"<< /Type /OCMD /OCGs [{A} {B}] /P /AnyOn >>",
               b"<< /Type /OCMD /OCGs [{A} {B}] /P /AnyOff >>",
               b"<< /Type /OCMD /OCGs [{A} {B}] /P /AllOff >>",
               b"<< /Type /OCMD /VE [/Or [/And {A} {B}] [/Not {B}]] >>"],
        d=d,
        properties={"a": b"{A}", "b": b"{B}", "p1": b"{P1}", "p2": b"{P2}", "p3": b"{P3}",
                    "m0": b"{M0}", "m1": b"{M1}", "m2": b"{M2}", "m3": b"{M3}"},
        content=content,
        objects=[form, image, appearance],
        xobjects={"Fm": b"{X0}", "Im": b"{X1}"},
        annots=[b"<< /Type /Annot /Subtype /Square /Rect [90 170 120 200] /F 4 "
                b"/AP << /N {X2} >> /OC {B} >>"],
        width=300, height=300)


def write_layers_documents(outdir):
    for name, off in (("layers", ["B"]), ("swapped", ["A"]), ("allon", [])):
        with open(os.path.join(outdir, name + ".pdf"), "wb") as f:
            f.write(layers_document(off + ["P2"]))
        with open(os.path.join(outdir, name + "-print.pdf"), "wb") as f:
            f.write(layers_document(off + ["P1"], with_as=False))
    with open(os.path.join(outdir, "noas.pdf"), "wb") as f:
        f.write(layers_document(["B", "P2"], with_as=False))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
