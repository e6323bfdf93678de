#!/usr/bin/env python3
"""Pages with transparency through the conversion and the flattener, checked against the document
as Ghostscript prints it (-dPrinted) at 72 dpi: under 2% of the pixels may differ, and the text
that no transparency touches must come back from the job as text (ps2pdf, then pdftotext).

    flatten_pages.py CONVERTER OUTDIR [CASE ...]      the table of pages (all cases by default)
    flatten_pages.py --size CONVERTER OUTDIR          the job-size rule
    flatten_pages.py --overprint CONVERTER OUTDIR     overprint simulated, against Ghostscript's
    flatten_pages.py --shapes CONVERTER OUTDIR        the benchmark's page of translucent shapes
                                                      over text, through the render check

prints one line per case and exits non-zero when any case fails.
"""

import math
import os
import subprocess
import sys
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..")
for folder in ("testing", "tools", "bench"):
    sys.path.insert(0, os.path.join(ROOT, folder))
import flatten_fixture  # noqa: E402
import pdfgen  # noqa: E402
import render_check  # noqa: E402

WIDTH, HEIGHT = 300, 300
LIMIT = 0.02

FONT = b"/Font << /FH << /Type /Font /Subtype /Type1 /BaseFont /Helvetica " \
       b"/Encoding /WinAnsiEncoding >> >>"
BLENDS = ["Normal", "Multiply", "Screen", "Overlay", "Darken", "Lighten", "ColorDodge",
          "ColorBurn", "HardLight", "SoftLight", "Difference", "Exclusion", "Hue", "Saturation",
          "Color", "Luminosity"]


def text(x, y, words, size=10):
    return b"BT /FH %d Tf %g %g Td (%s) Tj ET\n" % (size, x, y, words.encode("ascii"))


def circle(cx, cy, r):
    k = 0.5523 * r
    return (b"%g %g m %g %g %g %g %g %g c %g %g %g %g %g %g c %g %g %g %g %g %g c "
            b"%g %g %g %g %g %g c h\n" % (
                cx + r, cy, cx + r, cy + k, cx + k, cy + r, cx, cy + r,
                cx - k, cy + r, cx - r, cy + k, cx - r, cy,
                cx - r, cy - k, cx - k, cy - r, cx, cy - r,
                cx + k, cy - r, cx + r, cy - k, cx + r, cy))


def image(width, height, pixels, space=b"/DeviceRGB", extra=b""):
    return pdfgen.stream_object(
        b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace %s "
        b"/BitsPerComponent 8 /Filter /FlateDecode %s" % (width, height, space, extra),
        zlib.compress(bytes(pixels)))


def photo(n=16):
    """An n x n RGB picture: hue across, brightness down."""
    out = []
    for y in range(n):
        for x in range(n):
            out += [int(255 * x / (n - 1)), int(255 * y / (n - 1)), int(255 * (1 - x / (n - 1)))]
    return out


def photo_cmyk(n=16):
    """An n x n CMYK picture: cyan across, magenta down, some zero inks."""
    return [v for y in range(n) for x in range(n)
            for v in (int(255 * x / (n - 1)), int(255 * y / (n - 1)), 0, 40 if x > y else 0)]


def multiply_group(isolated):
    """A form group: a yellow box, and a cyan one over it in Multiply."""
    return pdfgen.stream_object(
        b"/Type /XObject /Subtype /Form /BBox [0 0 300 300] "
        b"/Group << /S /Transparency %s/CS /DeviceRGB >> "
        b"/Resources << /ExtGState << /M << /BM /Multiply >> >> >>" % (b"/I true " if isolated else b""),
        b"1 1 0 rg 60 60 140 140 re f /M gs 0 1 1 rg 120 100 140 120 re f")


# Cases held to a wider limit, and why. Ghostscript blends a page without a group in the device's
# RGB, as the flattener does, but takes DeviceCMYK into RGB through its own press profile, where
# the colour engine's built-in CMYK profile is a plain separation: a magenta of 0.1 0.7 0 0 is
# 218 110 171 to one and 229 77 255 to the other, and every pixel that mixes the image with the
# CMYK fills beneath it carries that difference. The same page measured with Ghostscript told the
# colour engine's CMYK profile (below) shows the flattening itself.
WIDER = {"soft-masked RGB image on a CMYK page": 0.15}


