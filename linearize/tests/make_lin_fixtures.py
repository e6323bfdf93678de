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
split_8191.pdf, split_8192.pdf, split_100000.pdf: one page whose Flate content decodes to that
  many bytes of drawing operators (names, numbers, strings, arrays, dictionaries).
split_inline.pdf: 20,000 bytes of content with an inline image on every line whose data are
  delimiters; the byte ranges from BI to EI are in split_inline.txt.
split_lzw.pdf, split_lzw_copy.pdf: as split_100000.pdf with LZW content.
split_tail.pdf: 1,000 bytes of operators, then a 10,000-byte comment: the tokens end early.
dups.pdf: see dups() below; digests.txt the MD5 digests of objects 23 and 27 made from the bytes
  the duplicate remover feeds its digest.
many.pdf: three pages; page 1 uses 251 property lists 10 to 260 and, with page 2, the fonts 300
  and 301.
cons.pdf: see cons() below; cons_bad.pdf has a number in a page's Contents array.
numerators.pdf: see numerators() below: where page 1's 700 bytes of content first use each of
  the resources it shares with page 0; thumbnails on pages 0 and 2.
features.pdf: see features() below: twenty pages; on page 0 a thumbnail sharing its colour space
  with an image, a form field's widget, a link whose action page 19's link uses too and a file
  attachment; page 1 draws an image; the structure tree refers to links of pages 2 and 3; the
  outlines open with the document, and page 4's link has the action of their item; indirect
  stream lengths; a widget icon naming a free object.
