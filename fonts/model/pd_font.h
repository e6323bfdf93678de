// PDF font records of a document: acquisition, names, boxes, warnings and accessors; encoding
// tables; glyph widths of simple and CID fonts; descriptor metrics.
#pragma once

#include <cstddef>

#include "cos/cos.h"
#include "support/core/as_containers.h"
#include "support/core/as_fixed.h"
#include "support/core/as_functable.h"
#include "support/core/as_types.h"

struct _t_PDDoc;
using PDDoc = _t_PDDoc*;
struct DocResourcesRec;
struct CMapRec;
struct TextScanner;
struct PDFontMetricsRec;
struct PDFontEncodingTable;

// ---------------------------------------------------------------------------
// Records

// Flag bits of a font record.
enum : ASUns32 {
  kPDFontCode13 = 0x1,
  kPDFontCode10 = 0x2,
  kPDFontCode32 = 0x4,
  kPDFontSubstituted = 0x8,
  kPDFontCode9 = 0x20,
  kPDFontCode0 = 0x40,
  kPDFontExportFailed = 0x200,
  kPDFontNotEmbeddedOverride = 0x400,
  kPDFontExported = 0x800,
  kPDFontEmptyType3Box = 0x2000,
  kPDFontEngineBuilt = 0x4000,
  kPDFontEmbeddedCached = 0x10000,
  kPDFontNotEmbeddedCached = 0x20000,
  kPDFontEngineStandsIn = 0x40000,
  kPDFontEngineProperty10 = 0x80000,
  kPDFontEngineReleaseMask = 0x5180,
};

// Descriptor flag bits.
enum : ASUns32 {
  kPDFontFixedPitch = 0x1,
  kPDFontSerif = 0x2,
  kPDFontSymbolic = 0x4,
  kPDFontNonsymbolic = 0x20,
  kPDFontItalic = 0x40,
  kPDFontForceBold = 0x40000,
};

// Font-model errors.
constexpr ASErrorCode kPDErrBadFont = 0x20030001;
constexpr ASErrorCode kPDErrBadStdMetrics = 0x20030006;
constexpr ASErrorCode kPDErrBadCIDWidths = 0x20030020;
constexpr ASErrorCode kPDErrCMapCorrupt = 0x2003003C;
constexpr ASErrorCode kPDErrCMapMissing = 0x20030055;
constexpr ASErrorCode kPDErrBadType3Matrix = 0x20040002;
constexpr ASErrorCode kPDErrFontSubstituted = 0x40030032;
constexpr ASErrorCode kPDErrNotYetAvailable = 0x400A0013;

// Font warnings (codes of the document-model error system).
enum : ASErrorCode {
  kPDFontWarnBadFont = 1,
  kPDFontWarnBadFlags = 30,
  kPDFontWarnBadBBox = 31,
  kPDFontWarnBadWidths = 32,
};

struct PDCIDMetricsHold;
struct PDSimpleWidthsHold;

struct PDFontRec {
  ASInt32 engineFont;
  ASAtom subtype;
  ASAtom name;
  ASUns16 listIndex;
  ASInt32 encodingIndex;
  ASUns8 style;
  ASUns8 synthStyle;
  ASUns16 charSetKind;
  ASInt32 decoderSlot;
  ASUns32 flags;
  ASInt32 type3Slot;
  ASInt16 missingWidth;
  ASUns8 substituteByte;
  const char* aliasName;  // interned in the resources' pool
  void* clientData;       // the PostScript side's; never read or freed here
  ASFixedRect bbox;       // em units
  PDFontMetricsRec* metrics;
  PDDoc doc;
  DocResourcesRec* owner;
  ASInt32 useCount;
  CosObj fontDict;
  ASUns16 wMode;
  ASUns16 codeKind;
  ASUns16 descendantCount;
  PDFontRec** descendants;  // owned (Type 0)
  ASAtom registryOrdering;
  PDFontEncodingTable* toUnicode;
  ASInt32 cidToGIDState;
  void* cidToGIDTable;
  ASInt32 script;
  ASUns16 converterValue;
  ASInt32 embeddedState;
  ASInt32 validated;
  ASUns16 codesRemapped;  // codes shown are rewritten for a temporary GDI font
  // The name a PostScript job knows the font by when it differs from the font's own name
  // (interned in the resources' pool), or null.
  const char* psName;
  // A CID font's width tables, built once and kept while the document's resources live: the
  // document's decoder cache recycles decoders as pages go through more fonts than it keeps, and
  // rebuilding a large W array each time was most of a conversion. Owned; see PDFontCIDMetrics.
  PDCIDMetricsHold* cidMetrics;
  // A simple font's widths, kept for the same reason while the name, subtype and encoding they
  // were built for stay the font's. Owned; see PDFontSimpleWidths.
  PDSimpleWidthsHold* simpleWidths;
};
using PDFont = PDFontRec*;

