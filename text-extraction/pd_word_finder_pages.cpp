// A page's word list: acquisition (structure-aware or from the page content), reuse of the cached
// list, release and freeing, the marked-content and structure-item procedures, progress polling,
// and the page text walk.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "document/pd_catalog.h"
#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "document/pd_perm.h"
#include "document/pd_services.h"
#include "fonts/model/pd_font.h"
#include "imaging/draw/pd_page_draw.h"
#include "imaging/ip_machine.h"
#include "optional-content/pd_oc_context.h"
#include "optional-content/pd_oc_enumerator.h"
#include "optional-content/pd_oc_records.h"
#include "support/core/as_dates.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "text-extraction/wxe_finder_private.h"

namespace {

// Turns one page into a word list: an acquisition reuses the cached list or has ReadPage collect
// runs, from the structure tree or from a walk of the page's operators, and close the last line;
// Report then hands out words and tables. Each run goes to the version's run procedure, while
// marked-content calls adjust the line state between runs. A successful read or reuse raises
// useCount and a release lowers it, but the list stays cached after the last release. A failed
// read takes back its count and frees what was built.
constexpr ASUns32 kPageTextIncomplete = 0x80;  // page record status: its text was not all read
constexpr ASErrorCode kPageIncompleteError = 0x30000002;
constexpr ASInt32 kInfoBufferSize = 257;
constexpr ASInt32 kWordsPerBlock = 64;

// Machine client kinds of text and marked content; the marked-content procedure takes the same.
enum : ASInt32 {
  kShowText = 1,
  kShowTextArray = 2,
  kMarkedContent = 10,
  kEndMarkedContent = 12,
  kMarkedContentWithProperties = 13,
};

// One walk for all finders, used by the content path of ReadPage. Replacing it changes where text
// comes from without touching the finders.
PDPageWalkTextFn gWalk = &PDPageWalkText;

// Pointer arrays and plain arrays have separate destroy calls, so the flag must match how the
// array was made. The pointer is set to null so that freeing a list twice does nothing the second
// time.
void DestroyArray(ASArray*& array, bool objects) {
  if (!array) return;
  if (objects)
    ASPtrArrayDestroy(array);
  else
    ASArrayDestroy(array);
  array = nullptr;
}

void DestroyStore(ASSegStore*& store) {
  ASSegStoreDestroy(store);
  store = nullptr;
}

void FreeTable(PDWord*& table) {
  ASFree(table);
  table = nullptr;
}

// Each word goes through WXEWordFree before the array, because the array is the only way to reach
// the words.
void FreeWords(PDWordFinder f, ASArray*& words) {
  if (!words) return;
  for (ASUns32 i = 0; i < words->count; ++i)
    WXEWordFree(f, static_cast<PDWord>(ASPtrArrayGet(words, i)));
  DestroyArray(words, true);
}

// A Creator made by one of the roff typesetters spaces its words in ways versions 1 and 2 read
// with rules of their own.
bool CreatorIsRoff(PDDoc doc) {
  char creator[kInfoBufferSize] = {};
  const ASInt32 length = PDDocGetInfo(doc, "Creator", creator, kInfoBufferSize);
  if (length <= 0) return false;
  // A longer Creator is searched only as far as it fitted: a length of 400 gives n = 256, leaving
  // out the closing zero.
  const ASInt32 n = std::min(length, kInfoBufferSize - 1);
  PDTextBytesToHost(reinterpret_cast<const ASUns8*>(creator), reinterpret_cast<ASUns8*>(creator),
                    n);
  return std::string_view(creator, static_cast<size_t>(n)).find("roff") != std::string_view::npos;
}

// A new list for the page: stores, word lists and counters.
void MakePageLists(PDWordFinder f) {
  f->charStore = ASSegStoreNew(kWXEStoreChunk);
  f->offsetStore = ASSegStoreNew(kWXEStoreChunk);
}

// useCount goes up before any text is read, so the purge procedure leaves the list alone while it
// is being built.
void StartPage(PDWordFinder f, ASInt32 pageNum) {
  ++f->useCount;
  f->cachedPage = pageNum;
  f->wordCounter = 0;
  f->words = ASPtrArrayNew(sizeof(PDWordRec), kWordsPerBlock);
  f->pageEntries = ASArrayNew(12);
  f->regions = ASPtrArrayNew(sizeof(WXERegionRec), kWordsPerBlock);
  f->bidiPending = 0;
  f->lineState->contentOffset = 0;
  f->lineState->regionWords = 0;
  f->formMatrix = {1, 0, 0, 1, 0, 0};
}

// Drops a half-built structure-aware list so the content path starts afresh.
void ResetForPage(PDWordFinder f, ASInt32 pageNum, PDPage page) {
  // StartPage below counts up again, so the structure attempt's count is taken back first and the
  // page ends with one acquisition, not two.
  --f->useCount;
  PDWordFinderClearLineState(f);
  PDWordFinderFreePageList(f);
  MakePageLists(f);
  StartPage(f, pageNum);
  f->currentPage = page;
}

void NewRegionCounts(PDWordFinder f) {
  DestroyArray(f->regionCounts, false);
  f->regionCounts = ASArrayNew(4);
}

// The end of the text does not close the line in progress. From level 3 on it is closed here;
// lower levels have a page end of their own.
void FinishPage(PDWordFinder f) {
  const ASErrorCode code = ASCatchToCode([&] {
    if (f->versionTable[f->version - 1].level < 3) {
      WXEPageEndV12(f);
    } else {
      WXELineClose(f, true);
      if (f->regions && f->regions->count > 0) {
        auto* last =
            static_cast<WXERegionRec*>(ASPtrArrayGet(f->regions, f->regions->count - 1));
        // Set after the line is closed, since closing can add words. With 40 words the last region
        // ends at word 39.
        last->lastWord = PDWordFinderWordCount(f) - 1;
      }
    }
  });
  // Cleared on success and failure alike, so no run of this page is left for the next one.
  PDWordFinderClearLineState(f);
  if (code) ASRaise(code);
}

// The outputs of a list that exists: the word count, and with words the first word and the
// tables asked for.
void Report(PDWordFinder f, PDWord* first, PDWord** ordered, PDWord** contentOrder,
            ASInt32* count, bool fresh) {
  *count = PDWordFinderWordCount(f);
  // The outputs keep the nulls the acquisition gave them.
  if (*count < 1) return;
  // A fresh list gets its ordered table whatever the flags say, and the count is taken again once
  // the table is built. A cached list gets a missing table only when the flag is set and the
  // caller asks.
  const bool wantOrdered = fresh || (f->creationFlags & kWXEBuildOrderedTable);
  if (wantOrdered && (fresh || ordered)) {
    if (!f->orderedTable) WXEWordsBuildOrdered(f);
    *count = PDWordFinderWordCount(f);
    if (ordered) *ordered = f->orderedTable;
  }
  if (contentOrder && (f->creationFlags & kWXEBuildContentOrderTable)) {
    // Built at the first request and kept with the list, so later acquisitions share it.
    if (!f->contentOrderTable) WXEWordsBuildContentOrder(f);
    *contentOrder = f->contentOrderTable;
  }
  *first = PDWordFinderGetWordAt(f, 0);
}

}  // namespace

