// Text support: Unicode character tables, host encodings and code pages,
// text objects, and the PDFDocEncoding / code-page converters.
//
// Unless a declaration says otherwise, "BE" units are 16-bit values whose
// bytes are most significant first in memory, whatever the host order.
#pragma once

#include "support/core/as_types.h"

using ASFuncTableProc = void (*)();

// ---------------------------------------------------------------------------
// Unicode character tables

// Class flag bits of ASUCSClassFlags.
enum : ASUns32 {
  kUCSLetter = 0x2,
  kUCSUpper = 0x4,
  kUCSDigit = 0x8,
  kUCSPunct = 0x10,
  kUCSHyphen = 0x20,
  kUCSSoftHyphen = 0x40,
  kUCSCompatForm = 0x80,
  kUCSSpace = 0x100,
  kUCSComma = 0x200,
  kUCSFullStop = 0x400,
  kUCSNoClass = 0x1000,
  kUCSBreak = 0x8000,
  kUCSDirNeutral = 0x10000,
  kUCSDirLTR = 0x20000,
  kUCSDirRTL = 0x40000,
  kUCSDirArabic = 0x80000,
  kUCSNumberSymbol = 0x100000,
  kUCSNumberSeparator = 0x200000,
  kUCSCombining = 0x400000,
  kUCSBracket = 0x800000,
  kUCSTatweel = 0x1000000,
  kUCSThaiConsonant = 0x40000000,
  kUCSPresentationForm = 0x80000000,
};

ASUns16 ASUCS2ToUpperBE(ASUns16 unitBE);
ASUns32 ASUCSClassFlags(ASUns32 cp);
ASUns16 ASUCSClassFlagsCoarseBE(ASUns16 unitBE);
ASBool ASUCSMirror(ASUns32 cp, ASUns16* out);
ASBool ASUCSGreekLetter(ASUns32 cp, ASUns16* out);
// out may be null.
ASBool ASUCSThaiFromGlyphCode(ASUns32 base, ASUns32 cp, ASUns16* out);
// Borrowed static string of BE units ended by a zero unit, or null.
const ASUns16* ASUCSFallback(ASUns32 cp);
const ASUns16* ASUCSFallbackBE(ASUns16 unitBE);

// The calling thread's lookup caches: made by the core start (or on first
// use) and freed by the core stop (or with the support layer's stop).
void ASUCSTablesInit();
void ASUCSTablesFree();

// ---------------------------------------------------------------------------
// Host encodings and code pages
//
// A character set is a Windows character-set number (0, 128, 129, 134, 136,
// 161, 162, 163, 177, 178, 186, 204, 222, 238; 255 is PDFDocEncoding).  A code
// page is a Windows code page number; 0 is PDFDocEncoding.

using ASHostEncoding = ASInt32;
using ASScript = ASInt32;

// Coverage bits of a code-page set.
enum : ASUns32 {
  kCPBit932 = 0x1,
  kCPBit936 = 0x2,
  kCPBit949 = 0x4,
  kCPBit950 = 0x8,
  kCPBit1250 = 0x10,
  kCPBit1251 = 0x20,
  kCPBit1252 = 0x40,
  kCPBit1253 = 0x80,
  kCPBit1254 = 0x100,
  kCPBit1255 = 0x200,
  kCPBit1256 = 0x400,
  kCPBit1257 = 0x800,
  kCPBit1258 = 0x1000,
  kCPBit874 = 0x2000,
};

// Conversion status values.
enum : ASInt32 {
  kASConvDone = 0,
  kASConvBufferTooSmall = 2,
  kASConvUnmappable = 3,
};

ASInt32 ASCharSetToCodePage(ASInt32 charSet);
ASInt32 ASCharSetToCodePageNoPDFDoc(ASInt32 charSet);
ASInt32 ASCodePageToCharSet(ASInt32 codePage);
ASScript ASLocaleToScript(ASUns32 locale);
ASScript ASSystemScript();
ASInt32 ASSmallCodeClass(ASInt32 n);

ASBool ASCodePageHasFonts(ASInt32 codePage);
ASBool ASCharSetIsUsable(ASInt32 charSet);
ASInt32 ASUCS2BestCharSet(ASUns16* unitsBE, ASInt32 byteLength);
ASInt32 ASUCS2BestCharSetFor(const ASUns16* unitsHost, ASInt32 byteLength,
                             ASInt32 preferredCharSet);
ASInt32 ASUCS2BestCharSetForBE(ASUns16* unitsBE, ASInt32 byteLength, ASInt32 preferredCharSet);

