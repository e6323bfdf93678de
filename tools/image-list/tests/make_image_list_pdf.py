#!/usr/bin/env python3
"""Writes the image lister's fixture with the standard library only.

    make_image_list_pdf.py OUT.pdf            several pages of images of every kind the lister
                                              names, each drawn inside its page
    make_image_list_pdf.py --many N OUT.pdf   N pages, each of one 1,000 x 1,000 RGB Flate image
    make_image_list_pdf.py --bad OUT.pdf      one page: an image of an unknown colour space and
                                              a 560,000-byte image two rows short

Beside OUT.pdf, OUT.pdf.inline holds one line per inline image in drawing order: its number of
bytes and the hex of its samples, as the lister must deliver them (8-bit gray, RGB, CMYK). When
opj_compress is at hand a last page holds an 8-bit sRGB and a gray JPEG 2000 image, made from
OUT.pdf.N.ppm or .pgm into OUT.pdf.N.jp2, N the image's object number.
"""

import shutil
import subprocess
import sys
import zlib


def samples(width, height, components, bits, seed=0):
    """Packed rows of a deterministic pattern at the depth; rows start on a byte."""
    top = (1 << bits) - 1
    rows = bytearray()
    for y in range(height):
        values = [((x * 7 + y * 13 + c * 29 + seed) * 37) % (top + 1)
                  for x in range(width) for c in range(components)]
        if bits == 16:
            for v in values:
                v = (v * 2654435761) & 0xFFFF
                rows += bytes([v >> 8, v & 0xFF])
            continue
        acc, n = 0, 0
        for v in values:
            acc = (acc << bits) | v
            n += bits
            while n >= 8:
                n -= 8
                rows.append((acc >> n) & 0xFF)
        if n:
            rows.append((acc << (8 - n)) & 0xFF)
    return bytes(rows)


class Doc:
    def __init__(self):
        self.objects = []

    def reserve(self):
        self.objects.append(None)
        return len(self.objects)

    def put(self, number, body):
        self.objects[number - 1] = body

    def add(self, body):
        number = self.reserve()
        self.put(number, body)
        return number

    def stream(self, entries, data, flate=True):
        if flate:
            data = zlib.compress(data)
            entries += b" /Filter /FlateDecode"
        return self.add(b"<< " + entries + b" /Length %d >>\nstream\n" % len(data) + data +
                        b"\nendstream")

    def image(self, width, height, space, bits, data, extra=b"", flate=True):
        entries = (b"/Type /XObject /Subtype /Image /Width %d /Height %d /BitsPerComponent %d "
                   % (width, height, bits))
        if space:
            entries += b"/ColorSpace " + space + b" "
        return self.stream(entries + extra, data, flate)

    def write(self, path, pages):
        pages_number = self.reserve()
        kids = []
        for content, xobjects in pages:
            contents = self.stream(b"", content)
            names = b"".join(b"/%s %d 0 R " % (name.encode(), number)
                             for name, number in xobjects)
            kids.append(self.add(
                b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 600 800] /Contents %d 0 R "
                b"/Resources << /XObject << %s>> >> >>" % (pages_number, contents, names)))
        self.put(pages_number, b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
            b" ".join(b"%d 0 R" % k for k in kids), len(kids)))
        catalog = self.add(b"<< /Type /Catalog /Pages %d 0 R >>" % pages_number)
        out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        offsets = []
        for number, body in enumerate(self.objects, 1):
            offsets.append(len(out))
            out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
        xref = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(self.objects) + 1)
        for offset in offsets:
            out += b"%010d 00000 n \n" % offset
        out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
            len(self.objects) + 1, catalog, xref)
        with open(path, "wb") as f:
            f.write(out)