// Puts the full list back in place of an optional-content filtered view.
void WXERestoreFullView(PDWordFinder f) {
  // The view's own words, tables and regions go first; once the saved pointers are copied over
  // them they could no longer be reached.
  FreeWords(f, f->words);
  FreeTable(f->orderedTable);
  FreeTable(f->contentOrderTable);
  DestroyArray(f->regions, true);
  f->words = f->savedWords;
  f->orderedTable = f->savedOrdered;
  f->contentOrderTable = f->savedContentOrder;
  f->regions = f->savedRegions;
  // Set to null so that the list has one owner and is not freed twice.
  f->savedWords = nullptr;
  f->savedOrdered = nullptr;
  f->savedContentOrder = nullptr;
  f->savedRegions = nullptr;
  f->viewStateId = 0;
  f->viewChangeCount = 0;
  f->filteredView = 0;
}

namespace {

// Sets *started once StartPage has raised useCount, which tells the acquisition whether a failure
// has a count to take back.
void ReadPage(PDWordFinder f, ASInt32 pageNum, bool* started) {
  MakePageLists(f);
  // Checked only here, since a cached page needs no check; the stores already made are freed by
  // the acquisition's error path.
  if (pageNum >= PDDocGetNumPages(f->doc)) ASRaise(kASErrBadParm);
  if (f->version <= 2 && !PDDocIsReadAhead(f->doc) && CreatorIsRoff(f->doc))
    f->stateFlags |= kWXEStateCreatorRoff;
  StartPage(f, pageNum);
  *started = true;
  // Holds the page until this function ends. currentPage only borrows it, so it is set to null
  // below, and on failure by the acquisition.
  PDPageRef held(f->doc, pageNum);
  const PDPage page = held.Get();
  PDPageGetCropBox(page, &f->pageBox);
  f->currentPage = page;
  if (f->version <= 2 && PDPageHasEmptyType3Font(page)) PDPageDrawToDisplayListPort(page);
  f->startTime = WXENow();
  if (f->progressProc && f->progressInterval)
    f->nextProgressTime = f->startTime + f->progressInterval;

  bool content = true;
  if (!f->config.noStructure && f->version >= 4 && PDDocIsTagged(f->doc)) {
    f->structureMode = 1;
    NewRegionCounts(f);
    // Any error in the structure attempt drops what it collected and reads the page again as plain
    // content; the error itself is not reported.
    if (PDWordFinderCollectByStructure(f->doc, f, pageNum) != 0)
      ResetForPage(f, pageNum, page);
    else
      content = false;
  }
  if (content) {
    f->structureMode = 0;
    NewRegionCounts(f);
    // Parts 0 stands for page content and appearances together, so the option narrows the walk to
    // the content.
    gWalk(page, &WXETextShown, f, f->config.pageContentOnly ? kPDWalkPageContent : 0, 1,
          &PDWordFinderMarkedContentProc);
    // Raising makes the acquisition free the partial list, so it is not cached as if it were the
    // whole page.
    if (page->flags & kPageTextIncomplete) ASRaise(kPageIncompleteError);
  }
  FinishPage(f);
  WXEFontEncTrim(f, false);
  f->currentPage = nullptr;
}

// The operator listener of the text walk: text and marked content go to the finder's procedures;
// an error stops the walk and is raised once the walk is over.
struct TextWalk {
  PDWalkElementData data;  // first: the walk stores the matrix of what it plays here
  PDWordFinder finder;
  PDWalkTextProc textProc;
  PDWalkMarkedContentProc markedProc;
  ASErrorCode pending;
  bool stopped;  // a procedure said stop, or raised: nothing more is played
};

ASInt32 TextWalkListener(IPMachine* machine, ASInt32 op, void* clientData) {
  auto* walk = static_cast<TextWalk*>(clientData);
  if (walk->stopped) return 0;
  PDWordFinder f = walk->finder;
  // Copied before each operator, so that the procedures see the matrix of the content being
  // played.
  f->formMatrix = walk->data.matrix;
  ASInt32 go = 1;
  const ASErrorCode code = ASCatchToCode([&] {
    switch (op) {
      case kShowText:
      case kShowTextArray:
        go = walk->textProc(machine, op, f);
        break;
      case kMarkedContent:
      case kEndMarkedContent:
        // These two operators come without properties, so a null object stands in.
        go = walk->markedProc(op, CosNewNull(), f);
        break;
      case kMarkedContentWithProperties:
        go = walk->markedProc(op, machine->clientProperties ? *machine->clientProperties
                                                            : CosNewNull(),
                              f);
        break;
      default:
        break;
    }
  });
  if (code) {
    if (!walk->pending) walk->pending = code;
    go = 0;
  }
  if (!go) walk->stopped = true;
  return go;
}

}  // namespace

