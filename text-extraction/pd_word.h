// Reading the words of an acquired list: length, text, flags, content offsets, boxes and quads.
// A word is valid while its list is held; nothing here allocates or takes uses.
#pragma once

#include "support/core/as_fixed.h"
#include "support/core/as_types.h"
#include "text-extraction/pd_word_finder.h"

struct PDWordStyleRunRec;

ASUns8 PDWordGetLength(PDWord word);
// Copies min(length, size) bytes, then a 0 and a second 0 while room is left; the bytes copied
// plus 1 when the first 0 fitted. Raises 0x40000003 for a null word or buffer.
ASInt32 PDWordGetText(PDWord word, char* buffer, ASInt32 size);
ASUns16 PDWordGetFlags(PDWord word);
ASUns16 PDWordGetFlags2(PDWord word);
void PDWordSetFlags(PDWord word, ASUns16 flags);
ASInt8 PDWordGetExtraCount(PDWord word);
// Whether the word's geometry is a list of quads (flag 0x1000).
ASUns16 PDWordHasQuadList(PDWord word);
// The type flags, escape kinds (as bytes or 32-bit values) of the first min(count, length)
// bytes. GetEscapeKinds raises 0x40000003 for a null word or buffer.
void PDWordGetCharTypes(PDWord word, ASUns16* types, ASInt32 count);
void PDWordGetEscapeBytes(PDWord word, ASUns8* kinds, ASInt32 count);
void PDWordGetEscapeKinds(PDWord word, ASUns32* kinds, ASInt32 count);
// The word's structure tag and whether its first run was a structure block or ActualText.
struct PDWordStructPair {
  ASInt32 structTag;
  ASInt32 fromBlock;
};
// Raises 0x40000003 for a negative index.
void PDWordGetStructInfo(PDWord word, ASInt32 index, PDWordStructPair* pair);
// Selector 0 flags, 1 flags 2, 2 flags 3, else 0; raises 0x40000003 for a null word.
ASUns16 PDWordGetFlagWord(PDWord word, ASInt32 selector);
ASUns16 PDWordGetContentOffset(PDWord word);
ASUns16 PDWordGetNumQuads(PDWord word);
ASUns16 PDWordGetNthQuad(PDWord word, ASInt16 index, ASFixedQuad* quad);
ASUns16 PDWordGetNumBoxes(PDWord word);
ASUns16 PDWordGetNthBox(PDWord word, ASInt16 index, ASFixedRect* box);
// The bytes whose types share no bit with mask (-1: 0x1000040).
ASUns8 PDWordCountUnmasked(PDWord word, ASInt32 mask);
ASUns8 PDWordGetUnmaskedText(PDWord word, char* buffer, ASInt32 size, ASInt32 mask);
ASUns16 PDWordGetCharContentOffset(PDWord word, ASInt32 index, ASInt32* byteCount,
                                   ASInt32* codeLength);
ASInt32 PDWordGetNumCodes(PDWord word);
ASInt32 PDWordGetCodeStart(PDWord word, ASInt32 codeIndex);
void PDWordGetContentRange(PDWord word, ASInt32* first, ASInt32* last);
// Whether some byte of the word comes from content bytes first..last.
ASUns16 PDWordCoversContent(PDWord word, ASInt32 first, ASInt32 last);
ASUns16 PDWordCoversOffset(PDWord word, ASInt32 offset);
// The quad of the character at output byte index (its part of the word's piece); true when the
// byte starts a glyph. Raises 0x40000003 for a null word.
ASUns16 PDWordGetCharQuad(PDWord word, ASInt32 index, ASFixedQuad* quad);
// The bytes whose types share no bit with mask, into text: Unicode in Unicode output, else text
// of the host encoding. Raises 0x40000003 for a null word or text.
void PDWordToText(PDWord word, ASInt32 mask, struct ASTextRec* text);
ASBool PDWordEndsLine(PDWord word);
ASBool PDWordEndsWithBreak(PDWord word);
ASUns16 PDWordGetNumber(PDWordFinder finder, PDWord word);
ASUns16 PDWordGetNthBoxUpright(PDWord word, ASInt16 index, ASFixedRect* box);
// The word without its edge punctuation (numbers keep their sign and decimal point) into buffer
// (size bytes); true when characters were left out. Raises 0x40000003 for bad arguments.
ASUns16 PDWordGetCleanText(PDWord word, char* buffer, ASUns16 size, ASUns16* count);

// Text helpers on NUL-terminated 8-bit strings; a null table loads the library's default
// character types for the call (0x40000007 when it cannot).
// Copies source with a space after word-breaking punctuation directly followed by a word; the
// number of spaces written. The destination always ends with a 0 byte within size.
ASUns16 PDTextInsertWordSpaces(const ASUns16* types, char* destination, const char* source,
                               ASUns16 size);
// Drops the punctuation at the edges of each word (destination may be source); true when the
// text changed.
ASUns16 PDTextStripWordPunctuation(const ASUns16* types, char* destination, const char* source);

// Styles: a word's first style node (the finder's own, refilled by each call), the node at a
// character, the characters where styles start, and a node's font, text scale and colour.
PDWordStyleRunRec* PDWordFirstStyle(PDWordFinder finder, PDWord word);
PDWordStyleRunRec* PDWordGetStyleAt(PDWordFinder finder, PDWord word, ASInt32 index);
ASInt32 PDWordGetStyleStarts(PDWord word, ASUns16* starts, ASInt32 count);
struct PDFontRec;
PDFontRec* PDStyleGetFont(PDWordStyleRunRec* style);
ASFixed PDStyleGetTextScale(PDWordStyleRunRec* style);
// The colour as kind (0 gray, 1 RGB, 2 CMYK) then four 16.16 components; null without one.
struct PDStyleColorRec {
  ASUns16 kind;
  ASFixed components[4];
};
const void* PDStyleGetColor(PDWordStyleRunRec* style, PDStyleColorRec* colour);

// Whether some font of the page (its forms and appearances included) is a Type0 font, or a
// Type 3 font whose FontBBox is all zero.
ASBool PDPageHasType0Font(struct _t_PDPage* page);
ASBool PDPageHasEmptyType3Font(struct _t_PDPage* page);
