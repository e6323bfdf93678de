# Compares CFF programs our writer made with their sources, through fontTools. Arguments come in
# triples: source (.otf or bare CFF), our program, writer flags. Prints one line per difference
# and "checked N glyphs" per font.
import io
import re
import sys

from fontTools.cffLib import CFFFontSet
from fontTools.encodings.StandardEncoding import StandardEncoding
from fontTools.misc.psCharStrings import T2OutlineExtractor
from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.ttLib import TTFont

ARRAYS = ('BlueValues', 'OtherBlues', 'FamilyBlues', 'FamilyOtherBlues', 'StemSnapH', 'StemSnapV')
VALUES = ('BlueScale', 'BlueShift', 'BlueFuzz', 'StdHW', 'StdVW', 'ForceBold', 'LanguageGroup',
          'ExpansionFactor')
TOP = ('version', 'Notice', 'Copyright', 'FullName', 'FamilyName', 'Weight', 'isFixedPitch',
       'ItalicAngle', 'UnderlinePosition', 'UnderlineThickness', 'PaintType', 'FontMatrix',
       'UniqueID', 'FontBBox', 'StrokeWidth', 'XUID', 'BaseFontName', 'ROS')
FULL_ONLY = ('version', 'FullName', 'FamilyName', 'isFixedPitch', 'UnderlinePosition',
             'UnderlineThickness')


class StemExtractor(T2OutlineExtractor):
    """Draws a charstring and records the operands of every stem operator as edges."""

    def reset(self):
        T2OutlineExtractor.reset(self)
        self.stems = set()

    def record(self, vertical):
        args = list(self.operandStack)
        if not self.gotWidth and len(args) % 2:
            args = args[1:]
        edge = 0
        for i in range(0, len(args) - 1, 2):
            lo = edge + args[i]
            edge = lo + args[i + 1]
            self.stems.add((vertical, round(lo, 2), round(edge, 2)))

    def op_hstem(self, index):
        self.record(0)
        return T2OutlineExtractor.op_hstem(self, index)

    def op_vstem(self, index):
        self.record(1)
        return T2OutlineExtractor.op_vstem(self, index)

    def op_hstemhm(self, index):
        self.record(0)
        return T2OutlineExtractor.op_hstemhm(self, index)

    def op_vstemhm(self, index):
        self.record(1)
        return T2OutlineExtractor.op_vstemhm(self, index)

    def op_hintmask(self, index):
        if not self.hintMaskBytes:
            self.record(1)
        return T2OutlineExtractor.op_hintmask(self, index)

    op_cntrmask = op_hintmask


def load(path, data=None):
    fs_type = -1
    if data is None and path.endswith('.otf'):
        font = TTFont(path)
        cff = font['CFF '].cff
        fs_type = font['OS/2'].fsType
    else:
        cff = CFFFontSet()
        cff.decompile(io.BytesIO(data if data is not None else open(path, 'rb').read()), None)
    return cff, fs_type


def glyph(top, name):
    cs, _ = top.CharStrings.getItemAndSelector(name)
    pen = DecomposingRecordingPen(top.CharStrings)
    private = cs.private
    ext = StemExtractor(pen, getattr(private, "Subrs", []), cs.globalSubrs, private.nominalWidthX,
                        private.defaultWidthX, private)
    ext.execute(cs)
    ops = [(op, pts) for op, pts in pen.value if op in ('moveTo', 'lineTo', 'curveTo')]
    stems = set()
    for vertical, lo, hi in ext.stems:
        if hi < lo and round(hi - lo, 2) not in (-20, -21):
            lo, hi = hi, lo
        stems.add((vertical, lo, hi))
    return ops, ext.width, stems


def encoding_names(top, names):
    if not hasattr(top, 'Encoding') or top.Encoding is None:
        return None
    enc = top.Encoding
    if enc == 'StandardEncoding':
        enc = StandardEncoding
    elif enc == 'ExpertEncoding':
        raise SystemExit('expert encoding in a test font')
    present = set(names)
    return [n if n in present else '.notdef' for n in enc]


def strip_types(text):
    text = text or ''
    text = re.sub(r'/FSType\s+\d+\s+def', '', text)
    return re.sub(r'/OrigFontType\s+/\w+\s+def', '', text).strip()


def near(a, b):
    return abs(a - b) <= 0.01 + 1e-5 * abs(b)


def same_ops(a, b):
    if len(a) != len(b):
        return False
    for (op1, p1), (op2, p2) in zip(a, b):
        if op1 != op2 or len(p1) != len(p2):
            return False
        for (x1, y1), (x2, y2) in zip(p1, p2):
            if not (near(x1, x2) and near(y1, y2)):
                return False
    return True


def private_values(p, drops):
    out = {}
    for k in ARRAYS:
        v = p.rawDict.get(k)
        out[k] = [round(float(x), 4) for x in v] if v else []
    for k in VALUES:
        out[k] = round(float(getattr(p, k, -1 if k in ('StdHW', 'StdVW') else 0)), 6)
    if drops:
        bv, fb = out['BlueValues'], out['FamilyBlues']
        pairs = lambda a, f: [tuple(a[i:i + 2]) for i in range(f, len(a) - 1, 2)]
        if len(fb) == len(bv) and len(fb) >= 2 and fb[:2] == bv[:2] and \
                all(x in pairs(bv, 2) for x in pairs(fb, 2)):
            out['FamilyBlues'] = []
        ob, fob = out['OtherBlues'], out['FamilyOtherBlues']
        if len(fob) == len(ob) and fob and all(x in pairs(ob, 0) for x in pairs(fob, 0)):
            out['FamilyOtherBlues'] = []
        if out['StemSnapH'] == [out['StdHW']]:
            out['StemSnapH'] = []
        if out['StemSnapV'] == [out['StdVW']]:
            out['StemSnapV'] = []
    return out


