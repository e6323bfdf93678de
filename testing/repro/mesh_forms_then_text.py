#!/usr/bin/env python3
"""A page that draws many form XObjects, each filling its small square with a free-form triangle
mesh (Type 4) shading pattern at fill and stroke alpha 0.75, as pgfplots surfaces do, and then
labels in a font the page first uses after the forms. The labels must print: each job renders
within 2 % of the PDF at 72 dpi.

Usage: mesh_forms_then_text.py --converter PATH [--out DIR] [--forms N]"""
import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from job_vs_pdf import PDF, main  # noqa: E402

WIDTH, HEIGHT = 400, 300
# One form fills one pixel at 72 dpi: however its translucent mesh prints, the forms cover less
# than 2 % of the page, while the labels cover more.
CELL = 1          # the side of one form's square, in points
COLUMNS = 50      # forms a row, from the page's lower left corner


def mesh(pdf, index):
    """A Type 4 shading of two triangles over the unit square, coloured by the form's index."""
    red, green = (index % 37) / 36.0, (index % 23) / 22.0
    data = b''
    for x, y, blue in ((0, 0, 0.0), (1, 0, 1.0), (1, 1, 0.5), (0, 0, 0.0), (1, 1, 0.5),
                       (0, 1, 1.0)):
        data += struct.pack('>BHHBBB', 0, x * 65535, y * 65535, int(red * 255),
                            int(green * 255), int(blue * 255))
    return pdf.stream('/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 '
                      '/BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 1 0 1 0 1 0 1 0 1]', data)


def write_forms(path, forms):
    pdf = PDF()
    alpha = pdf.add('<< /Type /ExtGState /ca 0.75 /CA 0.75 >>')
    names = []
    for i in range(forms):
        pattern = pdf.add('<< /PatternType 2 /Shading %d 0 R /Matrix [%d 0 0 %d 0 0] >>'
                          % (mesh(pdf, i), CELL, CELL))
        form = pdf.stream('/Type /XObject /Subtype /Form /BBox [0 0 %d %d] /Resources << '
                          '/ExtGState << /A %d 0 R >> /Pattern << /P %d 0 R >> >>'
                          % (CELL, CELL, alpha, pattern),
                          '/A gs /Pattern cs /P scn 0 0 %d %d re f\n' % (CELL, CELL))
        names.append('/X%d %d 0 R' % (i, form))
    font = pdf.add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold '
                   '/Encoding /WinAnsiEncoding >>')
    content = ''.join('q 1 0 0 1 %d %d cm /X%d Do Q\n'
                      % (10 + CELL * (i % COLUMNS), 10 + CELL * (i // COLUMNS), i)
                      for i in range(forms))
    content += 'BT /F1 30 Tf 0 0 0.6 rg 20 250 Td (Surface labels) Tj 0 -40 Td (must print) Tj ' \
               '0 -40 Td (after 1,300) Tj 0 -40 Td (mesh forms) Tj ET\n'
    pdf.write(path, content, '<< /XObject << %s >> /Font << /F1 %d 0 R >> >>'
              % (' '.join(names), font), WIDTH, HEIGHT)


if __name__ == '__main__':
    own = argparse.ArgumentParser(add_help=False)
    own.add_argument('--forms', type=int, default=1300)
    known, rest = own.parse_known_args(sys.argv[1:])
    sys.exit(main(rest, __doc__.splitlines()[0], lambda path: write_forms(path, known.forms),
                  [('level3', ['--level', '3']), ('level2', ['--level', '2']),
                   ('level1', ['--level', '1'])]))
