// Lists of codes and glyphs shared by the writers of widths, ToUnicode maps and font programs,
// and the W and W2 arrays of CID fonts.
#include <algorithm>
#include <memory>
#include <vector>

#include "editing/fonts/pde_font_private.h"
#include "editing/fonts/pde_font_write.h"
#include "editing/fonts/pde_kv_adaptors.h"
#include "editing/fonts/pde_sys_font.h"
#include "editing/pde_doc_records.h"
#include "editing/pe_utils.h"
#include "support/core/as_containers.h"

// Turns the codes a font uses into glyphs and advances, and writes them into font dictionaries:
// Widths for simple fonts; DW, W, DW2 and W2 for CID fonts. PDEFontWriteWidths finds the
// dictionary and PDEFontWriteWidthsNow chooses the form by the kind of font. For a CID font the
// data passes from a code list to a glyph list, then to width and vertical entries, then to Cos
// arrays. Code and glyph lists are matched by index, so both must keep the same order. The flag
// kPDEFontWidthsPending links the calls: those two write nothing without it, and it is cleared
// after writing a dictionary that belongs to the target document.
ASUns32 PDEFontListGet(PEDataBuffer list, ASInt32 index) {
  ASUns8 bytes[4] = {};
  PEDataBufferSeek(list, index * 4);
  // An index past the end gives a short read and raises, so a caller never gets a value built from
  // the zeroed bytes.
  if (PEDataBufferRead(list, bytes, 4) != 4) ASRaise(kASErrBadParm);
  return (ASUns32{bytes[0]} << 24) | (ASUns32{bytes[1]} << 16) | (ASUns32{bytes[2]} << 8) |
         bytes[3];
}

// Seeks to the end first, because reads and writes share one position and a PDEFontListGet may
// have moved it.
void PDEFontListAppend(PEDataBuffer list, ASUns32 value) {
  const ASUns8 bytes[4] = {static_cast<ASUns8>(value >> 24), static_cast<ASUns8>(value >> 16),
                           static_cast<ASUns8>(value >> 8), static_cast<ASUns8>(value)};
  PEDataBufferSeek(list, PEDataBufferGetLength(list));
  PEDataBufferWrite(list, bytes, 4);
}

// A null list counts as empty, and the division drops an incomplete last entry: 10 bytes with
// 4-byte entries count as 2.
ASInt32 PDEFontListCount(PEDataBuffer list, ASInt32 entrySize) {
  return list ? PEDataBufferGetLength(list) / entrySize : 0;
}

namespace {

struct WidthsUsedState {
  PEDataBuffer list;
  ASHashTable* skip;  // codes already listed are removed from it
};

// Enumeration callback that copies a 4-byte hash key into the list unchanged, so the keys must
// already be in list form, high byte first. A failure is stored in the buffer's error field
// instead of being thrown through the enumeration, and later calls then write nothing.
ASInt32 WidthsAppendKey(void* data, void* key, void*) {
  auto* state = static_cast<WidthsUsedState*>(data);
  if (state->list->error) return 0;
  try {
    PEDataBufferSeek(state->list, PEDataBufferGetLength(state->list));
    PEDataBufferWrite(state->list, key, 4);
  } catch (_ASExceptionInfo e) {
    PEDataBufferSetError(state->list, static_cast<ASInt32>(e.code));
    return 0;
  }
  return 1;
}

// Copies the raw entries, in native byte order, out of the buffer. Callers sort and thin out this
// copy, so the buffer keeps its order. A null or empty list gives an empty vector.
template <typename Entry>
std::vector<Entry> WidthsReadEntries(PEDataBuffer list) {
  std::vector<Entry> entries(static_cast<size_t>(PDEFontListCount(list, sizeof(Entry))));
  if (entries.empty()) return entries;
  PEDataBufferSeek(list, 0);
  PEDataBufferRead(list, entries.data(), static_cast<ASInt32>(entries.size() * sizeof(Entry)));
  return entries;
}

void WidthsPutInt(CosObj array, CosDoc doc, ASInt32 value) {
  CosArrayInsert(array, CosArrayLength(array), CosNewInteger(doc, 0, value));
}

}  // namespace

