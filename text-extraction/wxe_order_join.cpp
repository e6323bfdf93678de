// Rejoining words that a roff typesetter split: a word hyphenated at a line end and the first
// word of the next line become one word with a box on each line, and pieces of one word set on
// one baseline close together become one word.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/core/as_errors.h"
#include "support/core/as_fixed.h"
#include "support/core/as_memory.h"
#include "text-extraction/wxe_finder_private.h"

namespace {

constexpr ASFixed kSameBaseline = 0x10000;  // 1.0
constexpr ASInt32 kMaxPieceBytes = 64;
// A word's length is stored in an ASUns8, so this is the most a joined word can hold; it also
// sizes the stack buffers in Join.
constexpr ASInt32 kMaxJoinedBytes = 255;
constexpr ASUns16 kEmptyPart = 1024;
constexpr ASUns16 kTypeSoftHyphen = 0x40;

bool OnBaseline(const PDWordRec* a, const PDWordRec* b) {
  return std::llabs(int64_t{a->box.bottom} - b->box.bottom) <= kSameBaseline;
}

// S (at i) ends its line: the next word is on another baseline, the word before it on its own,
// and no gap further back on that line is three times the gap before S or more.
bool EndsLine(PDWord* table, ASUns32 i) {
  if (i == 0) return true;
  const PDWordRec* s = table[i];
  if (OnBaseline(table[i + 1], s) || !OnBaseline(table[i - 1], s)) return false;
  const int64_t gap = int64_t{s->box.left} - table[i - 1]->box.right;
  for (ASUns32 k = i - 1; k > 0 && OnBaseline(table[k - 1], s); --k) {
    const int64_t g = int64_t{table[k]->box.left} - table[k - 1]->box.right;
    // With a gap of 2 before S, an earlier gap of 6 already gives false, while 5 lets the scan go
    // on.
    if (g >= 3 * gap) return false;
  }
  return true;
}

// Hangs `more` on the end of the list and moves only its nodes by `shift`, since their indexes
// still count from the start of the second word.
void AppendPieces(WXEPieceNode** into, WXEPieceNode* more, ASInt32 shift) {
  while (*into) into = &(*into)->next;
  for (WXEPieceNode* p = more; p; p = p->next)
    p->charIndex = static_cast<ASUns16>(p->charIndex + shift);
  *into = more;
}

// The index of a record in the word list.
ASUns32 ListIndex(PDWordFinder f, const PDWordRec* w) {
  for (ASUns32 i = 0; i < f->words->count; ++i)
    if (ASPtrArrayGet(f->words, i) == w) return i;
  return f->words->count;
}

// Joins table[i] (S) and table[i + 1] (R); false when they do not fit in one word.
bool Join(PDWordFinder f, PDWord* table, ASUns32 i, bool boxList) {
  PDWordRec* s = table[i];
  PDWordRec* r = table[i + 1];
  const ASInt32 total = s->length + r->length;
  // Nothing has been changed yet, so a refused pair stays as two complete words.
  if (total > kMaxJoinedBytes) return false;
  // The record with the higher wordNumber survives, whichever side it is on; its fields are
  // rebuilt below from S and R in text order.
  PDWordRec* keep = s->wordNumber > r->wordNumber ? s : r;
  PDWordRec* gone = keep == s ? r : s;

  PDWordCharInfo info[kMaxJoinedBytes];
  std::memcpy(info, s->charInfo, s->length * sizeof(PDWordCharInfo));
  std::memcpy(info + s->length, r->charInfo, r->length * sizeof(PDWordCharInfo));
  const ASSegRef infoRef = ASSegStoreAppend(f->charStore, info, total * sizeof(PDWordCharInfo));
  if (!infoRef) ASRaise(kASErrNoMemory);
  ASUns16* offsets = nullptr;
  ASUns8* lengths = nullptr;
  // Offsets survive only if both words have both arrays. Otherwise the joined word gets null
  // pointers and its 0x800 bit in flags2 stays clear.
  if (s->contentOffsets && s->codeLengths && r->contentOffsets && r->codeLengths &&
      f->offsetStore) {
    ASUns16 o[kMaxJoinedBytes];
    ASUns8 l[kMaxJoinedBytes];
    std::memcpy(o, s->contentOffsets, s->length * sizeof(ASUns16));
    std::memcpy(o + s->length, r->contentOffsets, r->length * sizeof(ASUns16));
    std::memcpy(l, s->codeLengths, s->length);
    std::memcpy(l + s->length, r->codeLengths, r->length);
    const ASSegRef oRef = ASSegStoreAppend(f->offsetStore, o, total * sizeof(ASUns16));
    const ASSegRef lRef = ASSegStoreAppend(f->offsetStore, l, total);
    if (!oRef || !lRef) ASRaise(kASErrNoMemory);
    offsets = static_cast<ASUns16*>(ASSegStoreAddress(f->offsetStore, oRef));
    lengths = static_cast<ASUns8*>(ASSegStoreAddress(f->offsetStore, lRef));
  }

  if (!f->joinedWords) f->joinedWords = ASArrayNew(sizeof(WXEJoinedWord));
  const WXEJoinedWord note{
      keep, {s->length, r->length}, {s->firstContentOffset, r->firstContentOffset}};
  WXEJoinedWord slot = note;
  for (ASInt32 k = 0; k < 2; ++k)
    if (slot.partLength[k] == 0) slot.partLength[k] = slot.partOffset[k] = kEmptyPart;
  ASArrayAppend(f->joinedWords, &slot);

  // Lists: S's first, R's after it; the record that goes gives its lists up.
  auto* box =
      static_cast<WXEPieceNode*>(boxList ? ASCallocOrRaise(1, sizeof(WXEPieceNode)) : nullptr);
  WXEPieceNode* pieces = s->pieces;
  // With a box list the word keeps S's box, and R's box becomes a piece starting at character
  // s->length, ahead of R's own pieces.
  if (box) {
    box->box = r->box;
    ASFixedRectToQuad(&r->box, &box->quad);
    box->charIndex = 0;
    AppendPieces(&pieces, box, s->length);
  }
  AppendPieces(&pieces, r->pieces, s->length);
  PDWordStyleRunRec* styles = s->styleRuns;
  {
    PDWordStyleRunRec** tail = &styles;
    ASInt32 last = s->styleIndex;
    while (*tail) {
      last = (*tail)->styleIndex;
      tail = &(*tail)->next;
    }
    // `last` is the style in force at the end of S. If S has 5 characters and R begins in another
    // style and changes again at its index 4, the joined word has style runs at 5 and 9.
    if (r->styleIndex != last) {
      auto* node = static_cast<PDWordStyleRunRec*>(ASMallocOrRaise(sizeof(PDWordStyleRunRec)));
      *node = {r->styleRuns, r->styleIndex, s->length, f};
      *tail = node;
    } else {
      *tail = r->styleRuns;
    }
    for (PDWordStyleRunRec* n = r->styleRuns; n; n = n->next) n->charIndex += s->length;
  }
  WXERangeNode* ranges = s->mergedRanges;
  {
    WXERangeNode** tail = &ranges;
    while (*tail) tail = &(*tail)->next;
    *tail = r->mergedRanges;
  }
  // Copies are taken first because `keep` is one of the two records, and writing to it would
  // destroy values still to be read.
  const ASFixedRect sBox = s->box, rBox = r->box;
  const ASUns16 flags = static_cast<ASUns16>(((s->flags | r->flags) & ~0x8000) |
                                             (r->flags & 0x8000) | (boxList ? 0x8040 : 0));
  const ASUns16 flags2 = static_cast<ASUns16>(((s->flags2 | r->flags2) & ~0x8800) |
                                              (r->flags2 & 0x8000) | (offsets ? 0x800 : 0));
  const ASInt32 styleIndex = s->styleIndex;
  const ASUns16 firstOffset = s->firstContentOffset;
  const ASInt8 extra = static_cast<ASInt8>(std::clamp(s->extraCount + r->extraCount, -128, 127));
  gone->pieces = nullptr;
  gone->styleRuns = nullptr;
  gone->mergedRanges = nullptr;
  keep->pieces = pieces;
  keep->styleRuns = styles;
  keep->mergedRanges = ranges;
  keep->charInfo = static_cast<PDWordCharInfo*>(ASSegStoreAddress(f->charStore, infoRef));
  keep->contentOffsets = offsets;
  keep->codeLengths = lengths;
  keep->length = static_cast<ASUns8>(total);
  keep->firstContentOffset = firstOffset;
  keep->styleIndex = styleIndex;
  keep->extraCount = extra;
  keep->flags = flags;
  keep->flags2 = flags2;
  keep->box = sBox;
  if (!boxList) ASFixedRectUnion(&keep->box, &sBox, &rBox);

  // The other word leaves the order table and the list; later numbers close up.
  const ASUns32 goneAt = gone == s ? i : i + 1;
  // The closing null entry moves down too. Whichever record goes, the joined word is then at i.
  for (ASUns32 k = goneAt; table[k]; ++k) table[k] = table[k + 1];
  const ASUns16 number = gone->wordNumber;
  const ASUns32 listAt = ListIndex(f, gone);
  if (f->regionCounts && f->regionCounts->count > 0) {
    ASUns32 end = 0;
    // Each count covers the next stretch of the word list. With counts 3 and 4, list index 3 is
    // past the first total of 3 but inside the second of 7, so the second count drops to 3.
    for (ASUns32 k = 0; k < f->regionCounts->count; ++k) {
      auto* count = static_cast<ASInt32*>(ASArrayAt(f->regionCounts, k));
      end += static_cast<ASUns32>(*count);
      if (listAt < end || k + 1 == f->regionCounts->count) {
        if (*count > 0) --*count;
        if (*count == 0) ASArrayRemoveAt(f->regionCounts, k);
        break;
      }
    }
  }
  if (listAt < f->words->count) ASPtrArrayRemoveAt(f->words, listAt);
  for (ASUns32 k = 0; k < f->words->count; ++k) {
    auto* w = static_cast<PDWordRec*>(ASPtrArrayGet(f->words, k));
    if (w->wordNumber > number) --w->wordNumber;
  }
  if (f->regions) {
    for (ASUns32 k = 0; k < f->regions->count; ++k) {
      auto* rec = static_cast<WXERegionRec*>(ASPtrArrayGet(f->regions, k));
      // Region bounds are positions in the order table. When entry 4 goes, a region from 4 to 9
      // and one from 5 to 9 both become 4 to 8.
      if (rec->firstWord > static_cast<ASInt32>(goneAt)) --rec->firstWord;
      if (rec->lastWord >= static_cast<ASInt32>(goneAt)) --rec->lastWord;
    }
  }
  return true;
}

}  // namespace

