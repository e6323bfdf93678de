#!/usr/bin/python3
"""TrueType subsets of DejaVu Sans for the merging tests, and small programs built table by table.

    make_subsets.py FOLDER

writes into FOLDER:
  subA.ttf, subB.ttf  DejaVu Sans with its (0,3), (1,0) and (3,1) maps; A empties every glyph but
                      .notdef and A-Z, B all but a-z, each map keeping the codes of its glyphs.
  low.ttf, high.ttf   glyphs 1 to 1039 and 1040 to 2613 kept (short locations both).
  dejavu3.ttf         every glyph kept, with only those three maps.
  variants of subA/subB (one table changed) and small hand-made programs: see VARIANTS below.
"""
import io
import struct
import sys

from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._g_l_y_f import Glyph

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def checksum(data):
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def sfnt(tables, version=0x00010000):
    """An sfnt of raw tables (tag -> bytes), directory sorted by tag, checksums and head adjusted."""
    tags = sorted(tables)
    n = len(tags)
    entry_selector = max(n.bit_length() - 1, 0)
    search_range = 16 << entry_selector
    header = struct.pack(">IHHHH", version, n, search_range, entry_selector, 16 * n - search_range)
    offset = 12 + 16 * n
    directory, body = b"", b""
    for tag in tags:
        data = tables[tag]
        if tag == "head" and len(data) >= 12:
            data = data[:8] + b"\0\0\0\0" + data[12:]
        directory += struct.pack(">4sIII", tag.encode("latin-1"), checksum(data), offset, len(data))
        padded = data + b"\0" * (-len(data) % 4)
        body += padded
        offset += len(padded)
    font = bytearray(header + directory + body)
    if "head" in tables and len(tables["head"]) >= 12:
        at = 12 + 16 * n + sum(len(tables[t]) + (-len(tables[t]) % 4) for t in tags[: tags.index("head")])
        adjust = (0xB1B0AFBA - checksum(bytes(font))) & 0xFFFFFFFF
        font[at + 8 : at + 12] = struct.pack(">I", adjust)
    return bytes(font)


def raw_tables(path):
    font = TTFont(path)
    return {tag: font.reader[tag] for tag in font.reader.keys()}


def subset(keep, out):
    """DejaVu Sans with every glyph but .notdef and those in keep emptied."""
    font = TTFont(DEJAVU, recalcBBoxes=False, recalcTimestamp=False)
    order = font.getGlyphOrder()
    kept = {order[0]} | {order[i] for i in keep}
    glyf = font["glyf"]
    for name in order:
        if name not in kept:
            glyf[name] = Glyph()
    cmap = font["cmap"]
    cmap.tables = [t for t in cmap.tables if (t.platformID, t.platEncID) in ((0, 3), (1, 0), (3, 1))]
    for t in cmap.tables:
        t.cmap = {c: g for c, g in t.cmap.items() if g in kept}
    font.save(out)


def format4(mapping):
    """A format 4 subtable giving every code its glyph through idDelta, one segment a code."""
    codes = sorted(mapping)
    segs = [(c, c, (mapping[c] - c) & 0xFFFF) for c in codes] + [(0xFFFF, 0xFFFF, 1)]
    n = len(segs)
    sel = n.bit_length() - 1
    data = struct.pack(">HHHHHHH", 4, 16 + 8 * n, 0, 2 * n, 2 << sel, sel, 2 * n - (2 << sel))
    data += b"".join(struct.pack(">H", s[1]) for s in segs) + b"\0\0"
    data += b"".join(struct.pack(">H", s[0]) for s in segs)
    data += b"".join(struct.pack(">H", s[2]) for s in segs)
    data += b"\0\0" * n
    return data


def format6(first, glyphs):
    return struct.pack(">HHHHH", 6, 10 + 2 * len(glyphs), 0, first, len(glyphs)) + b"".join(
        struct.pack(">H", g) for g in glyphs)


def format12(mapping):
    groups = [(c, c, g) for c, g in sorted(mapping.items())]
    data = struct.pack(">HHIII", 12, 0, 16 + 12 * len(groups), 0, len(groups))
    return data + b"".join(struct.pack(">III", *g) for g in groups)


def cmap(subtables):
    """A cmap of (platform, encoding, subtable bytes), in the order given."""
    head = struct.pack(">HH", 0, len(subtables))
    offset = 4 + 8 * len(subtables)
    records, body = b"", b""
    for platform, encoding, data in subtables:
        records += struct.pack(">HHI", platform, encoding, offset + len(body))
        body += data
    return head + records + body