// Lists the document's usage keys first, then the font's own codes that are not among them. The
// caller owns the returned buffer.
PEDataBuffer PDEFontGetUsedCodes(PDEFont font, CosDoc doc) {
  ASHashTable* usage = PDEDocFontUsageCodes(doc, font);
  ASHashTable* own = font->usedCodes;
  std::unique_ptr<PEDataBufferRec, PEDataBufferCloser> list(PEDataBufferNew());
  // kPDEFontNoSubsetting takes this path even when codes were recorded. The fallback covers
  // one-byte codes only, so a Type0 font raises here instead.
  if ((!usage && !own) || (font->flags & kPDEFontNoSubsetting)) {
    if (FontIsType0(font)) ASRaise(kASErrBadParm);
    for (ASUns32 code = 0; code < 256; ++code) PDEFontListAppend(list.get(), code);
    return list.release();
  }
  WidthsUsedState state{list.get(), nullptr};
  if (usage) ASHashTableEnum(usage, WidthsAppendKey, &state);
  if (own && !list->error) {
    const ASInt32 listed = PDEFontListCount(list.get(), 4);
    // Codes the document already supplied are taken out of the font's own table, so the second
    // enumeration cannot list them twice. This changes font->usedCodes itself, not a copy.
    for (ASInt32 i = 0; i < listed; ++i) {
      const ASUns32 code = PDEFontListGet(list.get(), i);
      const ASUns8 key[4] = {static_cast<ASUns8>(code >> 24), static_cast<ASUns8>(code >> 16),
                             static_cast<ASUns8>(code >> 8), static_cast<ASUns8>(code)};
      ASHashTableRemove(own, key);
    }
    ASHashTableEnum(own, WidthsAppendKey, &state);
  }
  return list.release();
}

// Writes the two forms W allows: "first last width" for consecutive CIDs of equal width, and
// "first [widths]" for consecutive CIDs whose widths differ. CIDs 1 to 4 with widths 500, 600,
// 700, 700 give 1 [500 600] 3 4 700.
CosObj PDEFontBuildWArray(CosDoc doc, PEDataBuffer cidWidths) {
  std::vector<PDEFontCIDWidthEntry> e = WidthsReadEntries<PDEFontCIDWidthEntry>(cidWidths);
  if (e.empty()) return CosNewNull();
  // The sort is stable so that the erase below keeps the entry recorded first when a CID occurs
  // more than once. The runs below need ascending CIDs without duplicates.
  std::stable_sort(e.begin(), e.end(), [](const auto& a, const auto& b) { return a.cid < b.cid; });
  e.erase(
      std::unique(e.begin(), e.end(), [](const auto& a, const auto& b) { return a.cid == b.cid; }),
      e.end());
  CosObj w = CosNewArray(doc, 0, 16);
  const size_t n = e.size();
  size_t i = 0;
  while (i < n) {
    // The 16-bit CIDs are widened to int before the addition, so 65535 + 1 is 65536 and does not
    // wrap round to match CID 0.
    const bool next = i + 1 < n && e[i + 1].cid == e[i].cid + 1;
    if (next && e[i + 1].width == e[i].width) {
      size_t j = i + 1;
      while (j + 1 < n && e[j + 1].cid == e[j].cid + 1 && e[j + 1].width == e[i].width) ++j;
      WidthsPutInt(w, doc, e[i].cid);
      WidthsPutInt(w, doc, e[j].cid);
      WidthsPutInt(w, doc, e[i].width);
      i = j + 1;
    } else if (next) {
      // Stop before an entry that starts a run of equal widths.
      size_t j = i + 1;
      while (j + 1 < n && e[j + 1].cid == e[j].cid + 1 && e[j + 1].width != e[j].width) ++j;
      // The scan stopped at an equal width, not at a gap, so e[j] is left for the next round as
      // the start of a range. In the example above j stops at CID 3 and steps back to CID 2. Since
      // j starts at i + 1, it never falls below i.
      if (j + 1 < n && e[j + 1].cid == e[j].cid + 1) --j;  // e[j] pairs with e[j + 1]
      WidthsPutInt(w, doc, e[i].cid);
      CosObj widths = CosNewArray(doc, 0, static_cast<ASInt32>(j - i + 1));
      for (size_t k = i; k <= j; ++k) WidthsPutInt(widths, doc, e[k].width);
      CosArrayInsert(w, CosArrayLength(w), widths);
      i = j + 1;
    } else {
      WidthsPutInt(w, doc, e[i].cid);
      CosObj widths = CosNewArray(doc, 0, 1);
      WidthsPutInt(widths, doc, e[i].width);
      CosArrayInsert(w, CosArrayLength(w), widths);
      ++i;
    }
  }
  return w;
}

