// Glyph widths: the 256 widths of simple fonts (Widths, FirstChar, LastChar, MissingWidth or the
// standard-font metrics) and the CID metrics of CID fonts (DW, W, DW2, W2).
#include <cmath>
#include <cstring>

#include "cos/cos_typed_values.h"
#include "document/pd_doc.h"
#include "fonts/model/cmap/cmap.h"
#include "fonts/model/pd_font_helpers.h"
#include "fonts/model/pd_font_private.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

// Turns the width entries of font dictionaries into 16.16 fractions of an em and keeps the
// results. Simple fonts get a record of 256 widths, taken from the dictionary or the standard-font
// metrics, with Helvetica as the last resort; CID fonts get default values plus hash maps keyed by
// CID. The font record holds one set of cached results and the text decoder another, which the
// width queries at the end read. Data still arriving and exhausted memory are raised to the
// caller, while other bad data ends in a warning and usable widths.
constexpr ASFixed kThousand = 1000 << 16;
// Stands in for a divisor when a Type 3 matrix must be applied in full. A real divisor cannot
// equal it: matrix values are rounded to four places, so the smallest positive scale is 0.0001 and
// the largest divisor 10000.
constexpr ASFixed kWholeMatrix = 0x7FFFFFFF;
constexpr ASInt32 kCIDBuckets = 53;
constexpr ASInt32 kMaxCIDs = 65536;

ASFixed GlyphUnitsToEm(ASInt32 width) { return ASFixedDiv(width << 16, kThousand); }

// Adding half a unit before the shift undoes the loss of the fixed-point division: 333 units are
// stored as 21823, which comes back as 332.99 and rounds to 333.
ASInt16 RoundToUnits(ASFixed em) {
  return static_cast<ASInt16>((ASFixedMul(em, kThousand) + 0x8000) >> 16);
}

bool IsNumber(CosObj obj) {
  const CosType t = CosObjGetType(obj);
  return t == CosInteger || t == CosReal;
}

// Walks W (three-value entries when triple) into map: array form c [w ...] and range form
// c last w. The first listing of a CID wins; a range ends after CID 65535.
void WalkWidths(CosObj array, bool triple, bool divide, PDFont font, ASHashTable* map) {
  const ASInt32 n = CosArrayLength(array);
  // A W2 entry carries three numbers for each CID or range, a W entry one.
  const ASInt32 valueCount = triple ? 3 : 1;
  ASInt32 added = 0;
  auto value = [&](CosObj number) {
    const ASFixed v = PDFontCheckNumber(font, number);
    return divide ? ASFixedDiv(v, kThousand) : v;
  };
  auto add = [&](ASInt32 cid, const ASFixed* values) {
    const auto key = static_cast<ASUns16>(cid);
    // Looking first is what makes the first listing win; a repeated CID does not count towards the
    // limit either.
    if (ASHashTableFind(map, &key)) return;
    ASHashTableAdd(map, &key, values);
    ++added;
  };
  ASInt32 i = 0;
  while (i < n && added < kMaxCIDs) {
    const ASInt32 first = CosIntegerValue(CosArrayGet(array, i)) & 0xFFFF;
    // A single number left at the end has nothing to apply to and is ignored without an error.
    if (i + 1 >= n) break;
    CosObj next = CosArrayGet(array, i + 1);
    if (CosObjGetType(next) == CosArray) {
      const ASInt32 m = CosArrayLength(next);
      // Entries added before the error stay in the map; the caller decides whether to keep or
      // destroy it.
      if (m % valueCount != 0) ASRaise(kPDErrBadCIDWidths);
      ASInt32 cid = first;
      // For 10 [500 600], CID 10 gets 500 and CID 11 gets 600. The CID limit keeps a long array
      // from wrapping round to key 0.
      for (ASInt32 j = 0; j + valueCount <= m && cid < kMaxCIDs; j += valueCount, ++cid) {
        ASFixed v[3] = {};
        for (ASInt32 k = 0; k < valueCount; ++k) v[k] = value(CosArrayGet(next, j + k));
        add(cid, v);
      }
      i += 2;
    } else {
      const ASInt32 last = CosIntegerValue(next) & 0xFFFF;
      // The last value sits at i + 1 + valueCount and must lie inside the array: with one value at
      // i = 0, three elements are enough and two raise.
      if (i + 1 + valueCount > n - 1) ASRaise(kPDErrBadCIDWidths);
      ASFixed v[3] = {};
      for (ASInt32 k = 0; k < valueCount; ++k) v[k] = value(CosArrayGet(array, i + 2 + k));
      // One set of values serves the whole range, so 20 22 500 gives CIDs 20, 21 and 22 the width
      // 500. A range whose last CID is below its first adds nothing.
      for (ASInt32 cid = first; cid <= last && cid < kMaxCIDs; ++cid) add(cid, v);
      i += 2 + valueCount;
    }
  }
}

