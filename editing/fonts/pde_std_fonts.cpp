// Standard fonts: the alias groups, the metrics records and the widths of codes under an
// encoding, from the generated width tables.
#include "editing/fonts/pde_std_fonts.h"

#include <cstring>

#include "editing/fonts/pde_sys_encoding.h"
#include "support/core/as_errors.h"

namespace {

// Each group: the standard name first, then its aliases, ended by null.
const char* const kStdGroups[14][7] = {
    {"Times-Roman", "TimesNewRomanPSMT", "TimesNewRoman", "TimesNewRomanPS", nullptr},
    {"Times-Bold", "TimesNewRomanPS-BoldMT", "TimesNewRoman,Bold", "TimesNewRomanPS-Bold",
     "TimesNewRomanBold", nullptr},
    {"Times-Italic", "TimesNewRomanPS-ItalicMT", "TimesNewRoman,Italic", "TimesNewRomanPS-Italic",
     "TimesNewRoman-Italic", nullptr},
    {"Times-BoldItalic", "TimesNewRomanPS-BoldItalicMT", "TimesNewRoman,BoldItalic",
     "TimesNewRomanPS-BoldItalic", "TimesNewRoman-BoldItalic", nullptr},
    {"Helvetica", "ArialMT", "Arial", nullptr},
    {"Helvetica-Bold", "Arial-BoldMT", "Arial,Bold", "Arial-Bold", "Helvetica,Bold", nullptr},
    {"Helvetica-Oblique", "Arial-ItalicMT", "Arial,Italic", "Arial-Italic", "Helvetica,Italic",
     "Helvetica-Italic", nullptr},
    {"Helvetica-BoldOblique", "Arial-BoldItalicMT", "Arial,BoldItalic", "Arial-BoldItalic",
     "Helvetica,BoldItalic", "Helvetica-BoldItalic", nullptr},
    {"Courier", "CourierNewPSMT", "CourierNew", nullptr},
    {"Courier-Bold", "CourierNewPS-BoldMT", "CourierNew,Bold", "Courier,Bold", "CourierNew-Bold",
     nullptr},
    {"Courier-Oblique", "CourierNewPS-ItalicMT", "CourierNew,Italic", "Courier,Italic",
     "CourierNew-Italic", nullptr},
    {"Courier-BoldOblique", "CourierNewPS-BoldItalicMT", "CourierNew,BoldItalic",
     "Courier,BoldItalic", "CourierNew-BoldItalic", nullptr},
    {"Symbol", nullptr},
    {"ZapfDingbats", nullptr},
};

// In the order of kPDEStdFontWidthTables; the widths pointer is filled from there.
const PDEStdFontMetrics kStdMetrics[14] = {
    {627, 572, -194, 0, 0x33, -6, -249, 639, 803, 0, 51, 0, 0, 0, 0, 51, 434, 0, 0, 1, nullptr},
    {627, 572, -194, 0, 0x73, -49, -249, 749, 803, -11, 51, 0, 0, 0, 0, 51, 434, 0, 0, 1, nullptr},
    {627, 572, -194, 0, 0x33, -88, -249, 697, 811, 0, 106, 0, 0, 0, 0, 84, 434, 0, 0, 1, nullptr},
    {627, 572, -194, 0, 0x73, -49, -249, 758, 811, -11, 106, 0, 0, 0, 0, 84, 434, 0, 0, 1,
     nullptr},
    {718, 718, -207, 0, 0x30, -166, -225, 1000, 931, 0, 88, 0, 0, 0, 0, 88, 523, 0, 32, 230,
     nullptr},
    {718, 718, -207, 0, 0x70, -171, -225, 1116, 931, -12, 88, 0, 0, 0, 0, 88, 523, 0, 32, 230,
     nullptr},
    {718, 718, -207, 0, 0x30, -170, -228, 1003, 962, 0, 140, 0, 0, 0, 0, 140, 532, 0, 32, 230,
     nullptr},
    {718, 718, -207, 0, 0x70, -175, -228, 1114, 962, -12, 140, 0, 0, 0, 0, 140, 532, 0, 32, 230,
     nullptr},
    {683, 662, -217, 0, 0x32, -168, -218, 1000, 898, 0, 84, 0, 0, 0, 0, 84, 450, 0, 32, 230,
     nullptr},
    {683, 653, -217, 0, 0x72, -169, -217, 1010, 883, -15, 76, 0, 0, 0, 0, 76, 441, 0, 32, 230,
     nullptr},
    {683, 676, -217, 0, 0x32, -168, -218, 1000, 935, 0, 139, 0, 0, 0, 0, 139, 461, 0, 32, 230,
     nullptr},
    {683, 669, -217, 0, 0x72, -200, -218, 996, 921, -15, 121, 0, 0, 0, 0, 121, 462, 0, 32, 230,
     nullptr},
    {0, 0, 0, 0, 0x14, -180, -293, 1090, 1010, 0, 95, 0, 0, 0, 0, 92, 0, 0, 32, 191, nullptr},
    {0, 0, 0, 0, 0x14, -1, -143, 981, 820, 0, 100, 0, 0, 0, 0, 100, 0, 1, 32, 205, nullptr},
};

// The metrics records with their width tables: the generated entry count stands (the metrics
// files may hold fewer glyphs than the counts of the records above).
const PDEStdFontMetrics* Records() {
  // Built once, on the first call, and shared from then on; the returned pointer stays valid for
  // the life of the program.
  static const auto* records = [] {
    static PDEStdFontMetrics made[14];
    for (int i = 0; i < 14; ++i) {
      // Copies the descriptor numbers first, then replaces the four table fields. Index i must
      // mean the same font in both arrays, because PDEStdFontGetMetrics finds the index by name in
      // one and uses it in the other.
      made[i] = kStdMetrics[i];
      made[i].kind = kPDEStdFontWidthTables[i].kind;
      made[i].firstCode = kPDEStdFontWidthTables[i].firstCode;
      made[i].entryCount = kPDEStdFontWidthTables[i].count;
      made[i].widths = kPDEStdFontWidthTables[i].rows;
    }
    return made;
  }();
  return records;
}

// Joins two bytes, low one first, without needing an aligned address: 0x58, 0x02 gives 0x0258,
// which is 600.
ASUns16 Read16(const ASUns8* at) { return static_cast<ASUns16>(at[0] | at[1] << 8); }

// One row of either kind: hash, width, and for kind 1 the stored name.
struct Row {
  // The name points into the table and has no terminator, so it must be read together with
  // nameLength.
  ASUns16 hash;
  ASUns16 width;
  const char* name;
  ASUns16 nameLength;
};

// Walks the rows of a record in order.
class Rows {
 public:
  explicit Rows(const PDEStdFontMetrics& m)
      : kind_(m.kind), left_(m.entryCount), at_(static_cast<const ASUns8*>(m.widths)) {}
  // Fills the row and steps to the next one; false once entryCount rows are used up, leaving the
  // row as it was. The walk is forward only, so each new search needs a fresh Rows.
  bool Next(Row* row) {
    if (left_ <= 0) return false;
    --left_;
    if (kind_ == 0) {
      // These tables hold real 16-bit values, read in the machine's own byte order, unlike the
      // byte rows below.
      const auto* pair = reinterpret_cast<const ASUns16*>(at_);
      *row = Row{pair[0], pair[1], nullptr, 0};
      at_ += 4;
      return true;
    }
    const ASUns16 n = Read16(at_ + 4);
    *row = Row{Read16(at_), Read16(at_ + 2), reinterpret_cast<const char*>(at_ + 6), n};
    // The length of the name decides where the next row starts, with one byte of padding for an
    // odd length: a name of 5 steps 6 + 5 + 1 = 12 bytes, one of 4 steps 10.
    at_ += 6 + n + (n & 1);
    return true;
  }

