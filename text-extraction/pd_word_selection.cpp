// Word selections: the record, its makers, the chain and the readers of ranges.
#include <algorithm>
#include <cstring>

#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "text-extraction/pd_word.h"
#include "text-extraction/pd_word_views.h"
#include "text-extraction/wxe_selection_private.h"

namespace {

// The edges are inside out: left and bottom start near the top of the ASFixed range, right and top
// near the bottom. WXEQuadAddToBox takes minima and maxima, so the first point added replaces the
// four values with its own; a point with h = 100 gives left = right = 100.
constexpr ASFixedRect kUnsetBox = {0x7FFFFFFE, static_cast<ASFixed>(0x80000001),
                                   static_cast<ASFixed>(0x80000001), 0x7FFFFFFE};

// The compares are strict, so a box of zero width or height still counts as set.
bool BoxIsUnset(const ASFixedRect& r) { return r.left > r.right || r.bottom > r.top; }

// Points into the range array itself, so a write through the result changes the selection;
// WXESelectionResolveEnds relies on this.
PDWordSelectionRange* RangeAt(PDWordSelection s, ASInt32 i) {
  return static_cast<PDWordSelectionRange*>(ASArrayAt(s->ranges, static_cast<ASUns32>(i)));
}

void AppendRange(PDWordSelection s, const PDWordSelectionRange& r) { ASArrayAppend(s->ranges, &r); }

// The selection or null when it has no range (then it is destroyed).
PDWordSelection KeepIfRanges(PDWordSelection s) {
  // Makers thus answer null, not an empty selection, when nothing was hit.
  if (s && s->ranges->count == 0) {
    PDWordSelectionDestroy(s);
    return nullptr;
  }
  return s;
}

// Runs body with the half-made selection destroyed should it raise.
template <class Body>
PDWordSelection Building(PDWordSelection s, Body&& body) {
  // The raise is turned into a code first so that the selection can be freed, then raised again
  // for the caller.
  const ASErrorCode code = ASCatchToCode([&] { body(s); });
  if (code) {
    PDWordSelectionDestroy(s);
    ASRaise(code);
  }
  return KeepIfRanges(s);
}

// Consecutive word numbers make one range (end exclusive).
class RangeBuilder {
 public:
  // Feed word numbers in ascending order, then call Close. Words 3, 4, 5, 9 give {3, 6, 0, 0} and
  // {9, 10, 0, 0}: with endChars 0 the end word adds no characters, which is what makes the end
  // exclusive.
  explicit RangeBuilder(PDWordSelection s) : s_(s) {}
  void Add(ASInt32 w) {
    if (open_ && w == range_.endWord) {
      ++range_.endWord;
      return;
    }
    Close();
    range_ = {w, w + 1, 0, 0};
    open_ = true;
  }
  // Needed after the last Add, since the range being built is held here and no destructor appends
  // it. A second call does nothing because open_ is already false.
  void Close() {
    if (open_) AppendRange(s_, range_);
    open_ = false;
  }