ASInt32 PDWordFinderWordCount(PDWordFinder finder) {
  return finder->words ? static_cast<ASInt32>(finder->words->count) : 0;
}

namespace {
// One hook for all finders, called just before the character store is destroyed, after any
// clearing; null means none.
WXEStoreFreeHook gStoreFreeHook = nullptr;
}  // namespace

void WXESetStoreFreeHook(WXEStoreFreeHook hook) { gStoreFreeHook = hook; }

// Brings the finder back to having no list, from a complete or a half-built one. useCount is
// neither checked nor changed here: whether the list may go is for the caller to decide.
void PDWordFinderFreePageList(PDWordFinder f) {
  // The full list has to be back in place first, or the steps below would free the view and lose
  // the saved list.
  if (f->filteredView) WXERestoreFullView(f);
  if (f->charStore) {
    // Text the document does not let out is not left in freed memory; a failed request counts as
    // a refusal.
    ASInt16 answer = 1;
    ASCatchToCode([&] { answer = PDDocPermRequest(f->doc, kPermObjDocument, kPermOpExport, nullptr); });
    if (f->doc && answer != kPermGranted) ASSegStoreClear(f->charStore);
    if (gStoreFreeHook) gStoreFreeHook(f, f->charStore);
  }
  FreeWords(f, f->words);
  FreeWords(f, f->mergedWords);
  DestroyStore(f->rangePool);
  FreeTable(f->orderedTable);
  FreeTable(f->contentOrderTable);
  DestroyStore(f->charStore);
  DestroyStore(f->offsetStore);
  DestroyArray(f->styleRecords, false);
  DestroyArray(f->regionCounts, false);
  if (f->wordHash) {
    ASHashTableDestroy(f->wordHash);
    f->wordHash = nullptr;
  }
  DestroyArray(f->pageEntries, false);
  DestroyArray(f->regions, true);
  DestroyArray(f->joinedWords, false);
  // -1 marks the absence of a list for the acquisition and for PDDocWordFindersUpdate.
  f->cachedPage = -1;
  f->wordCounter = 0;
  f->hasMarkedContent = 0;
}