 private:
  ASInt16 kind_;
  ASInt32 left_;
  const ASUns8* at_;
};

// Widths in table order from the first code: rows give the next code, gap markers skip to
// their code filling `gap`, codes before and after take `before` and `gap`.
void WidthsInOrder(const PDEStdFontMetrics& m, ASInt16 before, ASInt16 gap, ASInt16* widths) {
  ASInt32 code = 0;
  // The 256 limits here and below keep the writes inside the caller's array whatever the table
  // says.
  for (; code < m.firstCode && code < 256; ++code) widths[code] = before;
  Rows rows(m);
  Row row;
  while (code < 256 && rows.Next(&row)) {
    if (row.hash != 0) {
      widths[code++] = static_cast<ASInt16>(row.width);
      continue;
    }
    // A marker uses up no code of its own. If code stands at 127 and the marker holds 161, codes
    // 127 to 160 take the gap width and the next row belongs to 161; a marker at or below the
    // current code does nothing.
    for (; code < row.width && code < 256; ++code) widths[code] = gap;
  }
  for (; code < 256; ++code) widths[code] = gap;
}

}  // namespace

// Multiplies by 3 and adds each byte, wrapping at 16 bits: "AB" gives 65 * 3 + 66 = 261. It must
// stay in step with the generated tables, whose rows are found by this value.
ASUns16 PDEStdFontNameHash(const char* name) {
  ASUns16 h = 0;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c; ++c)
    h = static_cast<ASUns16>(h * 3 + *c);
  return h;
}

ASAtom PDEStdFontNameLookup(ASAtom name, ASBool aliases) {
  const char* text = name == ASAtomNull ? nullptr : ASAtomGetString(name);
  if (!text) return ASAtomNull;
  for (const auto& group : kStdGroups) {
    // Without aliases only the first name of each group is compared. "Arial" gives Helvetica with
    // aliases and ASAtomNull without; the comparison is exact, including case.
    for (int i = 0; group[i] && (i == 0 || aliases); ++i)
      if (std::strcmp(text, group[i]) == 0) return ASAtomFromString(group[0]);
  }
  return ASAtomNull;
}

