// Runs and the line of versions 3 and 4: the run pool, glyph arrays, run geometry, admission of a
// run to the line (state-record hints, white space, line changes, reversed drawing order,
// single characters read as vertical), the line test and the glyph cursor.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "text-extraction/wxe_finder_private.h"
#include "text-extraction/wxe_geometry.h"

using namespace wxe_geometry;

namespace {

constexpr ASInt32 kFirstGlyphCapacity = 64;
constexpr ASInt32 kStateBytes = static_cast<ASInt32>(sizeof(PDWordAccessControl));
constexpr ASInt32 kBidiLineLimit = 1001;
constexpr double kRotatedSameLine = 20 * kPi / 180;

WXELineHook gLineHook = nullptr;

WXEGlyphRec* Last(WXERunRec* run) { return run && run->count > 0 ? &run->glyphs[run->count - 1] : nullptr; }

bool IsWhiteGlyph(const WXEGlyphRec& g) { return (g.flags & kWXEGlyphWhite) != 0; }

// The run holds one character: its first code reaches the run's last content index.
bool SingleCharacter(const WXERunRec* r) {
  if (r->count < 1) return false;
  // With a contentOffset of 7 and a two-byte code the character ends at index 8, so
  // lastContentIndex must be 8 too. Further glyphs made from the same code do not matter.
  const WXEGlyphRec& g = r->glyphs[0];
  return g.contentOffset + g.codeLength - 1 == r->lastContentIndex;
}
bool SingleWhite(const WXERunRec* r) {
  if (!SingleCharacter(r)) return false;
  for (ASInt32 i = 0; i < r->count; ++i)
    if (!IsWhiteGlyph(r->glyphs[i])) return false;
  return true;
}

// Position along the writing direction, growing forward.
double Along(const WXERunRec* r, const WXEGlyphRec& g) {
  // Directions that run towards smaller coordinates are negated, so that callers can test order
  // with one comparison. Without a direction flag, x is used.
  if (r->flags & kWXERunRightToLeft) return -D(g.x);
  if (r->flags & kWXERunUp) return D(g.y);
  if (r->flags & kWXERunDown) return -D(g.y);
  return D(g.x);
}

}  // namespace

// Makes the run read from its other end: the end points change places, the direction flags flip,
// and each glyph's origin moves to the far side of its advance. The quad and crossExtent are not
// touched.
void WXERunTurn(WXERunRec* run, ASBool reverseGlyphs) {
  if (reverseGlyphs) std::reverse(run->glyphs, run->glyphs + run->count);
  std::swap(run->startPoint, run->endPoint);
  const ASUns16 old = run->flags;
  const bool backward = (old & (kWXERunDown | kWXERunRightToLeft)) != 0;
  const bool vertical = (old & (kWXERunDown | kWXERunUp)) != 0;
  ASUns16 dir = 0;
  if (old & kWXERunDown) dir |= kWXERunUp;
  if (old & kWXERunUp) dir |= kWXERunDown;
  if (old & kWXERunLeftToRight) dir |= kWXERunRightToLeft;
  if (old & kWXERunRightToLeft) dir |= kWXERunLeftToRight;
  if (!(old & kWXERunDirections)) dir = kWXERunRightToLeft;
  run->flags = static_cast<ASUns16>((old & ~kWXERunDirections) | dir);
  for (ASInt32 i = 0; i < run->count; ++i) {
    WXEGlyphRec& g = run->glyphs[i];
    // The sign follows the old direction: a left-to-right glyph at x 10 with advance 5 moves to
    // 15, from where it now reads leftwards.
    const double step = backward ? -D(g.advance) : D(g.advance);
    g.linePosition = Fx(D(g.linePosition) + step);
    if (vertical)
      g.y = Fx(D(g.y) + step);
    else
      g.x = Fx(D(g.x) + step);
  }
}

