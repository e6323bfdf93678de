// Character maps: the compiled form, its builder, the text parser, the per-thread registry,
// conversion through maps and host code pages, and the text scanners over font codes.
#pragma once

#include <cstdint>

#include "cos/cos.h"
#include "cos/cos_lexer.h"
#include "support/cmapcodes/cmap_codes.h"
#include "support/core/as_atoms.h"
#include "support/core/as_containers.h"
#include "support/core/as_memory.h"
#include "support/core/as_types.h"
#include "support/streams/as_stm_class.h"

// ---------------------------------------------------------------------------
// Compiled CMaps

// Range kinds.
enum : ASInt32 {
  kCMapBFValue = 0,
  kCMapCID = 1,
  kCMapNotdef = 2,
  kCMapString = 3,
  kCMapCodeSpace = 4,
  kCMapBFString = 5,
};

// Builder results.
enum : ASInt32 { kCMapOK = 0, kCMapNoMemory = 2, kCMapBadRange = 6 };

// One decoded code: `flag` is the font number; `value` is the integer itself for kinds 0-2 and
// the address of the bytes for kinds 3 and 5 (borrowed until the map's next lookup).
using CMapLookupResult = ASCodeInfo;
inline ASUns32 CMapResultValue(const CMapLookupResult& r) {
  return static_cast<ASUns32>(reinterpret_cast<uintptr_t>(r.value));
}
inline const ASUns8* CMapResultBytes(const CMapLookupResult& r) {
  return static_cast<const ASUns8*>(r.value);
}

// The page store of compiled maps: pages of at most kCMapPageSize bytes.
using CMapPageStore = ASBlockArray;
constexpr ASInt32 kCMapPageSize = 8000;
inline CMapPageStore* CMapPageStoreNew() { return ASBlockArrayNew(); }

struct CMapRec;
struct CMapProcs {
  ASInt32 (*DecodeCode)(CMapRec* cmap, const ASUns8** cursor, ASInt32* remaining,
                        ASInt32 notdefOnly, CMapLookupResult* result);
  ASInt32 (*CodeToBytes)(CMapRec* cmap, const ASUns8** cursor, ASInt32* remaining, ASUns8* out,
                         ASInt32 outSize, ASInt32* fontNumber);
  ASUns32 (*NextCode)(CMapRec* cmap, const ASUns8** cursor, ASInt32* remaining);
  ASInt32 (*CodeLength)(CMapRec* cmap, const ASUns8* bytes, ASInt32 available);
  void (*Release)(CMapRec* cmap);
};

// Kept out of the per-thread cache.
constexpr ASUns16 kCMapUncached = 1;

struct CMapRec {
  const CMapProcs* procs;
  ASInt32 useCount;
  ASAtom name;  // 0 when not registered by name
  CMapPageStore* pages;
  ASAllocatorObj* allocator;
  ASUns16 flags;
  ASUns8 scratch[256];  // the last kind-5 result, its last byte advanced
};

struct CMapBuilder;
struct CMapBuilderProcs {
  ASInt32 (*Destroy)(CMapBuilder* builder);
  ASInt32 (*AddStringRange)(CMapBuilder* builder, ASUns32 low, ASUns32 high, ASInt32 codeLength,
                            const ASUns8* bytes, ASInt32 byteCount, ASInt32 kind);
  ASInt32 (*AddRange)(CMapBuilder* builder, ASUns32 low, ASUns32 high, ASInt32 codeLength,
                      ASUns32 value, ASInt32 valueLength, ASInt32 kind);
  ASInt32 (*UseFont)(CMapBuilder* builder, ASInt32 fontNumber);
  ASInt32 (*Unused)(CMapBuilder* builder);
};
struct CMapBuilder {
  const CMapBuilderProcs* procs;
};

// Limits of one range split and of one builder.
constexpr ASInt32 kCMapMaxSplit = 65536;
constexpr ASInt32 kCMapMaxRecords = 1048576;

// Null without memory.
CMapBuilder* CMapBuilderNew(ASAllocatorObj* allocator);
// Null without memory; the page store is then destroyed. The caller keeps the builder and sets
// the new map's use count, name and flags.
CMapRec* CMapCompile(CMapBuilder* builder, CMapPageStore* pageStore, ASAllocatorObj* allocator);
// Adds the ranges of a compiled map (all lists, or only its code space); 0 or the first failure.
ASInt32 CMapCopyInto(CMapRec* cmap, CMapBuilder* builder, ASInt32 codeSpaceOnly);