// Each group is "first last w1y vx vy", with a vertical advance of -1000 throughout. CIDs 1 to 3
// that share vx 500 and vy 880 give 1 3 -1000 500 880.
CosObj PDEFontBuildW2Array(PEDataBuffer vertical, CosDoc doc) {
  std::vector<PDEFontVerticalEntry> e = WidthsReadEntries<PDEFontVerticalEntry>(vertical);
  if (e.empty()) return CosNewNull();
  std::stable_sort(e.begin(), e.end(), [](const auto& a, const auto& b) { return a.cid < b.cid; });
  CosObj w2 = CosNewArray(doc, 0, 16);
  const size_t n = e.size();
  for (size_t i = 0; i < n;) {
    size_t j = i;
    while (j + 1 < n && e[j + 1].vx == e[i].vx && e[j + 1].vy == e[i].vy) ++j;
    WidthsPutInt(w2, doc, e[i].cid);
    WidthsPutInt(w2, doc, e[j].cid);
    WidthsPutInt(w2, doc, -1000);
    WidthsPutInt(w2, doc, e[i].vx);
    WidthsPutInt(w2, doc, e[i].vy);
    i = j + 1;
  }
  return w2;
}

// ---- Widths ----

namespace {

using WidthsBuffer = std::unique_ptr<PEDataBufferRec, PEDataBufferCloser>;

void WidthsRaiseUnless(bool ok) {
  if (!ok) ASRaise(kASErrBadParm);
}

}  // namespace

// Adds exactly one glyph per code, 0 where none is found, so the result stays parallel to the code
// list. With two-byte codes the code itself is the glyph; in the byCID case the glyph is the CID
// decoded through the CMap; otherwise the font instance is asked.
PEDataBuffer PDEFontCodesToGlyphs(PDEFont font, PEDataBuffer codes) {
  WidthsBuffer glyphs(PEDataBufferNew());
  const ASInt32 n = PDEFontListCount(codes, 4);
  const bool twoByte = PDEFontUsesTwoByteCodes(font);
  const bool byCID = FontIsType0(font) && font->sysFont && PDESysFontGetKind(font->sysFont) == 2;
  CMapRec* cmap = nullptr;
  // If no CMap is obtained, cmap stays null and each code below gets glyph 0.
  if (byCID && font->encoding) ASCatchToCode([&] { cmap = PDESysEncodingGetCMap(font->encoding); });
  for (ASInt32 i = 0; i < n; ++i) {
    const ASUns32 code = PDEFontListGet(codes, i);
    ASUns32 glyph = 0;
    if (twoByte) {
      glyph = code;
    } else if (byCID) {
      const ASUns8 bytes[4] = {static_cast<ASUns8>(code >> 24), static_cast<ASUns8>(code >> 16),
                               static_cast<ASUns8>(code >> 8), static_cast<ASUns8>(code)};
      glyph = cmap ? PDEFontDecodeCID(cmap, bytes, code > 0xFF) : 0;
    } else if (font->instance) {
      const ASInt32 id = pde_kv::InstanceGlyphID(CKVObjectRef(font->instance, false), code);
      glyph = id > 0 ? static_cast<ASUns32>(id) : 0;
    }
    PDEFontListAppend(glyphs.get(), glyph);
  }
  return glyphs.release();
}

