// Measurements of editable fonts: the width caches of Widths and W, string widths (through the
// font engine for fonts whose widths are not written yet), code splitting through the encoding's
// CMap, glyph names and codes to Unicode through the ToUnicode map.
#include <cmath>
#include <cstring>

#include "editing/fonts/pde_font.h"
#include "editing/fonts/pde_font_private.h"
#include "editing/fonts/pde_kv_adaptors.h"
#include "editing/fonts/pde_std_fonts.h"
#include "fonts/model/cmap/cmap.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

// Widths of every CID a W array names; the rest take DW.
struct PDEFontCIDWidths {
  // About 136 KB together with the bitmap (131072 + 8192 bytes), so the table lives on the heap
  // and is made only for Type0 fonts.
  ASUns16 widths[65536];
  // One bit per CID. A width of 0 is a legal entry, so the width alone cannot tell a listed CID
  // from one that takes the default.
  ASUns8 present[65536 / 8];
};

namespace {

// A Widths entry: its number, 0 for anything else and past the array's end.
float FloatOf(CosObj obj) {
  const CosType type = CosObjGetType(obj);
  if (type == CosInteger) return static_cast<float>(CosIntegerValue(obj));
  if (type == CosReal) return CosFloatValue(obj);
  return 0;
}

// The caller must keep cid within 0 to 65535, as nothing is checked here. CID 10 lands in byte 1
// (10 >> 3), bit 2 (10 & 7). A CID named twice keeps the later width.
void SetCID(PDEFontCIDWidths* table, ASInt64 cid, ASInt32 width) {
  table->widths[cid] = static_cast<ASUns16>(width);
  table->present[cid >> 3] = static_cast<ASUns8>(table->present[cid >> 3] | 1 << (cid & 7));
}

void LoadCIDWidths(PDEFont font) {
  CosObj descendant = font->descendant;
  CosObj dw = CosDictGet(descendant, FontAtom("DW"));
  // Without a numeric DW the field keeps the value it already had; the DW2 pair below works the
  // same way.
  if (FontIsNumber(dw)) font->defaultWidth = FontIntOf(dw);
  CosObj dw2 = CosDictGet(descendant, FontAtom("DW2"));
  if (CosObjGetType(dw2) == CosArray && CosArrayLength(dw2) == 2) {
    font->verticalOrigin = FontIntOf(CosArrayGet(dw2, 0));
    font->verticalAdvance = FontIntOf(CosArrayGet(dw2, 1));
  }
  auto* table = static_cast<PDEFontCIDWidths*>(ASCallocOrRaise(1, sizeof(PDEFontCIDWidths)));
  // Attached to the font before it is filled, so from here on a raise leaves a half-read table
  // behind; PDEFontEnsureWidths frees it in that case.
  font->cidWidths = table;
  CosObj w = CosDictGet(descendant, FontAtom("W"));
  if (CosObjGetType(w) != CosArray) return;
  const ASInt32 length = CosArrayLength(w);
  // Two entry shapes alternate freely: "10 [500 600]" gives CID 10 the width 500 and CID 11 the
  // width 600, while "20 22 700" gives 700 to CIDs 20 to 22. They use up two and three elements.
  for (ASInt32 i = 0; i + 1 < length;) {
    CosObj first = CosArrayGet(w, i), next = CosArrayGet(w, i + 1);
    // A malformed entry ends the reading, since the start of the next one can no longer be found.
    // Widths read so far stay in use.
    if (!FontIsNumber(first)) break;
    // Held in 64 bits so that c + k and the range counter below cannot overflow when the file
    // gives a start near the 32-bit limit.
    const ASInt64 c = FontIntOf(first);
    if (CosObjGetType(next) == CosArray) {
      const ASInt32 count = CosArrayLength(next);
      for (ASInt32 k = 0; k < count && c + k <= 65535; ++k)
        if (c + k >= 0) SetCID(table, c + k, FontIntOf(CosArrayGet(next, k)));
      i += 2;
      continue;
    }
    if (i + 2 >= length || !FontIsNumber(next)) break;
    const ASInt64 e = FontIntOf(next);
    const ASInt32 width = FontIntOf(CosArrayGet(w, i + 2));
    // Clipped to the table at both ends: a range from -5 to 3 sets CIDs 0 to 3, and one whose end
    // lies below its start sets nothing.
    for (ASInt64 cid = c < 0 ? 0 : c; cid <= e && cid <= 65535; ++cid) SetCID(table, cid, width);
    i += 3;
  }
}

void LoadSimpleWidths(PDEFont font) {
  // Zeroed, so codes outside FirstChar to LastChar measure 0.
  auto* widths = static_cast<float*>(ASCallocOrRaise(256, sizeof(float)));
  try {
    CosObj array = CosDictGet(font->dict, FontAtom("Widths"));
    if (CosObjGetType(array) != CosArray) {
      // Only fonts with this flag may lack a Widths array; their widths come from the standard
      // tables, by font name and Encoding.
      if (!(font->stdFlags & 1)) ASRaise(kASErrBadParm);
      ASInt16 standard[256];
      PDEStdFontGetWidths(font->name, CosDictGet(font->dict, FontAtom("Encoding")), standard);
      for (int c = 0; c < 256; ++c) widths[c] = standard[c];
    } else {
      // The unsigned cast lets one comparison catch both ends: a FirstChar of -1 becomes
      // 4294967295 and fails the test against 255.
      const ASUns32 first = static_cast<ASUns32>(FontIntOf(CosDictGet(font->dict, FontAtom("FirstChar"))));
      const ASUns32 last = static_cast<ASUns32>(FontIntOf(CosDictGet(font->dict, FontAtom("LastChar"))));
      if (first > 255 || last > 255 || last < first) ASRaise(kASErrBadParm);
      for (ASUns32 c = first; c <= last; ++c)
        widths[c] = FloatOf(CosArrayGet(array, static_cast<ASInt32>(c - first)));
    }
  } catch (...) {
    ASFree(widths);
    throw;
  }
  // Stored only once complete, so a raise above leaves the font without a cache and the next call
  // tries again.
  font->widths = widths;
}

// The encoding's CMap (named or embedded), or null when it has none.
CMapRec* CMapOf(PDEFont font) {
  if (!font->encoding) return nullptr;
  CMapRec* cmap = nullptr;
  // A raise while the CMap is fetched is swallowed and leaves null, which callers then treat as
  // plain two-byte codes.
  ASCatchToCode([&] { cmap = PDESysEncodingGetCMap(font->encoding); });
  return cmap;
}

// Bytes of the next code under the CMap, at least 1 and at most what is left.
ASInt32 NextLength(CMapRec* cmap, const ASUns8* bytes, ASInt32 length) {
  if (length <= 0) return 0;
  ASInt32 n = cmap ? cmap->procs->CodeLength(cmap, bytes, length) : 2;
  // Loops that step by this result rely on it being at least 1; a zero from the CMap would keep
  // them in place for good.
  if (n < 1) n = 1;
  return n < length ? n : length;
}

ASInt32 ClampToInt(double v) {
  // Tested first because NaN fails both comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(v)) return 0;
  if (v > 2147483647.0) return 2147483647;
  if (v < -2147483648.0) return static_cast<ASInt32>(-2147483647 - 1);
  return static_cast<ASInt32>(v);
}

ASInt32 ClampToInt(ASInt64 v) {
  if (v > 2147483647) return 2147483647;
  if (v < -2147483647 - 1) return -2147483647 - 1;
  return static_cast<ASInt32>(v);
}

// Appends n bytes while they fit; counts them all.
struct UnicodeOut {
  ASUns8* out;
  ASInt32 size;
  ASInt64 needed = 0;
  void Put(ASUns8 byte) {
    // A null out writes nothing yet still counts, so the total is right whether or not the bytes
    // were stored.
    if (out && needed < size) out[needed] = byte;
    ++needed;
  }
};

}  // namespace

