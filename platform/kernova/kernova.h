// Stand-in for the font engine Kernova (FreeType inside): its start and stop entries, the proc
// signatures of the engine's named interfaces, and test hooks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/tessel/tessel.h"

// Ordinal 1: starts the engine with the binder's get-proc function and three option words;
// non-zero on success.
int32_t KernovaStart(TesselGetProcFn getProc, int32_t cacheOption, int32_t option2,
                     int32_t option3);
// Ordinal 3.
int32_t KernovaStop();

// ---- Proc signatures of the engine's named interfaces ----
// Engine objects are opaque and counted through "KVBaseInterface". Procs that make something take
// the output address (set to null first) and return an error object of the binder, null on
// success; the text and text-list creators take it last, everything else first.
using KVObject = void*;

using KVBaseAddRefProc = int32_t (*)(KVObject object);  // 0: the reference was refused
using KVBaseReleaseProc = void (*)(KVObject object);

using KVNewTextProcV3 = TesselErr (*)(KVObject font, void* callbacks, int32_t layout1,
                                      int32_t layout2, KVObject* out);
// A text over a font instance (its font, matrix and encoding); callbacks as NewText's.
using KVNewTextFontInstanceProcV3 = KVNewTextProcV3;
// NewCPText lays out UTF-16 text in host order through the font's Unicode cmap, as NewText does
// with codes: the same arguments.
using KVNewTextCPProcV2 = KVNewTextProcV3;
using KVNewTextListProc = TesselErr (*)(KVObject fontInstance, void* callbacks, int32_t count,
                                        KVObject* out);
using KVNewTextListEmptyProc = TesselErr (*)(KVObject* out);

using KVFontDictNewFontProc = TesselErr (*)(KVObject* out, TesselContainer dataStore,
                                            KVObject options, KVObject fontSet, int32_t flags);
// NewFont's flags: the store can be read again from its first block for as long as it lives. The
// engine then keeps the store rather than its bytes while the font's face is closed.
enum : int32_t { kKVNewFontStoreRereadable = 1 };
using KVFontDictNewFauxFontProc = TesselErr (*)(KVObject* out, KVObject fontValues,
                                                KVObject fontSet);
using KVFontDictNewSyntheticFontProc = TesselErr (*)(KVObject* out, KVObject base, float boldness,
                                                     float slant, int32_t style);
using KVFontDictNewCompositeFontProc = TesselErr (*)(KVObject* out, KVObject components,
                                                     KVObject encoding, int32_t flags);
// A copy sharing the font's program, named and described by the values (may be null).
using KVFontDictNewCopiedFontProc = TesselErr (*)(KVObject* out, KVObject font, KVObject values);
using KVFontDictGetFontNameProc = TesselErr (*)(KVObject font, TesselAtom* out);
// Family, style and full name as UTF-16 units in host order into a buffer of size bytes,
// terminated; success is set to 1 when a name was written.
using KVFontDictGetNameTextProc = TesselErr (*)(KVObject font, char* buffer, int32_t size,
                                                uint8_t flag, uint8_t* success);
using KVFontDictGetPlatformMenuNameProc = TesselErr (*)(KVObject font, int32_t platform,
                                                        int32_t script, char* buffer, int32_t size,
                                                        uint8_t* success);
using KVFontDictGetROSProc = TesselErr (*)(KVObject font, TesselAtom* registry,
                                           TesselAtom* ordering, int32_t* supplement, uint8_t* has);
using KVFontDictGetNthComposedComponentProc = TesselErr (*)(KVObject font, int32_t n,
                                                            KVObject* out);
// A font program for a PDF document written into a binder stream: the glyphs listed (ids; a
// TrueType program keeps every id and empties the others), under the PostScript name given (null
// or empty: its own), CID-keyed when asked, at a design vector (may be null).
using KVFontDictStreamForPDFProc = TesselErr (*)(KVObject font, void* stream, const int32_t* glyphs,
                                                 int32_t count, const char* name, uint8_t cidKeyed,
                                                 const float* vector, int32_t vectorCount);