 private:
  PDWordSelection s_;
  PDWordSelectionRange range_{};
  bool open_ = false;
};

// Edges of two convex quads crossing, or a corner of either inside the other.
bool Cross(ASFixedPoint a, ASFixedPoint b, ASFixedPoint c, ASFixedPoint d) {
  // Gives the side of line pq on which r lies: 1, -1, or 0 when the three points are in line. The
  // product is made in 64 bits because two ASFixed differences multiplied do not fit in 32.
  auto orient = [](ASFixedPoint p, ASFixedPoint q, ASFixedPoint r) {
    const ASInt64 v = static_cast<ASInt64>(q.h - p.h) * (r.v - p.v) -
                      static_cast<ASInt64>(q.v - p.v) * (r.h - p.h);
    return v > 0 ? 1 : v < 0 ? -1 : 0;
  };
  // Only meaningful when orient gave 0: for a point already on the line, lying within the
  // segment's bounds means lying on the segment.
  auto on = [](ASFixedPoint p, ASFixedPoint q, ASFixedPoint r) {
    return std::min(p.h, q.h) <= r.h && r.h <= std::max(p.h, q.h) && std::min(p.v, q.v) <= r.v &&
           r.v <= std::max(p.v, q.v);
  };
  const int o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
  // Each segment has the other's ends on different sides. For (0,0)-(4,0) and (2,-1)-(2,1) the
  // signs are -1, 1, 1, -1, so they cross.
  if (o1 != o2 && o3 != o4) return true;
  // Segments that lie on one line give four zeros and fail the test above; here an end of one
  // lying on the other still counts as a meeting.
  return (o1 == 0 && on(a, b, c)) || (o2 == 0 && on(a, b, d)) || (o3 == 0 && on(c, d, a)) ||
         (o4 == 0 && on(c, d, b));
}
// Corners in drawing order round the quad.
void Ring(const ASFixedQuad& q, ASFixedPoint out[4]) {
  // The quad's fields run tl, tr, bl, br. Swapping the last two makes neighbours in the array
  // share an edge; in field order two of the four "edges" would be diagonals.
  out[0] = q.tl;
  out[1] = q.tr;
  out[2] = q.br;
  out[3] = q.bl;
}
// For a convex ring, a point inside is on the same side of the four edges. The first nonzero sign
// sets the side, so the ring may run in either direction.
bool Inside(const ASFixedPoint ring[4], ASFixedPoint p) {
  int sign = 0;
  for (int i = 0; i < 4; ++i) {
    const ASFixedPoint a = ring[i], b = ring[(i + 1) % 4];
    const ASInt64 v = static_cast<ASInt64>(b.h - a.h) * (p.v - a.v) -
                      static_cast<ASInt64>(b.v - a.v) * (p.h - a.h);
    const int s = v > 0 ? 1 : v < 0 ? -1 : 0;
    // A point on an edge's line takes no side, so points on the border count as inside.
    if (s == 0) continue;
    if (sign == 0) sign = s;
    if (s != sign) return false;
  }
  return true;
}
bool QuadsIntersect(const ASFixedQuad& q1, const ASFixedQuad& q2) {
  ASFixedPoint a[4], b[4];
  Ring(q1, a);
  Ring(q2, b);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (Cross(a[i], a[(i + 1) % 4], b[j], b[(j + 1) % 4])) return true;
  // With no edges meeting, the quads are either apart or one holds the other completely, so
  // testing one corner of each is enough.
  return Inside(a, b[0]) || Inside(b, a[0]);
}

// One piece of the word touching the rectangle is enough. Words with a quad list are tested by
// their quads, which follow slanted text more closely than upright boxes; the others are tested by
// their boxes.
bool WordHitByRect(PDWord word, const ASFixedRect& rect) {
  if (PDWordHasQuadList(word)) {
    // Written in the field order tl, tr, bl, br; Ring puts the corners in drawing order later.
    const ASFixedQuad r = {{rect.left, rect.top}, {rect.right, rect.top},
                           {rect.left, rect.bottom}, {rect.right, rect.bottom}};
    const ASInt32 n = PDWordGetNumQuads(word);
    for (ASInt32 k = 0; k < n; ++k) {
      ASFixedQuad q;
      if (PDWordGetNthQuad(word, static_cast<ASInt16>(k), &q) && QuadsIntersect(q, r)) return true;
    }
    return false;
  }
  const ASInt32 n = PDWordGetNumBoxes(word);
  for (ASInt32 k = 0; k < n; ++k) {
    ASFixedRect box;
    if (PDWordGetNthBox(word, static_cast<ASInt16>(k), &box) && ASFixedRectsOverlap(&box, &rect))
      return true;
  }
  return false;
}

PDWordSelection NewFromRect(PDDoc doc, ASInt32 pageNum, const ASFixedRect* rect, bool unicode) {
  // Top must be greater than bottom, as in PDF page space where v grows upwards. Rectangles
  // without area are turned away here too.
  if (!doc || pageNum < 0 || !rect || rect->left >= rect->right || rect->bottom >= rect->top)
    return nullptr;
  // The list must outlive the loop below, because the words it hands out belong to the page's held
  // word list.
  WXEHeldWordList list(WXESelectionFinder(doc, unicode, 0), pageNum);
  if (list.count() == 0) return nullptr;
  return Building(WXESelectionMake(doc, pageNum, unicode, 0), [&](PDWordSelection s) {
    RangeBuilder ranges(s);
    // Going up by index gives RangeBuilder the ascending order it needs to join neighbours.
    for (ASInt32 i = 0; i < list.count(); ++i) {
      PDWord word = list.at(i);
      if (word && WordHitByRect(word, *rect)) ranges.Add(i);
    }
    ranges.Close();
  });
}

PDWordSelection NewFromWordSpans(PDPage page, const PDWordSelectionSpan* spans, ASInt32 count,
                                 ASInt16 version) {
  if (!spans || count <= 0 || !page) return nullptr;
  PDDoc doc = PDPageGetDoc(page);
  const ASInt32 pageNum = PDPageGetNumber(page);
  WXEHeldWordList list(WXESelectionFinder(doc, false, version), pageNum);
  const ASInt32 n = list.count();
  // Keeps the version the finder reports, not the one asked for, because WXESelectionResolveEnds
  // and PDWordSelectionGetBBox pass it back to WXESelectionFinder when they fetch the words again.
  const ASInt16 made = list.finder() ? PDWordFinderGetVersion(list.finder()) : version;
  return Building(WXESelectionMake(doc, pageNum, false, made), [&](PDWordSelection s) {
    PDWordSelectionRange range{};
    bool open = false;
    for (ASInt32 i = 0; i < count; ++i) {
      const ASInt32 w = spans[i].first, c = spans[i].count;
      // Spans that start past the last word are dropped; if that drops them all, Building returns
      // null.
      if (w >= n) continue;
      // A span joins the open range only if it starts exactly where that range ends. Spans {3, 2}
      // and {5, 0} on a page of ten words become one range, {3, 6, 0, 0}.
      if (!open || w != range.endWord) {
        if (open) AppendRange(s, range);
        range = {w, w, 0, 0};
        open = true;
      }
      // A count of 0 means one word, and the end is cut to the page's word count: with n = 8, span
      // {6, 5} ends at 8.
      range.endWord = std::min(w + (c == 0 ? 1 : c), n);
    }
    if (open) AppendRange(s, range);
  });
}

PDWordSelection NewFromCharOffsets(PDPage page, const PDWordSelectionSpan* spans, ASInt32 count,
                                   ASInt16 version, bool unicode) {
  if (!spans || count <= 0) return nullptr;
  // Unlike NewFromWordSpans, a missing page raises here instead of giving null, but only once the
  // spans have been found usable.
  if (!page) ASRaise(kASErrBadParm);
  PDDoc doc = PDPageGetDoc(page);
  const ASInt32 pageNum = PDPageGetNumber(page);
  WXEHeldWordList list(WXESelectionFinder(doc, unicode, version), pageNum);
  // Hits are gathered by word before any range is made, so spans may overlap or come in any order
  // and the ranges still come out ascending and without repeats.
  WXECharMarks marks(list.count());
  for (ASInt32 i = 0; i < count; ++i) {
    const ASInt32 o = spans[i].first;
    // Last offset of the span, inclusive: first 10 with count 5 covers 10 to 14. A count of 0
    // stands for the single offset.
    const ASInt32 last = spans[i].count == 0 ? o : o + spans[i].count - 1;
    for (ASInt32 w = 0; w < list.count(); ++w) {
      PDWord word = list.at(w);
      if (!word || marks.IsWhole(w) || !PDWordCoversContent(word, o, last)) continue;
      ASInt32 cf = 0, cl = -1;
      PDWordGetContentRange(word, &cf, &cl);
      // A zero count takes the whole word at that offset; otherwise the word is taken whole when
      // its content range lies within the span.
      if (spans[i].count == 0 || (cf >= o && cl <= last)) {
        marks.MarkWhole(w);
        continue;
      }
      const ASInt32 length = PDWordGetLength(word);
      // The span cuts through the word, so its characters are tried one by one by their own
      // content offset.
      for (ASInt32 b = 0; b < length; ++b) {
        const ASInt32 at = PDWordGetCharContentOffset(word, b, nullptr, nullptr);
        if (at >= o && at <= last) marks.MarkChars(w, length, b, b + 1);
      }
    }
  }
  // Leaves before a selection is allocated when no span met a word.
  if (marks.markedWords() == 0) return nullptr;
  const ASInt16 made = list.finder() ? PDWordFinderGetVersion(list.finder()) : version;
  return Building(WXESelectionMake(doc, pageNum, unicode, made), [&](PDWordSelection s) {
    for (ASInt32 w = 0; w < marks.wordCount();) {
      if (!marks.IsMarked(w)) {
        ++w;
        continue;
      }
      // A run of marked words makes one range. Here endWord is the last word itself, not the one
      // after it, and WXERangeWordChars cuts endChars 255 to that word's length. Marked words 2,
      // 3, 4 give {2, 4, 0, 255}, so the start and end of the range do not record which characters
      // were marked.
      const ASInt32 first = w;
      while (w + 1 < marks.wordCount() && marks.IsMarked(w + 1)) ++w;
      AppendRange(s, {first, w, 0, 255});
      ++w;
    }
  });
}

}  // namespace

