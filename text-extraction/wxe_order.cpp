// Reading order of a page's words: duplicates drawn for bold or shadow effects are removed, the
// regions the word builder recorded are gathered into blocks, the blocks are ordered on the page
// and the words of merged blocks sorted into lines. Versions 1 and 2 without Type0 fonts sort
// plain lines instead.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "document/pd_page.h"
#include "support/core/as_errors.h"
#include "support/core/as_fixed.h"
#include "support/core/as_memory.h"
#include "text-extraction/pd_word.h"
#include "text-extraction/wxe_finder_private.h"
#include "text-extraction/wxe_sort.h"

namespace {

// Builds null-terminated tables of word pointers over the finder's list, which itself stays in
// content order. WXEOrderWords chooses the route by version level, fonts and recorded regions, and
// numbers the words by their place in the result. Duplicate removal has to come before block
// building, because it shortens both the word list and the region counts that the blocks are cut
// from. Several comparison functions read their mode from thread-local variables, which must be
// set before a sort starts. The finder caches the ordered and the content table, and both are
// built on first request.
constexpr ASUns32 kOrderMaxDuplicateScan = 32767;
constexpr ASUns16 kOrderVertical = 0x2000;
constexpr ASUns16 kOrderKeyFlags = 0x3000;
constexpr ASUns16 kOrderReversed = 0x4;     // flags2: the first run writes backwards or down
constexpr ASUns16 kOrderRightToLeft = 0x8000;  // flags3
constexpr ASUns16 kOrderVerticalMode = 0x4000;  // flags3
constexpr ASUns16 kBlockHorizontal = 0x1;
constexpr ASUns16 kBlockVertical = 0x2;
constexpr ASUns16 kBlockReversed = 0x10;

bool OrderIsVertical(const PDWordRec* w) { return (w->flags & kOrderVertical) != 0; }
bool OrderIsReversed(const PDWordRec* w) { return (w->flags2 & kOrderReversed) != 0; }
bool OrderIsRightToLeft(const PDWordRec* w) { return (w->flags3 & kOrderRightToLeft) != 0; }

// Compares instead of subtracting, so values at opposite ends of the fixed range cannot overflow.
ASInt16 OrderSign(ASFixed a, ASFixed b) { return a < b ? -1 : (a > b ? 1 : 0); }

PDWord OrderWordAt(PDWordFinder f, ASUns32 i) {
  return static_cast<PDWord>(ASPtrArrayGet(f->words, i));
}

// A new null-terminated table of the list in content order.
PDWord* OrderContentTable(PDWordFinder f) {
  const ASUns32 n = f->words ? f->words->count : 0;
  // The extra entry stays null and is the end mark that OrderSetIndexes stops at.
  auto* table = static_cast<PDWord*>(ASCallocOrRaise(n + 1, sizeof(PDWord)));
  for (ASUns32 i = 0; i < n; ++i) table[i] = OrderWordAt(f, i);
  return table;
}

// ---- Duplicate removal ----

ASInt16 OrderDuplicateCompare(const void* a, const void* b) {
  const PDWordRec* p = *static_cast<const PDWord*>(a);
  const PDWordRec* q = *static_cast<const PDWord*>(b);
  if (!p || !q) return static_cast<ASInt16>(p ? 1 : (q ? -1 : 0));
  // Length, style and key flags come first, so possible duplicates stand next to each other and
  // the scan can stop at the first mismatch. Within such a group the tops fall, and among equal
  // tops the word with the lower number comes first and survives.
  if (p->length != q->length) return p->length < q->length ? -1 : 1;
  const auto ps = static_cast<ASUns32>(p->styleIndex), qs = static_cast<ASUns32>(q->styleIndex);
  if (ps != qs) return ps < qs ? -1 : 1;
  const ASUns16 pk = p->flags & kOrderKeyFlags, qk = q->flags & kOrderKeyFlags;
  if (pk != qk) return pk < qk ? -1 : 1;
  if (p->box.top != q->box.top) return p->box.top > q->box.top ? -1 : 1;
  return OrderSign(p->wordNumber, q->wordNumber);
}

// Reads a->length bytes from both words, so the lengths must already be known to be equal.
bool OrderSameBytes(const PDWordRec* a, const PDWordRec* b) {
  for (ASInt32 i = 0; i < a->length; ++i)
    if (a->charInfo[i].byte != b->charInfo[i].byte) return false;
  return true;
}

void OrderUnion(ASFixedRect* into, const ASFixedRect& other) {
  // The old box is copied so that the union does not read from the rectangle it is writing.
  const ASFixedRect mine = *into;
  ASFixedRectUnion(into, &mine, &other);
}

// Index of the region holding content index `index`, or -1 past the counted regions.
ASInt32 OrderRegionOf(ASArray* counts, ASUns32 index) {
  if (!counts) return -1;
  ASUns32 end = 0;
  for (ASUns32 r = 0; r < counts->count; ++r) {
    end += static_cast<ASUns32>(*static_cast<ASInt32*>(ASArrayAt(counts, r)));
    if (index < end) return static_cast<ASInt32>(r);
  }
  // With counts 3 and 4, index 3 is in region 1, and an index of 9 also falls to region 1 because
  // the last region takes the rest.
  return counts->count > 0 ? static_cast<ASInt32>(counts->count) - 1 : -1;
}

// Removes the marked words (marks by content index) from the list into the merged-away list,
// renumbers the survivors, shrinks the region counts and shifts the region records.
void OrderDropMarked(PDWordFinder f, const ASUns8* marked, ASUns32 n) {
  if (!f->mergedWords) f->mergedWords = ASPtrArrayNew(sizeof(PDWordRec), 64);
  // Removed words before each content index, for the renumbering and the region records.
  auto* removedBefore = static_cast<ASUns32*>(ASCallocOrRaise(n + 1, sizeof(ASUns32)));
  // Entry i counts the marked words before index i: marks 0 1 0 1 give 0 0 1 1 2. The entry at n
  // lets an inclusive end be looked up one past itself.
  for (ASUns32 i = 0; i < n; ++i) removedBefore[i + 1] = removedBefore[i] + (marked[i] ? 1 : 0);
  // Word numbers rise in content order, so a survivor loses the removed words before it.
  for (ASUns32 i = 0; i < n; ++i) {
    // Renumbering runs before any removal, while i still addresses the full list.
    if (marked[i]) continue;
    PDWord w = OrderWordAt(f, i);
    w->wordNumber = static_cast<ASUns16>(w->wordNumber - removedBefore[i]);
  }
  // Going backwards keeps the lower indexes valid, so the marks and the region lookup still fit
  // the words not yet visited.
  for (ASUns32 i = n; i-- > 0;) {
    if (!marked[i]) continue;
    PDWord gone = OrderWordAt(f, i);
    const ASInt32 region = OrderRegionOf(f->regionCounts, i);
    if (region >= 0) {
      auto* count = static_cast<ASInt32*>(ASArrayAt(f->regionCounts, static_cast<ASUns32>(region)));
      // The last region takes all remaining words, so only a counted region shrinks.
      if (*count > 0) --*count;
    }
    // The record moves whole: its lists now belong to the merged-away copy.
    ASPtrArrayAddNew(f->mergedWords, gone);
    ASPtrArrayRemoveAt(f->words, i);
  }
  if (f->regionCounts) {
    // Emptied regions are also removed from the end down, so that the indexes still to be tested
    // do not shift.
    for (ASUns32 r = f->regionCounts->count; r-- > 0;)
      if (*static_cast<ASInt32*>(ASArrayAt(f->regionCounts, r)) == 0)
        ASArrayRemoveAt(f->regionCounts, r);
  }
  if (f->regions) {
    for (ASUns32 r = 0; r < f->regions->count; ++r) {
      auto* rec = static_cast<WXERegionRec*>(ASPtrArrayGet(f->regions, r));
      // Keeps the lookup within the n + 1 entries even when a record's bounds lie outside the
      // list.
      const auto clampIndex = [n](ASInt32 v) {
        return v < 0 ? 0u : (static_cast<ASUns32>(v) > n ? n : static_cast<ASUns32>(v));
      };
      rec->firstWord -= static_cast<ASInt32>(removedBefore[clampIndex(rec->firstWord)]);
      // The last word is inclusive, so its own removal counts too. With marks 0 1 0 1 a record of
      // 1..3 becomes 1..1, and a record whose words are all gone ends one before its start.
      rec->lastWord -= static_cast<ASInt32>(removedBefore[clampIndex(rec->lastWord + 1)]);
    }
  }
  ASFree(removedBefore);
}

// The content bytes of a word merged away go to the survivor's merged ranges: its own bytes (a
// stored word keeps per-byte offsets only when they are irregular, else its bytes are one run
// from its first content offset) and the ranges merged into it before.
void OrderTakeContentRanges(PDWordRec* survivor, PDWordRec* copy) {
  // With irregular offsets each byte that has a code length brings its own range; bytes of length
  // 0 bring none.
  if ((copy->flags2 & 0x800) && copy->contentOffsets && copy->codeLengths) {
    for (ASInt32 k = 0; k < copy->length; ++k)
      if (copy->codeLengths[k])
        WXEWordAddMergedRange(survivor, copy->contentOffsets[k], copy->codeLengths[k]);
  } else if (copy->length > 0) {
    ASInt32 first = 0, last = 0;
    PDWordGetContentRange(copy, &first, &last);
    // The content range is inclusive at both ends, so 10..14 is passed on as a length of 5.
    WXEWordAddMergedRange(survivor, first, last - first + 1);
  }
  for (const WXERangeNode* n = copy->mergedRanges; n; n = n->next)
    WXEWordAddMergedRange(survivor, n->first, n->last - n->first + 1);
}

void OrderRemoveDuplicates(PDWordFinder f) {
  const ASUns32 n = f->words ? f->words->count : 0;
  // The upper limit keeps the content indexes within the 16-bit order index and the count within
  // the sort's 16-bit argument.
  if (n < 2 || n > kOrderMaxDuplicateScan) return;
  PDWord* sorted = OrderContentTable(f);
  // The content index rides in the order index until the order is made.
  for (ASUns32 i = 0; i < n; ++i) sorted[i]->orderIndex = static_cast<ASUns16>(i);
  auto* marked = static_cast<ASUns8*>(ASCalloc(n, 1));
  if (!marked) {
    ASFree(sorted);
    ASRaise(kASErrNoMemory);
  }
  // Errors are held back until both work arrays are freed, then raised again below.
  const ASErrorCode code = ASCatchToCode([&] {
    WXESortPointers(sorted, static_cast<ASUns16>(n), sizeof(PDWord), &OrderDuplicateCompare);
    bool any = false;
    for (ASUns32 i = 0; i < n; ++i) {
      PDWord a = sorted[i];
      // Marks are kept by content index, while i is a place in the sorted table, so the lookup
      // goes through orderIndex.
      if (!a || marked[a->orderIndex]) continue;
      for (ASUns32 j = i + 1; j < n; ++j) {
        PDWord b = sorted[j];
        if (!b || marked[b->orderIndex]) continue;
        // Tops fall within a group, so once b lies wholly below a, the later words of the group do
        // too and the scan for a can end.
        if (b->box.top < a->box.bottom || b->length != a->length ||
            b->styleIndex != a->styleIndex ||
            (b->flags & kOrderKeyFlags) != (a->flags & kOrderKeyFlags))
          break;
        // Boxes of extreme text reach the ends of the fixed range: differences in 64 bits.
        const auto apart = [](ASFixed x, ASFixed y) { return std::abs(int64_t{x} - int64_t{y}); };
        const int64_t extent = OrderIsVertical(a) ? apart(a->box.right, a->box.left)
                                                  : apart(a->box.top, a->box.bottom);
        // The allowed shift is an eighth of the text's thickness: a horizontal word 12 units high
        // accepts a copy whose left and top are each up to 1.5 units away.
        const int64_t tolerance = extent / 8;
        if (apart(a->box.left, b->box.left) > tolerance ||
            apart(a->box.top, b->box.top) > tolerance || !OrderSameBytes(a, b))
          continue;
        marked[b->orderIndex] = 1;
        any = true;
        // The grown box is what the next copy is measured against, both for its edges and for the
        // tolerance.
        OrderUnion(&a->box, b->box);
        a->flags |= b->flags;
        // Linked by number: the merged-away record keeps its own.
        a->mergeLink = static_cast<ASUns16>(b->wordNumber + 1);
        OrderTakeContentRanges(a, b);
      }
    }
    // Removal waits for the end of the scan because the marks are indexes into the unchanged list.
    if (any) OrderDropMarked(f, marked, n);
  });
  ASFree(marked);
  ASFree(sorted);
  if (code) ASRaise(code);
}

// ---- Simple line sort ----

// 0 each word as its flags say, 1 every word horizontal, 2 every word vertical.
thread_local ASInt32 tOrderLineMode = 0;

// In mode 0 one vertical word makes the pair vertical. The two sorts and the line test share this
// answer, so they treat a given pair alike.
bool OrderLineVertical(const PDWordRec* p, const PDWordRec* q) {
  if (tOrderLineMode) return tOrderLineMode == 2;
  return OrderIsVertical(p) || OrderIsVertical(q);
}

// Puts lines in sequence: horizontal lines from the highest bottom edge down, vertical ones from
// the rightmost left edge. A box whose left is not below its right is ordered by rising right edge
// instead.
ASInt16 OrderLineSortCompare(const void* a, const void* b) {
  const PDWordRec* p = *static_cast<const PDWord*>(a);
  const PDWordRec* q = *static_cast<const PDWord*>(b);
  if (OrderLineVertical(p, q)) {
    if (p->box.left < p->box.right) return OrderSign(q->box.left, p->box.left);
    return OrderSign(p->box.right, q->box.right);
  }
  return OrderSign(q->box.bottom, p->box.bottom);
}

// Orders words inside one line: horizontal words by rising left edge, vertical words from the top
// down, or by rising bottom edge when left is not below right.
ASInt16 OrderInLineCompare(const void* a, const void* b) {
  const PDWordRec* p = *static_cast<const PDWord*>(a);
  const PDWordRec* q = *static_cast<const PDWord*>(b);
  if (OrderLineVertical(p, q)) {
    if (p->box.left < p->box.right) return OrderSign(q->box.top, p->box.top);
    return OrderSign(p->box.bottom, q->box.bottom);
  }
  return OrderSign(p->box.left, q->box.left);
}

// In 64 bits: boxes of extreme text reach the ends of the fixed range.
bool OrderSameLine(const PDWordRec* p, const PDWordRec* q) {
  const ASFixedRect& a = p->box;
  const ASFixedRect& b = q->box;
  if (OrderLineVertical(p, q)) {
    if (a.left == b.left) return true;
    const int64_t third = (int64_t{b.right} - b.left) / 3;
    if (a.left < a.right) return a.right - third >= b.left && a.left <= b.right - third;
    return a.left - third >= b.right && a.right <= b.left - third;
  }
  if (a.bottom == b.bottom) return true;
  const int64_t third = (int64_t{b.top} - b.bottom) / 3;
  // The boxes must overlap by at least a third of q's height. With p at 100..112, a q at 106..118
  // is on the same line (108 >= 106), while a q at 110..122 is not.
  return a.top - third >= b.bottom && b.top - third >= a.bottom;
}

// Sorts table[0..n) into lines, each line in reading order.
void OrderSimpleLines(PDWord* table, ASUns32 n, ASInt32 mode) {
  if (n < 2) return;
  // Must be set before the first sort, as both comparisons and the line test read it.
  tOrderLineMode = mode;
  WXESortPointers(table, static_cast<ASUns16>(n), sizeof(PDWord), &OrderLineSortCompare);
  ASUns32 start = 0;
  // The extra round at i == n closes the last line.
  for (ASUns32 i = 1; i <= n; ++i) {
    // Each word is tested against the first word of the line, not its neighbour, so a slowly
    // sinking row cannot drift into one endless line.
    if (i < n && OrderSameLine(table[start], table[i])) continue;
    if (i - start > 1)
      WXESortPointers(table + start, static_cast<ASUns16>(i - start), sizeof(PDWord),
                      &OrderInLineCompare);
    start = i;
  }
  tOrderLineMode = 0;
}

// ---- Block ordering ----

struct OrderBlock {
  ASFixedRect box;
  // The array belongs to the block; the word records stay the finder's.
  PDWord* words;
  ASInt32 capacity;
  ASInt32 count;
  // One direction bit, plus 0x10 when reversed, which gives 1, 2, 17 or 18. The page orientation
  // uses the same four values.
  ASUns16 orientation;
};

// Owns the items and each item's word array. Items are moved as raw bytes when the array grows or
// is reordered, so OrderBlock must stay a plain struct.
struct OrderBlocks {
  OrderBlock* items = nullptr;
  ASInt32 count = 0;
  ASInt32 capacity = 0;
  ~OrderBlocks() {
    for (ASInt32 i = 0; i < count; ++i) ASFree(items[i].words);
    ASFree(items);
  }
};

void OrderBlockAppend(OrderBlock& b, PDWord w) {
  if (b.count == b.capacity) {
    // Capacity runs 0, 20, 40, 90, 140: it doubles while small and then grows by 50.
    const ASInt32 grow = b.capacity == 0 ? 20 : (2 * b.capacity <= 50 ? b.capacity : 50);
    b.words = static_cast<PDWord*>(
        ASReallocOrRaise(b.words, static_cast<ASSize>(b.capacity + grow) * sizeof(PDWord)));
    b.capacity += grow;
  }
  // The first word sets the box outright, since a union with the zeroed box would draw in the
  // origin.
  if (b.count == 0)
    b.box = w->box;
  else
    OrderUnion(&b.box, w->box);
  b.words[b.count++] = w;
}

// The returned reference points into items and is no longer valid after a later call that grows
// the array.
OrderBlock& OrderNewBlock(OrderBlocks& blocks, const PDWordRec* first) {
  if (blocks.count == blocks.capacity) {
    const ASInt32 cap = blocks.capacity ? blocks.capacity * 2 : 8;
    blocks.items = static_cast<OrderBlock*>(
        ASReallocOrRaise(blocks.items, static_cast<ASSize>(cap) * sizeof(OrderBlock)));
    blocks.capacity = cap;
  }
  OrderBlock& b = blocks.items[blocks.count++];
  // Grown memory is not cleared, and OrderBlockAppend relies on a null array and zero counts in a
  // new block.
  b = {};
  b.orientation = OrderIsVertical(first) ? kBlockVertical : kBlockHorizontal;
  // Right-to-left text whose first run goes backwards is natural; the block is reversed when only
  // one of the two holds.
  if (OrderIsRightToLeft(first) != OrderIsReversed(first)) b.orientation |= kBlockReversed;
  return b;
}

// Whether the region starting with word s continues block b.
bool OrderJoinsBlock(const PDWordRec* s, const OrderBlock& b) {
  const bool reversed = OrderIsReversed(s);
  const bool natural = OrderIsRightToLeft(s) == reversed;
  const bool blockReversed = (b.orientation & kBlockReversed) != 0;
  // Edges in 64 bits: boxes of extreme text reach the ends of the fixed range.
  struct Edges {
    int64_t left, top, right, bottom;
  };
  const Edges r{b.box.left, b.box.top, b.box.right, b.box.bottom};
  const Edges w{s->box.left, s->box.top, s->box.right, s->box.bottom};
  if (!OrderIsVertical(s) && (b.orientation & kBlockHorizontal)) {
    const int64_t h = w.top - w.bottom;
    // Compares the edges where writing starts: the right ones for a backward run, otherwise the
    // left ones.
    const int64_t edges = reversed ? std::llabs(w.right - r.right) : std::llabs(w.left - r.left);
    // A natural region joins on an equal bottom edge or as the next line below. For a block bottom
    // of 100, a word at 86..98 with the same left edge joins, as the gap of 2 is less than its
    // height of 12; one at 68..80 does not. Reversed blocks grow upwards by the matching test.
    if (natural)
      return !blockReversed &&
             (w.bottom == r.bottom || (edges < h && w.bottom < r.bottom && r.bottom - w.top < h));
    return blockReversed &&
           (w.top == r.top || (edges < h && r.top < w.top && r.top > w.bottom - h));
  }
  // The same test turned sideways: natural blocks grow by columns to the right, reversed ones to
  // the left, with the column width as the limit.
  if (OrderIsVertical(s) && (b.orientation & kBlockVertical)) {
    const int64_t wd = w.right - w.left;
    const int64_t edges = reversed ? std::llabs(w.top - r.top) : std::llabs(w.bottom - r.bottom);
    if (natural)
      return !blockReversed &&
             (w.right == r.right || (edges < wd && w.right > r.right && r.right > w.left - wd));
    return blockReversed &&
           (w.left == r.left || (edges < wd && r.left > w.left && r.left < w.right + wd));
  }
  return false;
}

thread_local ASInt32 tOrderPageOrientation = 1;

// Negative when block a comes before block b on a page of orientation tOrderPageOrientation.
ASInt32 OrderBlockCompare(const OrderBlock& a, const OrderBlock& b) {
  const ASInt32 o = tOrderPageOrientation;
  const ASFixedRect& p = a.box;
  const ASFixedRect& q = b.box;
  // On horizontal pages the blocks are checked for a shared x range, on vertical pages for a
  // shared y range; touching edges count as shared.
  const bool alongX = o == 1 || o == 17;
  const bool overlap = alongX ? (p.left <= q.right && q.left <= p.right)
                              : (p.bottom <= q.top && q.bottom <= p.top);
  // Blocks side by side keep content order. Both blocks need at least one word here. Because this
  // rule mixes with the positional one, the relation need not be transitive and does not suit a
  // general sort.
  if (!overlap) return OrderSign(a.words[0]->wordNumber, b.words[0]->wordNumber);
  ASInt32 first = 0, second = 0;
  // The first key follows the direction in which lines advance, and the second, along the line,
  // decides only when the first is equal.
  switch (o) {
    case 1:
      first = OrderSign(q.top, p.top);
      second = OrderSign(p.left, q.left);
      break;
    case 17:
      first = OrderSign(p.bottom, q.bottom);
      second = OrderSign(q.right, p.right);
      break;
    case 2:
      first = OrderSign(p.left, q.left);
      second = OrderSign(p.bottom, q.bottom);
      break;
    default:
      first = OrderSign(q.right, p.right);
      second = OrderSign(q.top, p.top);
      break;
  }
  return first ? first : second;
}

// Insertion ordering of items[from..to): a block that must precede its predecessor moves before
// the first block from `from` on that must follow it.
void OrderInsertBlocks(OrderBlock* items, ASInt32 from, ASInt32 to) {
  for (ASInt32 i = from + 1; i < to; ++i) {
    if (OrderBlockCompare(items[i], items[i - 1]) >= 0) continue;
    // The test against items[i - 1] was negative, so k stops at i - 1 at the latest.
    ASInt32 k = from;
    while (k < i && OrderBlockCompare(items[i], items[k]) >= 0) ++k;
    // The block is copied out first because the shift overwrites its slot; its word array moves
    // along by pointer.
    const OrderBlock moving = items[i];
    std::memmove(items + k + 1, items + k, static_cast<size_t>(i - k) * sizeof(OrderBlock));
    items[k] = moving;
  }
}

thread_local ASUns16 tOrderMergedOrientation = kBlockHorizontal;

ASInt16 OrderMergedLineCompare(const void* a, const void* b) {
  const PDWordRec* p = *static_cast<const PDWord*>(a);
  const PDWordRec* q = *static_cast<const PDWord*>(b);
  const bool r = OrderIsRightToLeft(p), d = OrderIsReversed(p);
  ASInt16 result;
  bool byEdge = false;
  if (tOrderMergedOrientation & kBlockHorizontal) {
    const int64_t pMiddle = (int64_t{p->box.top} + p->box.bottom) / 2;
    const int64_t qMiddle = (int64_t{q->box.top} + q->box.bottom) / 2;
    // A word is on an earlier line when the other's top lies below its middle: p at 100..112 has
    // its middle at 106, so a q with top 104 comes after it. If neither test holds, they share a
    // line and the left edges decide.
    if (q->box.top < pMiddle)
      result = -1;
    else if (p->box.top < qMiddle)
      result = 1;
    else {
      result = OrderSign(p->box.left, q->box.left);
      byEdge = true;
    }
  } else {
    const int64_t pMiddle = (int64_t{p->box.left} + p->box.right) / 2;
    const int64_t qMiddle = (int64_t{q->box.left} + q->box.right) / 2;
    // Here columns run left to right before any turning, and words in one column go by rising top.
    if (q->box.right < pMiddle)
      result = 1;
    else if (p->box.right < qMiddle)
      result = -1;
    else {
      result = OrderSign(p->box.top, q->box.top);
      byEdge = true;
    }
  }
  // Order within a line turns with the run direction alone. Order between lines turns when run and
  // reading direction disagree, the same condition that makes a block reversed.
  const bool turn = byEdge ? d : (r != d);
  return static_cast<ASInt16>(turn ? -result : result);
}

// Touching edges count as inside, so two equal boxes contain each other.
bool OrderInside(const ASFixedRect& in, const ASFixedRect& out) {
  return in.left >= out.left && in.right <= out.right && in.bottom >= out.bottom &&
         in.top <= out.top;
}

// Merges adjacent blocks of equal orientation of which one lies inside the other.
void OrderMergeBlocks(OrderBlocks& blocks) {
  ASInt32 i = 0;
  while (i + 1 < blocks.count) {
    OrderBlock& a = blocks.items[i];
    OrderBlock& b = blocks.items[i + 1];
    if (a.orientation != b.orientation ||
        !(OrderInside(a.box, b.box) || OrderInside(b.box, a.box))) {
      ++i;
      continue;
    }
    // Appending also widens the box of a, which may then take in the following block. The index i
    // therefore stays put after a merge.
    for (ASInt32 k = 0; k < b.count; ++k) OrderBlockAppend(a, b.words[k]);
    // Only the array is freed, as its word pointers now live in a. This must come before the move
    // below overwrites b.
    ASFree(b.words);
    std::memmove(&blocks.items[i + 1], &blocks.items[i + 2],
                 static_cast<size_t>(blocks.count - i - 2) * sizeof(OrderBlock));
    --blocks.count;
    // The comparison reads this orientation, so it is set before the sort.
    tOrderMergedOrientation = a.orientation;
    WXESortPointers(a.words, static_cast<ASUns16>(a.count), sizeof(PDWord),
                    &OrderMergedLineCompare);
  }
}

void OrderOrientBlocks(OrderBlocks& blocks) {
  // Blocks are weighed by their number of words, so one long block outweighs several short ones.
  ASInt64 h = 0, hr = 0, v = 0, vr = 0;
  for (ASInt32 i = 0; i < blocks.count; ++i) {
    const OrderBlock& b = blocks.items[i];
    const bool rev = (b.orientation & kBlockReversed) != 0;
    if (b.orientation & kBlockVertical)
      (rev ? vr : v) += b.count;
    else
      (rev ? hr : h) += b.count;
  }
  // Ties go to horizontal and to natural. With h = 30, v = 20 and vr = 15 the page is vertical (30
  // < 35) and natural (15 is not above 20), which gives 2.
  const ASInt32 page = (h + hr < v + vr) ? (vr > v ? 18 : 2) : (hr > h ? 17 : 1);
  // Must precede the insertions, since OrderBlockCompare takes its axis and keys from it.
  tOrderPageOrientation = page;
  OrderInsertBlocks(blocks.items, 0, blocks.count);
  for (ASInt32 i = 0; i < blocks.count;) {
    if (blocks.items[i].orientation & page) {
      ++i;
      continue;
    }
    // A run of neighbouring blocks that share no bit with the page orientation is ordered again
    // within its own limits.
    ASInt32 end = i;
    while (end < blocks.count && !(blocks.items[end].orientation & page)) ++end;
    OrderInsertBlocks(blocks.items, i, end);
    i = end;
  }
  // Merging looks only at neighbours, so it has to wait until the blocks are in their final
  // sequence.
  OrderMergeBlocks(blocks);
}

PDWord* OrderByBlocks(PDWordFinder f, bool pageOrientation) {
  const ASUns32 n = f->words->count;
  OrderBlocks blocks;
  ASUns32 next = 0;
  const ASUns32 regionCount = f->regionCounts ? f->regionCounts->count : 0;
  for (ASUns32 r = 0; r < regionCount && next < n; ++r) {
    ASUns32 words = static_cast<ASUns32>(*static_cast<ASInt32*>(ASArrayAt(f->regionCounts, r)));
    // The last region takes all remaining words, and a count that would overrun the list is cut:
    // counts 3 and 4 over 10 words give 3 and 7.
    if (r + 1 == regionCount || next + words > n) words = n - next;
    // Skipping empty regions means no block is created without a word, which OrderBlockCompare
    // depends on.
    if (words == 0) continue;
    PDWord s = OrderWordAt(f, next);
    // Only the most recent block can be continued, so a region never joins one further back.
    OrderBlock* b = blocks.count > 0 && OrderJoinsBlock(s, blocks.items[blocks.count - 1])
                        ? &blocks.items[blocks.count - 1]
                        : &OrderNewBlock(blocks, s);
    for (ASUns32 k = 0; k < words; ++k) OrderBlockAppend(*b, OrderWordAt(f, next + k));
    next += words;
  }
  if (pageOrientation) OrderOrientBlocks(blocks);

  auto* table = static_cast<PDWord*>(ASCallocOrRaise(n + 1, sizeof(PDWord)));
  // The old records index the content order. The new ones give inclusive places in the table
  // returned here.
  if (f->regions) {
    ASPtrArrayDestroy(f->regions);
    f->regions = nullptr;
  }
  f->regions = ASPtrArrayNew(sizeof(WXERegionRec), 64);
  ASUns32 at = 0;
  for (ASInt32 i = 0; i < blocks.count; ++i) {
    OrderBlock& b = blocks.items[i];
    if (b.count == 0) continue;
    // One word with the vertical mode flag is enough to set it on the whole block.
    bool verticalMode = false;
    for (ASInt32 k = 0; k < b.count; ++k)
      verticalMode = verticalMode || (b.words[k]->flags3 & kOrderVerticalMode);
    const WXERegionRec region{static_cast<ASInt32>(at), static_cast<ASInt32>(at) + b.count - 1,
                              b.box, b.orientation};
    ASPtrArrayAddNew(f->regions, &region);
    for (ASInt32 k = 0; k < b.count; ++k) {
      PDWord w = b.words[k];
      // A word of two bytes takes its direction from its block, whatever its own flag said.
      if (w->length == 2) {
        if (b.orientation & kBlockVertical)
          w->flags |= kOrderVertical;
        else
          w->flags &= static_cast<ASUns16>(~kOrderVertical);
        w->flags2 |= 0x200;
      }
      if (verticalMode) w->flags3 |= kOrderVerticalMode;
      table[at++] = w;
    }
  }
  return table;
}

// The page is read and let go before its list is ordered, so it is held again for the question.
bool OrderPageHasType0Font(PDWordFinder f) {
  if (f->currentPage) return PDPageHasType0Font(f->currentPage);
  // With no page to ask, the answer is false and WXEOrderWords falls to the simple line sort.
  if (!f->doc || f->cachedPage < 0) return false;
  PDPageRef page(f->doc, f->cachedPage);
  return PDPageHasType0Font(page.Get());
}

// Replaces the content index that duplicate removal left in the same field.
void OrderSetIndexes(PDWord* table) {
  for (ASUns32 i = 0; table[i]; ++i) table[i]->orderIndex = static_cast<ASUns16>(i);
}

}  // namespace

