// Word selections: words, and parts of words, of one page named as ranges over the page's visible
// word list (the document's shared finder, in the document's optional-content state). Selections
// of several pages form a chain, owned from its head; every selection belongs to its document's
// thread.
#pragma once

#include "cos/cos.h"
#include "support/core/as_containers.h"
#include "support/core/as_fixed.h"
#include "support/core/as_types.h"
#include "text-extraction/pd_word_finder.h"

// Words firstWord.. of the page: endWord 0x7FFFFFFF means up to the last word; endChars 0 leaves
// endWord out, else its first endChars characters are selected; startChar skips characters of the
// first word.
struct PDWordSelectionRange {
  ASInt32 firstWord;
  ASInt32 endWord;
  ASInt32 startChar;
  ASInt32 endChars;
};
static_assert(sizeof(PDWordSelectionRange) == 16);
constexpr ASInt32 kPDWordSelectionOpenEnd = 0x7FFFFFFF;

struct PDWordSelectionRec {
  PDDoc doc;
  CosObj page;
  ASArray* ranges;  // of PDWordSelectionRange
  ASFixedRect box;  // the unset box until computed
  ASUns16 unicode;  // indexes refer to the shared UTF-16 finder, else the 8-bit one
  PDWordSelectionRec* next;
  ASUns16 version;
  ASUns16 chainEnd;  // walks stop after this selection
};
using PDWordSelection = PDWordSelectionRec*;

// Two 16-bit values: first content offset and length, or first word and word count.
struct PDWordSelectionSpan {
  ASUns16 first;
  ASUns16 count;
};

// ---- Makers: a new selection (the caller destroys it) or null when nothing is selected ----
PDWordSelection PDWordSelectionNewFromRanges(PDPage page, const PDWordSelectionRange* ranges,
                                             ASInt32 count);
PDWordSelection PDWordSelectionNewFromWordSpans(PDPage page, const PDWordSelectionSpan* spans,
                                                ASInt32 count);
PDWordSelection PDWordSelectionNewFromWordSpansV(PDPage page, const PDWordSelectionSpan* spans,
                                                 ASInt32 count, ASInt16 version);
PDWordSelection PDWordSelectionNewFromRect(PDDoc doc, ASInt32 pageNum, const ASFixedRect* rect);
PDWordSelection PDWordSelectionNewFromRectUnicode(PDDoc doc, ASInt32 pageNum,
                                                  const ASFixedRect* rect);
// Partly covered words are selected whole. Raises 0x40000003 for a null page.
PDWordSelection PDWordSelectionNewFromCharOffsets(PDPage page, const PDWordSelectionSpan* spans,
                                                  ASInt32 count);
PDWordSelection PDWordSelectionNewFromCharOffsetsV(PDPage page, const PDWordSelectionSpan* spans,
                                                   ASInt32 count, ASInt16 version);
PDWordSelection PDWordSelectionNewFromCharOffsetsUnicode(PDPage page,
                                                         const PDWordSelectionSpan* spans,
                                                         ASInt32 count);

// Frees the selection and every selection after it in its chain; nothing for null.
void PDWordSelectionDestroy(PDWordSelection selection);
// Puts selection into chain: its ranges join the member of the same page (selection is then
// destroyed with what follows it), else it and its own chain go to the chain's end.
void PDWordSelectionMerge(PDWordSelection chain, PDWordSelection selection);

// ---- Readers ----
ASInt32 PDWordSelectionGetPageNum(PDWordSelection selection);
ASInt32 PDWordSelectionGetRangeCount(PDWordSelection selection);
// Raises 0x40000003 for null or an index outside the ranges.
void PDWordSelectionGetRange(PDWordSelection selection, ASInt32 index,
                             PDWordSelectionRange* range);
void PDWordSelectionGetBBox(PDWordSelection selection, ASFixedRect* box);
PDDoc PDWordSelectionGetDoc(PDWordSelection selection);
PDWordSelection PDWordSelectionGetNext(PDWordSelection selection);
ASInt16 PDWordSelectionGetVersion(PDWordSelection selection);
void PDWordSelectionSetChainWalk(PDWordSelection selection, ASBool walk);
// The chain member of that page (the whole chain is searched), or null.
PDWordSelection PDWordSelectionFindPage(PDWordSelection selection, ASInt32 pageNum);

// ---- Enumeration; a procedure answering 0 ends it quietly ----
using PDWordSelectionQuadProc = ASUns16 (*)(void* clientData, ASInt32 zero, ASFixedQuad* quad);
void PDWordSelectionEnumQuads(PDWordSelection selection, PDWordSelectionQuadProc proc,
                              void* clientData);
struct PDFontRec;
using PDWordSelectionTextProc = ASUns16 (*)(void* clientData, PDFontRec* font, ASFixed textScale,
                                            const void* colour, const char* bytes,
                                            ASInt32 length);
// Text with word and line separators: big-endian UCS-2, or the thread's host encoding.
void PDWordSelectionEnumTextUCS2(PDWordSelection selection, PDWordSelectionTextProc proc,
                                 void* clientData);
void PDWordSelectionEnumTextHost(PDWordSelection selection, PDWordSelectionTextProc proc,
                                 void* clientData);

// "CoreTool" 223: no operation, always -1.
ASInt32 PDWordSelectionReserved();
