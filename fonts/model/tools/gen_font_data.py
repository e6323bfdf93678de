#!/usr/bin/python3
"""Generates the font model's static data, checked in beside the code that uses it:

  fonts/model/pd_std_font_data.cpp   metrics resources 7-20 of the 14 standard fonts (from the
                                        URW base-35 AFMs), the glyph-code lists 21-23, the glyph
                                        texts 0-2, 4 and 6, and the Symbol glyph codes
  fonts/model/pd_encoding_data.cpp      the six predefined encoding tables
  editing/fonts/pde_std_font_widths.cpp the editing layer's width tables of the 14 standard fonts

Run: fonts/model/tools/gen_font_data.py [AFM folder]  (Debian's fonts-urw-base35 and
python3-fonttools; run with the system Python, which has fontTools).
"""
import os
import struct
import sys

from fontTools import agl
from fontTools.afmLib import AFM
from fontTools.encodings.StandardEncoding import StandardEncoding

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
AFM_DIR = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/fonts/type1/urw-base35"

# Standard name -> URW font, as the usual font map pairs them.
STANDARD_FONTS = [
    ("Courier", "NimbusMonoPS-Regular", 0x23),
    ("Courier-Oblique", "NimbusMonoPS-Italic", 0x63),
    ("Courier-Bold", "NimbusMonoPS-Bold", 0x23),
    ("Courier-BoldOblique", "NimbusMonoPS-BoldItalic", 0x63),
    ("Helvetica", "NimbusSans-Regular", 0x20),
    ("Helvetica-Oblique", "NimbusSans-Italic", 0x60),
    ("Helvetica-Bold", "NimbusSans-Bold", 0x20),
    ("Helvetica-BoldOblique", "NimbusSans-BoldItalic", 0x60),
    ("Times-Roman", "NimbusRoman-Regular", 0x22),
    ("Times-Italic", "NimbusRoman-Italic", 0x62),
    ("Times-Bold", "NimbusRoman-Bold", 0x22),
    ("Times-BoldItalic", "NimbusRoman-BoldItalic", 0x62),
    ("Symbol", "StandardSymbolsPS", 0x04),
    ("ZapfDingbats", "D050000L", 0x04),
]

# ---------------------------------------------------------------------------
# Encodings (glyph names by code; None where a code has no glyph)


# Names the glyph list keeps for code points its reverse map leaves out.
EXTRA_NAMES = {0xB2: "twosuperior", 0xB3: "threesuperior", 0xB9: "onesuperior", 0xFB01: "fi",
               0xFB02: "fl"}


def agl_name(uv):
    return agl.UV2AGL.get(uv) or EXTRA_NAMES.get(uv)


def to_unicode(name):
    text = agl.toUnicode(name)
    return text if len(text) == 1 else None


def standard():
    return [None if n == ".notdef" else n for n in StandardEncoding]


def win_ansi():
    names = [None] * 256
    for code in range(32, 256):
        try:
            ch = bytes([code]).decode("cp1252")
        except UnicodeDecodeError:
            continue
        names[code] = agl_name(ord(ch))
    names[32] = names[160] = "space"
    names[173] = "hyphen"
    names[1], names[2], names[127] = "dotlessi", "caron", "bullet"
    names[39], names[96] = "quotesingle", "grave"
    return names


MAC_ROMAN_ABSENT = {"notequal", "infinity", "lessequal", "greaterequal", "partialdiff",
                    "summation", "product", "pi", "integral", "Omega", "radical",
                    "approxequal", "Delta", "lozenge", "apple", "Euro"}


def mac_roman():
    names = [None] * 256
    for code in range(32, 256):
        name = agl_name(ord(bytes([code]).decode("mac_roman")))
        if name and name not in MAC_ROMAN_ABSENT:
            names[code] = name
    names[127] = None
    names[202] = "space"
    names[219] = "currency"
    names[39], names[96] = "quotesingle", "grave"
    return names