// The units are swapped in place for the duration of the call and restored.
ASInt32 ASUCS2ToHostEncoding(ASInt32 charSet, ASUns16* unitsBE, ASInt32 byteLength, char* out,
                             ASInt32 outSize, ASInt32* statusOut);
ASInt32 ASHostEncodingToUCS2(ASInt32 charSet, const char* bytes, ASInt32 length, ASUns16* outBE,
                             ASInt32 outSize, ASInt32* statusOut);

ASBool ASIsDBCSLeadByte(ASInt32 charSet, ASUns8 byte);
// 0 single byte, 1 lead byte, 2 trail byte; -1 when a NUL comes before index.
ASInt32 ASMBCSByteType(ASInt32 index, const char* bytes);

ASInt32 ASUCS2StrLen(const ASUns16* s);
ASUns16* ASUCS2StrCpy(ASUns16* dst, const ASUns16* src);
ASUns16* ASUCS2StrNCpy(ASUns16* dst, const ASUns16* src, ASInt32 n);
ASUns16* ASUCS2StrCat(ASUns16* dst, const ASUns16* src);
ASInt32 ASUCS2StrCmpBE(const ASUns16* a, const ASUns16* b);
ASInt32 ASUCS2StrNCmpBE(const ASUns16* a, const ASUns16* b, ASInt32 n);
ASInt32 ASUCS2StrFill(ASUns16* s, ASInt32 n, ASUns16 unit);
// Points into s (borrowed), or null.
const ASUns16* ASUCS2StrStrBE(const ASUns16* s, const ASUns16* find);
ASUns16* ASUCS2StrUpperBE(ASUns16* s);

// ---------------------------------------------------------------------------
// Converters the font model provides for the host encodings

ASInt32 ASScriptToWinCharSet(ASScript script);
ASScript ASWinCharSetToScript(ASInt32 charSet);
void ASUCS2SwapInPlace(ASUns16* units, ASInt32 count);
// Result: bytes needed, negated when more than outSize.
ASInt32 ASPDFDocToUCS2(const ASUns8* bytes, ASInt32 length, ASUns16* outBE, ASInt32 outSize);
// Result: bytes written (a NUL follows when there is room), or minus the
// bytes needed when the output did not fit.  *unmappableOut is set to 1 when a character had no
// code.
ASInt32 ASUCS2ToPDFDoc(const ASUns16* unitsBE, ASInt32 byteLength, ASUns8* out, ASInt32 outSize,
                       ASBool* unmappableOut);
void ASCodePageCoverage(const ASUns16* unitsHost, ASInt32 count, ASUns32* coverageOut,
                        ASInt32 option);
ASInt32 ASChooseCodePage(ASUns32 coverage);

// A converter through one code page's character map (932, 936, 949, 950).
struct ASCMapConverterRec;
using ASCMapConverter = ASCMapConverterRec*;
ASCMapConverter ASCMapConverterNew();
void ASCMapConverterFree(ASCMapConverter converter);
// 0 on success, non-zero when the map is missing or cannot be loaded.
ASInt32 ASCMapConverterLoadFromUnicode(ASCMapConverter converter, ASInt32 codePage);
ASInt32 ASCMapConverterLoadToUnicode(ASCMapConverter converter, ASInt32 codePage);
// Unicode is BE units on either side; lengths and sizes are in bytes.  Status 0 done, 4 output too
// small, 5 other failure; the count is negative when the output did not fit.
ASInt32 ASCMapConverterConvert(ASCMapConverter converter, const void* in, ASInt32 inLength,
                               void* out, ASInt32 outSize, ASInt32* statusOut);

// ---------------------------------------------------------------------------
// Text objects

enum ASTextUnicodeForm : ASInt32 {
  kUTF16BigEndian = 0,
  kUTF16HostEndian = 1,
  kUTF8 = 2,
  kUTF32BigEndian = 3,
  kUTF32HostEndian = 4,
};

struct ASTextRec {
  ASInt32 unicodeLength;  // bytes, without the zero unit
  ASUns16* unicode;       // host order, zero-terminated; null when absent
  ASInt32 hostEncoding;   // character set of host
  ASInt32 hostLength;     // bytes, without the NUL
  char* host;             // NUL-terminated; null when absent
  ASUns16 language;       // two ASCII letters, first in the high byte
  ASUns16 country;
};
using ASText = ASTextRec*;