def case_pages():
    """name -> (shared objects, content, extra resources, words that must stay text)."""
    cases = {}
    body = text(20, 270, "Untouched body text stays text")

    gs = b"/ExtGState << /H << /ca 0.5 >> /Z << /CA 0 >> /F << /ca 0.2 >> >>"
    cases["text over a half box"] = (
        [], body + b"0 0 1 rg 40 80 200 120 re f\n"
        + b"q /H gs 1 0.8 0 rg 60 60 180 100 re f Q\n"
        + text(70, 120, "Over the box", 14), gs, ["Untouched", "Over the box"])

    # Text a translucent box covers prints under it, tinted; translucent text lets its backdrop
    # through. Both are composited, so only the untouched text must come back as text.
    cases["text under a half box"] = (
        [], body + b"0 0.5 0 rg 30 90 240 110 re f 0 0 0.3 rg\n"
        + text(36, 140, "Under the box", 40) + text(36, 96, "Also under", 36)
        + b"q /H gs 0.9 0.1 0.1 rg 30 80 240 100 re f Q\n", gs, ["Untouched"])
    cases["translucent text over a backdrop"] = (
        [], body + b"0.1 0.3 0.9 rg 20 60 260 150 re f 1 1 0 rg 20 160 260 30 re f\n"
        + b"q /H gs 0.8 0 0 rg\n" + text(24, 150, "Half strength", 40) + b"Q\n"
        + b"q /F gs\n" + text(24, 80, "Faint words", 44) + b"Q\n", gs, ["Untouched"])

    cases["photo under ca 0.2"] = (
        [image(16, 16, photo())], body + b"0.9 0.2 0.2 rg 20 20 260 220 re f\n"
        + b"q /F gs 200 0 0 160 50 50 cm /Im1 Do Q\n",
        gs + b" /XObject << /Im1 3 0 R >>", ["Untouched"])

    cases["outline at CA 0"] = (
        [], body + b"0 0 1 rg 20 100 80 80 re f\n"
        + b"q /H gs 1 1 1 rg 60 60 120 80 re f /Z gs 0 0 0 RG 4 w 60 60 120 80 re S Q\n",
        gs, ["Untouched"])

    states = b" ".join(b"/B%d << /BM /%s >>" % (i, name.encode()) for i, name in enumerate(BLENDS))
    content = body + b"0.2 0.6 0.9 rg 10 10 280 240 re f 0.9 0.9 0.1 rg 10 130 280 60 re f\n"
    for i in range(len(BLENDS)):
        x, y = 20 + (i % 4) * 66, 20 + (i // 4) * 58
        content += b"q /B%d gs 0.9 0.3 0.4 rg %d %d 50 44 re f Q\n" % (i, x, y)
    cases["blend modes over a backdrop"] = ([], content, b"/ExtGState << %s >>" % states,
                                            ["Untouched"])

    shading = (b"<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [40 0 260 0] /Extend [true true] "
               b"/Function << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >> >>")
    group = pdfgen.stream_object(
        b"/Type /XObject /Subtype /Form /BBox [0 0 300 300] "
        b"/Group << /S /Transparency /CS /DeviceGray >> /Resources << /Shading << /S1 3 0 R >> >>",
        b"/S1 sh")
    cases["luminosity soft mask with a gradient"] = (
        [shading, group], body + b"0.9 0.9 0.5 rg 10 10 280 240 re f\n"
        + b"q /M gs 0.1 0.2 0.6 rg 30 60 240 120 re f Q\n",
        b"/ExtGState << /M << /SMask << /Type /Mask /S /Luminosity /G 4 0 R >> >> >>",
        ["Untouched"])

    knockout = pdfgen.stream_object(
        b"/Type /XObject /Subtype /Form /BBox [0 0 300 300] "
        b"/Group << /S /Transparency /K true /I true >> "
        b"/Resources << /ExtGState << /H << /ca 0.5 >> >> >>",
        b"/H gs 1 0 0 rg " + circle(120, 120, 60) + b"f 0 1 0 rg " + circle(180, 120, 60)
        + b"f 0 0 1 rg " + circle(150, 170, 60) + b"f")
    cases["knockout group of three circles"] = (
        [knockout], body + b"0.8 0.8 0.8 rg 10 10 280 40 re f\n/K Do\n",
        b"/XObject << /K 3 0 R >>", ["Untouched"])

    cases["isolated group with a Multiply child"] = (
        [multiply_group(True)], body + b"1 0 1 rg 10 10 280 120 re f\n/G Do\n",
        b"/XObject << /G 3 0 R >>", ["Untouched"])

    # Without /I the Multiply child blends with the page beneath the group, not with the group's
    # yellow alone; drawn again at half alpha, the group must take the backdrop's contribution
    # back out before it is composed.
    cases["non-isolated group with a Multiply child"] = (
        [multiply_group(False)], body + b"1 0 1 rg 10 10 280 120 re f 0.2 0.8 0.3 rg 10 130 280 120 re f\n"
        + b"q 0.7 0 0 0.7 -30 -30 cm /G Do Q q /H gs 0.7 0 0 0.7 110 80 cm /G Do Q\n",
        b"/ExtGState << /H << /ca 0.5 >> >> /XObject << /G 3 0 R >>", ["Untouched"])

    mask = image(16, 16, [int(255 * x / 15) for y in range(16) for x in range(16)],
                 b"/DeviceGray")
    cases["soft-masked RGB image on a CMYK page"] = (
        [mask, image(16, 16, photo(), extra=b"/SMask 3 0 R")],
        body + b"0.1 0.7 0 0 k 20 20 260 220 re f 0 0 0.8 0.1 k 60 60 100 100 re f\n"
        + b"q 200 0 0 160 50 50 cm /Im1 Do Q\n",
        b"/XObject << /Im1 4 0 R >>", ["Untouched"])

    # A tiling pattern and a mesh shading that a translucent box covers are composited with it.
    tile = pdfgen.stream_object(
        b"/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] "
        b"/XStep 20 /YStep 20 /Resources << >>",
        b"1 0 0 rg 0 0 10 10 re f 0 0 1 rg 10 10 10 10 re f 0.2 0.8 0.2 rg 12 2 6 6 re f")
    cases["tiling pattern under a half box"] = (
        [tile], body + b"/Pattern cs /P1 scn 30 50 240 160 re f\n"
        + b"q /H gs 1 1 0 rg 80 90 160 80 re f Q\n",
        gs + b" /Pattern << /P1 3 0 R >>", ["Untouched"])
    # Free-form triangles, 8-bit flags, 16-bit coordinates over 0..300, RGB.
    vertices = [(0, 40, 40, (255, 0, 0)), (0, 260, 60, (0, 255, 0)), (0, 120, 230, (0, 0, 255)),
                (2, 280, 220, (255, 255, 0))]
    data = b"".join(bytes([f]) + int(x * 65535 / 300).to_bytes(2, "big")
                    + int(y * 65535 / 300).to_bytes(2, "big") + bytes(c)
                    for f, x, y, c in vertices)
    mesh = pdfgen.stream_object(
        b"/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 "
        b"/BitsPerFlag 8 /Decode [0 300 0 300 0 1 0 1 0 1]", data)
    cases["mesh shading under a half box"] = (
        [mesh], body + b"/S1 sh\n" + b"q /H gs 1 1 1 rg 70 70 150 100 re f Q\n",
        gs + b" /Shading << /S1 3 0 R >>", ["Untouched"])

    # A Coons patch whose colours are a function's parameter: 12 boundary points, 4 corner values.
    boundary = [(40, 40), (40, 120), (60, 200), (50, 260), (120, 250), (200, 270), (260, 250),
                (250, 170), (270, 90), (260, 30), (180, 50), (110, 20)]
    coons = (bytes([0]) + b"".join(int(x * 65535 / 300).to_bytes(2, "big")
                                   + int(y * 65535 / 300).to_bytes(2, "big") for x, y in boundary)
             + bytes([0, 85, 170, 255]))
    patch = pdfgen.stream_object(
        b"/ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 "
        b"/BitsPerFlag 8 /Decode [0 300 0 300 0 1] /Function << /FunctionType 2 /Domain [0 1] "
        b"/C0 [1 0 0] /C1 [0 0.5 1] /N 1 >>", coons)
    cases["Coons patch under a half box"] = (
        [patch], body + b"/S1 sh\n" + b"q /H gs 0 0 0 rg 90 90 120 100 re f Q\n",
        gs + b" /Shading << /S1 3 0 R >>", ["Untouched"])

    # The two variants of the field report: a page-layout cover and a blurred shadow.
    cover = image(2, 2, [255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0])
    cases["cover with alpha"] = (
        [cover], body + b"0 0 1 rg 20 100 80 80 re f "
        + b"q /H gs 1 1 1 rg 60 60 120 80 re f /Z gs 0 0 0 RG 4 w 60 60 120 80 re S Q "
        + b"q /F gs 120 0 0 40 20 10 cm /Im1 Do Q\n",
        gs + b" /XObject << /Im1 3 0 R >>", ["Untouched"])
    shadow_shading = (b"<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [20 0 180 0] "
                      b"/Extend [true true] /Function << /FunctionType 2 /Domain [0 1] "
                      b"/C0 [1] /C1 [0] /N 1 >> >>")
    shadow = pdfgen.stream_object(
        b"/Type /XObject /Subtype /Form /BBox [0 0 200 200] "
        b"/Group << /S /Transparency /CS /DeviceGray >> /Resources << /Shading << /S1 3 0 R >> >>",
        b"/S1 sh")
    cases["blurred shadow"] = (
        [shadow_shading, shadow], body + b"q /M gs 0 g 20 60 160 80 re f Q\n",
        b"/ExtGState << /M << /SMask << /Type /Mask /S /Luminosity /G 4 0 R >> >> >>",
        ["Untouched"])

    # The soft-masked image again, with DeviceCMYK read through the colour engine's own profile
    # on both sides.
    cases["soft-masked RGB image on a CMYK page, one CMYK profile"] = cases[
        "soft-masked RGB image on a CMYK page"]

    # Without /I each circle of a knockout group multiplies into the page beneath the group, not
    # into the circles before it; drawn again at half alpha, the backdrop comes back out first.
    knockout_over_page = pdfgen.stream_object(
        b"/Type /XObject /Subtype /Form /BBox [0 0 300 300] /Group << /S /Transparency /K true >> "
        b"/Resources << /ExtGState << /M << /BM /Multiply /ca 0.8 >> >> >>",
        b"/M gs 0 1 1 rg " + circle(110, 110, 55) + b"f 1 0 1 rg " + circle(165, 110, 55)
        + b"f 1 1 0 rg " + circle(137, 155, 55) + b"f")
    cases["non-isolated knockout group"] = (
        [knockout_over_page],
        body + b"1 0.9 0.2 rg 10 10 280 120 re f 0.3 0.6 1 rg 10 130 280 120 re f\n"
        + b"q 0.8 0 0 0.8 -40 -30 cm /K Do Q q /H gs 0.8 0 0 0.8 90 60 cm /K Do Q\n",
        b"/ExtGState << /H << /ca 0.5 >> >> /XObject << /K 3 0 R >>", ["Untouched"])
    return cases


# Cases whose reference and job Ghostscript renders with the colour engine's built-in CMYK profile.
ENGINE_CMYK = {"soft-masked RGB image on a CMYK page, one CMYK profile"}


def engine_cmyk_profile(outdir):
    """The colour engine's built-in CMYK profile, written out of its generated source."""
    path = os.path.join(outdir, "engine_cmyk.icc")
    if not os.path.exists(path):
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                              "hueko", "builtin_profiles.inc")
        with open(source) as f:
            text = f.read()
        at = text.index("kBuiltinCMYK")
        body = text[text.index("{", at) + 1:text.index("}", at)]
        with open(path, "wb") as f:
            f.write(bytes(int(v, 16) for v in body.replace(",", " ").split()))
    return path