// Any key but W is read as triples. PDCIDWidthMapNew applies the same test to choose the value
// size, so the map must have been made for the same key.
void FillMap(CosObj entry, ASAtom key, bool divide, PDFont font, ASHashTable* map) {
  if (CosObjGetType(entry) != CosArray) ASRaise(kPDErrBadCIDWidths);
  WalkWidths(entry, key != PDFontNames().w, divide, font, map);
}

// Reads the six FontMatrix values rounded to four places; false when it is not an array of at
// least six numbers.
bool ReadType3Matrix(PDFont font, double m[6]) {
  CosObj matrix = CosDictGet(font->fontDict, PDFontNames().fontMatrix);
  if (CosObjGetType(matrix) != CosArray || CosArrayLength(matrix) < 6) return false;
  for (ASInt32 i = 0; i < 6; ++i) {
    CosObj n = CosArrayGet(matrix, i);
    if (!IsNumber(n)) return false;
    // Rounding turns a float near 0.001 into 0.001 as a double and tiny skew values into zero, so
    // that such a matrix still passes the plain-scale test in FillFromDictionary.
    m[i] = std::floor(static_cast<double>(CosFloatValue(n)) * 10000.0 + 0.5) / 10000.0;
  }
  return true;
}

// The horizontal part of the point (w, 0) sent through the matrix; the third value drops out
// because y is zero.
ASFixed ThroughMatrix(const double m[6], ASFixed w) {
  return ASFloatToFixed(m[0] * ASFixedToDouble(w) + m[4]);
}

// Returns false, with the record untouched, when Widths or its code range is unusable, and raises
// when a Type 3 font has no readable matrix.
bool FillFromDictionary(PDFont font, PDFontWidths* rec) {
  const PDFontAtoms& a = PDFontNames();
  CosObj widths = CosDictGet(font->fontDict, a.widths);
  CosObj firstObj = CosDictGet(font->fontDict, a.firstChar);
  CosObj lastObj = CosDictGet(font->fontDict, a.lastChar);
  const ASInt32 first =
      CosObjGetType(firstObj) == CosInteger ? static_cast<ASInt16>(CosIntegerValue(firstObj)) : 0;
  const ASInt32 last =
      CosObjGetType(lastObj) == CosInteger ? static_cast<ASInt16>(CosIntegerValue(lastObj)) : 0;
  if (CosObjGetType(widths) != CosArray || first < 0 || first > last || last > 255) return false;
  CosObj descriptor = CosDictGet(font->fontDict, a.fontDescriptor);
  if (CosObjGetType(descriptor) == CosDict) {
    CosObj mw = CosDictGet(descriptor, a.missingWidth);
    // When the descriptor gives no number, the value already in the font record stays in use.
    if (IsNumber(mw)) font->missingWidth = static_cast<ASInt16>(CosIntegerValue(mw));
  }
  ASFixed divisor = kThousand;
  double m[6] = {};
  if (font->subtype == a.type3) {
    if (!ReadType3Matrix(font, m)) ASRaise(kPDErrBadType3Matrix);
    // A plain scale comes down to one division: a matrix scale of 0.01 gives the divisor 100, and
    // a width of 50 becomes half an em. Skew, offsets or a negative scale need the full matrix.
    if (m[0] > 0 && m[3] > 0 && m[1] == 0 && m[2] == 0 && m[4] == 0 && m[5] == 0)
      divisor = ASFloatToFixed(1.0 / m[0]);
    else
      divisor = kWholeMatrix;
  }
  auto convert = [&](ASFixed w) {
    return divisor == kWholeMatrix ? ThroughMatrix(m, w) : ASFixedDiv(w, divisor);
  };
  // Goes through the same conversion as the listed widths, so codes outside the range are in the
  // same units.
  const ASFixed missing = convert(static_cast<ASFixed>(font->missingWidth) * 65536);
  for (ASInt32 c = 0; c < first; ++c) rec->widths[c] = missing;
  for (ASInt32 c = first; c <= last; ++c)
    rec->widths[c] = convert(CosFixedValueClamped(CosArrayGet(widths, c - first)));
  for (ASInt32 c = last + 1; c < 256; ++c) rec->widths[c] = missing;
  rec->first = static_cast<ASInt16>(first);
  rec->last = static_cast<ASInt16>(last);
  return true;
}

}  // namespace

