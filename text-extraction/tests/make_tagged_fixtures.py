#!/usr/bin/env python3
"""Writes the tagged-page test documents into the folder given: tagged.pdf and flat.pdf (the first
page's content without structure). tagged.pdf's first page ties its marked content to the
structure tree: two sequences of one P, an artifact, a P with ActualText owning three sequences,
ActualText on a sequence without MCID, a TJ with an adjustment and a TJ with a tab. The
sequences are tagged Span. The second page holds a name inside a TJ (which the content compiler
drops); the third tags its sequences otherwise: P with an inline property list and with a named
one, an Artifact of Type Printing and a plain one. The fourth page's elements run in cycles
through P and K; the fifth page's StructParents is not a number. The sixth page draws a form
whose own sequence (MCID 0 of the form's StructParents) an MCR with Stm names, between two
sequences of the page."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "document", "tests"))
from make_doc_fixtures import pdf  # noqa: E402

CONTENT = (
    b"BT /F1 12 Tf 72 700 Td\n"
    b"/Span <</MCID 0>> BDC (One) Tj EMC\n"
    b"/Span <</MCID 1>> BDC 0 -20 Td (Two) Tj EMC\n"
    b"/Artifact BMC 0 -20 Td (Art) Tj EMC\n"
    b"/Span <</MCID 2>> BDC 0 -20 Td (Xa) Tj EMC\n"
    b"/Span <</MCID 3>> BDC 0 -20 Td (Xb) Tj EMC\n"
    b"/Span <</MCID 4>> BDC 0 -20 Td (Xc) Tj EMC\n"
    b"/Span <</ActualText (Loose)>> BDC 0 -20 Td (Ly) Tj EMC\n"
    b"/Span <</MCID 5>> BDC 0 -20 Td [(A) -500 (B)] TJ EMC\n"
    b"/Span <</MCID 6>> BDC 0 -20 Td [(T\tU)] TJ EMC\n"
    b"ET"
)
NAMED = b"BT /F1 12 Tf 72 700 Td /Span <</MCID 0>> BDC [(N) /Oops (M)] TJ EMC ET"


GENERIC = (b"BT /F1 12 Tf 72 700 Td /P <</MCID 0>> BDC (Gen) Tj EMC "
           b"0 -20 Td /Artifact <</Type /Printing>> BDC (Prn) Tj EMC "
           b"0 -20 Td /Artifact <</Type /Pagination>> BDC (Pag) Tj EMC "
           b"0 -20 Td /P /MC1 BDC (Named) Tj EMC ET")
FORM_PAGE = (b"BT /F1 12 Tf 72 700 Td /P <</MCID 0>> BDC (Before) Tj EMC ET "
             b"/P <</MCID 1>> BDC /Fm Do EMC "
             b"BT /F1 12 Tf 72 600 Td /P <</MCID 2>> BDC (After) Tj EMC ET")
FORM = b"/Span <</MCID 0>> BDC BT /F1 12 Tf 72 650 Td (Inside) Tj ET EMC"
TWO = (b"BT /F1 12 Tf 72 700 Td /Span <</MCID 0>> BDC (Cyc) Tj EMC "
       b"/Span <</MCID 1>> BDC (Loop) Tj EMC ET")


def stream(data):
    return "<< /Length %d >>\nstream\n%s\nendstream" % (len(data), data.decode("latin-1"))


def tagged():
    font = "/Resources << /Font << /F1 6 0 R >> >>"
    objects = {
        1: "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 10 0 R /MarkInfo << /Marked true >> >>",
        2: "<< /Type /Pages /Kids [3 0 R 4 0 R 8 0 R 20 0 R 21 0 R 24 0 R] /Count 6 "
           "/MediaBox [0 0 612 792] >>",
        3: "<< /Type /Page /Parent 2 0 R /Contents 5 0 R %s /StructParents 0 >>" % font,
        4: "<< /Type /Page /Parent 2 0 R /Contents 7 0 R %s /StructParents 1 >>" % font,
        5: stream(CONTENT),
        6: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        7: stream(NAMED),
        8: "<< /Type /Page /Parent 2 0 R /Contents 9 0 R /Resources << /Font << /F1 6 0 R >> "
           "/Properties << /MC1 << /MCID 1 >> >> >> /StructParents 2 >>",
        9: stream(GENERIC),
        20: "<< /Type /Page /Parent 2 0 R /Contents 22 0 R %s /StructParents 3 >>" % font,
        21: "<< /Type /Page /Parent 2 0 R /Contents 22 0 R %s /StructParents /Bad >>" % font,
        22: stream(TWO),
        17: "<< /Type /StructElem /S /Span /P 18 0 R /Pg 20 0 R /K 0 >>",
        18: "<< /Type /StructElem /S /Span /P 17 0 R /Pg 20 0 R /K 17 0 R >>",
        19: "<< /Type /StructElem /S /P /P 10 0 R /Pg 20 0 R /K [19 0 R 1] >>",
        10: "<< /Type /StructTreeRoot /K [11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R 23 0 R 27 0 R] "
            "/ParentTree << /Nums [0 [11 0 R 11 0 R 12 0 R 12 0 R 12 0 R 13 0 R 14 0 R] "
            "1 [15 0 R] 2 [16 0 R 23 0 R] 3 [17 0 R 19 0 R] 4 [27 0 R 28 0 R 27 0 R] "
            "5 [29 0 R]] >> >>",
        11: "<< /Type /StructElem /S /P /P 10 0 R /Pg 3 0 R /K [0 1] >>",
        12: "<< /Type /StructElem /S /P /P 10 0 R /Pg 3 0 R /K [2 3 4] /ActualText (Whole) >>",
        13: "<< /Type /StructElem /S /P /P 10 0 R /Pg 3 0 R /K 5 >>",
        14: "<< /Type /StructElem /S /P /P 10 0 R /Pg 3 0 R /K 6 >>",
        15: "<< /Type /StructElem /S /P /P 10 0 R /Pg 4 0 R /K 0 >>",
        16: "<< /Type /StructElem /S /P /P 10 0 R /Pg 8 0 R /K 0 >>",
        23: "<< /Type /StructElem /S /P /P 10 0 R /Pg 8 0 R /K 1 >>",
        24: "<< /Type /Page /Parent 2 0 R /Contents 25 0 R /StructParents 4 /Resources "
            "<< /Font << /F1 6 0 R >> /XObject << /Fm 26 0 R >> >> >>",
        25: stream(FORM_PAGE),
        26: "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /StructParents 5 "
            "/Resources << /Font << /F1 6 0 R >> >> /Length %d >>\nstream\n%s\nendstream"
            % (len(FORM), FORM.decode("latin-1")),
        27: "<< /Type /StructElem /S /P /P 10 0 R /Pg 24 0 R /K [0 29 0 R 2] >>",
        28: "<< /Type /StructElem /S /Figure /P 27 0 R /Pg 24 0 R /K 1 >>",
        29: "<< /Type /StructElem /S /Span /P 27 0 R /Pg 24 0 R "
            "/K << /Type /MCR /Pg 24 0 R /Stm 26 0 R /MCID 0 >> >>",
    }
    return pdf(objects)


def flat():
    objects = {
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>",
        3: "<< /Type /Page /Parent 2 0 R /Contents 5 0 R "
           "/Resources << /Font << /F1 6 0 R >> >> >>",
        5: stream(CONTENT),
        6: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    }
    return pdf(objects)


def main():
    folder = sys.argv[1]
    for name, data in {"tagged.pdf": tagged(), "flat.pdf": flat()}.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
