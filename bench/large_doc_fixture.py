#!/usr/bin/env python3
"""The large-document benchmark's file: PAGES Letter pages, each with 40 lines of text in two
standard fonts and the same 96 x 64 RGB image (one Flate-compressed object that every page
names), content streams compressed, the pages under a balanced page tree of up to 16 kids a node,
as a producer of long reports writes them.

    large_doc_fixture.py PAGES OUT.pdf
"""

import sys
import zlib


def image_data(width, height):
    rows = bytearray()
    for y in range(height):
        for x in range(width):
            rows += bytes(((x * 255) // width, (y * 255) // height, ((x ^ y) * 7) & 255))
    return bytes(rows)


def page_content(number):
    lines = [b"q 96 0 0 64 444 690 cm /Im0 Do Q\n"]
    for i in range(40):
        font = b"F1" if i % 5 else b"F2"
        lines.append(b"BT /%s 10 Tf 54 %d Td (Page %d, line %d: the body text of a long report "
                     b"that every page repeats.) Tj ET\n" % (font, 660 - 15 * i, number, i))
    return zlib.compress(b"".join(lines))


def write(pages, path):
    # Objects: 1 catalog, 2 image, 3 and 4 fonts, then the page tree nodes and the pages.
    objects = {}
    data = zlib.compress(image_data(96, 64))
    objects[2] = (b"<< /Type /XObject /Subtype /Image /Width 96 /Height 64 /ColorSpace /DeviceRGB "
                  b"/BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n" % len(data)
                  + data + b"\nendstream")
    objects[3] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
    objects[4] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>"
    next_number = [5]

    def allocate():
        number = next_number[0]
        next_number[0] += 1
        return number

    leaves = []
    for n in range(pages):
        page, content = allocate(), allocate()
        body = page_content(n + 1)
        objects[content] = b"<< /Filter /FlateDecode /Length %d >>\nstream\n" % len(body) + body + \
            b"\nendstream"
        leaves.append([page, 1, b"<< /Type /Page /Parent %%d 0 R /MediaBox [0 0 612 792] "
                                b"/Contents %d 0 R /Resources << /Font << /F1 3 0 R /F2 4 0 R >> "
                                b"/XObject << /Im0 2 0 R >> >> >>" % content])
    # Build the tree bottom up: each level groups 16 nodes under a new one.
    level = leaves
    while level is leaves or len(level) > 1:
        parents = []
        for start in range(0, len(level), 16):
            group = level[start:start + 16]
            number = allocate()
            for child in group:
                child.append(number)
            count = sum(child[1] for child in group)
            kids = b" ".join(b"%d 0 R" % child[0] for child in group)
            parents.append([number, count, b"<< /Type /Pages /Parent %%d 0 R /Kids [%s] /Count %d >>"
                            % (kids, count)])
        finish(objects, level)
        level = parents
    root = level[0]
    root[2] = root[2].replace(b"/Parent %d 0 R ", b"")
    objects[root[0]] = root[2]
    objects[1] = b"<< /Type /Catalog /Pages %d 0 R >>" % root[0]

    size = next_number[0]
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = [0] * size
    for number in range(1, size):
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for number in range(1, size):
        out += b"%010d 00000 n \n" % offsets[number]
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    with open(path, "wb") as f:
        f.write(out)


def finish(objects, level):
    """Writes the nodes of a finished level, now that their parents are known."""
    for number, _count, body, parent in level:
        objects[number] = body % parent


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    write(int(sys.argv[1]), sys.argv[2])