ASUns16 PDFontAcquireFromCosObj(DocResourcesRec* resources, CosObj fontDict, const char* name);
PDFont PDFontFromCosObj(CosObj fontDict);
// Borrowed: no use is added.
PDFont DocResourcesRecGetFont(DocResourcesRec* resources, ASInt32 index);
PDFont PDFontAcquireByIndex(PDDoc doc, ASInt32 index);
void PDFontRelease(PDFont font);
void PDFontValidate(PDFont font);
void PDFontReload(PDFont font);
// The document's resources record (made with the document).
DocResourcesRec* PDDocGetResourcesRec(PDDoc doc);

ASAtom PDFontGetSubtype(PDFont font);
ASBool PDFontIsCIDFont(PDFont font);
ASAtom PDFontGetNameAtom(PDFont font);
// The font's PostScript name: the name set by PDFontSetPSName, else the font's own name.
ASInt32 PDFontGetName(PDFont font, char* buffer, ASInt32 size);
// Gives the font the name a PostScript job downloaded it under; null or the font's own name
// clears it. The name atom, and with it the engine font, stay as they are.
void PDFontSetPSName(PDFont font, const char* name);
ASInt32 PDFontGetBaseName(PDFont font, char* buffer, ASInt32 size);
ASUns16 PDFontGetListIndex(PDFont font);
PDDoc PDFontGetDoc(PDFont font);
ASInt16 PDFontGetCharSetKind(PDFont font);
ASInt32 PDFontGetEncodingIndex(PDFont font);
ASUns8 PDFontGetStyle(PDFont font);
ASUns8 PDFontGetSynthStyle(PDFont font);
void PDFontSetSynthStyle(PDFont font, ASUns8 style);
ASUns16 PDFontGetWMode(PDFont font);
ASUns16 PDFontGetCodeKind(PDFont font);
ASUns16 PDFontGetDescendantCount(PDFont font);
PDFont PDFontGetDescendant(PDFont font, ASInt32 n);
PDFont PDFontGetFirstDescendant(PDFont font);
ASAtom PDFontGetRegistryOrdering(PDFont font);
void PDFontGetBBox(PDFont font, ASFixedRect* rect);
void PDFontSetBBox(PDFont font, const ASFixedRect* rect);
ASRealRect PDFontGetRealBBox(PDFont font);
void PDFontGetBBox1000(PDFont font, ASFixedRect* rect);
ASBool PDFontHasEmptyBBox(PDFont font);
ASBool PDFontGetCode32Flag(PDFont font);
CosObj PDFontGetDescriptor(PDFont font);
ASAtom PDFontGetEncodingNameAtom(PDFont font);
// Borrowed atom text, or null.
const char* PDFontGetEncodingName(PDFont font);
ASBool PDFontHasEmbeddedCMap(PDFont font);
ASBool PDFontHasToUnicode(PDFont font);
ASInt32 PDFontGetAliasName(PDFont font, char* buffer, ASInt32 size);
void PDFontSetAliasName(PDFont font, const char* name);
// The host's substitute for the font: the alias name, interned in the document's pool; null
// clears it. Raises 0x40000003 for a null font.
void PDFontSetSubstituteName(PDFont font, const char* name);
void* PDFontGetClientData(PDFont font);
void PDFontSetClientData(PDFont font, void* data);
ASUns16 PDFontGetConverterValue(PDFont font);
void PDFontSetConverterValue(PDFont font, ASUns16 value);
ASBool PDFontSetNotEmbeddedOverride(PDFont font, ASBool on);
ASBool PDFontGetNotEmbeddedOverride(PDFont font);
void PDFontSetSubstituted(PDFont font, ASUns8 byte);
void PDFontClearSubstituted(PDFont font);
ASInt32 PDFontGetTextTranslation(PDFont font, ASUns8* byteOut);
void PDFontMarkProgramExported(PDFont font);
ASBool PDFontHasEngineFont(PDFont font);
ASBool PDFontGetEngineStandsIn(PDFont font);
ASInt32 PDFontGetEngineFont(PDFont font);
void PDFontReleaseEngineFont(PDFont font);
ASInt32 PDFontGetEngineStatus(PDFont font);