namespace {

void Reverse(WXERunRec* run) { WXERunTurn(run, true); }

// Step 1 of admission: the state record's hints and breaks.
void ApplyState(WXERunRec* run, WXERunRec* prev) {
  // A state buffer can stay allocated while its size is 0, which is how WXERunSetState marks the
  // state as absent.
  const PDWordAccessControl* st = run->state && run->state->size > 4 ? run->state : nullptr;
  if (!st) return;
  const ASUns32 flags = st->flags;
  ASUns16 hints = run->hintFlags;
  if ((flags & 0x1) && !(flags & 0x10)) hints |= kWXEHintReversed;
  if (flags & 0x2) hints |= kWXEHintInRect;
  if (flags & 0x4) hints |= kWXEHintBreakBefore;
  if (flags & 0x10) {
    hints |= kWXEHintPlainContent;
    if (prev) prev->hintFlags |= kWXEHintBeforePlain;
  }
  if (flags & 0x20) hints |= kWXEHintNoEndBreak;
  if (st->breakKind == 3) hints |= kWXEHintBlock;
  run->hintFlags = hints;
  run->structTag = static_cast<ASInt32>(st->structType);
  if ((flags & 0x1) && !(flags & 0x10)) Reverse(run);
  ASUns16 breakValue = 0;
  if (flags & 0x8)
    breakValue = 0x281;
  else if ((flags & 0x4) || st->breakKind == 1)
    breakValue = kWXEGlyphBreak;
  // Kind 4 puts the break after this run, on its own last glyph. The other breaks lie before the
  // run and so go on the last glyph of `prev`.
  if (st->breakKind == 4) {
    if (run->count > 0)
      run->glyphs[run->count - 1].flags |= kWXEGlyphBreak;
    else
      breakValue = static_cast<ASUns16>(breakValue + 1);
  }
  if (st->breakKind == 3 && run->count > 0) run->glyphs[0].flags |= kWXEGlyphNoClass;
  if (breakValue)
    if (WXEGlyphRec* last = Last(prev))
      last->flags |= static_cast<ASUns16>(
          breakValue | ((prev->hintFlags & kWXEHintBlockEnd) ? kWXEGlyphNoClass : 0));
}

// Without the in-rect hint this only puts the cross extent in ascending order. With it, a run that
// has none of the 0xFC bits takes those of the previous run, or else left to right on a horizontal
// baseline, and its glyphs are placed from the rectangle.
void LayOutInRect(WXERunRec* run, const WXERunRec* prev) {
  ASFixedRect& r = run->crossExtent;
  if (!(run->hintFlags & kWXEHintInRect)) {
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.bottom > r.top) std::swap(r.bottom, r.top);
    return;
  }
  // An inverted rectangle cannot place the run; this flag makes WXERunAdmit skip the line test for
  // it.
  if (r.right < r.left || r.top < r.bottom) {
    run->flags |= kWXERunNoGeometry;
    return;
  }
  if (run->flags & 0xFC) return;
  ASUns16 bits = prev ? static_cast<ASUns16>(prev->flags & 0xFC) : 0;
  if (!bits) bits = kWXERunHorizontalBaseline | kWXERunLeftToRight;
  run->flags |= bits;
  if (run->count < 1 || run->glyphs[0].advance != 0) return;
  const bool horizontal = (bits & kWXERunHorizontalBaseline) != 0;
  const double length = horizontal ? D(r.right) - D(r.left) : D(r.top) - D(r.bottom);
  double start = D(r.left);
  if (bits & kWXERunRightToLeft) start = D(r.right);
  if (bits & kWXERunDown) start = D(r.top);
  if (bits & kWXERunUp) start = D(r.bottom);
  // The first glyph takes the whole length: for left-to-right text in a rectangle from 100 to 160,
  // glyph 0 stands at 100 with advance 60, and the rest have no advance and line position 160.
  for (ASInt32 i = 0; i < run->count; ++i) {
    WXEGlyphRec& g = run->glyphs[i];
    g.advance = i == 0 ? Fx(length) : 0;
    g.linePosition = Fx(i == 0 ? start : start + length);
    g.x = horizontal ? Fx(start) : 0;
    g.y = horizontal ? 0 : Fx(start);
  }
}

// The corners' x and y ranges of a run: its start-bottom and end-top corners.
struct Ranges {
  double x0, x1, y0, y1;
};
Ranges RangesOf(const WXERunRec* r) {
  const Pt a = P(r->quad.bl), b = P(r->quad.tr);
  return {std::fmin(a.x, b.x), std::fmax(a.x, b.x), std::fmin(a.y, b.y), std::fmax(a.y, b.y)};
}
bool Nested(double a0, double a1, double b0, double b1) {
  return (a0 <= b0 && b1 <= a1) || (b0 <= a0 && a1 <= b1);
}
bool PartialOverlap(double a0, double a1, double b0, double b1) {
  // One interval has to start strictly inside the other and end beyond it, so intervals that only
  // touch give false.
  return (b0 > a0 && b0 < a1 && b1 > a1) || (a0 > b0 && a0 < b1 && a1 > b1);
}

// Turns a single-character run by 90 degrees onto the other axis.
void TurnRun(WXERunRec* r) {
  // The quad stays as it is and only its reading changes. The cross extent has to follow the new
  // axis because WXELineTest compares cross extents.
  const bool wasVertical = (r->flags & kWXERunVerticalMode) != 0;
  r->flags ^= kWXERunVerticalMode;
  if (wasVertical) {
    r->startPoint = r->quad.bl;
    r->endPoint = r->quad.br;
  } else {
    r->startPoint = r->quad.tl;
    r->endPoint = r->quad.bl;
  }
  const ASUns16 dir = r->flags & kWXERunDirections;
  ASUns16 next = 0;
  // The two tables are inverses: left to right becomes down here, and down becomes left to right
  // below, so turning a run twice gives back its direction.
  if (!wasVertical) {
    if (dir & kWXERunUp) next = kWXERunLeftToRight;
    if (dir & kWXERunDown) next = kWXERunRightToLeft;
    if (dir & kWXERunRightToLeft) next = kWXERunUp;
    if (dir & kWXERunLeftToRight) next = kWXERunDown;
  } else {
    if (dir & kWXERunDown) next = kWXERunLeftToRight;
    if (dir & kWXERunUp) next = kWXERunRightToLeft;
    if (dir & kWXERunLeftToRight) next = kWXERunUp;
    if (dir & kWXERunRightToLeft) next = kWXERunDown;
  }
  const bool upDown = (next & (kWXERunUp | kWXERunDown)) != 0;
  r->flags = static_cast<ASUns16>(
      (r->flags & ~(kWXERunDirections | kWXERunHorizontalBaseline | kWXERunVerticalBaseline)) |
      next | (upDown ? kWXERunVerticalBaseline : kWXERunHorizontalBaseline));
  const Ranges q = RangesOf(r);
  if (upDown) {
    r->crossExtent.bottom = Fx(q.x0);
    r->crossExtent.top = Fx(q.x1);
  } else {
    r->crossExtent.bottom = Fx(q.y0);
    r->crossExtent.top = Fx(q.y1);
  }
  const double length = upDown ? std::fabs(D(r->endPoint.v) - D(r->startPoint.v))
                               : std::fabs(D(r->endPoint.h) - D(r->startPoint.h));
  r->averageAdvance = Fx(length);
  r->charSpacing = 0;
  r->wordSpacing = 0;
  if (r->count < 1) return;
  WXEGlyphRec& first = r->glyphs[0];
  first.advance = Fx(length);
  first.x = r->startPoint.h;
  first.y = r->startPoint.v;
  first.linePosition = upDown ? r->startPoint.v : r->startPoint.h;
  // The first glyph covers the character's whole code: offset 7 and last index 8 give a length of
  // 2. The glyphs after it sit at the end point without an advance.
  first.codeLength = ASUns8Checked(static_cast<ASUns32>(
      std::clamp(r->lastContentIndex - first.contentOffset + 1, 0, 255)));
  for (ASInt32 i = 1; i < r->count; ++i) {
    WXEGlyphRec& g = r->glyphs[i];
    g.x = r->endPoint.h;
    g.y = r->endPoint.v;
    g.advance = 0;
    g.linePosition = Fx(D(first.linePosition) + length);
  }
}

}  // namespace

