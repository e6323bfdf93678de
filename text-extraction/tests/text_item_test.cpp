// Text-item handlers: the registry, contexts over fake handlers, the word cache with its ageing
// under an injected clock, highlight lists and prefill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "frame/tables/frame_tables.h"
#include "text-extraction/pd_named_registry.h"
#include "text-extraction/pd_text_item.h"
#include "text-extraction/pd_word_selection.h"
#include "text-extraction/tests/finder_env.h"
#include "text-extraction/wxe_text_item_private.h"

namespace finder_test {
namespace text_item_cases {
namespace {

// Drives the text-item layer with a scripted handler and a hand-moved clock, so item counts, word
// counts and ages are all exact numbers. The tests set fields of gFake, call the layer, and then
// compare what it returns with what the fake was asked for. That shows whether words came from the
// handler or from the cache. The handler, the clock and the instance counter are globals, because
// the handler's procedures are plain function pointers; the fixture resets them before each test.
// The last tests swap the fake for the built-in "Text" handler, first over a replaced page walk
// and then over a locked file.
ASUns32 gNow = 1000;
ASUns32 Now() { return gNow; }

// The fake handler: `items` items per page, item i giving i + 1 words (or `bulk` words).
struct Fake {
  // FakeCount gives this count for every page from 0 up, so a refusal of a page past the end of
  // the document has to come from the layer and not from the fake.
  ASUns16 items = 4;
  ASInt32 bulk = 0;
  std::vector<ASInt16> enumerated;  // item indexes asked for
  // Added to gNow for each item enumerated, so filling an item appears to take time and a time
  // budget can run out at a known item.
  ASUns32 ticksPerItem = 0;
  int readyAfter = 0;  // polls answering false first
  bool changed = false;
};
Fake gFake;
int gInstances = 0;

// Two records make one 16-bit character, high byte first: 0 and 'x' give U+0078. A word of length
// 2 therefore counts as one character.
PDWordCharInfo gChars[2] = {{0, 0, 0, 0, 1}, {0, 'x', 0, 0, 0}};

// The owner pointer comes back as the context, which gives a handle without an allocation. None of
// the fake's procedures look into it; only the balance of gInstances matters.
TextServerContext FakeNew(PDTextServerOwner owner, PDDoc, ASUns32) {
  ++gInstances;
  return reinterpret_cast<TextServerContext>(owner);
}
void FakeDestroy(TextServerContext) { --gInstances; }
ASBool FakeCount(TextServerContext, ASInt32 page) { return page >= 0 ? gFake.items : 0; }
// Gives item i its i + 1 words at content offsets 0, 10, 20 and so on, each two bytes long, and
// stops as soon as the callback answers false. The word and its info live on this stack, so a
// receiver must copy what it keeps. Offsets are 16-bit and wrap from word 6554 on, so bulk words
// are good for counting but not for finding by offset.
ASBool FakeEnum(TextServerContext, ASUns32, ASInt32, ASInt16 item, TextServerEnumProc proc,
                void* data) {
  gFake.enumerated.push_back(item);
  gNow += gFake.ticksPerItem;
  const ASInt32 n = gFake.bulk ? gFake.bulk : item + 1;
  for (ASInt32 i = 0; i < n; ++i) {
    PDWordRec word{};
    word.charInfo = gChars;
    word.length = 2;
    word.flags2 = 0x8;
    word.firstContentOffset = static_cast<ASUns16>(10 * i);
    TextServerWordInfo info{32, static_cast<ASUns32>(item), 0, 5, -1, CosObj{}, 1};
    if (!proc(nullptr, &word, &info, data)) return false;
  }
  return true;
}
ASBool FakeChanged(TextServerContext) { return gFake.changed; }
// The counter drops on every poll, so 3 answers false three times and true from the fourth poll
// on. Polling does not move the clock.
ASBool FakeReady(TextServerContext, ASInt32) { return gFake.readyAfter-- <= 0; }
// Returns its own static copy of the ranges disguised as a selection, so a test can read what
// arrived even after the list is freed. The next call overwrites it, and at most 8 ranges are
// kept. The result is never null, so a null from the layer means that this handler's answer was
// not passed on.
PDTextSelect FakeHighlight(TextServerContext, const TextServerWordRangeItem* items, ASInt32 count,
                           ASAtom*) {
  static TextServerWordRangeItem seen[8];
  std::memcpy(seen, items, static_cast<size_t>(std::min(count, 8)) * sizeof *items);
  return reinterpret_cast<PDTextSelect>(seen);
}

// The record borrows the name pointer. The fake is off by default, so a context gets it only by
// naming it in a pair, unless the test sets enabledByDefault. Kind 1 tells it apart from the
// built-in handler, which answers 2.
PDTextItemHandlerRec FakeRec(const char* name) {
  PDTextItemHandlerRec rec{};
  rec.size = sizeof rec;
  rec.type = name;
  rec.enabledByDefault = 0;
  rec.kind = 1;
  rec.create = &FakeNew;
  rec.destroy = &FakeDestroy;
  rec.isValidPage = &FakeCount;
  rec.enumWords = &FakeEnum;
  rec.selectWordRanges = &FakeHighlight;
  rec.hasChanged = &FakeChanged;
  rec.ready = &FakeReady;
  return rec;
}

class TextItemTest : public FinderTest {
 protected:
  void SetUp() override {
    FinderTest::SetUp();
    // A skip in the base SetUp only leaves that function, so without this check the rest would run
    // on an environment that was not set up.
    if (IsSkipped()) return;
    gFake = Fake{};
    gNow = 1000;
    gInstances = 0;
    PDTextItemSetTickClock(&Now);
    ASSERT_EQ(RaisedBy([] { PDNamedRegistryInit(); }), 0u);
    doc_ = Open("six.pdf");
    ASSERT_NE(doc_, nullptr);
  }
  void TearDown() override {
    // The release must come before the count is checked, because it is what makes the layer
    // destroy its handler instances.
    if (context_) PDTextItemContextRelease(context_);
    EXPECT_EQ(gInstances, 0);
    PDNamedRegistryTerminate();
    PDTextItemSetTickClock(nullptr);
    FinderTest::TearDown();
  }
  // A context with the fake handler only.
  PDTextItemContext FakeContext() {
    const PDTextItemHandlerRec rec = FakeRec("Fake");
    PDTextItemRegisterHandler(&rec);
    // "Text" is registered as well, but this single pair makes the fake the context's only
    // handler, so it has index 0 throughout the tests.
    const PDTextItemPair pair{ASAtomFromString("Fake"), 0};
    context_ = PDTextItemContextNew(doc_, nullptr, 0, &pair, 1);
    return context_;
  }
  PDDoc doc_ = nullptr;
  PDTextItemContext context_ = nullptr;
};

TEST_F(TextItemTest, TheRegistryHoldsTextAndIgnoresBadRecords) {
  PDTextItemPair pairs[4] = {};
  ASSERT_EQ(PDTextItemGetHandlers(pairs), 1);
  EXPECT_EQ(pairs[0].handler, ASAtomFromString("Text"));
  EXPECT_EQ(pairs[0].data, 1u);
  EXPECT_EQ(PDTextItemGetDefaultHandlers(nullptr), 1);

  // Records of the wrong size, smaller or larger, and records without a name are dropped without
  // an error, so the count stays 1. Only a null record raises.
  PDTextItemHandlerRec small = FakeRec("Small");
  small.size = 8;
  PDTextItemRegisterHandler(&small);
  PDTextItemHandlerRec unnamed = FakeRec("");
  PDTextItemRegisterHandler(&unnamed);
  PDTextItemHandlerRec big = FakeRec("Big");
  big.size = sizeof big + 4;
  PDTextItemRegisterHandler(&big);
  EXPECT_EQ(PDTextItemGetHandlers(nullptr), 1);
  EXPECT_EQ(RaisedBy([] { PDTextItemRegisterHandler(nullptr); }), 0x40000003u);

  // A second "Text" takes the built-in handler's place: its procedures answer now.
  std::string name = "Text";
  PDTextItemHandlerRec replacement = FakeRec(name.c_str());
  replacement.enabledByDefault = 1;
  PDTextItemRegisterHandler(&replacement);
  name = "gone";  // the registry keeps its own copy of the name
  EXPECT_EQ(PDTextItemGetHandlers(pairs), 1);
  EXPECT_EQ(pairs[0].handler, ASAtomFromString("Text"));
  // Null pairs with count 0 ask for the handlers enabled by default, which is why the replacement
  // set that flag. Four items and kind 1 are the fake's answers; the built-in handler would give 1
  // and 2.
  context_ = PDTextItemContextNew(doc_, nullptr, 0, nullptr, 0);
  EXPECT_EQ(PDTextItemCountItems(context_, 2, 0), 4);
  EXPECT_EQ(PDTextItemGetHandlerKind(context_, 0), 1);
  EXPECT_EQ(PDTextItemFindHandler(context_, ASAtomFromString("Text")), 0);
  EXPECT_EQ(PDTextItemFindHandler(context_, ASAtomFromString("Nobody")), 0xFFFF);
  EXPECT_EQ(RaisedBy([&] { PDTextItemContextNew(nullptr, nullptr, 0, nullptr, 0); }),
            0x40000003u);
  // Null pairs with count 0 were accepted above, but a real pair pointer with count 0 is an error.
  // With the count corrected to 1 below, the error that remains is due to the finder.
  const PDTextItemPair pair{ASAtomFromString("Text"), 0};
  EXPECT_EQ(RaisedBy([&] { PDTextItemContextNew(doc_, nullptr, 0, &pair, 0); }), 0x40000003u);
  PDWordFinder eightBit = New(doc_, 3);
  EXPECT_EQ(RaisedBy([&] { PDTextItemContextNew(doc_, eightBit, 0, &pair, 1); }), 0x40000003u);
}

TEST_F(TextItemTest, FewItemsAreFilledOneByOneAndManyAtOnce) {
  PDTextItemContext c = FakeContext();
  PDTextItemWordList list = PDTextItemAcquireWords(c, 1, 0, -1);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(gFake.enumerated, (std::vector<ASInt16>{0, 1, 2, 3}));
  EXPECT_EQ(PDTextItemWordListGetCount(list), 1 + 2 + 3 + 4);
  EXPECT_EQ(PDTextItemWordListGetPage(list), 1);
  // Words lie in item order: word 0 is item 0's, words 1 and 2 are item 1's, and word 3 is the
  // first of item 2.
  PDTextItemWord w = PDTextItemWordListGetWord(list, 3);
  EXPECT_EQ(PDTextItemWordGetItem(w), 2);
  EXPECT_EQ(PDTextItemWordGetCount(w), 1);
  EXPECT_EQ(PDTextItemWordGetText(w)[0], 'x');
  EXPECT_EQ(PDTextItemWordGetValue(w), 2u);
  EXPECT_EQ(PDTextItemWordGetIndex1(w), 5);
  EXPECT_EQ(PDTextItemWordGetFlags(w) & 0x80, 0x80);
  EXPECT_EQ(PDTextItemWordGetSpan(w, -1), 2);
  ASInt32 at = -1;
  // Item 3 starts at index 0 + 1 + 2 + 3 = 6. Its last word covers offsets 30 and 31, so offset 31
  // finds index 6 + 3 = 9 and offset 32 finds nothing. A miss also sets the index to 0, so callers
  // must test the returned word, not the index.
  EXPECT_EQ(PDTextItemWordListFind(list, 0, 3, 31, &at), PDTextItemWordListGetWord(list, 9));
  EXPECT_EQ(at, 9);
  EXPECT_EQ(PDTextItemWordListFind(list, 0, 3, 32, &at), nullptr);
  EXPECT_EQ(at, 0);
  PDTextItemReleaseWords(list);

  gFake.items = 5;
  gFake.enumerated.clear();
  list = PDTextItemAcquireWords(c, 2, 0, -1);
  EXPECT_EQ(gFake.enumerated, (std::vector<ASInt16>{0, 1, 2, 3, 4}));
  EXPECT_EQ(PDTextItemWordListGetCount(list), 15);
  PDTextItemReleaseWords(list);
  // One item of the handler's -1 entry comes from its per-item start.
  list = PDTextItemAcquireWords(c, 2, 0, 3);
  // Still the five calls of the whole-page request: item 3 was served without asking the handler
  // again.
  EXPECT_EQ(gFake.enumerated.size(), 5u);
  ASSERT_EQ(PDTextItemWordListGetCount(list), 4);
  EXPECT_EQ(PDTextItemWordGetItem(PDTextItemWordListGetWord(list, 0)), 3);
  PDTextItemReleaseWords(list);

  EXPECT_EQ(PDTextItemAcquireWords(c, 6, 0, -1), nullptr);
  EXPECT_EQ(PDTextItemAcquireWords(c, 1, 1, -1), nullptr);
}

TEST_F(TextItemTest, RangesOfAWordWidenOrChain) {
  PDTextItemCacheRec item{};
  item.rangePool = ASPtrArrayNew(sizeof(PDTextItemRangeNode), 4);
  PDTextItemWordRec word{};
  // First above last marks an empty range. Adding 3 to 6 replaces it, 7 to 9 touches its end and
  // widens it to 3 to 9, and 12 to 13 leaves a gap and so needs a node of its own.
  word.first = 1;
  word.last = 0;
  WXETextItemAddRange(&item, &word, 3, 6);
  WXETextItemAddRange(&item, &word, 7, 9);
  EXPECT_EQ(word.first, 3);
  EXPECT_EQ(word.last, 9);
  EXPECT_EQ(word.next, nullptr);
  WXETextItemAddRange(&item, &word, 12, 13);
  ASSERT_NE(word.next, nullptr);
  EXPECT_EQ(word.next->first, 12);
  EXPECT_EQ(word.next->last, 13);
  EXPECT_EQ(PDTextItemWordGetSpan(&word, -1), 0);
  EXPECT_EQ(PDTextItemWordGetSpan(&word, 0), 1);
  ASPtrArrayDestroy(item.rangePool);
}

size_t CacheSize(PDTextItemContext c) {
  size_t n = 0;
  for (PDTextItemCacheRec* item = c->cache; item; item = item->next) ++n;
  return n;
}

// Acquires and releases the words of item 0 on the page.
void Touch(PDTextItemContext c, ASInt32 page) {
  // The list is released at once, so nothing holds the item and it is free to age. The call also
  // makes this the current page, which protects that page's items from the sweep.
  PDTextItemReleaseWords(PDTextItemAcquireWords(c, page, 0, 0));
}
// Lets time pass in steps short enough not to count as a pause, sweeping after each.
void Pass(PDTextItemContext c, ASUns32 ticks) {
  // Taking the smaller of the two keeps the unsigned count from wrapping below zero: 600 ticks
  // pass as 250, 250 and 100.
  for (ASUns32 step = 250; ticks > 0; ticks -= std::min(ticks, step)) {
    gNow += std::min(ticks, step);
    PDTextItemUnlockPage(c);
  }
}
bool Cached(PDTextItemContext c, ASInt32 page) {
  for (PDTextItemCacheRec* item = c->cache; item; item = item->next)
    if (item->page == page) return true;
  return false;
}

TEST_F(TextItemTest, CachedItemsAgeOnlyWhenTheCacheIsLargeAndOffThePage) {
  PDTextItemContext c = FakeContext();
  PDTextItemWordList a = PDTextItemAcquireWords(c, 1, 0, 0);
  PDTextItemWordList b = PDTextItemAcquireWords(c, 1, 0, 0);
  EXPECT_EQ(gFake.enumerated.size(), 1u);  // the second reuses the item
  PDTextItemReleaseWords(a);
  PDTextItemReleaseWords(b);
  Touch(c, 3);
  Pass(c, 1000);
  EXPECT_EQ(CacheSize(c), 2u);  // expired, but fewer than 10,000 words are held

  // Pages 1 and 3 hold one word each, so 10,000 more make 10,002 and ageing sets in. After the
  // next 250 ticks they are 1,250 ticks old, while page 2 is only 250.
  gFake.bulk = 10000;
  Touch(c, 2);
  EXPECT_EQ(c->totalWords, 10002);
  Pass(c, 250);
  // Pages 1 and 3 went; page 2 is current and not yet expired.
  EXPECT_FALSE(Cached(c, 1));
  EXPECT_FALSE(Cached(c, 3));
  EXPECT_TRUE(Cached(c, 2));
  EXPECT_EQ(c->totalWords, 10000);

  // Sweeps come at most every 60 ticks.
  const ASUns32 last = c->lastSweep;
  gNow += 40;
  PDTextItemUnlockPage(c);
  EXPECT_EQ(c->lastSweep, last);

  // A pause of 950 ticks does not age the items; afterwards they age again.
  Touch(c, 1);
  Touch(c, 5);
  gNow += 950;
  PDTextItemUnlockPage(c);
  EXPECT_TRUE(Cached(c, 1));
  EXPECT_TRUE(Cached(c, 2));
  Pass(c, 1000);
  EXPECT_FALSE(Cached(c, 1));
  EXPECT_FALSE(Cached(c, 2));
  EXPECT_TRUE(Cached(c, 5));  // the current page
}

TEST_F(TextItemTest, AChangedHandlerDropsItsItems) {
  PDTextItemContext c = FakeContext();
  // Leaves one released item with two words in the cache, so the zeros below show both the item
  // and its share of totalWords going away.
  PDTextItemReleaseWords(PDTextItemAcquireWords(c, 1, 0, 1));
  gNow += 100;
  gFake.changed = true;
  EXPECT_EQ(PDTextItemCheckChanged(c, -1), 1);
  EXPECT_EQ(CacheSize(c), 0u);
  EXPECT_EQ(c->totalWords, 0);
}

TEST_F(TextItemTest, PrefillStopsAtItsBudget) {
  PDTextItemContext c = FakeContext();
  gFake.ticksPerItem = 10;
  // Each item costs 10 ticks. After the first, 10 of 15 are used and filling goes on; after the
  // second, 20 are used and it stops, answering 0 for unfinished.
  EXPECT_EQ(PDTextItemPrefill(c, 1, -1, -1, 15), 0);
  EXPECT_EQ(gFake.enumerated.size(), 2u);
  gFake.readyAfter = 3;
  // Continues where the first call stopped: items 0 and 1 are cached, so only 2 and 3 are
  // enumerated, making four calls in all. The three refused polls delay the work but do not end
  // it.
  EXPECT_EQ(PDTextItemPrefill(c, 1, -1, -1, 1000), 1);
  EXPECT_EQ(gFake.enumerated.size(), 4u);
  PDTextItemUnlockPage(c);
  PDTextItemWordList list = PDTextItemAcquireWords(c, 1, 0, -1);
  EXPECT_EQ(gFake.enumerated.size(), 4u);
  EXPECT_EQ(PDTextItemWordListGetCount(list), 10);
  PDTextItemReleaseWords(list);
}

TEST_F(TextItemTest, HighlightListsJoinTouchingRangesAndReachTheHandler) {
  PDTextItemContext c = FakeContext();
  PDTextHighlightList list = PDTextHighlightListNew();
  EXPECT_EQ(PDTextItemSendHighlights(c, -1, list, nullptr), nullptr);
  // The last two numbers are a start and a count: 10 with 5 covers 10 to 14, and 15 with 2 begins
  // right after it, so the two join as 10 to 16 with an inclusive end. Item 3 gets its own node.
  PDTextHighlightListAdd(list, 1, 0, 2, 10, 5, nullptr);
  PDTextHighlightListAdd(list, 1, 0, 2, 15, 2, nullptr);
  PDTextHighlightListAdd(list, 1, 0, 3, 0, 1, nullptr);
  PDTextHighlightListAdd(list, 1, 4, 3, 0, 1, c);  // no such handler: nothing
  EXPECT_EQ(list->first, 10);
  EXPECT_EQ(list->last, 16);
  ASSERT_NE(list->next, nullptr);
  EXPECT_EQ(list->next->next, nullptr);
  auto* sent = reinterpret_cast<TextServerWordRangeItem*>(PDTextItemSendHighlights(c, -1, list, nullptr));
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent[0].page, 1);
  EXPECT_EQ(sent[0].part, 2);
  EXPECT_EQ(sent[0].last, 16);
  EXPECT_EQ(sent[1].part, 3);
  EXPECT_EQ(PDTextItemSendHighlights(c, 5, list, nullptr), nullptr);
  PDTextHighlightListFree(list);
}

// Every page read shows two words "w1" of two content bytes each.
void TwoWords(PDPage, PDWalkTextProc, void* clientData, ASInt32, ASInt32,
              PDWalkMarkedContentProc) {
  // Stands in for the page walk by adding finished words straight to the finder's array. The
  // character records are static because both words point to them after this function returns. The
  // boxes are fixed-point: 8 points wide and starting 16 points apart.
  auto* f = static_cast<PDWordFinder>(clientData);
  static PDWordCharInfo chars[4] = {{0, 0, 0, 0, 1}, {0, 'w', 0, 0, 0}, {0, 0, 0, 0, 1},
                                    {0, '1', 0, 0, 0}};
  for (int i = 0; i < 2; ++i) {
    PDWordRec word{};
    word.box = {i * 0x100000, 0x100000, i * 0x100000 + 0x80000, 0};
    word.charInfo = chars;
    word.length = 4;
    word.flags2 = 0x2000 | 0x8;
    word.firstContentOffset = static_cast<ASUns16>(2 * i);
    word.wordNumber = static_cast<ASUns16>(i);
    word.viewIndex = -1;
    ASPtrArrayAddNew(f->words, &word);
  }
}

TEST_F(TextItemTest, TheBuiltInTextHandlerServesWordsAndSelections) {
  // Must be in place before the first words are acquired, since that is when the handler's finder
  // reads the page.
  PDWordFinderSetPageWalk(&TwoWords);
  context_ = PDTextItemContextNew(doc_, nullptr, 0, nullptr, 0);
  ASSERT_EQ(PDTextItemContextGetHandlers(context_, nullptr), 1);
  EXPECT_EQ(PDTextItemGetHandlerKind(context_, 0), 2);
  EXPECT_EQ(PDTextItemCountItems(context_, 2, 0), 1);
  EXPECT_EQ(PDTextItemCountItems(context_, 6, 0), 0);
  PDTextItemWordList words = PDTextItemAcquireWords(context_, 2, 0, -1);
  ASSERT_NE(words, nullptr);
  ASSERT_EQ(PDTextItemWordListGetCount(words), 2);
  PDTextItemWord second = PDTextItemWordListGetWord(words, 1);
  EXPECT_EQ(PDTextItemWordGetCount(second), 2);
  EXPECT_EQ(PDTextItemWordGetText(second)[0], 'w');
  EXPECT_EQ(PDTextItemWordGetOffset(second), 2);
  EXPECT_EQ(PDTextItemWordGetIndex2(second), -1);
  PDTextItemReleaseWords(words);

  // Word ranges of the page become a word selection of the document.
  PDTextHighlightList list = PDTextHighlightListNew();
  // Start 0 and count 2 select words 0 and 1. The selection gives its end as exclusive, hence
  // endWord 2 below.
  PDTextHighlightListAdd(list, 2, 0, 0, 0, 2, nullptr);
  ASAtom type = ASAtomNull;
  PDTextSelect selection = PDTextItemSendHighlights(context_, 0, list, &type);
  PDTextHighlightListFree(list);
  EXPECT_EQ(type, ASAtomFromString("Text"));
  ASSERT_NE(selection, nullptr);
  EXPECT_EQ(PDWordSelectionGetPageNum(selection), 2);
  PDWordSelectionRange range{};
  PDWordSelectionGetRange(selection, 0, &range);
  EXPECT_EQ(range.firstWord, 0);
  EXPECT_EQ(range.endWord, 2);
  // The handler frees its own selections when told (ASan sees a leak otherwise).
  PDTextItemBroadcast(context_, selection, ASAtomFromString("Text"));
}

using ContextNewFn = PDTextItemContext (*)(PDDoc, PDWordFinder, ASUns32, const PDTextItemPair*,
                                           ASUns16);
using AcquireFn = PDTextItemWordList (*)(PDTextItemContext, ASInt32, ASInt16, ASInt16);

TEST_F(TextItemTest, TheClientTableGivesNothingForAFileThatForbidsExtraction) {
  PDDoc locked = Open("locked.pdf", "");
  ASSERT_NE(locked, nullptr);
  // Table entries are untyped, so the aliases above must match the signatures of entries 166 and
  // 170 exactly.
  const auto clientNew =
      reinterpret_cast<ContextNewFn>(FrameTableEntry(FrameTable::kCoreTool, 166, false));
  const auto clientAcquire =
      reinterpret_cast<AcquireFn>(FrameTableEntry(FrameTable::kCoreTool, 170, false));
  ASSERT_NE(clientNew, nullptr);
  // Starts as a non-null dummy, so the null below can only have come from the call. Refusal is a
  // null result, not a raised error.
  PDTextItemContext refused = reinterpret_cast<PDTextItemContext>(1);
  EXPECT_EQ(RaisedBy([&] { refused = clientNew(locked, nullptr, 0, nullptr, 0); }), 0u);
  EXPECT_EQ(refused, nullptr);
  // Made by calling the function directly, since the table entry gives no context for this file.
  // This lets the acquire entry be tested for its own refusal.
  PDTextItemContext plain = PDTextItemContextNew(locked, nullptr, 0, nullptr, 0);
  PDTextItemWordList list = reinterpret_cast<PDTextItemWordList>(1);
  EXPECT_EQ(RaisedBy([&] { list = clientAcquire(plain, 0, -1, -1); }), 0u);
  EXPECT_EQ(list, nullptr);
  PDTextItemContextRelease(plain);
}

}  // namespace
}  // namespace text_item_cases
}  // namespace finder_test
