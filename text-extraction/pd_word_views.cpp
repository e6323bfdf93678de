// Views of a page's words that keep only what an optional-content context shows, the two
// visibility tests of one word, and the walk over visible words.
#include "document/pd_page.h"
#include "document/pd_services.h"
#include "optional-content/pd_oc_context.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "text-extraction/pd_word_views.h"
#include "text-extraction/wxe_finder_private.h"

namespace {

// Builds a filtered list of a page's words that holds only what an optional-content context shows,
// with the full list kept aside in the finder. A view already in place is used again while the
// context's state id and change count match; otherwise the full page is acquired and then
// filtered. The two lists refer to each other by viewIndex. Questions to the context go through a
// replaceable table of functions.
constexpr ASUns16 kViewLineEnd = 0x8000;

ASUns32 ViewNode(PDWord word) {
  return static_cast<ASUns32>(reinterpret_cast<uintptr_t>(word->markedContent));
}

const WXEViewContextOps kLibraryViewOps = {
    &PDOCContextGetDrawMode,       &PDOCContextGetSerial,
    &PDOCContextGetChangeCount,    &PDOCContextVisCacheIsVisible,
    &PDOCContextIsMembershipVisible, &PDOCContextGetDoc,
    &PDDocGetOCContext,
};
const WXEViewContextOps* gViewOps = &kLibraryViewOps;

// Asks test about the word's record on the page, held for the question.
ASBool ViewAskOnPage(PDWord word, ASInt32 pageNum, PDOCContext context,
                     ASBool (*test)(PDPage, PDOCContext, ASUns32)) {
  PDPageRef page(gViewOps->contextDoc(context), pageNum);
  return test(page.Get(), context, ViewNode(word));
}

// The table of the words of `full` kept in the view, in the same order.
PDWord* ViewTable(PDWordFinder f, const PDWord* full, ASUns32 fullCount) {
  if (!full) return nullptr;
  // One entry more than there are kept words, so the zeroed last one ends the table. The words'
  // viewIndex must be set before this runs.
  auto* table = static_cast<PDWord*>(ASCallocOrRaise(f->words->count + 1, sizeof(PDWord)));
  ASUns32 at = 0;
  for (ASUns32 i = 0; i < fullCount && full[i]; ++i) {
    if (full[i]->viewIndex < 0) continue;
    PDWord copy = static_cast<PDWord>(ASPtrArrayGet(f->words, static_cast<ASUns32>(full[i]->viewIndex)));
    table[at++] = copy;
  }
  return table;
}

// Replaces the list by the words visible in the context, keeping the full view aside.
void ViewMake(PDWordFinder f, ASInt32 pageNum, PDOCContext context) {
  // The full lists are moved aside before anything is built, so that an error halfway leaves them
  // intact for WXERestoreFullView.
  f->savedWords = f->words;
  f->savedOrdered = f->orderedTable;
  f->savedContentOrder = f->contentOrderTable;
  f->savedRegions = f->regions;
  f->words = nullptr;
  f->orderedTable = nullptr;
  f->contentOrderTable = nullptr;
  f->regions = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    ASArray* full = f->savedWords;
    f->words = ASPtrArrayNew(sizeof(PDWordRec), 64);
    PDWord lastKept = nullptr;
    for (ASUns32 i = 0; i < full->count; ++i) {
      PDWord w = static_cast<PDWord>(ASPtrArrayGet(full, i));
      if (!PDWordIsVisibleInContext(w, pageNum, context)) {
        w->viewIndex = -1;
        // A hidden word may carry the line end. Its bit passes to the last visible word before it,
        // or the lines would run together. Only the copy in the view is changed.
        if (lastKept) {
          lastKept->flags |= w->flags & kViewLineEnd;
          lastKept->flags2 |= w->flags2 & kViewLineEnd;
        }
        continue;
      }
      PDWordRec copy = *w;
      // The copy is shallow and shares what its pointers refer to with the full word; the mark
      // tells the two apart.
      copy.borrowed = 1;
      // Visible words are numbered without holes. If the second of four is hidden, the copies get
      // numbers 0, 1, 2 and viewIndex 0, 2, 3, while the full words get viewIndex 0, -1, 1, 2.
      copy.wordNumber = static_cast<ASUns16>(f->words->count);
      copy.viewIndex = static_cast<ASInt32>(i);
      w->viewIndex = static_cast<ASInt32>(f->words->count);
      lastKept = static_cast<PDWord>(ASPtrArrayGet(f->words, ASPtrArrayAddNew(f->words, &copy)));
    }
    f->orderedTable = ViewTable(f, f->savedOrdered, full->count);
    if (f->orderedTable)
      for (ASUns32 i = 0; f->orderedTable[i]; ++i)
        f->orderedTable[i]->orderIndex = static_cast<ASUns16>(i);
    f->contentOrderTable = ViewTable(f, f->savedContentOrder, full->count);
    if (f->savedRegions) {
      f->regions = ASPtrArrayNew(sizeof(WXERegionRec), 64);
      for (ASUns32 r = 0; r < f->savedRegions->count; ++r) {
        const auto* region = static_cast<WXERegionRec*>(ASPtrArrayGet(f->savedRegions, r));
        WXERegionRec kept = *region;
        // Region bounds are translated into view indexes and a region without visible words is
        // dropped. For words 2 to 5 with only 2 and 5 hidden, the full words 3 and 4 give the
        // bounds 2 and 3.
        kept.firstWord = kept.lastWord = -1;
        for (ASInt32 k = region->firstWord; k <= region->lastWord; ++k) {
          PDWord w = static_cast<PDWord>(ASPtrArrayGet(full, static_cast<ASUns32>(k)));
          if (!w || w->viewIndex < 0) continue;
          if (kept.firstWord < 0) kept.firstWord = w->viewIndex;
          kept.lastWord = w->viewIndex;
        }
        if (kept.firstWord >= 0) ASPtrArrayAddNew(f->regions, &kept);
      }
    }
    // The next acquire compares these two values to decide whether this view can be used again.
    f->viewStateId = gViewOps->stateId(context);
    f->viewChangeCount = gViewOps->changeCount(context);
  });
  // Set on failure too, since the full lists are already aside when WXERestoreFullView is called.
  f->filteredView = 1;
  if (!code) return;
  WXERestoreFullView(f);
  ASRaise(code);
}

