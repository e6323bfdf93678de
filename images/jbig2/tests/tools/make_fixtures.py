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

    @staticmethod
    def read(name):
        data = open(os.path.join(OUT, name + '.pack'), 'rb').read()
        out, at = [], 0
        while at < len(data):
            n = struct.unpack_from('<H', data, at)[0]
            name = data[at + 2:at + 2 + n].decode()
            at += 2 + n
            length = struct.unpack_from('<I', data, at)[0]
            stream = data[at + 4:at + 4 + length]
            at += 4 + length
            w, h, rl = struct.unpack_from('<III', data, at)
            rows = data[at + 12:at + 12 + rl]
            at += 12 + rl
            out.append((name, stream, w, h, rows))
        return out

    def write(self, keep_rows=True):
        out = bytearray()
        for name, stream, w, h, rows in self.records:
            rows = rows if keep_rows else b''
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


# ---- Integer, symbol ID and Huffman coding --------------------------------------------------

INT_RANGES = [('0', 2, 0), ('10', 4, 4), ('110', 6, 20), ('1110', 8, 84), ('11110', 12, 340),
              ('11111', 32, 4436)]


def int_encode(enc, proc, v):
    """The integer arithmetic procedures of T.88 A.2; v None is OOB."""
    prev = [1]

    def bit(b):
        enc.encode((proc, prev[0]), b)
        p = prev[0]
        prev[0] = ((p << 1) | b) if p < 256 else ((((p << 1) | b) & 0x1FF) | 0x100)
    if v is None:
        for b in (1, 0, 0, 0):
            bit(b)
        return
    a = -v if v < 0 else v
    bit(1 if v < 0 else 0)
    for prefix, n, base in INT_RANGES:
        if a < base + (1 << n) or n == 32:
            for c in prefix:
                bit(int(c))
            for i in range(n - 1, -1, -1):
                bit(((a - base) >> i) & 1)
            return


def id_encode(enc, v, n):
    prev = 1
    for i in range(n - 1, -1, -1):
        b = (v >> i) & 1
        enc.encode(('IAID', prev), b)
        prev = (prev << 1) | b


def code_length(n):
    k = 0
    while (1 << k) < n:
        k += 1
    return k


def generic_into(enc, img, template, at, key='g'):
    offsets = [at[k] if dx == AT else (dx, k) for dx, k in TEMPLATES[template]]
    for y, row in enumerate(img):
        for x, v in enumerate(row):
            cx = 0
            for i, (dx, dy) in enumerate(offsets):
                cx |= px(img, x + dx, y + dy) << i
            enc.encode((key, cx), v)


def refine_into(enc, img, ref, template, at, dx, dy, key='r'):
    """Refinement of img against ref placed at (dx, dy); no typical prediction."""
    shifted = lambda a, b: px(ref, a - dx, b - dy)
    for y in range(len(img)):
        for x in range(len(img[0]) if img else 0):
            def p(a, b):
                return px(img, x + a, y + b)

            def r(a, b):
                return shifted(x + a, y + b)
            if template == 0:
                bits = [p(-1, 0), p(1, -1), p(0, -1), p(at[0][0], at[0][1]), r(1, 1), r(0, 1),
                        r(-1, 1), r(1, 0), r(0, 0), r(-1, 0), r(1, -1), r(0, -1),
                        r(at[1][0], at[1][1])]
            else:
                bits = [p(-1, 0), p(1, -1), p(0, -1), p(-1, -1), r(1, 1), r(0, 1), r(1, 0),
                        r(0, 0), r(-1, 0), r(0, -1)]
            enc.encode((key, sum(b << i for i, b in enumerate(bits))), img[y][x])


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def align(self):
        while len(self.bits) % 8:
            self.bits.append(0)

    def raw(self, data):
        self.align()
        for b in data:
            self.put(b, 8)

    def bytes(self):
        self.align()
        return bytes(int(''.join(map(str, self.bits[i:i + 8])), 2)
                     for i in range(0, len(self.bits), 8))


# Standard tables: (prefix length, range length, range low) in assignment order, OOB, HTLOW.
STD = {
    1: ([(1, 4, 0), (2, 8, 16), (3, 16, 272), (3, 32, 65808)], False, 0),
    2: ([(1, 0, 0), (2, 0, 1), (3, 0, 2), (4, 3, 3), (5, 6, 11), (6, 32, 75), (6, 0, 0)], True, 0),
    4: ([(1, 0, 1), (2, 0, 2), (3, 0, 3), (4, 3, 4), (5, 6, 12), (5, 32, 76)], False, 1),
    6: ([(5, 10, -2048), (4, 9, -1024), (4, 8, -512), (4, 7, -256), (5, 6, -128), (5, 5, -64),
         (4, 5, -32), (2, 7, 0), (3, 7, 128), (3, 8, 256), (4, 9, 512), (4, 10, 1024),
         (6, 32, -2049), (6, 32, 2048)], False, -2048),
    8: ([(8, 3, -15), (9, 1, -7), (8, 1, -5), (9, 0, -3), (7, 0, -2), (4, 0, -1), (2, 1, 0),
         (5, 0, 2), (6, 0, 3), (3, 4, 4), (6, 1, 20), (4, 4, 22), (4, 5, 38), (5, 6, 70),
         (5, 7, 134), (6, 7, 262), (7, 8, 390), (6, 10, 646), (9, 32, -16), (9, 32, 1670),
         (2, 0, 0)], True, -15),
    11: ([(1, 0, 1), (2, 1, 2), (4, 0, 4), (4, 1, 5), (5, 1, 7), (5, 2, 9), (6, 2, 13), (7, 2, 17),
          (7, 3, 21), (7, 4, 29), (7, 5, 45), (7, 6, 77), (7, 32, 141)], False, 1),
    14: ([(3, 0, -2), (3, 0, -1), (1, 0, 0), (3, 0, 1), (3, 0, 2)], False, -2),
    15: ([(7, 4, -24), (6, 2, -8), (5, 1, -4), (4, 0, -2), (3, 0, -1), (1, 0, 0), (3, 0, 1),
          (4, 0, 2), (5, 1, 3), (6, 2, 5), (7, 4, 9), (7, 32, -25), (7, 32, 25)], False, -24),
}