// Both lists grow in step and are handed over only at the end, so the output pointers are
// untouched if anything raises. The caller then owns both buffers.
void PDEFontGetAllCodes(PDEFont font, PEDataBuffer* codes, PEDataBuffer* glyphs) {
  if (FontIsComposed(font) || !font->sysFont) ASRaise(0x40100008);
  WidthsBuffer codeList(PEDataBufferNew()), glyphList(PEDataBufferNew());
  if (PDEFontUsesTwoByteCodes(font)) {
    const Tessel_NT_MT::CKVFontDict engine(PDESysFontGetEngineFont(font->sysFont), false);
    const ASInt32 count = pde_kv::NumGlyphs(engine);
    for (ASInt32 g = 0; g < count; ++g) {
      PDEFontListAppend(codeList.get(), static_cast<ASUns32>(g));
      PDEFontListAppend(glyphList.get(), static_cast<ASUns32>(g));
    }
  } else {
    const CKVObjectRef instance(font->instance, false);
    for (ASUns32 code = 0; code < 256; ++code) {
      const ASInt32 glyph = pde_kv::InstanceGlyphID(instance, code);
      // Code 0 is kept even without a glyph and is listed with glyph 0; other codes without a
      // glyph are left out.
      if (code != 0 && glyph <= 0) continue;
      PDEFontListAppend(codeList.get(), code);
      PDEFontListAppend(glyphList.get(), static_cast<ASUns32>(glyph > 0 ? glyph : 0));
    }
    // Two-byte codes only where the instance's encoding takes two bytes.
    if (font->encoding && PDESysEncodingGetCIDFlag(font->encoding)) {
      for (ASUns32 code = 0x100; code < 0xFFFF; ++code) {
        const ASInt32 glyph = pde_kv::InstanceGlyphID(instance, code);
        if (glyph <= 0) continue;
        PDEFontListAppend(codeList.get(), code);
        PDEFontListAppend(glyphList.get(), static_cast<ASUns32>(glyph));
      }
    }
  }
  *codes = codeList.release();
  *glyphs = glyphList.release();
}

// -1 is final: no later glyph can change it. A vx of 0 skips the half-width test and a vy of 0
// leaves the value alone. For width 1000 half is 500, so vx may be 499 to 501.
void PDEFontVerticalCommonValue(ASInt32* value, ASInt32 width, ASInt32 vx, ASInt32 vy) {
  const ASInt32 half = width >> 1;
  if (vx != 0 && (half < vx - 1 || half > vx + 1)) {
    *value = -1;
  } else if (*value != -1 && vy != 0) {
    if (*value == 0)
      *value = vy;
    else if (*value != vy)
      *value = -1;
  }
}

