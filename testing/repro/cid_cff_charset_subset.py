#!/usr/bin/env python3
"""A subset CID-keyed CFF font as LuaTeX and XeTeX embed them: its charset maps glyph ids to CIDs
with gaps and out of glyph-id order, shown through Identity-H with a ToUnicode map. Each glyph has
a shape of its own, so a job that draws a glyph for the wrong CID differs from the PDF. Converted
at levels 1, 2 and 3 and with --ascii (where the font goes as a CIDFontType 0 font of its
outlines below level 3 and in 7-bit jobs); each job must render within 2 % of the PDF.

Usage: cid_cff_charset_subset.py --converter PATH [--out DIR]"""
import struct
import sys
import os

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from job_vs_pdf import PDF, main, to_unicode  # noqa: E402
# Every number here lies within -1131..1131, where CFF's DICT and charstring forms are Type 1's.
from pdfgen_t1dsc import _number as cff_int  # noqa: E402

# Glyph id -> (CID, Unicode letter, one closed outline in a 1000-unit em); no two outlines share
# their bounding box.
GLYPHS = {
    1: (17, 'A', [(100, 0), (600, 0), (600, 600), (100, 600)]),
    2: (3, 'B', [(100, 0), (600, 0), (350, 650)]),
    3: (250, 'C', [(300, -100), (400, -100), (400, 700), (300, 700)]),
    4: (9, 'D', [(50, 500), (650, 500), (650, 650), (50, 650)]),
    5: (1000, 'E', [(100, 0), (550, 0), (550, 150), (250, 150), (250, 650), (100, 650)]),
    6: (40, 'F', [(150, 650), (650, 650), (400, 0)]),
    7: (2, 'G', [(350, 0), (650, 325), (350, 650), (50, 325)]),
    8: (120, 'H', [(50, 0), (650, 0), (650, 200), (50, 200)]),
}
ADVANCE = 700


def offset(v):
    return b'\x1d' + struct.pack('>i', v)


def index(items):
    if not items:
        return b'\0\0'
    offs = [1]
    for item in items:
        offs.append(offs[-1] + len(item))
    size = 1 if offs[-1] < 0x100 else 2 if offs[-1] < 0x10000 else 4
    fmt = {1: '>B', 2: '>H', 4: '>I'}[size]
    return (struct.pack('>HB', len(items), size) + b''.join(struct.pack(fmt, o) for o in offs)
            + b''.join(items))


def charstring(points):
    cs = cff_int(ADVANCE)
    x0, y0 = 0, 0
    for k, (x, y) in enumerate(points):
        cs += cff_int(x - x0) + cff_int(y - y0) + (b'\x15' if k == 0 else b'\x05')
        x0, y0 = x, y
    return cs + b'\x0e'


def cid_keyed_cff(name):
    """Header, Name, Top DICT (ROS first), String, Global Subr INDEXes, then charset (format 0,
    CIDs), FDSelect (format 3, one font dict), CharStrings, FDArray and the Private DICT."""
    gids = sorted(GLYPHS)
    strings = [b'Adobe', b'Identity', name.encode()]          # SIDs 391, 392, 393
    charset = b'\0' + b''.join(struct.pack('>H', GLYPHS[g][0]) for g in gids)
    fdselect = b'\x03' + struct.pack('>HHBH', 1, 0, 0, len(gids) + 1)
    charstrings = index([cff_int(ADVANCE) + b'\x0e'] + [charstring(GLYPHS[g][2]) for g in gids])
    private = cff_int(0) + b'\x14' + cff_int(0) + b'\x15'

    def top(at):
        return (cff_int(391) + cff_int(392) + cff_int(0) + b'\x0c\x1e'       # ROS
                + cff_int(max(v[0] for v in GLYPHS.values()) + 1) + b'\x0c\x22'  # CIDCount
                + cff_int(0) + cff_int(-100) + cff_int(700) + cff_int(700) + b'\x05'
                + offset(at['charset']) + b'\x0f' + offset(at['charstrings']) + b'\x11'
                + offset(at['fdarray']) + b'\x0c\x24' + offset(at['fdselect']) + b'\x0c\x25')

    def fontdict(at):
        return cff_int(393) + b'\x0c\x26' + cff_int(len(private)) + offset(at['private']) + b'\x12'

    at = dict.fromkeys(('charset', 'fdselect', 'charstrings', 'fdarray', 'private'), 0)
    head = b'\x01\x00\x04\x04' + index([name.encode()])
    tail = index(strings) + index([])
    pos = len(head) + len(index([top(at)])) + len(tail)
    for key, part in (('charset', charset), ('fdselect', fdselect), ('charstrings', charstrings),
                      ('fdarray', index([fontdict(at)])), ('private', private)):
        at[key] = pos
        pos += len(part)
    return (head + index([top(at)]) + tail + charset + fdselect + charstrings
            + index([fontdict(at)]) + private)


def write(path):
    name = 'QRSTUV+ReproCID'
    pdf = PDF()
    program = pdf.stream('/Subtype /CIDFontType0C', cid_keyed_cff(name))
    descriptor = pdf.add('<< /Type /FontDescriptor /FontName /%s /Flags 4 /FontBBox [0 -100 700 '
                         '700] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 '
                         '/FontFile3 %d 0 R >>' % (name, program))
    cidfont = pdf.add('<< /Type /Font /Subtype /CIDFontType0 /BaseFont /%s /CIDSystemInfo '
                      '<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> '
                      '/FontDescriptor %d 0 R /DW %d >>' % (name, descriptor, ADVANCE))
    unicode_map = pdf.stream('', to_unicode([(cid, ch) for cid, ch, _ in GLYPHS.values()]))
    font = pdf.add('<< /Type /Font /Subtype /Type0 /BaseFont /%s /Encoding /Identity-H '
                   '/DescendantFonts [%d 0 R] /ToUnicode %d 0 R >>' % (name, cidfont, unicode_map))
    cids = [GLYPHS[g][0] for g in sorted(GLYPHS)]
    lines = [cids, cids[::-1], cids[3:] + cids[:3], [17, 250, 2, 1000, 9, 40, 3, 120]]
    content = 'BT /F1 40 Tf 20 260 Td\n' + ''.join(
        '<%s> Tj 0 -60 Td\n' % ''.join('%04X' % c for c in line) for line in lines) + 'ET\n'
    pdf.write(path, content, '<< /Font << /F1 %d 0 R >> >>' % font, 260, 300)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:], __doc__.splitlines()[0], write,
                  [('level1', ['--level', '1']), ('level2', ['--level', '2']),
                   ('level3', ['--level', '3']), ('ascii', ['--level', '3', '--ascii'])]))
