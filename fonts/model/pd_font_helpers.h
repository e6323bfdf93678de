// What the font records lean on: the standard-font metrics resources and their width lookups,
// the glyph-code lists, encoding names and the document's encoding registry, descriptor reading
// into metrics records, vertical defaults and the serif preference.
#pragma once

#include "cos/cos.h"
#include "fonts/model/pd_font.h"
#include "support/core/as_types.h"

// ---- Standard-font metrics resources ----

// Resource layout (little-endian).
constexpr ASInt32 kStdMetricsFlagsAt = 64;
constexpr ASInt32 kStdMetricsBoxAt = 68;     // left, top, right, bottom
constexpr ASInt32 kStdMetricsValuesAt = 76;  // eleven values, PDStdMetricValue order
constexpr ASInt32 kStdMetricsStartAt = 98;   // first code described by the entries in code order
constexpr ASInt32 kStdMetricsCountAt = 100;
constexpr ASInt32 kStdMetricsNamedAt = 102;
constexpr ASInt32 kStdMetricsHeaderSize = 104;
constexpr ASInt32 kStdMetricsMaxEntries = 1024;
constexpr ASInt32 kStdMetricsFirstResource = 7;
constexpr ASInt32 kStdMetricsSearchFirst = 96;
constexpr ASInt32 kStdMetricsSymbolResource = 19;  // Symbol, then ZapfDingbats

enum PDStdMetricValue : ASInt32 {
  kStdStemV,
  kStdCapHeight,
  kStdXHeight,
  kStdAscent,
  kStdDescent,
  kStdItalicAngle,
  kStdMissingWidth,
  kStdStemH,
  kStdLeading,
  kStdMaxWidth,
  kStdAvgWidth,
  kStdValueCount,
};

struct PDStdWidthEntry {
  ASUns16 key;
  ASInt16 width;
  const char* name;  // into the resource; not terminated
  ASInt32 nameLength;
};

// A loaded and checked metrics resource.
struct PDStdFontResource {
  char* data;
  ASInt32 size;
  ASUns32 flags;
  ASInt16 box[4];
  ASInt16 values[kStdValueCount];
  ASInt32 start;
  ASInt32 count;
  ASBool named;
  PDStdWidthEntry* entries;
  ASInt32* byKey;  // entry positions by key, each key's in search order
};

// Resource index (7 to 20) of a standard font name or one of its aliases, or -1.
ASInt32 PDStdFontMetricsIndex(const char* name);
inline ASInt32 StandardFontResourceIndex(const char* name) { return PDStdFontMetricsIndex(name); }
// Raises 0x40000007 for a missing resource and 0x20030006 for a damaged one. Free with
// PDStdFontResourceFree.
PDStdFontResource* PDStdFontResourceLoad(ASInt32 index);
void PDStdFontResourceFree(PDStdFontResource* resource);
// Borrowed: the thread's copy of resource index (7 to 20), loaded on first use; raises as
// PDStdFontResourceLoad.
const PDStdFontResource* PDStdFontResourceGet(ASInt32 index);
// Thread stop: frees the thread's copies.
void PDStdFontResourcesRelease();
ASUns16 PDStdWidthKey(const char* glyphName);
ASInt32 StandardWidthByKey(const char* glyphName, const PDStdWidthEntry* entries, ASInt32 count);
ASInt32 StandardWidthByNameOrPosition(const PDStdWidthEntry* entries, const char* glyphName,
                                      ASInt32 count, ASInt32 position);
// The same answers as the two above, through the resource's index by key: by key only, or by key
// and exact name.
ASInt32 StandardWidthIndexed(const PDStdFontResource* resource, const char* glyphName,
                             ASBool exactName);
// The widths (glyph units) of codes 0 to 255 of a loaded resource: by each code's name in
// glyphNames where it has one, else by the resource's own code order. Answers the width codes
// without one take when the resource fixes it (fixed pitch, or code order only), else -1.
ASInt32 PDStdFontResourceWidths(const PDStdFontResource* res, const char* const* glyphNames,
                                ASInt16* widths);
// The header metrics and the 256 widths of a standard font or alias, the codes read as
// PDFDocEncoding (Symbol and ZapfDingbats by their own codes). Raises 0x40000003 for another name
// and as PDStdFontResourceLoad for the resource.
void PDStdFontWidths(const char* name, PDFontMetrics* metrics, ASInt16* widths);
// A new metrics record (use count 0) of a standard font, or null for an unknown name.
PDFontMetricsRec* PDStdFontMetricsNew(const char* name);
inline PDFontMetricsRec* StandardFontMetricsRec(const char* name) {
  return PDStdFontMetricsNew(name);
}
// Compiles the library's font resources in (idempotent).
void PDStdFontResourcesRegister();
void PDStdFontResourcesEnsure();

// ---- Serif preference (0 none, 1 sans, 2 serif), per thread ----
void PDSetSerifPreference(ASInt32 preference);
ASInt32 PDGetSerifPreference();
ASUns32 SerifPreferenceApply(ASUns32 flags);

