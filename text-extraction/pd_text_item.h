// Text items: named handlers that supply text of a document besides (or as) its page content, a
// per-thread registry of them, per-document contexts binding a set of handlers to a private word
// finder, and a cache of the words found per (page, handler, item) that ages by ticks. The
// built-in handler "Text" is the text content server (pd_text_server.h).
#pragma once

#include "cos/cos.h"
#include "support/core/as_atoms.h"
#include "support/core/as_types.h"
#include "text-extraction/pd_text_server.h"

// A handler record is the server record's layout; instances are the handlers' own.
using PDTextItemHandlerRec = PDTextServerRec;
constexpr ASUns32 kPDTextItemHandlerSize = sizeof(PDTextItemHandlerRec);
// The attributes a handler gives with each word.
using PDTextItemAttributes = TextServerWordInfo;

struct PDTextItemPair {
  ASAtom handler;
  ASUns32 data;
};

struct PDTextItemCacheRec;
struct PDTextItemContextRec;
using PDTextItemContext = PDTextItemContextRec*;

// Ranges of content offsets after a word's first.
struct PDTextItemRangeNode {
  ASUns16 first;
  ASUns16 last;
  PDTextItemRangeNode* next;
};
// value, two indexes (-1 none) and an object, as the handler gave them.
struct PDTextItemAttrBlock {
  ASUns32 value;
  ASInt32 index1;
  ASInt32 index2;
  CosObj object;
};
struct PDTextItemWordRec {
  const ASUns16* text;  // host-order units (big-endian with option bit 1)
  ASUns16 units;
  ASUns16 flags;
  ASUns16 handler;
  ASUns16 item;
  ASUns16 first;  // the first range; empty when last < first
  ASUns16 last;
  PDTextItemRangeNode* next;
  const PDTextItemAttrBlock* attributes;
};
using PDTextItemWord = PDTextItemWordRec*;

struct PDTextItemWordListRec {
  PDTextItemContext context;
  ASInt32 page;
  ASInt32 count;
  PDTextItemWord* words;
  ASInt32 itemCount;
  PDTextItemCacheRec** items;
};
using PDTextItemWordList = PDTextItemWordListRec*;

struct PDTextHighlightNode {
  ASInt32 page;  // -2: the empty list
  ASUns16 handler;
  ASUns16 item;
  ASUns16 first;
  ASUns16 last;
  PDTextHighlightNode* next;
};
using PDTextHighlightList = PDTextHighlightNode*;
// A Highlight procedure receives one TextServerWordRangeItem (page, item, first, last) per
// gathered node.

// ---- Registry (per thread; the core start and stop make and free it) ----
void PDTextItemRegistryInit();
void PDTextItemRegistryTerminate();
// Records of 8 bytes or less, above our record's size, or with an empty name change nothing; a
// handler of the same name is replaced.
void PDTextItemRegisterHandler(const PDTextItemHandlerRec* handler);
// Pairs in registration order into table (when given); the count.
ASInt32 PDTextItemGetHandlers(PDTextItemPair* table);
ASUns16 PDTextItemGetDefaultHandlers(PDTextItemPair* table);

// ---- Contexts ----
// options bit 0: reading order; bit 1: word text in big-endian order. pairs null: the defaults.
PDTextItemContext PDTextItemContextNew(PDDoc doc, PDWordFinder finder, ASUns32 options,
                                       const PDTextItemPair* pairs, ASUns16 count);
void PDTextItemContextRelease(PDTextItemContext context);
ASUns16 PDTextItemContextGetHandlers(PDTextItemContext context, PDTextItemPair* table);
ASUns16 PDTextItemFindHandler(PDTextItemContext context, ASAtom handler);
ASUns16 PDTextItemCountItems(PDTextItemContext context, ASInt32 page, ASUns16 handler);
ASUns16 PDTextItemGetHandlerKind(PDTextItemContext context, ASUns16 handler);
ASUns16 PDTextItemCheckChanged(PDTextItemContext context, ASInt16 handler);
void PDTextItemBroadcast(PDTextItemContext context, void* valueA, ASAtom valueB);
CosObj PDTextItemGetObject(PDTextItemContext context, ASInt32 page, ASUns16 handler,
                           ASUns16 item);
ASUns16 PDTextItemIsVisible(PDTextItemContext context, ASInt32 page, ASUns16 handler,
                            ASUns16 item, ASUns32 value, PDOCContext oc);
ASUns16 PDTextItemWordIsVisible(PDTextItemContext context, ASInt32 page, PDTextItemWord word,
                                PDOCContext oc);
ASUns16 PDTextItemWordIsVisibleByMembership(PDTextItemContext context, ASInt32 page,
                                            PDTextItemWord word, PDOCContext oc);

// ---- Word lists (null when nothing was found) ----
PDTextItemWordList PDTextItemAcquireWords(PDTextItemContext context, ASInt32 page,
                                          ASInt16 handler, ASInt16 item);
// filter: one 16-bit entry per handler, 0 leaves it out; null takes all.
PDTextItemWordList PDTextItemAcquirePageWords(PDTextItemContext context, ASInt32 page,
                                              const ASUns16* filter);
void PDTextItemReleaseWords(PDTextItemWordList list);
ASInt32 PDTextItemWordListGetPage(PDTextItemWordList list);
ASInt32 PDTextItemWordListGetCount(PDTextItemWordList list);
PDTextItemWord PDTextItemWordListGetWord(PDTextItemWordList list, ASInt32 index);
PDTextItemWord PDTextItemWordListFind(PDTextItemWordList list, ASUns16 handler, ASUns16 item,
                                      ASUns16 offset, ASInt32* index);
void PDTextItemUnlockPage(PDTextItemContext context);
// 1 when everything in range is cached, 0 when the budget (ticks) ran out first.
ASUns16 PDTextItemPrefill(PDTextItemContext context, ASInt32 page, ASInt16 handler,
                          ASInt16 item, ASUns32 budget);

// ---- Words ----
ASUns16 PDTextItemWordGetCount(PDTextItemWord word);
const ASUns16* PDTextItemWordGetText(PDTextItemWord word);
ASUns16 PDTextItemWordGetFlags(PDTextItemWord word);
ASUns32 PDTextItemWordGetValue(PDTextItemWord word);
ASInt32 PDTextItemWordGetIndex1(PDTextItemWord word);
ASInt32 PDTextItemWordGetIndex2(PDTextItemWord word);
CosObj PDTextItemWordGetObject(PDTextItemWord word);
ASUns16 PDTextItemWordGetHandler(PDTextItemWord word);
ASUns16 PDTextItemWordGetItem(PDTextItemWord word);
ASUns16 PDTextItemWordGetOffset(PDTextItemWord word);
ASInt32 PDTextItemWordGetSpan(PDTextItemWord word, ASInt32 selector);

// ---- Highlight lists ----
PDTextHighlightList PDTextHighlightListNew();
void PDTextHighlightListFree(PDTextHighlightList list);
void PDTextHighlightListAdd(PDTextHighlightList list, ASInt32 page, ASUns16 handler,
                            ASUns16 item, ASUns16 first, ASUns16 count,
                            PDTextItemContext context);
void PDTextHighlightListAddWord(PDTextHighlightList list, ASInt32 page, PDTextItemWord word);
PDTextSelect PDTextItemSendHighlights(PDTextItemContext context, ASInt16 handler,
                                      PDTextHighlightList list, ASAtom* clientValue);

// The tick clock of the cache (16 ms ticks); tests put their own, null restores ASGetTicks.
void PDTextItemSetTickClock(ASUns32 (*clock)());