PDWord* WXEOrderWords(PDWordFinder f) {
  const ASUns32 n = f->words ? f->words->count : 0;
  PDWord* table = nullptr;
  if (n == 0) {
    // An empty list still gives a table, holding just the end mark, so the result is not null.
    table = static_cast<PDWord*>(ASCallocOrRaise(1, sizeof(PDWord)));
  } else if (f->versionTable[f->version - 1].level < 3) {
    if (OrderPageHasType0Font(f)) {
      table = OrderByBlocks(f, true);
    } else {
      table = OrderContentTable(f);
      OrderSimpleLines(table, n, 0);
    }
    if (f->stateFlags & kWXEStateCreatorRoff) {
      const ASErrorCode code = ASCatchToCode([&] {
        WXEJoinSplitWords(f, table);
        // The second pass works on the table as the first one left it.
        WXEJoinSplitWords(f, table);
      });
      if (code) {
        ASFree(table);
        ASRaise(code);
      }
    }
  } else {
    // Runs before the region test below, because removing words can also remove regions.
    if (!f->config.toleranceOption48) OrderRemoveDuplicates(f);
    if (f->regionCounts && f->regionCounts->count > 0)
      table = OrderByBlocks(f, f->structureMode == 0);
    else
      table = OrderContentTable(f);
  }
  OrderSetIndexes(table);
  return table;
}