def overprint_pages():
    """name -> (shared objects, content, extra resources, words that must stay text): CMYK marks
    with overprint on in mode 1 leave the inks they give as 0 as they were."""
    body = text(20, 280, "Untouched body text stays text")
    states = b"/O << /OP true /op true /OPM 1 >> /N << /OP true /op true /OPM 0 >>"
    op = b"/ExtGState << %s >>" % states
    # Gold and Teal spots; a DeviceN of Magenta and Gold.
    gold = (b"[/Separation /Gold /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
            b"/C0 [0 0 0 0] /C1 [0 0.3 1 0.1] /N 1 >>]")
    spots = (b" /ColorSpace << /Sg " + gold + b" /St [/Separation /Teal /DeviceCMYK "
             b"<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0.8 0 0.4 0] /N 1 >>] "
             b"/Dn [/DeviceN [/Magenta /Gold] /DeviceCMYK 3 0 R] >>")
    # A form group (isolated or not) of a magenta box and a yellow one overprinting it and the
    # page's cyan beneath.
    def op_group(isolated):
        return pdfgen.stream_object(
            b"/Type /XObject /Subtype /Form /BBox [0 0 300 300] "
            b"/Group << /S /Transparency %s>> /Resources << /ExtGState << /O << /OP true /op true "
            b"/OPM 1 >> >> >>" % (b"/I true " if isolated else b""),
            b"0 0.7 0 0 k 40 40 100 60 re f /O gs 0 0 0.9 0 k 100 30 140 60 re f")
    fade = (b"<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [40 0 260 0] /Extend [true true] "
            b"/Function << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0.2] /N 1 >> >>")
    fade_group = pdfgen.stream_object(
        b"/Type /XObject /Subtype /Form /BBox [0 0 300 300] "
        b"/Group << /S /Transparency /CS /DeviceGray >> /Resources << /Shading << /S1 3 0 R >> >>",
        b"/S1 sh")
    # m g -> 0, m + 0.3 g, g, 0.1 g
    tint = pdfgen.stream_object(b"/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1]",
                                b"{ dup 0.3 mul 3 -1 roll add exch dup 0.1 mul 0 4 1 roll }")
    return {
        "overprinting process colours": (
            [], body + b"0.8 0 0 0 k 20 20 160 160 re f\n"
            + b"q /O gs 0 0 0.9 0 k 100 60 160 160 re f 0 0.7 0 0.2 k 40 120 60 60 re f\n"
            + b"0 0.6 0.6 0 K 6 w 30 30 m 260 250 l S Q\n", op, ["Untouched"]),
        # Mode 0 paints every ink, zeros included: nothing shows through.
        "overprint in mode 0": (
            [], body + b"0.8 0 0 0 k 20 20 160 160 re f\n"
            + b"q /N gs 0 0 0.9 0 k 100 60 160 160 re f Q\n", op, ["Untouched"]),
        "overprint over gray and RGB": (
            [], body + b"0.6 g 20 20 120 200 re f 0.9 0.5 0.1 rg 140 20 140 200 re f\n"
            + b"q /O gs 0 0.8 0 0 k 60 60 180 120 re f Q\n", op, ["Untouched"]),
        # Black text set to overprint, as print layouts do, keeps the tint beneath it.
        "overprinting text": (
            [], body + b"0.6 0 0.2 0 k 20 40 260 180 re f\n"
            + b"q /O gs 0 0 0 0.7 k\n" + text(30, 150, "Overprinting", 44)
            + b"0 0.8 0 0 k\n" + text(30, 80, "In magenta", 44) + b"Q\n", op, ["Untouched"]),
        # A spot ink lies on its own plate: overprinting, it keeps the process inks beneath it
        # whatever the mode, and process or RGB colours overprinting it keep it.
        "spot colours over process inks": (
            [tint], body + b"0.8 0 0 0 k 20 20 120 220 re f 0 0 0.5 0.4 k 140 20 140 100 re f\n"
            + b"q /O gs /Sg cs 1 scn 100 40 160 60 re f 0.5 scn 100 120 160 40 re f\n"
            + b"/N gs /St cs 1 scn 60 170 200 40 re f Q\n", op + spots, ["Untouched"]),
        "process colours over a spot ink": (
            [tint], body + b"/Sg cs 1 scn 20 20 260 220 re f /St cs 0.7 scn 20 160 260 60 re f\n"
            + b"q /N gs 0.8 0 0 0 k 40 40 80 200 re f /O gs 0 0.6 0 0 k 140 40 60 200 re f\n"
            + b"0.2 0.5 0.9 0.1 k 220 40 50 200 re f /Sg cs 0.3 scn 40 100 220 30 re f Q\n",
            op + spots, ["Untouched"]),
        "DeviceN over process inks": (
            [tint], body + b"0.7 0 0.3 0 k 20 20 260 220 re f\n"
            + b"q /O gs /Dn cs 0.5 1 scn 60 60 180 60 re f 0 0.4 scn 60 140 180 60 re f Q\n",
            op + spots, ["Untouched"]),
        # Inside a group, what lies beneath is the group's own marks, and in a non-isolated one
        # the backdrop too; the group is then composed as it would be without overprint.
        "overprint inside groups": (
            [op_group(True), op_group(False)], body + b"0.8 0 0 0 k 20 20 260 240 re f\n"
            + b"q 1 0 0 1 0 0 cm /Gi Do Q q /H gs 1 0 0 1 0 130 cm /Gn Do Q\n",
            b"/ExtGState << %s /H << /ca 0.6 >> >> /XObject << /Gi 3 0 R /Gn 4 0 R >>" % states,
            ["Untouched"]),
        # A Gold picture and a Gold shading overprinting process inks keep them; a CMYK
        # picture and shading overprinting Gold keep Gold (and paint every process ink, their
        # zero samples too).
        "spot images and shadings": (
            [tint, image(16, 16, [int(255 * (x + y) / 30) for y in range(16) for x in range(16)],
                         gold)], body + b"0.8 0 0 0 k 20 20 260 220 re f\n"
            + b"q /O gs 120 0 0 100 40 130 cm /Im1 Do Q\n"
            + b"q /O gs 40 30 220 80 re W n /Sh1 sh Q\n",
            b"/ExtGState << %s >> /XObject << /Im1 4 0 R >> "
            b"/Shading << /Sh1 << /ShadingType 2 /ColorSpace %s /Coords [40 0 260 0] "
            b"/Function << /FunctionType 2 /Domain [0 1] /C0 [0.1] /C1 [1] /N 1 >> >> >>"
            % (states, gold), ["Untouched"]),
        "process images and shadings over a spot ink": (
            [tint, image(16, 16, photo_cmyk(), b"/DeviceCMYK")],
            body + b"/Gold cs 1 scn 20 20 260 220 re f\n"
            + b"q /O gs 120 0 0 100 40 130 cm /Im1 Do Q\n"
            + b"q /O gs 40 30 220 80 re W n /Sh1 sh Q\n",
            b"/ExtGState << %s >> /XObject << /Im1 4 0 R >> /ColorSpace << /Gold %s >> "
            b"/Shading << /Sh1 << /ShadingType 2 /ColorSpace /DeviceCMYK /Coords [40 0 260 0] "
            b"/Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 0.6 0] /C1 [0.9 0 0 0] /N 1 >> "
            b">> >>" % (states, gold), ["Untouched"]),
        # Past the spot plates a port keeps, a colourant adds its process inks; None paints
        # nothing.
        "eleven spot colours and None": (
            [], body + b"0.5 0 0 0 k 20 20 260 220 re f /O gs\n" + b"".join(
                b"/S%d cs 0.8 scn %d 20 30 220 re f\n" % (i, 20 + 22 * i) for i in range(11))
            + b"/None cs 1 scn 20 100 260 40 re f\n",
            b"/ExtGState << %s >> /ColorSpace << %s /None [/Separation /None /DeviceCMYK "
            b"<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 1 1 1] /N 1 >>] >>" % (
                states, b"".join(
                    b"/S%d [/Separation /Spot%d /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                    b"/C0 [0 0 0 0] /C1 [0 %g %g 0] /N 1 >>] " % (i, i, 0.05 * i, 0.5 - 0.04 * i)
                    for i in range(11))), ["Untouched"]),
        "overprint under a soft mask": (
            [fade, fade_group], body + b"0.8 0 0 0 k 20 20 260 220 re f\n"
            + b"q /O gs /M gs 0 0 0.9 0 k 40 40 220 180 re f Q\n",
            b"/ExtGState << %s /M << /SMask << /Type /Mask /S /Luminosity /G 4 0 R >> >> >>"
            % states, ["Untouched"]),
    }


