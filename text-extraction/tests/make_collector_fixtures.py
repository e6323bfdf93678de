#!/usr/bin/env python3
"""Writes elements.pdf into the folder given: one page of text shown in the ways a word collector
fed with the page's text elements must read alike with the word finder: plain lines, character
and word spacing, matrices turned by 30 and 90 degrees, fill colours (RGB and gray), horizontal
scaling with rise, a kerned array under a scaled CTM, and words inside a form XObject."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "document", "tests"))
from make_doc_fixtures import pdf  # noqa: E402

CONTENT = b"""BT /F1 12 Tf 72 720 Td (Plain words on one line) Tj ET
q BT /F1 12 Tf 1.5 Tc 9 Tw 72 680 Td (Spaced letters and wide gaps) Tj ET Q
BT /F2 14 Tf 0.866 0.5 -0.5 0.866 150 450 Tm (Turned text reads well) Tj ET
BT /F2 12 Tf 0 1 -1 0 560 200 Tm (Upward column words) Tj ET
BT 1 0 0 rg /F1 12 Tf 72 600 Td (Red letters) Tj 0.5 g 0 -20 Td (grey letters) Tj ET
q BT /F1 12 Tf 150 Tz 5 Ts 72 520 Td (Stretched and raised) Tj ET Q
q 0.9 0 0 0.9 72 300 cm BT /F1 11 Tf 0 0 Td [(Kerned) -400 (array) 30 (parts)] TJ ET Q
q 1 0 0 1 300 200 cm /Fm0 Do Q
"""
FORM = b"BT /F1 10 Tf 0 0 Td (Form holds these) Tj ET"


def elements():
    fonts = "<< /F1 6 0 R /F2 7 0 R >>"
    objects = {
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>",
        3: "<< /Type /Page /Parent 2 0 R /Contents 4 0 R "
           "/Resources << /Font %s /XObject << /Fm0 5 0 R >> >> >>" % fonts,
        4: "<< /Length %d >>\nstream\n%s\nendstream" % (len(CONTENT), CONTENT.decode()),
        5: "<< /Type /XObject /Subtype /Form /BBox [0 0 200 50] /Matrix [1 0 0 1 10 10] "
           "/Resources << /Font %s >> /Length %d >>\nstream\n%s\nendstream"
           % (fonts, len(FORM), FORM.decode()),
        6: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        7: "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>",
    }
    return pdf(objects)


def main(folder):
    with open(os.path.join(folder, "elements.pdf"), "wb") as f:
        f.write(elements())


if __name__ == "__main__":
    main(sys.argv[1])