// Two bytes per code, value = code (a lone last byte consumes nothing). Null without memory.
CMapRec* IdentityCMapNew(ASAllocatorObj* allocator);
const CMapProcs* IdentityCMapProcs();
// One byte per code, named through a borrowed table of 256 glyph names (kind 3). Null without
// memory; released through its procs.
CMapRec* ByteCodeDecoderNew(const char* const* glyphNames);

// The library's allocator object.
ASAllocatorObj* CMapAllocator();

// ---------------------------------------------------------------------------
// Text parser

constexpr ASErrorCode kCMapErrCorrupt = 0x2003003C;
constexpr ASErrorCode kCMapErrMissing = 0x20030055;

// Raises on bad text and passes on the errors of a parent map; null when compiling ran out of
// memory. With a collection buffer, single-destination bfrange values above 127 are gathered.
CMapRec* CMapParse(const ASIOStm& stream, ASUns16* collection, ASInt32 collectionCapacity);

// ---------------------------------------------------------------------------
// Registry (per thread)

// One use added; raises 0x20030055 when the map cannot be had. The map's text comes from the
// folders beside the library and the start record's (CMapResourceLoad), else the system's.
CMapRec* CMapAcquireByName(const char* name);
// The system's file of the named CMap (an ASFree block of *size bytes), or null: a file of that
// name in a system CMap folder (Debian's poppler-data, /usr/share/poppler/cMap) or one of its
// collection folders, which declares that name.
char* CMapSystemLoad(const char* name, ASInt32* size);
// The named CMap's file as CMapAcquireByName finds it: beside the library and in the start
// record's folders (CMapResourceLoad), else in the system's (an ASFree block), or null.
char* CMapTextLoad(const char* name, ASInt32* size);
// Hands a map whose count reached zero back to its owner (the cache or its allocator).
void CMapOwnerRelease(CMapRec* cmap);
// Thread stop: forces every cached map out, frees the cache and the failed names.
void CMapCacheTeardown();
// Number of maps in the thread's cache.
ASInt32 CMapCacheCount();

CMapRec* CMapAcquireFromCosObj(ASInt32 capacity, CosObj obj, ASUns16* collection);
CMapRec* CMapFromCosObj(CosObj obj);
CMapRec* CMapScriptFromToUnicode(CosObj obj, ASInt32* value);
CMapRec* CMapAcquireForCollection(ASAtom ordering, ASInt32 toUnicode);

struct CMapPair {
  CMapRec* first;
  CMapRec* second;
};
CMapPair* CMapPairNew();
ASInt32 CMapPairAcquire(const char* firstName, CMapPair* pair, const char* secondName);
ASInt32 CMapPairForUnicodeToCodePage(CMapPair* pair, ASInt32 codePage);
ASInt32 CMapPairForCodePageToUnicode(CMapPair* pair, ASInt32 codePage);
// What the font records give of a font's encoding table; filled by the font model when it starts.
struct PDFontRec;
struct CMapEncodingTableProcs {
  void* (*acquire)(PDFontRec* font);   // the font's encoding table, or null when it has none
  CMapRec* (*decoder)(void* table);    // the table's code decoder (borrowed)
  void (*release)(void* table);
};
void CMapSetEncodingTableProcs(const CMapEncodingTableProcs* procs);
// pair.first = the font's code decoder (one use added), second null; 1 when the font has no
// encoding table. Raises 0x40000001 until the font model has filled the procedures.
ASInt32 CMapPairFromFontEncoding(CMapPair* pair, PDFontRec* font);
// Releases both maps and clears the pair.
void CMapPairRelease(CMapPair* pair);

const char* CollectionHostCMapName(const char* collection);
ASInt32 CollectionCodePage(const char* collection);
ASInt32 CodePageCollectionIndex(ASInt32 codePage);
struct CMapRomanRange {
  ASUns16 firstCode, lastCode, firstCID;
};
const CMapRomanRange* CollectionRomanCIDRanges(const char* collection, ASInt32* count);

// ---------------------------------------------------------------------------
// Conversion

enum : ASInt32 { kCMapConvDone = 0, kCMapConvBadCode = 1, kCMapConvNoMemory = 2 };

ASInt32 CMapConvert(CMapRec* cmap, const ASUns8* src, ASInt32 srcLength, ASUns8* dst,
                    ASInt32 dstSize, ASInt32* status);
ASInt32 CMapConvertTwoStep(CMapRec* first, CMapRec* second, const ASUns8* src, ASInt32 srcLength,
                           ASUns8* dst, ASInt32 dstSize, ASInt32* status);
// Status 0 done, 5 bad code, 4 no memory.
ASInt32 CMapPairConvert(const CMapPair* pair, const ASUns8* src, ASInt32 srcLength, ASUns8* dst,
                        ASInt32 dstSize, ASInt32* status);