// Decides from the boxes whether two neighbouring runs, at least one of them a single character,
// are better read along the other axis, and turns the single characters. WXERunAdmit calls it
// before WXELineTest, so that the line test sees the new cross extents.
void WXERunReinterpretVertical(WXERunRec* p, WXERunRec* r) {
  const bool pWhite = SingleWhite(p), rWhite = SingleWhite(r);
  if (pWhite && rWhite) return;
  // A white `r` keeps `p` from being turned, but a white `p` does not keep `r` from it.
  const bool pCandidate = SingleCharacter(p) && !pWhite && !rWhite;
  const bool rCandidate = SingleCharacter(r) && !rWhite;
  if (!pCandidate && !rCandidate) return;
  // An upright character just below or above a run that already writes downwards (Latin turned
  // in a vertical column) belongs to the column, though its box need not overlap the run's.
  const auto upright = [](const WXERunRec* x) {
    return !(x->flags & kWXERunVerticalMode) && (x->flags & kWXERunHorizontalBaseline);
  };
  const auto down = [](const WXERunRec* x) {
    return (x->flags & kWXERunDown) && (x->flags & kWXERunVerticalBaseline);
  };
  if ((rCandidate && upright(r) && down(p)) || (pCandidate && upright(p) && down(r))) {
    WXERunRec* turn = down(p) ? r : p;
    const Ranges a = RangesOf(p), b = RangesOf(r), t = RangesOf(turn);
    // `r` must lie below `p`, with one x range inside the other and a gap under half the height of
    // the character to be turned: for a character 10 high, less than 5.
    if (Nested(a.x0, a.x1, b.x0, b.x1) && b.y1 < a.y1 && b.y0 < a.y0 &&
        a.y0 - b.y1 < (t.y1 - t.y0) / 2) {
      TurnRun(turn);
      return;
    }
  }
  constexpr ASUns16 kAxes = kWXERunHorizontalBaseline | kWXERunVerticalBaseline;
  ASUns16 allowed = kAxes;
  if (!(pCandidate && rCandidate)) {
    // With one candidate the other run's axis is fixed, so only that axis is allowed, and two runs
    // already in the same mode are left alone.
    if (!((p->flags ^ r->flags) & kWXERunVerticalMode)) return;
    allowed = (pCandidate ? r->flags : p->flags) & kAxes;
  }
  if (!(p->flags & kAxes) || !(r->flags & kAxes)) return;
  const Ranges a = RangesOf(p), b = RangesOf(r);
  ASUns16 tested = 0;
  double offset = 0, measure = 0;
  // The overlap picks the axis. Nested x ranges with partly overlapping y ranges mean one above
  // the other, so vertical is tested; nested y ranges with partly overlapping x ranges mean side
  // by side, so horizontal is.
  if (!Nested(a.y0, a.y1, b.y0, b.y1)) {
    if (!Nested(a.x0, a.x1, b.x0, b.x1)) return;
    if (!PartialOverlap(a.y0, a.y1, b.y0, b.y1)) return;
    tested = kWXERunVerticalBaseline;
    offset = std::fabs(a.y1 - b.y1);
    measure = a.y1 - a.y0;
  } else {
    if (!PartialOverlap(a.x0, a.x1, b.x0, b.x1)) return;
    tested = kWXERunHorizontalBaseline;
    offset = std::fabs(a.x0 - b.x0);
    measure = a.x1 - a.x0;
  }
  // The shift must exceed an eighth of p's extent. With p from y 100 to 112 and r from 90 to 102
  // it is 10 against 1.5, so a candidate not yet on a vertical baseline is turned.
  if (!(allowed & tested) || !(offset > measure / 8)) return;
  if (pCandidate && !(p->flags & tested)) TurnRun(p);
  if (rCandidate && !(r->flags & tested)) TurnRun(r);
}

namespace {

// Bottom and top of a run for the line test, in the frame of `angle` when turned.
struct Span {
  double bottom, top;
};

void DecideSpans(const WXERunRec* a, const WXERunRec* b, Span* sa, Span* sb) {
  const bool rotated = ((a->flags | b->flags) & kWXERunRotated) != 0;
  if (!rotated) {
    *sa = {D(a->crossExtent.bottom), D(a->crossExtent.top)};
    *sb = {D(b->crossExtent.bottom), D(b->crossExtent.top)};
    return;
  }
  float ba[4], bb[4];
  // A stored rotatedBox belongs to its run's own angle, so the two can be compared only when both
  // runs are rotated by the same angle. Otherwise both are measured again at the mean angle, to
  // get one common frame.
  if ((a->flags & b->flags & kWXERunRotated) && a->angle == b->angle) {
    std::memcpy(ba, a->rotatedBox, sizeof ba);
    std::memcpy(bb, b->rotatedBox, sizeof bb);
  } else {
    const double mean = (static_cast<double>(a->angle) + b->angle) / 2;
    WXERunTurnedBox(a, mean, ba);
    WXERunTurnedBox(b, mean, bb);
  }
  *sa = {ba[3], ba[1]};
  *sb = {bb[3], bb[1]};
}

}  // namespace