// Returns the width entries that differ from the default of 1000. Vertical results come out in one
// of two ways: a shared origin through dw2, or the full list through vertical, which the caller
// then owns.
PEDataBuffer PDEFontGetGlyphMetrics(PDEFont font, PEDataBuffer codes, PEDataBuffer glyphs,
                                    PEDataBuffer* vertical, ASInt32* dw2) {
  if (vertical) *vertical = nullptr;
  if (dw2) *dw2 = 0;
  WidthsBuffer list(PEDataBufferNew());
  // In these cases PDEFontCodesToGlyphs has already put the CID in the glyph list, so no CMap is
  // needed to find it.
  const bool byGlyph = PDEFontUsesTwoByteCodes(font) || (FontIsType0(font) && font->sysFont &&
                                                         PDESysFontGetKind(font->sysFont) == 2);
  CMapRec* cmap = nullptr;
  if (!byGlyph && font->encoding)
    ASCatchToCode([&] { cmap = PDESysEncodingGetCMap(font->encoding); });
  // The shorter list sets the limit, because PDEFontListGet raises when it reads past the end.
  const ASInt32 n = std::min(PDEFontListCount(codes, 4), PDEFontListCount(glyphs, 4));
  // Vertical metrics come from the difference of a glyph's boxes in the two instances.
  const CKVObjectRef horizontal(font->instance, false), upright(font->verticalInstance, false);
  WidthsBuffer verticalList;
  // Vertical entries need a vertical writing mode and both instances, since each origin is a
  // difference between the two.
  if (font->encoding && PDESysEncodingGetWMode(font->encoding) != 0 && horizontal.IsSet() &&
      upright.IsSet())
    verticalList.reset(PEDataBufferNew());
  ASInt32 common = 0;
  bool codeZeroSeen = false, glyphZeroSeen = false;
  for (ASInt32 i = 0; i < n; ++i) {
    const ASUns32 code = PDEFontListGet(codes, i);
    const ASUns32 glyph = PDEFontListGet(glyphs, i);
    if (code == 0) {
      if (codeZeroSeen) continue;
      codeZeroSeen = true;
    }
    // Only the first pair with glyph 0 is measured, however many codes lack a glyph, and the same
    // holds for code 0 above.
    if (glyph == 0) {
      if (glyphZeroSeen) continue;
      glyphZeroSeen = true;
    }
    ASUns32 cid = glyph & 0xFFFF;
    if (!byGlyph) {
      const ASUns8 bytes[4] = {static_cast<ASUns8>(code >> 24), static_cast<ASUns8>(code >> 16),
                               static_cast<ASUns8>(code >> 8), static_cast<ASUns8>(code)};
      cid = code && cmap ? PDEFontDecodeCID(cmap, bytes, code > 0xFF) : 0;
    }
    const ASInt16 width = PDEFontGetGlyphAdvance(font, static_cast<ASInt32>(glyph));
    // A nonzero glyph that maps to CID 0 and has no advance says nothing about CID 0, so it must
    // not add a zero width there.
    if (cid == 0 && width == 0 && cid != glyph) continue;
    // A width of 1000 is left out because PDEFontWriteCIDWidths writes DW as 1000; the two values
    // must change together. Code 0 is recorded whatever its width.
    if (width != 1000 || code == 0) {
      const PDEFontCIDWidthEntry entry{static_cast<ASUns16>(cid), width};
      PEDataBufferSeek(list.get(), PEDataBufferGetLength(list.get()));
      PEDataBufferWrite(list.get(), &entry, sizeof entry);
    }
    if (!verticalList) continue;
    float across[4] = {}, down[4] = {};
    if (!pde_kv::InstanceGlyphBox(horizontal, static_cast<ASInt32>(glyph), across) ||
        !pde_kv::InstanceGlyphBox(upright, static_cast<ASInt32>(glyph), down))
      continue;
    // The cast truncates, so adding 0.5 first rounds positive values to the nearest unit: 499.6
    // becomes 500.1, then 500.
    const auto vx = static_cast<ASInt16>(static_cast<ASInt32>((down[0] - across[0]) + 0.5));
    const auto vy = static_cast<ASInt16>(static_cast<ASInt32>((across[1] - down[1]) + 0.5));
    const PDEFontVerticalEntry entry{static_cast<ASUns16>(cid), vx, vy};
    PEDataBufferSeek(verticalList.get(), PEDataBufferGetLength(verticalList.get()));
    PEDataBufferWrite(verticalList.get(), &entry, sizeof entry);
    PDEFontVerticalCommonValue(&common, width, vx, vy);
  }
  if (verticalList) {
    // One origin shared by the glyphs replaces the whole list. When common is -1 (they disagree)
    // or 0 (no nonzero vy was seen), the list is handed over instead.
    if (common > 0) {
      if (dw2) *dw2 = common;
    } else if (vertical) {
      *vertical = verticalList.release();
    }
  }
  return list.release();
}