// Owned results live until the object's next change; copies are freed by
// the caller with ASFree.  Null objects raise 0x40000003 where marked "guarded".
ASText ASTextNew();
ASText ASTextFromUnicode(const void* units, ASTextUnicodeForm format);
ASText ASTextFromSizedUnicode(const void* data, ASInt32 byteLength, ASTextUnicodeForm format);
ASText ASTextFromEncoded(const char* bytes, ASHostEncoding charSet);
ASText ASTextFromSizedEncoded(const char* bytes, ASInt32 length, ASHostEncoding charSet);
ASText ASTextFromScriptText(const char* bytes, ASScript script);
ASText ASTextFromSizedScriptText(const char* bytes, ASInt32 length, ASScript script);
ASText ASTextFromPDFTextStr(const char* bytes);
ASText ASTextFromPDFText(const char* bytes, ASInt32 length);
ASText ASTextFromInt32(ASInt32 value);
ASText ASTextFromUns32(ASUns32 value);
void ASTextDestroy(ASText text);

void ASTextSetUnicode(ASText text, const void* units, ASTextUnicodeForm format);
void ASTextSetSizedUnicode(ASText text, const void* data, ASInt32 byteLength,
                           ASTextUnicodeForm format);
void ASTextSetEncoded(ASText text, const char* bytes, ASHostEncoding charSet);
void ASTextSetSizedEncoded(ASText text, const char* bytes, ASInt32 length, ASHostEncoding charSet);
void ASTextSetScriptText(ASText text, const char* bytes, ASScript script);
void ASTextSetSizedScriptText(ASText text, const char* bytes, ASInt32 length, ASScript script);
void ASTextSetPDFTextStr(ASText text, const char* bytes);
void ASTextSetPDFText(ASText text, const char* bytes, ASInt32 length);

// Owned, host order, never null.
const ASUns16* ASTextGetUnicode(ASText text);
// Copy; null for an unknown format.
void* ASTextGetUnicodeCopy(ASText text, ASTextUnicodeForm format);
// Owned.
const char* ASTextGetEncoded(ASText text, ASHostEncoding charSet);
char* ASTextGetEncodedCopy(ASText text, ASHostEncoding charSet);
const char* ASTextGetScriptText(ASText text, ASScript script);
char* ASTextGetScriptTextCopy(ASText text, ASScript script);
// Copy; lengthOut (may be null) receives the byte length without terminator.
char* ASTextGetPDFTextCopy(ASText text, ASInt32* lengthOut);
void ASTextGetEncodedToBuffer(ASText text, ASHostEncoding charSet, char* buffer, ASInt32 size);
ASHostEncoding ASTextGetBestEncoding(ASText text, ASHostEncoding preferredCharSet);
ASScript ASTextGetBestScript(ASText text, ASScript preferredScript);

ASUns16 ASTextGetCountry(ASText text);
void ASTextSetCountry(ASText text, ASUns16 code);
ASUns16 ASTextGetLanguage(ASText text);
void ASTextSetLanguage(ASText text, ASUns16 code);

void ASTextCopy(ASText dst, ASText src);
ASText ASTextDup(ASText src);
ASInt32 ASTextCompare(ASText a, ASText b);
ASInt32 ASTextCompareOrdinal(ASText a, ASText b);
ASBool ASTextIsEmpty(ASText text);
void ASTextMakeEmpty(ASText text);
void ASTextSecureMakeEmpty(ASText text);
ASBool ASIsValidUTF8(const char* bytes, ASInt32 length);

// Hands the Unicode buffer (host order) to the caller, leaving the object empty.
ASUns16* ASTextTakeUnicode(ASText text, ASInt32* lengthOut);
// Adopts units (allocated with ASMalloc) as the Unicode form, as given.
void ASTextAdoptUnicode(ASText text, ASUns16* units, ASInt32 byteLength);

// ---------------------------------------------------------------------------
// Function-table entries

// The operation at a selector of the "ASExtra" / "CoreTool" table that this
// module provides, or null.
ASFuncTableProc ASTextExtraEntry(ASUns32 selector);
ASFuncTableProc ASTextCoreToolEntry(ASUns32 selector);

// True when the code page's converter opens (the system's "valid code page" test).
ASBool ASCodePageIsValid(ASInt32 codePage);

// ---------------------------------------------------------------------------
// Scripts of the font model's text conversion

// What ASScriptOrNone answers for Unicode text and anything past the scripts.
constexpr ASScript kASScriptNone = 0x40000000;
// The script when below 32, else kASScriptNone.
ASScript ASScriptOrNone(ASScript script);
// Script of a two-letter language code, or -1.
ASScript ASLanguageToScript(const char* twoLetters);
// Swaps the two bytes of each of count 16-bit units in place (any alignment).
void ASSwapBytes16(void* buffer, ASInt32 count);