ASInt32 CMapConvertRuns(CMapRec* cmap, const ASUns8** cursor, const ASUns8** records,
                        ASInt16* remaining, ASInt16* fontNumber, ASUns8* out, ASUns8* outRecords,
                        ASInt16* outSize, ASInt16* outCount, ASInt32 maxCodes,
                        ASInt32 recordPerByte);
ASInt32 CMapConvertRunsTwoStep(CMapRec* first, CMapRec** second, const ASUns8** cursor,
                               const ASUns8** records, ASInt16* remaining, ASInt16* fontNumber,
                               ASUns8* out, ASUns8* outRecords, ASInt16* outSize,
                               ASInt16* outCount, ASInt32 maxCodes, ASInt32 recordPerByte,
                               ASInt32 maxCID);

// PDFDocEncoding with the ligature marks -2 ("fi") and -1 ("fl").
ASInt32 RomanByteToUnicode(ASUns8 byte);
ASUns8 UnicodeToRomanByte(ASUns16 ch, ASBool* unmappable);
ASInt32 RomanBytesToUCS2(const ASUns8* src, ASInt32 srcLength, ASUns8* dst, ASInt32 dstSize);
ASInt32 UCS2ToRomanBytes(ASInt32 srcByteCount, const ASUns8* src, ASUns8* dst, ASInt32 dstSize,
                         ASBool* unmappable);

// Code-page masks.
enum : ASUns32 {
  kCP932 = 0x0001, kCP936 = 0x0002, kCP949 = 0x0004, kCP950 = 0x0008,
  kCP1250 = 0x0010, kCP1251 = 0x0020, kCP1252 = 0x0040, kCP1253 = 0x0080,
  kCP1254 = 0x0100, kCP1255 = 0x0200, kCP1256 = 0x0400, kCP1257 = 0x0800,
  kCP1258 = 0x1000, kCP874 = 0x2000, kCPAny = 0xFFFF,
};
ASUns32 InstalledCodePages();
ASInt32 CodePageChoose(ASUns32 mask);
ASInt32 CodePagesForChar(ASUns32 ch, ASUns32* mask);
ASInt32 CommonCodePageRun(const ASUns16* chars, ASInt32 count, ASUns32* mask,
                          ASInt32 useInstalled);

// ---------------------------------------------------------------------------
// Text scanners and glyph-name resources

enum : ASUns16 {
  kCharLetter = 0x0002, kCharCapital = 0x0004, kCharDigit = 0x0008, kCharSymbol = 0x0010,
  kCharHyphen = 0x0020, kCharSpace = 0x0100, kCharComma = 0x0200, kCharPeriod = 0x0400,
  kCharPunctuation = 0x8000, kCharNoData = 0x1000,
};

struct CMapClassRange {
  ASUns16 charClass, firstCID, lastCID;
};
// Rows of a standard collection's classes (by its registry-ordering text); null and 0 otherwise.
const CMapClassRange* CollectionClassRanges(const char* collection, ASInt32* count);

struct TextScanner;
struct TextScannerProcs {
  ASInt32 (*TextLength)(TextScanner* scanner, const ASUns8* text);
  const ASUns8* (*ScanToSeparator)(TextScanner* scanner, const ASUns8** cursor,
                                   ASInt32* remaining, ASInt32* count, ASInt32 mode);
  ASBool (*IsSpace)(TextScanner* scanner, const ASUns8* bytes, ASInt32 available);
  ASInt32 (*LastCodeOffset)(TextScanner* scanner, const ASUns8* text, ASInt32 length);
  void (*Destroy)(TextScanner* scanner);
  ASBool (*IsPunctuation)(TextScanner* scanner, const ASUns8* bytes, ASInt32 available);
  ASBool (*IsWordOrSpace)(TextScanner* scanner, const ASUns8* bytes, ASInt32 available);
};
struct TextScanner {
  const TextScannerProcs* procs;
};
// The registry of the thread's class tables.
struct CMapClassRegistry;

// Raises 0x40000002 without memory.
TextScanner* ByteScannerNew(ASUns8 separator);
// decoder is borrowed; registry null means the thread's.
TextScanner* TextScannerNew(CMapRec* decoder, CosObj encodingObj, ASAtom collection,
                            CMapClassRegistry* registry);
// The class of the code at bytes (0x1000 when the scanner has no class data).
ASUns16 TextScannerCodeClass(TextScanner* scanner, const ASUns8* bytes, ASInt32 available);

// 256 glyph names (atom texts) of a module resource, or null when it is missing; free with
// ASFree.
const char** GlyphNameTableFromResource(ASInt32 index);
// The same over a text already loaded.
const char** GlyphNameTableFromText(const char* text, ASInt32 length);
