#!/usr/bin/env python3
"""Type 0 fonts of the Korea1, GB1 and CNS1 collections that are not embedded and that the host
has no face for, without ToUnicode maps: the job names them for the printer with the document's
CMap, so the printer's font decodes the codes and the job must show the document's codes (the
last resort's mark for every code showed nothing of them). A printer without the fonts (Ghostscript
here) takes the procset's stand-in, which must show one glyph a code: a job whose strings held two
glyphs a code against one width stopped with /rangecheck in xshow. Under a CMap with codes of one
and two bytes the job's string must hold the codes as they are, one width a code as the CMap reads
them: read two bytes a code, a one-byte code merged with its neighbour and a last one was dropped,
and Ghostscript stopped again. Converted at levels 2
and 3 and with --ascii; each job must run in Ghostscript without an error and show every code of
the PDF (its own rendering of this PDF substitutes fonts of its own, so it is no reference).

Usage: cid_collection_not_embedded.py --converter PATH [--out DIR]"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from job_vs_pdf import PDF, main  # noqa: E402

# (collection, CMap, font name, codes shown): the Hangul code lines end in Latin text, the last
# in one-byte codes.
FONTS = [('Korea1', 'UniKS-UCS2-H', 'Batang', 'AC00AC0100410042'),
         ('GB1', 'Identity-H', 'SimSun', '0F320F33'),
         ('CNS1', 'Identity-V', 'MingLiU', '0F320F330F34'),
         ('Korea1', 'KSCms-UHC-H', 'Dotum', 'B0A1B0A2414243')]
RUNS = [('level2', ['--level', '2']), ('level3', ['--level', '3']),
        ('ascii', ['--level', '3', '--ascii'])]


def write(path):
    pdf = PDF()
    fonts, content = [], 'BT '
    for i, (ordering, cmap, name, codes) in enumerate(FONTS):
        descriptor = pdf.add('<< /Type /FontDescriptor /FontName /%s /Flags 4 /FontBBox [0 -200 '
                             '1000 900] /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 '
                             '/StemV 80 >>' % name)
        cidfont = pdf.add('<< /Type /Font /Subtype /CIDFontType2 /BaseFont /%s /CIDSystemInfo '
                          '<< /Registry (Adobe) /Ordering (%s) /Supplement 1 >> '
                          '/FontDescriptor %d 0 R /DW 1000 >>' % (name, ordering, descriptor))
        font = pdf.add('<< /Type /Font /Subtype /Type0 /BaseFont /%s /Encoding /%s '
                       '/DescendantFonts [%d 0 R] >>' % (name, cmap, cidfont))
        fonts.append('/F%d %d 0 R' % (i + 1, font))
        content += '/F%d 24 Tf 1 0 0 1 %d %d Tm <%s> Tj ' % (i + 1, 20 + 100 * (i % 3),
                                                             200 - 80 * (i // 3), codes)
    pdf.write(path, content + 'ET\n', '<< /Font << %s >> >>' % ' '.join(fonts), 320, 260)


ESCAPES = {'n': 10, 'r': 13, 't': 9, 'b': 8, 'f': 12}


def literal(text):
    """The bytes of a PostScript string literal's body."""
    out, i = bytearray(), 0
    while i < len(text):
        ch = text[i]
        if ch != '\\':
            out.append(ord(ch))
            i += 1
            continue
        octal = re.match(r'[0-7]{1,3}', text[i + 1:])
        if octal:
            out.append(int(octal.group(), 8) & 0xFF)
            i += 1 + len(octal.group())
        else:
            out.append(ESCAPES.get(text[i + 1], ord(text[i + 1])))
            i += 2
    return bytes(out)


def shows_the_codes(ps):
    """None when every code string of the PDF is a string the job shows."""
    with open(ps, 'rb') as f:
        job = f.read().decode('latin-1')
    shown = {literal(m.group(1)) for m in re.finditer(r'(?m)^\((.*)\)\n\[', job)}
    missing = [codes for _, _, _, codes in FONTS if bytes.fromhex(codes) not in shown]
    return 'does not show %s (shows %s)' % (missing, sorted(s.hex() for s in shown)) \
        if missing else None


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:], __doc__.splitlines()[0], write, RUNS, check=shows_the_codes))