// ---- Shared pieces ----------------------------------------------------------------------------

WXEHeldWordList::WXEHeldWordList(PDWordFinder finder, ASInt32 pageNum, bool contentOrder)
    : finder_(finder), page_(pageNum) {
  // Without a finder or with a negative page nothing is acquired, and held_ keeps the destructor
  // from releasing what was not taken.
  if (!finder_ || pageNum < 0) return;
  PDWord first = nullptr;
  PDWord* ordered = nullptr;
  PDWord* content = nullptr;
  PDWordFinderAcquireVisiblePageWords(finder_, pageNum, nullptr, &first, nullptr,
                                      contentOrder ? &content : nullptr, &count_);
  (void)ordered;
  // Set only after the acquire has returned, so a release matches a successful acquire.
  held_ = true;
}

WXEHeldWordList::~WXEHeldWordList() {
  // The code is dropped on purpose: a raise must not leave a destructor, which may be running
  // because of another raise.
  if (held_) ASCatchToCode([&] { PDWordFinderReleasePageWords(finder_, page_); });
}

PDWord WXEHeldWordList::at(ASInt32 index) const {
  if (index < 0 || index >= count_) return nullptr;
  return PDWordFinderGetWordAt(finder_, index);
}

PDWordFinder WXESelectionFinder(PDDoc doc, bool unicode, ASInt16 version) {
  // A null finder is accepted by WXEHeldWordList, which then acquires nothing.
  if (!doc) return nullptr;
  return unicode ? PDDocGetSharedUnicodeWordFinder(doc, version)
                 : PDDocGetSharedWordFinder(doc, version);
}