"""
import hashlib
import os
import struct
import sys
import zlib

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


def orphans():
    """Named destinations into pages of an older page tree (20) that the catalog no longer names;
    page 21 shares the content of the document's pages."""
    box = b"/MediaBox [0 0 200 200]"
    return build({
        1: b"<< /Type /Catalog /Pages 2 0 R /Names << /Dests 30 0 R >> >>",
        2: b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        3: b"<< /Type /Page /Parent 2 0 R /Contents 12 0 R " + box + b" >>",
        4: b"<< /Type /Page /Parent 2 0 R /Contents 12 0 R " + box + b" >>",
        12: b"<< /Length 13 >>\nstream\n0 0 m 9 9 l S\nendstream",
        20: b"<< /Type /Pages /Kids [21 0 R 22 0 R] /Count 2 >>",
        21: b"<< /Type /Page /Parent 20 0 R /Contents 12 0 R " + box + b" >>",
        22: b"<< /Type /Page /Parent 20 0 R " + box + b" >>",
        30: b"<< /Names [(new) [4 0 R /Fit] (old) 31 0 R (older) [22 0 R /XYZ 0 0 null]] >>",
        31: b"<< /D [21 0 R /Fit] >>",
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


def flate_stream(entries, data):
    return stream_object(entries + b" /Filter /FlateDecode", zlib.compress(data))


def lzw(data):
    """LZW with early change; the table is cleared before codes would need 10 bits."""
    out, acc, bits = bytearray(), 0, 0

    def put(code):
        nonlocal acc, bits
        acc = (acc << 9) | code
        bits += 9
        while bits >= 8:
            bits -= 8
            out.append((acc >> bits) & 0xFF)

    table, nxt, w = {}, 258, b""
    put(256)
    for c in data:
        wc = w + bytes([c])
        if len(wc) == 1 or wc in table:
            w = wc
            continue
        put(table[w] if len(w) > 1 else w[0])
        table[wc] = nxt
        nxt += 1
        w = bytes([c])
        if nxt >= 500:
            put(256)
            table, nxt = {}, 258
    if w:
        put(table[w] if len(w) > 1 else w[0])
    put(257)
    if bits:
        out.append((acc << (8 - bits)) & 0xFF)
    return bytes(out)


def drawing(length):
    """Exactly length bytes of content: numbers, names, strings, arrays and dictionaries."""
    parts, size, i = [], 0, 0
    while size < length - 80:
        line = (b"q %d 0 0 %d 10 20 cm /GS%d gs [%d 3] 0 d (s%d) Tj << /MCID %d >> BDC "
                b"%d.5 %d m %d %d l S EMC Q\n" % (i % 7 + 1, i % 5 + 1, i % 3, i % 9, i, i,
                                                  i, i + 1, i + 2, i + 3))
        parts.append(line)
        size += len(line)
        i += 1
    data = b"".join(parts)
    return data + b" " * (length - len(data))


def content_page(content_object):
    return b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R /MediaBox [0 0 200 200] >>" % \
        content_object


def one_page(content_body, extra=None):
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: content_page(4),
        4: content_body,
    }
    objects.update(extra or {})
    return build(objects)


def inline_content():
    data = b"[ ] ( << >> /x 1 2 )"  # the 20 bytes of 4 x 5 grey samples, all delimiters
    image = b"BI /W 4 /H 5 /BPC 8 /CS /G ID " + data + b" EI "
    out, ranges = bytearray(), []
    i = 0
    while len(out) < 20000 - 700:
        out += b"q 1 0 0 1 %d %d cm /GS0 gs [1 2] 0 d (t) Tj " % (i, i + 1)
        start = len(out)
        out += image
        ranges.append((start, start + len(image) - 1))
        out += b"Q\n"
        i += 1
    out += b" " * (20000 - len(out))
    return bytes(out), ranges


def le(fmt, *values):
    return struct.pack("<" + fmt, *values)


def digest_name(text):
    return le("i", 4) + text


def dups():
    gray = b"<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray " \
           b"/BitsPerComponent 8 /Length 2 >>\nstream\nAB\nendstream"
    reordered = b"<< /Type /XObject /Subtype /Image /Height 1 /Width 2 /ColorSpace /DeviceGray " \
                b"/BitsPerComponent 8 /Length 2 >>\nstream\nAB\nendstream"
    form = b"<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /ColorSpace " \
           b"<< /C %d 0 R >> >> /Length 6 >>\nstream\n/C cs \nendstream"
    page = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources %s /Contents 40 0 R%s >>"
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R] /Count 5 >>",
        # Page 0: the first of each kind.
        3: page % (b"<< /XObject << /I 10 0 R /F 13 0 R /S 25 0 R >> /ExtGState << /G 22 0 R >> "
                   b"/Font << /T 18 0 R >> /Properties << /P 20 0 R >> >>", b""),
        # Page 1: a copy of each; the direct graphics state equals page 2's.
        4: page % (b"<< /XObject << /I 11 0 R /F 15 0 R >> /ExtGState << /G 23 0 R "
                   b"/D << /LW 2 >> >> /Font << /T 19 0 R >> /Properties << /P 21 0 R >> >>", b""),
        # Page 2: the reordered image, the other graphics state and the direct one again.
        5: page % (b"<< /XObject << /I 12 0 R >> /ExtGState << /G 24 0 R /D << /LW 2 >> >> >>",
                   b""),
        # Page 3: a copy of the image behind a TrapNet annotation.
        6: page % (b"<< /XObject << /I 17 0 R >> >>", b" /Annots [30 0 R]"),
        # Page 4: the self-referring form again, by its copy.
        7: page % (b"<< /XObject << /S 26 0 R >> >>", b""),
        10: gray,
        11: gray,
        12: reordered,
        13: form % 14,
        14: b"[/CalGray << /WhitePoint [1 1 1] >>]",
        15: form % 16,
        16: b"[/CalGray << /WhitePoint [1 1 1] >>]",
        17: gray,
        18: font(b"Helvetica"),
        19: font(b"Helvetica"),
        20: b"<< /Lang (en) >>",
        21: b"<< /Lang (en) >>",
        22: b"<< /A (x\\004\\000\\000\\000B\\005\\000\\000\\000y) >>",
        23: b"<< /A (x) /B (y) >>",
        24: b"<< /A (x) /B (y) >>",
        25: b"<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject "
            b"<< /Me 25 0 R >> >> /Length 0 >>\nstream\n\nendstream",
        26: b"<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject "
            b"<< /Me 26 0 R >> >> /Length 0 >>\nstream\n\nendstream",
        27: b"<< /Length 2 >>\nstream\nAB\nendstream",
        30: b"<< /Type /Annot /Subtype /TrapNet /Rect [0 0 1 1] >>",
        40: b"<< /Length 0 >>\nstream\n\nendstream",
    }
    # The digests the remover makes: kind words, then per kind the documented bytes.
    d23 = hashlib.md5(le("i", 6) + digest_name(b"A") + le("i", 5) + b"x" +
                      digest_name(b"B") + le("i", 5) + b"y").hexdigest()
    d27 = hashlib.md5(le("i", 8) + digest_name(b"Length") + le("i", 1) + le("i", 2) +
                      b"AB").hexdigest()
    write("digests.txt", ("%s\n%s\n" % (d23, d27)).encode())
    return build(objects)