void WXESetLineHook(WXELineHook hook) { gLineHook = hook; }
void WXELineHookCall(PDWordFinder f, ASInt32 event, const WXERunRec* run) {
  if (gLineHook) gLineHook(f, event, run);
}

WXERunRec* WXERunNew(PDWordFinder f) {
  // A pooled run keeps its glyph and state buffers with their capacities; the rest is cleared as
  // in a new run. Clearing the state buffer also sets its size to 0, which reads as no state.
  WXERunRec* run = f->poolCount > 0 ? f->pooledRuns[--f->poolCount] : nullptr;
  if (run) {
    WXEGlyphRec* glyphs = run->glyphs;
    PDWordAccessControl* state = run->state;
    const ASInt32 glyphCapacity = run->glyphCapacity, stateCapacity = run->stateCapacity;
    std::memset(run, 0, sizeof *run);
    run->glyphs = glyphs;
    run->state = state;
    run->glyphCapacity = glyphCapacity;
    run->stateCapacity = stateCapacity;
    if (state) std::memset(state, 0, static_cast<size_t>(stateCapacity));
  } else {
    run = static_cast<WXERunRec*>(ASCallocOrRaise(1, sizeof(WXERunRec)));
  }
  run->annotSubtype = static_cast<ASAtom>(-1);
  run->structTag = -1;
  return run;
}

void WXERunFree(WXERunRec* run) {
  if (!run) return;
  ASFree(run->glyphs);
  ASFree(run->state);
  ASFree(run);
}

// Gives a run back to the pool, or frees it when the pool is full or absent. The line's currentRun
// is cleared so that it cannot point to a recycled run, but links from neighbouring runs are not
// touched; the caller has to unlink the run.
void WXERunRelease(PDWordFinder f, WXERunRec* run) {
  if (!run) return;
  if (f->lineState && f->lineState->currentRun == run) f->lineState->currentRun = nullptr;
  if (f->pooledRuns && f->poolCount < f->poolCapacity) {
    f->pooledRuns[f->poolCount++] = run;
    return;
  }
  WXERunFree(run);
}

// May move the glyph array, so pointers into it must be taken again after this call. The first
// allocation has room for at least 64 glyphs; later ones grow to exactly n.
void WXERunReserve(WXERunRec* run, ASInt32 n) {
  if (n < 0) ASRaise(kASErrBadParm);
  if (n <= run->glyphCapacity) return;
  const ASInt32 capacity = run->glyphs ? n : std::max(n, kFirstGlyphCapacity);
  run->glyphs = static_cast<WXEGlyphRec*>(
      ASReallocOrRaise(run->glyphs, static_cast<ASSize>(capacity) * sizeof(WXEGlyphRec)));
  run->glyphCapacity = capacity;
}

// Puts a glyph after `index` and returns its position. An index outside the run appends, so
// nothing can be inserted ahead of an existing first glyph. The new glyph copies its left
// neighbour's position and flags, but with codeLength 0 it counts as part of the same character.
ASInt32 WXERunInsertGlyph(WXERunRec* run, ASUns16 unit, ASUns32 charClass, ASInt32 index) {
  if (run->count == INT32_MAX) ASRaise(kASErrNoMemory);
  WXERunReserve(run, run->count + 1);
  if (index < 0 || index >= run->count) index = run->count - 1;
  const ASInt32 at = index + 1;
  std::memmove(run->glyphs + at + 1, run->glyphs + at,
               static_cast<size_t>(run->count - at) * sizeof(WXEGlyphRec));
  WXEGlyphRec g{};
  if (index >= 0) g = run->glyphs[index];
  g.unit = unit;
  g.charClass = charClass;
  g.codeLength = 0;
  run->glyphs[at] = g;
  ++run->count;
  return at;
}

// Null leaves the stored state as it was, while a record of 4 bytes or fewer marks it absent and
// keeps the buffer for later use. Fields beyond the caller's size become zero.
void WXERunSetState(WXERunRec* run, const PDWordAccessControl* state) {
  if (!state) return;
  if (state->size <= 4) {
    if (run->state) run->state->size = 0;
    return;
  }
  if (run->stateCapacity < kStateBytes) {
    run->state = static_cast<PDWordAccessControl*>(ASReallocOrRaise(run->state, kStateBytes));
    run->stateCapacity = kStateBytes;
  }
  // Only the fields this record knows are read from the caller's, however large it says it is.
  std::memset(run->state, 0, kStateBytes);
  std::memcpy(run->state, state, static_cast<size_t>(std::min(state->size, kStateBytes)));
  run->state->size = kStateBytes;
}