// Also resets both pointers, which is what makes PDEFontEnsureWidths read the dictionary again.
void PDEFontFreeWidths(PDEFont font) {
  ASFree(font->widths);
  font->widths = nullptr;
  ASFree(font->cidWidths);
  font->cidWidths = nullptr;
}

// Fills one of the two caches on first use: cidWidths for Type0 fonts, widths for the others.
// While the widths are still pending nothing is loaded, and callers must cope with both pointers
// being null.
void PDEFontEnsureWidths(PDEFont font) {
  PDEFont f = FontChecked(font);
  if (f->widths || f->cidWidths || (f->flags & kPDEFontWidthsPending)) return;
  if (FontIsType0(f)) {
    try {
      LoadCIDWidths(f);
    } catch (...) {
      PDEFontFreeWidths(f);
      throw;
    }
    return;
  }
  LoadSimpleWidths(f);
}

void PDEFontGetCodeWidths(PDEFont font, ASInt16 widths[256]) {
  PDEFont f = FontChecked(font);
  if (FontIsType0(f) || !widths) ASRaise(kASErrBadParm);
  PDEFontEnsureWidths(f);
  for (int c = 0; c < 256; ++c) {
    // Rounds halves upward, so 499.5 gives 500; pending widths come out as 0.
    const double w = f->widths ? std::floor(f->widths[c] + 0.5) : 0;
    widths[c] = static_cast<ASInt16>(w > 32767 ? 32767 : (w < -32768 ? -32768 : w));
  }
}