# Expert-set glyphs by code.
MAC_EXPERT_ROWS = {
    32: "space exclamsmall Hungarumlautsmall centoldstyle dollaroldstyle dollarsuperior "
        "ampersandsmall Acutesmall parenleftsuperior parenrightsuperior twodotenleader "
        "onedotenleader comma hyphen period fraction zerooldstyle oneoldstyle twooldstyle "
        "threeoldstyle fouroldstyle fiveoldstyle sixoldstyle sevenoldstyle eightoldstyle "
        "nineoldstyle colon semicolon",
    61: "threequartersemdash", 63: "questionsmall", 68: "Ethsmall",
    71: "onequarter onehalf threequarters oneeighth threeeighths fiveeighths seveneighths "
        "onethird twothirds",
    86: "ff fi fl ffi ffl parenleftinferior", 93: "parenrightinferior Circumflexsmall "
        "hypheninferior Gravesmall Asmall Bsmall Csmall Dsmall Esmall Fsmall Gsmall Hsmall "
        "Ismall Jsmall Ksmall Lsmall Msmall Nsmall Osmall Psmall Qsmall Rsmall Ssmall Tsmall "
        "Usmall Vsmall Wsmall Xsmall Ysmall Zsmall colonmonetary onefitted rupiah Tildesmall",
    129: "asuperior centsuperior", 135: "Aacutesmall Agravesmall Acircumflexsmall "
        "Adieresissmall Atildesmall Aringsmall Ccedillasmall Eacutesmall Egravesmall "
        "Ecircumflexsmall Edieresissmall Iacutesmall Igravesmall Icircumflexsmall "
        "Idieresissmall Ntildesmall Oacutesmall Ogravesmall Ocircumflexsmall Odieresissmall "
        "Otildesmall Uacutesmall Ugravesmall Ucircumflexsmall Udieresissmall",
    161: "eightsuperior fourinferior threeinferior sixinferior eightinferior seveninferior "
        "Scaronsmall", 169: "centinferior twoinferior", 172: "Dieresissmall",
    174: "Caronsmall osuperior fiveinferior", 178: "commainferior periodinferior Yacutesmall",
    182: "dollarinferior", 185: "Thornsmall", 187: "nineinferior zeroinferior Zcaronsmall "
        "AEsmall Oslashsmall questiondownsmall oneinferior Lslashsmall",
    201: "Cedillasmall", 207: "OEsmall figuredash hyphensuperior", 214: "exclamdownsmall",
    216: "Ydieresissmall", 218: "onesuperior twosuperior threesuperior foursuperior "
        "fivesuperior sixsuperior sevensuperior ninesuperior zerosuperior",
    228: "esuperior rsuperior tsuperior", 233: "isuperior ssuperior dsuperior",
    241: "lsuperior Ogoneksmall Brevesmall Macronsmall bsuperior nsuperior msuperior "
        "commasuperior periodsuperior Dotaccentsmall Ringsmall",
}


def mac_expert():
    names = [None] * 256
    for start, row in MAC_EXPERT_ROWS.items():
        for i, name in enumerate(row.split()):
            names[start + i] = name
    return names


PDFDOC_ROWS = {
    0x18: "breve caron circumflex dotaccent hungarumlaut ogonek ring tilde",
    0x80: "bullet dagger daggerdbl ellipsis emdash endash florin fraction guilsinglleft "
          "guilsinglright minus perthousand quotedblbase quotedblleft quotedblright quoteleft "
          "quoteright quotesinglbase trademark fi fl Lslash OE Scaron Ydieresis Zcaron dotlessi "
          "lslash oe scaron zcaron",
    0xA0: "Euro",
}


def pdf_doc():
    names = [None] * 256
    for code in range(32, 127):
        names[code] = agl_name(code)
    names[39], names[96] = "quotesingle", "grave"
    for code in range(0xA1, 0x100):
        if code != 0xAD:
            names[code] = agl_name(code)
    for start, row in PDFDOC_ROWS.items():
        for i, name in enumerate(row.split()):
            names[start + i] = name
    return names


