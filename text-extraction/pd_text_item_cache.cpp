// The text-item word cache: filling items from their handlers, word lists handed to clients,
// ageing and sweeping, prefill, and the readers of cached words.
#include <algorithm>
#include <cstring>
#include <vector>

#include "document/pd_services.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/files/as_files.h"
#include "text-extraction/pd_word.h"
#include "text-extraction/pd_word_collector.h"
#include "text-extraction/wxe_finder_private.h"
#include "text-extraction/wxe_text_item_private.h"

namespace {

// One clock serves every context, so a test that sets its own changes ageing everywhere until it
// passes null.
ASUns32 (*gClock)() = nullptr;

// In 16 ms ticks: sweeps are about one second apart (60 ticks are 960 ms), and a gap of more than
// 4.8 seconds between them counts as a pause.
constexpr ASUns32 kSweepInterval = 60;
constexpr ASUns32 kPauseGap = 300;
// Below this many words in a context, age alone removes nothing.
constexpr ASInt32 kKeptWords = 10000;
constexpr ASUns32 kMaskedTypes = 0x1000040;

// The signed difference keeps the comparison right when the tick counter wraps: now 5 and at
// 0xFFFFFFFB differ by 10, so the time is reached. Both times must lie less than 2^31 ticks apart.
bool TickReached(ASUns32 now, ASUns32 at) { return static_cast<ASInt32>(now - at) >= 0; }

// Makes an item that is not yet in the cache list. Index -1 stands for all items of the handler on
// the page.
PDTextItemCacheRec* NewItem(PDTextItemContext c, ASInt32 page, ASUns16 h, ASInt16 index) {
  auto* item = static_cast<PDTextItemCacheRec*>(ASCalloc(1, sizeof(PDTextItemCacheRec)));
  if (!item) ASRaise(kASErrNoMemory);
  item->context = c;
  item->page = page;
  item->handler = h;
  item->item = index;
  item->pending = 1;
  item->words = ASPtrArrayNew(sizeof(PDTextItemWordRec), 64);
  item->blocks = ASPtrArrayNew(sizeof(PDTextItemAttrBlock), 16);
  item->rangePool = ASPtrArrayNew(sizeof(PDTextItemRangeNode), 16);
  item->text = ASSegStoreNew(4096);
  // The zeroed allocation leaves stores that were not made null, so a half-built item can be freed
  // the usual way.
  if (!item->words || !item->blocks || !item->rangePool || !item->text) {
    WXETextItemFreeCache(item);
    ASRaise(kASErrNoMemory);
  }
  return item;
}

// Orders by page, handler and index. Index -1 sorts before 0, so Lookup meets an item covering the
// whole page before those of single indexes.
bool KeyBefore(const PDTextItemCacheRec* a, ASInt32 page, ASUns16 h, ASInt16 index) {
  if (a->page != page) return a->page < page;
  if (a->handler != h) return a->handler < h;
  return a->item < index;
}

// Walking the links rather than the nodes needs no special case for the head. An equal key goes in
// front of the old one, which can be a failed item still waiting for a sweep.
void Insert(PDTextItemContext c, PDTextItemCacheRec* item) {
  PDTextItemCacheRec** at = &c->cache;
  while (*at && KeyBefore(*at, item->page, item->handler, item->item)) at = &(*at)->next;
  item->next = *at;
  *at = item;
}

// Only takes the item out of the list; freeing it and correcting totalWords are left to the
// caller.
void Unlink(PDTextItemContext c, PDTextItemCacheRec* item) {
  for (PDTextItemCacheRec** at = &c->cache; *at; at = &(*at)->next)
    if (*at == item) {
      *at = item->next;
      return;
    }
}

PDTextItemAttrBlock BlockOf(const PDTextItemAttributes& a) {
  PDTextItemAttrBlock b{};
  b.value = a.wordValue;
  b.index1 = a.charValue;
  b.index2 = a.reserved;
  b.object = a.object;
  return b;
}

// Turns a word of the context's finder into a cached entry; false fails the item.
ASBool WordProc(PDWordFinder, PDWord word, TextServerWordInfo* info, void* data) {
  auto* item = static_cast<PDTextItemCacheRec*>(data);
  if (!word) return false;
  // A word with nothing unmasked is skipped but reported as success, so the enumeration goes on.
  // This comes before the flag test, which would fail the whole item.
  if (PDWordCountUnmasked(word, -1) == 0) return true;
  if (!item || !(word->flags2 & 0x8)) return false;
  // Words cut from getText text come without info and take the attributes FillOne stored in the
  // item.
  const PDTextItemAttributes& attrs = info ? *info : item->attributes;
  const bool bigEndian = (item->context->head.options & 2) != 0;

  ASUns16 units[128];
  // Two bytes make one unit and at most 127 units are kept: a word of 300 bytes has 150 units and
  // is cut to 127. Its content ranges are not cut.
  ASInt32 n = std::min<ASInt32>(word->length / 2, 127);
  ASInt32 kept = 0;
  for (ASInt32 k = 0; k < n; ++k) {
    const PDWordCharInfo& hi = word->charInfo[2 * k];
    const PDWordCharInfo& lo = word->charInfo[2 * k + 1];
    // The high byte's type decides for the whole unit.
    if (hi.type & kMaskedTypes) continue;
    if (bigEndian) {
      // Bytes 0x4E and 0x2D are stored in that order whatever the host's byte order; the other
      // branch stores the value 0x4E2D.
      const ASUns8 bytes[2] = {hi.byte, lo.byte};
      std::memcpy(&units[kept++], bytes, 2);
    } else {
      units[kept++] = static_cast<ASUns16>(hi.byte << 8 | lo.byte);
    }
  }

  PDTextItemWordRec entry{};
  entry.units = static_cast<ASUns16>(kept);
  entry.handler = item->handler;
  // Takes the index being filled, not item->item, which is -1 when the cache item covers all
  // indexes.
  entry.item = item->nextItem;
  // 1 to 0 is the empty range, which tells WXETextItemAddRange to set the first range instead of
  // widening it.
  entry.first = 1;
  entry.last = 0;
  // Bits 0x880F of flags and 0x30 of flags2 keep their places; the tests below move others, such
  // as 0x8000 of flags3 to 0x400.
  ASUns16 flags = static_cast<ASUns16>((word->flags & 0x880F) | (word->flags2 & 0x30));
  if (word->flags2 & 0x2) flags |= 0x40;
  if (attrs.charFlag) flags |= 0x80;
  if (word->flags3 & 0x8000) flags |= 0x400;
  if (word->flags3 & 0x1000) flags |= 0x1000;
  if ((word->flags & 0x40) && word->length >= 2 && (word->charInfo[word->length - 2].type & 0x40))
    flags |= 0x200;
  entry.flags = flags;

  const PDTextItemAttrBlock block = BlockOf(attrs);
  // Consecutive words with equal attributes share one block. Words keep pointers into the array
  // while it grows, so its elements must not move.
  if (item->lastBlock && std::memcmp(item->lastBlock, &block, sizeof block) == 0) {
    entry.attributes = item->lastBlock;
  } else {
    const ASUns32 at = ASPtrArrayAddNew(item->blocks, &block);
    item->lastBlock = static_cast<PDTextItemAttrBlock*>(ASPtrArrayGet(item->blocks, at));
    entry.attributes = item->lastBlock;
  }
  // A word with no kept units leaves text null and units 0.
  if (kept > 0) {
    const ASSegRef ref = ASSegStoreAppend(item->text, units, static_cast<ASUns32>(kept) * 2);
    entry.text = static_cast<const ASUns16*>(ASSegStoreAddress(item->text, ref));
  }
  const ASUns32 index = ASPtrArrayAddNew(item->words, &entry);
  // Ranges have to go to the stored copy, since entry is only a local that has already been added.
  auto* stored = static_cast<PDTextItemWord>(ASPtrArrayGet(item->words, index));
  ++item->wordCount;

  // Here each byte has its own content offset, so the word may cover separate stretches. A code at
  // 40 of length 2 adds 40 to 41; a length of 0 adds nothing.
  if ((word->flags2 & 0x800) && word->contentOffsets) {
    for (ASInt32 b = 0; b < word->length; ++b) {
      ASInt32 codeLength = 0;
      const ASInt32 at = PDWordGetCharContentOffset(word, b, nullptr, &codeLength);
      if (codeLength > 0) WXETextItemAddRange(item, stored, at, at + codeLength - 1);
    }
  } else {
    // 0 to -1 is an empty range, which WXETextItemAddRange ignores.
    ASInt32 first = 0, last = -1;
    PDWordGetContentRange(word, &first, &last);
    WXETextItemAddRange(item, stored, first, last);
  }
  // These ranges are added in both cases, so PDTextItemWordListFind also hits the word at their
  // offsets.
  for (const WXERangeNode* r = word->mergedRanges; r; r = r->next)
    WXETextItemAddRange(item, stored, r->first, r->last);
  return true;
}

// Fills item index `index` of the cache item.
void FillOne(PDTextItemCacheRec* item, ASUns16 index) {
  PDTextItemContext c = item->context;
  // Records how many words came before this index. Indexes yielding 3, 0 and 2 words give starts
  // 0, 3, 3 and a wordCount of 5, from which Fill derives each index's run.
  if (item->item == -1 && index < item->startCount) item->starts[index] = item->wordCount;
  item->nextItem = index;
  const PDTextItemHandlerRec* rec = WXETextItemHandler(c, item->handler);
  // A missing handler leaves the index without words; it is not a failure.
  if (!rec) return;
  TextServerContext instance = c->instances[item->handler];
  ASBool ok = true;
  if (rec->enumWords) {
    ok = rec->enumWords(instance, c->head.options, item->page, static_cast<ASInt16>(index),
                        &WordProc, item);
  } else if (rec->getText) {
    // Reset for each index, so that attributes of an earlier one do not carry over when the
    // handler leaves them unset.
    item->attributes = WXETextItemDefaultAttributes();
    ASUns16* text = nullptr;
    const ASInt32 length =
        rec->getText(instance, c->head.options, item->page, index, &text, &item->attributes);
    if (length > 1 && text)
      ok = PDWordFinderWordsOfText(
          c->head.finder, text, length, 0,
          [](PDWordFinder f, PDWord w, ASInt32, void* data) -> ASBool {
            // Passing null info makes WordProc use item->attributes.
            return WordProc(f, w, nullptr, data);
          },
          item);
  }
  // Raising lets Fill and PDTextItemPrefill treat a refused word and an error from the handler
  // alike: both mark the item failed.
  if (!ok) ASRaise(kTextItemHandlerFailed);
}

// Fills the pending item's remaining indexes; false when the deadline (if any) passed first.
bool FillPending(PDTextItemCacheRec* item, const ASUns32* deadline) {
  while (item->remaining > 0) {
    // Time is checked only between indexes, so one slow index still runs to its end. nextItem and
    // remaining keep the progress, and a later call resumes there.
    if (deadline && TickReached(WXETextItemNow(), *deadline)) return false;
    FillOne(item, item->nextItem);
    ++item->nextItem;
    --item->remaining;
  }
  item->pending = 0;
  // Only a completed item enters totalWords; counted tells the sweep to subtract its words again.
  item->counted = 1;
  item->context->totalWords += item->wordCount;
  return true;
}

// The item stays in the list, where Lookup passes over it, until a sweep frees it. Dropping
// prefill's hold here lets its useCount reach 0.
void MarkFailed(PDTextItemCacheRec* item) {
  item->failed = 1;
  item->pending = 0;
  if (item->inUse) {
    item->inUse = 0;
    if (item->useCount > 0) --item->useCount;
  }
}

// An item for all indexes also answers for a single one below startCount, but a single one does
// not answer for -1.
bool Covers(const PDTextItemCacheRec* item, ASInt16 index) {
  if (item->item == index) return true;
  return item->item == -1 && index >= 0 && index < item->startCount;
}

PDTextItemCacheRec* Lookup(PDTextItemContext c, ASInt32 page, ASUns16 h, ASInt16 index) {
  for (PDTextItemCacheRec* item = c->cache; item; item = item->next)
    if (item->page == page && item->handler == h && !item->failed && Covers(item, index))
      return item;
  return nullptr;
}

// Starts a new item of (page, handler, index), unfilled, inserted into the cache.
PDTextItemCacheRec* Start(PDTextItemContext c, ASInt32 page, ASUns16 h, ASInt16 index) {
  PDTextItemCacheRec* item = NewItem(c, page, h, index);
  // The item is not in the list yet, so an error while counting would leak it unless it is caught
  // and the item freed.
  const ASErrorCode code = ASCatchToCode([&] {
    if (index == -1) {
      const ASUns16 count = PDTextItemCountItems(c, page, h);
      item->startCount = count;
      if (count > 0)
        item->starts = static_cast<ASInt32*>(ASCallocOrRaise(count, sizeof(ASInt32)));
      item->nextItem = 0;
      item->remaining = count;
    } else {
      item->nextItem = static_cast<ASUns16>(index);
      item->remaining = 1;
    }
  });
  if (code) {
    WXETextItemFreeCache(item);
    ASRaise(code);
  }
  Insert(c, item);
  return item;
}

// A run of words inside one cache item; a null item means filling failed.
struct Found {
  PDTextItemCacheRec* item = nullptr;
  ASInt32 start = 0;
  ASInt32 count = 0;
};

// The cache item holding (page, handler, index), filled; nothing when filling failed.
Found Fill(PDTextItemContext c, ASInt32 page, ASUns16 h, ASInt16 index) {
  Found found;
  PDTextItemCacheRec* item = Lookup(c, page, h, index);
  if (!item) item = Start(c, page, h, index);
  // A prefill that ran out of time leaves an item pending; it is finished here without a deadline.
  if (item->pending) {
    const ASErrorCode code = ASCatchToCode([&] { FillPending(item, nullptr); });
    // The error code is dropped, so one failing handler does not stop an acquisition that spans
    // several.
    if (code) {
      MarkFailed(item);
      return found;
    }
  }
  found.item = item;
  if (index >= 0 && item->item == -1 && index < item->startCount) {
    found.start = item->starts[index];
    // The run ends where the next index starts, or at wordCount for the last. With starts 0, 3, 3
    // and 5 words, index 2 gets 5 - 3 = 2 words.
    found.count = (index + 1 < item->startCount ? item->starts[index + 1] : item->wordCount) -
                  found.start;
  } else {
    found.count = item->wordCount;
  }
  return found;
}

// Handlers and item indexes in range, as acquisition and prefill walk them.
template <class Visit>
void ForEachInRange(PDTextItemContext c, ASInt32 page, ASInt16 handler, ASInt16 index,
                    const ASUns16* filter, Visit&& visit) {
  for (ASUns16 h = 0; h < c->handlerCount; ++h) {
    if (handler != -1 && h != static_cast<ASUns16>(handler)) continue;
    if (filter && filter[h] == 0) continue;
    const ASUns16 count = PDTextItemCountItems(c, page, h);
    if (index != -1) {
      // An index outside the handler's count is passed over silently. A visit that returns false
      // ends the walk over all handlers.
      if (index >= 0 && index < count && !visit(h, index)) return;
    } else if (count < 5) {
      // Up to four items are visited one by one and cached separately; from five on, a single
      // visit with -1 covers them all.
      for (ASUns16 i = 0; i < count; ++i)
        if (!visit(h, static_cast<ASInt16>(i))) return;
    } else if (!visit(h, -1)) {
      return;
    }
  }
}

// Page -1 is accepted besides the document's own: with 10 pages, -1 and 0 to 9 pass.
bool PageOk(PDTextItemContext c, ASInt32 page) {
  return page == -1 || (page >= 0 && page < PDDocGetNumPages(c->head.doc));
}

PDTextItemWordList Acquire(PDTextItemContext c, ASInt32 page, ASInt16 handler, ASInt16 index,
                           const ASUns16* filter) {
  if (!c) ASRaise(kASErrBadParm);
  if (!PageOk(c, page)) return nullptr;
  if (handler != -1 && (handler < 0 || handler >= c->handlerCount)) return nullptr;
  std::vector<PDTextItemWord> words;
  std::vector<PDTextItemCacheRec*> items;
  ForEachInRange(c, page, handler, index, filter, [&](ASUns16 h, ASInt16 i) {
    const Found f = Fill(c, page, h, i);
    if (!f.item) return true;
    if (f.count > 0) {
      // The list gets pointers into the cache item, not copies, so they hold only while the item
      // is kept.
      for (ASInt32 k = f.start; k < f.start + f.count; ++k)
        words.push_back(static_cast<PDTextItemWord>(ASPtrArrayGet(f.item->words, static_cast<ASUns32>(k))));
      // Several indexes can come from one covering item. Listing it once makes the release lower
      // useCount exactly as often as it was raised.
      if (std::find(items.begin(), items.end(), f.item) == items.end()) items.push_back(f.item);
    } else {
      // No list will hold an item without words, so no release would set its expiry; it starts to
      // age now.
      f.item->expiry = WXETextItemNow() + kTextItemIdleTicks;
    }
    return true;
  });
  // Set even when nothing was found, so that sweeps spare the page asked for last.
  c->currentPage = page;
  if (words.empty()) return nullptr;
  auto* list = static_cast<PDTextItemWordList>(ASCallocOrRaise(1, sizeof(PDTextItemWordListRec)));
  list->words = static_cast<PDTextItemWord*>(ASMalloc(words.size() * sizeof(PDTextItemWord)));
  list->items = static_cast<PDTextItemCacheRec**>(ASMalloc(items.size() * sizeof(void*)));
  if (!list->words || !list->items) {
    ASFree(list->words);
    ASFree(list->items);
    ASFree(list);
    ASRaise(kASErrNoMemory);
  }
  std::copy(words.begin(), words.end(), list->words);
  std::copy(items.begin(), items.end(), list->items);
  list->context = c;
  list->page = page;
  list->count = static_cast<ASInt32>(words.size());
  list->itemCount = static_cast<ASInt32>(items.size());
  // Counts rise only after every allocation has succeeded, so an error above leaves no item held.
  for (PDTextItemCacheRec* item : items) ++item->useCount;
  return list;
}

}  // namespace