// ---- Descriptor reading ----
// Fills the main metrics (key Default) or adds the FD entry of a key.
void PDFontReadMetricsDict(PDFontMetricsRec* rec, ASAtom key, CosObj descriptor);
inline void PDFontReadDescriptorMetrics(PDFontMetricsRec* rec, ASAtom key, CosObj descriptor) {
  PDFontReadMetricsDict(rec, key, descriptor);
}
void PDFontFreeMetricsRec(PDFontMetricsRec* rec);
void PDFontReleaseMetricsRec(PDFont font);
// True with the vertical defaults from DW2 (0.88 and -1.0 without it); false when DW2 is not a
// two-element array.
ASBool PDFontReadDW2(ASFixed* vyOut, CosObj cidFontDict, ASFixed* w1yOut);
// True for -32768 <= x <= 32768.
inline ASBool PDFontNumberInRange(double x) { return x >= -32768.0 && x <= 32768.0; }

// ---- Glyph-code lists and encodings ----
struct PDGlyphListEntry {
  const char* name;  // into the list text
  ASInt32 nameLength;
  ASInt32 code;
};
struct PDGlyphList {
  char* text;
  ASInt32 count;
  PDGlyphListEntry* entries;  // by name
};
constexpr ASInt32 kPDGlyphNameStringList = 21;
constexpr ASInt32 kPDHostExpertEncoding = 22;
constexpr ASInt32 kPDPDFDocEncodingList = 23;
// Raises 0x40000007 when the list cannot be loaded and 0x40000002 without memory.
PDGlyphList* PDGlyphListLoad(ASInt32 index);
void PDGlyphListFree(PDGlyphList* list);
// Lists 21 to 23 parsed once for the process and never freed; raises as the load does.
const PDGlyphList* PDGlyphListShared(ASInt32 index);
// The code of a name in a list, or -1 (also for a null list).
ASInt32 PDEncodingLookupName(const PDGlyphList* list, const char* glyphName);

// 0 MacRomanEncoding, 1 MacExpertEncoding, 2 WinAnsiEncoding, -1 otherwise.
ASInt32 PDEncodingIndexFromName(ASAtom name);
inline ASInt32 PDFontEncodingNameIndex(ASAtom name) { return PDEncodingIndexFromName(name); }
ASInt32 PDDocRegisterFontEncoding(PDDoc doc, CosObj encoding, ASBool standardLatin, ASAtom subtype);
// The Symbol font's code of a glyph name, or -1.
ASInt32 SymbolGlyphCode(const char* glyphName);

struct PDSymbolGlyphCode {
  const char* name;
  ASInt32 code;
};
extern const PDSymbolGlyphCode kPDSymbolGlyphCodes[];
extern const ASInt32 kPDSymbolGlyphCodeCount;
// The table from Symbol glyph names to codes, sorted by name.
inline const PDSymbolGlyphCode* SymbolGlyphCodes() { return kPDSymbolGlyphCodes; }

// ---- The document's decoder cache ----
// Borrowed: the font's cached decoder while its entry still carries the font's name, subtype and
// encoding index (its score rises by 10), else null.
PDFontTextDecoder* DocDecoderCacheFind(PDFont font, ASArray* cache);
// A cleared entry with use count 1 and the font's identity, new or recycled; sets the font's
// decoder slot. The cache is made when null.
PDFontTextDecoder* DocDecoderCacheNew(ASArray** cache, PDFont font);
// Drops the cache's hold on every decoder and frees the cache.
void DocDecoderCacheDestroy(ASArray* cache);
// Memory purge of the cache: from the last entry back while fewer than `amount` bytes are counted
// (bytesEach a decoder), a decoder that only the cache holds (used less than twice) is released
// and removed, the fonts' decoder slots kept in step; one a caller holds keeps its place but
// loses its identity (name, subtype, encoding index and score become 0, 0, -1, 0), so the next
// lookup of its font builds a new one. Whether anything was freed.
ASBool DocDecoderCachePurge(ASArray* cache, ASSize amount, ASSize bytesEach);
// Holds a use of a decoder the cache lends while the font model works on it, so a memory purge
// meanwhile leaves it (no release procedure runs when the hold ends).
class DocDecoderHold {
 public:
  explicit DocDecoderHold(PDFontTextDecoder* decoder) : decoder_(decoder) { ++decoder_->useCount; }
  ~DocDecoderHold() { --decoder_->useCount; }
  DocDecoderHold(const DocDecoderHold&) = delete;
  DocDecoderHold& operator=(const DocDecoderHold&) = delete;

 private:
  PDFontTextDecoder* decoder_;
};
inline PDFontTextDecoder* PDEncodingCacheFind(PDFont font, ASArray* cache) {
  return DocDecoderCacheFind(font, cache);
}
inline PDFontTextDecoder* PDEncodingCacheSlot(ASArray** cache, PDFont font) {
  return DocDecoderCacheNew(cache, font);
}