// Null codes or glyphs are filled in from the document's usage. Glyphs passed without codes must
// therefore follow the order of PDEFontGetUsedCodes. With allGlyphs set, both arguments are
// replaced.
void PDEFontWriteCIDWidths(PDEFont font, CosDoc doc, CosObj dict, PEDataBuffer codes,
                           PEDataBuffer glyphs, ASBool allGlyphs) {
  if (font->flags & kPDEFontAllGlyphWidths) allGlyphs = 1;
  CosObj descendant = CosDictGet(dict, FontAtom("DescendantFonts"));
  // Accepts DescendantFonts as an array, taking its first element, or as the dictionary itself;
  // anything else raises below.
  if (CosObjGetType(descendant) == CosArray) descendant = CosArrayGet(descendant, 0);
  WidthsBuffer ownCodes, ownGlyphs, widths;
  try {
    WidthsRaiseUnless(CosObjGetType(descendant) == CosDict);
    CosDictPut(descendant, FontAtom("DW"), CosNewInteger(doc, 0, 1000));
    if (allGlyphs) {
      PEDataBuffer allCodes = nullptr, allGlyphList = nullptr;
      PDEFontGetAllCodes(font, &allCodes, &allGlyphList);
      ownCodes.reset(allCodes);
      ownGlyphs.reset(allGlyphList);
      codes = ownCodes.get();
      glyphs = ownGlyphs.get();
    } else {
      if (!codes) codes = (ownCodes.reset(PDEFontGetUsedCodes(font, doc)), ownCodes.get());
      if (!glyphs) glyphs = (ownGlyphs.reset(PDEFontCodesToGlyphs(font, codes)), ownGlyphs.get());
    }
    ASInt32 dw2 = 0;
    PEDataBuffer verticalList = nullptr;
    widths.reset(PDEFontGetGlyphMetrics(font, codes, glyphs, &verticalList, &dw2));
    // Takes ownership at once, so the list is freed even if building the arrays raises.
    WidthsBuffer ownVertical(verticalList);
    if (PDEFontListCount(widths.get(), sizeof(PDEFontCIDWidthEntry)) > 0)
      CosDictPut(descendant, FontAtom("W"), PDEFontBuildWArray(doc, widths.get()));
    if (ownVertical) {
      CosObj w2 = PDEFontBuildW2Array(ownVertical.get(), doc);
      if (CosObjGetType(w2) == CosArray) CosDictPut(descendant, FontAtom("W2"), w2);
    }
    // DW2 holds the origin's y first and the vertical advance second, for example [880 -1000].
    if (dw2) {
      CosObj array = CosNewArray(doc, 0, 2);
      WidthsPutInt(array, doc, dw2);
      WidthsPutInt(array, doc, -1000);
      CosDictPut(descendant, FontAtom("DW2"), array);
    }
  } catch (...) {
    // Every failure above reaches the caller as this one code. The raise also skips the flag
    // changes below, so the widths stay pending, though DW may already be in the dictionary.
    ASRaise(0x40100008);
  }
  // A dictionary from another document leaves the flags as they are, so the widths still count as
  // pending.
  if (CosObjGetDoc(dict) == doc) {
    font->flags &= ~kPDEFontWidthsPending;
    if (allGlyphs) font->savedFlags &= ~kPDEFontWidthsPending;
  }
}