PDWordSelection WXESelectionMake(PDDoc doc, ASInt32 pageNum, bool unicode, ASInt16 version) {
  PDPageRef page(doc, pageNum);
  // Zeroed memory leaves next null, which PDWordSelectionDestroy and the chain walks need to stop
  // at this record.
  auto* s = static_cast<PDWordSelection>(ASCalloc(1, sizeof(PDWordSelectionRec)));
  if (!s) ASRaise(kASErrNoMemory);
  s->ranges = ASArrayNewEx(sizeof(PDWordSelectionRange), 24, 24);
  if (!s->ranges) {
    // The record is not yet in anyone's hands, so it has to be freed before raising.
    ASFree(s);
    ASRaise(kASErrNoMemory);
  }
  s->doc = doc;
  // The page is kept as its Cos object and not as a number; readers ask the document for the
  // number when they need it.
  s->page = PDPageGetCosObj(page.Get());
  // Tells PDWordSelectionGetBBox that the box has still to be worked out.
  s->box = kUnsetBox;
  s->unicode = unicode ? 1 : 0;
  s->version = static_cast<ASUns16>(version);
  return s;
}

// Replaces open ends by the page's word count, in the record itself, so later calls find nothing
// left to do.
void WXESelectionResolveEnds(PDWordSelection s) {
  // -1 means not counted yet. The word list is opened at the first open end and the count reused,
  // so a selection without open ends costs no word finding.
  ASInt32 words = -1;
  for (ASUns32 i = 0; i < s->ranges->count; ++i) {
    PDWordSelectionRange* r = RangeAt(s, static_cast<ASInt32>(i));
    if (r->endWord != kPDWordSelectionOpenEnd) continue;
    if (words < 0) {
      WXEHeldWordList list(
          WXESelectionFinder(s->doc, true, static_cast<ASInt16>(s->version)),
          PDDocGetPageNumFromCosObj(s->page));
      words = list.count();
    }
    r->endWord = words;
  }
}