// The caller owns the record and frees it with PDFontWidthsFree. The result is never null: the
// call either raises or returns a record with all 256 widths set.
PDFontWidths* PDFontBuildWidths(PDFont font) {
  auto* rec = static_cast<PDFontWidths*>(ASCallocOrRaise(1, sizeof(PDFontWidths)));
  bool filled = false;
  const ASErrorCode code = ASCatchToCode([&] {
    // Standard metrics are tried when there is no Widths entry. If the name is not a standard one,
    // FillFromDictionary then returns false and the fallback below takes over.
    if (CosObjIsNull(font->fontDict) ||
        CosObjIsNull(CosDictGet(font->fontDict, PDFontNames().widths))) {
      if (PDFontStandardWidths(rec, PDFontNameText(font), font)) {
        filled = true;
        return;
      }
      if (CosObjIsNull(font->fontDict)) return;
    }
    filled = FillFromDictionary(font, rec);
  });
  // Data still arriving, and memory running out, are failures, not bad widths.
  if (code == kPDErrNotYetAvailable || code == kASErrNoMemory || code == kASErrPoolExhausted) {
    ASFree(rec);
    ASRaise(code);
  }
  if (filled && code == 0) return rec;
  // Half an em for every code, so there are sensible widths even if loading the Helvetica metrics
  // fails as well.
  for (ASFixed& w : rec->widths) w = 0x8000;
  rec->first = 0;
  rec->last = 255;
  ASCatchToCode([&] { PDFontStandardWidths(rec, "Helvetica", font); });
  // Code 0 means the entries were read but unusable; otherwise the error that stopped the reading
  // is recorded under its own code.
  if (code == 0) {
    if (font->name) PDFontRecordWarning(font, kPDFontWarnBadWidths);
  } else {
    ASCatchToCode([&] { PDDocAddWarning(font->doc, code, nullptr); });
  }
  return rec;
}

void PDFontWidthsFree(PDFontWidths* widths) { ASFreeIfNotNull(widths); }

// Returns null and changes nothing when the name is not a standard font's. Otherwise it also
// overwrites the font's bounding box, and its missing width when there is one; with a null font,
// just the width record is written.
ASFixed* PDFontStandardWidths(PDFontWidths* widths, const char* name, PDFont font) {
  const ASInt32 index = PDStdFontMetricsIndex(name);
  if (index < 0) return nullptr;
  const PDStdFontResource* res = PDStdFontResourceGet(index);
  PDFontEncodingTable* table = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    table = font ? PDFontFindEncodingTable(font) : nullptr;
    // Keeps the table and its glyph names in place while they are read. The release after the
    // catch is reached on success and on failure, so the count balances.
    if (table) ++table->useCount;
    widths->first = 0;
    widths->last = 255;
    ASInt16 units[256];
    const ASInt32 missing =
        PDStdFontResourceWidths(res, table ? table->glyphNames : nullptr, units);
    // A negative result means the resource has no single missing width, and the font keeps its
    // own.
    if (font && missing >= 0) font->missingWidth = static_cast<ASInt16>(missing);
    for (ASInt32 c = 0; c < 256; ++c) widths->widths[c] = GlyphUnitsToEm(units[c]);
    if (font) {
      // The box is stored in thousandths and becomes fractions of an em here: 750 gives 49152,
      // which is 0.75.
      font->bbox = {static_cast<ASFixed>(res->box[0] * 65536 / 1000),
                    static_cast<ASFixed>(res->box[1] * 65536 / 1000),
                    static_cast<ASFixed>(res->box[2] * 65536 / 1000),
                    static_cast<ASFixed>(res->box[3] * 65536 / 1000)};
    }
  });
  PDFontReleaseEncodingTable(table);
  if (code != 0) ASRaise(code);
  return widths->widths;
}