// Moves the run's own quad to the glyph and cuts it to the character's width. `index` is not
// checked here and must be inside the run.
ASFixedQuad WXERunCharQuad(const WXERunRec* run, ASInt32 index, double* width) {
  ASInt32 characters = 0;
  for (ASInt32 i = 0; i < run->count; ++i)
    if (run->glyphs[i].codeLength != 0) ++characters;
  const WXEGlyphRec& g = run->glyphs[index];
  // A glyph without a width of its own gets an equal share of the string's advance. The minimum of
  // 1 prevents a division by zero when no glyph has a code.
  const double a = g.width != 0 ? D(g.width) : D(run->stringAdvance) / std::max(characters, 1);
  if (width) *width = a;
  const bool thaiAlone = run->count == 1 && g.width == 0 && g.unit >= 0x0E00 && g.unit <= 0x0E7F;
  const ASFixedMatrix& m = run->textMatrix;
  Pt delta{D(g.x) - D(run->startPoint.h), D(g.y) - D(run->startPoint.v)};
  // A glyph's page position follows its run's axis; on a skewed or turned baseline the offset is
  // taken in text space instead: the widths before it with their character and word spacing.
  if ((run->flags & (kWXERunSkewed | kWXERunRotated)) && !(run->flags & kWXERunVerticalMode)) {
    const double fontSize = D(run->fontSize);
    // Dividing by the font size brings the spacing to the unit of the widths: a spacing of 1 at
    // size 10 adds 0.1 per character, and the text matrix scales the sum.
    const double cs = fontSize != 0 ? D(run->charSpacing) / fontSize : 0;
    const double ws = fontSize != 0 ? D(run->wordSpacing) / fontSize : 0;
    double s = 0;
    for (ASInt32 i = 0; i < index; ++i) {
      const WXEGlyphRec& p = run->glyphs[i];
      if (p.codeLength == 0) continue;
      s += D(p.width) + cs + (p.unit == 0x20 ? ws : 0);
    }
    delta = {s * D(m.a), s * D(m.b)};
  }
  // The first glyph starts at the run's own corners. A lone Thai character also has index 0, so
  // its shift of half the run's length has to be set after this.
  if (index == 0) delta = {0, 0};
  if (thaiAlone)
    delta = {(D(run->startPoint.h) - D(run->endPoint.h)) / 2,
             (D(run->startPoint.v) - D(run->endPoint.v)) / 2};
  auto moved = [&](const ASFixedPoint& p, double dx, double dy) {
    return ASFixedPoint{Fx(D(p.h) + dx), Fx(D(p.v) + dy)};
  };
  // The image of (A, 0), or (0, -A) in vertical writing, without translation.
  ASFixedQuad q{};
  if (!(run->flags & kWXERunVerticalMode)) {
    const Pt step{a * D(m.a), a * D(m.b)};
    q.tl = moved(run->quad.tl, delta.x, delta.y);
    q.bl = moved(run->quad.bl, delta.x, delta.y);
    q.tr = moved(q.tl, step.x, step.y);
    q.br = moved(q.bl, step.x, step.y);
  } else {
    const Pt step{-a * D(m.c), -a * D(m.d)};
    q.tl = moved(run->quad.tl, delta.x, delta.y);
    q.tr = moved(run->quad.tr, delta.x, delta.y);
    q.bl = moved(q.tl, step.x, step.y);
    q.br = moved(q.tr, step.x, step.y);
  }
  return q;
}

// Copies one character, the glyph at `index` and any codeLength 0 glyphs after it, into a new run
// and leaves the source unchanged. The result is not linked into a line and passes to the caller;
// on an error it is released before the error is raised again.
WXERunRec* WXERunSplitAt(PDWordFinder f, WXERunRec* run, ASInt32 index) {
  if (index < 0 || index >= run->count) ASRaise(kASErrBadParm);
  ASInt32 end = index + 1;
  while (end < run->count && run->glyphs[end].codeLength == 0) ++end;
  WXERunRec* out = WXERunNew(f);
  const ASErrorCode code = ASCatchToCode([&] {
    WXERunReserve(out, end - index);
    std::memcpy(out->glyphs, run->glyphs + index,
                static_cast<size_t>(end - index) * sizeof(WXEGlyphRec));
    out->count = end - index;
    out->charSpacing = run->charSpacing;
    out->wordSpacing = run->wordSpacing;
    out->crossExtent = run->crossExtent;
    out->averageAdvance = run->averageAdvance;
    out->fontSize = run->fontSize;
    out->textMatrix = run->textMatrix;
    out->style = run->style;
    out->styleIndex = run->styleIndex;
    out->flags = run->flags;
    out->hintFlags = run->hintFlags;
    out->structTag = run->structTag;
    if (run->state) WXERunSetState(out, run->state);
    out->fontEncoding = run->fontEncoding;
    out->markedContent = run->markedContent;
    out->annotSubtype = run->annotSubtype;
    // The character ends just before the next one's offset: if that is 6, the last index is 5.
    out->lastContentIndex = end < run->count ? run->glyphs[end].contentOffset - 1
                                             : run->lastContentIndex;
    double a = 0;
    out->quad = WXERunCharQuad(run, index, &a);
    out->stringAdvance = Fx(a);
    const bool vertical = (run->flags & kWXERunVerticalMode) != 0;
    out->startPoint = vertical ? out->quad.tl : out->quad.bl;
    out->endPoint = vertical ? out->quad.bl : out->quad.br;
  });
  if (code) {
    WXERunRelease(f, out);
    ASRaise(code);
  }
  return out;
}