// Gives the half-open character span of word w that the range covers. Range {3, 5, 2, 4} over
// words of six characters gives 2 to 6 for word 3, 0 to 6 for word 4 and 0 to 4 for word 5. False
// means no characters, and from and to may then be unset.
bool WXERangeWordChars(const PDWordSelectionRange& r, ASInt32 w, PDWord word, ASInt32* from,
                       ASInt32* to) {
  if (w < r.firstWord || w > r.endWord) return false;
  // An end word with no end characters is outside the range; this is how {3, 6, 0, 0} stops after
  // word 5.
  if (w == r.endWord && r.endChars <= 0) return false;
  const ASInt32 length = PDWordGetLength(word);
  *from = (w == r.firstWord && r.startChar > 0) ? r.startChar : 0;
  *to = w == r.endWord ? std::min(r.endChars, length) : length;
  // Also false when startChar is at or past the word's length.
  return *from < *to;
}

// ---- Makers -----------------------------------------------------------------------------------

PDWordSelection PDWordSelectionNewFromRanges(PDPage page, const PDWordSelectionRange* ranges,
                                             ASInt32 count) {
  // The ranges are copied as given, without sorting, joining or checking against the page; open
  // ends stay until WXESelectionResolveEnds replaces them.
  if (!ranges || count <= 0 || !page) return nullptr;
  PDWordSelection s = WXESelectionMake(PDPageGetDoc(page), PDPageGetNumber(page), false, 0);
  const ASErrorCode code = ASCatchToCode([&] {
    for (ASInt32 i = 0; i < count; ++i) AppendRange(s, ranges[i]);
  });
  if (code) {
    PDWordSelectionDestroy(s);
    ASRaise(code);
  }
  return s;
}

PDWordSelection PDWordSelectionNewFromWordSpans(PDPage page, const PDWordSelectionSpan* spans,
                                                ASInt32 count) {
  return NewFromWordSpans(page, spans, count, 0);
}
PDWordSelection PDWordSelectionNewFromWordSpansV(PDPage page, const PDWordSelectionSpan* spans,
                                                 ASInt32 count, ASInt16 version) {
  return NewFromWordSpans(page, spans, count, version);
}
PDWordSelection PDWordSelectionNewFromRect(PDDoc doc, ASInt32 pageNum, const ASFixedRect* rect) {
  return NewFromRect(doc, pageNum, rect, false);
}
PDWordSelection PDWordSelectionNewFromRectUnicode(PDDoc doc, ASInt32 pageNum,
                                                  const ASFixedRect* rect) {
  return NewFromRect(doc, pageNum, rect, true);
}
PDWordSelection PDWordSelectionNewFromCharOffsets(PDPage page, const PDWordSelectionSpan* spans,
                                                  ASInt32 count) {
  return NewFromCharOffsets(page, spans, count, 0, false);
}
PDWordSelection PDWordSelectionNewFromCharOffsetsV(PDPage page, const PDWordSelectionSpan* spans,
                                                   ASInt32 count, ASInt16 version) {
  return NewFromCharOffsets(page, spans, count, version, false);
}
PDWordSelection PDWordSelectionNewFromCharOffsetsUnicode(PDPage page,
                                                         const PDWordSelectionSpan* spans,
                                                         ASInt32 count) {
  return NewFromCharOffsets(page, spans, count, 0, true);
}

// ---- The chain --------------------------------------------------------------------------------

void PDWordSelectionDestroy(PDWordSelection s) {
  while (s) {
    // Read before the free, as the record is gone afterwards. Destroying starts at s and runs to
    // the end of the chain, so a record that still points to s must not be followed.
    PDWordSelection next = s->next;
    if (s->ranges) ASArrayDestroy(s->ranges);
    ASFree(s);
    s = next;
  }
}

PDWordSelection PDWordSelectionFindPage(PDWordSelection s, ASInt32 pageNum) {
  for (; s; s = s->next)
    if (PDDocGetPageNumFromCosObj(s->page) == pageNum) return s;
  return nullptr;
}