def draw(names, size=40, per_row=8):
    """Content drawing each named XObject in its own cell of the page."""
    content = b""
    for i, name in enumerate(names):
        x = 20 + (i % per_row) * (size + 10)
        y = 700 - (i // per_row) * (size + 10)
        content += b"q %d 0 0 %d %d %d cm /%s Do Q\n" % (size, size, x, y, name.encode())
    return content


def fixture(path):
    doc = Doc()
    pages = []

    # Depths 1 to 8 in gray, RGB, CMYK, Indexed and Lab.
    xobjects = []
    for bits in (1, 2, 4, 8):
        xobjects.append(("G%d" % bits, doc.image(10, 7, b"/DeviceGray", bits,
                                                 samples(10, 7, 1, bits, bits))))
    for bits in (4, 8):
        xobjects.append(("R%d" % bits, doc.image(9, 5, b"/DeviceRGB", bits,
                                                 samples(9, 5, 3, bits, bits))))
    xobjects.append(("C8", doc.image(6, 6, b"/DeviceCMYK", 8, samples(6, 6, 4, 8))))
    for bits in (2, 8):
        table = bytes((i * 40 + c * 90) % 256 for i in range(1 << bits) for c in range(3))
        space = b"[/Indexed /DeviceRGB %d <%s>]" % ((1 << bits) - 1, table.hex().encode())
        xobjects.append(("I%d" % bits, doc.image(11, 4, space, bits,
                                                 samples(11, 4, 1, bits, 5))))
    xobjects.append(("L8", doc.image(5, 5, b"[/Lab << /WhitePoint [0.9505 1 1.089] "
                                     b"/Range [-100 100 -100 100] >>]", 8, samples(5, 5, 3, 8))))
    pages.append((draw([n for n, _ in xobjects]), xobjects))

    # 16 bits, stencils with both Decodes, a Mask stream, a colour key and a soft mask.
    xobjects = []
    xobjects.append(("G16", doc.image(8, 3, b"/DeviceGray", 16, samples(8, 3, 1, 16))))
    xobjects.append(("R16", doc.image(4, 3, b"/DeviceRGB", 16, samples(4, 3, 3, 16))))
    for i, decode in enumerate((b"[0 1]", b"[1 0]")):
        xobjects.append(("S%d" % i, doc.image(12, 5, None, 1, samples(12, 5, 1, 1, i),
                                              b"/ImageMask true /Decode " + decode)))
    mask = doc.image(10, 10, None, 1, samples(10, 10, 1, 1, 3), b"/ImageMask true")
    xobjects.append(("M", doc.image(10, 10, b"/DeviceRGB", 8, samples(10, 10, 3, 8),
                                    b"/Mask %d 0 R" % mask)))
    xobjects.append(("K", doc.image(7, 7, b"/DeviceGray", 8, samples(7, 7, 1, 8),
                                    b"/Mask [0 60]")))
    smask = doc.image(6, 6, b"/DeviceGray", 8, samples(6, 6, 1, 8, 9))
    xobjects.append(("A", doc.image(6, 6, b"/DeviceRGB", 8, samples(6, 6, 3, 8, 2),
                                    b"/SMask %d 0 R" % smask)))
    pages.append((draw([n for n, _ in xobjects]), xobjects))

    # Above 4,096 and above 500,000 bytes, and an image in a form drawn twice.
    xobjects = []
    xobjects.append(("B1", doc.image(100, 60, b"/DeviceGray", 8, samples(100, 60, 1, 8))))
    xobjects.append(("B2", doc.image(500, 400, b"/DeviceRGB", 8, samples(500, 400, 3, 8))))
    inner = doc.image(3, 3, b"/DeviceGray", 8, samples(3, 3, 1, 8, 4))
    form = doc.stream(b"/Type /XObject /Subtype /Form /BBox [0 0 1 1] "
                      b"/Resources << /XObject << /In %d 0 R >> >>" % inner, b"/In Do\n")
    xobjects.append(("F", form))
    content = draw(["B1", "B2"], size=200) + draw(["F", "F"], size=40).replace(
        b" 700 cm", b" 100 cm")
    pages.append((content, xobjects))

    # Inline images: abbreviations, gray, RGB, CMYK, inline Indexed, a stencil, hex and Flate.
    inline = []
    content = b""

    def put(i, entries, data, expect=None, filters=b""):
        nonlocal content
        x = 20 + i * 50
        content += (b"q 40 0 0 40 %d 600 cm BI %s%s ID " % (x, entries, filters) + data +
                    b"\nEI Q\n")
        if expect is not None:
            inline.append(expect)

    gray = samples(6, 4, 1, 8, 1)
    rgb = samples(5, 3, 3, 8, 2)
    cmyk = samples(4, 2, 4, 8, 3)
    put(0, b"/W 6 /H 4 /CS /G /BPC 8 ", gray, gray)
    put(1, b"/W 5 /H 3 /CS /RGB /BPC 8 ", rgb, rgb)
    put(2, b"/Width 4 /Height 2 /ColorSpace /DeviceCMYK /BitsPerComponent 8 ", cmyk, cmyk)
    put(3, b"/W 4 /H 2 /CS [/I /RGB 1 <ff000000ff00>] /BPC 8 ", bytes([0, 1, 1, 0, 1, 0, 0, 1]))
    put(4, b"/W 8 /H 2 /IM true ", bytes([0xF0, 0x0F]))
    put(5, b"/W 6 /H 4 /CS /G /BPC 8 ", gray.hex().encode() + b">", gray, b"/F /AHx ")
    put(6, b"/W 5 /H 3 /CS /RGB /BPC 8 ", zlib.compress(rgb), rgb, b"/F /Fl ")
    pages.append((content, []))

    if shutil.which("opj_compress"):
        xobjects = []
        for name, magic, components in (("J3", b"P6", 3), ("J1", b"P5", 1)):
            number = doc.reserve()
            source = "%s.%d.%s" % (path, number, "ppm" if components == 3 else "pgm")
            with open(source, "wb") as f:
                f.write(magic + b"\n40 30\n255\n" + samples(40, 30, components, 8, components))
            subprocess.run(["opj_compress", "-n", "3", "-i", source, "-o",
                            "%s.%d.jp2" % (path, number)], check=True, capture_output=True)
            with open("%s.%d.jp2" % (path, number), "rb") as f:
                data = f.read()
            doc.put(number, b"<< /Type /XObject /Subtype /Image /Width 40 /Height 30 "
                    b"/Filter /JPXDecode /Length %d >>\nstream\n" % len(data) + data +
                    b"\nendstream")
            xobjects.append((name, number))
        pages.append((draw([n for n, _ in xobjects]), xobjects))

    doc.write(path, pages)
    with open(path + ".inline", "w") as f:
        for expect in inline:
            f.write("%d %s\n" % (len(expect), expect.hex()))


def many(path, count):
    doc = Doc()
    pages = []
    for i in range(count):
        image = doc.image(1000, 1000, b"/DeviceRGB", 8, samples(1000, 1000, 3, 8, i))
        pages.append((b"q 500 0 0 500 50 150 cm /Im Do Q\n", [("Im", image)]))
    doc.write(path, pages)


def bad(path):
    doc = Doc()
    xobjects = [("Bad", doc.image(8, 3, b"/Foo", 8, samples(8, 3, 1, 8))),
                ("Short", doc.image(800, 700, b"/DeviceGray", 8,
                                    samples(800, 700, 1, 8)[:-1600]))]
    doc.write(path, [(draw(["Bad", "Short"]), xobjects)])


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--bad":
        bad(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "--many":
        many(sys.argv[3], int(sys.argv[2]))
    elif len(sys.argv) == 2:
        fixture(sys.argv[1])
    else:
        sys.exit(__doc__)