void PDWordFinderClearLineState(PDWordFinder f) {
  WXELineState* line = f->lineState;
  if (!line) return;
  // The current run may or may not be linked into the line; the flag keeps it from being released
  // twice.
  bool currentInLine = false;
  for (WXERunRec* run = line->firstRun; run;) {
    // Read before the release, after which the run is no longer the line's to read.
    WXERunRec* next = run->next;
    currentInLine = currentInLine || run == line->currentRun;
    WXERunRelease(f, run);
    run = next;
  }
  if (line->currentRun && !currentInLine) WXERunRelease(f, line->currentRun);
  ASTextDestroy(line->actualText);
  // Also resets the content offset and the marked-content depth, and drops the pointers to what
  // was just released.
  std::memset(line, 0, sizeof *line);
}

void PDWordFinderAcquirePageWords(PDWordFinder f, ASInt32 pageNum, PDWord* firstWord,
                                  PDWord** ordered, PDWord** contentOrder, ASInt32* count) {
  // A caller that gave a count is told of 0 words; one that gave none can only be told by an
  // error.
  if (!f || !firstWord) {
    if (count) {
      *count = 0;
      return;
    }
    ASRaise(kASErrBadParm);
  }
  if (!count) ASRaise(kASErrBadParm);
  *firstWord = nullptr;
  if (ordered) *ordered = nullptr;
  if (contentOrder) *contentOrder = nullptr;
  // An empty answer, not an acquisition: useCount is not raised, so no release may follow.
  if (pageNum < 0 || !f->doc) {
    *count = 0;
    return;
  }
  // A filtered view has the same page number as the full list and would otherwise be handed out as
  // the page's words below.
  if (f->filteredView) WXERestoreFullView(f);
  if (f->cachedPage == pageNum && f->words) {
    Report(f, firstWord, ordered, contentOrder, count, false);
    // Counted after Report, so an error while building a table leaves no acquisition behind.
    ++f->useCount;
    return;
  }
  if (f->cachedPage != -1) PDWordFinderFreePageList(f);

  f->hasMarkedContent = 0;
  f->stateFlags &= ~kWXEStateCreatorRoff;
  bool started = false;
  const ASErrorCode code = ASCatchToCode([&] {
    ReadPage(f, pageNum, &started);
    Report(f, firstWord, ordered, contentOrder, count, true);
  });
  // The count StartPage raised is now the caller's acquisition.
  if (!code) return;
  f->currentPage = nullptr;
  PDWordFinderClearLineState(f);
  // An error before StartPage, such as a page past the end, has no count to take back.
  if (started) --f->useCount;
  PDWordFinderFreePageList(f);
  *firstWord = nullptr;
  *count = 0;
  ASRaise(code);
}

