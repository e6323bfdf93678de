// Visible-word views: a page's words as an optional-content context shows them.
#pragma once

#include "optional-content/pd_oc_records.h"
#include "text-extraction/pd_word_finder.h"

using PDOCContext = _t_PDOCContext*;

// What the views ask of a context; tests put a fake in place (null puts the library's back).
struct WXEViewContextOps {
  ASUns8 (*drawMode)(PDOCContext context);  // 0 by visibility, 1 all, 2 no optional content
  ASUns32 (*stateId)(PDOCContext context);
  ASUns32 (*changeCount)(PDOCContext context);
  ASBool (*contentVisible)(PDPage page, PDOCContext context, ASUns32 node);
  ASBool (*membershipVisible)(PDPage page, PDOCContext context, ASUns32 node);
  PDDoc (*contextDoc)(PDOCContext context);
  PDOCContext (*docContext)(PDDoc doc);
};
void WXESetViewContextOps(const WXEViewContextOps* ops);

// True for drawing mode 1 or a word outside optional content, false for mode 2, else whether its
// content is visible in the context on that page.
ASBool PDWordIsVisibleInContext(PDWord word, ASInt32 pageNum, PDOCContext context);
// Whether the word's optional-content membership is visible, whatever the drawing mode.
ASBool PDWordIsVisibleByMembership(PDWord word, ASInt32 pageNum, PDOCContext context);
// As PDWordFinderAcquirePageWords, the list holding only the words visible in the context (null:
// the document's own). The view stays until another page or the plain list is acquired; the same
// context state reuses it.
void PDWordFinderAcquireVisiblePageWords(PDWordFinder finder, ASInt32 pageNum,
                                         PDOCContext context, PDWord* firstWord,
                                         PDWord** ordered, PDWord** contentOrder, ASInt32* count);
// As PDWordFinderForEachWord over the visible words; raises 0x40000003 without a finder,
// document or procedure.
ASBool PDWordFinderForEachVisibleWord(PDWordFinder finder, ASInt32 pageNum, PDOCContext context,
                                      PDWordFinderWordProc proc, void* clientData);