// Works everything out from the quad and the vertical-mode flag, so both must be set first. Bits
// left by an earlier call are cleared here.
void WXERunSetGeometry(WXERunRec* run, ASInt32 byteCount) {
  const ASFixedQuad& q = run->quad;
  ASUns16 flags = static_cast<ASUns16>(run->flags & ~(0x0FFC));
  ASFixedRect& cross = run->crossExtent;
  const bool verticalMode = (flags & kWXERunVerticalMode) != 0;
  if (!verticalMode) {
    run->startPoint = q.bl;
    run->endPoint = q.br;
    if (q.bl.v == q.br.v) {
      flags |= kWXERunHorizontalBaseline;
      // These come out in descending order when the quad is upside down; LayOutInRect swaps them
      // for runs without the in-rect hint.
      cross.top = q.tl.v;
      cross.bottom = q.bl.v;
    } else {
      if (q.bl.h == q.br.h) flags |= kWXERunVerticalBaseline;
      cross.bottom = q.bl.h;
      cross.top = q.tl.h;
    }
  } else {
    run->startPoint = q.tl;
    run->endPoint = q.bl;
    if (q.bl.v == q.br.v) {
      flags |= kWXERunVerticalBaseline;
      cross.bottom = q.tl.h;
      cross.top = q.tr.h;
    } else if (q.bl.h == q.br.h || (q.tl.v == q.bl.v && q.tr.v == q.br.v)) {
      flags |= kWXERunHorizontalBaseline;
      cross.bottom = q.tl.v;
      cross.top = q.tr.v;
    } else {
      cross.bottom = q.bl.h;
      cross.top = q.tl.h;
    }
  }
  const ASFixedPoint s = run->startPoint, e = run->endPoint;
  if (flags & kWXERunHorizontalBaseline) {
    if (e.h > s.h) flags |= kWXERunLeftToRight;
    if (e.h < s.h) flags |= kWXERunRightToLeft;
  } else if (flags & kWXERunVerticalBaseline) {
    if (e.v > s.v) flags |= kWXERunUp;
    if (e.v < s.v) flags |= kWXERunDown;
  }
  // A slanted line gets a bit for its quadrant: right and up 0x100, left and up 0x200, right and
  // down 0x400, left and down 0x800.
  if (!(flags & (kWXERunLeftToRight | kWXERunRightToLeft)) && e.h != s.h) {
    const bool right = e.h > s.h, up = e.v > s.v;
    flags |= right ? (up ? 0x100 : 0x400) : (up ? 0x200 : 0x800);
  }
  if (!(flags & (kWXERunHorizontalBaseline | kWXERunVerticalBaseline))) flags |= kWXERunRotated;
  run->flags = flags;
  const double dx = D(e.h) - D(s.h), dy = D(e.v) - D(s.v);
  double length = std::hypot(dx, dy);
  if (flags & kWXERunHorizontalBaseline) length = std::fabs(dx);
  if (flags & kWXERunVerticalBaseline) length = std::fabs(dy);
  // A length of 60 over 5 bytes gives 12. Bytes are counted, not characters, so a two-byte code
  // counts twice; a count of 0 or 1 gives the whole length.
  run->averageAdvance = Fx(byteCount < 2 ? length : length / byteCount);
}

void WXERunTurnedBox(const WXERunRec* r, double angle, float out[4]) {
  const Pt q[4] = {P(r->quad.tl), P(r->quad.tr), P(r->quad.bl), P(r->quad.br)};
  if (r->flags & kWXERunVerticalMode)
    TurnedBox(q, q[0], q[1], q[2], q[3], angle, out);
  else
    TurnedBox(q, q[0], q[2], q[1], q[3], angle, out);
}

// Relies on the direction flags from WXERunSetGeometry. A run without one, for instance because
// its start and end coincide, is treated as rotated.
void WXERunSetAngle(WXERunRec* run) {
  const ASUns16 f = run->flags;
  if (f & kWXERunLeftToRight) {
    run->angle = 0;
  } else if (f & kWXERunUp) {
    run->angle = static_cast<float>(kPi / 2);
  } else if (f & kWXERunRightToLeft) {
    run->angle = static_cast<float>(kPi);
  } else if (f & kWXERunDown) {
    run->angle = static_cast<float>(-kPi / 2);
  } else {
    run->flags |= kWXERunRotated;
    const double a = std::atan2(D(run->endPoint.v) - D(run->startPoint.v),
                                D(run->endPoint.h) - D(run->startPoint.h));
    // Cutting to four decimals lets runs of nearly the same slope compare equal in DecideSpans:
    // 0.78539 and 0.78534 both become 0.7853.
    run->angle = static_cast<float>(std::floor(a * 10000) / 10000);
    WXERunTurnedBox(run, run->angle, run->rotatedBox);
  }
}

// Returns 0 for the same line. Otherwise, for runs at similar angles, the sign tells where the
// shorter run's middle lies, -1 above the taller run and 1 below it, whichever of `a` and `b` is
// shorter. `partial` can be true only together with 0.
ASInt32 WXELineTest(PDWordFinder f, const WXERunRec* a, const WXERunRec* b, ASBool* partial) {
  *partial = false;
  if (f->config.oneLine) return 0;
  if ((a->flags | b->flags) & kWXERunRotated) {
    if (AngleDistance(a->angle, b->angle) >= kRotatedSameLine)
      return QuadsIntersect(a->quad, b->quad) ? 0 : 1;
  }
  Span sa, sb;
  DecideSpans(a, b, &sa, &sb);
  if (sa.bottom == sb.bottom) return 0;
  const bool aShorter = sa.top - sa.bottom < sb.top - sb.bottom;
  const Span& s = aShorter ? sa : sb;
  const Span& t = aShorter ? sb : sa;
  // With t from 0 to 12 and s from 7 to 11, s's middle 9 lies inside t, so the line is the same;
  // t's middle 6 lies below s, so the overlap is partial, as with a superscript.
  const double ms = (s.bottom + s.top) / 2, mt = (t.bottom + t.top) / 2;
  if (mt < s.bottom || mt > s.top) *partial = true;
  if (ms >= t.bottom && ms <= t.top) return 0;
  *partial = false;
  return ms > t.top ? -1 : 1;
}