// Takes over s: its ranges go to the member for the same page and s is freed, or s is linked at
// the tail. The caller must not use s after a merge into a member. With a null chain nothing
// happens and s stays with the caller.
void PDWordSelectionMerge(PDWordSelection chain, PDWordSelection s) {
  if (!s || !chain || s == chain) return;
  PDWordSelection member = PDWordSelectionFindPage(chain, PDWordSelectionGetPageNum(s));
  if (member && member != s) {
    for (ASUns32 i = 0; i < s->ranges->count; ++i)
      AppendRange(member, *RangeAt(s, static_cast<ASInt32>(i)));
    // A union with an unset box would cover only part of the ranges, so the box is reset and
    // worked out again on the next request.
    if (BoxIsUnset(member->box) || BoxIsUnset(s->box))
      member->box = kUnsetBox;
    else
      ASFixedRectUnion(&member->box, &member->box, &s->box);
    PDWordSelectionDestroy(s);
    return;
  }
  PDWordSelection last = chain;
  while (last->next) {
    // Linking s a second time would close the chain into a loop, and walks along next would not
    // end.
    if (last->next == s) return;  // already in the chain
    last = last->next;
  }
  last->next = s;
}

// ---- Readers ----------------------------------------------------------------------------------

ASInt32 PDWordSelectionGetPageNum(PDWordSelection s) {
  return s ? PDDocGetPageNumFromCosObj(s->page) : -1;
}

ASInt32 PDWordSelectionGetRangeCount(PDWordSelection s) {
  return s ? static_cast<ASInt32>(s->ranges->count) : 0;
}

void PDWordSelectionGetRange(PDWordSelection s, ASInt32 index, PDWordSelectionRange* range) {
  if (!s || !range || index < 0 || index >= PDWordSelectionGetRangeCount(s))
    ASRaise(kASErrBadParm);
  // Open ends are settled before copying, so the caller gets a real word number. This read may
  // therefore change the record and open a word list.
  WXESelectionResolveEnds(s);
  *range = *RangeAt(s, index);
}

PDDoc PDWordSelectionGetDoc(PDWordSelection s) { return s ? s->doc : nullptr; }
PDWordSelection PDWordSelectionGetNext(PDWordSelection s) { return s ? s->next : nullptr; }
ASInt16 PDWordSelectionGetVersion(PDWordSelection s) {
  return s ? static_cast<ASInt16>(s->version) : 0;
}

void PDWordSelectionSetChainWalk(PDWordSelection s, ASBool walk) {
  // chainEnd holds the opposite of walk, so the zero in a new record already means walking on.
  // Records ahead of s in the chain keep their setting.
  for (; s; s = s->next) s->chainEnd = walk ? 0 : 1;
}

// The box is worked out on first use and kept in the record. A null selection, or one whose ranges
// yield no quads, gives kUnsetBox, so callers should expect left greater than right.
void PDWordSelectionGetBBox(PDWordSelection s, ASFixedRect* box) {
  if (!box) ASRaise(kASErrBadParm);
  if (!s) {
    *box = kUnsetBox;
    return;
  }
  // Code that adds ranges to a selection must reset or extend the box, as PDWordSelectionMerge
  // does, or the old one is returned here.
  if (BoxIsUnset(s->box)) {
    WXESelectionResolveEnds(s);
    WXEHeldWordList list(WXESelectionFinder(s->doc, false, static_cast<ASInt16>(s->version)),
                         PDDocGetPageNumFromCosObj(s->page));
    ASFixedRect out = kUnsetBox;
    for (ASUns32 i = 0; i < s->ranges->count; ++i) {
      WXERangeForEachWord(*RangeAt(s, static_cast<ASInt32>(i)), list,
                          [&](ASInt32, PDWord word, ASInt32 from, ASInt32 to) {
                            ASFixedQuad q;
                            // A word covered in full adds its own quads; one covered in part adds
                            // only the quads of its covered characters, so the box stays tight.
                            if (from == 0 && to >= PDWordGetLength(word)) {
                              const ASInt32 n = PDWordGetNumQuads(word);
                              for (ASInt32 k = 0; k < n; ++k)
                                if (PDWordGetNthQuad(word, static_cast<ASInt16>(k), &q))
                                  WXEQuadAddToBox(q, &out);
                            } else {
                              for (ASInt32 c = from; c < to; ++c)
                                if (PDWordGetCharQuad(word, c, &q)) WXEQuadAddToBox(q, &out);
                            }
                            return true;
                          });
    }
    s->box = out;
  }
  *box = s->box;
}

