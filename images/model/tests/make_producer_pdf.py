#!/usr/bin/env python3
"""Writes producer.pdf into the folder given: one page whose resources hold Flate image XObjects
(object 10: 2,000 x 3,000 RGB; object 11: 64 x 1,000 gray), and beside it <number>.dict and
<number>.data with each image's dictionary entries and compressed bytes.  Samples follow a fixed
formula so every row differs from its neighbours.  With --large object 10 is 6,000 x 8,000 RGB
(the benchmark's image)."""
import os
import sys
import zlib

IMAGES = [
    (10, 2000, 3000, 3, '/ColorSpace /DeviceRGB'),
    (11, 64, 1000, 1, '/ColorSpace /DeviceGray'),
]


def samples(width, height, components):
    row = width * components
    base = bytes((x * 7 + (x // 13)) & 0xFF for x in range(row + 256))
    out = bytearray()
    for y in range(height):
        shift = (y * 5) % 256
        out += base[shift:shift + row]
        out[-1] = y & 0xFF  # the last sample names the row
    return bytes(out)


def main(folder, large=False):
    images = IMAGES
    if large:
        images = [(10, 6000, 8000, 3, '/ColorSpace /DeviceRGB')] + IMAGES[1:]
    objects = {
        1: b'<< /Type /Catalog /Pages 2 0 R >>',
        2: b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
        3: b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R '
           b'/Resources << /XObject << /A 10 0 R /B 11 0 R >> >> >>',
        4: b'<< /Length 0 >>\nstream\n\nendstream',
    }
    for number, width, height, components, space in images:
        data = zlib.compress(samples(width, height, components), 6)
        entries = ('/Type /XObject /Subtype /Image /Width %d /Height %d %s /BitsPerComponent 8 '
                   '/Filter /FlateDecode' % (width, height, space))
        objects[number] = (('<< %s /Length %d >>\nstream\n' % (entries, len(data))).encode()
                           + data + b'\nendstream')
        with open(os.path.join(folder, '%d.dict' % number), 'w') as f:
            f.write(entries)
        with open(os.path.join(folder, '%d.data' % number), 'wb') as f:
            f.write(data)
    out = bytearray(b'%PDF-1.5\n')
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += b'%d 0 obj\n' % number + objects[number] + b'\nendobj\n'
    size = max(objects) + 1
    xref = len(out)
    out += b'xref\n0 %d\n0000000000 65535 f \n' % size
    for number in range(1, size):
        if number in offsets:
            out += b'%010d 00000 n \n' % offsets[number]
        else:
            out += b'0000000000 65535 f \n'
    out += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (size, xref)
    with open(os.path.join(folder, 'producer.pdf'), 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main(sys.argv[1], '--large' in sys.argv[2:])