def assign_codes(lengths):
    """Canonical codes of T.88 B.3."""
    codes = [0] * len(lengths)
    count = {}
    for n in lengths:
        count[n] = count.get(n, 0) + 1
    count[0] = 0
    first = 0
    for n in range(1, max(lengths + [0]) + 1):
        first = 0 if n == 1 else (first + count.get(n - 1, 0)) << 1
        code = first
        for i, m in enumerate(lengths):
            if m == n:
                codes[i] = code
                code += 1
    return codes


def huff_encode(bits, table, v):
    lines, oob, htlow = STD[table]
    codes = assign_codes([l[0] for l in lines])
    value_lines = len(lines) - (1 if oob else 0)
    if v is None:
        assert oob
        bits.put(codes[-1], lines[-1][0])
        return
    for i in range(value_lines):
        plen, rlen, low = lines[i]
        if low < htlow:
            ok, offset = v <= low, low - v
        elif rlen == 32 and i == value_lines - 1:
            ok, offset = v >= low, v - low
        else:
            ok, offset = low <= v < low + (1 << rlen), v - low
        if ok:
            bits.put(codes[i], plen)
            bits.put(offset, rlen)
            return
    raise ValueError('value %r not in table B.%d' % (v, table))


# ---- Symbol dictionaries and text regions ---------------------------------------------------

def glyph(w, h, seed):
    rnd = random.Random(seed)
    img = [[1 if rnd.random() < 0.45 else 0 for _ in range(w)] for _ in range(h)]
    if w and h:
        img[0][0] = img[h - 1][w - 1] = 1
    return img


def render(instances, w, h, default=0, op=0, corner=1, transposed=0):
    """Places (curs, t, bitmap) instances as T.88 6.4.5 does; independent of the coder's order."""
    page = [[default] * w for _ in range(h)]
    for curs, t, b in instances:
        bw, bh = (len(b[0]) if b else 0), len(b)
        right, bottom = corner in (2, 3), corner in (0, 2)
        s = curs + ((bw - 1) if (not transposed and right) else 0) + \
            ((bh - 1) if (transposed and bottom) else 0)
        if not transposed:
            x, y = (s - bw + 1 if right else s), (t - bh + 1 if bottom else t)
        else:
            x, y = (t - bw + 1 if right else t), (s - bh + 1 if bottom else s)
        for yy in range(bh):
            for xx in range(bw):
                X, Y = x + xx, y + yy
                if 0 <= X < w and 0 <= Y < h:
                    d, sv = page[Y][X], b[yy][xx]
                    page[Y][X] = [d | sv, d & sv, d ^ sv, 1 - (d ^ sv)][op]
    return page


