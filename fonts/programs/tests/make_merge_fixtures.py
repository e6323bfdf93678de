#!/usr/bin/python3
"""Fixtures of the font-merging tests, made with fontTools from the URW and DejaVu fonts.

    make_merge_fixtures.py FOLDER

CFF programs (bare, as a PDF's FontFile3 /Type1C holds them):
  sub_a.cff, sub_b.cff   NimbusSans-Regular subsets, A-C a-c space and D-F d-f space (space in
                         both, with the same charstring), named ABCDEF+ and GHIJKL+NimbusSans-Regular
  clash.cff              sub_b with a glyph "A" drawn as "D"
  fstype4.cff, fstype8.cff  sub_a and sub_b with FSType 4 and 8
  code_a.cff, code_b.cff    built-in encodings: code 0x41 on A, and on D in the second
  bold.cff               a NimbusSans-Bold subset under the same name (other Private values)
  cid_a.cff, cid_b.cff   CID-keyed, ABCDEF+ and GHIJKL+LarkCID: cid_a has one font dictionary
                         (LarkSans-Regular) with A-C a-c space at CIDs 1-7; cid_b has two,
                         LarkSans-Bold (bold D-F at CIDs 8-10) before LarkSans-Regular (d-f at
                         CIDs 11-13, .notdef), so merged its first becomes the second and the
                         other way round
Documents:
  type1c.pdf   two pages, one Type1C subset each (sub_a, sub_b), WinAnsiEncoding, CharSet
  codes.pdf    the same with code_a and code_b, whose fonts' Encoding has a standard base
  codes_read.pdf  code_a and code_b under fonts without Encoding (the built-in ones are read)
  truetype.pdf two pages, DejaVuSans subsets keeping glyph ids and tables, tagged ABCDEF+ and
               GHIJKL+
"""
import io
import os
import sys
import zlib

from fontTools.cffLib import CFFFontSet, CharStrings, FDArrayIndex, FDSelect, FontDict
from fontTools.subset import Options, Subsetter
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._g_l_y_f import Glyph

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../testing"))
import pdfgen  # noqa: E402

NIMBUS = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"
NIMBUS_BOLD = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Bold.otf"
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
BASE = "NimbusSans-Regular"
SET_A = "ABCabc "
SET_B = "DEFdef "


def subset(path, text, retain_gids=False, desubroutinize=False):
    """desubroutinize: charstrings that call no subroutines, so they can move to another
    program."""
    font = TTFont(path)
    options = Options()
    options.retain_gids = retain_gids
    options.desubroutinize = desubroutinize
    options.notdef_outline = True
    options.name_IDs = ["*"]
    options.layout_features = []
    sub = Subsetter(options)
    sub.populate(text=text)
    sub.subset(font)
    return font


def cff_bytes(font, name, edit=None):
    cff = font["CFF "].cff
    top = cff[cff.fontNames[0]]
    cff.fontNames = [name]
    if edit:
        edit(cff, top)
    out = io.BytesIO()
    cff.compile(out, font)
    return out.getvalue()


def cff_of(path, text, name, edit=None):
    return cff_bytes(subset(path, text), name, edit)


def with_fstype(value):
    def edit(cff, top):
        top.rawDict["PostScript"] = "/FSType %d def" % value
        top.PostScript = "/FSType %d def" % value
    return edit



def code_on(glyph):
    def edit(cff, top):
        encoding = [".notdef"] * 256
        encoding[0x41] = glyph
        top.Encoding = encoding
    return edit


def stream(entries, data):
    packed = zlib.compress(data)
    return b"<< %s /Filter /FlateDecode /Length %d >>\nstream\n" % (entries, len(packed)) + packed + \
        b"\nendstream"


def widths_of(font, text):
    cmap = font.getBestCmap()
    hmtx = font["hmtx"]
    scale = 1000.0 / font["head"].unitsPerEm
    codes = sorted(ord(c) for c in text)
    first, last = codes[0], codes[-1]
    row = []
    for code in range(first, last + 1):
        glyph = cmap.get(code)
        row.append(round(hmtx[glyph][0] * scale) if glyph and chr(code) in text else 0)
    return first, last, row