// The page number is ignored: a finder has one list at a time, so the count alone tells whether it
// is held.
void PDWordFinderReleasePageWords(PDWordFinder finder, ASInt32) {
  if (!finder) return;
  if (finder->useCount <= 0) ASRaise(0x40000005);
  --finder->useCount;
}

// Tracks spans that carry ActualText. actualTextDepth is 0 outside one and counts nesting inside:
// a span, a section within it and their two ends give 1, 2, 1, 0, and only the step to 0 closes
// the span.
ASInt32 PDWordFinderMarkedContentProc(ASInt32 kind, CosObj properties, void* clientData) {
  auto* f = static_cast<PDWordFinder>(clientData);
  WXELineState* line = f->lineState;
  switch (kind) {
    case kMarkedContent:
      // Counted only inside a span, so that the section's end is not taken for the end of the
      // span.
      if (line->actualTextDepth > 0) ++line->actualTextDepth;
      break;
    case kMarkedContentWithProperties: {
      if (line->actualTextDepth > 0) {
        // An ActualText nested in another is not read; the outer one stands for all of its
        // content.
        ++line->actualTextDepth;
        break;
      }
      if (CosObjGetType(properties) != CosDict) break;
      const CosObj text = CosDictGet(properties, ASAtomFromString("ActualText"));
      // Without a string the depth stays 0, and the matching end is then ignored by the test for
      // it.
      if (CosObjGetType(text) != CosString) break;
      ASInt32 length = 0;
      const char* bytes = CosStringValue(text, &length);
      // Made once and reused by later spans of the line; PDWordFinderClearLineState destroys it.
      if (!line->actualText) line->actualText = ASTextNew();
      ASTextSetPDFText(line->actualText, bytes, length);
      ++line->actualTextSpans;
      line->actualTextDepth = 1;
      break;
    }
    case kEndMarkedContent: {
      if (line->actualTextDepth <= 0) break;
      if (--line->actualTextDepth > 0) break;
      // Only a run made for ActualText is stretched, and only when content was read past its last
      // index.
      WXERunRec* run = line->currentRun;
      if (!run || !(run->hintFlags & kWXEHintActualText) ||
          line->contentOffset <= run->lastContentIndex + 1)
        break;
      // With a last index of 11 and the offset now at 15, the run ends at 14. If its first glyph
      // starts at 10, that glyph's code length becomes 5; a span of 300 is stored as 255.
      run->lastContentIndex = line->contentOffset - 1;
      if (run->count > 0 && run->glyphs) {
        // The first glyph's code length covers the span, as far as its 8 bits reach.
        const ASInt32 span = line->contentOffset - run->glyphs[0].contentOffset;
        run->glyphs[0].codeLength = static_cast<ASUns8>(std::clamp(span, 0, 255));
      }
      break;
    }
    default:
      break;
  }
  return 1;
}

