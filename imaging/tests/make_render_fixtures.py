#!/usr/bin/env python3
"""Writes the one-page documents of the page rendering tests into FOLDER, checks each with
`qpdf --check`, and renders each with `pdftoppm -r 72 -aa no -aaVector no` into NAME.ppm, the
reference the rasteriser's pixels are compared with.

  rgb.pdf        DeviceRGB fills, wide strokes with caps and dashes, a clip, a form, an axial
                 and a radial shading
  gray.pdf       the same kinds of marks in DeviceGray
  alpha.pdf      ca 0.5 red over blue and over white (drawn through a composite)
  axial.pdf      an axial red to blue shading over x 0 to 200
  knockout.pdf   a knockout transparency page group
  plain.pdf      one opaque rectangle (no transparency)
  overprint.pdf  cyan, and yellow overprinting it in mode 1
  matte.pdf      an RGB image premultiplied by its soft mask's Matte colour, over gray and
                 white (also rendered by Ghostscript into matte.gs.ppm)
  text.pdf       an embedded TrueType face (widths read from its tables): filled lines at three sizes, a turned line, stroked
                 text, and a rectangle filled through a text clip

Usage: make_render_fixtures.py FOLDER
       make_render_fixtures.py --pages N FILE   (N pages of the rgb page, for benchmarks)
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

W, H = 200, 200

RGB = b"""0 0 1 rg
10 10 60 40 re f
0.2 0.8 0.3 rg
80 10 50 40 re f
1 0 0 RG 10 w 0 J
10 70 m 120 70 l S
0 0.5 0.5 RG 8 w 2 J [12 10] 0 d
10 95 m 190 95 l S
[] 0 d
q 140 10 50 50 re W n 0.9 0.6 0.1 rg 120 0 80 80 re f Q
q 1 0 0 1 140 110 cm /F1 Do Q
q 10 120 100 30 re W n /Sh1 sh Q
q 10 160 120 35 re W n /Sh2 sh Q
"""

GRAY = b"""0.2 g
10 10 60 40 re f
0.7 g
80 10 50 40 re f
0 G 10 w 1 J
20 70 m 120 70 l S
0.5 G 8 w 0 J [14 8] 0 d
10 95 m 190 95 l S
[] 0 d
q 140 10 50 50 re W n 0.4 g 120 0 80 80 re f Q
q 1 0 0 1 140 110 cm /F1 Do Q
q 10 120 120 60 re W n /Sh3 sh Q
"""

ALPHA = b"""0 0 1 rg 20 20 80 80 re f
/Half gs 1 0 0 rg 60 60 100 100 re f
"""

AXIAL = b"""/Sh1 sh
"""

KNOCKOUT = b"""0 0 1 rg 20 20 80 80 re f
/Half gs 1 0 0 rg 60 60 100 100 re f
"""

PLAIN = b"""1 0 0 rg 20 20 80 80 re f
"""

OVERPRINT = b"""0.8 0 0 0 k 20 20 100 100 re f
/Op gs 0 0 0.9 0 k 60 60 120 120 re f
"""

TEXT = b"""BT /T1 24 Tf 10 165 Td (Lark 123) Tj ET
BT /T1 12 Tf 10 140 Td (The quick brown fox) Tj 0 -14 Td (jumps over it, gently.) Tj ET
0 0 1 rg BT /T1 8 Tf 10 105 Td (Small text at eight points.) Tj ET
0.8 0 0 rg BT /T1 16 Tf 0.866 0.5 -0.5 0.866 120 20 Tm (Turned) Tj ET
0 g 0 0.5 0 RG 0.8 w BT 1 Tr /T1 28 Tf 10 60 Td (Outline) Tj ET
BT 7 Tr /T1 30 Tf 10 20 Td (CLIP) Tj ET 0 0.6 0 rg 0 0 110 50 re f
"""

TEXT_FACE = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def face_widths(face, first, last):
    """Advances in 1/1000 em of the characters first to last through the face's (3, 1) cmap."""
    tables = {}
    for i in range(struct.unpack(">H", face[4:6])[0]):
        tag, _, offset, length = struct.unpack(">4sIII", face[12 + 16 * i:28 + 16 * i])
        tables[tag] = face[offset:offset + length]
    units = struct.unpack(">H", tables[b"head"][18:20])[0]
    metrics = struct.unpack(">H", tables[b"hhea"][34:36])[0]
    cmap = tables[b"cmap"]
    sub = None
    for i in range(struct.unpack(">H", cmap[2:4])[0]):
        platform, encoding, offset = struct.unpack(">HHI", cmap[4 + 8 * i:12 + 8 * i])
        if (platform, encoding) == (3, 1):
            sub = cmap[offset:]
    segments = struct.unpack(">H", sub[6:8])[0] // 2
    ends = struct.unpack(">%dH" % segments, sub[14:14 + 2 * segments])
    at = 16 + 2 * segments
    starts = struct.unpack(">%dH" % segments, sub[at:at + 2 * segments])
    deltas = struct.unpack(">%dh" % segments, sub[at + 2 * segments:at + 4 * segments])
    ranges_at = at + 4 * segments
    ranges = struct.unpack(">%dH" % segments, sub[ranges_at:ranges_at + 2 * segments])

    def glyph(code):
        for k in range(segments):
            if starts[k] <= code <= ends[k]:
                if ranges[k] == 0:
                    return (code + deltas[k]) & 0xFFFF
                where = ranges_at + 2 * k + ranges[k] + 2 * (code - starts[k])
                g = struct.unpack(">H", sub[where:where + 2])[0]
                return (g + deltas[k]) & 0xFFFF if g else 0
        return 0

    hmtx = tables[b"hmtx"]
    widths = []
    for code in range(first, last + 1):
        g = min(glyph(code), metrics - 1)
        widths.append(round(struct.unpack(">H", hmtx[4 * g:4 * g + 2])[0] * 1000 / units))
    return widths


