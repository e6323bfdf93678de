// Standard-font metrics resources, their width lookups and metrics records; descriptor reading;
// vertical defaults; the serif preference.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "cos/cos_typed_values.h"
#include "fonts/model/font_thread_state.h"
#include "fonts/model/pd_font_helpers.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/core/as_resources.h"

namespace {

// Supplies the metrics of the standard fonts and reads the same kind of metrics from font
// descriptors. A font name leads to a resource number, and the resource is loaded, checked and
// indexed the first time a thread asks for it, then kept until that thread releases it. Widths are
// found by a 16-bit key made from the glyph name, or by position when a code has no name. Header
// values and descriptor entries both end up in PDFontMetrics records. A per-thread serif
// preference can change the flags of newly made standard records.
struct StdNameRow {
  const char* name;
  ASInt32 index;
};

// The second group holds aliases that share the numbers of the first. Matching is exact, including
// case and the comma before the style, so other spellings are not found.
const StdNameRow kStdNames[] = {
    {"Courier", 7},
    {"Courier-Oblique", 8},
    {"Courier-Bold", 9},
    {"Courier-BoldOblique", 10},
    {"Helvetica", 11},
    {"Helvetica-Oblique", 12},
    {"Helvetica-Bold", 13},
    {"Helvetica-BoldOblique", 14},
    {"Times-Roman", 15},
    {"Times-Italic", 16},
    {"Times-Bold", 17},
    {"Times-BoldItalic", 18},
    {"Symbol", 19},
    {"ZapfDingbats", 20},
    {"CourierNew", 7},
    {"CourierNew,Italic", 8},
    {"CourierNew,Bold", 9},
    {"CourierNew,BoldItalic", 10},
    {"Arial", 11},
    {"Arial,Italic", 12},
    {"Arial,Bold", 13},
    {"Arial,BoldItalic", 14},
    {"TimesNewRoman", 15},
    {"TimesNewRoman,Italic", 16},
    {"TimesNewRoman,Bold", 17},
    {"TimesNewRoman,BoldItalic", 18},
};

// Little-endian and read by bytes, so the offset needs no alignment; FF FF gives -1. The caller
// checks the bounds.
ASInt16 Read16(const char* data, ASInt32 at) {
  const auto* p = reinterpret_cast<const ASUns8*>(data + at);
  return static_cast<ASInt16>(p[0] | (p[1] << 8));
}

ASUns32 Read32(const char* data, ASInt32 at) {
  const auto* p = reinterpret_cast<const ASUns8*>(data + at);
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<ASUns32>(p[3]) << 24);
}

// Names in the resource carry a length and no terminating zero, so the lengths must agree before
// the bytes are compared.
bool EntryNameIs(const PDStdWidthEntry& entry, const char* name, size_t length) {
  return static_cast<size_t>(entry.nameLength) == length &&
         std::memcmp(entry.name, name, length) == 0;
}