// Glyph access: the character sequences that reach each glyph of a font for a script, with the
// layout features on the way. A path's characters come as UTF-16BE (length: the bytes it takes,
// written when room allows), its features as tags (count: how many it has).
using KVGlyphAccessNewGlyphAccessProc = TesselErr (*)(KVObject* out, KVObject font,
                                                      uint32_t script);
using KVGlyphAccessGetNumAccessPathsProc = TesselErr (*)(KVObject access, int32_t glyph,
                                                         int32_t* count);
using KVGlyphAccessGetNthAccessPathProc = TesselErr (*)(KVObject access, int32_t glyph, int32_t n,
                                                        uint8_t* text, int32_t room,
                                                        int32_t* length, uint32_t* features,
                                                        int32_t featureRoom, int32_t* featureCount);
// The whole font file into a binder stream.
using KVFontDictStreamFontProc = TesselErr (*)(KVObject font, void* stream);
// A component font with the matrix of six values it is drawn with (null: identity) and the
// encoding its codes go through (may be null); the list takes references.
using KVComponentFontsAddProc = TesselErr (*)(KVObject components, KVObject font,
                                              const float* matrix6, KVObject encoding);

using KVEncodingNewFromPreDefProc = TesselErr (*)(KVObject* out, int32_t which);
using KVEncodingNewFromKVCMapProc = TesselErr (*)(KVObject* out, KVObject cmap);
using KVEncodingNewFromGlyphNamesProc = TesselErr (*)(KVObject* out, const char* const* names,
                                                      int32_t count, uint8_t flag);
using KVEncodingNewFromCodePageProc = TesselErr (*)(KVObject* out, int32_t codePage);
// -1 selects any platform, encoding, format or language.
using KVEncodingNewFromcmapProc = TesselErr (*)(KVObject* out, int32_t platform, int32_t encoding,
                                                int32_t format, int32_t language);
// A base (encoding or CMap, may be null) and its flag, up to 256 glyph names and their TrueType
// lookup flag, a cmap selection (-1 any) and a last flag.
using KVEncodingNewInstanceProc = TesselErr (*)(KVObject* out, KVObject base, uint8_t baseFlag,
                                                const char* const* names, uint8_t trueTypeNames,
                                                int32_t platform, int32_t encoding, int32_t format,
                                                int32_t language, uint8_t flag);

using KVPSFontGeneratorNewProc = TesselErr (*)(KVObject* out, void* stream, int32_t flags);

using KVFontSetNewProc = TesselErr (*)(KVObject* out, uint8_t flag);
using KVFontSetAddFontProc = TesselErr (*)(KVObject set, KVObject font, uint8_t flag);
using KVFontSetRemoveFontProc = TesselErr (*)(KVObject set, KVObject font);
using KVFontSetFindFontSimpleProc = TesselErr (*)(KVObject set, const char* name, int32_t options,
                                                  KVObject* font, TesselAtom* matched);
using KVFontSetFindFontProc = TesselErr (*)(KVObject set, const void* search, KVObject* font,
                                            TesselAtom* matched);
// The ID is the font's "path#index".
using KVFontSetFindFontByIDProc = TesselErr (*)(KVObject set, const char* id, KVObject* font,
                                                int32_t reserved);
using KVFontSetFindCMapProc = TesselErr (*)(KVObject set, const char* name, KVObject* cmap,
                                            int32_t reserved);
// A CMap's name, and its writing direction (0 horizontal, 1 vertical).
using KVCMapGetNameProc = TesselErr (*)(KVObject cmap, TesselAtom* out);
using KVCMapGetWritingDirectionProc = TesselErr (*)(KVObject cmap, int32_t* out);
// The CMap of a CMap encoding with a reference for the caller; null for other encodings.
using KVEncodingGetCMapProc = TesselErr (*)(KVObject encoding, KVObject* out);
// Registers font folders of a file system: count paths (second paths may be null).
using KVFontSetAddDirectoriesProc = TesselErr (*)(KVObject set, int32_t count,
                                                  const char* const* paths,
                                                  const char* const* secondPaths, int32_t flag,
                                                  int32_t kind);