def write_case(path, shared, content, resources):
    page = {"width": WIDTH, "height": HEIGHT, "content": content,
            "resources": b"<< " + FONT + b" " + resources + b" >>"}
    with open(path, "wb") as f:
        f.write(pdfgen.build_shared_pdf(shared, [page]))


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)


def render(path, out, printed, extra=()):
    args = ["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=ppmraw", "-r72",
            "-dDEVICEWIDTHPOINTS=%d" % WIDTH, "-dDEVICEHEIGHTPOINTS=%d" % HEIGHT, "-dFIXEDMEDIA",
            "-sOutputFile=" + out]
    if printed:
        args.append("-dPrinted")
    r = run(args + list(extra) + [path])
    if r.returncode != 0:
        raise RuntimeError("gs failed on %s: %s" % (path, r.stdout.decode(errors="replace")))
    with open(out, "rb") as f:
        data = f.read()
    # P6, width, height, maxval (comments between), then the samples.
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    return int(fields[1]), int(fields[2]), data[at + 1:]


def differing(a, b):
    """The share of pixels whose channels differ by more than a rendering's rounding."""
    if a[0] != b[0] or a[1] != b[1]:
        return 1.0
    pa, pb = a[2], b[2]
    count = a[0] * a[1]
    bad = 0
    for i in range(count):
        j = 3 * i
        if max(abs(pa[j] - pb[j]), abs(pa[j + 1] - pb[j + 1]), abs(pa[j + 2] - pb[j + 2])) > 24:
            bad += 1
    return bad / count