def build_text():
    """The text page over the embedded face (objects 5 to 7)."""
    with open(TEXT_FACE, "rb") as f:
        face = f.read()
    packed = zlib.compress(face)
    widths = b" ".join(b"%d" % w for w in face_widths(face, 32, 126))
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Contents 4 0 R "
        b"/Resources << /Font << /T1 5 0 R >> >> >>" % (W, H),
        b"<< /Length %d >>\nstream\n%s\nendstream" % (len(TEXT), TEXT),
        b"<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 32 "
        b"/LastChar 126 /Widths [%s] /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>" % widths,
        b"<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 "
        b"/FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 /Ascent 928 /Descent -236 "
        b"/CapHeight 729 /StemV 80 /FontFile2 7 0 R >>",
        b"<< /Length %d /Length1 %d /Filter /FlateDecode >>\nstream\n" % (len(packed), len(face))
        + packed + b"\nendstream",
    ]
    return write(objects)


MATTE = b"""0.5 g 0 0 100 200 re f
q 160 0 0 160 20 20 cm /Im1 Do Q
"""


def build_matte():
    """A 20 x 20 blue image whose soft mask rises from 0 to 1 across it, its samples
    premultiplied towards the red Matte: c' = m + a (c - m)."""
    side = 20
    alpha = bytes(round(255 * x / (side - 1)) for _ in range(side) for x in range(side))
    colour = bytearray()
    for a in alpha:
        t = a / 255
        colour += bytes((round(255 * (1 - t)), 0, round(255 * t)))
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Contents 4 0 R "
        b"/Resources << /XObject << /Im1 5 0 R >> >> >>" % (W, H),
        b"<< /Length %d >>\nstream\n%s\nendstream" % (len(MATTE), MATTE),
        b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
        b"/BitsPerComponent 8 /SMask 6 0 R /Length %d >>\nstream\n" % (side, side, len(colour))
        + bytes(colour) + b"\nendstream",
        b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray "
        b"/BitsPerComponent 8 /Matte [1 0 0] /Length %d >>\nstream\n" % (side, side, len(alpha))
        + alpha + b"\nendstream",
    ]
    return write(objects)


FORM = b"0 0 1 rg 0 0 40 40 re f 1 1 0 rg 10 10 20 20 re f"

