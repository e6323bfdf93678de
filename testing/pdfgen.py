#!/usr/bin/env python3
"""Writes small PDF fixtures with the standard library only.

A page is a dict: width and height in points, optional rotate, content (bytes of a content
stream using only device colours and rectangles) and optional resources (the bytes of its
Resources dictionary). The command line writes documents of pages
that each show one filled rectangle placed by the page's index:

    pdfgen.py rects COUNT OUT.pdf [--size WxH] [--rotate DEGREES]
    pdfgen.py rect X Y W H OUT.pdf [--size WxH] [--rgb R,G,B]
"""

import argparse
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
    args = parser.parse_args(argv)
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


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))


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