ASUns32 WXETextItemNow() { return gClock ? gClock() : ASGetTicks(); }
void PDTextItemSetTickClock(ASUns32 (*clock)()) { gClock = clock; }

// Takes half-built items too. An item in the cache must be unlinked first, and its words taken off
// totalWords.
void WXETextItemFreeCache(PDTextItemCacheRec* item) {
  if (!item) return;
  if (item->words) ASPtrArrayDestroy(item->words);
  if (item->blocks) ASPtrArrayDestroy(item->blocks);
  if (item->rangePool) ASPtrArrayDestroy(item->rangePool);
  if (item->text) ASSegStoreDestroy(item->text);
  ASFree(item->starts);
  ASFree(item);
}

void WXETextItemAddRange(PDTextItemCacheRec* item, PDTextItemWord w, ASInt32 first,
                         ASInt32 last) {
  if (last < first) return;
  first = std::clamp(first, 0, 0xFFFF);
  last = std::clamp(last, 0, 0xFFFF);
  if (w->last < w->first) {
    w->first = static_cast<ASUns16>(first);
    w->last = static_cast<ASUns16>(last);
    return;
  }
  // Widens a range that the new one overlaps or touches at an end. With 10 to 14 stored, 15 to 16
  // gives 10 to 16, and 8 to 9 gives 8 to 14.
  auto widen = [&](ASUns16& f, ASUns16& l) {
    if (first <= l + 1 && first >= f) {
      l = static_cast<ASUns16>(std::max<ASInt32>(l, last));
      return true;
    }
    if (last >= f - 1 && last <= l) {
      f = static_cast<ASUns16>(std::min<ASInt32>(f, first));
      return true;
    }
    return false;
  };
  if (widen(w->first, w->last)) return;
  for (PDTextItemRangeNode* n = w->next; n; n = n->next)
    if (widen(n->first, n->last)) return;
  // New nodes go in front, so the ranges after the first are not sorted by offset.
  const PDTextItemRangeNode node{static_cast<ASUns16>(first), static_cast<ASUns16>(last), w->next};
  const ASUns32 at = ASPtrArrayAddNew(item->rangePool, &node);
  w->next = static_cast<PDTextItemRangeNode*>(ASPtrArrayGet(item->rangePool, at));
}