using KVFamilyGetNthFontProc = TesselErr (*)(KVObject family, int32_t n, KVObject* out);

// A Windows logical font: 60 bytes of 32-bit fields, whatever the pointer width.
struct KVLogFontA {
  int32_t height, width, escapement, orientation, weight;
  uint8_t italic, underline, strikeOut, charSet, outPrecision, clipPrecision, quality,
      pitchAndFamily;
  char faceName[32];
};
static_assert(sizeof(KVLogFontA) == 60);

// Font kinds (technologies).
enum : int32_t {
  kKVTechType1 = 0,
  kKVTechTrueType = 1,
  kKVTechCID = 2,
  kKVTechOther = 3,
  kKVTechComposite = 4,
  kKVAnyKind = 0x40000000,
};
// Font types (GetFontType): the program's kind, or kKVFontTypeNoEmbedding when its licence
// forbids embedding; the OpenType kinds may be embedded whole.
enum : int32_t {
  kKVFontTypeType1 = 0,
  kKVFontTypeTrueType = 1,
  kKVFontTypeCID = 2,
  kKVFontTypeComposite = 3,
  kKVFontTypeNoEmbedding = 4,
  kKVFontTypeOpenTypeCFF = 5,
  kKVFontTypeOpenTypeCID = 7,
};
// Permission bits (bit n is the value 2^n): outlines usable, embedding allowed, subsetting allowed.
enum : int32_t { kKVPermOutlines = 2, kKVPermEmbed = 4, kKVPermSubset = 8 };
// Predefined encodings; GetWhichPreDefined answers kKVEncodingIdentity for an encoding over an
// Identity CMap.
// kKVEncodingUnicode: Unicode characters through the font's Unicode cmap, the target of
// glyph-to-Unicode translators (their codes are UTF-16BE).
// kKVEncodingWinAnsiCodes: one-byte WinAnsiEncoding codes for a font that lists code page 1252 or
// the Macintosh Roman cmap, the built-in encoding for others.
enum : int32_t {
  kKVEncodingBuiltin = 0,
  kKVEncodingWinAnsi = 2,
  kKVEncodingWinAnsiCodes = 3,
  kKVEncodingIdentity = 6,
  kKVEncodingUnicode = 12
};
using KVEncodingGetWhichPreDefinedProc = TesselErr (*)(KVObject encoding, int32_t* which);

using KVFontDictGetInt32Proc = TesselErr (*)(KVObject font, int32_t* out);
using KVFontDictGetNthInt32Proc = TesselErr (*)(KVObject font, int32_t n, int32_t* out);
using KVFontDictGetFontTechnologyProc = KVFontDictGetInt32Proc;
using KVFontDictGetPermissionsProc = KVFontDictGetInt32Proc;
using KVFontDictGetWritingScriptProc = KVFontDictGetInt32Proc;
using KVFontDictGetNumCodePagesProc = KVFontDictGetInt32Proc;
using KVFontDictGetNthCodePageProc = KVFontDictGetNthInt32Proc;
using KVFontDictGetNumGlyphsProc = KVFontDictGetInt32Proc;
using KVFontDictGetNotdefGlyphIDProc = KVFontDictGetInt32Proc;
using KVFontDictGetNumAvailablecmapsProc = KVFontDictGetInt32Proc;
using KVFontDictGetWeightClassProc = KVFontDictGetInt32Proc;
using KVFontDictGetStyleProc = KVFontDictGetInt32Proc;
using KVFontDictGetNumComposedComponentsProc = KVFontDictGetInt32Proc;
using KVFontDictHasOutlinesProc = TesselErr (*)(KVObject font, uint8_t* out);
using KVFontDictGetFontTypeProc = KVFontDictGetInt32Proc;
using KVFontDictGetDefaultDesignVectorProc = TesselErr (*)(KVObject font, float* vector,
                                                           uint8_t* set);
