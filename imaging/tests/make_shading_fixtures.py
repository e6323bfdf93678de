#!/usr/bin/env python3
"""Writes the shading fixtures into a folder:

good.pdf   one page painting shading types 1 to 7, with and without Function (types 1 to 3
           always have one), each in DeviceGray, DeviceRGB and DeviceCMYK; the page's Shading
           resources are named G0, G1, ...; good.txt lists "name class".
cases.pdf  a page whose Shading resources are test cases: shading dictionaries that must build or
           be refused, and one broken twin of every good shading (one rule broken each);
           cases.txt lists "name code [checks]" (code in hex, 0 when it builds).  Checks:
           class=NAME, ext=SE (the extend flags read back), box=x0,y0,x1,y1 or box=none,
           c=N (the mesh data source's colour count).
"""
import os
import struct
import sys

SPACES = [("/DeviceGray", 1), ("/DeviceRGB", 3), ("/DeviceCMYK", 4)]
CLASSES = {1: "FunctionShading", 2: "AxialShading", 3: "RadialShading", 4: "TriangleShading",
           5: "LatticeShading", 6: "CoonsPatchShading", 7: "TensorPatchShading",
           8: "BicubicCoonsPatchShading", 9: "BicubicTensorPatchShading"}

BAD = "2007003E"
WRONG = "20070002"
RANGE = "20070014"
COUNT = "20010018"
POSITIVE = "2001000C"


class Pdf:
    def __init__(self):
        self.objects = {}

    def add(self, body):
        number = len(self.objects) + 5
        self.objects[number] = body if isinstance(body, bytes) else body.encode()
        return "%d 0 R" % number

    def stream(self, dict_text, data):
        return self.add(("<< %s /Length %d >>\nstream\n" % (dict_text, len(data))).encode() +
                        data + b"\nendstream")

    def write(self, path, shadings, content):
        self.objects[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
        self.objects[2] = b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
        names = " ".join("/%s %s" % (name, ref) for name, ref in shadings)
        self.objects[3] = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 600] /Contents 4 0 R "
                           "/Resources << /Shading << %s >> >> >>" % names).encode()
        self.objects[4] = (b"<< /Length %d >>\nstream\n" % len(content) + content +
                           b"\nendstream")
        out = bytearray(b"%PDF-1.6\n%\xe2\xe3\xcf\xd3\n")
        offsets = {}
        for number in sorted(self.objects):
            offsets[number] = len(out)
            out += b"%d 0 obj\n" % number + self.objects[number] + b"\nendobj\n"
        size = max(self.objects) + 1
        xref = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % size
        for number in range(1, size):
            if number in offsets:
                out += b"%010d 00000 n \n" % offsets[number]
            else:
                out += b"0000000000 65535 f \n"
        out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
        with open(path, "wb") as f:
            f.write(out)


def exponential(pdf, outputs):
    return pdf.add("<< /FunctionType 2 /Domain [0 1] /C0 [%s] /C1 [%s] /N 1 >>" %
                   (" ".join(["0"] * outputs), " ".join(["1"] * outputs)))


def two_input(pdf, outputs):
    program = ("{add 2 div" + " dup" * (outputs - 1) + "}").encode()
    return pdf.stream("/FunctionType 4 /Domain [0 1 0 1] /Range [%s]" %
                      " ".join(["0 1"] * outputs), program)


def coord(value):
    return struct.pack(">H", round(value / 100.0 * 65535))


def colour(values):
    return bytes(round(v * 255) for v in values)


SQUARE = [(0, 0), (0, 33), (0, 67), (0, 100), (33, 100), (67, 100), (100, 100), (100, 67),
          (100, 33), (100, 0), (67, 0), (33, 0)]
INNER = [(33, 33), (33, 67), (67, 67), (67, 33)]


def mesh_data(shading_type, c):
    """Vertices of one triangle, a 2 x 2 lattice, or one patch; colours ramp over the corners."""
    corners = [[i / 3.0] * c for i in range(4)]
    if shading_type == 4:
        points = [(0, 0), (100, 0), (50, 100)]
        return b"".join(b"\0" + coord(x) + coord(y) + colour(corners[i])
                        for i, (x, y) in enumerate(points))
    if shading_type == 5:
        points = [(0, 0), (100, 0), (0, 100), (100, 100)]
        return b"".join(coord(x) + coord(y) + colour(corners[i]) for i, (x, y) in enumerate(points))
    points = SQUARE + (INNER if shading_type in (7, 9) else [])
    return (b"\0" + b"".join(coord(x) + coord(y) for x, y in points) +
            b"".join(colour(corner) for corner in corners))