def convert(converter, pdf, ps, options=()):
    r = run([converter] + list(options) + [pdf, ps])
    if r.returncode != 0:
        raise RuntimeError("conversion failed: %s" % r.stdout.decode(errors="replace"))


def job_text(ps, outdir, stem):
    pdf = os.path.join(outdir, stem + ".back.pdf")
    r = run(["ps2pdf", ps, pdf])
    if r.returncode != 0:
        raise RuntimeError("ps2pdf failed: %s" % r.stdout.decode(errors="replace"))
    return run(["pdftotext", pdf, "-"]).stdout.decode(errors="replace")


def check_case(converter, outdir, name, case, overprint=False):
    shared, content, resources, words = case
    stem = name.replace(" ", "_")
    pdf = os.path.join(outdir, stem + ".pdf")
    ps = os.path.join(outdir, stem + ".ps")
    write_case(pdf, shared, content, resources)
    convert(converter, pdf, ps, ["--simulate-overprint"] if overprint else [])
    want = ["-dOverprint=/simulate"] if overprint else []
    profile = ["-sDefaultCMYKProfile=" + engine_cmyk_profile(outdir)] if name in ENGINE_CMYK else []
    share = differing(render(pdf, os.path.join(outdir, stem + ".want.ppm"), True, want + profile),
                      render(ps, os.path.join(outdir, stem + ".got.ppm"), False, profile))
    found = job_text(ps, outdir, stem)
    missing = [w for w in words if w not in found]
    ok = share < WIDER.get(name, LIMIT) and not missing
    print("%s %s: %.2f%% of pixels differ%s" % ("ok  " if ok else "FAIL", name, 100 * share,
                                               ", text lost: %s" % missing if missing else ""))
    return ok