using KVFontDictUsesStandardEncodingProc = TesselErr (*)(KVObject font, uint8_t* out);
using KVFontDictHasPropRomanProc = TesselErr (*)(KVObject font, uint8_t* out);
using KVFontDictGetNthAvailablecmapProc = TesselErr (*)(KVObject font, int32_t n, int32_t* platform,
                                                        int32_t* encoding, int32_t* format,
                                                        int32_t* language);
// The ID as a new shared buffer of the binder (its bytes, no terminator).
using KVFontDictGetFontIDProc = TesselErr (*)(KVObject font, TesselSharedBuff* out);
using KVFontDictGetNthDefaultT1EncGlyphNameProc = TesselErr (*)(KVObject font, int32_t code,
                                                                TesselAtom* out);
using KVFontDictGetWinLOGFONTProc = TesselErr (*)(KVObject font, KVLogFontA* out);
using KVFontDictGetFontBBoxProc = TesselErr (*)(KVObject font, float* box4);
using KVFontDictGetShadowFontProc = TesselErr (*)(KVObject font, KVObject* out);
// Values a client keeps with a font dict under string-atom keys; GetValue of an undefined key
// fails and leaves 0.
using KVFontDictSetValueProc = TesselErr (*)(KVObject font, TesselAtom key, int32_t value);
using KVFontDictGetValueProc = TesselErr (*)(KVObject font, TesselAtom key, int32_t* out);
using KVFontDictIsKeyDefinedProc = TesselErr (*)(KVObject font, TesselAtom key, uint8_t* out);
using KVFontDictUndefineKeyProc = TesselErr (*)(KVObject font, TesselAtom key);
using KVFontValuesNewProc = TesselErr (*)(KVObject* out);
using KVFontValuesSetFontNameProc = TesselErr (*)(KVObject values, const char* name);
using KVFontValuesSetWritingScriptProc = TesselErr (*)(KVObject values, int32_t script);
// The description of the font the values describe: the descriptor's flags (bit 1: serif) and
// metrics and, for faux fonts, the encoding their codes go through (may be null; the values take
// a reference) and the advance of each code in 1/1000 em (0: the base face's advance).
struct KVFontDesc {
  int32_t flags;
  int16_t stemV, capHeight, xHeight;
  float italicAngle;
  KVObject encoding;
  int32_t widths[256];
};
using KVFontValuesSetFontDescProc = TesselErr (*)(KVObject values, const KVFontDesc* desc);
using KVFontValuesSetWinLOGFONTProc = TesselErr (*)(KVObject values, const KVLogFontA* logFont);
using KVComponentFontsNewProc = TesselErr (*)(KVObject* out);
using KVEncodingGetNthNameProc = TesselErr (*)(KVObject encoding, int32_t code, TesselAtom* out);
// What NewFontInstance's options point to (may be null: a horizontal instance).
struct KVFontInstanceOptions {
  int32_t writingDirection;  // 1: vertical
};
using KVFontInstanceNewFontInstanceProcV2 = TesselErr (*)(KVObject* out, KVObject font,
                                                          const float* matrix6, KVObject encoding,
                                                          const void* options);
using KVFontInstanceGetGlyphIDProc = TesselErr (*)(KVObject instance, uint32_t code,
                                                   int32_t* glyph);
// The number of glyph ids one code gives (1 for every font of this engine).
using KVFontInstanceGetNumGlyphIDsProc = TesselErr (*)(KVObject instance, uint32_t code,
                                                       int32_t* count);
// The glyphs of a string of codes, one 12-byte record (glyph id, two zero words) per code, into
// a shared buffer; codes past the buffer's room are not looked up. A code takes the bytes of the
// encoding's code space (one byte without a CMap).
using KVFontInstanceGetGlyphIDsProc = TesselErr (*)(KVObject instance, const uint8_t* bytes,
                                                    int32_t length, TesselSharedBuff glyphs);
