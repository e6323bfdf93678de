"""Graphics as producers of real documents write them: shadings with a non-default Domain painted
with sh inside a clip and as shading patterns, stitching functions with one bound too many,
DeviceN spaces with NChannel attributes or a repeated colorant, a Separation over Lab, a
function-based RGB shading and calibrated spaces with a black point. Each document is one 200 x 200 page; documents() names them."""

import pdfgen

_STITCH_50 = (b"<< /FunctionType 3 /Domain [0 50] /Bounds [25] /Encode [0 1 0 1] /Functions [ "
              b"<< /FunctionType 2 /Domain [0 50] /C0 [1 0 0] /C1 [0 1 0] /N 1 >> "
              b"<< /FunctionType 2 /Domain [0 50] /C0 [0 1 0] /C1 [0 0 1] /N 1 >> ] >>")
_EXP_50 = b"<< /FunctionType 2 /Domain [0 50] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>"


def _one_page(shared, content, resources):
    return pdfgen.build_shared_pdf(shared, [{"content": content, "resources": resources}])


def domain_document(kind, paint, function):
    """A radial or axial shading over Domain [0 50] with a stitching or exponential function,
    painted with sh inside a clip or as a shading pattern."""
    fn = _STITCH_50 if function == "stitch" else _EXP_50
    coords = b"/Coords [100 100 0 100 100 80]" if kind == "radial" else b"/Coords [20 0 180 0]"
    shading = b"<< /ShadingType %d /ColorSpace /DeviceRGB %s /Domain [0 50] " \
              b"/Extend [true false] /Function %s >>" % (3 if kind == "radial" else 2, coords, fn)
    if paint == "sh":
        return _one_page([shading], b"q 20 20 160 160 re W n /Sh1 sh Q",
                         b"<< /Shading << /Sh1 3 0 R >> >>")
    return _one_page([b"<< /PatternType 2 /Shading %s >>" % shading],
                     b"/Pattern cs /P1 scn 20 20 160 160 re f",
                     b"<< /Pattern << /P1 3 0 R >> >>")


def stitching_document(bounds):
    """An axial red-green-blue shading whose stitching function has the given Bounds."""
    fn = (b"<< /FunctionType 3 /Domain [0 1] /Bounds %s /Encode [0 1 0 1] /Functions [ "
          b"<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 1 0] /N 1 >> "
          b"<< /FunctionType 2 /Domain [0 1] /C0 [0 1 0] /C1 [0 0 1] /N 1 >> ] >>" % bounds)
    shading = (b"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [20 0 180 0] "
               b"/Extend [true true] /Function 3 0 R >>")
    return _one_page([fn, shading], b"q 20 20 160 160 re W n /Sh1 sh Q",
                     b"<< /Shading << /Sh1 4 0 R >> >>")


_DEVICEN_KINDS = {
    "process": (b"[/Black /Black]", b"<< /Subtype /NChannel /Process << /ColorSpace /DeviceCMYK "
                b"/Components [/Cyan /Magenta /Yellow /Black] >> /Colorants << >> >>"),
    "nchannel": (b"[/A /B]", b"<< /Subtype /NChannel >>"),
    "duplicate": (b"[/A /A]", b""),
    "control": (b"[/A /B]", b""),
}


def devicen_document(kind):
    """A square filled in a two-colorant DeviceN space over DeviceRGB whose tint transform
    gives dark blue, the space as kind says (see _DEVICEN_KINDS)."""
    names, attributes = _DEVICEN_KINDS[kind]
    tint = pdfgen.stream_object(b"/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]",
                                b"{ pop pop 0 0 0.5 }")
    space = b"[ /DeviceN %s /DeviceRGB 3 0 R %s ]" % (names, attributes)
    return _one_page([tint, space], b"/CS1 cs .5 .5 scn 20 20 160 160 re f",
                     b"<< /ColorSpace << /CS1 4 0 R >> >>")


def separation_lab_document():
    """A square in a Separation whose alternate is Lab."""
    lab = b"[ /Lab << /Range [ -128 127 -128 127 ] /WhitePoint [ 0.9504 1 1.0888 ] >> ]"
    space = (b"[ /Separation /Spot#20LB 3 0 R << /C0 [ 100 0 0 ] /C1 [ 50 -30 -40 ] "
             b"/Domain [ 0 1 ] /FunctionType 2 /N 1 /Range [ 0 100 -128 127 -128 127 ] >> ]")
    return _one_page([lab, space], b"/CS1 cs 1 sc 20 20 160 160 re f",
                     b"<< /ColorSpace << /CS1 4 0 R >> >>")


def function_shading_document():
    """A function-based RGB shading (x, y) -> (x, y, 0.5) over a 160-point square."""
    fn = pdfgen.stream_object(b"/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]",
                              b"{ 0.5 }")
    shading = (b"<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] "
               b"/Matrix [160 0 0 160 20 20] /Function 3 0 R >>")
    return _one_page([fn, shading], b"q 20 20 160 160 re W n /Sh1 sh Q",
                     b"<< /Shading << /Sh1 4 0 R >> >>")