def shading(pdf, shading_type, space, n, function, extra="", mesh=None):
    """A shading of the type; function is the Function entry's text or None.  mesh overrides the
    stream dictionary's bit depths and Decode for types 4 to 9."""
    common = "/ShadingType %d /ColorSpace %s %s" % (shading_type, space, extra)
    if function:
        common += " /Function %s" % function
    if shading_type == 1:
        matrix = "" if "/Matrix" in extra else "/Matrix [100 0 0 100 0 0]"
        return pdf.add("<< %s /Domain [0 1 0 1] %s >>" % (common, matrix))
    if shading_type == 2:
        return pdf.add("<< %s /Coords [0 0 100 0] /Extend [true true] >>" % common)
    if shading_type == 3:
        return pdf.add("<< %s /Coords [50 50 0 50 50 50] /Extend [true true] >>" % common)
    c = 1 if function else n
    keys = {"BitsPerCoordinate": "16", "BitsPerComponent": "8",
            "Decode": "[0 100 0 100 %s]" % " ".join(["0 1"] * c)}
    if shading_type == 5:
        keys["VerticesPerRow"] = "2"
    else:
        keys["BitsPerFlag"] = "8"
    keys.update(mesh or {})
    entries = " ".join("/%s %s" % (k, v) for k, v in keys.items() if v is not None)
    return pdf.stream(common + " " + entries, mesh_data(shading_type, c))


def good_shadings(pdf):
    """(shading type, space, n, function reference or None) of the independent fixture."""
    made = []
    for shading_type in range(1, 8):
        for space, n in SPACES:
            functions = [exponential(pdf, n) if shading_type != 1 else two_input(pdf, n)]
            if shading_type >= 4:
                functions.append(None)
            for function in functions:
                made.append((shading_type, space, n, function))
    return made