void WXETextItemSweep(PDTextItemContext c) {
  const ASUns32 now = WXETextItemNow();
  const ASUns32 gap = now - c->lastSweep;
  if (gap < kSweepInterval) return;
  c->lastSweep = now;
  // After a long gap the clock is set back by its length until pauseEnds, so that items do not all
  // expire at once. With a gap of 1000 at tick 5000 the adjusted time is 4000, and an item
  // expiring at 4500 stays.
  if (gap > kPauseGap) {
    c->pauseLength = gap;
    c->pauseEnds = now + kTextItemIdleTicks;
  }
  const ASUns32 adjusted = TickReached(now, c->pauseEnds) ? now : now - c->pauseLength;
  for (PDTextItemCacheRec* item = c->cache; item;) {
    PDTextItemCacheRec* next = item->next;
    const bool expired = TickReached(adjusted, item->expiry) && c->totalWords >= kKeptWords &&
                         item->page != c->currentPage;
    // Failed items go whatever their age or page, but never while a list holds them. The item
    // being prefilled is spared because FillPending is still using it.
    if (item->useCount == 0 && (item->failed || expired) && item != c->prefilling) {
      Unlink(c, item);
      if (item->counted) c->totalWords -= item->wordCount;
      WXETextItemFreeCache(item);
    }
    item = next;
  }
  if (c->totalWords < 0) c->totalWords = 0;
}

