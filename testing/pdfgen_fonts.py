"""Font fixtures made with the standard library alone: TrueType programs with tables taken out
or a cmap replaced, and documents embedding them."""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pdfgen  # noqa: E402


def _checksum(data):
    data = data + b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def read_tables(program):
    """The tables of a single TrueType font, by tag (str)."""
    count = struct.unpack(">H", program[4:6])[0]
    tables = {}
    for i in range(count):
        tag, _, offset, length = struct.unpack(">4sIII", program[12 + 16 * i:28 + 16 * i])
        tables[tag.decode("latin-1")] = program[offset:offset + length]
    return tables


def build_sfnt(tables):
    """A TrueType font of the given tables (tag to bytes): the directory sorted by tag, each
    table 4-byte aligned with its checksum, and the head table's checksum adjustment set."""
    tags = sorted(tables)
    count = len(tags)
    power = 1
    while power * 2 <= count:
        power *= 2
    search = power * 16
    selector = power.bit_length() - 1
    head = struct.pack(">IHHHH", 0x00010000, count, search, selector, count * 16 - search)
    offset = 12 + 16 * count
    directory, body = b"", b""
    if "head" in tables:
        tables = dict(tables)
        tables["head"] = tables["head"][:8] + b"\0\0\0\0" + tables["head"][12:]
    for tag in tags:
        data = tables[tag]
        directory += struct.pack(">4sIII", tag.encode("latin-1"), _checksum(data),
                                 offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    font = bytearray(head + directory + body)
    if "head" in tables:
        at = 12 + 16 * count + sum(len(tables[t]) + (-len(tables[t]) % 4)
                                   for t in tags[:tags.index("head")])
        adjustment = (0xB1B0AFBA - _checksum(bytes(font))) & 0xFFFFFFFF
        font[at + 8:at + 12] = struct.pack(">I", adjustment)
    return bytes(font)


def unicode_glyphs(tables, codes):
    """The glyph ids of the given characters in the (3,1) format 4 cmap (0 where none)."""
    cmap = tables["cmap"]
    count = struct.unpack(">H", cmap[2:4])[0]
    for i in range(count):
        platform, encoding, offset = struct.unpack(">HHI", cmap[4 + 8 * i:12 + 8 * i])
        if (platform, encoding) == (3, 1) and struct.unpack(">H", cmap[offset:offset + 2])[0] == 4:
            sub = cmap[offset:]
            break
    else:
        raise ValueError("no (3,1) format 4 cmap")
    segments = struct.unpack(">H", sub[6:8])[0] // 2
    ends = struct.unpack(">%dH" % segments, sub[14:14 + 2 * segments])
    at = 16 + 2 * segments
    starts = struct.unpack(">%dH" % segments, sub[at:at + 2 * segments])
    deltas = struct.unpack(">%dh" % segments, sub[at + 2 * segments:at + 4 * segments])
    ranges_at = at + 4 * segments
    ranges = struct.unpack(">%dH" % segments, sub[ranges_at:ranges_at + 2 * segments])
    out = []
    for code in codes:
        glyph = 0
        for s in range(segments):
            if starts[s] <= code <= ends[s]:
                if ranges[s] == 0:
                    glyph = (code + deltas[s]) & 0xFFFF
                else:
                    where = ranges_at + 2 * s + ranges[s] + 2 * (code - starts[s])
                    glyph = struct.unpack(">H", sub[where:where + 2])[0]
                    if glyph:
                        glyph = (glyph + deltas[s]) & 0xFFFF
                break
        out.append(glyph)
    return out


def advance_widths(tables, glyphs):
    """The advance widths of the glyphs in thousandths of the em, from hhea and hmtx."""
    units = struct.unpack(">H", tables["head"][18:20])[0]
    metrics = struct.unpack(">H", tables["hhea"][34:36])[0]
    hmtx = tables["hmtx"]
    out = []
    for glyph in glyphs:
        at = 4 * min(glyph, metrics - 1)
        out.append(round(struct.unpack(">H", hmtx[at:at + 2])[0] * 1000 / units))
    return out


def _format4(mapping):
    """A format 4 subtable mapping each code to a glyph, one segment per code (plus the last)."""
    codes = sorted(mapping) + [0xFFFF]
    n = len(codes)
    power = 1
    while power * 2 <= n:
        power *= 2
    ends = struct.pack(">%dH" % n, *codes)
    starts = struct.pack(">%dH" % n, *codes)
    deltas = struct.pack(">%dH" % n, *[(mapping.get(c, 1) - c) & 0xFFFF for c in codes])
    ranges = struct.pack(">%dH" % n, *([0] * n))
    body = ends + b"\0\0" + starts + deltas + ranges
    return struct.pack(">7H", 4, 14 + len(body), 0, 2 * n, 2 * power,
                       power.bit_length() - 1, 2 * n - 2 * power) + body


def symbolic_cmap(mapping):
    """A cmap table of one (3,0) subtable mapping codes (0xF000 + byte) to glyphs."""
    return struct.pack(">HHHHI", 0, 1, 3, 0, 12) + _format4(mapping)


def postless_program(path, symbolic=False):
    """The TrueType program at path without its post table, and the widths of codes 32 to 255
    (WinAnsi codes, or with symbolic ASCII codes); symbolic replaces its cmap with a (3,0) cmap
    giving the glyphs of the printable ASCII characters at 0xF020 to 0xF07E."""
    with open(path, "rb") as f:
        tables = read_tables(f.read())
    del tables["post"]
    codes = range(32, 256)
    if symbolic:
        glyphs = unicode_glyphs(tables, [c if c < 0x7F else 0 for c in codes])
        tables["cmap"] = symbolic_cmap({0xF000 + c: g for c, g in zip(codes, glyphs) if g})
    else:
        glyphs = unicode_glyphs(tables, [ord(bytes([c]).decode("cp1252", "replace"))
                                         for c in codes])
    for tag in ("GSUB", "GPOS", "GDEF", "kern", "morx", "hdmx", "VDMX", "LTSH", "DSIG"):
        tables.pop(tag, None)
    return build_sfnt(tables), advance_widths(tables, glyphs)


def postless_truetype_document(path, size=20):
    """One page showing text in the TrueType program at path embedded twice without its post
    table: WinAnsi text (with accented letters) through a non-symbolic font, and ASCII codes
    through a symbolic font whose only cmap is (3,0)."""
    shared, fonts, content = [], b"", b""
    lines = {False: [b"Boxes? No: Hg 0129", b"\xc5ngstr\xf6m \xe9t\xe9 \xdf\xf1"],
             True: [b"Symbol? Yes: Hg 0129", b"xyz AQW &%$"]}
    for symbolic in (False, True):
        program, widths = postless_program(path, symbolic)
        first = len(shared) + 3
        name = b"PostlessSymbol" if symbolic else b"PostlessSans"
        shared += [
            pdfgen.stream_object(b"/Length1 %d" % len(program), program),
            b"<< /Type /FontDescriptor /FontName /%s /Flags %d "
            b"/FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 /Ascent 928 /Descent -236 "
            b"/CapHeight 700 /StemV 80 /FontFile2 %d 0 R >>"
            % (name, 4 if symbolic else 32, first),
            b"<< /Type /Font /Subtype /TrueType /BaseFont /%s /FirstChar 32 /LastChar 255 "
            b"/Widths [%s] %s/FontDescriptor %d 0 R >>"
            % (name, b" ".join(b"%d" % w for w in widths),
               b"" if symbolic else b"/Encoding /WinAnsiEncoding ", first + 1),
        ]
        fonts += b"/F%d %d 0 R " % (symbolic, first + 2)
        for line in lines[symbolic]:
            content += b"BT /F%d %d Tf 20 %d Td (%s) Tj ET\n" % (
                symbolic, size, 340 - 60 * (content.count(b"\n")), line)
    return pdfgen.build_shared_pdf(shared, [{
        "width": 400, "height": 400, "content": content,
        "resources": b"<< /Font << " + fonts + b">> >>"}])


def cid_truetype_document(path, size=24, ordering=b"Identity", supplement=0):
    """One page showing text through a Type 0 font (Identity-H) over a CIDFontType2 font whose
    CIDs are the glyph ids of the TrueType program at path, embedded whole, on two lines. The
    font claims the given character collection (Japan1 as Japanese TeX output does)."""
    with open(path, "rb") as f:
        program = f.read()
    tables = read_tables(program)
    lines = ["CID TrueType: Hg 0129", "Glyph ids, not codes"]
    glyphs = sorted({g for line in lines for g in unicode_glyphs(tables, [ord(c) for c in line])})
    widths = dict(zip(glyphs, advance_widths(tables, glyphs)))
    shared = [
        pdfgen.stream_object(b"/Length1 %d" % len(program), program),
        b"<< /Type /FontDescriptor /FontName /CIDSans /Flags 32 "
        b"/FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 /Ascent 928 /Descent -236 "
        b"/CapHeight 700 /StemV 80 /FontFile2 3 0 R >>",
        b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /CIDSans /CIDSystemInfo << "
        b"/Registry (Adobe) /Ordering (%s) /Supplement %d >> /FontDescriptor 4 0 R "
        b"/CIDToGIDMap /Identity /DW 1000 /W [%s] >>"
        % (ordering, supplement, b" ".join(b"%d [%d]" % (g, widths[g]) for g in glyphs)),
        b"<< /Type /Font /Subtype /Type0 /BaseFont /CIDSans /Encoding /Identity-H "
        b"/DescendantFonts [5 0 R] >>",
    ]
    content = b""
    for i, line in enumerate(lines):
        codes = unicode_glyphs(tables, [ord(c) for c in line])
        content += b"BT /F0 %d Tf 20 %d Td <%s> Tj ET\n" % (
            size, 140 - 60 * i, b"".join(b"%04X" % g for g in codes))
    return pdfgen.build_shared_pdf(shared, [{
        "width": 400, "height": 200, "content": content,
        "resources": b"<< /Font << /F0 6 0 R >> >>"}])


def wide_truetype_program(glyph_count=40000):
    """A TrueType program of glyph_count glyphs made with fontTools: all empty but the last three,
    a square, a triangle and a bar, so that the glyph ids a page shows lie past 32,767 (a CIDMap
    of more than one string). Its cmap maps U+0041..U+0043 to them."""
    from fontTools.fontBuilder import FontBuilder
    from fontTools.pens.ttGlyphPen import TTGlyphPen
    names = [".notdef"] + ["g%05d" % i for i in range(1, glyph_count)]
    shapes = {
        names[-3]: [(100, 0), (100, 600), (600, 600), (600, 0)],
        names[-2]: [(100, 0), (350, 600), (600, 0)],
        names[-1]: [(300, -100), (300, 700), (400, 700), (400, -100)],
    }
    glyphs = {}
    for name in names:
        pen = TTGlyphPen(None)
        if name in shapes:
            points = shapes[name]
            pen.moveTo(points[0])
            for point in points[1:]:
                pen.lineTo(point)
            pen.closePath()
        glyphs[name] = pen.glyph()
    builder = FontBuilder(1000, isTTF=True)
    builder.setupGlyphOrder(names)
    builder.setupCharacterMap({0x41: names[-3], 0x42: names[-2], 0x43: names[-1]})
    builder.setupGlyf(glyphs)
    builder.setupHorizontalMetrics({name: (700, 0) for name in names})
    builder.setupHorizontalHeader(ascent=800, descent=-200)
    builder.setupNameTable({"familyName": "Wide", "styleName": "Regular"})
    builder.setupOS2()
    builder.setupPost()
    import io
    out = io.BytesIO()
    builder.save(out)
    return out.getvalue(), [glyph_count - 3, glyph_count - 2, glyph_count - 1]


def wide_cid_truetype_document(_path=None, size=40):
    """A Type 0 font over a CIDFontType2 font of wide_truetype_program, showing its three
    glyphs, whose ids lie past 32,767, as Identity-H codes."""
    program, shown = wide_truetype_program()
    shared = [
        pdfgen.stream_object(b"/Length1 %d" % len(program), program),
        b"<< /Type /FontDescriptor /FontName /Wide /Flags 4 /FontBBox [0 -200 700 800] "
        b"/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 600 /StemV 80 "
        b"/FontFile2 3 0 R >>",
        b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Wide /CIDSystemInfo << "
        b"/Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 4 0 R "
        b"/CIDToGIDMap /Identity /DW 700 >>",
        b"<< /Type /Font /Subtype /Type0 /BaseFont /Wide /Encoding /Identity-H "
        b"/DescendantFonts [5 0 R] >>",
    ]
    content = b"BT /F0 %d Tf 20 60 Td <%s> Tj ET\n" % (size, b"".join(b"%04X" % g for g in shown))
    return pdfgen.build_shared_pdf(shared, [{
        "width": 200, "height": 150, "content": content,
        "resources": b"<< /Font << /F0 6 0 R >> >>"}])


def huge_glyph_truetype_document(_path=None):
    """A simple TrueType font (made with fontTools, named HugeGlyph) whose glyph for "A" has
    20,000 far-apart points, longer than a PostScript string: no Type 42 font can carry it."""
    from fontTools.fontBuilder import FontBuilder
    from fontTools.pens.ttGlyphPen import TTGlyphPen
    import io
    pen = TTGlyphPen(None)
    points = [(1000 * (i % 2), 1000 * (i // 2 % 2)) for i in range(20000)]
    pen.moveTo(points[0])
    for point in points[1:]:
        pen.lineTo(point)
    pen.closePath()
    builder = FontBuilder(1000, isTTF=True)
    builder.setupGlyphOrder([".notdef", "A"])
    builder.setupCharacterMap({0x41: "A"})
    builder.setupGlyf({".notdef": TTGlyphPen(None).glyph(), "A": pen.glyph()})
    builder.setupHorizontalMetrics({".notdef": (500, 0), "A": (1000, 0)})
    builder.setupHorizontalHeader(ascent=800, descent=-200)
    builder.setupNameTable({"familyName": "HugeGlyph", "styleName": "Regular",
                            "psName": "HugeGlyph"})
    builder.setupOS2()
    builder.setupPost()
    out = io.BytesIO()
    builder.save(out)
    program = out.getvalue()
    shared = [
        pdfgen.stream_object(b"/Length1 %d" % len(program), program),
        b"<< /Type /FontDescriptor /FontName /HugeGlyph /Flags 32 /FontBBox [0 0 1000 1000] "
        b"/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 "
        b"/FontFile2 3 0 R >>",
        b"<< /Type /Font /Subtype /TrueType /BaseFont /HugeGlyph /FirstChar 65 /LastChar 65 "
        b"/Widths [1000] /Encoding /WinAnsiEncoding /FontDescriptor 4 0 R >>",
    ]
    return pdfgen.build_shared_pdf(shared, [{
        "width": 200, "height": 100, "content": b"BT /F0 20 Tf 20 40 Td (A) Tj ET\n",
        "resources": b"<< /Font << /F0 5 0 R >> >>"}])


DOCUMENTS = {
    "postless": postless_truetype_document,
    "cidtruetype": cid_truetype_document,
    "cidtruetype-japan1": lambda path: cid_truetype_document(path, ordering=b"Japan1",
                                                             supplement=6),
    "cidtruetype-wide": wide_cid_truetype_document,
    "hugeglyph": huge_glyph_truetype_document,
}


def main(argv):
    if len(argv) != 4 or argv[1] not in DOCUMENTS:
        sys.stderr.write("usage: pdfgen_fonts.py %s FONT OUT\n" % "|".join(DOCUMENTS))
        return 2
    with open(argv[3], "wb") as f:
        f.write(DOCUMENTS[argv[1]](argv[2]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