void WXEQuadAddToBox(const ASFixedQuad& q, ASFixedRect* box) {
  // On turned text any corner can be the outermost, so the four are compared rather than tl and br
  // alone.
  const ASFixedPoint corners[4] = {q.tl, q.tr, q.bl, q.br};
  for (const ASFixedPoint& p : corners) {
    box->left = std::min(box->left, p.h);
    box->right = std::max(box->right, p.h);
    box->bottom = std::min(box->bottom, p.v);
    box->top = std::max(box->top, p.v);
  }
}

// ---- Character marks --------------------------------------------------------------------------

WXECharMarks::WXECharMarks(ASInt32 wordCount)
    : slots_(static_cast<size_t>(std::max(wordCount, 0)), kEmpty),
      lengths_(static_cast<size_t>(std::max(wordCount, 0)), 0),
      store_(ASSegStoreNew(1024)) {
  // The slots are kEmpty, kWhole, or a place in this store where a word's character marks begin.
  if (!store_) ASRaise(kASErrNoMemory);
}

WXECharMarks::~WXECharMarks() { ASSegStoreDestroy(store_); }

ASUns16* WXECharMarks::Array(ASInt32 w) const {
  // Only valid for a slot that is neither kEmpty nor kWhole; the two callers rule those out first.
  // The 1 taken off is the one MarkChars adds when it stores the offset.
  return static_cast<ASUns16*>(ASSegStoreAddress(store_, slots_[w] - 1));
}

void WXECharMarks::MarkWhole(ASInt32 w) {
  if (w < 0 || w >= wordCount() || slots_[w] == kWhole) return;
  // marked_ counts words, so a word that already had some characters marked is not counted again.
  if (slots_[w] == kEmpty) ++marked_;
  slots_[w] = kWhole;
}

// Marks characters from up to but not including to, after cutting them to the word. In a word of
// five, marking 0 to 3 and then 3 to 5 turns the slot into kWhole and counts the word once.
void WXECharMarks::MarkChars(ASInt32 w, ASInt32 length, ASInt32 from, ASInt32 to) {
  if (w < 0 || w >= wordCount() || slots_[w] == kWhole || length <= 0) return;
  from = std::max(from, 0);
  to = std::min(to, length);
  if (from >= to) return;
  if (from == 0 && to == length) {
    MarkWhole(w);
    return;
  }
  if (slots_[w] == kEmpty) {
    ASUns16 zeros[256] = {};
    slots_[w] = ASSegStoreAppend(store_, zeros, static_cast<ASUns32>(length) * 2) + 1;
    lengths_[w] = static_cast<ASUns16>(length);
    ++marked_;
  }
  // Fetched after any append, when the slot is sure to hold a place in the store.
  ASUns16* marks = Array(w);
  bool all = true;
  for (ASInt32 i = 0; i < lengths_[w]; ++i) {
    if (i >= from && i < to) marks[i] = 1;
    // Looks at old and new marks together to see whether this call filled the last gap.
    all = all && marks[i];
  }
  if (all) slots_[w] = kWhole;
}

// The word number is not checked, so w must be from 0 to wordCount() - 1; an index outside the
// word simply gives false.
bool WXECharMarks::CharMarked(ASInt32 w, ASInt32 index) const {
  if (slots_[w] == kWhole) return true;
  if (slots_[w] == kEmpty || index < 0 || index >= lengths_[w]) return false;
  return Array(w)[index] != 0;
}

// The list must number its words as this object does, since w is used directly as the slot.
// MarkChars ignores words beyond the slots, and marks add up over several calls.
void WXECharMarks::MarkRanges(PDWordSelection s, const WXEHeldWordList& list) {
  for (ASUns32 i = 0; i < s->ranges->count; ++i)
    WXERangeForEachWord(*RangeAt(s, static_cast<ASInt32>(i)), list,
                        [&](ASInt32 w, PDWord word, ASInt32 from, ASInt32 to) {
                          MarkChars(w, PDWordGetLength(word), from, to);
                          return true;
                        });
}