// A number entry of a descriptor as a saturated 16-bit value; 0 when absent or not a number.
ASInt16 Read16Entry(CosObj dict, const char* key) {
  CosObj value = CosDictGetByString(dict, key);
  const CosType type = CosObjGetType(value);
  if (type != CosInteger && type != CosReal) return 0;
  const double v = std::round(static_cast<double>(CosFloatValue(value)));
  // Clamped before the cast, so 40000 becomes 32767 and does not turn negative.
  return static_cast<ASInt16>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// Missing flags, box or class bytes leave the record's values as they were, while the 16-bit
// entries become 0 when absent.
void ReadMetrics(CosObj descriptor, PDFontMetrics* m) {
  CosObj flags = CosDictGetByString(descriptor, "Flags");
  if (CosObjGetType(flags) == CosInteger) m->flags = static_cast<ASUns32>(CosIntegerValue(flags));
  CosObj box = CosDictGetByString(descriptor, "FontBBox");
  if (CosObjGetType(box) == CosArray && CosArrayLength(box) >= 4) {
    ASFixed v[4] = {};
    for (ASInt32 i = 0; i < 4; ++i) {
      CosObj n = CosArrayGet(box, i);
      const CosType t = CosObjGetType(n);
      v[i] = (t == CosInteger || t == CosReal) ? CosFixedValueClamped(n) : 0;
    }
    // The array runs left, bottom, right, top, and the record takes the second and fourth the
    // other way round: [-10 -200 1000 900] is stored as -10, 900, 1000, -200.
    m->bbox = {v[0], v[3], v[2], v[1]};
  }
  m->missingWidth = Read16Entry(descriptor, "MissingWidth");
  m->stemV = Read16Entry(descriptor, "StemV");
  m->stemH = Read16Entry(descriptor, "StemH");
  m->capHeight = Read16Entry(descriptor, "CapHeight");
  m->xHeight = Read16Entry(descriptor, "XHeight");
  m->ascent = Read16Entry(descriptor, "Ascent");
  m->descent = Read16Entry(descriptor, "Descent");
  m->leading = Read16Entry(descriptor, "Leading");
  m->maxWidth = Read16Entry(descriptor, "MaxWidth");
  m->avgWidth = Read16Entry(descriptor, "AvgWidth");
  m->italicAngle = Read16Entry(descriptor, "ItalicAngle");
  CosObj style = CosDictGetByString(descriptor, "Style");
  if (CosObjGetType(style) == CosDict) {
    CosObj panose = CosDictGetByString(style, "Panose");
    if (CosObjGetType(panose) == CosString) {
      ASInt32 length = 0;
      const char* bytes = CosStringValue(panose, &length);
      if (bytes && length >= 6) std::memcpy(m->classBytes, bytes, 6);
    }
  }
}

// The box stays in thousandths, as 16.16 numbers, unlike in PDFontStandardWidths, which scales it
// to ems. The class bytes are not set here.
void CopyHeader(const PDStdFontResource* res, PDFontMetrics* m) {
  m->flags = res->flags;
  m->bbox = {static_cast<ASFixed>(res->box[0] * 65536), static_cast<ASFixed>(res->box[1] * 65536),
             static_cast<ASFixed>(res->box[2] * 65536), static_cast<ASFixed>(res->box[3] * 65536)};
  const ASInt16* v = res->values;
  m->stemV = v[kStdStemV];
  m->capHeight = v[kStdCapHeight];
  m->xHeight = v[kStdXHeight];
  m->ascent = v[kStdAscent];
  m->descent = v[kStdDescent];
  m->italicAngle = v[kStdItalicAngle];
  m->missingWidth = v[kStdMissingWidth];
  m->stemH = v[kStdStemH];
  m->leading = v[kStdLeading];
  m->maxWidth = v[kStdMaxWidth];
  m->avgWidth = v[kStdAvgWidth];
}

}  // namespace

// ---- Standard-font metrics resources ----

void PDStdFontResourcesEnsure() {
  // Registration happens once for the process, while the loaded metrics are kept per thread.
  static std::once_flag once;
  std::call_once(once, [] { PDStdFontResourcesRegister(); });
}

ASInt32 PDStdFontMetricsIndex(const char* name) {
  if (!name) return -1;
  for (const StdNameRow& row : kStdNames)
    if (std::strcmp(row.name, name) == 0) return row.index;
  return -1;
}

