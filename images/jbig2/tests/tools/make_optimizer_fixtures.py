#!/usr/bin/env python3
"""Writes the JBIG2Globals optimiser's fixtures (tests/fixtures/optimizer.pack) with the segment
writer of make_fixtures.py: globals streams (page association 0) and image streams that use them.

Records: '<case>.globals' and '<case>.<image>' streams with the page each image draws; every
image is first decoded by `jbig2dec -e` with its globals and must give that page.
Run from anywhere: python3 make_optimizer_fixtures.py
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_fixtures as mf  # noqa: E402


def jbig2dec_with(globals_, page):
    with tempfile.TemporaryDirectory() as tmp:
        g, p, out = (os.path.join(tmp, n) for n in ('g.jb2', 'p.jb2', 'o.pbm'))
        open(g, 'wb').write(globals_)
        open(p, 'wb').write(page)
        subprocess.run(['jbig2dec', '-e', '-t', 'pbm', '-o', out, g, p], check=True,
                       capture_output=True)
        w, h, rows = mf.read_pbm(out)
        return w, h, mf.mask_padding(rows, w)


def image(pack, case, name, globals_, w, h, strips, symbols, referred, dict_numbers):
    region, img = mf.text_region(w, h, strips, symbols)
    first = max(dict_numbers) + 1
    stream = mf.segment(first, 48, mf.page_info(w, h))
    stream += mf.segment(first + 1, 6, region, referred=referred)
    stream += mf.segment(first + 2, 49, b'')
    assert jbig2dec_with(globals_, stream) == (w, h, mf.pack_rows(img, w)), case + name
    pack.add(case + '.' + name, stream, img, check=False)


def main():
    pack = mf.Pack('optimizer')
    glyphs = [mf.glyph(w, h, 70 + i) for i, (w, h) in
              enumerate([(3, 4), (6, 5), (5, 7), (8, 9), (4, 3), (7, 6)])]
    # Four symbols in one dictionary: A uses 0 and 2, B uses 3.
    four = glyphs[:4]
    g = mf.segment(0, 0, mf.finish_dict(*mf.symbol_dict(four, [0, 1, 2, 3])), page=0, retain=1)
    pack.add('four.globals', g, [[0]], check=False)
    image(pack, 'four', 'A', g, 40, 16, [(2, [(1, 0, 0, None), (12, 0, 2, None)])], four, (0,), [0])
    image(pack, 'four', 'B', g, 40, 16, [(3, [(5, 0, 3, None), (20, 0, 3, None)])], four, (0,), [0])
    # Two dictionaries, one region over both: its IDs run on from the first into the second.
    d1 = mf.segment(0, 0, mf.finish_dict(*mf.symbol_dict(glyphs[:3], [0, 1, 2])), page=0,
                    retain=1)
    second = sorted(glyphs[3:], key=lambda b: (len(b), len(b[0])))
    d2 = mf.segment(1, 0, mf.finish_dict(*mf.symbol_dict(second, [0, 1, 2])), page=0, retain=1)
    both = glyphs[:3] + second
    pack.add('two.globals', d1 + d2, [[0]], check=False)
    image(pack, 'two', 'A', d1 + d2, 48, 16, [(2, [(1, 0, 1, None), (12, 0, 4, None)])], both,
          (0, 1), [0, 1])
    # A tables segment among the globals.
    table = bytes([0x01, 0, 0, 0, 0, 0, 0, 0, 3, 0x11, 0x20])
    pack.add('tables.globals', g + mf.segment(1, 53, table, page=0), [[0]], check=False)
    pack.write()


if __name__ == '__main__':
    sys.exit(main())