SHADINGS = (b"/Shading << "
            b"/Sh1 << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] /Extend [true true] "
            b"/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> "
            b"/Sh2 << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [70 177 0 70 177 60] "
            b"/Extend [true true] "
            b"/Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0.5 0] /N 1 >> >> "
            b"/Sh3 << /ShadingType 2 /ColorSpace /DeviceGray /Coords [10 0 130 0] "
            b"/Extend [true true] /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> "
            b">> ")


def write(objects):
    """The bytes of a document of the given object bodies (object 1 is the catalog)."""
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for o in offsets:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def build(content, resources=b"", group=b"", form=False):
    """A one-page document; with form the page's resources name object 5 as /F1."""
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Contents 4 0 R /Resources << %s%s >>%s >>"
        % (W, H, resources, b"/XObject << /F1 5 0 R >> " if form else b"", group),
        b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content),
    ]
    if form:
        objects.append(b"<< /Type /XObject /Subtype /Form /BBox [0 0 40 40] /Length %d >>\nstream\n"
                       b"%s\nendstream" % (len(FORM), FORM))
    return write(objects)


def build_pages(count):
    """A document of count copies of the rgb page, each its own content stream."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None]
    kids = []
    form_number = 3
    objects.append(b"<< /Type /XObject /Subtype /Form /BBox [0 0 40 40] /Length %d >>\nstream\n"
                   b"%s\nendstream" % (len(FORM), FORM))
    for _ in range(count):
        page_number = len(objects) + 1
        kids.append(b"%d 0 R" % page_number)
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Contents %d 0 R "
                       b"/Resources << %s/XObject << /F1 %d 0 R >> >> >>"
                       % (W, H, page_number + 1, SHADINGS, form_number))
        objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(RGB), RGB))
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(kids), count)
    return write(objects)


DOCUMENTS = {
    "rgb": build(RGB, SHADINGS, form=True),
    "gray": build(GRAY, SHADINGS, form=True),
    "alpha": build(ALPHA, b"/ExtGState << /Half << /Type /ExtGState /ca 0.5 >> >> "),
    "axial": build(AXIAL, SHADINGS),
    "knockout": build(KNOCKOUT, b"/ExtGState << /Half << /Type /ExtGState /ca 0.5 >> >> ",
                      b" /Group << /S /Transparency /K true >>"),
    "plain": build(PLAIN),
    "overprint": build(OVERPRINT, b"/ExtGState << /Op << /Type /ExtGState /OP true /op true "
                                  b"/OPM 1 >> >> "),
    "matte": build_matte(),
}
if os.path.exists(TEXT_FACE):
    DOCUMENTS["text"] = build_text()


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--pages":
        with open(sys.argv[3], "wb") as f:
            f.write(build_pages(int(sys.argv[2])))
        return 0
    folder = sys.argv[1]
    for name, data in DOCUMENTS.items():
        path = os.path.join(folder, name + ".pdf")
        with open(path, "wb") as f:
            f.write(data)
        # qpdf answers 0, or 3 for warnings only.
        if subprocess.run(["qpdf", "--check", path], capture_output=True).returncode not in (0, 3):
            print("qpdf rejects", name, file=sys.stderr)
            return 1
        subprocess.run(["pdftoppm", "-r", "72", "-aa", "no", "-aaVector", "no", "-singlefile",
                        path, os.path.join(folder, name)], check=True)
    if not shutil.which("gs"):
        return 0
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=ppmraw", "-r72",
                    "-dGraphicsAlphaBits=1", "-sOutputFile=" + os.path.join(folder, "matte.gs.ppm"),
                    os.path.join(folder, "matte.pdf")], check=True)
    # Ghostscript's header carries a comment line, which the tests' reader does not take.
    gs_ppm = os.path.join(folder, "matte.gs.ppm")
    with open(gs_ppm, "rb") as f:
        data = f.read()
    with open(gs_ppm, "wb") as f:
        f.write(re.sub(rb"\A(P6\s+)(?:#[^\n]*\n)+", rb"\1", data, count=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