def cons():
    big = b"0 0 m 100 100 l S\n" * 112           # 2,016 bytes
    small = b"1 1 m 2 2 l S\n" * 40               # 560 bytes
    mid = b"3 3 m 4 4 l S\n" * 60                 # 840 bytes
    page = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents %s%s >>"
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 10 0 R] /Count 8 >>",
        3: page % (b"[20 0 R]", b""),              # an array of one unfiltered stream
        4: page % (b"21 0 R", b""),                # the big LZW stream ...
        5: page % (b"[21 0 R 22 0 R]", b""),       # ... again, and a Flate one
        6: page % (b"23 0 R", b""),                # the small stream ...
        7: page % (b"23 0 R", b""),                # ... again
        8: page % (b"[24 0 R 25 0 R]", b" /Annots [30 0 R]"),  # behind TrapNet
        9: page % (b"26 0 R", b""),                # the middling stream ...
        10: page % (b"26 0 R", b""),               # ... again
        20: stream_object(b"", big),
        21: stream_object(b"/Filter /LZWDecode", lzw(big)),
        22: flate_stream(b"", small),
        23: stream_object(b"", small),
        24: stream_object(b"", small),
        25: stream_object(b"/Filter /LZWDecode", lzw(small)),
        26: stream_object(b"", mid),
        30: b"<< /Type /Annot /Subtype /TrapNet /Rect [0 0 1 1] >>",
    }
    write("cons.pdf", build(objects))
    objects[3] = page % (b"[20 0 R 5]", b"")
    write("cons_bad.pdf", build(objects))


def many():
    props = b" ".join(b"/P%d %d 0 R" % (i, 10 + i) for i in range(251))
    fonts = b"/Font << /F 300 0 R /G 301 0 R >>"
    page = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents %d 0 R /Resources %s >>"
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
        3: page % (6, b"<< >>"),
        4: page % (7, b"<< /Properties << " + props + b" >> " + fonts + b" >>"),
        5: page % (8, b"<< " + fonts + b" >>"),
        6: stream_object(b"", b"0 0 m"),
        7: stream_object(b"", b"/F 1 Tf"),
        8: stream_object(b"", b"/G 1 Tf"),
        300: font(b"Helvetica"),
        301: font(b"Courier"),
    }
    for i in range(251):
        objects[10 + i] = b"<< /N %d >>" % i
    write("many.pdf", build(objects))


def splits():
    for n in (8191, 8192, 100000):
        write("split_%d.pdf" % n, one_page(flate_stream(b"", drawing(n))))
    lzw_page = one_page(stream_object(b"/Filter /LZWDecode", lzw(drawing(100000))))
    write("split_lzw.pdf", lzw_page)
    write("split_lzw_copy.pdf", lzw_page)
    data, ranges = inline_content()
    write("split_inline.pdf", one_page(flate_stream(b"", data)))
    write("split_inline.txt", "".join("%d %d\n" % r for r in ranges).encode())
    tail = drawing(1000) + b"%" + b"c" * 9998 + b"\n"
    write("split_tail.pdf", one_page(flate_stream(b"", tail)))


