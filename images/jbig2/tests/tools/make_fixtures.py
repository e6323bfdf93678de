#!/usr/bin/env python3
"""Writes the JBIG2 decoder's test fixtures with its own MQ encoder and segment writer.

Every stream is first decoded with `jbig2dec` (PBM, 1 = black) and must give the source image;
the records go into tests/fixtures/*.pack:
  u16 name length, name, u32 stream length, stream, u32 width, u32 height,
  u32 row bytes length, rows (ceil(width/8) bytes a row, 1 = black, padding bits 0).
MMR data comes from bilevel TIFFs compressed with `tiffcp -c g4` (libtiff-tools).
Run from anywhere: python3 make_fixtures.py
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, '..', 'fixtures')

QE = [(0x5601, 1, 1, 1), (0x3401, 2, 6, 0), (0x1801, 3, 9, 0), (0x0AC1, 4, 12, 0),
      (0x0521, 5, 29, 0), (0x0221, 38, 33, 0), (0x5601, 7, 6, 1), (0x5401, 8, 14, 0),
      (0x4801, 9, 14, 0), (0x3801, 10, 14, 0), (0x3001, 11, 17, 0), (0x2401, 12, 18, 0),
      (0x1C01, 13, 20, 0), (0x1601, 29, 21, 0), (0x5601, 15, 14, 1), (0x5401, 16, 14, 0),
      (0x5101, 17, 15, 0), (0x4801, 18, 16, 0), (0x3801, 19, 17, 0), (0x3401, 20, 18, 0),
      (0x3001, 21, 19, 0), (0x2801, 22, 19, 0), (0x2401, 23, 20, 0), (0x2201, 24, 21, 0),
      (0x1C01, 25, 22, 0), (0x1801, 26, 23, 0), (0x1601, 27, 24, 0), (0x1401, 28, 25, 0),
      (0x1201, 29, 26, 0), (0x1101, 30, 27, 0), (0x0AC1, 31, 28, 0), (0x09C1, 32, 29, 0),
      (0x08A1, 33, 30, 0), (0x0521, 34, 31, 0), (0x0441, 35, 32, 0), (0x02A1, 36, 33, 0),
      (0x0221, 37, 34, 0), (0x0141, 38, 35, 0), (0x0111, 39, 36, 0), (0x0085, 40, 37, 0),
      (0x0049, 41, 38, 0), (0x0025, 42, 39, 0), (0x0015, 43, 40, 0), (0x0009, 44, 41, 0),
      (0x0005, 45, 42, 0), (0x0001, 45, 43, 0), (0x5601, 46, 46, 0)]


class MQEncoder:
    """The arithmetic encoder of T.88 Annex E."""

    def __init__(self):
        self.a, self.c, self.ct = 0x8000, 0, 12
        self.out = [0]  # the byte before the start, dropped at the end
        self.index = {}
        self.mps = {}

    def encode(self, cx, d):
        i, m = self.index.get(cx, 0), self.mps.get(cx, 0)
        qe, nmps, nlps, switch = QE[i]
        self.a -= qe
        if d == m:
            if self.a & 0x8000:
                self.c += qe
                return
            if self.a < qe:
                self.a = qe
            else:
                self.c += qe
            self.index[cx] = nmps
        else:
            if self.a < qe:
                self.c += qe
            else:
                self.a = qe
            if switch:
                self.mps[cx] = 1 - m
            self.index[cx] = nlps
        self.renorm()

    def renorm(self):
        while True:
            self.a = (self.a << 1) & 0xFFFFFFFF
            self.c = (self.c << 1) & 0xFFFFFFFF
            self.ct -= 1
            if self.ct == 0:
                self.byteout()
            if self.a & 0x8000:
                break

    def byteout(self):
        if self.out[-1] == 0xFF:
            self.out.append(self.c >> 20)
            self.c &= 0xFFFFF
            self.ct = 7
        elif self.c < 0x8000000:
            self.out.append(self.c >> 19)
            self.c &= 0x7FFFF
            self.ct = 8
        else:
            self.out[-1] += 1
            if self.out[-1] == 0xFF:
                self.c &= 0x7FFFFFF
                self.out.append(self.c >> 20)
                self.c &= 0xFFFFF
                self.ct = 7
            else:
                self.out.append(self.c >> 19)
                self.c &= 0x7FFFF
                self.ct = 8

    def flush(self):
        temp = self.c + self.a
        self.c |= 0xFFFF
        if self.c >= temp:
            self.c -= 0x8000
        self.c = (self.c << self.ct) & 0xFFFFFFFF
        self.byteout()
        self.c = (self.c << self.ct) & 0xFFFFFFFF
        self.byteout()
        if self.out[-1] != 0xFF:
            self.out.append(0xFF)
        self.out.append(0xAC)
        return bytes(b & 0xFF for b in self.out[1:])


def px(img, x, y):
    if y < 0 or y >= len(img) or x < 0 or x >= len(img[0]):
        return 0
    return img[y][x]


AT = 'AT'
TEMPLATES = {
    0: [(-1, 0), (-2, 0), (-3, 0), (-4, 0), (AT, 0), (2, -1), (1, -1), (0, -1), (-1, -1), (-2, -1),
        (AT, 1), (AT, 2), (1, -2), (0, -2), (-1, -2), (AT, 3)],
    1: [(-1, 0), (-2, 0), (-3, 0), (AT, 0), (2, -1), (1, -1), (0, -1), (-1, -1), (-2, -1), (2, -2),
        (1, -2), (0, -2), (-1, -2)],
    2: [(-1, 0), (-2, 0), (AT, 0), (1, -1), (0, -1), (-1, -1), (-2, -1), (1, -2), (0, -2), (-1, -2)],
    3: [(-1, 0), (-2, 0), (-3, 0), (-4, 0), (AT, 0), (1, -1), (0, -1), (-1, -1), (-2, -1), (-3, -1)],
}
SLTP = {0: 0x9B25, 1: 0x0795, 2: 0x00E5, 3: 0x0195}
NOMINAL = {0: [(3, -1), (-3, -1), (2, -2), (-2, -2)], 1: [(3, -1)], 2: [(2, -1)], 3: [(2, -1)]}


def encode_generic(img, template, at, tpgdon):
    enc = MQEncoder()
    offsets = [at[k] if dx == AT else (dx, k) for dx, k in TEMPLATES[template]]
    ltp = 0
    w = len(img[0]) if img else 0
    for y, row in enumerate(img):
        if tpgdon:
            above = img[y - 1] if y > 0 else [0] * w
            typical = 1 if row == above else 0
            enc.encode(SLTP[template], typical ^ ltp)
            ltp = typical
            if ltp:
                continue
        for x in range(w):
            cx = 0
            for i, (dx, dy) in enumerate(offsets):
                cx |= px(img, x + dx, y + dy) << i
            enc.encode(cx, row[x])
    return enc.flush()


def refine_context(img, ref, x, y, template, at):
    def p(dx, dy):
        return px(img, x + dx, y + dy)

    def r(dx, dy):
        return px(ref, x + dx, y + dy)
    if template == 0:
        bits = [p(-1, 0), p(1, -1), p(0, -1), p(at[0][0], at[0][1]), r(1, 1), r(0, 1), r(-1, 1),
                r(1, 0), r(0, 0), r(-1, 0), r(1, -1), r(0, -1), r(at[1][0], at[1][1])]
    else:
        bits = [p(-1, 0), p(1, -1), p(0, -1), p(-1, -1), r(1, 1), r(0, 1), r(1, 0), r(0, 0),
                r(-1, 0), r(0, -1)]
    return sum(b << i for i, b in enumerate(bits))


REFINE_SLTP = {0: 0x100, 1: 0x040}


def uniform(ref, x, y):
    vals = {px(ref, x + dx, y + dy) for dy in (-1, 0, 1) for dx in (-1, 0, 1)}
    return vals.pop() if len(vals) == 1 else None


def encode_refinement(img, ref, template, at, tpgron):
    enc = MQEncoder()
    ltp = 0
    w = len(img[0])
    for y in range(len(img)):
        if tpgron:
            typical = 1
            for x in range(w):
                u = uniform(ref, x, y)
                if u is not None and u != img[y][x]:
                    typical = 0
                    break
            enc.encode(REFINE_SLTP[template], typical ^ ltp)
            ltp = typical
        for x in range(w):
            if ltp and uniform(ref, x, y) is not None:
                continue
            enc.encode(refine_context(img, ref, x, y, template, at), img[y][x])
    return enc.flush()


# ---- Segments -----------------------------------------------------------------------------

def segment(number, stype, data, page=1, referred=(), length=None, retain=0):
    out = struct.pack('>IB', number, stype | (0x40 if page > 255 else 0))
    assert len(referred) <= 4
    out += bytes([(len(referred) << 5) | retain])
    size = 1 if number <= 256 else 2 if number <= 65536 else 4
    for r in referred:
        out += r.to_bytes(size, 'big')
    out += page.to_bytes(4 if page > 255 else 1, 'big')
    out += struct.pack('>I', len(data) if length is None else length)
    return out + data


def page_info(width, height, flags=0, striping=0):
    return struct.pack('>IIIIBH', width, height, 0, 0, flags, striping)


def region_info(width, height, x=0, y=0, op=0):
    return struct.pack('>IIIIB', width, height, x, y, op)


def generic_region(img, template=0, at=None, tpgdon=0, x=0, y=0, op=0):
    at = at or NOMINAL[template]
    h, w = len(img), len(img[0])
    data = region_info(w, h, x, y, op) + bytes([(template << 1) | (tpgdon << 3)])
    for ax, ay in at:
        data += struct.pack('bb', ax, ay)
    return data + encode_generic(img, template, at, tpgdon)


def mmr_region(width, height, mmr, x=0, y=0, op=0):
    return region_info(width, height, x, y, op) + bytes([1]) + mmr


def refinement_region(img, ref, template, tpgron, at=((-1, -1), (-1, -1)), x=0, y=0, op=0):
    h, w = len(img), len(img[0])
    data = region_info(w, h, x, y, op) + bytes([template | (tpgron << 1)])
    if template == 0:
        data += struct.pack('bbbb', at[0][0], at[0][1], at[1][0], at[1][1])
    return data + encode_refinement(img, ref, template, at, tpgron)


FILE_ID = bytes([0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A])

# ---- Images -------------------------------------------------------------------------------


def text_image(w, h, seed):
    """Blobs, strokes and repeated rows, so that typical prediction has work to do."""
    rnd = random.Random(seed)
    img = [[0] * w for _ in range(h)]
    for _ in range(max(1, w * h // 60)):
        bx, by = rnd.randrange(w), rnd.randrange(h)
        bw, bh = rnd.randint(1, 6), rnd.randint(1, 4)
        for yy in range(by, min(h, by + bh)):
            for xx in range(bx, min(w, bx + bw)):
                img[yy][xx] = 1
    for y in range(h):
        if rnd.random() < 0.25:
            img[y] = list(img[y - 1]) if y > 0 else [0] * w
    if h > 2:
        img[1] = [0] * w  # an all-white row after the first
    return img


def pack_rows(img, w):
    out = bytearray()
    for row in img:
        for k in range(0, w, 8):
            b = 0
            for i in range(8):
                if k + i < w and row[k + i]:
                    b |= 0x80 >> i
            out.append(b)
    return bytes(out)


def mask_padding(rows, w):
    rb = (w + 7) // 8
    if w % 8 == 0 or rb == 0:
        return rows
    out = bytearray(rows)
    for i in range(rb - 1, len(out), rb):
        out[i] &= (0xFF00 >> (w % 8)) & 0xFF
    return bytes(out)


def read_pbm(path):
    data = open(path, 'rb').read()
    fields, pos = [], 0
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            pos = data.index(b'\n', pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b'P4', fields
    w, h = int(fields[1]), int(fields[2])
    pos += 1
    rb = (w + 7) // 8
    return w, h, data[pos:pos + rb * h]


def jbig2dec(stream, embedded=True):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, 'in.jb2')
        dst = os.path.join(tmp, 'out.pbm')
        open(src, 'wb').write(stream)
        args = ['jbig2dec'] + (['-e'] if embedded else []) + ['-t', 'pbm', '-o', dst, src]
        run = subprocess.run(args, capture_output=True, text=True)
        if run.returncode != 0 or not os.path.exists(dst):
            raise RuntimeError('jbig2dec failed: %s %s' % (run.stdout, run.stderr))
        return read_pbm(dst)


# ---- TIFF / MMR ---------------------------------------------------------------------------

def write_tiff(path, img):
    h, w = len(img), len(img[0])
    strip = pack_rows(img, w)
    tags = [(256, 4, w), (257, 4, h), (258, 3, 1), (259, 3, 1), (262, 3, 0), (273, 4, 0),
            (277, 3, 1), (278, 4, h), (279, 4, len(strip))]
    ifd_offset = 8 + len(strip)
    out = bytearray(b'II*\x00' + struct.pack('<I', ifd_offset)) + strip
    out += struct.pack('<H', len(tags))
    for tag, typ, value in tags:
        if tag == 273:
            value = 8
        out += struct.pack('<HHI', tag, typ, 1)
        out += struct.pack('<HH', value, 0) if typ == 3 else struct.pack('<I', value)
    out += struct.pack('<I', 0)
    open(path, 'wb').write(out)


def read_tiff_strip(path):
    data = open(path, 'rb').read()
    assert data[:2] == b'II'
    ifd = struct.unpack_from('<I', data, 4)[0]
    count = struct.unpack_from('<H', data, ifd)[0]
    values = {}
    for i in range(count):
        tag, typ, n = struct.unpack_from('<HHI', data, ifd + 2 + 12 * i)
        raw = ifd + 2 + 12 * i + 8
        if n == 1:
            values[tag] = struct.unpack_from('<H' if typ == 3 else '<I', data, raw)[0]
    assert values.get(259) == 4, 'not G4'
    assert values.get(266, 1) == 1, 'fill order'
    return data[values[273]:values[273] + values[279]]


def g4(img):
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = os.path.join(tmp, 'in.tif'), os.path.join(tmp, 'out.tif')
        write_tiff(src, img)
        subprocess.run(['tiffcp', '-c', 'g4', '-r', str(len(img)), src, dst], check=True)
        return read_tiff_strip(dst)


# ---- Fixtures -----------------------------------------------------------------------------

class Pack:
    def __init__(self, name):
        self.name = name
        self.records = []

    def add(self, name, stream, img, embedded=True, check=True):
        w, h = len(img[0]), len(img)
        rows = pack_rows(img, w)
        dw, dh, drows = jbig2dec(stream, embedded) if check else (w, h, rows)
        drows = mask_padding(drows, dw)
        if (dw, dh, drows) != (w, h, rows):
            raise RuntimeError('%s: jbig2dec gives another page (%dx%d)' % (name, dw, dh))
        self.records.append((name, stream, w, h, rows))

    def write(self):
        out = bytearray()
        for name, stream, w, h, rows in self.records:
            nb = name.encode()
            out += struct.pack('<H', len(nb)) + nb + struct.pack('<I', len(stream)) + stream
            out += struct.pack('<III', w, h, len(rows)) + rows
        open(os.path.join(OUT, self.name + '.pack'), 'wb').write(out)
        print(self.name, len(self.records), 'records')


def page_stream(w, h, region_segments, flags=0):
    s = segment(0, 48, page_info(w, h, flags))
    for number, (stype, data, referred) in enumerate(region_segments, start=1):
        s += segment(number, stype, data, referred=referred)
    return s + segment(len(region_segments) + 1, 49, b'')


def generic_fixtures():
    pack = Pack('generic')
    moved = {0: [(0, -1), (-5, 0), (5, -3), (-7, -2)], 1: [(0, -1)], 2: [(0, -1)], 3: [(0, -1)]}
    for template in range(4):
        for tpgdon in (0, 1):
            for at_name, at in (('nominal', NOMINAL[template]), ('moved', moved[template])):
                for w in (1, 16, 17, 33, 1000):
                    h = 9 if w == 1000 else 21
                    img = text_image(w, h, template * 1000 + w + tpgdon * 7)
                    region = generic_region(img, template, at, tpgdon)
                    name = 't%d_tp%d_%s_w%d' % (template, tpgdon, at_name, w)
                    pack.add(name, page_stream(w, h, [(38, region, ())]), img)
    pack.write()


def mmr_fixtures():
    pack = Pack('mmr')
    for w in (1, 8, 9, 100, 333, 1728):
        h = 30
        img = text_image(w, h, 500 + w)
        data = g4(img)
        pack.add('mmr_w%d' % w, page_stream(w, h, [(38, mmr_region(w, h, data), ())]), img)
    # The end-of-block code before the region's last row leaves the rest 0.
    w, h = 100, 20
    img = text_image(w, h, 77)
    data = g4(img)
    taller = img + [[0] * w for _ in range(6)]
    pack.add('mmr_eofb_early', page_stream(w, h + 6, [(38, mmr_region(w, h + 6, data), ())]), taller)
    # Unknown data length: the MMR data, 00 00 and the row count end the region.
    w, h = 64, 12
    img = [[1 if (x // 5 + y // 3) % 3 == 0 else 0 for x in range(w)] for y in range(h)]
    data = g4(img)
    assert b'\x00\x00' not in data
    region = mmr_region(w, h, data) + b'\x00\x00' + struct.pack('>I', h)
    stream = segment(0, 48, page_info(w, h)) + segment(1, 38, region, length=0xFFFFFFFF)
    stream += segment(2, 49, b'')
    pack.add('mmr_unknown_length', stream, img)
    pack.write()


def refinement_fixtures():
    pack = Pack('refine')
    w, h = 37, 19
    for template in (0, 1):
        for tpgron in (0, 1):
            at = ((-1, -1), (-1, -1)) if template == 0 else ((0, 0), (0, 0))
            rnd = random.Random(9 + template + 2 * tpgron)

            def flipped(img, n):
                out = [list(r) for r in img]
                for _ in range(n):
                    out[rnd.randrange(len(img))][rnd.randrange(len(img[0]))] ^= 1
                return out
            base = text_image(w, h, 300 + template)
            mid = flipped(base, 20)
            target = flipped(mid, 20)
            tag = 't%d_tp%d' % (template, tpgron)
            # An intermediate generic region refined by an immediate one: only the refined result
            # reaches the page (jbig2dec 0.19 has no intermediate generic regions: not checked).
            stream = page_stream(w, h, [(36, generic_region(base, 0), ()),
                                        (42, refinement_region(target, base, template, tpgron, at), (1,))])
            pack.add('refine_%s_intermediate' % tag, stream, target, check=False)
            # An intermediate refinement of the page area, refined again onto the page.
            stream = page_stream(w, h, [(38, generic_region(base, 0), ()),
                                        (40, refinement_region(mid, base, template, tpgron, at), ()),
                                        (42, refinement_region(target, mid, template, tpgron, at, op=4), (2,))])
            pack.add('refine_%s_chain' % tag, stream, target)
            # No references: the page area itself is refined and replaced. jbig2dec 0.19 takes the
            # whole page from (0, 0) as the reference and combines with the region's operator, so
            # the checked stream refines the whole page with operator 4.
            for x, y, rw, rh, op in ((0, 0, w, h, 4), (4, 3, 20, 10, 0)):
                page = text_image(w, h, 400 + template)
                sub = [row[x:x + rw] for row in page[y:y + rh]]
                changed = flipped(sub, 15)
                expect = [list(r) for r in page]
                for yy in range(rh):
                    for xx in range(rw):
                        expect[y + yy][x + xx] = changed[yy][xx]
                ref = refinement_region(changed, sub, template, tpgron, at, x=x, y=y, op=op)
                stream = page_stream(w, h, [(38, generic_region(page, 0), ()), (42, ref, ())])
                if op == 4:
                    pack.add('refine_%s_page' % tag, stream, expect)
                else:
                    pack.add('refine_%s_page_moved_or' % tag, stream, expect, check=False)
    pack.write()


def driver_fixtures():
    pack = Pack('driver')
    # A striped page of unknown height, end-of-stripe rows 99 and 199.
    w = 40
    img = text_image(w, 200, 11)
    s = segment(0, 48, page_info(w, 0xFFFFFFFF, 0, 0x8000 | 100))
    s += segment(1, 38, generic_region(img[:100], 0))
    s += segment(2, 50, struct.pack('>I', 99))
    s += segment(3, 38, generic_region(img[100:], 0, y=100))
    s += segment(4, 50, struct.pack('>I', 199))
    s += segment(5, 49, b'')
    pack.add('striped', s, img)
    # A file header: sequential organisation, one page.
    img = text_image(30, 12, 12)
    body = page_stream(30, 12, [(38, generic_region(img, 1), ())])
    pack.add('file_sequential', FILE_ID + bytes([0x01]) + struct.pack('>I', 1) + body, img, embedded=False)
    # Two pages: the first is output.
    img1, img2 = text_image(25, 10, 13), text_image(31, 7, 14)
    s = segment(0, 48, page_info(25, 10)) + segment(1, 38, generic_region(img1, 2))
    s += segment(2, 49, b'')
    s += segment(3, 48, page_info(31, 7), page=2) + segment(4, 38, generic_region(img2, 3), page=2)
    s += segment(5, 49, b'', page=2)
    pack.add('two_pages', s, img1)
    # Default pixel value 1, combination with XOR and an overridden operator, and a region
    # placed partly off the page.
    w, h = 50, 30
    region = text_image(20, 12, 15)
    expect = [[1] * w for _ in range(h)]
    for yy in range(12):
        for xx in range(20):
            if 40 + xx < w and 25 + yy < h:
                expect[25 + yy][40 + xx] ^= region[yy][xx]
    flags = 0x04 | (2 << 3)  # default pixel 1, default operator XOR
    # Without the override bit a region's operator equals the page default (T.88 asks for it).
    s = segment(0, 48, page_info(w, h, flags)) + segment(1, 38, generic_region(region, 0, x=40, y=25, op=2))
    s += segment(2, 49, b'')
    pack.add('compose_xor_offpage', s, expect)
    expect2 = [list(r) for r in expect]
    for yy in range(12):
        for xx in range(20):
            expect2[yy][xx] = region[yy][xx]
    s = segment(0, 48, page_info(w, h, flags | 0x40)) + segment(1, 38, generic_region(region, 0, x=40, y=25, op=2))
    s += segment(2, 38, generic_region(region, 0, op=4)) + segment(3, 49, b'')
    pack.add('compose_override', s, expect2)
    pack.write()


def main():
    os.makedirs(OUT, exist_ok=True)
    generic_fixtures()
    mmr_fixtures()
    refinement_fixtures()
    driver_fixtures()


if __name__ == '__main__':
    sys.exit(main())