void WXEJoinSplitWords(PDWordFinder f, PDWord* table) {
  if (!table || !f->words) return;
  ASUns32 n = 0;
  while (table[n]) ++n;
  // Going backwards makes a word just joined at i + 1 the R of the next step, so three or more
  // pieces can become one word, and a removal never shifts an entry still to be visited.
  for (ASUns32 i = n >= 2 ? n - 1 : 0; i-- > 0;) {
    PDWordRec* s = table[i];
    PDWordRec* r = table[i + 1];
    if ((s->flags | r->flags) & 0x1000) continue;
    const ASInt32 unit = (s->flags2 & 0x8) ? 2 : 1;  // bytes of one character
    const bool hyphen = s->length > unit && (s->charInfo[s->length - 1].type & kTypeSoftHyphen);
    if (hyphen && EndsLine(table, i)) {
      Join(f, table, i, true);
      continue;
    }
    // An eighth of S's height is allowed as gap or overlap: with a box 16 high, R may start up to
    // 2 before or after S's right edge.
    const int64_t slack = (int64_t{s->box.top} - s->box.bottom) / 8;
    if (s->length <= kMaxPieceBytes && r->length <= kMaxPieceBytes && OnBaseline(s, r) &&
        std::llabs(int64_t{r->box.left} - s->box.right) <= slack && !(s->flags & 0x4000))
      Join(f, table, i, false);
  }
}