// Takes over `run`: it ends up in the line or is released, also when an error is raised. The
// result is true for a dropped run too, so the caller must not rely on `run` afterwards.
ASBool WXERunAdmit(PDWordFinder f, WXERunRec* run) {
  WXELineState* line = f->lineState;
  WXERunRec* prev = line->lastRun;
  // `run` is captured by reference and set to null once it is released or linked, so the handler
  // below releases only a run that still belongs to this function.
  const ASErrorCode code = ASCatchToCode([&] {
    // 1-3: hints, empty runs, placement and angle.
    ApplyState(run, prev);
    // This comes after ApplyState because even an empty run can carry a break for `prev`.
    if (run->count < 1) {
      WXERunRelease(f, run);
      run = nullptr;
      return;
    }
    LayOutInRect(run, prev);
    WXERunSetAngle(run);
    // 4: a white space between two vertical-writing runs only marks a gap.
    if (prev && (prev->flags & run->flags & kWXERunVerticalMode) && run->count == 1 &&
        (run->glyphs[0].charClass & kUCSSpace)) {
      if (WXEGlyphRec* last = Last(prev)) last->flags |= 0x901;
      WXERunRelease(f, run);
      run = nullptr;
      return;
    }
    // 5: white space and Arabic.
    for (ASInt32 i = 0; i < run->count; ++i) {
      WXEGlyphRec& g = run->glyphs[i];
      if ((g.charClass & kUCSSpace) && (g.charClass & 0x8000) &&
          !(run->hintFlags & kWXEHintBlock))
        g.flags |= (g.unit == 0x0D || g.unit == 0x0A) ? 0x781 : 0xD01;
      if ((g.charClass & 0xC0000) && !WXERunIsRightToLeft(run)) run->bidiClass = 12;
    }
    // 6: the line test against the previous run.
    bool newLine = false;
    ASBool partial = false;
    if (prev) {
      WXEGlyphRec* last = Last(prev);
      // Without geometry there is nothing to compare, so the line test is left out and only a
      // change between having and lacking geometry is marked.
      if ((prev->flags | run->flags) & kWXERunNoGeometry) {
        if (((prev->flags ^ run->flags) & kWXERunNoGeometry) && last)
          last->flags |= kWXEGlyphGeometryChange;
      } else {
        if (!WXERunIsRightToLeft(prev) && !WXERunIsRightToLeft(run))
          WXERunReinterpretVertical(prev, run);
        // A line change ends the word inside structure as well as in plain content.
        if (WXELineTest(f, prev, run, &partial) != 0) {
          newLine = true;
          if (last) last->flags |= 0x181;
        } else if (partial && last) {
          last->flags |= 0x101;
        }
        if (last) {
          if (prev->markedContent != run->markedContent ||
              ((prev->hintFlags ^ run->hintFlags) & kWXEHintReversed))
            last->flags |= kWXEGlyphBreak;
          if ((prev->flags ^ run->flags) & 0x4FFF) last->flags |= kWXEGlyphGeometryChange;
        }
      }
    }
    // 7: does a bidirectional span need processing?
    if (prev) {
      if (((prev->flags ^ run->flags) & kWXERunNoGeometry) ||
          ((prev->hintFlags ^ run->hintFlags) & kWXEHintPlainContent))
        newLine = true;
      // A partial overlap, such as a raised figure, ends the span too, but not where right-to-left
      // text is involved.
      if (partial && !line->hasRightToLeft && !WXERunIsRightToLeft(run)) newLine = true;
    }
    bool reversed = false;
    if (prev && !f->config.reorderOption50 && !newLine && prev->count > 0 &&
        (prev->flags & kWXERunDirections) &&
        (prev->flags & kWXERunDirections) == (run->flags & kWXERunDirections) &&
        !((prev->flags | run->flags) & kWXERunVerticalMode)) {
      const WXEGlyphRec& pl = prev->glyphs[prev->count - 1];
      const WXEGlyphRec& rf = run->glyphs[0];
      const double sl = Along(prev, pl), s1 = Along(run, rf);
      // With the last glyph at 100 and an average advance of 6, a first glyph at 80 with advance 5
      // counts as reversed, as it ends before 100. One at 97 with advance 6 does not: it ends at
      // 103 and lies back by no more than half an advance.
      reversed = s1 < sl && (s1 + D(rf.advance) <= sl || sl - s1 > D(prev->averageAdvance) / 2);
    }
    if ((reversed || WXERunIsRightToLeft(run)) && !line->bidiStopped) {
      if (reversed) line->reversedOrder = 1;
      if (WXERunIsRightToLeft(run)) line->hasRightToLeft = 1;
      f->bidiPending = 1;
    }
    // 8: boundaries, run ends, numbering.
    if (line->flags & kWXELineAfterBoundary) {
      run->glyphs[0].flags |= kWXEGlyphAfterBoundary;
      line->flags &= static_cast<ASUns16>(~kWXELineAfterBoundary);
    }
    run->glyphs[run->count - 1].flags |= kWXEGlyphRunEnd;
    if (run->lastContentIndex == kWXEUnnumbered) {
      // All glyphs of an unnumbered run share one index, the one after the previous run's last: 12
      // after 11, or 0 if there is no previous run.
      const ASInt32 base = prev ? prev->lastContentIndex + 1 : 0;
      run->lastContentIndex = base;
      for (ASInt32 i = 0; i < run->count; ++i)
        run->glyphs[i].contentOffset = static_cast<ASUns16>(base);
    }
    // 9: the pending span.
    bool joined = false;
    if (f->bidiPending) {
      if (line->bidiSpanRuns + 1 < kBidiLineLimit) {
        if (!newLine || !prev) {
          // The span also takes in runs already on the line, back to its first run, the cursor's
          // run or the last line break. If `prev` is the third run after a break, the walk gives a
          // count of 3, and the current run makes it 4.
          if (!line->bidiSpanStart) {
            WXERunRec* start = prev ? prev : run;
            ASInt32 count = prev ? 1 : 0;
            while (prev && start->previous && start != line->cursorRun &&
                   start != line->firstRun) {
              const WXEGlyphRec* before = Last(start->previous);
              if (before && (before->flags & kWXEGlyphLineBreak)) break;
              start = start->previous;
              ++count;
            }
            line->bidiSpanStart = start;
            line->bidiSpanRuns = count;
          }
          ++line->bidiSpanRuns;
          joined = true;
        } else {
          // The waiting span is processed before the new run is appended, which keeps the run out
          // of it. A right-to-left run then opens the next span itself, with a count of 1.
          if (line->bidiSpanStart) WXEBidiProcessSpan(f, line->bidiSpanStart);
          prev = line->lastRun;  // the span's runs were replaced by character records
          line->reversedOrder = 0;
          line->hasRightToLeft = WXERunIsRightToLeft(run) ? 1 : 0;
          if (line->hasRightToLeft) {
            line->bidiSpanStart = run;
            line->bidiSpanRuns = 1;
          } else {
            line->bidiSpanStart = nullptr;
            line->bidiSpanRuns = 0;
            f->bidiPending = 0;
          }
        }
      } else {
        // A span that already holds 1000 runs is given up here without being processed, and while
        // bidiStopped is set, step 7 asks for no other.
        line->bidiStopped = 1;
        line->bidiSpanStart = nullptr;
        line->bidiSpanRuns = 0;
        line->reversedOrder = 0;
        line->hasRightToLeft = 0;
        f->bidiPending = 0;
      }
    }
    if (!joined) line->flags &= static_cast<ASUns16>(~kWXELineWaiting);
    // 10: into the line.
    WXELineAppendRun(line, run);
    run = nullptr;
  });
  if (code) {
    if (run) WXERunRelease(f, run);
    ASRaise(code);
  }
  return true;
}