// Makes a run from the text element if there is one, else from the text, and hands it to the
// version's run procedure.
ASUns16 PDWordFinderStructItemProc(void* textElement, ASInt32 runIndex, ASText text,
                                   const ASFixedRect* box, const PDWordAccessControl* state,
                                   ASInt32 contentOffset, void* markedContent,
                                   const ASFixedMatrix* matrix, void* clientData) {
  auto* f = static_cast<PDWordFinder>(clientData);
  WXERunRec* run = nullptr;
  if (textElement)
    run = WXERunFromEditText(f, textElement, runIndex, matrix, state, contentOffset,
                             markedContent, nullptr);
  else if (text)
    run = WXERunFromText(f, text, box, state, contentOffset, markedContent);
  if (run) f->versionTable[f->version - 1].runProc(f, run);
  // Polled even when no run was made, so a stretch without text can still be interrupted.
  return PDWordFinderPollProgress(f) ? 1 : 0;
}

// Turns whatever is raised into a code, which ReadPage takes as the sign to fall back to the page
// content.
ASErrorCode PDWordFinderCollectByStructure(PDDoc doc, PDWordFinder finder, ASInt32 pageNum) {
  return ASCatchToCode([&] {
    PDPageRef page(doc, pageNum);
    WXEExtractTaggedPage(doc, page.Get(), &PDWordFinderStructItemProc, finder);
  });
}

ASBool PDWordFinderPollProgress(PDWordFinder f) {
  if (!f->progressProc) return true;
  if (f->progressInterval != 0) {
    const ASUns32 now = WXENow();
    // With an interval of 2 and a page started at 100, the deadline is 102: at 102 nothing is
    // called, at 103 the procedure is, and the next deadline is 105. Counting from now gives one
    // call after a long pause, not a burst.
    if (now <= f->nextProgressTime) return true;
    f->nextProgressTime = now + f->progressInterval;
  }
  return f->progressProc(f->startTime, f->progressData) ? true : false;
}

// Made here rather than by a walk inside the text walk.
void WXEKeepPageSections(PDPage page) {
  if (!PDDocHasOC(PDPageGetDoc(page))) return;
  // Errors are swallowed, so a failure to prepare the optional-content cache does not stop the
  // text walk.
  ASCatchToCode([&] {
    PDDocGetOCContext(PDPageGetDoc(page));
    if (OCProperties* properties = PDDocGetOCProperties(PDPageGetDoc(page)))
      properties->GetVisCacheForPage(page);
  });
}

void PDPageWalkText(PDPage page, PDWalkTextProc textProc, void* clientData, ASInt32 parts,
                    ASInt32, PDWalkMarkedContentProc markedContentProc) {
  TextWalk walk{};
  walk.data.matrix = {1, 0, 0, 1, 0, 0};
  // clientData must be a finder whatever the text procedure is, because the listener writes the
  // matrix into it.
  walk.finder = static_cast<PDWordFinder>(clientData);
  walk.textProc = textProc;
  walk.markedProc = markedContentProc;
  WXEKeepPageSections(page);
  // Page content and appearances are played apart, so a stop in the content ends the walk.
  if (parts == 0 || (parts & kPDWalkPageContent))
    PDPageWalkElements(page, nullptr, &walk.data, kPDWalkPageContent, 0, &TextWalkListener);
  if (!walk.stopped && (parts == 0 || (parts & kPDWalkAppearances)))
    PDPageWalkElements(page, nullptr, &walk.data, kPDWalkAppearances, 0, &TextWalkListener);
  // Raised only after the walks have returned, so the error does not cut through their code.
  if (walk.pending) ASRaise(walk.pending);
}

// Applies from the next page read by the content path; cached lists are not read again.
void PDWordFinderSetPageWalk(PDPageWalkTextFn walk) { gWalk = walk ? walk : &PDPageWalkText; }