def fifty():
    # 3: a font every page names, 4: an image of every third page, 5..54: one font a page.
    objects = [font(b"Common"), image(7)] + [font(b"P%d" % i) for i in range(50)]
    pages = []
    for i in range(50):
        xobject = b" /XObject << /X 4 0 R >>" if i % 3 == 0 else b""
        pages.append(page(b"<< /Font << /F 3 0 R /G %d 0 R >>%s >>" % (5 + i, xobject)))
    return build_shared_pdf(objects, pages, info={"Title": "fifty"})


def numerators():
    thumb = stream_object(b"/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", b"\x00")
    objects = [
        image(1),                                                                   # 3 /X
        font(b"Helvetica"),                                                         # 4 /F
        b"[/Indexed /DeviceRGB 0 <000000>]",                                        # 5 /CS
        font(b"Unused"),                                                            # 6 /U
        font(b"Sym", descriptor=8),                                                 # 7 /S
        b"<< /Type /FontDescriptor /FontName /Sym /Flags 4 /FontFile2 9 0 R >>",    # 8
        stream_object(b"", b"x"),                                                   # 9
        font(b"NonSym", descriptor=11),                                             # 10 /N
        b"<< /Type /FontDescriptor /FontName /NonSym /Flags 32 /FontFile2 12 0 R >>",  # 11
        stream_object(b"", b"y"),                                                   # 12
        thumb,                                                                      # 13
        thumb,                                                                      # 14
    ]
    resources = (b"<< /XObject << /X 3 0 R >> /Font << /F 4 0 R /U 6 0 R /S 7 0 R /N 10 0 R >> "
                 b"/ColorSpace << /CS 5 0 R >> >>")
    content = bytearray(b" " * 700)
    # The inline image's data would name /F at 250 if the scan read it as operators.
    for at, text in ((100, b"/X Do"), (140, b"/N 10 Tf"), (200, b"/Span <</U 1>> BDC"),
                     (240, b"BI /W 7 /H 1 /BPC 8 /CS /G ID /F 1 Tf EI"), (350, b"/F 12 Tf"),
                     (560, b"/S 9.5 Tf")):
        content[at:at + len(text)] = text
    pages = [
        {"content": b"0 0 m", "resources": resources, "fields": b"/Thumb 13 0 R"},
        {"content": bytes(content), "resources": resources},
        {"content": b"0 0 m", "resources": b"<< >>", "fields": b"/Thumb 14 0 R"},
    ]
    return build_shared_pdf(objects, pages)