ASInt32 PDEFontGetCIDWidth(PDEFont font, ASUns16 cid) {
  PDEFont f = FontChecked(font);
  PDEFontEnsureWidths(f);
  const PDEFontCIDWidths* table = f->cidWidths;
  // The bit decides, not the width, so a CID listed with width 0 does not fall back to the
  // default.
  if (table && (table->present[cid >> 3] & (1 << (cid & 7)))) return table->widths[cid];
  return f->defaultWidth;
}

// Decodes one code and reports the bytes it took. A consumed count of 0 tells the caller to stop,
// since the result 0 alone may also be a real CID.
ASUns32 PDEFontDecodeNextCID(CMapRec* cmap, const ASUns8* bytes, ASInt32 length,
                             ASInt32* consumed) {
  if (consumed) *consumed = 0;
  if (!cmap || !bytes || length <= 0) return 0;
  const ASUns8* cursor = bytes;
  ASInt32 remaining = length;
  CMapLookupResult r{};
  cmap->procs->DecodeCode(cmap, &cursor, &remaining, 0, &r);
  if (consumed) *consumed = length - remaining;
  // A string result holds text and no CID number.
  if (r.valueKind == kCMapString || r.valueKind == kCMapBFString) return 0;
  return CMapResultValue(r);
}

// The code sits right-aligned in four bytes, so its length has to be worked out: 00 00 41 42 is
// read as two bytes, and 00 00 00 41 as one unless twoByte asks for two.
ASUns32 PDEFontDecodeCID(CMapRec* cmap, const ASUns8 code[4], ASBool twoByte) {
  ASInt32 n = 1;
  if (code[0] || code[1])
    n = 4;
  else if (twoByte || code[2])
    n = 2;
  ASInt32 consumed = 0;
  const ASUns32 cid = PDEFontDecodeNextCID(cmap, code + 4 - n, n, &consumed);
  // A CMap that takes fewer bytes than offered has matched some shorter code, so its CID is
  // dropped.
  return consumed == n ? cid : 0;
}

ASInt16 PDEFontGetGlyphAdvance(PDEFont font, ASInt32 glyph) {
  KVObject handle = font->verticalInstance ? font->verticalInstance : font->instance;
  const float w = pde_kv::InstanceWidth(CKVObjectRef(handle, false), static_cast<ASUns32>(glyph));
  return static_cast<ASInt16>(static_cast<ASInt32>(std::trunc(w + 0.5f)));
}