// Returns a checked resource that the caller must free with PDStdFontResourceFree. The raw data is
// kept with it, because the entry names point into that data.
PDStdFontResource* PDStdFontResourceLoad(ASInt32 index) {
  PDStdFontResourcesEnsure();
  ASInt32 size = 0;
  char* data = ASLoadModuleResource(index, &size);
  auto* res = static_cast<PDStdFontResource*>(ASCalloc(1, sizeof(PDStdFontResource)));
  if (!res) {
    ASFree(data);
    ASRaise(kASErrNoMemory);
  }
  // From here the record owns the data, so a single free in the error path below covers every
  // stage of loading.
  res->data = data;
  res->size = size;
  const ASErrorCode code = ASCatchToCode([&] {
    if (size < kStdMetricsHeaderSize) ASRaise(kPDErrBadStdMetrics);
    res->count = Read16(data, kStdMetricsCountAt);
    // An entry takes at least four bytes, so 100 entries need 400 after the header. This rejects a
    // false count before anything is allocated for it.
    if (res->count < 0 || res->count > kStdMetricsMaxEntries ||
        size < kStdMetricsHeaderSize + 4 * res->count)
      ASRaise(kPDErrBadStdMetrics);
    res->flags = Read32(data, kStdMetricsFlagsAt);
    for (ASInt32 i = 0; i < 4; ++i) res->box[i] = Read16(data, kStdMetricsBoxAt + 2 * i);
    for (ASInt32 i = 0; i < kStdValueCount; ++i)
      res->values[i] = Read16(data, kStdMetricsValuesAt + 2 * i);
    res->start = Read16(data, kStdMetricsStartAt);
    // The first character code; the width loops use it as a bound and an offset into 256 codes.
    if (res->start < 0 || res->start > 255) ASRaise(kPDErrBadStdMetrics);
    res->named = Read16(data, kStdMetricsNamedAt) != 0;
    res->entries = static_cast<PDStdWidthEntry*>(
        ASCallocOrRaise(static_cast<ASSize>(res->count ? res->count : 1), sizeof(PDStdWidthEntry)));
    ASInt32 at = kStdMetricsHeaderSize;
    for (ASInt32 i = 0; i < res->count; ++i) {
      PDStdWidthEntry& e = res->entries[i];
      if (at + 4 > size) ASRaise(kPDErrBadStdMetrics);
      e.key = static_cast<ASUns16>(Read16(data, at));
      e.width = Read16(data, at + 2);
      at += 4;
      if (!res->named) continue;
      if (at + 2 > size) ASRaise(kPDErrBadStdMetrics);
      e.nameLength = static_cast<ASUns16>(Read16(data, at));
      at += 2;
      // Compared with the bytes that remain, so a name cannot run past the end of the data.
      if (e.nameLength > size - at) ASRaise(kPDErrBadStdMetrics);
      e.name = data + at;
      // Names are padded to an even length: one of five bytes takes up six.
      at += e.nameLength + (e.nameLength & 1);
    }
    res->byKey = static_cast<ASInt32*>(
        ASCallocOrRaise(static_cast<ASSize>(res->count ? res->count : 1), sizeof(ASInt32)));
    // Positions are sorted and the entries stay in file order, since lookups by character code
    // depend on that order.
    for (ASInt32 i = 0; i < res->count; ++i) res->byKey[i] = i;
    // Entries from kStdMetricsSearchFirst on come before the first ones of the same key.
    auto rank = [](ASInt32 i) {
      // Gives the binary search the same winner as the linear searches, which also begin at
      // kStdMetricsSearchFirst. The added 0x10000 is above any 16-bit count, so the leading
      // entries rank last.
      return i >= kStdMetricsSearchFirst ? i - kStdMetricsSearchFirst : i + 0x10000;
    };
    std::sort(res->byKey, res->byKey + res->count, [&](ASInt32 a, ASInt32 b) {
      const ASUns16 ka = res->entries[a].key, kb = res->entries[b].key;
      return ka != kb ? ka < kb : rank(a) < rank(b);
    });
  });
  if (code != 0) {
    PDStdFontResourceFree(res);
    ASRaise(code);
  }
  return res;
}

void PDStdFontResourceFree(PDStdFontResource* resource) {
  if (!resource) return;
  ASFree(resource->data);
  ASFree(resource->entries);
  ASFree(resource->byKey);
  ASFree(resource);
}

// Accepts the 14 standard resource numbers and raises for others. The result belongs to the
// thread's state and stays valid until PDStdFontResourcesRelease runs on this thread.
const PDStdFontResource* PDStdFontResourceGet(ASInt32 index) {
  if (index < kStdMetricsFirstResource || index >= kStdMetricsFirstResource + 14)
    ASRaise(kASErrBadParm);
  PDStdFontResource*& slot = FontThreadStateEnsure().stdMetrics[index - kStdMetricsFirstResource];
  // If loading raises, the slot stays null and the next call tries again.
  if (!slot) slot = PDStdFontResourceLoad(index);
  return slot;
}

void PDStdFontResourcesRelease() {
  // Reads the context directly, because FontThreadStateEnsure would create the state just to empty
  // it.
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->fonts) return;
  for (PDStdFontResource*& slot : context->fonts->stdMetrics) {
    PDStdFontResourceFree(slot);
    slot = nullptr;
  }
}

// Each step is h * 3 plus the next byte, kept to 16 bits: "AE" gives 65 * 3 + 69 = 264. Different
// names can share a key, as "AD" and "BA" both give 263, which is why some lookups compare names
// too.
ASUns16 PDStdWidthKey(const char* glyphName) {
  ASUns16 h = 0;
  for (const char* p = glyphName; p && *p; ++p)
    h = static_cast<ASUns16>(h * 3 + static_cast<ASUns8>(*p));
  return h;
}

// Goes by the key alone, so of several entries with one key the first in search order answers.
// Returns -1 when none matches.
ASInt32 StandardWidthByKey(const char* glyphName, const PDStdWidthEntry* entries, ASInt32 count) {
  if (!glyphName) return -1;
  const ASUns16 key = PDStdWidthKey(glyphName);
  for (ASInt32 i = kStdMetricsSearchFirst; i < count; ++i)
    if (entries[i].key == key) return entries[i].width;
  for (ASInt32 i = 0; i < kStdMetricsSearchFirst && i < count; ++i)
    if (entries[i].key == key) return entries[i].width;
  return -1;
}

