#!/usr/bin/env python3
"""Writes a one-page PDF of small Flate image XObjects (1, 2, 4, 8 bits; gray, RGB, CMYK,
Indexed; stencil masks) to stdout as hex, followed by one line per image: object number,
dictionary entries and the compressed data as hex.  Sample values come from a fixed formula."""
import sys
import zlib

IMAGES = [
    # (dictionary entries, width, height, components, bits)
    ('/ColorSpace /DeviceGray /BitsPerComponent 1', 13, 5, 1, 1),
    ('/ColorSpace /DeviceGray /BitsPerComponent 2', 7, 4, 1, 2),
    ('/ColorSpace /DeviceGray /BitsPerComponent 4', 9, 3, 1, 4),
    ('/ColorSpace /DeviceGray /BitsPerComponent 8', 11, 6, 1, 8),
    ('/ColorSpace /DeviceRGB /BitsPerComponent 8', 10, 7, 3, 8),
    ('/ColorSpace /DeviceRGB /BitsPerComponent 4', 5, 5, 3, 4),
    ('/ColorSpace /DeviceCMYK /BitsPerComponent 8', 6, 4, 4, 8),
    ('/ColorSpace [/Indexed /DeviceRGB 3 <ff000000ff000000ff808080>] /BitsPerComponent 2',
     9, 4, 1, 2),
    ('/ColorSpace [/Indexed /DeviceGray 255 <%s>] /BitsPerComponent 8'
     % ''.join('%02x' % (255 - i) for i in range(256)), 8, 8, 1, 8),
    ('/ImageMask true', 17, 6, 1, 1),
    ('/ImageMask true /Decode [1 0]', 3, 9, 1, 1),
]


def samples(index, width, height, components, bits):
    row = (width * components * bits + 7) // 8
    return bytes((index * 31 + y * 17 + x * 7 + (x * y) % 5) & 0xFF
                 for y in range(height) for x in range(row))


def main():
    objs = {1: b'<< /Type /Catalog /Pages 2 0 R >>',
            2: b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>'}
    names = b''
    content = b''
    listing = []
    for i, (entries, w, h, comps, bits) in enumerate(IMAGES):
        n = 4 + i
        data = zlib.compress(samples(i, w, h, comps, bits))
        d = '/Type /XObject /Subtype /Image /Width %d /Height %d %s /Filter /FlateDecode' % (
            w, h, entries)
        objs[n] = (b'<< %s /Length %d >>\nstream\n' % (d.encode(), len(data)) + data +
                   b'\nendstream')
        names += b'/Im%d %d 0 R ' % (n, n)
        content += b'q 10 0 0 10 %d 10 cm /Im%d Do Q\n' % (12 * i, n)
        listing.append('%d %s|%s' % (n, d, data.hex()))
    last = max(objs) + 1
    objs[last] = b'<< /Length %d >>\nstream\n' % len(content) + content + b'\nendstream'
    objs[3] = (b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents %d 0 R '
               b'/Resources << /XObject << %s>> >> >>' % (last, names))
    out = b'%PDF-1.4\n'
    offsets = {}
    for n in sorted(objs):
        offsets[n] = len(out)
        out += b'%d 0 obj\n' % n + objs[n] + b'\nendobj\n'
    xref = len(out)
    out += b'xref\n0 %d\n0000000000 65535 f \n' % (last + 1)
    for n in range(1, last + 1):
        out += b'%010d 00000 n \n' % offsets[n]
    out += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (last + 1, xref)
    sys.stdout.write(out.hex() + '\n' + '\n'.join(listing) + '\n')


if __name__ == '__main__':
    main()