def small(cmap_table, glyph_count=8, extra=None):
    """A program of head, maxp, hhea, hmtx, loca, glyf and the given cmap; glyph i is i bytes of i."""
    glyf, loca = b"", [0]
    for i in range(glyph_count):
        glyf += bytes([i]) * (2 * i)
        loca.append(len(glyf))
    head = struct.pack(">IIIIHH", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0, 1000)
    head += b"\0" * 16 + struct.pack(">hhhhHHhhh", 0, 0, 100, 100, 0, 8, 2, 0, 0)
    tables = {
        "head": head,
        "maxp": struct.pack(">IH", 0x00005000, glyph_count),
        "hhea": struct.pack(">I", 0x00010000) + b"\0" * 30 + struct.pack(">H", glyph_count),
        "hmtx": b"\0\x64\0\0" * glyph_count,
        "loca": b"".join(struct.pack(">H", x // 2) for x in loca),
        "glyf": glyf,
        "cmap": cmap_table,
    }
    tables.update(extra or {})
    return sfnt(tables)


def main():
    out = sys.argv[1]

    subset(range(36, 62), out + "/subA.ttf")
    subset(range(68, 94), out + "/subB.ttf")
    subset(range(1, 1040), out + "/low.ttf")
    subset(range(1040, 2614), out + "/high.ttf")
    subset(range(1, 6253), out + "/dejavu3.ttf")

    a, b = raw_tables(out + "/subA.ttf"), raw_tables(out + "/subB.ttf")
    differ = sorted(t for t in a if a[t] != b.get(t))
    assert differ == ["cmap", "glyf", "head", "loca"], differ
    assert a["head"][:8] + a["head"][12:] == b["head"][:8] + b["head"][12:]
    for t in (a, b):
        assert struct.unpack(">h", t["head"][50:52])[0] == 0, "short locations"

    def variant(file_name, tables, **changes):
        t = dict(tables)
        for tag, data in changes.items():
            if data is None:
                t.pop(tag, None)
            else:
                t[tag] = data
        with open(out + "/" + file_name, "wb") as f:
            f.write(sfnt(t))

    with open(out + "/subA-adjust.ttf", "wb") as f:  # head bytes 8 to 11 differ, nothing else
        data = bytearray(open(out + "/subA.ttf", "rb").read())
        font = TTFont(io.BytesIO(bytes(data)))
        at = font.reader.tables["head"].offset
        data[at + 8 : at + 12] = b"\x12\x34\x56\x78"
        f.write(data)
    maxp = bytearray(a["maxp"])
    maxp[-1] ^= 1
    variant("subA-maxp.ttf", a, maxp=bytes(maxp))
    variant("subB-nokern.ttf", b, kern=None)
    kern = bytearray(b["kern"])
    kern[-1] ^= 1
    variant("subB-kern.ttf", b, kern=bytes(kern))
    variant("subA-noname.ttf", a, name=None)
    # 12 bytes that declare one record: too short for it.
    variant("subA-shortname.ttf", a, name=struct.pack(">HHHHHH", 0, 1, 18, 3, 1, 1033))

    # Small programs: (3,1) maps, symbol maps, a format 12 map, Macintosh format 6 maps.
    def write(name, data):
        with open(out + "/" + name, "wb") as f:
            f.write(data)

    write("map41to5.ttf", small(cmap([(3, 1, format4({0x41: 5}))])))
    write("map41to7.ttf", small(cmap([(3, 1, format4({0x41: 7}))])))
    write("map41to0.ttf", small(cmap([(3, 1, format4({0x41: 0, 0x42: 6}))])))
    write("map42to6.ttf", small(cmap([(3, 1, format4({0x42: 6}))])))
    write("sym41to5.ttf", small(cmap([(3, 0, format4({0x41: 5}))])))
    write("symASCII.ttf", small(cmap([(3, 0, format4({c: 1 + c % 7 for c in range(0x20, 0x7F)}))])))
    write("f12a.ttf", small(cmap([(3, 1, format4({0x41: 5})), (3, 10, format12({0x41: 5}))])))
    write("f12b.ttf", small(cmap([(3, 1, format4({0x41: 5})), (3, 10, format12({0x42: 6}))])))
    write("mac32to40.ttf", small(cmap([(1, 0, format6(32, [1 + i % 7 for i in range(9)]))])))
    write("mac50.ttf", small(cmap([(1, 0, format6(50, [3]))])))
    # idRangeOffset pointing beyond its subtable.
    bad = bytearray(format4({0x41: 5}))
    bad[16 + 6 * 2 : 16 + 6 * 2 + 2] = struct.pack(">H", 0x4000)
    write("badrange.ttf", small(cmap([(3, 1, bytes(bad))])))
    # Glyph 5 twice with other bytes, or another length.
    write("glyph5other.ttf", small(cmap([(3, 1, format4({0x41: 5}))]), extra={"glyf": b"".join(
        bytes([i ^ (5 == i)]) * (2 * i) for i in range(8))}))
    longer = b"".join(bytes([i]) * (2 * i + 2 * (i == 5)) for i in range(8))
    offsets = [0]
    for i in range(8):
        offsets.append(offsets[-1] + 2 * i + 2 * (i == 5))
    write("glyph5longer.ttf", small(cmap([(3, 1, format4({0x41: 5}))]), extra={
        "glyf": longer, "loca": b"".join(struct.pack(">H", x // 2) for x in offsets)}))


if __name__ == "__main__":
    main()
