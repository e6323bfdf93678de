// Other ways of feeding a word finder and of using its words: a UTF-16 string read as words, a
// word collector bound to one page that a client feeds with text and that hands back each word
// as it completes, and selections made from words or content offsets.
#pragma once

#include "support/core/as_fixed.h"
#include "support/core/as_types.h"
#include "text-extraction/pd_word_finder.h"
#include "text-extraction/pd_word_selection.h"

struct _t_PDWordAccessControl;
struct PDWordStyleRunRec;
struct ASTextRec;

// Called for each word of given text (pageNum -1); the word lives only during the call. Answers
// false to stop.
// Reads text (UTF-16 in host order, length bytes) as words through finder, whose algorithm level
// must be 3 or more (else 0x40000003). 1 for no text or no word, 0 when the finder is in use,
// else the procedure's last answer. Content offsets start at firstOffset.
ASUns16 PDWordFinderWordsOfText(PDWordFinder finder, const ASUns16* text, ASInt32 length,
                                ASInt32 firstOffset, PDWordFinderWordProc proc, void* clientData);

struct PDWordCollectorRec;
using PDWordCollector = PDWordCollectorRec*;
// text: the word's big-endian UTF-16 bytes and two zero bytes; length: the word's length.
using PDWordCollectorProc = ASUns16 (*)(PDWordCollector collector, const char* text,
                                        ASInt32 length, PDWord word, void* clientData);
struct PDWordCollectorRec {
  PDWordFinder finder;  // owned
  ASUns32 reserved;
  ASUns32 clientValue;
  PDWordCollectorProc proc;
  void* clientData;
};
enum : ASUns8 {
  kPDWordCollectorMade = 0,
  kPDWordCollectorNoProc = 2,
  kPDWordCollectorBadVersion = 3,
  kPDWordCollectorFailed = 4,
};
// Null (with *status set) for a version of 2 or more, a null procedure or a failure.
PDWordCollector PDWordCollectorNew(PDPage page, ASInt16 version, PDWordCollectorProc proc,
                                   ASUns32 clientValue, ASUns8* status, void* clientData);
void PDWordCollectorDispose(PDWordCollector collector);
// Feed a run of an editing-layer text element, or of a text object; the hint's break kind 4 ends
// the line (its words all reach the procedure). 1 when no word completed, else the last answer.
ASUns16 PDWordCollectorAddElement(PDWordCollector collector, void* element, ASInt32 runIndex,
                                  const ASFixedMatrix* matrix, _t_PDWordAccessControl* hint);
ASUns16 PDWordCollectorAddText(PDWordCollector collector, ASTextRec* text, ASUns16 plain,
                               void* element, _t_PDWordAccessControl* hint);
PDWordStyleRunRec* PDWordCollectorGetStyleAt(PDWordCollector collector, PDWord word,
                                             ASInt32 index);
// proc gets (collector, 0, 0, word, clientData).
ASUns16 PDWordCollectorWordsOfText(PDWordCollector collector, const ASUns16* text,
                                   ASInt32 length, ASInt32 firstOffset, PDWordCollectorProc proc,
                                   void* clientData);

// A UTF-16 selection of the content the words came from; null when they cover none. Raises
// 0x40000003 for a null page or array or a count of 0.
PDWordSelection PDWordsToSelection(PDPage page, PDWord* words, ASInt32 count);
// The words covering the offsets (finder null: the document's shared UTF-16 finder) as a
// selection; null when there is none.
PDWordSelection PDWordSelectionFromOffsets(PDPage page, PDWordFinder finder,
                                           const ASUns16* offsets, ASInt32 count);