def size_rule(converter, outdir):
    """A page of body text with one small box: the job with the box at ca 0.5 is at most 1.5
    times the job with the box opaque."""
    lines = b"".join(text(20, 280 - 12 * i, "Line %d of the body text that stays text" % i, 9)
                     for i in range(22))
    sizes = []
    for alpha in (b"1", b"0.5"):
        pdf = os.path.join(outdir, "size_%s.pdf" % alpha.decode())
        ps = pdf[:-4] + ".ps"
        write_case(pdf, [], lines + b"q /A gs 1 0 0 rg 200 20 40 30 re f Q\n",
                   b"/ExtGState << /A << /ca %s >> >>" % alpha)
        convert(converter, pdf, ps)
        sizes.append(os.path.getsize(ps))
    ratio = sizes[1] / sizes[0]
    ok = ratio <= 1.5
    print("%s job size: %d bytes transparent, %d opaque, ratio %.2f" % (
        "ok  " if ok else "FAIL", sizes[1], sizes[0], ratio))
    # Overlapping translucent circles over most of the page make one region, imaged at the
    # flattener's 300 dpi: its samples go into the job compressed (whatever the raw-samples
    # choice), far below their raw size.
    circles = b"".join(b"%g %g %g rg " % (i / 12, 1 - i / 12, 0.5) + circle(60 + 15 * i, 150, 45)
                       + b"f\n" for i in range(12))
    pdf = os.path.join(outdir, "size_circles.pdf")
    write_case(pdf, [], lines + b"q /A gs\n" + circles + b"Q\n", b"/ExtGState << /A << /ca 0.5 >> >>")
    convert(converter, pdf, pdf[:-4] + ".ps")
    raw = 3 * (290 * 300 // 72) * (90 * 300 // 72)
    size = os.path.getsize(pdf[:-4] + ".ps")
    compressed = size * 4 < raw
    print("%s region job: %d bytes, raw region samples %d" % (
        "ok  " if compressed else "FAIL", size, raw))
    return ok and compressed


def shapes_page(converter, outdir):
    """The benchmark's page (50 translucent shapes over 40 lines of text) passes the render check
    at 72 dpi against the document as Ghostscript prints it, and every line comes back as text:
    each reaches beyond the shapes over it, so its show is kept outside their regions."""
    pdf = os.path.join(outdir, "shapes.pdf")
    ps = os.path.join(outdir, "shapes.ps")
    with open(pdf, "wb") as f:
        f.write(pdfgen.build_shared_pdf([], [flatten_fixture.page()]))
    convert(converter, pdf, ps)
    size = ["-r72", "-dFIXEDMEDIA", "-dDEVICEWIDTHPOINTS=612", "-dDEVICEHEIGHTPOINTS=792"]
    images = []
    for source, out, extra in ((pdf, "shapes.want.ppm", ["-dPrinted"]), (ps, "shapes.got.ppm", [])):
        out = os.path.join(outdir, out)
        r = run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=ppmraw",
                 "-sOutputFile=" + out] + size + extra + [source])
        if r.returncode != 0:
            raise RuntimeError("gs failed on %s: %s" % (source, r.stdout.decode(errors="replace")))
        images.append(render_check.read_ppm(out))
    share, mean = render_check.compare(images[1], images[0])
    found = job_text(ps, outdir, "shapes")
    lost = [i for i in range(flatten_fixture.LINES) if flatten_fixture.line_text(i) not in found]
    ok = share >= render_check.CLOSE_SHARE and mean <= render_check.MEAN_LIMIT and not lost
    print("%s shapes over text: %.2f%% of pixels close, mean difference %.2f%s" % (
        "ok  " if ok else "FAIL", 100 * share, mean, ", lines lost: %s" % lost if lost else ""))
    return ok


def main(argv):
    if len(argv) >= 3 and argv[0] == "--size":
        return 0 if size_rule(argv[1], argv[2]) else 1
    if len(argv) >= 3 and argv[0] == "--shapes":
        try:
            return 0 if shapes_page(argv[1], argv[2]) else 1
        except (RuntimeError, render_check.ToolError) as e:
            print("FAIL shapes over text: %s" % e)
            return 1
    overprint = len(argv) >= 3 and argv[0] == "--overprint"
    if overprint:
        argv = argv[1:]
    converter, outdir = argv[0], argv[1]
    cases = overprint_pages() if overprint else case_pages()
    names = argv[2:] or list(cases)
    ok = True
    for name in names:
        try:
            ok = check_case(converter, outdir, name, cases[name], overprint) and ok
        except RuntimeError as e:
            print("FAIL %s: %s" % (name, e))
            ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