void ViewReport(PDWordFinder f, PDWord* first, PDWord** ordered, PDWord** contentOrder,
                ASInt32* count) {
  *count = static_cast<ASInt32>(f->words->count);
  *first = *count > 0 ? static_cast<PDWord>(ASPtrArrayGet(f->words, 0)) : nullptr;
  if (ordered) *ordered = f->orderedTable;
  if (contentOrder)
    *contentOrder = (f->creationFlags & kWXEBuildContentOrderTable) ? f->contentOrderTable : nullptr;
}

}  // namespace

void WXESetViewContextOps(const WXEViewContextOps* ops) {
  // The table is kept by address, not copied, so it must live as long as it is set; null brings
  // back the library's own.
  gViewOps = ops ? ops : &kLibraryViewOps;
}

ASBool PDWordIsVisibleInContext(PDWord word, ASInt32 pageNum, PDOCContext context) {
  // Mode 1 shows every word and mode 2 hides each one that has marked content; in other modes the
  // context is asked.
  const ASUns8 mode = gViewOps->drawMode(context);
  if (mode == 1 || !word->markedContent) return true;
  if (mode == 2) return false;
  return ViewAskOnPage(word, pageNum, context, gViewOps->contentVisible);
}

// Unlike the test above, this one ignores the draw mode.
ASBool PDWordIsVisibleByMembership(PDWord word, ASInt32 pageNum, PDOCContext context) {
  if (!word->markedContent) return true;
  return ViewAskOnPage(word, pageNum, context, gViewOps->membershipVisible);
}

void PDWordFinderAcquireVisiblePageWords(PDWordFinder f, ASInt32 pageNum, PDOCContext context,
                                         PDWord* firstWord, PDWord** ordered,
                                         PDWord** contentOrder, ASInt32* count) {
  if (!f || !firstWord || !count || pageNum < 0 || !f->doc) {
    // With a count to fill in, bad arguments give 0 words quietly and leave firstWord untouched;
    // without one they raise.
    if (count) {
      *count = 0;
      return;
    }
    ASRaise(kASErrBadParm);
  }
  if (!context) context = gViewOps->docContext(f->doc);
  const bool cached = f->cachedPage == pageNum && f->words;
  if (cached && f->filteredView && f->viewStateId == gViewOps->stateId(context) &&
      f->viewChangeCount == gViewOps->changeCount(context)) {
    // The view in place was made for this state: one more use of it.
    ++f->useCount;
    ViewReport(f, firstWord, ordered, contentOrder, count);
    return;
  }
  PDWordFinderAcquirePageWords(f, pageNum, firstWord, ordered, contentOrder, count);
  // Without marked content nothing can be hidden, so the full view already reported is the answer.
  if (!f->hasMarkedContent || !f->words) return;
  const ASErrorCode code = ASCatchToCode([&] { ViewMake(f, pageNum, context); });
  if (code) {
    // The use taken by the acquire above is given back and the outputs are cleared, since the
    // caller gets no words to release.
    --f->useCount;
    *firstWord = nullptr;
    *count = 0;
    ASRaise(code);
  }
  // The outputs still point to the full lists, so they are filled in again from the view.
  ViewReport(f, firstWord, ordered, contentOrder, count);
}

ASBool PDWordFinderForEachVisibleWord(PDWordFinder f, ASInt32 pageNum, PDOCContext context,
                                      PDWordFinderWordProc proc, void* clientData) {
  if (!f || !f->doc || !proc) ASRaise(kASErrBadParm);
  if (!context) context = gViewOps->docContext(f->doc);
  // The context travels through the page walk as the acquire function's data, because a lambda
  // without captures cannot hold it.
  return WXEWalkPages(
      f, pageNum, proc, clientData,
      [](PDWordFinder finder, ASInt32 page, void* data, ASInt32* count) {
        PDWord first = nullptr;
        PDWordFinderAcquireVisiblePageWords(finder, page, static_cast<PDOCContext>(data), &first,
                                            nullptr, nullptr, count);
      },
      context);
}