def check(src_path, ours_path, flags):
    problems = []
    say = problems.append
    src, fs_type = load(src_path)
    ours, _ = load(ours_path, open(ours_path, 'rb').read())
    if src.fontNames[0] != ours.fontNames[0]:
        say('FontName %s, ours %s' % (src.fontNames[0], ours.fontNames[0]))
    st, ot = src.topDictIndex[0], ours.topDictIndex[0]
    cid = hasattr(st, 'ROS')
    reduced = flags & 0x06
    for k in TOP:
        if reduced and k in FULL_ONLY or (reduced and k == 'Copyright' and hasattr(st, 'Notice')):
            if k in ot.rawDict:
                say('Top %s written under the reduced Top DICT' % k)
            continue
        if k == 'isFixedPitch':
            continue  # the checker repairs it from the widths
        a, b = getattr(st, k, None), getattr(ot, k, None)
        if isinstance(a, list):
            a, b = [round(float(x), 6) for x in a], [round(float(x), 6) for x in (b or [])]
        if a != b:
            say('Top %s %r, ours %r' % (k, a, b))
    ps = getattr(ot, 'PostScript', None)
    if strip_types(getattr(st, 'PostScript', None)) != strip_types(ps):
        say('PostScript %r, ours %r' % (getattr(st, 'PostScript', None), ps))
    if flags & 0x02 and fs_type != -1 and '/FSType %d def' % fs_type not in (ps or ''):
        say('PostScript %r lacks FSType %d' % (ps, fs_type))
    fds_src = list(st.FDArray) if cid else [st]
    fds_ours = list(ot.FDArray) if cid else [ot]
    if not cid and len(fds_src) != len(fds_ours):
        say('%d FDs, ours %d' % (len(fds_src), len(fds_ours)))
    for i, (a, b) in enumerate(zip(fds_src, fds_ours) if not cid else []):
        pa = private_values(a.Private, not flags & 0x10)
        pb = private_values(b.Private, False)
        for k in pa:
            if k == 'ForceBold':
                continue  # the checker repairs it
            if pa[k] != pb[k]:
                say('FD %d Private %s %r, ours %r' % (i, k, pa[k], pb[k]))
    sn, on = list(st.charset), list(ot.charset)
    if sorted(sn) != sorted(on):
        say('glyph names differ: %d, ours %d' % (len(sn), len(on)))
    if not cid:
        se, oe = encoding_names(st, sn), encoding_names(ot, on)
        if se != oe:
            diff = [i for i in range(256) if se[i] != oe[i]]
            say('encoding differs at codes %s' % diff[:10])
        first = {}
        for code, n in enumerate(oe):
            if n != '.notdef':
                first.setdefault(n, code)
        sid = ours.strings.getSID
        expected = ['.notdef'] + sorted((n for n in on if n in first), key=lambda n: first[n]) + \
            sorted((n for n in on if n not in first and n != '.notdef'), key=sid)
        if not flags & 0x40 and on != expected:
            say('glyph order %s, expected %s' % (on[:8], expected[:8]))
    else:
        cids = [int(n[3:]) if n != '.notdef' else 0 for n in on]
        if cids != sorted(cids):
            say('CIDs out of order')
        sel_s, sel_o = st.FDSelect, ot.FDSelect
        index_s = {n: i for i, n in enumerate(sn)}
        for gid, n in enumerate(on):
            a = private_values(fds_src[sel_s[index_s[n]]].Private, not flags & 0x10)
            b = private_values(fds_ours[sel_o[gid]].Private, False)
            a.pop('ForceBold')
            b.pop('ForceBold')
            if a != b:
                say('FD of %s' % n)
                break
    bad = 0
    for n in sn:
        if n not in on:
            continue
        ops_s, width_s, stems_s = glyph(st, n)
        ops_o, width_o, stems_o = glyph(ot, n)
        reasons = []
        if not same_ops(ops_s, ops_o):
            reasons.append('outline')
        if not near(width_s, width_o):
            reasons.append('width %r, ours %r' % (width_s, width_o))
        missing = [s for s in stems_s if s not in stems_o and not any(
            o[0] == s[0] and abs(o[1] - s[1]) <= 2.001 and abs(o[2] - s[2]) <= 2.001
            for o in stems_o)]
        extra = [s for s in stems_o if s not in stems_s]
        if missing or extra:
            reasons.append('stems missing %s extra %s' % (missing[:3], extra[:3]))
        if reasons:
            bad += 1
            if bad <= 5:
                say('glyph %s: %s' % (n, '; '.join(reasons)))
    for p in problems:
        print('%s: %s' % (src_path.split('/')[-1], p))
    print('checked %d glyphs' % len(sn))


args = sys.argv[1:]
for i in range(0, len(args), 3):
    check(args[i], args[i + 1], int(args[i + 2], 0))