ASInt32 StandardWidthByNameOrPosition(const PDStdWidthEntry* entries, const char* glyphName,
                                      ASInt32 count, ASInt32 position) {
  // A code without a glyph name is looked up by its place in the file order; a position outside
  // the entries gives -1.
  if (!glyphName) return position >= 0 && position < count ? entries[position].width : -1;
  const ASUns16 key = PDStdWidthKey(glyphName);
  const size_t length = std::strlen(glyphName);
  // The first pass covers the entries from kStdMetricsSearchFirst on, the second those before it;
  // with fewer entries than that, the first pass is empty.
  for (ASInt32 pass = 0; pass < 2; ++pass) {
    const ASInt32 from = pass == 0 ? kStdMetricsSearchFirst : 0;
    const ASInt32 to =
        pass == 0 ? count : (count < kStdMetricsSearchFirst ? count : kStdMetricsSearchFirst);
    for (ASInt32 i = from; i < to; ++i)
      if (entries[i].key == key && EntryNameIs(entries[i], glyphName, length))
        return entries[i].width;
  }
  return -1;
}

// Binary search over byKey. With exactName it walks all entries of the same key until the name
// matches; without it the first of them answers.
ASInt32 StandardWidthIndexed(const PDStdFontResource* resource, const char* glyphName,
                             ASBool exactName) {
  if (!glyphName) return -1;
  const ASUns16 key = PDStdWidthKey(glyphName);
  const size_t length = std::strlen(glyphName);
  const PDStdWidthEntry* e = resource->entries;
  const ASInt32* begin = resource->byKey;
  const ASInt32* end = begin + resource->count;
  const ASInt32* at =
      std::lower_bound(begin, end, key, [e](ASInt32 i, ASUns16 k) { return e[i].key < k; });
  for (; at != end && e[*at].key == key; ++at)
    if (!exactName || EntryNameIs(e[*at], glyphName, length)) return e[*at].width;
  return -1;
}

// Fills all 256 widths and returns the missing width, or -1 when the resource has no single one.
// glyphNames may be null, as may its elements; such codes go by position.
ASInt32 PDStdFontResourceWidths(const PDStdFontResource* res, const char* const* glyphNames,
                                ASInt16* widths) {
  const PDStdWidthEntry* e = res->entries;
  const ASInt32 count = res->count;
  const ASInt32 start = res->start;
  auto name = [glyphNames](ASInt32 c) { return glyphNames ? glyphNames[c] : nullptr; };
  // In a fixed-pitch font the first entry's width serves every code, whatever the encoding.
  if (res->flags & kPDFontFixedPitch) {
    const ASInt16 width = count > 0 ? e[0].width : 0;
    for (ASInt32 c = 0; c < 256; ++c) widths[c] = width;
    return width;
  }
  if (!res->named) {
    // The space stands for missing glyphs. Entries follow the codes from start, so with start 32
    // it is entry 0; if it lies outside the entries, the width is 0.
    const ASInt16 missing = start <= 32 && 32 - start < count ? e[32 - start].width : 0;
    for (ASInt32 c = 0; c < start; ++c) widths[c] = missing;
    for (ASInt32 c = start; c < 256; ++c) {
      ASInt32 width = -1;
      // Unnamed entries have nothing to compare, so the key alone decides; a glyph name that is
      // not found takes the missing width, not the one at its position.
      if (const char* glyph = name(c))
        width = StandardWidthIndexed(res, glyph, 0);
      else if (c - start < count)
        width = e[c - start].width;
      widths[c] = static_cast<ASInt16>(width < 0 ? missing : width);
    }
    return missing;
  }
  // Codes without a width take the space's, once code 32 has been passed.
  ASInt32 fallback = 0;
  for (ASInt32 c = 0; c < 256; ++c) {
    const char* glyph = name(c);
    ASInt32 width = glyph ? StandardWidthIndexed(res, glyph, 1)
                          : StandardWidthByNameOrPosition(e, nullptr, count, c - start);
    if (width < 0) width = fallback;
    widths[c] = static_cast<ASInt16>(width);
    // Until this point the fallback is 0, so a control code without a width gets 0 and a later one
    // gets the width of the space.
    if (c == 32) fallback = width;
  }
  return -1;
}