def latin1():
    names = [None] * 256
    for code in list(range(32, 127)) + list(range(0xA0, 0x100)):
        names[code] = agl_name(code)
    names[39], names[96], names[0xA0], names[0xAD] = "quotesingle", "grave", "space", "hyphen"
    return names


TABLES = [("MacRoman", mac_roman()), ("MacExpert", mac_expert()), ("WinAnsi", win_ansi()),
          ("Standard", standard()), ("PDFDoc", pdf_doc()), ("Latin1", latin1())]
PDFDOC = TABLES[4][1]
PDFDOC_CODE = {}
for code, name in enumerate(PDFDOC):
    if name and name not in PDFDOC_CODE:
        PDFDOC_CODE[name] = code


def host_code(name):
    if name is None:
        return -1
    ch = to_unicode(name)
    if ch is None:
        return -1
    try:
        b = ch.encode("cp1252")
    except UnicodeEncodeError:
        return -1
    return b[0]


def pdfdoc_code(name):
    return -1 if name is None else PDFDOC_CODE.get(name, -1)


# Glyph-code lists: every glyph name of the tables and of the glyph list that has a code.
ALL_NAMES = sorted({n for _, t in TABLES for n in t if n} | set(agl.AGL2UV))
HOST_LIST = [(n, host_code(n)) for n in ALL_NAMES if host_code(n) >= 0]
PDFDOC_LIST = [(n, pdfdoc_code(n)) for n in ALL_NAMES if pdfdoc_code(n) >= 0]
EXPERT_LIST = [(n, c) for c, n in enumerate(TABLES[1][1]) if n and pdfdoc_code(n) < 0]


def list_text(pairs):
    return "".join("%s %d\n" % (n, c) for n, c in sorted(pairs))


def glyph_text(names):
    out, expected = [], None
    for code, name in enumerate(names):
        if not name:
            expected = None
            continue
        out.append(("/%s" % name) if expected == code else ("%d /%s" % (code, name)))
        expected = code + 1
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------------------
# Metrics resources


def width_key(name):
    h = 0
    for b in name.encode("latin-1"):
        h = (h * 3 + b) & 0xFFFF
    return h


def s16(v):
    return max(-32768, min(32767, int(round(float(v)))))


def metrics_resource(std_name, urw_name, flags):
    afm = AFM(os.path.join(AFM_DIR, urw_name + ".afm"))
    chars = afm._chars  # name -> (code, width, box)
    llx, lly, urx, ury = afm.FontBBox
    symbolic = flags & 0x4
    if symbolic:
        ascent, descent = ury, lly
    else:
        ascent, descent = chars["d"][2][3], chars["p"][2][1]
    # The AFMs carry no stem widths: the usual values by weight.
    stem_v = 140 if "Bold" in std_name else 85
    widths = [w for _, w, _ in chars.values()]
    values = [stem_v, getattr(afm, "CapHeight", 0), getattr(afm, "XHeight", 0), ascent, descent,
              afm.ItalicAngle, 0, 0, 0, max(widths), sum(widths) / len(widths)]
    by_code = {}
    for name, (code, width, _) in chars.items():
        if code >= 0:
            by_code[code] = (name, width)
    start = min(c for c in by_code if c >= 0)
    entries = [by_code.get(c, (".notdef", 0)) for c in range(start, 256)]
    entries += sorted((n, w) for n, (c, w, _) in chars.items() if c < 0)
    assert len(entries) <= 1024, std_name
    head = std_name.encode("latin-1").ljust(64, b"\0")
    head += struct.pack("<I", flags)
    head += struct.pack("<4h", s16(llx), s16(ury), s16(urx), s16(lly))
    head += struct.pack("<11h", *[s16(v) for v in values])
    head += struct.pack("<3h", start, len(entries), 1)
    assert len(head) == 104
    body = b""
    for name, width in entries:
        raw = name.encode("latin-1")
        body += struct.pack("<HhH", width_key(name), s16(width), len(raw))
        body += raw + (b"\0" if len(raw) % 2 else b"")
    return head + body


# ---------------------------------------------------------------------------
# Output


