#!/usr/bin/env python3
"""Writes the word-finder test documents into the folder given: plain.pdf (two pages), tagged.pdf
(StructTreeRoot and MarkInfo Marked true), unmarked.pdf (StructTreeRoot only) and locked.pdf
(plain.pdf encrypted by qpdf with AES-256 at revision 5, which the standard handler reads,
empty user password, text extraction refused), three.pdf (plain.pdf with a third page), walk.pdf
(text inside marked content, and an annotation whose appearance shows text at (50, 60)),
fonts.pdf (see fonts()), and six.pdf and six-other.pdf (two documents of six empty pages, with
an ID)."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "document", "tests"))
from make_doc_fixtures import pdf  # noqa: E402

CONTENT = b"BT /F1 12 Tf 72 700 Td (Hello) Tj ET"


def document(catalog_extra="", third_page=False):
    stream = "<< /Length %d >>\nstream\n%s\nendstream" % (len(CONTENT), CONTENT.decode())
    kids = "3 0 R 4 0 R 9 0 R" if third_page else "3 0 R 4 0 R"
    objects = {
        1: "<< /Type /Catalog /Pages 2 0 R %s >>" % catalog_extra,
        2: "<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 612 792] >>"
           % (kids, 3 if third_page else 2),
        3: "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Resources << /Font << /F1 6 0 R >> >> >>",
        4: "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Resources << /Font << /F1 6 0 R >> >> >>",
        5: stream,
        6: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        7: "<< /Creator (Sample writer) >>",
        8: "<< /Type /StructTreeRoot >>",
    }
    if third_page:
        objects[9] = objects[3]
    return pdf(objects, trailer_extra="/Info 7 0 R")


def walk():
    content = (b"BT /F1 12 Tf 20 100 Td /Span << /ActualText (fi) >> BDC (Hello) Tj EMC "
               b"/P BMC [(a) -250 (b)] TJ EMC ET")
    form = b"BT /F1 10 Tf 2 2 Td (x) Tj ET"
    font = "<< /Font << /F1 6 0 R >> >>"
    objects = {
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>",
        3: "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources %s /Annots [7 0 R] >>" % font,
        4: "<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content.decode()),
        5: "<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] /Resources %s /Length %d >>"
           "\nstream\n%s\nendstream" % (font, len(form), form.decode()),
        6: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        7: "<< /Type /Annot /Subtype /Square /F 4 /Rect [50 60 70 80] /AP << /N 5 0 R >> >>",
    }
    return pdf(objects)


def fonts():
    """One page whose resources hold a simple font (object 6), one with a ToUnicode map (7) and
    a Type 0 font of the Japan1 collection whose encoding CMap does not exist (8)."""
    cmap = (b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
            b"/CMapName /T def 1 begincodespacerange <00> <FF> endcodespacerange "
            b"1 beginbfchar <41> <0042> endbfchar endcmap CMapName currentdict /CMap "
            b"defineresource pop end end")
    objects = {
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>",
        3: "<< /Type /Page /Parent 2 0 R /Contents 4 0 R "
           "/Resources << /Font << /F1 6 0 R /F2 7 0 R /F3 8 0 R >> >> >>",
        4: "<< /Length 0 >>\nstream\n\nendstream",
        5: "<< /Length %d >>\nstream\n%s\nendstream" % (len(cmap), cmap.decode()),
        6: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        7: "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /ToUnicode 5 0 R >>",
        8: "<< /Type /Font /Subtype /Type0 /BaseFont /Mincho /Encoding /NoSuchCMap-H "
           "/DescendantFonts [9 0 R] >>",
        9: "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Mincho "
           "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> "
           "/FontDescriptor 10 0 R >>",
        10: "<< /Type /FontDescriptor /FontName /Mincho /Flags 4 /FontBBox [0 0 1000 1000] "
            "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>",
    }
    return pdf(objects)


def six():
    kids = " ".join("%d 0 R" % (3 + i) for i in range(6))
    objects = {
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [%s] /Count 6 /MediaBox [0 0 200 200] >>" % kids,
    }
    for i in range(6):
        objects[3 + i] = "<< /Type /Page /Parent 2 0 R >>"
    return pdf(objects, trailer_extra="/ID [<0102030405060708> <1112131415161718>]")


def main():
    folder = sys.argv[1]
    files = {
        "plain.pdf": document(),
        "tagged.pdf": document("/StructTreeRoot 8 0 R /MarkInfo << /Marked true >>"),
        "unmarked.pdf": document("/StructTreeRoot 8 0 R"),
        "walk.pdf": walk(),
        "fonts.pdf": fonts(),
        "six.pdf": six(),
        "six-other.pdf": six(),
        "three.pdf": document(third_page=True),
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
    subprocess.run(["qpdf", "--encrypt", "", "owner", "256", "--force-R5", "--extract=n", "--",
                    os.path.join(folder, "plain.pdf"), os.path.join(folder, "locked.pdf")],
                   check=True)


if __name__ == "__main__":
    main()