PDWord* WXEWordsInOrder(PDWordFinder f, ASInt32 kind) {
  const ASUns32 n = f->words ? f->words->count : 0;
  if (kind == 0) {
    if (!f->orderedTable) WXEWordsBuildOrdered(f);
    auto* copy = static_cast<PDWord*>(ASCallocOrRaise(n + 1, sizeof(PDWord)));
    std::memcpy(copy, f->orderedTable, n * sizeof(PDWord));
    return copy;
  }
  PDWord* table = OrderContentTable(f);
  // Kind 2 sorts lines with every word taken as horizontal, kind 3 as vertical; any other nonzero
  // kind stays in content order.
  if (kind == 2 || kind == 3) {
    const ASErrorCode code = ASCatchToCode([&] { OrderSimpleLines(table, n, kind == 2 ? 1 : 2); });
    if (code) {
      ASFree(table);
      ASRaise(code);
    }
  }
  return table;
}

PDWord* WXEContentOrder(PDWordFinder f) {
  // Returns null unless the finder was created with this table requested. The result is the
  // finder's cached table itself, not a copy as in WXEWordsInOrder, so the caller must not free
  // it.
  if (!(f->creationFlags & kWXEBuildContentOrderTable)) return nullptr;
  if (!f->contentOrderTable) WXEWordsBuildContentOrder(f);
  return f->contentOrderTable;
}

void WXEWordsBuildOrdered(PDWordFinder f) {
  ASFree(f->orderedTable);
  // Cleared before the rebuild so that an error raised there leaves no pointer to freed memory.
  f->orderedTable = nullptr;
  f->orderedTable = WXEOrderWords(f);
}

void WXEWordsBuildContentOrder(PDWordFinder f) {
  ASFree(f->contentOrderTable);
  // Null during the rebuild for the same reason, and a later WXEContentOrder call then tries
  // again.
  f->contentOrderTable = nullptr;
  f->contentOrderTable = OrderContentTable(f);
}