// Converts to 16.16, rounding halves away from zero and saturating at both ends: 40000 does not
// fit and becomes 0x7FFFFFFF. A number out of range draws a warning if there is a font, but never
// an error.
ASFixed PDFontCheckNumber(PDFont font, CosObj number) {
  const double v = static_cast<double>(CosFloatValue(number));
  if (!PDFontNumberInRange(v) && font) PDFontRecordWarning(font, kPDFontWarnBadWidths);
  const double scaled = v * 65536.0;
  // Written as a negated comparison so that a NaN also ends here and never reaches the cast.
  if (!(scaled < 2147483647.0)) return 0x7FFFFFFF;
  if (!(scaled > -2147483648.0)) return static_cast<ASFixed>(0x80000000u);
  return static_cast<ASFixed>(scaled < 0 ? std::ceil(scaled - 0.5) : std::floor(scaled + 0.5));
}

ASHashTable* PDCIDWidthMapNew(ASAtom key) {
  const ASUns16 valueSize = key == PDFontNames().w ? sizeof(ASFixed) : sizeof(PDCIDVerticalMetrics);
  return ASHashTableNew(kCIDBuckets, sizeof(ASUns16), valueSize, nullptr, nullptr);
}

// Returns a new map with values in ems, owned by the caller, or null when the key is absent. An
// error destroys the partly filled map before it is raised again.
ASHashTable* PDCIDWidthMap(ASAtom key, CosObj fontDict, PDFont font) {
  CosObj entry = CosDictGet(fontDict, key);
  if (CosObjIsNull(entry)) return nullptr;
  if (CosObjGetType(entry) != CosArray) ASRaise(kPDErrBadCIDWidths);
  ASHashTable* map = PDCIDWidthMapNew(key);
  const ASErrorCode code = ASCatchToCode([&] { FillMap(entry, key, true, font, map); });
  if (code != 0) {
    ASHashTableDestroy(map);
    ASRaise(code);
  }
  return map;
}

// Fills a map the caller already has and keeps the numbers as written, not divided by 1000.
// Without a font there are no range warnings, and an error leaves the entries added so far in the
// map.
ASBool PDCIDWidthMapFill(CosObj fontDict, ASAtom key, ASHashTable* map) {
  if (CosObjIsNull(fontDict)) return 0;
  CosObj entry = CosDictGet(fontDict, key);
  if (CosObjIsNull(entry)) return 0;
  FillMap(entry, key, false, nullptr, map);
  return 1;
}

PDCIDMetrics* PDCIDMetricsBuild(PDFont font) {
  const PDFontAtoms& a = PDFontNames();
  auto* rec = static_cast<PDCIDMetrics*>(ASCallocOrRaise(1, sizeof(PDCIDMetrics)));
  rec->defaultWidth = 0x10000;
  // These are the values for a font with neither DW nor DW2: one em wide, a vertical origin at
  // 0.88 em (0.88 * 65536 rounds to 57672) and an advance of one em downwards.
  rec->defaultVY = 57672;
  rec->defaultW1Y = -0x10000;
  const ASErrorCode code = ASCatchToCode([&] {
    CosObj dw = CosDictGet(font->fontDict, a.dw);
    if (!CosObjIsNull(dw)) rec->defaultWidth = ASFixedDiv(PDFontCheckNumber(font, dw), kThousand);
    if (!PDFontReadDW2(&rec->defaultVY, font->fontDict, &rec->defaultW1Y))
      ASRaise(kPDErrBadCIDWidths);
    for (ASAtom key : {a.w, a.w2}) {
      CosObj entry = CosDictGet(font->fontDict, key);
      if (CosObjIsNull(entry)) continue;
      // Stored in the record before it is filled, so the map is freed with the record on a raised
      // error, and after any other error the entries read so far remain in use.
      ASHashTable* map = PDCIDWidthMapNew(key);
      (key == a.w ? rec->wMap : rec->w2Map) = map;
      FillMap(entry, key, true, font, map);
    }
  });
  if (code == kPDErrNotYetAvailable || code == kASErrNoMemory || code == kASErrPoolExhausted) {
    PDCIDMetricsFree(rec);
    ASRaise(code);
  }
  // Bad data ends the reading where it was found; what came before it is kept, and later entries
  // keep their defaults.
  if (code != 0) PDFontRecordWarning(font, kPDFontWarnBadWidths);
  return rec;
}

// A list with the newest metrics first. Retired ones stay linked so that pointers handed out
// earlier remain valid until PDFontFreeCIDMetrics.
struct PDCIDMetricsHold {
  PDCIDMetrics* metrics;
  PDCIDMetricsHold* older;
  ASBool current;
};