// A glyph's box through the instance's matrix (glyph -1: the font's box). A vertical instance
// gives the glyph as it stands in a column, its box moved right by half the horizontal advance
// and down by the vertical origin's height (vmtx: top side bearing above the glyph's top; else
// the typographic ascender), so the two boxes' difference is the vertical origin.
using KVFontInstanceGetBBoxProc = TesselErr (*)(KVObject instance, int32_t glyph, float* box4);
// 0 horizontal, 1 vertical.
using KVFontInstanceGetWritingDirectionProc = TesselErr (*)(KVObject instance, int32_t* out);
// The horizontal advance of a code through the instance's matrix.
using KVFontInstanceGetWidthProc = TesselErr (*)(KVObject instance, uint32_t code, float* width);
// The matrix (six values) and the encoding (a reference for the caller; null when none) of the
// nth component of a composite font.
using KVFontDictGetNthComposedMatrixProc = TesselErr (*)(KVObject font, int32_t n, float* matrix6);
using KVFontDictGetNthComposedEncodingProc = TesselErr (*)(KVObject font, int32_t n, KVObject* out);
using KVFamilyListNewListProc = TesselErr (*)(KVObject* out, KVObject set, int32_t option);
using KVFamilyListGetNumFamsProc = TesselErr (*)(KVObject list, int32_t* count);
using KVFamilyListGetNthFamilyProc = TesselErr (*)(KVObject list, int32_t n, KVObject* out);
using KVFamilyGetNumFontsProc = TesselErr (*)(KVObject family, int32_t* count);
// The raster warning carried by an engine error (its info word); null when it is gone.
using KVRasterWarningRecoverableWarningProc = TesselErr (*)(int32_t info, KVObject* out);
using KVRasterWarningGetInstanceProc = TesselErr (*)(KVObject warning, KVObject* out);
using KVRasterWarningGetPSFontGeneratorProc = TesselErr (*)(KVObject warning, KVObject* out);
using KVRasterWarningGetGlyphIDProc = TesselErr (*)(KVObject warning, int32_t* glyph);
// Rescans the font set's folders that changed; changed is set to 1 when any did.
using KVFontSetSyncProc = TesselErr (*)(KVObject set, uint8_t* changed);
// Line metrics of the font's horizontal header in 1/1000 em: descent (negative below the
// baseline), ascent and line gap.
using KVFontDictGetHorizontalMetricsProc = TesselErr (*)(KVObject font, float* descent,
                                                         float* ascent, float* lineGap);
using KVFontDictGetComposedCFMAProc = TesselErr (*)(KVObject font, void* buffer, int32_t* size,
                                                    uint8_t* present);
// UTF-16 text (host-order units) into the bytes of the translator's code-page encoding; done is
// set to 1 when every unit had a code, length to the bytes the codes take.
using KVTranslatorTranslateEncodingProc = TesselErr (*)(KVObject translator, uint8_t* done,
                                                        const uint16_t* text, int32_t units,
                                                        uint8_t* codes, int32_t room,
                                                        int32_t* length);
// Methods of text objects that read back what they were made of.
using KVTextGetFontProc = TesselErr (*)(TesselContainer text, KVObject* font);
using KVTextGetCharMatrixProc = TesselErr (*)(TesselContainer text, float* matrix);
using KVTextGetGlyphsProc = TesselErr (*)(TesselContainer text, TesselSharedBuff* glyphs,
                                          int32_t* count);
using KVTextGetEncodingProc = TesselErr (*)(TesselContainer text, KVObject* encoding);
// Every other member the engine lists but does not answer takes no arguments and answers an
// error object: whoever calls one of them calls it through this type.
using KVUnpublishedProc = TesselErr (*)();

// ---- Text objects and text lists ----
// What NewText's callbacks argument points to (may be null): the glyph run a text object shows.
// NewText's layout1 is the text's kind, layout2 its vertical flag, and its font may be null.
// The text keeps a reference to the glyph buffer, so moving the records in it moves its glyphs.
struct KVTextGlyphRun {
  void* warningCallback;
  int32_t warningMask;
  void* warningCollector;
  float matrix[6];
  TesselSharedBuff glyphs;  // 12-byte records (glyph, h, v); may be null
  int32_t glyphCount;
  KVObject encoding;  // may be null
  const float* values;
  int32_t valueCount;
};
// What NewCPText's callbacks argument points to: UTF-16BE text (two bytes a unit, surrogate
// pairs joined) laid out one glyph a character through the font's Unicode cmap, without shaping.
// The text's records hold each glyph with its origin in text space (the advances through the
// matrix); its data-store block 0 ("GetBlock") is those records, 12 bytes each.
struct KVTextCharRun {
  float matrix[6];
  const uint8_t* text;
  int32_t length;  // bytes
};
// Text objects and text lists are binder containers. Client data attached to one under a key is
// also its container instance of that key; release is called when the object goes.
using KVTextAttachDataProc = TesselErr (*)(TesselContainer object, TesselAtom key, void* data,
                                           void (*release)(void* data));

