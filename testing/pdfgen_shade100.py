"""Shading fixtures for the emulation below level 3: every type painted and as a fill pattern,
DeviceN meshes with a process and a spot colorant, and a Lab mesh."""

import struct

import pdfgen


def _vertex(flag, x, y, components, size=200):
    """A type 4 vertex: 8-bit flag, 16-bit coordinates over [0, size], 8-bit components."""
    scale = 65535 / size
    return struct.pack(">BHH", flag, int(x * scale), int(y * scale)) + bytes(components)


def _triangles(colours, size=200, inset=20):
    """Two triangles covering the square (inset, inset)-(size - inset, size - inset), with one
    colour (a tuple of components) per corner: lower left, lower right, upper left, upper
    right."""
    lo, hi = inset, size - inset
    ll, lr, ul, ur = colours
    return b"".join(_vertex(0, x, y, c, size) for (x, y), c in [
        ((lo, lo), ll), ((hi, lo), lr), ((lo, hi), ul),
        ((hi, lo), lr), ((hi, hi), ur), ((lo, hi), ul)])


DEEP_ORANGE = (b"[/Separation /Deep#20Orange /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
               b"/C0 [0 0 0 0] /C1 [0 0.5 1 0] /N 1 >>]")


def devicen_mesh(names, colours, tint):
    """A type 4 mesh in DeviceN over DeviceCMYK (colorant names as PDF names, corner colours as
    for _triangles, the tint transform as a calculator program) and its tint stream."""
    n = len(names)
    function = pdfgen.stream_object(
        b"/FunctionType 4 /Domain [%s] /Range [0 1 0 1 0 1 0 1]" % (b"0 1 " * n), tint)
    body = pdfgen.stream_object(
        b"/ShadingType 4 /ColorSpace [/DeviceN [" + b" ".join(names) + b"] /DeviceCMYK %s] "
        b"/BitsPerCoordinate 16 /BitsPerComponent 8 /BitsPerFlag 8 "
        b"/Decode [0 200 0 200 " + b"0 1 " * n + b"]", _triangles(colours))
    return body, function


def lab_mesh():
    """A type 4 mesh in Lab (D50 white): a light red, green, blue and a mid gray corner."""
    colours = [(60, 200, 150), (70, 60, 200), (40, 150, 40), (50, 128, 128)]
    return pdfgen.stream_object(
        b"/ShadingType 4 /ColorSpace [/Lab << /WhitePoint [0.9642 1 0.8249] "
        b"/Range [-128 127 -128 127] >>] /BitsPerCoordinate 16 /BitsPerComponent 8 "
        b"/BitsPerFlag 8 /Decode [0 200 0 200 0 100 -128 127 -128 127]", _triangles(colours))


class _Document:
    def __init__(self):
        self.shared, self.pages = [], []

    def add(self, body):
        self.shared.append(body)
        return len(self.shared) + 2

    def sh_page(self, body, extra=None, resources=b"", clip=b"30 30 140 140"):
        if extra is not None:
            body = body % (b"%d 0 R" % self.add(extra))
        self.pages.append({"width": 200, "height": 200,
                           "content": b"q " + clip + b" re W n /S1 sh Q\n",
                           "resources": b"<< /Shading << /S1 %d 0 R >> %s>>" % (
                               self.add(body), resources)})

    def pattern_page(self, body, extra=None):
        if extra is not None:
            body = body % (b"%d 0 R" % self.add(extra))
        pattern = self.add(b"<< /PatternType 2 /Shading %d 0 R >>" % self.add(body))
        self.pages.append({"width": 200, "height": 200,
                           "content": b"/Pattern cs /P1 scn 20 20 160 160 re f\n",
                           "resources": b"<< /Pattern << /P1 %d 0 R >> >>" % pattern})

    def pdf(self):
        return pdfgen.build_shared_pdf(self.shared, self.pages)


def level2_document():
    """The pages the level-2 emulation is checked on: each of the seven types of
    pdfgen.shading_objects painted with sh, then each as a shading pattern; a DeviceN
    [Cyan, Deep Orange] mesh whose spot colour rises from left to right while cyan stays 0
    (printers without the spot colorant paint its raster over cyan's, overprint or not), with
    Deep Orange also a colour space of the page, shown in (60, 60)-(140, 140) so that the
    renderers' CMYK conversions stay within the mean limit; then the Lab mesh."""
    doc = _Document()
    made = pdfgen.shading_objects()
    for t in range(1, 8):
        doc.sh_page(*made[t])
    for t in range(1, 8):
        doc.pattern_page(*made[t])
    doc.sh_page(*devicen_mesh([b"/Cyan", b"/Deep#20Orange"], [(0, 0), (0, 255), (0, 0), (0, 255)],
                              b"{ dup 0.5 mul exch 0 }"),
                resources=b"/ColorSpace << /CS0 %s >> " % DEEP_ORANGE,
                clip=b"60 60 80 80")
    doc.sh_page(lab_mesh())
    return doc.pdf()


def process_document():
    """A DeviceN [Cyan] mesh: cyan falls from left to right."""
    doc = _Document()
    doc.sh_page(*devicen_mesh([b"/Cyan"], [(255,), (0,), (255,), (0,)], b"{ 0 0 0 }"))
    return doc.pdf()