ASBool PDEFontNameIsStandard(ASAtom name, ASBool aliases) {
  return PDEStdFontNameLookup(name, aliases) != ASAtomNull;
}

const PDEStdFontMetrics* PDEStdFontGetMetrics(ASAtom name) {
  const ASAtom standard = PDEStdFontNameLookup(name, 1);
  if (standard == ASAtomNull) return nullptr;
  const char* text = ASAtomGetString(standard);
  // Looks up the index by the standard name, since an alias does not occur in the width tables.
  for (int i = 0; i < 14; ++i)
    if (std::strcmp(kPDEStdFontWidthTables[i].name, text) == 0) return &Records()[i];
  return nullptr;
}

void PDEStdFontFillAttrs(ASAtom name, PDEFontAttrsRec* attrs) {
  const PDEStdFontMetrics* m = PDEStdFontGetMetrics(name);
  if (!m || !attrs) return;
  attrs->flags = m->flags;
  // The box is stored here as left, top, right, bottom, while the record keeps bottom before top.
  // Helvetica's -166, -225, 1000, 931 becomes {-166, 931, 1000, -225}.
  attrs->fontBBox[0] = m->left;
  attrs->fontBBox[1] = m->top;
  attrs->fontBBox[2] = m->right;
  attrs->fontBBox[3] = m->bottom;
  attrs->italicAngle = m->italicAngle;
  attrs->stemV = m->stemV;
  attrs->stemH = m->stemH;
  attrs->xHeight = m->xHeight;
  attrs->capHeight = m->capHeight;
  attrs->ascent = m->ascent;
  attrs->descent = m->descent;
  attrs->leading = m->leading;
  attrs->maxWidth = m->maxWidth;
  attrs->avgWidth = m->avgWidth;
  attrs->missingWidth = m->missingWidth;
}

void PDEStdFontGetWidths(ASAtom name, CosObj encoding, ASInt16 widths[256]) {
  const PDEStdFontMetrics* found = PDEStdFontGetMetrics(name);
  if (!found || !widths) ASRaise(kASErrBadParm);
  const PDEStdFontMetrics& m = *found;
  Row row;
  ASInt16 space = 0;
  if (m.kind == 0) {
    Rows rows(m);
    // Reads on up to the row of code 32 and keeps its width as the filler for codes without a
    // glyph. With firstCode 32 the bound is 0, so one row is read; with firstCode 0 it takes 33.
    for (ASInt32 i = 0; i <= 32 - m.firstCode && rows.Next(&row); ++i)
      space = static_cast<ASInt16>(row.width);
  }
  // Bit 0 of the flags marks a fixed-pitch font, such as the Courier records with 0x33. The first
  // row's width then serves all codes, and the encoding is not looked at.
  if (m.flags & 0x1) {
    Rows rows(m);
    const ASInt16 fixed = rows.Next(&row) ? static_cast<ASInt16>(row.width) : 0;
    for (int c = 0; c < 256; ++c) widths[c] = fixed;
    return;
  }
  const bool hasEncoding = CosObjGetType(encoding) != CosNull;
  if (!hasEncoding) {
    // In the font's own order, kind 0 tables fill codes without a glyph with the space width and
    // kind 1 tables with 0.
    if (m.kind == 0)
      WidthsInOrder(m, space, space, widths);
    else
      WidthsInOrder(m, 0, 0, widths);
    return;
  }
  // This encoding is made for this call alone, so it has to be released on the normal path and on
  // a raise alike.
  PDESysEncoding sys = PDESysEncodingFromCosEncoding(encoding);
  try {
    const char* const* names = PDESysEncodingGetGlyphNames(sys);
    // Width for glyph names the table lacks. For kind 1 it starts at 0 and takes over the width
    // found at code 32, so missing glyphs below 32 get 0 and those above get the width of the
    // space.
    ASInt16 fallback = space;
    for (int c = 0; c < 256; ++c) {
      const char* glyph = names ? names[c] : ".notdef";
      const ASUns16 hash = PDEStdFontNameHash(glyph);
      const size_t length = std::strlen(glyph);
      ASInt16 width = fallback;
      Rows rows(m);
      while (rows.Next(&row)) {
        // Gap markers carry hash 0 and no glyph, so they must not match even a name that hashes to
        // 0, such as an empty one.
        if (row.hash != hash || row.hash == 0) continue;
        // Only kind 1 rows store a name to confirm the hash with; for kind 0 the hash alone
        // decides. The length test comes first so that memcmp does not read past the end of the
        // glyph name.
        if (m.kind == 1 && (row.nameLength > length || std::memcmp(row.name, glyph, row.nameLength)))
          continue;
        width = static_cast<ASInt16>(row.width);
        break;
      }
      widths[c] = width;
      if (m.kind == 1 && c == 32) fallback = width;
    }
  } catch (...) {
    PDERelease(sys);
    throw;
  }
  PDERelease(sys);
}