def black_point_document():
    """Squares in CalRGB and CalGray spaces with a BlackPoint away from zero: the job carries the
    point at levels 2 and 3, and the host's level-1 conversion must agree with what an interpreter
    makes of it."""
    rgb = (b"[ /CalRGB << /WhitePoint [ 0.9505 1 1.089 ] /BlackPoint [ 0.1 0.1 0.1 ] "
           b"/Gamma [ 2.2 2.2 2.2 ] >> ]")
    gray = (b"[ /CalGray << /WhitePoint [ 0.9505 1 1.089 ] /BlackPoint [ 0.05 0.05 0.05 ] "
            b"/Gamma 2.2 >> ]")
    return _one_page([rgb, gray], b"/CS1 cs 0.2 0.4 0.6 sc 20 20 75 160 re f "
                     b"/CS2 cs 0.3 sc 105 20 75 160 re f",
                     b"<< /ColorSpace << /CS1 3 0 R /CS2 4 0 R >> >>")


def black_generation_document():
    """RGB fills, a stroke and a stencil-mask inline image under an ExtGState with sampled black
    generation and under-colour removal functions, as dvips-made pages set them."""
    bg = pdfgen.stream_object(b"/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] "
                              b"/BitsPerSample 8", bytes([0, 255]))
    ucr = pdfgen.stream_object(b"/FunctionType 0 /Domain [0 1] /Range [-1 1] /Size [2] "
                               b"/BitsPerSample 8", bytes([128, 200]))
    content = (b"/GS1 gs 0.961 0.871 0.702 rg 0 0 200 200 re f "
               b"0 0 1 RG 4 w 20 20 m 180 180 l S "
               b"1 g q 120 0 0 -60 40 130 cm BI /IM true /W 1 /H 1 /BPC 1 ID \x00 EI Q "
               b"1 0 0 rg 40 40 60 60 re f")
    return _one_page([bg, ucr, b"<< /Type /ExtGState /BG 3 0 R /UCR 4 0 R /TR /Identity >>"],
                     content, b"<< /ExtGState << /GS1 5 0 R >> >>")


def documents():
    """Name to document bytes."""
    out = {}
    for kind in ("radial", "axial"):
        for paint in ("sh", "pattern"):
            for function in ("stitch", "exp"):
                out["domain-%s-%s-%s" % (kind, paint, function)] = domain_document(
                    kind, paint, function)
    out["stitch-extra"] = stitching_document(b"[0.5 1]")
    out["stitch-ok"] = stitching_document(b"[0.5]")
    for kind in _DEVICEN_KINDS:
        out["devicen-" + kind] = devicen_document(kind)
    out["separation-lab"] = separation_lab_document()
    out["function-shading"] = function_shading_document()
    out["black-point"] = black_point_document()
    out["black-generation"] = black_generation_document()
    return out


def write_documents(outdir):
    for name, data in documents().items():
        with open("%s/%s.pdf" % (outdir, name), "wb") as f:
            f.write(data)


# ---- Annotations: subtype x flags x appearance ----

ANNOT_KINDS = ("Square", "FreeText", "Typewriter", "Screen")
ANNOT_FLAGS = (0, 4, 4 | 2, 4 | 32, 2, 32)  # none, Print, Print+Hidden, Print+NoView, Hidden, NoView


def annotation_cells():
    """(kind, flags, appearance, x, y) of every cell of the table: 40 x 40 squares 50 apart."""
    cells = []
    row = 0
    for kind in ANNOT_KINDS:
        for appearance in (True, False):
            for column, flags in enumerate(ANNOT_FLAGS):
                cells.append((kind, flags, appearance, 20 + 50 * column, 20 + 50 * row))
            row += 1
    return cells


def annotation_prints(kind, flags, appearance):
    """Whether a print job shows the annotation: typewriter FreeText and Screen annotations
    whenever they have an appearance; the others with an appearance, the Print flag and not
    Hidden."""
    if not appearance:
        return False
    if kind in ("Typewriter", "Screen"):
        return True
    return bool(flags & 4) and not flags & 2


def annotation_table_document():
    """One page of annotation_cells(), each appearance a red square over its whole Rect."""
    annotations = []
    for kind, flags, appearance, x, y in annotation_cells():
        annot = {"subtype": "FreeText" if kind == "Typewriter" else kind,
                 "rect": (x, y, x + 40, y + 40), "flags": flags, "bbox": (0, 0, 40, 40)}
        if kind == "Typewriter":
            annot["extra"] = b"/IT /FreeTextTypewriter /DA (0 g /Helv 12 Tf)"
        elif kind == "FreeText":
            annot["extra"] = b"/DA (0 g /Helv 12 Tf)"
        if appearance:
            annot["ap"] = (1, 0, 0)
        annotations.append(annot)
    rows = len(ANNOT_KINDS) * 2
    return pdfgen.annotation_document(annotations, width=20 + 50 * len(ANNOT_FLAGS),
                                      height=20 + 50 * rows)