PDTextItemWordList PDTextItemAcquireWords(PDTextItemContext c, ASInt32 page, ASInt16 handler,
                                          ASInt16 item) {
  return Acquire(c, page, handler, item, nullptr);
}

PDTextItemWordList PDTextItemAcquirePageWords(PDTextItemContext c, ASInt32 page,
                                              const ASUns16* filter) {
  return Acquire(c, page, -1, -1, filter);
}

void PDTextItemReleaseWords(PDTextItemWordList list) {
  if (!list) ASRaise(kASErrBadParm);
  // Read before the list is freed, as the sweep below needs it.
  PDTextItemContext c = list->context;
  bool expired = false;
  for (ASInt32 i = 0; i < list->itemCount; ++i) {
    PDTextItemCacheRec* item = list->items[i];
    // The idle time starts when the last holder lets go, not when the item was filled.
    if (--item->useCount <= 0) {
      item->useCount = 0;
      item->expiry = WXETextItemNow() + kTextItemIdleTicks;
      expired = true;
    }
  }
  ASFree(list->words);
  ASFree(list->items);
  ASFree(list);
  // The sweep may free items at once, so words taken from the list must not be used after the
  // release.
  if (expired) WXETextItemSweep(c);
}

ASInt32 PDTextItemWordListGetPage(PDTextItemWordList list) {
  if (!list) ASRaise(kASErrBadParm);
  return list->page;
}

