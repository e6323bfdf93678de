// Highlight range lists: content ranges of text items, gathered per handler and handed to the
// handler's Highlight procedure.
#include <algorithm>
#include <vector>

#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "text-extraction/wxe_text_item_private.h"

namespace {

// A list is never a null pointer: page -2 marks the empty one, because -1 is itself accepted as a
// page by the word cache.
PDTextHighlightNode* NewNode() {
  auto* n = static_cast<PDTextHighlightNode*>(ASCalloc(1, sizeof(PDTextHighlightNode)));
  if (!n) ASRaise(kASErrNoMemory);
  n->page = -2;
  return n;
}

// Widens the first node of the same page, handler and item that overlaps or touches the range,
// else appends a node at the tail. With 5 to 9 stored, adding 10 to 12 gives 5 to 12.
void AddRange(PDTextHighlightList list, ASInt32 page, ASUns16 h, ASUns16 item, ASInt32 first,
              ASInt32 last) {
  // Clamping last to at least first turns an inverted range into the single offset first.
  first = std::clamp(first, 0, 0xFFFF);
  last = std::clamp(last, first, 0xFFFF);
  // The first range goes into the head itself, so the caller's list pointer stays valid.
  if (list->page == -2) {
    *list = {page, h, item, static_cast<ASUns16>(first), static_cast<ASUns16>(last), nullptr};
    return;
  }
  PDTextHighlightNode* tail = list;
  for (PDTextHighlightNode* n = list; n; n = n->next) {
    tail = n;
    if (n->page != page || n->handler != h || n->item != item) continue;
    if (first <= n->last + 1 && last + 1 >= n->first) {
      n->first = static_cast<ASUns16>(std::min<ASInt32>(n->first, first));
      n->last = static_cast<ASUns16>(std::max<ASInt32>(n->last, last));
      return;
    }
  }
  PDTextHighlightNode* node = NewNode();
  *node = {page, h, item, static_cast<ASUns16>(first), static_cast<ASUns16>(last), nullptr};
  tail->next = node;
}

}  // namespace

PDTextHighlightList PDTextHighlightListNew() { return NewNode(); }

void PDTextHighlightListFree(PDTextHighlightList list) {
  while (list) {
    PDTextHighlightNode* next = list->next;
    ASFree(list);
    list = next;
  }
}

void PDTextHighlightListAddWord(PDTextHighlightList list, ASInt32 page, PDTextItemWord word) {
  if (!list || !word) ASRaise(kASErrBadParm);
  // A word whose last is below its first has no first range to add.
  if (word->last >= word->first)
    AddRange(list, page, word->handler, word->item, word->first, word->last);
  for (const PDTextItemRangeNode* n = word->next; n; n = n->next)
    AddRange(list, page, word->handler, word->item, n->first, n->last);
}

void PDTextHighlightListAdd(PDTextHighlightList list, ASInt32 page, ASUns16 h, ASUns16 item,
                            ASUns16 first, ASUns16 count, PDTextItemContext c) {
  if (!list) ASRaise(kASErrBadParm);
  if (c && h >= c->handlerCount) return;
  // With a context and a kind of 2 or less, a count of 0 asks for the whole word at the offset,
  // looked up below. Otherwise 0 gives last = first - 1, which AddRange makes one offset.
  if (count != 0 || !c || WXETextItemKind(c, h) > 2) {
    AddRange(list, page, h, item, first, static_cast<ASInt32>(first) + count - 1);
    return;
  }
  PDTextItemWordList words =
      PDTextItemAcquireWords(c, page, static_cast<ASInt16>(h), static_cast<ASInt16>(item));
  if (!words) return;
  // Errors are caught so that the word list is released before they are raised again.
  const ASErrorCode code = ASCatchToCode([&] {
    if (PDTextItemWord w = PDTextItemWordListFind(words, h, item, first, nullptr))
      PDTextHighlightListAddWord(list, page, w);
  });
  PDTextItemReleaseWords(words);
  if (code) ASRaise(code);
}

PDTextSelect PDTextItemSendHighlights(PDTextItemContext c, ASInt16 handler,
                                      PDTextHighlightList list, ASAtom* clientValue) {
  if (!c || !list) ASRaise(kASErrBadParm);
  if (list->page == -2) return nullptr;
  // Handler -1 takes the head node's handler; nodes of other handlers are left out of the call.
  const ASUns16 h = handler == -1 ? list->handler : static_cast<ASUns16>(handler);
  const PDTextItemHandlerRec* rec = WXETextItemHandler(c, h);
  if (!rec || !rec->selectWordRanges) return nullptr;
  std::vector<TextServerWordRangeItem> entries;
  for (const PDTextHighlightNode* n = list; n; n = n->next)
    if (n->handler == h)
      entries.push_back({n->page, n->item, static_cast<ASInt16>(n->first),
                         static_cast<ASInt16>(n->last)});
  if (entries.empty()) return nullptr;
  // The entries exist only during this call.
  return rec->selectWordRanges(c->instances[h], entries.data(),
                               static_cast<ASInt32>(entries.size()), clientValue);
}
