#!/usr/bin/env python3
"""A Type 0 font over Identity-H whose CIDFontType2 descendant of the Identity collection is not
embedded, as office suites write ArialMT or Calibri: its codes are the glyph ids of a face the
host lacks, and a ToUnicode map gives their text. The job stands a simple font in for it, so each
two-byte code must become one byte of that font with one advance (a job whose strings hold two
bytes a glyph stopped Ghostscript with /rangecheck in xshow), and the text of the codes must show.
Converted at levels 2 and 3 and with --ascii; each job must run in Ghostscript without an error
and show the text of the PDF's ToUnicode map, read back by Ghostscript's text extraction (its own
rendering of this PDF draws the codes as characters, so it is no reference).

Usage: cid_identity_not_embedded.py --converter PATH [--out DIR]"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from job_vs_pdf import PDF, main, to_unicode  # noqa: E402

# ArialMT's glyph ids of the letters shown, their widths and their text.
GLYPHS = {0x2B: (722, 'H'), 0x48: (556, 'e'), 0x4F: (222, 'l'), 0x52: (556, 'o'),
          0x03: (278, ' '), 0x5A: (722, 'w'), 0x55: (333, 'r'), 0x47: (556, 'd')}


def codes(text):
    by_char = {ch: gid for gid, (_, ch) in GLYPHS.items()}
    return ''.join('%04X' % by_char[ch] for ch in text)


LINES = ['Hello', 'world', 'Hello world']
RUNS = [('level2', ['--level', '2']), ('level3', ['--level', '3']),
        ('ascii', ['--level', '3', '--ascii'])]


def write(path):
    pdf = PDF()
    descriptor = pdf.add('<< /Type /FontDescriptor /FontName /ArialMT /Flags 32 /FontBBox [-665 '
                         '-325 2000 1040] /ItalicAngle 0 /Ascent 905 /Descent -212 /CapHeight '
                         '716 /StemV 80 >>')
    widths = ' '.join('%d [%d]' % (gid, w) for gid, (w, _) in sorted(GLYPHS.items()))
    cidfont = pdf.add('<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ArialMT /CIDSystemInfo '
                      '<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> '
                      '/FontDescriptor %d 0 R /DW 1000 /W [%s] /CIDToGIDMap /Identity >>'
                      % (descriptor, widths))
    unicode_map = pdf.stream('', to_unicode([(gid, ch) for gid, (_, ch) in GLYPHS.items()]))
    font = pdf.add('<< /Type /Font /Subtype /Type0 /BaseFont /ArialMT /Encoding /Identity-H '
                   '/DescendantFonts [%d 0 R] /ToUnicode %d 0 R >>' % (cidfont, unicode_map))
    content = ('BT /F1 36 Tf 20 200 Td <%s> Tj 0 -60 Td <%s> Tj 0 -60 Td '
               '[<%s> -400 <%s>] TJ ET\n' % (codes(LINES[0]), codes(LINES[1]), codes('Hello '),
                                             codes('world')))
    pdf.write(path, content, '<< /Font << /F1 %d 0 R >> >>' % font, 300, 260)


def shows_the_text(ps):
    """None when Ghostscript's text extraction of the job reads the lines of the PDF."""
    result = subprocess.run(['gs', '-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=txtwrite',
                             '-sOutputFile=-', ps], capture_output=True, text=True,
                            errors='replace')
    text = [' '.join(line.split()) for line in result.stdout.splitlines() if line.strip()]
    return None if text == LINES else 'shows %r, not %r' % (text, LINES)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:], __doc__.splitlines()[0], write, RUNS, check=shows_the_text))