void PDDocRecordFontWarning(PDDoc doc, ASErrorCode code, const char* fontName);
ASInt32 PDMemoryReclaim(ASInt32 bytes);

// Operations of later font-model parts that the records call.
ASInt32 EngineFontBuild(PDFont font);
ASUns32 EngineFontClassify(ASInt32 engineFont);
void EngineFontReleaseHandle(ASInt32 engineFont);
ASBool PDFontFindProgram(PDFont font);
const char* const* EngineFontGlyphNames(ASInt32 engineFont);
ASInt32 PDFontIsEmbedded(PDFont font);
// The CJK font classification: true with the six class bytes when the name is known.
ASBool HostCJKClassify(const char* name, ASAtom registryOrdering, ASUns8 classOut[6]);

// ---------------------------------------------------------------------------
// Encoding tables

struct PDFontEncodingTable {
  CMapRec* decoder;
  TextScanner* scanner;
  CosObj encodingObj;
  ASUns16 useCount;
  ASInt32 encodingIndex;
  ASUns32 stamp;
  ASUns16 codeKind;
  ASUns16 charSetKind;
  ASInt16 hostCodes[256];
  ASInt16 pdfDocCodes[256];
  const char* glyphNames[256];
  ASInt16 baseIndex;
};

constexpr ASInt32 kPDPredefinedEncodingCount = 6;
enum : ASInt32 {
  kPDEncodingMacRoman = 0,
  kPDEncodingMacExpert = 1,
  kPDEncodingWinAnsi = 2,
  kPDEncodingStandard = 3,
  kPDEncodingPDFDoc = 4,
  kPDEncodingLatin1 = 5,
  kPDEncodingFirstCustom = 5,
};

// Thread start: the six predefined tables; false when they cannot be made.
ASBool PDEncodingInitThreadTables();
ASBool PDFontEncodingsInit();

PDFontEncodingTable* PDFontAcquireEncodingTable(PDFont font);
// Borrowed; null when the font has no encoding.
PDFontEncodingTable* PDFontFindEncodingTable(PDFont font);
void PDFontReleaseEncodingTable(PDFontEncodingTable* table);
ASInt32 PDFontGetBaseEncodingIndex(PDFont font);
void PDFontBuildEncodingTable(PDFont font, PDFontEncodingTable* table, ASBool toUnicode);

const char** PDFontAcquireGlyphNames(PDFont font);
void PDFontReleaseGlyphNames(const char** names);
const char** PDAcquirePredefinedGlyphNames(ASInt32 index);
const char** PDAcquireLatin1GlyphNames();
// Borrowed per-thread arrays.
const char* const* PDGetStandardGlyphNames();
const char* const* PDGetHostGlyphNames();
const char** PDGetPDFDocGlyphNames();
const char** PDFontGetBaseGlyphNames(PDFont font);
// PDFDocEncoding bytes to host bytes through the thread's PDFDocEncoding table; a byte without a
// host code becomes a space. data and out may be the same.
void PDTextBytesToHost(const ASUns8* data, ASUns8* out, ASInt32 length);