// Sums the advances of a string by one of three routes: CMap and CID widths for Type0 fonts, the
// 256-entry table for simple fonts, and the font engine while the widths are pending. In vertical
// mode the Type0 and engine routes add the same vertical advance for every code.
ASInt32 PDEFontGetStringWidthEx(PDEFont font, const ASUns8* bytes, ASInt32 length,
                                ASBool twoByte) {
  PDEFont f = FontChecked(font);
  if (!bytes || length < 0) ASRaise(kASErrBadParm);
  PDEFontEnsureWidths(f);
  if (!(f->flags & kPDEFontWidthsPending)) {
    if (FontIsType0(f)) {
      CMapRec* cmap = CMapOf(f);
      ASInt64 sum = 0;
      for (ASInt32 at = 0; at < length;) {
        ASInt32 consumed = 0;
        ASUns32 cid = 0;
        if (cmap) {
          cid = PDEFontDecodeNextCID(cmap, bytes + at, length - at, &consumed);
        } else if (length - at >= 2) {
          cid = static_cast<ASUns32>(bytes[at] << 8 | bytes[at + 1]);
          consumed = 2;
        }
        // Reached when the CMap takes nothing or a lone last byte remains; the width summed so far
        // is returned.
        if (consumed <= 0) break;
        at += consumed;
        sum += f->wMode ? f->verticalAdvance : PDEFontGetCIDWidth(f, static_cast<ASUns16>(cid));
      }
      return ClampToInt(sum);
    }
    double sum = 0;
    for (ASInt32 i = 0; i < length; ++i) sum += f->widths ? f->widths[bytes[i]] : 0;
    double x = sum;
    if (f->subtype == FontAtom("Type3")) {
      double m[6];
      PDEFontGetFontMatrix(f, m);
      // Type3 widths are in the font's own glyph space, so the matrix brings them to thousandths:
      // a sum of 500 with m[0] = 0.001 and m[4] = 0 stays 500, and with m[0] = 0.01 it becomes
      // 5000.
      x = (sum * m[0] + m[4]) * 1000;
    }
    return ClampToInt(std::floor(x + 0.5));
  }
  // Widths not written yet: measure through the font engine, whose instance takes the codes
  // through its encoding to the glyphs.
  const bool pairs = twoByte || PDEFontUsesTwoByteCodes(f);
  ASInt64 sum = 0;
  for (ASInt32 at = 0; at < length;) {
    ASInt32 code = 0;
    if (pairs) {
      // An odd last byte is no code and adds nothing.
      if (length - at < 2) break;
      code = bytes[at] << 8 | bytes[at + 1];
      at += 2;
    } else {
      code = bytes[at];
      at += 1;
    }
    sum += f->wMode ? f->verticalAdvance : PDEFontGetGlyphAdvance(f, code);
  }
  return ClampToInt(sum);
}

ASInt32 PDEFontGetStringWidth(PDEFont font, const ASUns8* bytes, ASInt32 length) {
  return PDEFontGetStringWidthEx(font, bytes, length, 0);
}

ASInt32 PDEFontGetNextCodeLength(PDEFont font, const ASUns8* bytes, ASInt32 length) {
  PDEFont f = FontChecked(font);
  // A Type0 font's embedded CMap splits its codes too, though its encoding carries no CID flag.
  if (!f->encoding || (!PDESysEncodingGetCIDFlag(f->encoding) && !FontIsType0(f))) return 1;
  if (!bytes) ASRaise(kASErrBadParm);
  return NextLength(CMapOf(f), bytes, length);
}

ASInt32 PDEFontCountCodes(PDEFont font, const ASUns8* bytes, ASInt32 length) {
  PDEFont f = FontChecked(font);
  if (length < 0 || (!bytes && length > 0)) ASRaise(kASErrBadParm);
  if (!FontIsType0(f)) return length;
  if (PDEFontUsesTwoByteCodes(f)) return length / 2;
  CMapRec* cmap = CMapOf(f);
  ASInt32 count = 0;
  // NextLength returns at least 1 while bytes remain, so this ends, and a code cut off by the end
  // of the string still counts as one.
  for (ASInt32 at = 0; at < length; ++count) at += NextLength(cmap, bytes + at, length - at);
  return count;
}