// Measures the wanted codes and trims zero widths from both ends, while zeros in between stay to
// hold their places. If only codes 65 to 67 have widths 722, 0 and 667, FirstChar is 65, LastChar
// is 67 and Widths is [722 0 667].
void PDEFontWriteSimpleWidths(PDEFont font, CosDoc doc, CosObj dict, PEDataBuffer codes,
                              ASBool allCodes) {
  bool measure[256] = {};
  if (allCodes) {
    std::fill(std::begin(measure), std::end(measure), true);
  } else {
    WidthsBuffer own;
    if (!codes) codes = (own.reset(PDEFontGetUsedCodes(font, doc)), own.get());
    for (ASInt32 i = 0; i < PDEFontListCount(codes, 4); ++i) {
      const ASUns32 code = PDEFontListGet(codes, i);
      // The table covers one-byte codes only; a larger code would index past its end.
      if (code < 256) measure[code] = true;
    }
  }
  ASInt32 widths[256] = {};
  for (ASInt32 code = 0; code < 256; ++code)
    if (measure[code] && font->instance) widths[code] = PDEFontGetGlyphAdvance(font, code);
  ASInt32 first = 0;
  while (first < 256 && widths[first] == 0) ++first;
  ASInt32 last = 255;
  while (last > first && widths[last] == 0) --last;
  // With no nonzero width, first has run to 256. This writes a single zero for code 255 instead of
  // an empty array with a FirstChar of 256.
  if (first == 256) first = last = 255;
  CosObj array = CosNewArray(doc, 0, last - first + 1);
  for (ASInt32 code = first; code <= last; ++code) WidthsPutInt(array, doc, widths[code]);
  CosDictPut(dict, FontAtom("Widths"), array);
  CosDictPut(dict, FontAtom("FirstChar"), CosNewInteger(doc, 0, first));
  CosDictPut(dict, FontAtom("LastChar"), CosNewInteger(doc, 0, last));
}

void PDEFontWriteWidthsNow(PDEFont font, CosDoc doc, CosObj dict, PEDataBuffer codes,
                           PEDataBuffer glyphs) {
  if (!(font->flags & kPDEFontWidthsPending)) return;
  // Members of a composed font are written through PDEFontWriteWidths, so each checks its own
  // pending flag and finds its own dictionary; the codes and glyphs passed in are not used for
  // them.
  if (FontIsComposed(font)) {
    for (ASInt32 i = 0; i < font->memberCount && font->members; ++i)
      PDEFontWriteWidths(font->members[i], doc);
  } else if (FontIsType0(font)) {
    PDEFontWriteCIDWidths(font, doc, dict, codes, glyphs, 0);
  } else {
    // Both flags must be set to limit the widths to used codes; with only one of them, all 256
    // codes are measured.
    const bool usedOnly = (font->flags & (kPDEFontUsedWidthsOnly | kPDEFontSubset)) ==
                          (kPDEFontUsedWidthsOnly | kPDEFontSubset);
    PDEFontWriteSimpleWidths(font, doc, dict, codes, usedOnly ? 0 : 1);
  }
  if (CosObjGetDoc(dict) == doc) font->flags &= ~kPDEFontWidthsPending;
}

void PDEFontWriteWidths(PDEFont font, CosDoc doc) {
  font = FontChecked(font);
  if (!(font->flags & kPDEFontWidthsPending)) return;
  CosObj dict = font->dict;
  if (!doc) doc = CosObjGetDoc(dict);
  // For a document other than the font's own, the dictionary recorded there replaces dict. Without
  // one there is nothing to write to, except that a composed font goes on because its members look
  // up their own.
  if (doc != CosObjGetDoc(dict) && !PDEDocFontUsageGetCosObj(doc, font, &dict)) {
    if (!FontIsComposed(font)) return;
  }
  // Advances are measured through the instance, so a font without one raises before anything is
  // written. A composed font passes because its members are checked one by one.
  if (!font->instance && !FontIsComposed(font)) ASRaise(kASErrBadParm);
  PDEFontWriteWidthsNow(font, doc, dict, nullptr, nullptr);
}

void PDEFontWriteWidthsChecked(PDEFont font, CosDoc doc) {
  PDEFontWriteWidths(FontChecked(font), doc);
}
