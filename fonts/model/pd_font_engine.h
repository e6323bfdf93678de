// Engine object holders and accessors of the font binding: every engine object is held by a
// CKVObjectRef with one reference; an operation given a holder by value releases it; a failing
// engine procedure leaves out-values empty and becomes the thread's pending binder error.
#pragma once

#include "fonts/model/pd_font.h"
#include "frame/binder/tessel_holders.h"
#include "frame/fontengine/kv_client.h"

// Holder constructors: empty when the interface is unavailable, the maker fails or AddRef fails.
CKVObjectRef KVEncodingNewPredefined(ASInt32 which);
CKVObjectRef KVEncodingNewFromCMap(KVObject cmap);
// 256 glyph names; with trueType the names are looked up through the TrueType cmaps.
CKVObjectRef KVEncodingNewFromGlyphNames(const char* const* names, ASBool trueType);
// -1 selects any platform, encoding, format or language.
CKVObjectRef KVEncodingNewFromCmap(ASInt32 platform, ASInt32 encoding, ASInt32 format,
                                   ASInt32 language);
// A base encoding or CMap (may be empty) and its flag, 256 glyph names (or null) and their
// TrueType-lookup flag, a cmap selection (-1 any) and a last flag.
CKVObjectRef KVEncodingNewInstance(const CKVObjectRef& base, ASBool baseFlag,
                                   const char* const* names, ASBool trueType, ASInt32 platform,
                                   ASInt32 encoding, ASInt32 format, ASInt32 language, ASBool flag);
CKVFamily KVFamilyRef(KVObject family);
CKVObjectRef KVFamilyListNew(const CKVFontSet& set, ASInt32 option);
CKVFamily KVFamilyListGetNth(const CKVObjectRef& list, ASInt32 index);
CKVObjectRef KVComponentFontsNew();
Tessel_NT_MT::CKVFontDict KVFontNewSynthetic(CKVObjectRef base, ASInt32 style, ASInt32 number,
                                             float boldness, float slant, CKVObjectRef values);
Tessel_NT_MT::CKVFontDict KVFontNewComposite(CKVObjectRef components, CKVObjectRef values);
CKVObjectRef KVRasterWarningRef(KVObject warning);

// Accessors.
// Copies the font name byte by byte up to and including the terminator; true when the
// terminator was copied.
ASBool KVFontDictCopyFontName(Tessel_NT_MT::CKVFontDict font, char* buffer, ASInt32 size);
// The name in the host encoding; true when the engine gave it and the buffer holds more than one
// character.
ASBool KVFontDictCopyFullName(Tessel_NT_MT::CKVFontDict font, char* buffer, ASInt32 size);
ASBool KVFontDictCopyStyleName(Tessel_NT_MT::CKVFontDict font, char* buffer, ASInt32 size);
ASBool KVFontDictCopyFamilyName(Tessel_NT_MT::CKVFontDict font, char* buffer, ASInt32 size);
ASInt32 KVFontGetWritingScript(const Tessel_NT_MT::CKVFontDict& font);
ASInt32 KVFontGetNumCodePages(const Tessel_NT_MT::CKVFontDict& font);
ASInt32 KVFontGetNthCodePage(const Tessel_NT_MT::CKVFontDict& font, ASInt32 n);
Tessel_NT_MT::CTesselStringAtom KVFontGetNthDefaultT1GlyphName(
    const Tessel_NT_MT::CKVFontDict& font, ASInt32 code);
CTesselSharedBuffer KVFontGetFontID(const Tessel_NT_MT::CKVFontDict& font);
Tessel_NT_MT::CTesselStringAtom KVEncodingGetNthName(const CKVObjectRef& encoding, ASInt32 code);
void KVFontValuesSetWritingScript(const CKVObjectRef& values, ASInt32 script);
void KVFontValuesSetWinLOGFONT(const CKVObjectRef& values, const KVLogFontA* logFont);
// The held object with a reference for the caller, or null when AddRef fails.
KVObject KVObjectRefTake(const CKVObjectRef& ref);
ASBool KVFontInstanceGetBBox(const CKVObjectRef& instance, float box[4]);
ASInt32 KVRasterWarningGetGlyphID(const CKVObjectRef& warning);
CKVObjectRef KVRasterWarningGetInstance(const CKVObjectRef& warning);
CKVObjectRef KVRasterWarningGetPSFontGenerator(const CKVObjectRef& warning);
// The raster warning of an engine error (component "KV", type bits 0 to 2), else empty.
CKVObjectRef KVErrorGetRasterWarning(TesselErr error);
// A new reference to an engine error; null for any other error.
TesselErr KVErrorCopyIfEngine(TesselErr error);

// Engine font description.
struct PDFontEngineStyle {
  ASUns32 flags;  // descriptor flags & 0x30042
  ASInt16 stemV, capHeight, xHeight;
  float italicAngle;
};
struct PDFontEngineDesc {
  ASInt32 version;  // kPDFontEngineDescVersion
  ASInt32 fontHandle;
  KVObject engineFont;  // borrowed
  float box[4];         // the font box / 1000, second and fourth negated
  ASInt16 ascent, descent;
  const char* typeName;  // "TrueType" or "Type1"
};
constexpr ASInt32 kPDFontEngineDescVersion = 256;
// Always releases the engine font reference; a null handle or record does nothing.
void PDFontFillEngineDesc(PDFont font, ASInt32 fontHandle, CKVObjectRef engineFont,
                          PDFontEngineStyle* style, PDFontEngineDesc* desc);

// UTF-16 (host byte order) to the host encoding into size bytes and back into size units;
// both terminate and return the length written.
ASInt32 HostTextFromUnicode(const ASUns16* text, char* out, ASInt32 size);
ASInt32 HostTextToUnicode(const char* text, ASUns16* out, ASInt32 size);

// Windows logical fonts with UTF-16 and host-encoded face names.
struct KVLogFontW {
  ASInt32 height, width, escapement, orientation, weight;
  ASUns8 italic, underline, strikeOut, charSet, outPrecision, clipPrecision, quality,
      pitchAndFamily;
  ASUns16 faceName[32];
};
static_assert(sizeof(KVLogFontW) == 92);
void LogFontWideToNarrow(const KVLogFontW* wide, KVLogFontA* narrow);
void LogFontNarrowToWide(const KVLogFontA* narrow, KVLogFontW* wide);
