// The "PDModel" and "CoreTool" entries of word selections, words of given text, word collectors
// and text items.
#include "text-extraction/pd_text_item.h"
#include "text-extraction/pd_word_collector.h"
#include "text-extraction/pd_word_selection.h"
#include "text-extraction/wxe_finder_private.h"

namespace {

// Erases the function's type so that entries of different signatures fit one table. Whoever
// fetches a procedure must cast it back to its exact signature before calling, since nothing here
// records it.
template <class Fn>
ASFuncTableProc P(Fn* fn) {
  return reinterpret_cast<ASFuncTableProc>(fn);
}

// One selector and the procedure it stands for. A selector has meaning only within its own table:
// 221 destroys a word selection in kPDModel but gets its document in kCoreTool.
struct Entry {
  ASUns32 selector;
  ASFuncTableProc proc;
};

// Selectors 230 and 380 lead to the same function, so a change to it reaches callers of both.
const Entry kPDModel[] = {
    {103, P(&PDWordSelectionNewFromRect)},
    {221, P(&PDWordSelectionDestroy)},
    {222, P(&PDWordSelectionEnumQuads)},
    {223, P(&PDWordSelectionEnumTextHost)},
    {224, P(&PDWordSelectionGetPageNum)},
    {225, P(&PDWordSelectionGetBBox)},
    {226, P(&PDWordSelectionNewFromCharOffsets)},
    {227, P(&PDWordSelectionNewFromWordSpans)},
    {228, P(&PDWordSelectionGetRange)},
    {229, P(&PDWordSelectionGetRangeCount)},
    {230, P(&PDWordSelectionNewFromRanges)},
    {370, P(&PDWordSelectionEnumTextUCS2)},
    {378, P(&PDWordSelectionNewFromCharOffsetsV)},
    {379, P(&PDWordSelectionNewFromWordSpansV)},
    {380, P(&PDWordSelectionNewFromRanges)},
    {392, P(&PDWordsToSelection)},
    {393, P(&PDWordFinderWordsOfText)},
};
// The entries are not in numeric order (221 follows 236), which the linear search allows; a binary
// search would need them sorted first. Keep each selector unique within the table, because a
// second entry with the same number would never be reached.
const Entry kCoreTool[] = {
    {80, P(&PDWordCollectorDispose)},
    {82, P(&PDWordCollectorNew)},
    {83, P(&PDWordCollectorGetStyleAt)},
    {162, P(&PDWordSelectionFromOffsets)},
    {164, P(&PDTextItemGetHandlers)},
    {165, P(&PDTextItemGetDefaultHandlers)},
    {166, P(&PDTextItemContextNew)},
    {167, P(&PDTextItemContextRelease)},
    {168, P(&PDTextItemContextGetHandlers)},
    {169, P(&PDTextItemCountItems)},
    {170, P(&PDTextItemAcquireWords)},
    {171, P(&PDTextItemReleaseWords)},
    {172, P(&PDTextItemWordListGetPage)},
    {173, P(&PDTextItemWordListGetCount)},
    {174, P(&PDTextItemWordListGetWord)},
    {175, P(&PDTextItemWordListFind)},
    {176, P(&PDTextItemWordGetCount)},
    {177, P(&PDTextItemWordGetText)},
    {178, P(&PDTextItemWordGetFlags)},
    {179, P(&PDTextItemWordGetValue)},
    {180, P(&PDTextItemWordGetIndex1)},
    {181, P(&PDTextItemWordGetIndex2)},
    {182, P(&PDTextItemWordGetObject)},
    {183, P(&PDTextItemWordGetHandler)},
    {184, P(&PDTextItemWordGetItem)},
    {185, P(&PDTextItemWordGetOffset)},
    {186, P(&PDTextItemWordGetSpan)},
    {187, P(&PDTextHighlightListNew)},
    {188, P(&PDTextHighlightListFree)},
    {189, P(&PDTextHighlightListAdd)},
    {190, P(&PDTextHighlightListAddWord)},
    {191, P(&PDTextItemSendHighlights)},
    {192, P(&PDTextItemBroadcast)},
    {193, P(&PDTextItemGetHandlerKind)},
    {194, P(&PDTextItemCheckChanged)},
    {195, P(&PDTextItemRegisterHandler)},
    {196, P(&PDTextItemWordIsVisible)},
    {197, P(&PDTextItemWordIsVisibleByMembership)},
    {198, P(&PDTextItemIsVisible)},
    {199, P(&PDTextItemGetObject)},
    {214, P(&PDWordCollectorAddElement)},
    {215, P(&PDWordCollectorAddText)},
    {235, P(&PDWordCollectorWordsOfText)},
    {236, P(&PDTextItemFindHandler)},
    {221, P(&PDWordSelectionGetDoc)},
    {222, P(&PDWordSelectionGetNext)},
    {223, P(&PDWordSelectionReserved)},
    {246, P(&PDWordSelectionGetVersion)},
    {249, P(&PDWordSelectionSetChainWalk)},
    {250, P(&PDWordSelectionFindPage)},
    {256, P(&PDTextItemUnlockPage)},
    {257, P(&PDTextItemPrefill)},
    {258, P(&PDTextItemAcquirePageWords)},
    {341, P(&PDWordSelectionNewFromRectUnicode)},
};

// The array's length is deduced from the reference, so a table can grow without a count to update.
template <size_t N>
ASFuncTableProc Find(const Entry (&entries)[N], ASUns32 selector) {
  for (const Entry& e : entries)
    if (e.selector == selector) return e.proc;
  // An unknown selector gives null, which the caller has to test before calling.
  return nullptr;
}

}  // namespace

// Fills selector 223 of kCoreTool, so a lookup there yields a callable procedure that answers -1
// instead of null.
ASInt32 PDWordSelectionReserved() { return -1; }

// Each table has its own lookup; merging them would make the selectors they share, such as 222,
// ambiguous.
ASFuncTableProc WXEMorePDModelEntry(ASUns32 selector) { return Find(kPDModel, selector); }
ASFuncTableProc WXEMoreCoreToolEntry(ASUns32 selector) { return Find(kCoreTool, selector); }