PDCIDMetrics* PDFontCIDMetrics(PDFont font) {
  if (font->cidMetrics && font->cidMetrics->current) return font->cidMetrics->metrics;
  PDCIDMetrics* built = PDCIDMetricsBuild(font);
  // The non-raising allocation is used here so that the metrics just built can be freed before the
  // error is raised.
  auto* hold = static_cast<PDCIDMetricsHold*>(ASCalloc(1, sizeof(PDCIDMetricsHold)));
  if (!hold) {
    PDCIDMetricsFree(built);
    ASRaise(kASErrNoMemory);
  }
  *hold = {built, font->cidMetrics, 1};
  font->cidMetrics = hold;
  return built;
}

// Frees nothing; the next PDFontCIDMetrics call sees the cleared mark and puts a fresh build at
// the head of the list.
void PDFontRetireCIDMetrics(PDFont font) {
  if (font->cidMetrics) font->cidMetrics->current = 0;
}

void PDFontFreeCIDMetrics(PDFont font) {
  for (PDCIDMetricsHold* hold = font->cidMetrics; hold;) {
    PDCIDMetricsHold* older = hold->older;
    PDCIDMetricsFree(hold->metrics);
    ASFree(hold);
    hold = older;
  }
  font->cidMetrics = nullptr;
}

// The widths together with the name, subtype and encoding they were built for; a change in one of
// the three makes them stale.
struct PDSimpleWidthsHold {
  PDFontWidths widths;
  ASAtom name;
  ASAtom subtype;
  ASInt32 encodingIndex;
};

// A rebuild overwrites the same block, so an earlier reference stays valid but shows the new
// widths. It ends with PDFontFreeSimpleWidths.
const PDFontWidths& PDFontSimpleWidths(PDFont font) {
  PDSimpleWidthsHold* hold = font->simpleWidths;
  if (hold && hold->name == font->name && hold->subtype == font->subtype &&
      hold->encodingIndex == font->encodingIndex)
    return hold->widths;
  // Built before the held record is touched, so an error leaves the old widths and their key
  // intact.
  PDFontWidths* built = PDFontBuildWidths(font);
  if (!hold) {
    hold = static_cast<PDSimpleWidthsHold*>(ASCalloc(1, sizeof(PDSimpleWidthsHold)));
    if (!hold) {
      PDFontWidthsFree(built);
      ASRaise(kASErrNoMemory);
    }
    font->simpleWidths = hold;
  }
  *hold = {*built, font->name, font->subtype, font->encodingIndex};
  PDFontWidthsFree(built);
  return hold->widths;
}

void PDFontFreeSimpleWidths(PDFont font) {
  ASFreeIfNotNull(font->simpleWidths);
  font->simpleWidths = nullptr;
}

void PDCIDMetricsFree(PDCIDMetrics* metrics) {
  if (!metrics) return;
  if (metrics->wMap) ASHashTableDestroy(metrics->wMap);
  if (metrics->w2Map) ASHashTableDestroy(metrics->w2Map);
  ASFree(metrics);
}

// Map values follow their 2-byte keys, so they are read byte-wise.
ASFixed PDCIDGetWidth(ASUns16 cid, ASBool* notFoundOut, const PDCIDMetrics* metrics) {
  const void* w = metrics->wMap ? ASHashTableFind(metrics->wMap, &cid) : nullptr;
  // Lets a caller tell a CID that takes the default width from one listed with that same width.
  if (notFoundOut) *notFoundOut = w ? 0 : 1;
  if (!w) return metrics->defaultWidth;
  ASFixed value;
  std::memcpy(&value, w, sizeof value);
  return value;
}

void PDCIDGetVerticalMetrics(ASUns16 cid, ASFixed* w1yOut, const PDCIDMetrics* metrics,
                             ASFixedPoint* originOut) {
  const void* found = metrics->w2Map ? ASHashTableFind(metrics->w2Map, &cid) : nullptr;
  if (found) {
    PDCIDVerticalMetrics v;
    std::memcpy(&v, found, sizeof v);
    if (w1yOut) *w1yOut = v.w1y;
    if (originOut) *originOut = {v.vx, v.vy};
    return;
  }
  if (w1yOut) *w1yOut = metrics->defaultW1Y;
  // Without a W2 entry the origin lies halfway across the glyph: a width of 0.6 em puts it at 0.3
  // em.
  if (originOut) *originOut = {PDCIDGetWidth(cid, nullptr, metrics) >> 1, metrics->defaultVY};
}

// ---- Width queries over the font's text decoder ----