void PDFontCodeArrayToHost(PDFont font, const ASInt16* perCode, ASInt16* out);
ASBool PDFontTranslateToHost(PDFont font, const ASUns8* codes, ASUns8* out, ASInt32 n);
ASInt16* PDFontAcquireHostCodes(PDFont font);
void PDFontReleaseHostCodes(ASInt16* codes);
void PDFontTranslateToPDFDoc(PDFont font, const ASUns8* codes, ASUns8* out, ASInt32 n);

// A font's glyph names (one use held) and the base names of its encoding.
class PDFontEncodingArray {
 public:
  PDFontEncodingArray(PDFont font, ASBool withBase);
  PDFontEncodingArray(PDFont font, ASInt32 engineFont, ASBool useEngine);
  ~PDFontEncodingArray();
  PDFontEncodingArray(const PDFontEncodingArray&) = delete;
  PDFontEncodingArray& operator=(const PDFontEncodingArray&) = delete;
  const char** names = nullptr;
  const char* const* base = nullptr;
};

// ---------------------------------------------------------------------------
// Glyph widths

struct PDFontWidths {
  ASInt16 first;
  ASInt16 last;
  ASFixed widths[256];  // em units
};

struct PDCIDVerticalMetrics {
  ASFixed w1y, vx, vy;
};

struct PDCIDMetrics {
  ASFixed defaultWidth;
  ASFixed defaultVY;
  ASFixed defaultW1Y;
  ASHashTable* wMap;   // CID -> width
  ASHashTable* w2Map;  // CID -> PDCIDVerticalMetrics
};

PDFontWidths* PDFontBuildWidths(PDFont font);
void PDFontWidthsFree(PDFontWidths* widths);
ASFixed* PDFontStandardWidths(PDFontWidths* widths, const char* name, PDFont font);
PDCIDMetrics* PDCIDMetricsBuild(PDFont font);
void PDCIDMetricsFree(PDCIDMetrics* metrics);
// The CID font's width tables, built on first use and owned by the font: borrowed. Tables a
// reload retired stay readable (a decoder in use may hold them) until the font's parts are freed.
PDCIDMetrics* PDFontCIDMetrics(PDFont font);
void PDFontRetireCIDMetrics(PDFont font);
void PDFontFreeCIDMetrics(PDFont font);
// Borrowed: the font's widths, built on first use and again when its name, subtype or encoding
// changed; valid until the next call for the font or its reload. Raises as PDFontBuildWidths.
const PDFontWidths& PDFontSimpleWidths(PDFont font);
void PDFontFreeSimpleWidths(PDFont font);
ASHashTable* PDCIDWidthMap(ASAtom key, CosObj fontDict, PDFont font);
ASFixed PDCIDGetWidth(ASUns16 cid, ASBool* notFoundOut, const PDCIDMetrics* metrics);
void PDCIDGetVerticalMetrics(ASUns16 cid, ASFixed* w1yOut, const PDCIDMetrics* metrics,
                             ASFixedPoint* originOut);
ASBool PDCIDWidthMapFill(CosObj fontDict, ASAtom key, ASHashTable* map);
ASHashTable* PDCIDWidthMapNew(ASAtom key);
ASFixed PDFontCheckNumber(PDFont font, CosObj number);
ASInt32 PDFontGetWidths(PDFont font, ASInt16* out);
ASFixed* PDFontGetWidthsArray(PDFont font);
ASFixed* PDFontGetWidthsRecord(PDFont font, ASInt16* firstOut, ASInt16* lastOut);