def features():
    pages = 20
    page_of = [100 + 2 * i for i in range(pages)]
    text = b"BT /Helv 12 Tf 20 20 Td (page) Tj ET"
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R /AcroForm 7 0 R /StructTreeRoot 20 0 R "
           b"/Outlines 26 0 R /PageMode /UseOutlines >>",
        2: b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
            b" ".join(b"%d 0 R" % n for n in page_of), pages),
        3: b"[/Indexed /DeviceRGB 1 <000000FFFFFF>]",
        4: b"<< /Width 1 /Height 1 /ColorSpace 3 0 R /BitsPerComponent 8 /Length 1 >>\n"
           b"stream\n\x00\nendstream",
        5: b"<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace 3 0 R "
           b"/BitsPerComponent 8 /Length 17 0 R >>\nstream\n\x01\nendstream",
        6: b"<< /S /GoTo /D [%d 0 R /Fit] >>" % page_of[5],
        7: b"<< /Fields [8 0 R] /DR << /Font << /Helv 10 0 R >> >> /DA (/Helv 0 Tf 0 g) >>",
        # 98 is free: the icon names nothing.
        8: b"<< /Type /Annot /Subtype /Widget /Rect [50 50 150 70] /FT /Tx /T (name) /V (v) "
           b"/P %d 0 R /AP << /N 9 0 R >> /MK << /I 98 0 R >> >>" % page_of[0],
        9: b"<< /Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources "
           b"<< /Font << /Helv 10 0 R >> >> /Length 35 >>\nstream\n"
           b"BT /Helv 12 Tf 2 5 Td (field) Tj ET\nendstream",
        10: font(b"Helvetica"),
        11: b"<< /Type /Annot /Subtype /Link /Rect [0 100 50 120] /Border [0 0 0] /A 6 0 R >>",
        12: b"<< /Type /Annot /Subtype /FileAttachment /Rect [0 150 20 170] /FS 13 0 R >>",
        13: b"<< /Type /Filespec /F (a.txt) /EF << /F 14 0 R >> >>",
        14: b"<< /Type /EmbeddedFile /Length 15 0 R >>\nstream\nhello\nendstream",
        15: b"5",
        16: b"<< /Type /Annot /Subtype /Link /Rect [0 100 50 120] /Border [0 0 0] /A 6 0 R >>",
        17: b"1",
        18: b"<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
            b"/BitsPerComponent 8 /Length 19 0 R >>\nstream\n\x02\nendstream",
        19: b"1",
        20: b"<< /Type /StructTreeRoot /K [23 0 R 24 0 R] >>",
        21: b"<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A << /S /URI /URI (a) >> >>",
        22: b"<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A << /S /URI /URI (b) >> >>",
        23: b"<< /Type /StructElem /S /Link /P 20 0 R /K << /Type /OBJR /Obj 21 0 R >> >>",
        24: b"<< /Type /StructElem /S /Link /P 20 0 R /K << /Type /OBJR /Obj 22 0 R >> >>",
        25: b"<< /S /GoTo /D [%d 0 R /Fit] >>" % page_of[6],
        26: b"<< /Type /Outlines /First 27 0 R /Last 27 0 R /Count 1 >>",
        27: b"<< /Title (o) /Parent 26 0 R /A 25 0 R >>",
        28: b"<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /Border [0 0 0] /A 25 0 R >>",
    }
    for i, number in enumerate(page_of):
        fields = b""
        content = text
        resources = b"<< /Font << /Helv 10 0 R >> >>"
        if i == 0:
            fields = b" /Thumb 4 0 R /Annots [8 0 R 11 0 R 12 0 R]"
            content = b"q 50 0 0 50 100 100 cm /Im Do Q " + text
            resources = b"<< /Font << /Helv 10 0 R >> /XObject << /Im 5 0 R >> >>"
        elif i == 1:
            content = b"q 50 0 0 50 100 100 cm /Im Do Q " + text
            resources = b"<< /Font << /Helv 10 0 R >> /XObject << /Im 18 0 R >> >>"
        elif i in (2, 3):
            fields = b" /Annots [%d 0 R]" % (19 + i)
        elif i == 4:
            fields = b" /Annots [28 0 R]"
        elif i == pages - 1:
            fields = b" /Annots [16 0 R]"
        objects[number] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] "
                           b"/Contents %d 0 R /Resources %s%s >>" % (number + 1, resources, fields))
        objects[number + 1] = b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content),
                                                                              content)
    return build(objects)


def main():
    write("shared.pdf", shared())
    write("fifty.pdf", fifty())
    write("sections.pdf", sections(True))
    write("sections_plain.pdf", sections(False))
    write("onepage.pdf", build_shared_pdf([], [page(b"<< >>")]))
    write("marked.pdf", marked())
    write("deep.pdf", deep(10000))
    write("deep_long.pdf", deep(100000))
    write("diamonds.pdf", diamonds(40))
    write("tree.pdf", tree())
    write("annots.pdf", annots())
    write("numerators.pdf", numerators())
    write("features.pdf", features())
    write("bare.pdf", bare())
    write("orphans.pdf", orphans())
    write("dups.pdf", dups())
    cons()
    many()
    splits()


main()