def c_bytes(data, indent="    "):
    lines, line = [], ""
    for b in data:
        ch = chr(b)
        piece = ch if (32 <= b < 127 and ch not in '"\\?') else "\\%03o" % b
        if len(line) + len(piece) > 92:
            lines.append(indent + '"' + line + '"')
            line = ""
        line += piece
    if line or not lines:
        lines.append(indent + '"' + line + '"')
    return "\n".join(lines)


def c_text(text):
    return c_bytes(text.encode("latin-1"))


HEADER = "// Generated by fonts/model/tools/gen_font_data.py; do not edit.\n"


def write_std_font_data(path):
    out = [HEADER, '#include "fonts/model/pd_font_helpers.h"\n',
           '#include "support/core/as_resources.h"\n\n', "namespace {\n\n"]
    resources = []
    for i, (std, urw, flags) in enumerate(STANDARD_FONTS):
        data = metrics_resource(std, urw, flags)
        ident = "kMetrics%d" % i
        out.append("// %s (%s)\nconstexpr char %s[] =\n%s;\n\n" % (std, urw, ident, c_bytes(data)))
        resources.append(("RCDATA", std, ident, len(data)))
    texts = [("GLYPHRES", "glyphNameStringList", list_text(HOST_LIST)),
             ("GLYPHRES", "hostExpertEncoding", list_text(EXPERT_LIST)),
             ("GLYPHRES", "pdfDocEncoding", list_text(PDFDOC_LIST)),
             ("GLYPHDATA", "glyphPDFDocEncoding", glyph_text(TABLES[4][1])),
             ("GLYPHDATA", "glyphMacRomanString", glyph_text(TABLES[0][1])),
             ("GLYPHDATA", "glyphMacExpertString", glyph_text(TABLES[1][1])),
             ("GLYPHDATA", "glyphStdEncodingString", glyph_text(TABLES[3][1])),
             ("GLYPHDATA", "glyphHostEncoding", glyph_text(TABLES[2][1]))]
    for type_, name, text in texts:
        ident = "k" + name[0].upper() + name[1:]
        out.append("constexpr char %s[] =\n%s;\n\n" % (ident, c_text(text)))
        resources.append((type_, name, ident, len(text)))
    symbol = AFM(os.path.join(AFM_DIR, "StandardSymbolsPS.afm"))._chars
    rows = sorted((n, c) for n, (c, _, _) in symbol.items() if 0 <= c <= 255)
    out.append("}  // namespace\n\n")
    out.append("const PDSymbolGlyphCode kPDSymbolGlyphCodes[] = {\n")
    for n, c in rows:
        out.append('    {"%s", %d},\n' % (n, c))
    out.append("};\nconst ASInt32 kPDSymbolGlyphCodeCount = %d;\n\n" % len(rows))
    out.append("void PDStdFontResourcesRegister() {\n")
    for type_, name, ident, size in resources:
        out.append('  ASModuleResourceRegister("%s", "%s", %s, %d);\n' % (type_, name, ident, size))
    out.append("}\n")
    with open(path, "w") as f:
        f.write("".join(out))


def c_name(n):
    return '"%s"' % n if n else "nullptr"


def write_encoding_data(path):
    out = [HEADER, '#include "fonts/model/pd_font_private.h"\n\n',
           "const PDPredefinedEncoding kPDPredefinedEncodings[6] = {\n"]
    for label, names in TABLES:
        out.append("    // %s\n    {{\n" % label)
        for row in range(0, 256, 8):
            out.append("         " + ", ".join(c_name(n) for n in names[row:row + 8]) + ",\n")
        out.append("     },\n     {")
        out.append(", ".join(str(host_code(n)) for n in names) + "},\n     {")
        out.append(", ".join(str(pdfdoc_code(n)) for n in names) + "}},\n")
    out.append("};\n")
    with open(path, "w") as f:
        f.write("".join(out))


# ---------------------------------------------------------------------------
# The editing layer's standard-font width tables