ASInt32 PDTextItemWordListGetCount(PDTextItemWordList list) {
  if (!list) ASRaise(kASErrBadParm);
  return list->count;
}

PDTextItemWord PDTextItemWordListGetWord(PDTextItemWordList list, ASInt32 index) {
  if (!list) ASRaise(kASErrBadParm);
  return index >= 0 && index < list->count ? list->words[index] : nullptr;
}

PDTextItemWord PDTextItemWordListFind(PDTextItemWordList list, ASUns16 handler, ASUns16 item,
                                      ASUns16 offset, ASInt32* index) {
  if (!list) ASRaise(kASErrBadParm);
  // Returns the first word in list order with a range containing the offset, both ends included.
  for (ASInt32 i = 0; i < list->count; ++i) {
    PDTextItemWord w = list->words[i];
    if (w->handler != handler || w->item != item) continue;
    bool hit = w->first <= offset && offset <= w->last;
    for (const PDTextItemRangeNode* n = w->next; n && !hit; n = n->next)
      hit = n->first <= offset && offset <= n->last;
    if (hit) {
      if (index) *index = i;
      return w;
    }
  }
  // A miss also stores 0, which is a valid index, so callers must test the returned pointer.
  if (index) *index = 0;
  return nullptr;
}

void PDTextItemUnlockPage(PDTextItemContext c) {
  if (!c) ASRaise(kASErrBadParm);
  // Drops the holds prefill left, on every page of the context and not just the current one.
  for (PDTextItemCacheRec* item = c->cache; item; item = item->next) {
    if (!item->inUse) continue;
    item->inUse = 0;
    if (item->useCount > 0 && --item->useCount == 0)
      item->expiry = WXETextItemNow() + kTextItemIdleTicks;
  }
  WXETextItemSweep(c);
}