void WXELineAppendRun(WXELineState* line, WXERunRec* run) {
  WXERunRec* prev = line->lastRun;
  run->previous = prev;
  run->next = nullptr;
  if (prev)
    prev->next = run;
  else
    line->firstRun = run;
  line->lastRun = run;
  ++line->runCount;
}

// The hook gets event 0 between admission and cutting, so it sees the line with the new run but
// before this call cuts its words.
void WXERunAdd(PDWordFinder f, WXERunRec* run) {
  if (!WXERunAdmit(f, run)) return;
  WXELineHookCall(f, 0, nullptr);
  WXEWordsCut(f, false);
}

void WXELineClose(PDWordFinder f, ASBool final) {
  WXEWordsCut(f, final);
  if (final) WXELineHookCall(f, 1, nullptr);
}

// ---- The glyph cursor ----

ASBool WXECursorNext(WXEGlyphCursor* c) {
  if (!c->run) return false;
  if (c->index + 1 < c->run->count) {
    ++c->index;
    return true;
  }
  // Empty runs are stepped over. If no glyph follows, the cursor stays where it was.
  for (WXERunRec* r = c->run->next; r; r = r->next)
    if (r->count > 0) {
      *c = {r, 0};
      return true;
    }
  return false;
}

ASBool WXECursorPrevious(WXEGlyphCursor* c) {
  if (!c->run) return false;
  if (c->index > 0) {
    --c->index;
    return true;
  }
  for (WXERunRec* r = c->run->previous; r; r = r->previous)
    if (r->count > 0) {
      *c = {r, r->count - 1};
      return true;
    }
  return false;
}

namespace {
// Starts beyond the current glyph and moves a copy, so a search that finds nothing leaves the
// caller's cursor in place.
template <class Step, class Pred>
ASBool Seek(WXEGlyphCursor* c, Step step, Pred pred) {
  WXEGlyphCursor t = *c;
  while (step(&t))
    if (pred(WXECursorGlyph(t))) {
      *c = t;
      return true;
    }
  return false;
}
bool NotMerged(const WXEGlyphRec& g) { return !(g.flags & kWXEGlyphMerged); }
bool Significant(const WXEGlyphRec& g) {
  return !(g.charClass & kUCSSpace) && !(g.flags & kWXEGlyphMerged);
}
}  // namespace

ASBool WXECursorNextNonMerged(WXEGlyphCursor* c) { return Seek(c, WXECursorNext, NotMerged); }
ASBool WXECursorPreviousNonMerged(WXEGlyphCursor* c) {
  return Seek(c, WXECursorPrevious, NotMerged);
}
ASBool WXECursorNextSignificant(WXEGlyphCursor* c) { return Seek(c, WXECursorNext, Significant); }

// Collects the flags of the current glyph and of the white or merged glyphs after it, so that a
// break marked on a skipped glyph is not lost. The significant glyph that ends the walk does not
// add its own. The cursor must stand on a glyph.
ASUns16 WXECursorFlagsToSignificant(const WXEGlyphCursor* c) {
  WXEGlyphCursor t = *c;
  ASUns16 flags = WXECursorGlyph(t).flags;
  while (WXECursorNext(&t) && !Significant(WXECursorGlyph(t))) flags |= WXECursorGlyph(t).flags;
  return flags;
}
