// Font names: resource paths, PostScript escaping, subset tags, style suffixes, standard and CJK
// name lists, collections and scripts, synthesized slant and the Identity tests of CID fonts.
// Every text operation works on NUL-terminated bytes in caller buffers.
#pragma once

#include "fonts/model/pd_font.h"
#include "platform/kernova/kernova.h"

// Script codes of the library.
enum : ASInt32 {
  kFontScriptRoman = 0,
  kFontScriptJapanese = 1,
  kFontScriptTradChinese = 2,
  kFontScriptKorean = 3,
  kFontScriptSimpChinese = 25,
  kFontScriptNone = 0x40000000,
};

// Synthesized styles and their suffixes.
enum : ASInt32 { kFontStyleNone, kFontStyleItalic, kFontStyleBold, kFontStyleBoldItalic };
extern const char* const kFontStyleSuffixes[4];

extern const char* const kFontBase14Names[14];
extern const char* const kFontCJKBaseNames[7];
extern const char* const kFontExtendedJapan1Names[6];
// Null-terminated suffix lists.
extern const char* const kFontJapan1ProportionalSuffixes[4];
extern const char* const kFontJapan1FixedSuffixes[4];
extern const char* const kFontRegisterSuffixes[2];

constexpr ASInt32 kFontResourcePathSize = 128;

// "Resource/CIDFont/" + name (Type0: the given name or descendant 0's) or "fonts/" + name,
// truncated to 128 bytes with the terminator.
void PDFontGetResourcePath(PDFont font, char* out, const char* name);
void PSNameEscape(ASInt32 size, const char* source, char* out);
void FontNameRemoveBlanks(const char* source, char* destination);
void FontNameCompact(const char* source, char* destination);
// Copies up to 128 bytes and cuts ",Italic", ",BoldItalic" or ",Bold"; style 1, 3 or 2, else 0.
ASBool FontNameSplitStyle(const char* source, char* destination, ASInt32* style);
ASBool FontNameStripSuffix(const char* const* suffixes, char* name);
// "AAAAAA+" plus the number in base 26, least significant letter first; not terminated.
void FontSubsetTagMake(char* buffer, ASUns32 number, ASInt32 size);
ASInt32 FontNameBase14Index(ASAtom name);
ASInt32 FontNameCJKBaseIndex(ASAtom name);
ASBool FontNameIsExtendedJapan1(const char* name);
// Borrowed, null-terminated; null for collections other than Japan1.
const char* const* CMapSuffixesForOrdering(ASAtom collection, ASBool fixedPitch);
ASInt32 OrderingToScript(ASAtom collection);
ASBool PDFontGetScript(PDFont font, ASInt32* script);
float PDFontSlantFromAngle(ASInt32 italicAngle);
float PDFontGetSlant(PDFont font);
ASBool PDFontIsIdentityCID(PDFont font);
ASBool PDFontIsIdentityCIDNoSupplement(PDFont font);
// Releases the engine font reference it is given.
ASInt32 FontAdjustJapan1Supplement(ASAtom collection, KVObject engineFont, ASInt32 glyphCount,
                                   ASInt32 supplement);
