// Engine encodings for PDF fonts: the encoding key, the thread's cache of shared encodings, the
// builder that picks a predefined encoding, a cmap, a CMap or the font's glyph names, and the
// glyph-coverage checks of host TrueType fonts.
#pragma once

#include "fonts/model/pd_font.h"
#include "frame/fontengine/kv_client.h"

using Tessel_NT_MT::CKVFontDict;

// 20 bytes; keys are zero-filled before use, since comparisons take every byte.
struct PDFontEncodingKey {
  ASInt32 serial;
  ASInt32 encodingIndex;
  ASInt32 mode;
  ASInt32 cmapChoice;
  ASUns16 latin;
  ASUns8 pi;
  ASUns8 pad;
};
static_assert(sizeof(PDFontEncodingKey) == 20);

// Cmap choices of the key.
enum : ASInt32 {
  kCmapChoiceNone = 0,
  kCmapChoiceUnicode = 1,
  kCmapChoiceMac = 2,
  kCmapChoiceSymbol = 3,
  kCmapChoiceSymbolFont = 4,
};

void PDFontEncodingKeyMake(const CKVFontDict& engineFont, ASInt32 mode, PDFont font,
                           PDFontEncodingKey* key);
CKVObjectRef PDFontAcquireEngineEncoding(const PDFontEncodingKey& key, PDFont font, ASInt32 mode,
                                         const CKVFontDict& engineFont);
void PDFontReleaseEngineEncoding(const PDFontEncodingKey& key);
// The use count of a cached encoding, 0 when the key has none.
ASInt32 PDFontEngineEncodingUseCount(const PDFontEncodingKey& key);
CKVObjectRef PDFontBuildEngineEncoding(PDFont font, const CKVFontDict& engineFont, ASInt32 mode,
                                       ASBool* shareable);
CKVObjectRef KVEncodingFromGlyphNames(PDFont font, const CKVFontDict& engineFont,
                                      const char* const* names);
// -1 matches anything.
ASBool KVFontHasCmap(const CKVFontDict& engineFont, ASInt32 platform, ASInt32 encoding,
                     ASInt32 format, ASInt32 language);
ASBool KVFontCheckMacGlyphs(const CKVFontDict& engineFont, ASInt32 mode, PDFont font);
ASBool KVFontHasTextGlyphs(const CKVFontDict& engineFont, PDFont font);
ASBool KVFontInstanceMapsAll(const CKVObjectRef& instance, const ASUns8* bytes, ASInt32 count,
                             ASInt32 notdefGlyph);
// The dingbat font's glyph names at their standard codes, in code order.
struct PDFontDingbatName {
  ASInt32 code;
  const char* name;
};
constexpr ASInt32 kPDFontDingbatCount = 202;
extern const PDFontDingbatName kPDFontDingbatNames[kPDFontDingbatCount];
// The Pi font's glyph name at a standard code ("space" where no dingbat sits; null outside 0-255).
const char* PDFontPiGlyphName(ASInt32 code);
// The standard code of a dingbat name, or -1.
ASInt32 PDFontDingbatCode(const char* name);
// The name of the engine font that serves the dingbat font.
constexpr char kPDFontPiFontName[] = "Vorlinth";
// The engine encoding of a ZapfDingbats font: its names, turned into the Pi font's when the Pi
// font serves it.
CKVObjectRef PDFontBuildPiEncoding(PDFont font, const CKVFontDict& engineFont, ASBool* shareable);

// The thread's cache entries freed (thread stop).
void PDFontEngineEncodingsFree();