// A text object's glyph outlines appended to a shared bezier path of
// the graphics manager; appended is set to 1 when any was. A font instance's text comes y up in
// the units of the instance's matrix; a text made over a font comes in the space of its glyph
// positions, its matrix mapping glyph space (running downward) there, as a page's glyph runs
// are. clip4 is a 16.16 rectangle, option the outline form (4: curves).
using KVTextGetOutlinesProc = TesselErr (*)(TesselContainer text, int32_t flags,
                                            const int32_t* clip4, int32_t option,
                                            TesselContainer path, uint8_t* appended);

// Test hooks.
// Interface members left out of the next starts' registration ("Interface/Member").
void KernovaTestDropMember(const char* interfaceAndMember);
// The next calls of a maker member ("NewFont", "NewFontInstance", ...) fail.
void KernovaTestFailMaker(const char* member);
// The next glyph lookup of a font instance fails with a raster warning (error type 1).
void KernovaTestRaiseRasterWarning(bool raise);
void KernovaTestClearHooks();
// The FreeType faces a font set (null: the process's host fonts) keeps open at most, and how
// many are open now; fonts whose face was closed open it again when they are used.
void KernovaTestSetOpenFaceLimit(KVObject fontSet, int32_t limit);
int32_t KernovaTestOpenFaces(KVObject fontSet);
// Live engine objects, and one line per live object (its kind and name) for audits.
int32_t KernovaTestLive();
const char* KernovaTestAudit();
// How many font files the last scan of the host folders read, the scan cache answering for the
// others.
int32_t KernovaTestHostFilesScanned();
// How many host folders the last scan of them listed, the scan cache answering for the others.
int32_t KernovaTestHostFoldersListed();
// A font file's faces read from its headers and through FreeType: 1 when both give the same
// names, families and kinds, 0 when they differ (the two readings in *report), -1 when the
// headers leave the file to FreeType.
int32_t KernovaTestQuickScan(const char* path, std::string* report);
// The kinds of the faces a folder scan reads from a font file's headers (the file's bytes); false
// when the headers leave the file to FreeType.
bool KernovaScanFontHeaders(const uint8_t* data, size_t size, std::vector<int32_t>* kinds);
// A Type 1 program as the generators write it into a job: the DSC comment lines of its own file
// made plain comments in its clear-text parts, its encrypted part as it was.
std::string KernovaQuietType1Comments(const std::string& program);
// A Type 1 program in 7-bit form, as generators given the 7-bit flag write it: the encrypted part
// in hexadecimal (64 digits a line) unless it is already, and bytes outside printable ASCII in
// the clear-text parts as octal escapes inside strings and comments.
std::string KernovaSevenBitType1(const std::string& program);

// What a text object was made of, as NewText received it (the glyphs as they are now).
struct KernovaTestGlyph {
  uint32_t glyph;
  float h, v;
};
struct KernovaTestText {
  KVObject font = nullptr;
  float matrix[6] = {};
  std::vector<KernovaTestGlyph> glyphs;
  int32_t glyphCount = 0;
  KVObject encoding = nullptr;
  std::vector<float> values;
  int32_t vertical = 0;
  int32_t kind = 0;
  void* warningCollector = nullptr;
  int32_t warningMask = 0;
};
// False for anything but a live text object.
bool KernovaTestTextOf(TesselContainer text, KernovaTestText* out);
// A text list's texts in AddText order (borrowed); empty for anything but a text list.
std::vector<TesselContainer> KernovaTestTextListItems(TesselContainer list);
