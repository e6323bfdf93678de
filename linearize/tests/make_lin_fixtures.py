#!/usr/bin/env python3
"""Documents for the classification of a linearized save, written into the folder given.

shared.pdf: five pages; an image used by pages 2 and 3, an image used by pages 0 and 4, a font
  (with its descriptor) used only by page 3, a font used only by page 0, a font used by pages 1
  and 2.
sections.pdf / sections_plain.pdf: three pages with outlines whose item has an SE entry, a
  structure tree, an interactive form whose field is page 1's widget (its parent field 5),
  named destinations, an embedded file, page labels, an article thread with its bead on page 0
  and an Info dictionary; page mode UseOutlines in the first only.
onepage.pdf: one bare page.
marked.pdf: one page; the catalog's Hidden, Seen and Direct entries are for the test to mark.
  Hidden holds an object nothing else reaches, Seen one that the page also holds, Direct a
  direct dictionary whose only reference leads to object 5.
deep.pdf, deep_long.pdf: one page drawing a chain of 10,000 or 100,000 form XObjects, each
  using the next (3, 4, ...).
annots.pdf: three pages; annotations 4 (page 1) and 5 (page 2) share the appearance 3; the
  thumbnails 6 (page 0) and 8 (page 1) share the colour space 7; the structure tree 10 reaches
  page 1's annotation 9 through an object reference of element 11.
tree.pdf: a page tree whose root carries MediaBox [0 0 500 500], Rotate 90 and an indirect
  Resources 10 (font 11) over two bare pages 3 and 4 and an inner node 5 with a real Rotate over
  page 6; page 3's content 12 has the indirect Length 13, page 4's Extra stream 14 the indirect
  real Length 15; the OpenAction 20 goes to the non-page 21; page 3's links: 30 (Dest to 21,
  with a URI A), 31 (URI), 32 (GoTo to a name), 33 (Dest to page 3).
bare.pdf: one page without any inheritable attribute anywhere.
diamonds.pdf: one page drawing forms in 40 levels of two, each form using both of the next
  level, so a walk that enters an object once per path would never end.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from pdfgen import build_shared_pdf, stream_object  # noqa: E402

OUT = sys.argv[1]


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def image(value):
    return stream_object(b"/Type /XObject /Subtype /Image /Width 1 /Height 1 "
                         b"/ColorSpace /DeviceGray /BitsPerComponent 8", bytes([value]))


def font(name, descriptor=None):
    extra = b" /FontDescriptor %d 0 R" % descriptor if descriptor else b""
    return b"<< /Type /Font /Subtype /Type1 /BaseFont /%s%s >>" % (name, extra)


def page(resources, fields=b""):
    return {"content": b"0 0 m 1 1 l S", "resources": resources, "fields": fields}


def shared():
    objects = [
        image(1),                                    # 3: pages 2 and 3
        image(2),                                    # 4: pages 0 and 4
        font(b"Three", descriptor=9),                # 5: page 3
        font(b"Zero"),                               # 6: page 0
        font(b"Both"),                               # 7: pages 1 and 2
        b"<< /Spare true >>",                        # 8
        b"<< /Type /FontDescriptor /FontName /Three /Flags 32 >>",  # 9
    ]
    pages = [
        page(b"<< /Font << /F 6 0 R >> /XObject << /Y 4 0 R >> >>"),
        page(b"<< /Font << /F 7 0 R >> >>"),
        page(b"<< /Font << /F 7 0 R >> /XObject << /X 3 0 R >> >>"),
        page(b"<< /Font << /F 5 0 R >> /XObject << /X 3 0 R >> >>"),
        page(b"<< /XObject << /Y 4 0 R >> >>"),
    ]
    return build_shared_pdf(objects, pages, info={"Title": "shared"})


def sections(use_outlines):
    # Pages: content 21, 23, 25; dictionaries 22, 24, 26; Info 27.
    objects = [
        b"<< /Type /Outlines /First 4 0 R /Last 4 0 R /Count 1 >>",               # 3
        b"<< /Title (a) /Parent 3 0 R /Dest [22 0 R /Fit] /SE 7 0 R >>",           # 4
        b"<< /T (parent) /Kids [8 0 R] >>",                                        # 5
        b"<< /Type /StructTreeRoot /K 7 0 R >>",                                   # 6
        b"<< /Type /StructElem /S /P /P 6 0 R /Pg 22 0 R >>",                      # 7
        b"<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /FT /Tx /T (f) /P 24 0 R "
        b"/Parent 5 0 R >>",                                                       # 8
        b"<< /Fields [8 0 R] /DR << /Font << /Helv 10 0 R >> >> >>",               # 9
        font(b"Helvetica"),                                                        # 10
        b"<< /Dests 12 0 R /EmbeddedFiles 13 0 R >>",                              # 11
        b"<< /Names [(d1) [26 0 R /Fit]] >>",                                      # 12
        b"<< /Names [(e.txt) 17 0 R] >>",                                          # 13
        b"<< /Nums [0 << /S /D >>] >>",                                            # 14
        b"[16 0 R]",                                                               # 15
        b"<< /Type /Thread /I 19 0 R /F 20 0 R >>",                                # 16
        b"<< /Type /Filespec /F (e.txt) /EF << /F 18 0 R >> >>",                   # 17
        stream_object(b"/Type /EmbeddedFile", b"hello"),                          # 18
        b"<< /Title (t) >>",                                                       # 19
        b"<< /Type /Bead /T 16 0 R /N 20 0 R /V 20 0 R /P 22 0 R /R [0 0 10 10] >>",  # 20
    ]
    pages = [
        page(b"<< >>", b"/B [20 0 R]"),
        page(b"<< >>", b"/Annots [8 0 R]"),
        page(b"<< >>"),
    ]
    catalog = (b"/Outlines 3 0 R /StructTreeRoot 6 0 R /AcroForm 9 0 R /Names 11 0 R "
               b"/PageLabels 14 0 R /Threads 15 0 R /MarkInfo << /Marked true >>")
    if use_outlines:
        catalog += b" /PageMode /UseOutlines"
    return build_shared_pdf(objects, pages, catalog_entries=catalog, info={"Title": "sections"})


def marked():
    objects = [
        b"<< /Only (hidden) >>",     # 3: under the marked Hidden only
        b"<< /Also (seen) >>",       # 4: under the marked Seen, and the page's Ref
        b"<< /Deep (direct) >>",     # 5: inside the direct value of the marked Direct
    ]
    catalog = b"/Hidden 3 0 R /Seen 4 0 R /Direct << /In 5 0 R >>"
    return build_shared_pdf(objects, [page(b"<< >>", b"/Ref 4 0 R")], catalog_entries=catalog)


def form(resources):
    return stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources " + resources,
                         b"")


def deep(count):
    objects = [form(b"<< /XObject << /X %d 0 R >> >>" % (4 + i)) for i in range(count - 1)]
    objects.append(form(b"<< >>"))
    return build_shared_pdf(objects, [page(b"<< /XObject << /X 3 0 R >> >>")])


def diamonds(levels):
    objects = []
    for level in range(levels):
        below = 3 + 2 * (level + 1)
        resources = (b"<< /XObject << /A %d 0 R /B %d 0 R >> >>" % (below, below + 1)
                     if level + 1 < levels else b"<< >>")
        objects += [form(resources), form(resources)]
    return build_shared_pdf(objects, [page(b"<< /XObject << /A 3 0 R /B 4 0 R >> >>")])


def build(objects):
    """A classic file of numbered object bodies; object 1 is the catalog."""
    out = bytearray(b"%PDF-1.4\n")
    top = max(objects)
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (top + 1)
    for number in range(1, top + 1):
        if number in offsets:
            out += b"%010d 00000 n \n" % offsets[number]
        else:
            out += b"0000000000 00001 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (top + 1, xref)
    return bytes(out)


def tree():
    link = b"<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] %s >>"
    return build({
        1: b"<< /Type /Catalog /Pages 2 0 R /OpenAction 20 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 500 500] "
           b"/Rotate 90 /Resources 10 0 R >>",
        3: b"<< /Type /Page /Parent 2 0 R /Contents 12 0 R "
           b"/Annots [30 0 R 31 0 R 32 0 R 33 0 R] >>",
        4: b"<< /Type /Page /Parent 2 0 R /Extra 14 0 R >>",
        5: b"<< /Type /Pages /Parent 2 0 R /Kids [6 0 R] /Count 1 /Rotate 45.5 >>",
        6: b"<< /Type /Page /Parent 5 0 R >>",
        10: b"<< /Font << /F 11 0 R >> >>",
        11: font(b"Helvetica"),
        12: b"<< /Length 13 0 R >>\nstream\n0 0 m 1 1 l S\nendstream",
        13: b"13",
        14: b"<< /Length 15 0 R >>\nstream\nabc\nendstream",
        15: b"3.0",
        20: b"<< /S /GoTo /D [21 0 R /Fit] >>",
        21: b"<< /Foo 1 >>",
        30: link % b"/Dest [21 0 R /Fit] /A << /S /URI /URI (x) >>",
        31: link % b"/A << /S /URI /URI (http://example.com/) >>",
        32: link % b"/A << /S /GoTo /D /somewhere >>",
        33: link % b"/Dest [3 0 R /Fit]",
    })


def bare():
    return build({
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R >>",
    })


def annots():
    # Pages: content 12, 14, 16; dictionaries 13, 15, 17.
    thumb = stream_object(b"/Width 1 /Height 1 /ColorSpace 7 0 R /BitsPerComponent 8", b"\x00")
    objects = [
        stream_object(b"/Type /XObject /Subtype /Form /BBox [0 0 10 10]", b"0 0 m"),   # 3
        b"<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /AP << /N 3 0 R >> >>",    # 4
        b"<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /AP << /N 3 0 R >> >>",    # 5
        thumb,                                                                          # 6
        b"[/Indexed /DeviceRGB 0 <000000>]",                                            # 7
        thumb,                                                                          # 8
        b"<< /Type /Annot /Subtype /Text /Rect [0 0 5 5] /StructParent 0 >>",           # 9
        b"<< /Type /StructTreeRoot /K 11 0 R >>",                                       # 10
        b"<< /Type /StructElem /S /Annot /P 10 0 R /K << /Type /OBJR /Obj 9 0 R >> >>",  # 11
    ]
    pages = [
        page(b"<< >>", b"/Thumb 6 0 R"),
        page(b"<< >>", b"/Annots [4 0 R 9 0 R] /Thumb 8 0 R"),
        page(b"<< >>", b"/Annots [5 0 R]"),
    ]
    return build_shared_pdf(objects, pages, catalog_entries=b"/StructTreeRoot 10 0 R")


def main():
    write("shared.pdf", shared())
    write("sections.pdf", sections(True))
    write("sections_plain.pdf", sections(False))
    write("onepage.pdf", build_shared_pdf([], [page(b"<< >>")]))
    write("marked.pdf", marked())
    write("deep.pdf", deep(10000))
    write("deep_long.pdf", deep(100000))
    write("diamonds.pdf", diamonds(40))
    write("tree.pdf", tree())
    write("annots.pdf", annots())
    write("bare.pdf", bare())


main()