class TextCoder:
    """Writes the instances of a text region in either mode (T.88 6.4.5, inverted)."""

    def __init__(self, huffman, enc=None, bits=None, strips=1, ds_offset=0, transposed=0,
                 symcodelen=0, id_table=None, refine=False, rtemplate=0, rat=((-1, -1), (-1, -1)),
                 sd_huffman=False, huffman_flags=0):
        self.huffman, self.enc, self.bits = huffman, enc, bits
        # Huffman mode: every refinement restarts the coder but keeps the region's contexts.
        self.rstate = ({}, {})
        self.strips, self.ds_offset, self.transposed = strips, ds_offset, transposed
        self.symcodelen, self.id_table = symcodelen, id_table
        self.refine, self.rtemplate, self.rat = refine, rtemplate, rat
        f = huffman_flags
        pick = lambda shift, a, b: [a, b][(f >> shift) & 1]
        self.tables = dict(fs=pick(0, 6, 7), ds=8 + ((f >> 2) & 3), dt=11 + ((f >> 4) & 3),
                           rdw=pick(6, 14, 15), rdh=pick(8, 14, 15), rdx=pick(10, 14, 15),
                           rdy=pick(12, 14, 15), rsize=1)
        if sd_huffman:
            self.tables.update(rdw=15, rdh=15, rdx=15, rdy=15)

    def refine_bytes(self, target, ref, dx, dy):
        sub = MQEncoder()
        sub.index, sub.mps = self.rstate
        refine_into(sub, target, ref, self.rtemplate, self.rat, dx, dy)
        return sub.flush()

    def value(self, proc, table, v):
        if self.huffman:
            huff_encode(self.bits, self.tables[table], v)
        else:
            int_encode(self.enc, proc, v)

    def write(self, strips_list, symbols):
        """strips_list: [(stript, [(curs, curt, id, refinement or None)])]; a refinement is
        (rdw, rdh, rdx, rdy, bitmap). Returns the drawn (curs, t, bitmap) list."""
        drawn = []
        self.value('IADT', 'dt', 1)
        stript, firsts = -self.strips, 0
        for target_t, instances in strips_list:
            assert (target_t - stript) % self.strips == 0
            self.value('IADT', 'dt', (target_t - stript) // self.strips)
            stript = target_t
            curs = None
            for k, (s, curt, sid, ref) in enumerate(instances):
                if k == 0:
                    self.value('IAFS', 'fs', s - firsts)
                    firsts = s
                else:
                    self.value('IADS', 'ds', s - curs - self.ds_offset)
                curs = s
                if self.strips > 1:
                    if self.huffman:
                        self.bits.put(curt, code_length(self.strips))
                    else:
                        int_encode(self.enc, 'IAIT', curt)
                if self.huffman:
                    if self.id_table:
                        length, code = self.id_table[sid]
                        self.bits.put(code, length)
                    else:
                        self.bits.put(sid, max(1, self.symcodelen))
                else:
                    id_encode(self.enc, sid, self.symcodelen)
                b = symbols[sid]
                if self.refine:
                    if self.huffman:
                        self.bits.put(1 if ref else 0, 1)
                    else:
                        int_encode(self.enc, 'IARI', 1 if ref else 0)
                if ref:
                    rdw, rdh, rdx, rdy, target = ref
                    assert len(target) == len(b) + rdh and len(target[0]) == len(b[0]) + rdw
                    dx, dy = (rdw >> 1) + rdx, (rdh >> 1) + rdy
                    for proc, table, v in (('IARDW', 'rdw', rdw), ('IARDH', 'rdh', rdh),
                                           ('IARDX', 'rdx', rdx), ('IARDY', 'rdy', rdy)):
                        self.value(proc, table, v)
                    if self.huffman:
                        data = self.refine_bytes(target, b, dx, dy)
                        huff_encode(self.bits, self.tables['rsize'], len(data))
                        self.bits.raw(data)
                    else:
                        refine_into(self.enc, target, b, self.rtemplate, self.rat, dx, dy)
                    b = target
                bw, bh = (len(b[0]) if b else 0), len(b)
                drawn.append((curs, stript + curt, b))
                curs += (bh if self.transposed else bw) - 1
            self.value('IADS', 'ds', None)
        return drawn


def symbol_dict(new_symbols, exported, inputs=0, huffman=False, template=0, at=None,
                mmr=False, retain=False, use=False, enc=None):
    """A dictionary of new symbols in height classes (no refinement); exported lists the
    indices (over inputs, then new symbols) to export. Returns (data, encoder)."""
    at = at or NOMINAL[template]
    flags = huffman | (template << 10) | (use << 8) | (retain << 9)
    data = struct.pack('>H', flags)
    if not huffman:
        for ax, ay in at:
            data += struct.pack('bb', ax, ay)
    data += struct.pack('>II', len(exported), len(new_symbols))
    classes = {}
    for i, b in enumerate(new_symbols):
        classes.setdefault(len(b), []).append(i)
    order = [i for h in sorted(classes) for i in classes[h]]
    assert order == list(range(len(new_symbols))), 'symbols must come by height'
    enc = enc or MQEncoder()
    bits = Bits()
    height = 0
    for h in sorted(classes):
        if huffman:
            huff_encode(bits, 4, h - height)
        else:
            int_encode(enc, 'IADH', h - height)
        height = h
        width = 0
        for i in classes[h]:
            b = new_symbols[i]
            w = len(b[0]) if b else 0
            if huffman:
                huff_encode(bits, 2, w - width)
            else:
                int_encode(enc, 'IADW', w - width)
                generic_into(enc, b, template, at)
            width = w
        if huffman:
            huff_encode(bits, 2, None)
            rows = [sum((new_symbols[i][y] for i in classes[h]), []) for y in range(h)]
            if mmr:
                coded = g4(rows)
                huff_encode(bits, 1, len(coded))
                bits.raw(coded)
            else:
                huff_encode(bits, 1, 0)
                bits.raw(pack_rows(rows, len(rows[0])))
        else:
            int_encode(enc, 'IADW', None)
    total = inputs + len(new_symbols)
    runs, cur, i = [], 0, 0
    flags_list = [1 if k in exported else 0 for k in range(total)]
    while i < total:
        n = 0
        while i + n < total and flags_list[i + n] == cur:
            n += 1
        runs.append(n)
        i += n
        cur ^= 1
    for n in runs:
        if huffman:
            huff_encode(bits, 1, n)
        else:
            int_encode(enc, 'IAEX', n)
    if huffman:
        return data + bits.bytes(), None
    return data, enc


def finish_dict(data, enc):
    return data + enc.flush() if enc else data


def text_region(w, h, strips_list, symbols, huffman=False, logstrips=0, corner=1, transposed=0,
                op=0, default=0, ds_offset=0, refine=False, rtemplate=0, x=0, y=0, region_op=0,
                id_lengths=None, huffman_flags=0):
    """A text region segment's data and the page it draws (region only)."""
    flags = (huffman | (refine << 1) | (logstrips << 2) | (corner << 4) | (transposed << 6) |
             (op << 7) | (default << 9) | ((ds_offset & 0x1F) << 10) | (rtemplate << 15))
    data = region_info(w, h, x, y, region_op) + struct.pack('>H', flags)
    if huffman:
        data += struct.pack('>H', huffman_flags)
    rat = ((-1, -1), (-1, -1))
    if refine and rtemplate == 0:
        data += struct.pack('bbbb', rat[0][0], rat[0][1], rat[1][0], rat[1][1])
    ninst = sum(len(i) for _, i in strips_list)
    data += struct.pack('>I', ninst)
    n = len(symbols)
    symcodelen = code_length(n)
    if huffman:
        bits = Bits()
        id_table = symbol_id_table(bits, id_lengths or [max(1, symcodelen)] * n)
        coder = TextCoder(True, bits=bits, strips=1 << logstrips, ds_offset=ds_offset,
                          transposed=transposed, id_table=id_table, refine=refine,
                          rtemplate=rtemplate, rat=rat, huffman_flags=huffman_flags)
        drawn = coder.write(strips_list, symbols)
        data += bits.bytes()
    else:
        enc = MQEncoder()
        coder = TextCoder(False, enc=enc, strips=1 << logstrips, ds_offset=ds_offset,
                          transposed=transposed, symcodelen=symcodelen, refine=refine,
                          rtemplate=rtemplate, rat=rat)
        drawn = coder.write(strips_list, symbols)
        data += enc.flush()
    return data, render(drawn, w, h, default, op, corner, transposed)


def symbol_id_table(bits, lengths):
    """Writes the symbol ID code table with run codes 32 to 34 where they fit; returns
    {id: (length, code)}."""
    run_lengths = [6] * 35
    run_codes = assign_codes(run_lengths)
    for n in run_lengths:
        bits.put(n, 4)
    i = 0
    while i < len(lengths):
        v = lengths[i]
        same = 1
        while i + same < len(lengths) and lengths[i + same] == v:
            same += 1
        if v == 0 and same >= 11:
            n = min(same, 138)
            bits.put(run_codes[34], 6)
            bits.put(n - 11, 7)
        elif v == 0 and same >= 3:
            n = min(same, 10)
            bits.put(run_codes[33], 6)
            bits.put(n - 3, 3)
        elif i > 0 and lengths[i - 1] == v and same >= 3:
            n = min(same, 6)
            bits.put(run_codes[32], 6)
            bits.put(n - 3, 2)
        else:
            n = 1
            bits.put(run_codes[v], 6)
        i += n
    bits.align()
    codes = assign_codes(list(lengths))
    return {k: (lengths[k], codes[k]) for k in range(len(lengths)) if lengths[k]}


def refagg_dict(inputs, entries, exported, rtemplate=0, huffman=False):
    """A dictionary whose new symbols are refinements ('ref', id, rdx, rdy, bitmap) or
    aggregates ('agg', w, h, strips) of the symbols before them; returns (data, new bitmaps)."""
    rat = ((-1, -1), (-1, -1))
    flags = huffman | 2 | (rtemplate << 12)
    data = struct.pack('>H', flags)
    if not huffman:
        for ax, ay in NOMINAL[0]:
            data += struct.pack('bb', ax, ay)
    if rtemplate == 0:
        data += struct.pack('bbbb', rat[0][0], rat[0][1], rat[1][0], rat[1][1])
    data += struct.pack('>II', len(exported), len(entries))
    total = len(inputs) + len(entries)
    symcodelen = code_length(total)
    enc, bits = MQEncoder(), Bits()
    coder = TextCoder(huffman, enc=enc, bits=bits, symcodelen=symcodelen, refine=True,
                      rtemplate=rtemplate, rat=rat, sd_huffman=huffman)
    value = coder.value
    syms = list(inputs)
    height = None
    width = 0
    for e in entries:
        if e[0] == 'ref':
            target = e[4]
        else:
            target = None
        h = len(target) if target else e[2]
        w = len(target[0]) if target else e[1]
        if h != height:
            if height is not None:
                value('IADW', None, None) if not huffman else huff_encode(bits, 2, None)
            if huffman:
                huff_encode(bits, 4, h - (height or 0))
            else:
                int_encode(enc, 'IADH', h - (height or 0))
            height, width = h, 0
        if huffman:
            huff_encode(bits, 2, w - width)
        else:
            int_encode(enc, 'IADW', w - width)
        width = w
        if e[0] == 'ref':
            _, sid, rdx, rdy, target = e
            if huffman:
                huff_encode(bits, 1, 1)
                bits.put(sid, max(1, symcodelen))
                huff_encode(bits, 15, rdx)
                huff_encode(bits, 15, rdy)
                coded = coder.refine_bytes(target, syms[sid], rdx, rdy)
                huff_encode(bits, 1, len(coded))
                bits.raw(coded)
            else:
                int_encode(enc, 'IAAI', 1)
                id_encode(enc, sid, symcodelen)
                int_encode(enc, 'IARDX', rdx)
                int_encode(enc, 'IARDY', rdy)
                refine_into(enc, target, syms[sid], rtemplate, rat, rdx, rdy)
        else:
            _, w, h, strips = e
            n = sum(len(i) for _, i in strips)
            if huffman:
                huff_encode(bits, 1, n)
            else:
                int_encode(enc, 'IAAI', n)
            drawn = coder.write(strips, syms)
            target = render(drawn, w, h)
        syms.append(target)
    if huffman:
        huff_encode(bits, 2, None)
    else:
        int_encode(enc, 'IADW', None)
    flags_list = [1 if k in exported else 0 for k in range(total)]
    cur, i = 0, 0
    while i < total:
        n = 0
        while i + n < total and flags_list[i + n] == cur:
            n += 1
        if huffman:
            huff_encode(bits, 1, n)
        else:
            int_encode(enc, 'IAEX', n)
        i += n
        cur ^= 1
    return data + (bits.bytes() if huffman else enc.flush()), syms[len(inputs):]


def refagg_fixtures(pack, glyphs):
    rnd = random.Random(77)
    base = glyphs[3:6]

    def flip(b, n):
        out = [list(r) for r in b]
        for _ in range(n):
            out[rnd.randrange(len(b))][rnd.randrange(len(b[0]))] ^= 1
        return out
    d1 = finish_dict(*symbol_dict(base, [0, 1, 2]))
    for huffman in (False, True):
        for rtemplate in (0, 1):
            entries = [('ref', 0, 0, 0, flip(base[0], 4)),
                       ('ref', 2, 1, -1, flip(base[2], 6)),
                       ('agg', 14, 10, [(0, [(0, 0, 0, None), (5, 0, 3, (0, 0, 0, 0, flip(base[0], 3)))])]),
                       ('agg', 20, 12, [(1, [(1, 0, 5, None), (16, 0, 4, None)])])]
            d2, made = refagg_dict(base, entries, [4, 5, 6], rtemplate, huffman)
            syms = base + made[1:]
            strips = [(2, [(1, 0, 3, None), (12, 0, 4, None), (27, 0, 5, None)])]
            region, img = text_region(56, 16, strips, syms)
            name = 'refagg_t%d_%s' % (rtemplate, 'huff' if huffman else 'arith')
            # jbig2dec 0.19 differs on refinements inside aggregates with template 0, and on
            # Huffman-coded refinements: only the arithmetic template 1 stream is checked.
            pack.add(name, page_stream(56, 16, [(0, d1, ()), (0, d2, (1,)), (6, region, (1, 2))]),
                     img, check=not huffman and rtemplate == 1)


def symbol_fixtures():
    pack = Pack('symbol')
    glyphs = [glyph(w, h, 40 + i) for i, (w, h) in
              enumerate([(3, 3), (5, 3), (7, 3), (4, 8), (6, 8), (2, 10), (9, 10), (11, 10)])]
    # Two dictionaries: the region numbers the second's symbols after the first's.
    first, second = glyphs[:3], glyphs[3:6]
    d1 = finish_dict(*symbol_dict(first, [0, 1, 2]))
    d2 = finish_dict(*symbol_dict(second, [0, 1, 2]))
    syms = first + second
    w, h = 64, 24
    strips = [(2, [(1, 0, 0, None), (9, 0, 4, None), (16, 0, 2, None)]),
              (14, [(3, 0, 5, None), (20, 0, 1, None), (40, 0, 3, None)])]
    region, img = text_region(w, h, strips, syms, corner=1)
    stream = page_stream(w, h, [(0, d1, ()), (0, d2, ()), (6, region, (1, 2))])
    pack.add('two_dicts', stream, img)
    # Huffman: dictionaries with uncompressed and MMR collective bitmaps, a region with the
    # symbol ID code table (one unused symbol, codes of two lengths).
    hd1 = finish_dict(*symbol_dict(first, [0, 1, 2], huffman=True))
    hd2 = finish_dict(*symbol_dict(second, [0, 1, 2], huffman=True, mmr=True))
    region, img = text_region(w, h, strips, syms, huffman=True, id_lengths=[3, 3, 3, 2, 3, 3])
    stream = page_stream(w, h, [(0, hd1, ()), (0, hd2, ()), (6, region, (1, 2))])
    pack.add('huffman_two_dicts', stream, img)
    # Many symbols: run codes for repeats and zeros in the code table.
    many = [glyph(3 + i % 5, 4, 100 + i) for i in range(40)]
    many.sort(key=lambda b: (len(b), len(b[0])))
    dm = finish_dict(*symbol_dict(many, list(range(40)), huffman=True))
    lengths = [6] * 16 + [0] * 14 + [6] * 6 + [0] * 4
    used = [i for i in range(40) if lengths[i]]
    strips = [(3, [(1 + 5 * k, 0, used[k], None) for k in range(10)]),
              (10, [(2 + 5 * k, 0, used[10 + k], None) for k in range(12)])]
    region, img = text_region(64, 16, strips, many, huffman=True, id_lengths=lengths)
    pack.add('huffman_runs', page_stream(64, 16, [(0, dm, ()), (6, region, (1,))]), img)
    # Corners and transposition, both modes; symbols reach past the right and bottom edges.
    strips = [(4, [(0, 0, 0, None), (6, 0, 1, None), (60, 0, 4, None)]),
              (12, [(2, 0, 3, None), (9, 0, 2, None)])]
    for corner in range(4):
        for transposed in (0, 1):
            for huffman in (False, True):
                d = finish_dict(*symbol_dict(syms, list(range(6)), huffman=huffman))
                region, img = text_region(w, 18, strips, syms, huffman=huffman, corner=corner,
                                          transposed=transposed, ds_offset=-2)
                name = 'corner%d_tr%d_%s' % (corner, transposed, 'huff' if huffman else 'arith')
                pack.add(name, page_stream(w, 18, [(0, d, ()), (6, region, (1,))]), img)
    # Strips: SBSTRIPS 4 codes CURT; operators XOR and a default pixel of 1.
    d = finish_dict(*symbol_dict(syms, list(range(6))))
    strips = [(4, [(1, 1, 0, None), (8, 3, 1, None), (20, 0, 2, None)]),
              (12, [(3, 2, 3, None), (15, 0, 5, None)])]
    for huffman in (False, True):
        d = finish_dict(*symbol_dict(syms, list(range(6)), huffman=huffman))
        region, img = text_region(w, 26, strips, syms, huffman=huffman, logstrips=2, op=2,
                                  default=1)
        pack.add('strips4_xor_%s' % ('huff' if huffman else 'arith'),
                 page_stream(w, 26, [(0, d, ()), (6, region, (1,))]), img)
    # Refined instances with RDW -3, -2 and +1, both modes and both templates.
    rnd = random.Random(5)
    # jbig2dec 0.19 misreads Huffman-coded refinements (their bitmaps, and with template 0 the
    # region header): those fixtures are not checked with it.
    for huffman in (False, True):
        for rtemplate in (0, 1):
            def variant(b, rdw, rdh):
                hh, ww = len(b) + rdh, len(b[0]) + rdw
                return [[(px(b, xx, yy) ^ (1 if rnd.random() < 0.15 else 0)) for xx in range(ww)]
                        for yy in range(hh)]
            strips = [(3, [(2, 0, 3, (-3, -1, 1, 0, variant(syms[3], -3, -1))),
                           (12, 0, 4, (-2, 0, -1, 1, variant(syms[4], -2, 0))),
                           (25, 0, 0, None),
                           (33, 0, 1, (1, 2, 0, -1, variant(syms[1], 1, 2)))])]
            d = finish_dict(*symbol_dict(syms, list(range(6)), huffman=huffman))
            # Refinement fields from table B.15 (B.14 stops at -2).
            region, img = text_region(48, 16, strips, syms, huffman=huffman, refine=True,
                                      rtemplate=rtemplate, huffman_flags=0x1540)
            pack.add('refine_t%d_%s' % (rtemplate, 'huff' if huffman else 'arith'),
                     page_stream(48, 16, [(0, d, ()), (6, region, (1,))]), img,
                     check=not huffman)
    # Exports: the second dictionary exports one input symbol and one of its own.
    da = finish_dict(*symbol_dict(first, [0, 1, 2]))
    db = finish_dict(*symbol_dict(second[:2], [1, 4], inputs=3))
    strips = [(2, [(1, 0, 0, None), (12, 0, 1, None)])]
    region, img = text_region(24, 12, strips, [first[1], second[1]])
    pack.add('export_input', page_stream(24, 12, [(0, da, ()), (0, db, (1,)),
                                                  (6, region, (2,))]), img)
    # Retained contexts reused by the next dictionary (jbig2dec 0.19 has no context reuse: not
    # checked).
    data, enc = symbol_dict(first, [0, 1, 2], retain=True)
    d1 = data + enc.flush()
    follow = MQEncoder()
    follow.index = {k: v for k, v in enc.index.items() if isinstance(k, tuple) and k[0] == 'g'}
    follow.mps = {k: v for k, v in enc.mps.items() if isinstance(k, tuple) and k[0] == 'g'}
    d2 = finish_dict(*symbol_dict(second, [3, 4, 5], use=True, inputs=3, enc=follow))
    strips = [(2, [(1, 0, 4, None), (20, 0, 1, None)])]
    region, img = text_region(40, 12, strips, syms)
    pack.add('reused_contexts', page_stream(40, 12, [(0, d1, ()), (0, d2, (1,)),
                                                     (6, region, (1, 2))]), img, check=False)
    refagg_fixtures(pack, glyphs)
    # One symbol: its IDs take no bits.
    d = finish_dict(*symbol_dict([glyphs[3]], [0]))
    region, img = text_region(20, 12, [(1, [(1, 0, 0, None), (9, 0, 0, None)])], [glyphs[3]])
    pack.add('one_symbol', page_stream(20, 12, [(0, d, ()), (6, region, (1,))]), img)
    pack.write()


# ---- Pattern dictionaries and halftone regions ---------------------------------------------

def generic_skip(enc, img, template, at, skip, key='g'):
    offsets = [at[k] if dx == AT else (dx, k) for dx, k in TEMPLATES[template]]
    for y, row in enumerate(img):
        for x, v in enumerate(row):
            if skip and skip[y][x]:
                continue
            cx = 0
            for i, (dx, dy) in enumerate(offsets):
                cx |= px(img, x + dx, y + dy) << i
            enc.encode((key, cx), v)


def pattern_dict(patterns, template=0, mmr=False):
    h, w = len(patterns[0]), len(patterns[0][0])
    coll = [sum((p[y] for p in patterns), []) for y in range(h)]
    data = bytes([mmr | (template << 1), w, h]) + struct.pack('>I', len(patterns) - 1)
    if mmr:
        return data + g4(coll)
    at = [(-w, 0), (-3, -1), (2, -2), (-2, -2)]
    enc = MQEncoder()
    generic_skip(enc, coll, template, at, None)
    return data + enc.flush()


def halftone_region(w, h, grid, patterns, gx=0, gy=0, rx=256, ry=0, template=0, mmr=False,
                    skip=False, op=0, default=0, x=0, y=0, region_op=0):
    """A halftone region's data and the region it draws."""
    gh, gw = len(grid), len(grid[0])
    ph, pw = len(patterns[0]), len(patterns[0][0])

    def place(m, n):
        return (gx + m * ry + n * rx) >> 8, (gy + m * rx - n * ry) >> 8
    skipmap = [[0] * gw for _ in range(gh)]
    if skip:
        for m in range(gh):
            for n in range(gw):
                xx, yy = place(m, n)
                skipmap[m][n] = int(xx + pw <= 0 or xx >= w or yy + ph <= 0 or yy >= h)
    grid = [[0 if skipmap[m][n] else grid[m][n] for n in range(gw)] for m in range(gh)]
    bpp = code_length(len(patterns))
    flags = mmr | (template << 1) | (skip << 3) | (op << 4) | (default << 7)
    data = region_info(w, h, x, y, region_op) + bytes([flags])
    data += struct.pack('>IIiiHH', gw, gh, gx, gy, rx, ry)
    planes = {}
    for j in range(bpp):
        planes[j] = [[((g >> j) ^ (g >> (j + 1))) & 1 if j + 1 < bpp else (g >> j) & 1
                      for g in row] for row in grid]
    at = [(3 if template <= 1 else 2, -1), (-3, -1), (2, -2), (-2, -2)]
    if mmr:
        for j in range(bpp - 1, -1, -1):
            data += g4(planes[j])
    else:
        enc = MQEncoder()
        for j in range(bpp - 1, -1, -1):
            generic_skip(enc, planes[j], template, at, skipmap if skip else None)
        if bpp:
            data += enc.flush()
    region = [[default] * w for _ in range(h)]
    for m in range(gh):
        for n in range(gw):
            xx, yy = place(m, n)
            pat = patterns[min(grid[m][n], len(patterns) - 1)]
            for a in range(ph):
                for b in range(pw):
                    X, Y = xx + b, yy + a
                    if 0 <= X < w and 0 <= Y < h:
                        d, v = region[Y][X], pat[a][b]
                        region[Y][X] = [d | v, d & v, d ^ v, 1 - (d ^ v), v][op]
    return data, region


# The pattern dictionary the encoder writes for halftone areas: 17 clustered-dot 4 x 4 patterns.
CLUSTERED_DOTS = bytes.fromhex('00040400000010' '9E52760BA763026E19932168'
                               '5FFF45860D43E9DE28DFFFAC')


def halftone_fixtures():
    pack = Pack('halftone')
    # The encoder's dictionary under a 17 x 1 grid of the gray values 0 to 16, 4 pixels apart.
    data = region_info(68, 4) + bytes([0]) + struct.pack('>IIiiHH', 17, 1, 0, 0, 1024, 0)
    enc = MQEncoder()
    planes = [[[(((g >> j) ^ (g >> (j + 1))) & 1) if j < 4 else (g >> 4) & 1
                for g in range(17)]] for j in range(5)]
    for j in range(4, -1, -1):
        generic_skip(enc, planes[j], 0, NOMINAL[0], None)
    stream = page_stream(68, 4, [(16, CLUSTERED_DOTS, ()), (22, data + enc.flush(), (1,))])
    w, h, rows = jbig2dec(stream)
    img = [[(rows[y * 9 + x // 8] >> (7 - x % 8)) & 1 for x in range(68)] for y in range(4)]
    pack.add('clustered_dots', stream, img)
    rnd = random.Random(3)

    def patterns(n, pw, ph):
        return [[[1 if rnd.random() < g / max(1, n - 1) else 0 for _ in range(pw)]
                 for _ in range(ph)] for g in range(n)]
    for n in (1, 2, 5, 16):
        for template in range(4):
            for mmr in (False, True):
                if mmr and template:
                    continue
                pats = patterns(n, 3, 3)
                grid = [[rnd.randrange(n) for _ in range(9)] for _ in range(7)]
                pd = pattern_dict(pats, template, mmr)
                region, img = halftone_region(27, 21, grid, pats, rx=768, template=template,
                                              mmr=mmr)
                name = 'n%d_t%d_%s' % (n, template, 'mmr' if mmr else 'arith')
                pack.add(name, page_stream(27, 21, [(16, pd, ()), (22, region, (1,))]), img)
    # A rotated grid, placed partly outside, with skipping and XOR; a default pixel of 1
    # (jbig2dec 0.19 fills the region with the byte 0x01 there: not checked).
    pats = patterns(5, 4, 4)
    grid = [[rnd.randrange(5) for _ in range(12)] for _ in range(10)]
    for skip, default in ((False, 0), (True, 0), (True, 1)):
        region, img = halftone_region(30, 26, grid, pats, gx=-2000, gy=300, rx=700, ry=250,
                                      skip=skip, op=2, default=default)
        pack.add('rotated_skip%d_default%d' % (skip, default),
                 page_stream(30, 26, [(16, pattern_dict(pats), ()), (22, region, (1,))]), img,
                 check=default == 0)
    # HGX -256, HRX 256: the first column at x -1, the second at 0.
    pats = [[[1, 0], [1, 1]], [[1, 1], [0, 1]]]
    region, img = halftone_region(4, 2, [[0, 1]], pats, gx=-256, rx=256)
    pack.add('columns_minus_one', page_stream(4, 2, [(16, pattern_dict(pats), ()),
                                                     (22, region, (1,))]), img)
    # With skipping, a cell wholly left of the region is not coded and draws nothing.
    pats = [[[1, 1], [1, 1]], [[0, 1], [1, 0]], [[1, 0], [0, 1]]]
    region, img = halftone_region(6, 2, [[2, 1, 2, 1]], pats, gx=-768, rx=512, skip=True)
    pack.add('skip_left_cell', page_stream(6, 2, [(16, pattern_dict(pats), ()),
                                                  (22, region, (1,))]), img)
    # A gray value past the patterns (3 of 3 patterns) draws the last pattern.
    pats = [[[0, 0], [0, 0]], [[1, 0], [0, 0]], [[1, 1], [1, 1]]]
    region, img = halftone_region(8, 2, [[1, 3, 2, 0]], pats, rx=512)
    pack.add('gray_past_patterns', page_stream(8, 2, [(16, pattern_dict(pats), ()),
                                                      (22, region, (1,))]), img, check=False)
    pack.write()


# ---- PDF embedding ---------------------------------------------------------------------------

def split_globals(stream, numbers):
    """Moves the segments with these numbers into a globals stream (page association 0)."""
    globals_, page, at = b'', b'', 0
    while at < len(stream):
        number, flags, count = struct.unpack_from('>IBB', stream, at)
        assert count >> 5 < 5
        refs = count >> 5
        size = 1 if number <= 256 else 2 if number <= 65536 else 4
        head = 6 + refs * size
        page_size = 4 if flags & 0x40 else 1
        length = struct.unpack_from('>I', stream, at + head + page_size)[0]
        end = at + head + page_size + 4 + length
        seg = bytearray(stream[at:end])
        if number in numbers:
            seg[head:head + page_size] = bytes(page_size)
            globals_ += bytes(seg)
        else:
            page += bytes(seg)
        at = end
    return globals_, page


def make_pdf(images):
    """A one-page PDF drawing (width, height, page data, globals or None) JBIG2Decode images."""
    objects = []

    def add(body):
        objects.append(body)
        return len(objects)
    names, content = [], b''
    for k, (w, h, data, globals_) in enumerate(images):
        parms = b''
        if globals_ is not None:
            g = add(b'<< /Length %d >>\nstream\n' % len(globals_) + globals_ + b'\nendstream')
            parms = b' /DecodeParms << /JBIG2Globals %d 0 R >>' % g
        n = add(b'<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray '
                b'/BitsPerComponent 1 /Filter /JBIG2Decode%s /Length %d >>\nstream\n'
                % (w, h, parms, len(data)) + data + b'\nendstream')
        names.append(b'/Im%d %d 0 R' % (k, n))
        content += b'q %d 0 0 %d %d 0 cm /Im%d Do Q\n' % (w, h, 10 + 100 * k, k)
    c = add(b'<< /Length %d >>\nstream\n' % len(content) + content + b'endstream')
    pages = len(objects) + 3
    page = add(b'<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %d 200] /Contents %d 0 R '
               b'/Resources << /XObject << %s >> >> >>'
               % (pages, 100 * len(images) + 20, c, b' '.join(names)))
    catalog = add(b'<< /Type /Catalog /Pages %d 0 R >>' % pages)
    add(b'<< /Type /Pages /Kids [%d 0 R] /Count 1 >>' % page)
    out = bytearray(b'%PDF-1.5\n%\xe2\xe3\xcf\xd3\n')
    offsets = []
    for i, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b'%d 0 obj\n' % i + body + b'\nendobj\n'
    xref = len(out)
    out += b'xref\n0 %d\n0000000000 65535 f \n' % (len(objects) + 1)
    for o in offsets:
        out += b'%010d 00000 n \n' % o
    out += b'trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (
        len(objects) + 1, catalog, xref)
    return bytes(out)


def pdf_fixtures():
    """Streams embedded in a PDF, with and without JBIG2Globals; every page is checked with
    poppler's pdfimages (PBM) and with jbig2dec over the files of pdfimages -all."""
    symbols = {r[0]: r for r in Pack.read('symbol')}
    halftones = {r[0]: r for r in Pack.read('halftone')}
    # (poppler 22 differs from jbig2dec and from this decoder on Huffman-coded symbols,
    # transposed regions and rotated or skipped halftone grids: those are not embedded.)
    chosen = [(symbols['two_dicts'], (1,)), (symbols['export_input'], (1, 2)),
              (symbols['refagg_t1_arith'], (1, 2)), (symbols['corner2_tr0_arith'], ()),
              (halftones['n5_t0_arith'], (1,)), (halftones['clustered_dots'], ())]
    pack = Pack('pdf')
    images = []
    for (name, stream, w, h, rows), moved in chosen:
        globals_, page = split_globals(stream, moved)
        images.append((w, h, page, globals_ if moved else None))
    pdf = make_pdf(images)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, 'in.pdf')
        open(path, 'wb').write(pdf)
        subprocess.run(['pdfimages', path, os.path.join(tmp, 'plain')], check=True)
        subprocess.run(['pdfimages', '-all', path, os.path.join(tmp, 'all')], check=True)
        for k, ((name, stream, w, h, rows), moved) in enumerate(chosen):
            pw, ph, prows = read_pbm(os.path.join(tmp, 'plain-%03d.pbm' % k))
            assert (pw, ph, mask_padding(prows, pw)) == (w, h, rows), 'pdfimages: ' + name
            e = os.path.join(tmp, 'all-%03d.jb2e' % k)
            g = os.path.join(tmp, 'all-%03d.jb2g' % k)
            assert open(e, 'rb').read() == images[k][2]
            out = os.path.join(tmp, 'page%d.pbm' % k)
            args = ['jbig2dec', '-e', '-t', 'pbm', '-o', out] + ([g] if moved else []) + [e]
            subprocess.run(args, check=True, capture_output=True)
            jw, jh, jrows = read_pbm(out)
            assert (jw, jh, mask_padding(jrows, jw)) == (w, h, rows), 'jbig2dec: ' + name
            img = [[(rows[y * ((w + 7) // 8) + x // 8] >> (7 - x % 8)) & 1 for x in range(w)]
                   for y in range(h)]
            pack.add(name, images[k][2], img, check=False)
            pack.add(name + '.globals', images[k][3] or b'', img, check=False)
    open(os.path.join(OUT, 'embedded.pdf'), 'wb').write(pdf)
    pack.write()


def bench_fixtures():
    """The benchmark's pages: 5,000 instances of 80 glyphs on a 2550 x 3300 page (arithmetic and
    Huffman), and a 1024 x 1024 halftone region of the clustered-dot patterns."""
    pack = Pack('bench')
    rnd = random.Random(2550)
    glyphs = [glyph(rnd.randint(10, 28), rnd.randint(18, 34), 1000 + i) for i in range(80)]
    glyphs.sort(key=lambda b: (len(b), len(b[0])))
    strips = []
    for line in range(50):
        t = 60 + line * 64
        s, row = 40, []
        for k in range(100):
            gid = rnd.randrange(80)
            row.append((s, 0, gid, None))
            s += len(glyphs[gid][0]) + rnd.randint(-1, 3)
        strips.append((t, row))
    for huffman in (False, True):
        d = finish_dict(*symbol_dict(glyphs, list(range(80)), huffman=huffman))
        region, img = text_region(2550, 3300, strips, glyphs, huffman=huffman, corner=0)
        pack.add('text_' + ('huff' if huffman else 'arith'),
                 page_stream(2550, 3300, [(0, d, ()), (6, region, (1,))]), img)
    data = region_info(1024, 1024) + bytes([0]) + struct.pack('>IIiiHH', 256, 256, 0, 0, 1024, 0)
    grid = [[min(16, max(0, int(8 + 8 * ((m - 128) * (n - 128)) / 16384) + rnd.randint(-1, 1)))
             for n in range(256)] for m in range(256)]
    enc = MQEncoder()
    for j in range(4, -1, -1):
        plane = [[((g >> j) ^ (g >> (j + 1))) & 1 if j < 4 else (g >> 4) & 1 for g in row]
                 for row in grid]
        generic_skip(enc, plane, 0, NOMINAL[0], None)
    stream = page_stream(1024, 1024, [(16, CLUSTERED_DOTS, ()), (22, data + enc.flush(), (1,))])
    w, h, rows = jbig2dec(stream)
    img = [[(rows[y * 128 + x // 8] >> (7 - x % 8)) & 1 for x in range(1024)] for y in range(1024)]
    pack.add('halftone', stream, img)
    pack.write(keep_rows=False)  # confirmed here; the benchmark compares with jbig2dec itself


def main():
    os.makedirs(OUT, exist_ok=True)
    every = {'generic': generic_fixtures, 'mmr': mmr_fixtures, 'refine': refinement_fixtures,
             'driver': driver_fixtures, 'symbol': symbol_fixtures,
             'halftone': halftone_fixtures, 'pdf': pdf_fixtures, 'bench': bench_fixtures}
    for name in sys.argv[1:] or every:
        every[name]()


if __name__ == '__main__':
    sys.exit(main())