namespace {

// Makes two codes for the same glyph report one width. A nonzero width at b wins; if b has none,
// it takes the one at a.
void Agree(ASInt16* out, ASInt32 a, ASInt32 b) {
  if (out[a] == out[b]) return;
  if (out[b] != 0)
    out[a] = out[b];
  else
    out[b] = out[a];
}

}  // namespace

// Fills 256 widths in thousandths of an em. Returns 0 when there is nothing to report, with out
// zeroed if it was given.
ASInt32 PDFontGetWidths(PDFont font, ASInt16* out) {
  PDFontValidate(font);
  if (out) std::memset(out, 0, 256 * sizeof(ASInt16));
  PDFontTextDecoder* decoder = PDFontGetTextDecoder(font);
  if (!decoder || !decoder->metrics || !out) return 0;
  DocDecoderHold hold(decoder);
  if (font->subtype != PDFontNames().type0) {
    const auto* w = static_cast<const PDFontWidths*>(decoder->metrics);
    // Codes outside the range stay 0 here, although the record holds the missing width for them.
    for (ASInt32 c = w->first; c <= w->last && c < 256; ++c)
      if (c >= 0) out[c] = RoundToUnits(w->widths[c]);
    if (font->encodingIndex == kPDEncodingMacRoman) Agree(out, 202, 32);
    // In this encoding 160 is the no-break space and 173 the soft hyphen, so they follow the space
    // and the hyphen.
    if (font->encodingIndex == kPDEncodingWinAnsi) {
      Agree(out, 160, 32);
      Agree(out, 173, 45);
    }
    return 1;
  }
  const auto* table = static_cast<const PDFontDescendantTable*>(decoder->metrics);
  // A composite font is answered from its first descendant alone, which must have CID metrics.
  if (table->count < 1 || table->entries[0].simple || !table->entries[0].metrics) return 0;
  const auto* cid = static_cast<const PDCIDMetrics*>(table->entries[0].metrics);
  bool any = false;
  ASInt32 rows = 0;
  const char* collection = ASAtomGetString(font->registryOrdering);
  const CMapRomanRange* ranges = collection ? CollectionRomanCIDRanges(collection, &rows) : nullptr;
  if (ranges && rows > 0) {
    for (ASInt32 r = 0; r < rows; ++r)
      for (ASInt32 code = ranges[r].firstCode; code <= ranges[r].lastCode && code < 256; ++code) {
        if (out[code] != 0) continue;
        // A range that starts at code 32 with CID 1 would send code 65 to CID 34. Where ranges
        // overlap, the first nonzero width stays.
        const auto c = static_cast<ASUns16>(ranges[r].firstCID + (code - ranges[r].firstCode));
        out[code] = RoundToUnits(PDCIDGetWidth(c, nullptr, cid));
        any = any || out[code] != 0;
      }
  } else {
    // With no ranges for the collection, codes 32 to 126 are taken as CIDs 1 to 95. An unlisted
    // CID gives 0 here instead of the default width.
    for (ASInt32 code = 32; code <= 126; ++code) {
      ASBool missing = 0;
      const ASFixed w = PDCIDGetWidth(static_cast<ASUns16>(code - 31), &missing, cid);
      out[code] = missing ? 0 : RoundToUnits(w);
      any = any || out[code] != 0;
    }
  }
  return any ? 1 : 0;
}

// Returns the array inside the decoder's own record, in ems, built on first use; the caller must
// not free it. Composite fonts have no such array and get null.
ASFixed* PDFontGetWidthsArray(PDFont font) {
  if (font->subtype == PDFontNames().type0) return nullptr;
  PDFontTextDecoder* decoder = PDFontGetTextDecoder(font);
  if (!decoder) return nullptr;
  if (!decoder->metrics) {
    DocDecoderHold hold(decoder);
    decoder->metrics = PDFontBuildWidths(font);
  }
  return static_cast<PDFontWidths*>(decoder->metrics)->widths;
}

ASFixed* PDFontGetWidthsRecord(PDFont font, ASInt16* firstOut, ASInt16* lastOut) {
  ASFixed* widths = PDFontGetWidthsArray(font);
  if (!widths) return nullptr;
  // The call above has made sure that the decoder has its metrics, so the record can be read
  // without another test.
  PDFontTextDecoder* decoder = PDFontGetTextDecoder(font);
  const auto* rec = static_cast<const PDFontWidths*>(decoder->metrics);
  if (firstOut) *firstOut = rec->first;
  if (lastOut) *lastOut = rec->last;
  return widths;
}