def two_page_document(fonts):
    """fonts: per page (font dict entries without descriptor, descriptor entries, program entry
    name, program stream entries, program bytes, text)."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None]
    kids = []
    for entries, desc, key, program_entries, program, text in fonts:
        base = len(objects)
        program_n, desc_n, font_n, content_n, page_n = base + 1, base + 2, base + 3, base + 4, base + 5
        objects.append(stream(program_entries, program))
        objects.append(b"<< /Type /FontDescriptor %s /%s %d 0 R >>" % (desc, key, program_n))
        objects.append(b"<< /Type /Font %s /FontDescriptor %d 0 R >>" % (entries, desc_n))
        shown = text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")
        objects.append(stream(b"", b"BT /F1 36 Tf 20 60 Td (%s) Tj ET" % shown.encode("latin-1")))
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 150] /Contents %d 0 R "
                       b"/Resources << /Font << /F1 %d 0 R >> >> >>" % (content_n, font_n))
        kids.append(page_n)
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
        b" ".join(b"%d 0 R" % k for k in kids), len(kids))
    return pdfgen._numbered_pdf(objects)


def type1c_document(encoding=b"/Encoding /WinAnsiEncoding", edits=(None, None)):
    pages = []
    for (tag, text), edit in zip((("ABCDEF", SET_A), ("GHIJKL", SET_B)), edits):
        font = subset(NIMBUS, text)
        name = "%s+%s" % (tag, BASE)
        program = cff_bytes(font, name, edit)
        glyphs = sorted(font.getGlyphOrder()[1:])
        charset = "".join("/" + g for g in glyphs).encode("ascii")
        first, last, row = widths_of(font, text)
        entries = b"/Subtype /Type1 /BaseFont /%s %s /FirstChar %d " \
                  b"/LastChar %d /Widths [%s]" % (name.encode(), encoding, first, last,
                                                   b" ".join(b"%d" % w for w in row))
        desc = b"/FontName /%s /Flags 32 /FontBBox [-200 -300 1100 1000] /ItalicAngle 0 " \
               b"/Ascent 729 /Descent -218 /CapHeight 729 /StemV 80 /CharSet (%s)" % (
                   name.encode(), charset)
        pages.append((entries, desc, b"FontFile3", b"/Subtype /Type1C", program, text))
    return two_page_document(pages)


def glyph_id_subset(text):
    """DejaVu Sans with every glyph but .notdef and those of text emptied: glyph ids and every
    table but glyf, loca and cmap stay as they are, as subsetting producers leave them."""
    font = TTFont(DEJAVU, recalcBBoxes=False, recalcTimestamp=False)
    best = font.getBestCmap()
    kept = {font.getGlyphOrder()[0]} | {best[ord(c)] for c in text}
    glyf = font["glyf"]
    for name in font.getGlyphOrder():
        if name not in kept:
            glyf[name] = Glyph()
    cmap = font["cmap"]
    cmap.tables = [t for t in cmap.tables if (t.platformID, t.platEncID) in ((1, 0), (3, 1))]
    for t in cmap.tables:
        t.cmap = {c: g for c, g in t.cmap.items() if g in kept}
    return font


def truetype_document():
    pages = []
    for tag, text in (("ABCDEF", "Hello "), ("GHIJKL", "World!")):
        font = glyph_id_subset(text)
        name = "%s+DejaVuSans" % tag
        out = io.BytesIO()
        font.save(out)
        program = out.getvalue()
        first, last, row = widths_of(font, text)
        entries = b"/Subtype /TrueType /BaseFont /%s /Encoding /WinAnsiEncoding /FirstChar %d " \
                  b"/LastChar %d /Widths [%s]" % (name.encode(), first, last,
                                                   b" ".join(b"%d" % w for w in row))
        desc = b"/FontName /%s /Flags 32 /FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 " \
               b"/Ascent 928 /Descent -236 /CapHeight 729 /StemV 80" % name.encode()
        pages.append((entries, desc, b"FontFile2", b"/Length1 %d" % len(program), program, text))
    return two_page_document(pages)


def cid_keyed(name, dicts):
    """A CID-keyed program from name-keyed subsets. dicts: per font dictionary, its FontName, the
    subset whose Private dictionary and charstrings it takes, and {CID: glyph name}."""
    host = dicts[0][1]["CFF "].cff
    top = host[host.fontNames[0]]
    host.fontNames = [name]
    fd_array = FDArrayIndex()
    strings = {}
    for index, (fd_name, font, glyphs) in enumerate(dicts):
        source = font["CFF "].cff
        source_top = source[source.fontNames[0]]
        fd = FontDict()
        fd.FontName = fd_name
        fd.Private = source_top.Private
        fd_array.append(fd)
        for cid, glyph in glyphs.items():
            charstring = source_top.CharStrings[glyph]
            charstring.decompile()
            charstring.private = fd.Private
            charstring.fdSelectIndex = index
            strings[cid] = charstring
    cids = sorted(strings)
    names = [".notdef" if cid == 0 else "cid%05d" % cid for cid in cids]
    for key in ("Private", "Encoding"):
        top.rawDict.pop(key, None)
        if hasattr(top, key):
            delattr(top, key)
    top.ROS = ("Adobe", "Identity", 0)
    top.CIDCount = cids[-1] + 1
    top.FDArray = fd_array
    top.FDSelect = FDSelect()
    charstrings = CharStrings(None, None, top.GlobalSubrs, None, top.FDSelect, fd_array)
    for glyph, cid in zip(names, cids):
        charstrings[glyph] = strings[cid]
    top.CharStrings = charstrings
    top.charset = names
    out = io.BytesIO()
    host.compile(out, dicts[0][1])
    return out.getvalue()


def cid_pair():
    regular = "LarkSans-Regular"
    first = cid_keyed("ABCDEF+LarkCID", [
        (regular, subset(NIMBUS, SET_A, desubroutinize=True),
         {0: ".notdef", 1: "A", 2: "B", 3: "C", 4: "a", 5: "b", 6: "c", 7: "space"})])
    second = cid_keyed("GHIJKL+LarkCID", [
        ("LarkSans-Bold", subset(NIMBUS_BOLD, "DEF", desubroutinize=True), {8: "D", 9: "E", 10: "F"}),
        (regular, subset(NIMBUS, "def", desubroutinize=True), {0: ".notdef", 11: "d", 12: "e", 13: "f"})])
    return first, second


def main(folder):
    files = {
        "sub_a.cff": cff_of(NIMBUS, SET_A, "ABCDEF+" + BASE),
        "sub_b.cff": cff_of(NIMBUS, SET_B, "GHIJKL+" + BASE),
        "fstype4.cff": cff_of(NIMBUS, SET_A, "ABCDEF+" + BASE, with_fstype(4)),
        "fstype8.cff": cff_of(NIMBUS, SET_B, "GHIJKL+" + BASE, with_fstype(8)),
        "code_a.cff": cff_of(NIMBUS, SET_A, "ABCDEF+" + BASE, code_on("A")),
        "code_b.cff": cff_of(NIMBUS, SET_B, "GHIJKL+" + BASE, code_on("D")),
        "bold.cff": cff_of(NIMBUS_BOLD, SET_B, "GHIJKL+" + BASE),
        "type1c.pdf": type1c_document(),
        # Built-in encodings that clash (code 0x41 on A and on D): read by no font dictionary,
        # and read by both.
        "codes.pdf": type1c_document(
            b"/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [32 /space] >>",
            (code_on("A"), code_on("D"))),
        "codes_read.pdf": type1c_document(b"", (code_on("A"), code_on("D"))),
        "truetype.pdf": truetype_document(),
    }
    files["cid_a.cff"], files["cid_b.cff"] = cid_pair()
    # A glyph "A" in the second subset whose outline is the D's.
    files["clash.cff"] = cff_of(NIMBUS, "ADEFdef ", "GHIJKL+" + BASE,
                                lambda cff, top: top.CharStrings.__setitem__(
                                    "A", top.CharStrings["D"]))
    for name, data in files.items():
        with open("%s/%s" % (folder, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