// The text decoder (built by the decoders' part): what the width queries read of it.
struct PDFontDescendantMetrics {
  ASInt32 simple;  // 1: PDFontWidths, 0: PDCIDMetrics
  void* metrics;
};
struct PDFontDescendantTable {
  ASUns16 count;
  ASUns16 wMode;
  PDFontDescendantMetrics* entries;
};
struct PDFontTextDecoder;
// The decoder's operations in slot order; ReleaseDecoder (slot 6) drops one use.
struct PDFontTextDecoderProcs {
  void (*slots[6])();
  void (*ReleaseDecoder)(PDFontTextDecoder* decoder);
};
struct PDFontTextDecoder {
  const PDFontTextDecoderProcs* procs;
  ASInt32 useCount;
  PDFont font;
  PDFontEncodingTable* table;
  void* metrics;  // PDFontWidths (simple fonts) or PDFontDescendantTable (Type 0)
  ASAtom name;
  ASAtom subtype;
  ASInt32 encodingIndex;
  ASInt32 score;
};
// The font's cached decoder; no use added.
PDFontTextDecoder* PDFontGetTextDecoder(PDFont font);

// ---------------------------------------------------------------------------
// Descriptor metrics

struct PDFontMetrics {
  ASUns32 flags;
  ASFixedRect bbox;  // glyph units
  ASInt16 missingWidth;
  ASInt16 stemV;
  ASInt16 stemH;
  ASInt16 capHeight;
  ASInt16 xHeight;
  ASInt16 ascent;
  ASInt16 descent;
  ASInt16 leading;
  ASInt16 maxWidth;
  ASInt16 avgWidth;
  ASInt16 italicAngle;
  ASUns8 classBytes[6];  // family class, subclass, family kind, serif style, weight, proportion
  ASInt16 derivedOrigin;
  ASInt16 reserved;
};
static_assert(sizeof(PDFontMetrics) == 52);

struct PDFontMetricsRec {
  ASUns16 useCount;
  PDFontMetrics main;
  ASHashTable* fdMap;  // FD key atom -> PDFontMetrics, or null
};

struct PDFontClassRecord {
  ASUns16 collection;
  ASUns8 familyClass, subclass, familyKind, serifStyle, weight, proportion;
};

PDFontMetricsRec* PDFontAcquireMetricsRec(PDFont font);
void PDFontGetMetrics(PDFont font, ASAtom key, void* out, ASInt32 size);
void PDFontGetDefaultMetrics(PDFont font, void* out, ASInt32 size);
ASUns32 PDFontGetDescriptorFlags(PDFont font);
// Writes the block's Flags and eleven 16-bit metrics (offsets 0 and 20 to 41 of a
// PDFontMetrics) into the font's FontDescriptor and its cached metrics; a null block writes
// zeros. Raises 0x40000003 for a size below 52 and for a Type 3 font.
void PDFontSetFDMetrics(PDFont font, const void* metrics, ASInt32 size);
// The font's FontDescriptor; a new indirect one is made and stored when it has none.
CosObj PDFontAcquireFD(PDFont font);
// The FontMatrix of a Type 3 font as 16.16 values; 0x40000003 for other fonts.
void PDFontGetType3Matrix(PDFont font, ASFixedMatrix* matrix);
CosObj PDFontGetCosObj(PDFont font);
ASBool PDFontClassIsRoundedOrTypewriter(const PDFontClassRecord* record);
ASBool PDFontClassIsSans(const PDFontClassRecord* record);

// ---------------------------------------------------------------------------
// Published entries: the operation at a selector of "PDModel", "CoreTool" or "QorlPriv" that
// the font records give, or null.
ASFuncTableProc PDFontModelEntry(ASUns32 selector);
ASFuncTableProc PDFontCoreToolEntry(ASUns32 selector);
ASFuncTableProc PDFontQorlPrivEntry(ASUns32 selector);

// Whether the codes shown with the font are remapped for a temporary GDI font.
void PDFontSetCodesRemapped(PDFont font, ASBool flag);
ASBool PDFontGetCodesRemapped(PDFont font);
