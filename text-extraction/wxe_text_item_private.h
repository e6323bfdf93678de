// The records behind text-item contexts and their word cache. Only this module includes it.
#pragma once

#include "support/core/as_containers.h"
#include "text-extraction/pd_text_item.h"

struct PDTextItemCacheRec {
  PDTextItemContext context;
  ASInt32 page;
  ASUns16 handler;
  ASInt16 item;  // -1: every item of the handler on the page
  ASInt32 wordCount;
  ASArray* words;   // object-pointer array of PDTextItemWordRec (stable addresses)
  ASArray* blocks;  // object-pointer array of PDTextItemAttrBlock
  PDTextItemAttrBlock* lastBlock;
  ASSegStore* text;   // word text, 4,096-byte chunks
  ASInt32* starts;    // item -1: first word of each item
  ASInt32 startCount;
  ASUns16 inUse;
  ASUns16 failed;
  ASUns16 pending;
  ASUns16 nextItem;
  ASUns16 remaining;
  ASUns16 counted;  // its words are in the context's total
  PDTextItemAttributes attributes;  // what GetText handlers fill
  ASUns32 expiry;
  ASInt32 useCount;
  ASArray* rangePool;  // object-pointer array of PDTextItemRangeNode
  PDTextItemCacheRec* next;
};

struct PDTextItemContextRec {
  PDTextServerOwnerRec head;  // document, options, the context's own word finder
  ASUns16 ownsFinder;
  ASUns16 handlerCount;
  PDTextItemPair* pairs;
  PDTextItemHandlerRec* handlers;  // copies; a zero size when no registered handler matched
  TextServerContext* instances;
  PDTextItemCacheRec* cache;  // sorted by (page, handler, item)
  ASInt32 currentPage;
  PDTextItemCacheRec* prefilling;
  ASInt32 totalWords;
  ASUns32 lastSweep;
  ASUns32 pauseLength;
  ASUns32 pauseEnds;
};

constexpr ASUns32 kTextItemIdleTicks = 900;
constexpr ASErrorCode kTextItemHandlerFailed = 0x20030061;

ASUns32 WXETextItemNow();
// The bound handler of index h, or null (no registered handler or no instance).
const PDTextItemHandlerRec* WXETextItemHandler(PDTextItemContext c, ASUns16 h);
// The registry's default attributes record.
const PDTextItemAttributes& WXETextItemDefaultAttributes();
ASUns16 WXETextItemKind(PDTextItemContext c, ASUns16 h);
void WXETextItemSweep(PDTextItemContext c);
void WXETextItemFreeCache(PDTextItemCacheRec* item);
// Adds (first, last) to the word's ranges, widening the first one it touches.
void WXETextItemAddRange(PDTextItemCacheRec* item, PDTextItemWord word, ASInt32 first,
                         ASInt32 last);