ASUns16 PDTextItemPrefill(PDTextItemContext c, ASInt32 page, ASInt16 handler, ASInt16 index,
                          ASUns32 budget) {
  if (!c) ASRaise(kASErrBadParm);
  // A page out of range has nothing to cache, so the answer is 1.
  if (!PageOk(c, page)) return 1;
  const ASUns32 deadline = WXETextItemNow() + budget;
  bool done = true;
  ForEachInRange(c, page, handler, index, nullptr, [&](ASUns16 h, ASInt16 i) {
    const PDTextItemHandlerRec* rec = WXETextItemHandler(c, h);
    if (rec && rec->ready) {
      // Polls without sleeping. The handler is asked at least once, even with a budget of 0.
      while (!rec->ready(c->instances[h], page)) {
        if (TickReached(WXETextItemNow(), deadline)) {
          done = false;
          return false;
        }
      }
    }
    PDTextItemCacheRec* item = Lookup(c, page, h, i);
    if (!item) item = Start(c, page, h, i);
    // The hold keeps a partly filled item from being swept between calls. The inUse flag makes it
    // count once, however often prefill comes back to the item.
    if (!item->inUse) {
      item->inUse = 1;
      ++item->useCount;
    }
    if (item->pending) {
      c->prefilling = item;
      bool complete = false;
      const ASErrorCode code = ASCatchToCode([&] { complete = FillPending(item, &deadline); });
      c->prefilling = nullptr;
      // A failed item is passed over and does not turn the answer into 0.
      if (code) {
        MarkFailed(item);
        return true;
      }
      if (!complete) {
        done = false;
        return false;
      }
      // An item finished here gives up its hold. One that was already filled keeps it until
      // PDTextItemUnlockPage.
      item->inUse = 0;
      if (item->useCount > 0) --item->useCount;
    }
    return true;
  });
  return done ? 1 : 0;
}