# Standard name -> (table kind, first code, code of the gap marker, entry count).
EDIT_WIDTH_LAYOUT = {"Symbol": (0, 32, 160, 191), "ZapfDingbats": (1, 32, 161, 203)}


def edit_width_entries(std, urw):
    """(name, width) rows in table order; None stands for the gap marker."""
    chars = AFM(os.path.join(AFM_DIR, urw + ".afm"))._chars
    by_code = {c: n for n, (c, _, _) in chars.items() if c >= 0}
    width = {n: w for n, (_, w, _) in chars.items()}
    if std.startswith("Courier"):
        return [(None, width["space"])]
    _, _, gap, _ = EDIT_WIDTH_LAYOUT.get(std, (0, 32, 161, 230))
    rows = [(by_code[c], width[by_code[c]]) for c in range(32, 127)]
    rows.append((None, gap))
    upper = [c for c in sorted(by_code) if c >= gap]
    rows += [(by_code[c], width[by_code[c]]) for c in upper]
    listed = {n for n, _ in rows if n}
    if std in ("Symbol", "ZapfDingbats"):
        rest = sorted(n for n in chars if n not in listed and n != ".notdef")
    else:
        # The Latin fonts' other glyphs are those the Latin encodings name.
        named = set()
        for label, names in TABLES:
            if label != "MacExpert":
                named.update(n for n in names if n)
        rest = sorted(n for n in named if n not in listed and n in chars)
    rows += [(n, width[n]) for n in rest]
    return rows


def write_edit_std_widths(path):
    out = [HEADER, "// Glyph widths of the 14 standard fonts as the editing layer keeps them: rows of\n",
           "// {name hash, width} (Symbol's and the Latin fonts' kind 0) or {name hash, width, name\n",
           "// length, name bytes padded to even} (ZapfDingbats' kind 1); hash 0 marks a gap whose\n",
           "// second field is the next code.\n",
           '#include "editing/fonts/pde_std_fonts.h"\n\n']
    counts = []
    for std, urw, _ in STANDARD_FONTS:
        rows = edit_width_entries(std, urw)
        kind, first, _, expected = EDIT_WIDTH_LAYOUT.get(std, (0, 32, 161, 230))
        if std.startswith("Courier"):
            first, expected = 0, 1
        assert len(rows) == expected, (std, len(rows))
        ident = "k" + std.replace("-", "") + "Widths"
        if kind == 0:
            cells = []
            for name, w in rows:
                cells.append("%d, %d" % ((width_key(name), w) if name else (0, w)))
            out.append("// %s (%s)\nconst ASUns16 %s[] = {\n" % (std, urw, ident))
            for i in range(0, len(cells), 6):
                out.append("    " + ", ".join(cells[i:i + 6]) + ",\n")
            out.append("};\n\n")
        else:
            data = b""
            for name, w in rows:
                raw = name.encode("latin-1") if name else b""
                data += struct.pack("<HHH", width_key(name) if name else 0, w, len(raw))
                data += raw + (b"\0" if len(raw) % 2 else b"")
            out.append("// %s (%s), little-endian 16-bit fields\nconst ASUns8 %s[] = {\n" %
                       (std, urw, ident))
            for i in range(0, len(data), 16):
                out.append("    " + ", ".join(str(b) for b in data[i:i + 16]) + ",\n")
            out.append("};\n\n")
        counts.append((std, ident, kind, first, len(rows)))
    out.append("const PDEStdFontWidthTable kPDEStdFontWidthTables[14] = {\n")
    for std, ident, kind, first, n in counts:
        out.append('    {"%s", %d, %d, %d, %s},\n' % (std, kind, first, n, ident))
    out.append("};\n")
    with open(path, "w") as f:
        f.write("".join(out))


if __name__ == "__main__":
    write_std_font_data(os.path.join(ROOT, "fonts/model/pd_std_font_data.cpp"))
    write_encoding_data(os.path.join(ROOT, "fonts/model/pd_encoding_data.cpp"))
    write_edit_std_widths(os.path.join(ROOT, "editing/fonts/pde_std_font_widths.cpp"))