def write_good(folder):
    pdf = Pdf()
    shadings, listing, content = [], [], b""
    for i, (shading_type, space, n, function) in enumerate(good_shadings(pdf)):
        name = "G%d" % i
        shadings.append((name, shading(pdf, shading_type, space, n, function)))
        listing.append("%s %s" % (name, CLASSES[shading_type]))
        x, y = 10 + 60 * (i % 6), 10 + 60 * (i // 6)
        content += b"q 0.5 0 0 0.5 %d %d cm 0 0 100 100 re W n /%s sh Q\n" % (x, y,
                                                                           name.encode())
    pdf.write(os.path.join(folder, "good.pdf"), shadings, content)
    with open(os.path.join(folder, "good.txt"), "w") as f:
        f.write("\n".join(listing) + "\n")


def write_cases(folder):
    pdf = Pdf()
    cases = []

    def case(ref, code, checks=""):
        cases.append(("C%d" % len(cases), ref, code, checks))

    f1 = exponential(pdf, 1)
    f2 = exponential(pdf, 2)
    f3 = exponential(pdf, 3)
    f4 = exponential(pdf, 4)
    g3 = two_input(pdf, 3)
    rgb = "/DeviceRGB"

    # Dispatch: types outside 1 to 9, then one of each type.
    for bad_type in (0, 10):
        case(pdf.add("<< /ShadingType %d /ColorSpace /DeviceRGB /Function %s "
                     "/Coords [0 0 1 0] >>" % (bad_type, f3)), WRONG)
    case(pdf.add("<< /ShadingType /Axial /ColorSpace /DeviceRGB /Function %s "
                 "/Coords [0 0 1 0] >>" % f3), WRONG)
    for shading_type in range(1, 10):
        function = g3 if shading_type == 1 else f3
        case(shading(pdf, shading_type, rgb, 3, function), "0",
             "class=" + CLASSES[shading_type])

    # Function rules.
    for shading_type in (1, 2, 3):
        case(shading(pdf, shading_type, rgb, 3, None), BAD)
    case(shading(pdf, 2, rgb, 3, "[%s %s]" % (f1, f1)), BAD)
    case(shading(pdf, 2, rgb, 3, "[%s %s %s]" % (f1, f1, f1)), "0", "class=AxialShading")
    case(shading(pdf, 2, rgb, 3, "[%s %s %s]" % (f1, f1, f3)), BAD)
    case(shading(pdf, 2, rgb, 3, f3), "0", "class=AxialShading")
    case(shading(pdf, 2, rgb, 3, f2), BAD)
    case(shading(pdf, 1, rgb, 3, f3), BAD)
    case(shading(pdf, 2, rgb, 3, "5"), BAD)
    case(shading(pdf, 4, rgb, 3, f2), BAD)

    # Common entries.
    case(shading(pdf, 2, rgb, 3, f3, "/Background [0 0]"), COUNT)
    case(shading(pdf, 2, rgb, 3, f3, "/Background [0 0.5 1]"), "0", "class=AxialShading")
    case(shading(pdf, 2, rgb, 3, f3, "/BBox [100 100 0 0]"), "0", "box=0,0,100,100")
    case(shading(pdf, 2, rgb, 3, f3, "/BBox [0 0 100]"), COUNT)
    case(shading(pdf, 2, rgb, 3, f3), "0", "box=none")
    case(shading(pdf, 2, rgb, 3, f3, "/AntiAlias 1"), "20010011")
    case(shading(pdf, 2, "/Pattern", 3, f3), BAD)

    # Axial ends: explicit, automatic on axis-parallel axes, none on a diagonal.
    def axial(coords, extra):
        return pdf.add("<< /ShadingType 2 /ColorSpace /DeviceRGB /Function %s /Coords [%s] %s >>"
                       % (f3, coords, extra))

    case(axial("0 0 0 100", "/BBox [0 0 50 100]"), "0", "ext=11")
    case(axial("0 0 0 100", "/BBox [0 -10 50 90]"), "0", "ext=01")
    case(axial("0 0 0 100", "/BBox [0 10 50 110]"), "0", "ext=10")
    case(axial("0 100 0 0", "/BBox [0 0 50 100]"), "0", "ext=11")
    case(axial("0 100 0 0", "/BBox [0 -10 50 90]"), "0", "ext=10")
    case(axial("0 0 100 0", "/BBox [0 0 100 50]"), "0", "ext=11")
    case(axial("0 0 100 0", "/BBox [-10 0 90 50]"), "0", "ext=01")
    case(axial("100 0 0 0", "/BBox [-10 0 90 50]"), "0", "ext=10")
    case(axial("0 0 100 100", "/BBox [0 0 100 100]"), "0", "ext=00")
    case(axial("0 0 0 100", "/BBox [0 0 50 100] /Extend [false false]"), "0", "ext=00")
    case(axial("0 0 0 100", "/BBox [0 -10 50 90] /Extend [true false]"), "0", "ext=10")
    case(axial("0 0 0 100", ""), "0", "ext=00")
    case(axial("0 0 0 100", "/Extend [true]"), COUNT)

    # Radial and function-based geometry.
    def radial(coords, extra=""):
        return pdf.add("<< /ShadingType 3 /ColorSpace /DeviceRGB /Function %s /Coords [%s] %s >>"
                       % (f3, coords, extra))

    case(radial("0 0 -1 0 0 10"), BAD)
    case(radial("0 0 0 0 0 -10"), BAD)
    case(radial("0 0 0 0 0 100", "/BBox [0 0 100 100]"), "0", "ext=00")
    case(radial("0 0 0 0 0 100", "/Extend [false true]"), "0", "ext=01")
    case(radial("0 0 0 0 100"), COUNT)
    case(shading(pdf, 1, rgb, 3, g3, "/Matrix [1 2 2 4 0 0]"), BAD)

    # Mesh bit depths, flags, Decode and rows.
    cmyk = "/DeviceCMYK"
    case(shading(pdf, 4, rgb, 3, None, mesh={"BitsPerComponent": "32"}), RANGE)
    case(shading(pdf, 4, rgb, 3, None, mesh={"BitsPerCoordinate": "32"}), "0",
         "class=TriangleShading c=3")
    case(shading(pdf, 4, rgb, 3, None, mesh={"BitsPerCoordinate": "3"}), RANGE)
    case(shading(pdf, 4, rgb, 3, None, mesh={"BitsPerFlag": "1"}), RANGE)
    case(shading(pdf, 4, rgb, 3, None, mesh={"BitsPerFlag": "0"}), POSITIVE)
    case(shading(pdf, 4, rgb, 3, None, mesh={"BitsPerFlag": None}), "20010010")
    case(shading(pdf, 6, cmyk, 4, None), "0", "class=CoonsPatchShading c=4")
    case(shading(pdf, 6, cmyk, 4, None, mesh={"Decode": "[0 100 0 100 0 1 0 1]"}), WRONG)
    case(shading(pdf, 6, cmyk, 4, f4), "0", "class=CoonsPatchShading c=1")
    case(shading(pdf, 6, cmyk, 4, f4, mesh={"Decode": "[0 100 0 100 %s]" % " ".join(["0 1"] * 4)}),
         WRONG)
    case(shading(pdf, 5, rgb, 3, None, mesh={"VerticesPerRow": "1"}), RANGE)
    case(shading(pdf, 5, rgb, 3, None), "0", "class=LatticeShading c=3")
    case(pdf.add("<< /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 "
                 "/BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 1 0 1 0 1 0 1 0 1] >>"), BAD)

    # One broken twin of every good shading.
    for shading_type, space, n, function in good_shadings(pdf):
        if shading_type <= 3:
            case(shading(pdf, shading_type, space, n, None), BAD)
        elif shading_type == 5:
            case(shading(pdf, 5, space, n, function, mesh={"VerticesPerRow": "1"}), RANGE)
        else:
            case(shading(pdf, shading_type, space, n, function, mesh={"BitsPerFlag": "3"}), RANGE)

    pdf.write(os.path.join(folder, "cases.pdf"), [(name, ref) for name, ref, _, _ in cases], b"")
    with open(os.path.join(folder, "cases.txt"), "w") as f:
        for name, _, code, checks in cases:
            f.write(("%s %s %s" % (name, code, checks)).rstrip() + "\n")


def main(folder):
    write_good(folder)
    write_cases(folder)


if __name__ == "__main__":
    main(sys.argv[1])