// ---- Words ------------------------------------------------------------------------------------

namespace {
PDTextItemWord Checked(PDTextItemWord w) {
  if (!w) ASRaise(kASErrBadParm);
  return w;
}
}  // namespace

ASUns16 PDTextItemWordGetCount(PDTextItemWord w) { return Checked(w)->units; }
const ASUns16* PDTextItemWordGetText(PDTextItemWord w) { return Checked(w)->text; }
ASUns16 PDTextItemWordGetFlags(PDTextItemWord w) { return Checked(w)->flags; }
ASUns32 PDTextItemWordGetValue(PDTextItemWord w) {
  return Checked(w)->attributes ? w->attributes->value : 0;
}
ASInt32 PDTextItemWordGetIndex1(PDTextItemWord w) {
  return Checked(w)->attributes ? w->attributes->index1 : -1;
}
ASInt32 PDTextItemWordGetIndex2(PDTextItemWord w) {
  return Checked(w)->attributes ? w->attributes->index2 : -1;
}
CosObj PDTextItemWordGetObject(PDTextItemWord w) {
  return Checked(w)->attributes ? w->attributes->object : CosNewNull();
}
ASUns16 PDTextItemWordGetHandler(PDTextItemWord w) { return Checked(w)->handler; }
ASUns16 PDTextItemWordGetItem(PDTextItemWord w) { return Checked(w)->item; }
// A word without any range answers 1, the start of the empty range.
ASUns16 PDTextItemWordGetOffset(PDTextItemWord w) { return Checked(w)->first; }
ASInt32 PDTextItemWordGetSpan(PDTextItemWord w, ASInt32 selector) {
  Checked(w);
  // The length is given for selector -1 alone, and only for a word with a single range: 10 to 14
  // gives 5, the empty 1 to 0 gives 0. Further ranges also give 0, as no one length describes
  // them.
  if (selector != -1) return 1;
  if (w->next) return 0;
  return static_cast<ASInt32>(w->last) - w->first + 1;
}