// Raises for an unknown name, where PDStdFontMetricsNew returns null. widths must have room for
// 256 values, and the flags come straight from the resource without the serif preference.
void PDStdFontWidths(const char* name, PDFontMetrics* metrics, ASInt16* widths) {
  if (!metrics || !widths) ASRaise(kASErrBadParm);
  const ASInt32 index = PDStdFontMetricsIndex(name);
  if (index < 0) ASRaise(kASErrBadParm);
  const PDStdFontResource* res = PDStdFontResourceGet(index);
  // Text strings reach these widths in PDFDocEncoding; the symbol fonts only know their own codes.
  const bool symbolic = index >= kStdMetricsSymbolResource;
  PDStdFontResourceWidths(res, symbolic ? nullptr : PDGetPDFDocGlyphNames(), widths);
  *metrics = {};
  // The record was cleared first, so fields the header does not supply are zero.
  CopyHeader(res, metrics);
}

PDFontMetricsRec* PDStdFontMetricsNew(const char* name) {
  const ASInt32 index = PDStdFontMetricsIndex(name);
  if (index < 0) return nullptr;
  const PDStdFontResource* res = PDStdFontResourceGet(index);
  auto* rec = static_cast<PDFontMetricsRec*>(ASCallocOrRaise(1, sizeof(PDFontMetricsRec)));
  CopyHeader(res, &rec->main);
  // Replaces the flags just copied. The preference is applied once, so changing it later does not
  // alter records already made.
  rec->main.flags = SerifPreferenceApply(res->flags);
  return rec;
}

// ---- Serif preference ----

void PDSetSerifPreference(ASInt32 preference) {
  FontThreadStateEnsure().serifPreference = preference;
}

ASInt32 PDGetSerifPreference() {
  ASThreadContext* context = ASGetThreadContext();
  // Asking does not create the thread's state; without one the answer is 0, which leaves flags
  // unchanged.
  return context && context->fonts ? context->fonts->serifPreference : 0;
}

ASUns32 SerifPreferenceApply(ASUns32 flags) {
  switch (PDGetSerifPreference()) {
    case 1:
      return flags & ~kPDFontSerif;
    case 2:
      return flags | kPDFontSerif;
    default:
      return flags;
  }
}

// ---- Descriptor reading ----

void PDFontReadMetricsDict(PDFontMetricsRec* rec, ASAtom key, CosObj descriptor) {
  // This key stands for the font's main metrics; any other key gets its own record in fdMap, which
  // is made when first needed.
  if (key == ASAtomFromString("Default")) {
    ReadMetrics(descriptor, &rec->main);
    return;
  }
  if (!rec->fdMap)
    rec->fdMap = ASHashTableNew(11, sizeof(ASAtom), sizeof(PDFontMetrics), nullptr, nullptr);
  PDFontMetrics m{};
  ReadMetrics(descriptor, &m);
  // A second descriptor under the same key replaces the first, so the last one read wins.
  if (void* existing = ASHashTableFind(rec->fdMap, &key))
    std::memcpy(existing, &m, sizeof m);
  else
    ASHashTableAdd(rec->fdMap, &key, &m);
}

void PDFontFreeMetricsRec(PDFontMetricsRec* rec) {
  if (!rec) return;
  if (rec->fdMap) ASHashTableDestroy(rec->fdMap);
  ASFree(rec);
}

void PDFontReleaseMetricsRec(PDFont font) {
  if (!font || !font->metrics) return;
  // While others share the record, just the count drops and the font keeps its pointer; the last
  // release frees the record and clears it.
  if (font->metrics->useCount > 1) {
    --font->metrics->useCount;
    return;
  }
  PDFontFreeMetricsRec(font->metrics);
  font->metrics = nullptr;
}

// Returns 0 for a malformed entry and leaves the outputs alone. An absent entry counts as success
// and gives the defaults, 0.88 em and minus one em.
ASBool PDFontReadDW2(ASFixed* vyOut, CosObj cidFontDict, ASFixed* w1yOut) {
  CosObj dw2 = CosDictGetByString(cidFontDict, "DW2");
  if (CosObjGetType(dw2) == CosNull) {
    *vyOut = 57672;
    *w1yOut = -0x10000;
    return 1;
  }
  // Exactly two numbers are expected, in thousandths: [750 -1000] gives 0xC000 and -0x10000.
  if (CosObjGetType(dw2) != CosArray || CosArrayLength(dw2) != 2) return 0;
  const ASFixed thousand = 1000 << 16;
  *vyOut = ASFixedDiv(CosFixedValueClamped(CosArrayGet(dw2, 0)), thousand);
  *w1yOut = ASFixedDiv(CosFixedValueClamped(CosArrayGet(dw2, 1)), thousand);
  return 1;
}