ASInt32 PDEFontGetCodeOffset(PDEFont font, const ASUns8* bytes, ASInt32 length, ASInt32 n,
                             ASInt32* codeLength) {
  PDEFont f = FontChecked(font);
  if (length < 0 || n < 0 || n > length || (!bytes && length > 0)) ASRaise(kASErrBadParm);
  if (!FontIsType0(f)) {
    if (codeLength) *codeLength = 1;
    return n;
  }
  if (PDEFontUsesTwoByteCodes(f)) {
    if (codeLength) *codeLength = 2;
    return 2 * n;
  }
  CMapRec* cmap = CMapOf(f);
  ASInt32 at = 0;
  for (ASInt32 i = 0; i < n && at < length; ++i) at += NextLength(cmap, bytes + at, length - at);
  // Becomes 0 when the string ends before code n, which tells the caller that no such code exists.
  if (codeLength) *codeLength = NextLength(cmap, bytes + at, length - at);
  return at;
}

ASBool PDEFontGetGlyphNameAtoms(PDEFont font, ASAtom atoms[256]) {
  PDEFont f = FontChecked(font);
  if (FontIsType0(f) || !f->encoding || !atoms) return 0;
  const char* const* names = PDESysEncodingGetGlyphNames(f->encoding);
  // Codes without a name get the null atom, so all 256 entries are written whenever the result is
  // 1.
  for (int c = 0; c < 256; ++c) atoms[c] = names && names[c] ? FontAtom(names[c]) : ASAtomNull;
  return 1;
}

ASBool PDEFontCodesToUnicode(PDEFont font, const ASUns8* bytes, ASInt32 length, ASUns8* out,
                             ASInt32* size) {
  PDEFont f = FontChecked(font);
  if (!size || length < 0 || (!bytes && length > 0)) ASRaise(kASErrBadParm);
  // Parsed on first use and kept on the font. A failed parse is not stored, so the next call tries
  // again.
  if (!f->toUnicode) {
    CosObj stream = CosDictGet(f->dict, FontAtom("ToUnicode"));
    if (CosObjGetType(stream) != CosStream) ASRaise(kASErrBadParm);
    CMapRec* parsed = nullptr;
    if (ASCatchToCode([&] { parsed = CMapFromCosObj(stream); }) != 0 || !parsed)
      ASRaise(kASErrBadParm);
    f->toUnicode = parsed;
  }
  CMapRec* map = f->toUnicode;
  UnicodeOut sink{out, *size < 0 ? 0 : *size};
  const ASUns8* cursor = bytes;
  ASInt32 remaining = length;
  while (remaining > 0) {
    const ASInt32 before = remaining;
    CMapLookupResult r{};
    map->procs->DecodeCode(map, &cursor, &remaining, 0, &r);
    // A code the map cannot take or does not map.
    if (remaining >= before || (r.valueKind == kCMapNotdef && !r.value)) ASRaise(kASErrBadParm);
    switch (r.valueKind) {
      case kCMapCID: {
        const ASUns32 v = CMapResultValue(r);
        sink.Put(static_cast<ASUns8>(v >> 8));
        sink.Put(static_cast<ASUns8>(v));
        break;
      }
      case kCMapString:
      case kCMapBFString: {
        const ASUns8* value = CMapResultBytes(r);
        for (ASUns32 i = 0; i < r.valueLength; ++i) sink.Put(value ? value[i] : 0);
        break;
      }
      case kCMapNotdef:
        break;
      default: {
        const ASUns32 v = CMapResultValue(r);
        const ASUns32 n = r.valueLength < 4 ? r.valueLength : 4;
        // Writes the low n bytes, highest first: value 0x0041 with length 2 gives 00 then 41.
        for (ASUns32 i = 0; i < n; ++i) sink.Put(static_cast<ASUns8>(v >> (8 * (n - 1 - i))));
        break;
      }
    }
  }
  return sink.needed > *size ? 1 : 0;
}

ASBool PDEFontCodesToUnicodeEntry(PDEFont font, const ASUns8* bytes, ASInt32 length, ASUns8* out,
                                  ASInt32* size) {
  // Answers the too-small flag too: a cut result must not pass for a complete one.
  return PDEFontCodesToUnicode(font, bytes, length, out, size);
}
