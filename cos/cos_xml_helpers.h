// Small operations behind the XML form reader's element callbacks: sorting a start tag's
// attributes, classifying ENCODING and MODE, undoing percent escapes and hexadecimal pairs, and
// growing the character data of a STRING or DATA element.
#pragma once

#include "cos/cos.h"
#include "support/core/as_types.h"
#include "support/text/as_text.h"

// Values of one start tag's attributes (NUL-terminated UTF-16, host order); owns nothing.
struct CosXMLAttrs {
  const ASUns16* define;
  const ASUns16* ref;
  const ASUns16* val;
  const ASUns16* encoding;
  const ASUns16* mode;
  const ASUns16* key;
};

constexpr int kCosXMLKeywordCount = 26;
constexpr int kCosXMLAttrCount = 6;

// The state the element callbacks share.
struct CosXMLReaderState {
  ASText keywordTexts[kCosXMLKeywordCount];
  CosDoc cosDoc;
  ASInt16 atTopLevel;
  ASText charData;
  ASText keptAttrs[kCosXMLAttrCount];
};

// Makes the keyword texts and empties the rest; CosXMLReaderStateRelease frees them again.
void CosXMLReaderStateInit(CosXMLReaderState* state);
void CosXMLReaderStateRelease(CosXMLReaderState* state);

ASInt16 CosXMLReaderBegin(void* ignored, CosDoc doc, CosXMLReaderState* state);
// attributes: (name, value) pairs ended by a null name.
void CosXMLCollectAttrs(CosXMLAttrs* out, CosXMLReaderState* state, const ASUns16** attributes);
// 1 with DEFINE, -1 with REF only, 0 with neither.
ASInt32 CosXMLAttrsIdentity(const CosXMLAttrs* attrs);
// 0 none, 1 "Unicode", 2 "HEX", 3 "ASCII", -1 another value.
ASInt32 CosXMLEncodingKind(const ASUns16* value, CosXMLReaderState* state);
// 0 none, 1 "FILTERED", 2 "UNFILTERED", 3 "RAW", -1 another value.
ASInt32 CosXMLModeKind(const ASUns16* value, CosXMLReaderState* state);
void CosXMLKeepAttrs(const CosXMLAttrs* attrs, CosXMLReaderState* state);
void CosXMLFreeKeptAttrs(CosXMLReaderState* state);

// Appends count bytes (count zero bytes when bytes is null) to the Unicode form of text, whose
// buffer grows in powers of two. Raises 0x40000002 when it cannot grow (the text is as before)
// and 0x40000003 for a negative count or a length past 2^30 bytes.
void CosXMLAppendCharData(ASInt32 count, ASText text, const void* bytes);
ASInt32 CosXMLRoundUpPow2(ASInt32 n);

// Upper-case hexadecimal digits only; any other character is worth 0.
ASInt32 CosXMLHexDigitValue(char c);
ASInt16 CosXMLIsHexDigit(char c);
// Percent escapes to bytes, in place; answers the bytes before the terminating NUL.
ASInt32 CosXMLUnescapeName(char* s);
ASInt32 CosXMLCountHexPairs(const char* s);
// out needs CosXMLCountHexPairs(s) + 1 bytes; answers the bytes written before the NUL.
ASInt32 CosXMLDecodeHexPairs(const char* s, char* out);

void CosArrayAppend(CosObj array, CosObj obj);

// Test support: the resize procedure CosXMLAppendCharData uses (null puts ASRealloc back).
using CosXMLResizeProc = void* (*)(void* block, ASSize size);
void CosXMLSetResizeProc(CosXMLResizeProc proc);
