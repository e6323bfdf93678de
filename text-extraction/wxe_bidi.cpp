// Bidirectional reordering of a line's pending span: the span's runs cut into one record per
// character, put in visual order, marks attached to their letters, classes and levels resolved,
// the records reordered by level, right-to-left ones turned and mirrored, and linked back into
// the line in logical order.
#include <algorithm>
#include <vector>

#include "support/text/as_text.h"
#include "text-extraction/wxe_finder_private.h"
#include "text-extraction/wxe_geometry.h"

using namespace wxe_geometry;

namespace {

constexpr ASUns32 kClassMark = 0x400000;
constexpr ASUns16 kDirections = kWXERunDirections;

// Projects a point onto the reading direction, so that a larger result means later in the text.
// Right-to-left and downward positions are negated for this: x 100 and x 90 become -100 and -90,
// and the glyph at 100 sorts first.
double Along(ASUns16 dir, const ASFixedPoint& p) {
  if (dir & kWXERunRightToLeft) return -D(p.h);
  if (dir & kWXERunUp) return D(p.v);
  if (dir & kWXERunDown) return -D(p.v);
  return D(p.h);
}
bool Mark(const WXERunRec* r) { return r->count > 0 && (r->glyphs[0].charClass & kClassMark); }
double Middle(const WXERunRec* r, ASUns16 dir) {
  return (Along(dir, r->startPoint) + Along(dir, r->endPoint)) / 2;
}
// The run's ends may come in either order, hence min and max. Both comparisons are strict, so a
// point on an edge is outside.
bool Inside(double x, const WXERunRec* r, ASUns16 dir) {
  const double a = Along(dir, r->startPoint), b = Along(dir, r->endPoint);
  return x > std::min(a, b) && x < std::max(a, b);
}
bool Strong(ASInt32 c) { return c == 10 || c == 11 || c == 12; }
bool RightToLeft(ASInt32 c) { return c == 11 || c == 12; }
bool Number(ASInt32 c) { return c == 7 || c == 8; }

ASInt32 ClassOf(const WXERunRec* r) {
  return WXEBidiClass(r->glyphs[0].charClass, r->glyphs[0].unit, r->bidiClass);
}

// Attaches a mark's glyphs to a record; false when the place holds a raw code.
bool Attach(WXERunRec* mark, WXERunRec* to) {
  const ASUns16 dir = to->flags & kDirections;
  const bool sameDir = (mark->flags & kDirections) == dir;
  ASInt32 at = to->count - 1;
  if (sameDir && dir && Middle(mark, dir) > Middle(to, dir)) at = 0;
  // Tested before the first insertion, so a refusal leaves both records untouched and the caller
  // can keep the mark as a record of its own.
  if (to->glyphs[at].flags & kWXEGlyphNoUnicode) return false;
  for (ASInt32 i = 0; i < mark->count; ++i)
    at = WXERunInsertGlyph(to, mark->glyphs[i].unit, mark->glyphs[i].charClass, at);
  return true;
}

// Reverses, deepest levels first, every sequence of records at or above depth.
void Reorder(std::vector<WXERunRec*>& r, size_t begin, size_t end, ASInt32 depth) {
  // Levels 0 1 1 2 2 1 for A B C 1 2 D: the inner call turns "1 2" into "2 1", then the whole
  // stretch B to D is reversed, giving A D 1 2 C B. The digits, turned twice, keep their order.
  size_t i = begin;
  while (i < end) {
    if (r[i]->embeddingLevel <= depth) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < end && r[j]->embeddingLevel > depth) ++j;
    Reorder(r, i, j, depth + 1);
    std::reverse(r.begin() + static_cast<std::ptrdiff_t>(i), r.begin() + static_cast<std::ptrdiff_t>(j));
    i = j;
  }
}

void Resolve(PDWordFinder f, std::vector<WXERunRec*>& recs) {
  for (WXERunRec* r : recs) r->bidiClass = ClassOf(r);
  // 8: marks onto their letters.
  std::vector<WXERunRec*> kept;
  for (size_t i = 0; i < recs.size(); ++i) {
    WXERunRec* m = recs[i];
    if (!Mark(m)) {
      kept.push_back(m);
      continue;
    }
    const ASUns16 dir = m->flags & kDirections;
    WXERunRec* before = kept.empty() ? nullptr : kept.back();
    // Read from the unfiltered list, so this neighbour may itself be a mark; the one before comes
    // from the records already kept.
    WXERunRec* after = i + 1 < recs.size() ? recs[i + 1] : nullptr;
    WXERunRec* to = nullptr;
    const double mid = Middle(m, dir);
    // The preceding record wins if it has the mark's direction and covers its middle, then a
    // following one that covers it. Failing both, the mark still goes to the preceding record,
    // unless it is in the detached list and stays alone.
    if (before) {
      if ((before->flags & kDirections) == dir && Inside(mid, before, dir))
        to = before;
      else if (after && Inside(mid, after, dir))
        to = after;
      else if (!WXEUnitInList(kWXEDetachedHebrewMarks, m->glyphs[0].unit))
        to = before;
    } else {
      to = after;
    }
    if (to && Attach(m, to))
      WXERunRelease(f, m);
    else
      kept.push_back(m);
  }
  // The count is taken after the swap because attached marks have left the list; their released
  // records must not be visited again.
  recs.swap(kept);
  const size_t n = recs.size();
  auto nextStrong = [&](size_t i) -> ASInt32 {
    for (size_t k = i + 1; k < n; ++k)
      if (Strong(recs[k]->bidiClass)) return recs[k]->bidiClass;
    return 0;
  };
  // 9.
  for (size_t i = 0; i < n; ++i)
    if (recs[i]->bidiClass == 7 && nextStrong(i) == 11) recs[i]->bidiClass = 8;
  // Folding 11 into 12 has to wait until the loop above has run, since that loop turns 7 into 8
  // only before a strong class of exactly 11.
  for (WXERunRec* r : recs)
    if (r->bidiClass == 11) r->bidiClass = 12;
  // 10.
  for (size_t i = 0; i < n; ++i) {
    ASInt32& c = recs[i]->bidiClass;
    // The pass works in place, so the previous class is already resolved while the next one is
    // still raw.
    const ASInt32 prev = i > 0 ? recs[i - 1]->bidiClass : 0;
    const ASInt32 next = i + 1 < n ? recs[i + 1]->bidiClass : 0;
    if (c == 3) {
      // 7 3 7 becomes 7 7 7, so a fraction stays one number; 7 3 8 becomes 7 1 8.
      c = prev == 7 && next == 7 ? 7 : 1;
    } else if (c == 4) {
      // Looks past the whole stretch of 4s. In 1 4 4 7 both become 7 through the number behind
      // them, in 7 4 4 1 through the number before.
      ASInt32 following = 0;
      for (size_t k = i + 1; k < n; ++k)
        if (recs[k]->bidiClass != 4) {
          following = recs[k]->bidiClass;
          break;
        }
      c = prev == 7 || following == 7 ? 7 : 1;
    } else if (c == 5) {
      // Needs the same number class on both sides: 8 5 8 gives 8, but 7 5 8 gives 1.
      c = i > 0 && i + 1 < n && prev == next && Number(prev) ? prev : 1;
    }
  }
  // 11.
  const ASInt32 base = f->leftToRight ? 0 : 1;
  const bool even = (base % 2) == 0;
  ASInt32 last = 0;
  for (size_t i = 0; i < n; ++i) {
    WXERunRec* r = recs[i];
    ASInt32 next = 0;
    for (size_t k = i + 1; k < n; ++k)
      if (recs[k]->bidiClass >= 7) {
        next = recs[k]->bidiClass;
        break;
      }
    ASInt32& c = r->bidiClass;
    if (c == 0 || c == 10) {
      r->embeddingLevel = even ? base : base + 1;
    } else if (c == 7) {
      if (!even) {
        r->embeddingLevel = base + 1;
      } else if (last == 10) {
        // A number after left-to-right text joins it. Since c is a reference, the change also
        // reaches last below, and a second number right behind it joins as well.
        c = 10;
        r->embeddingLevel = base;
      } else {
        r->embeddingLevel = base + 2;
      }
    } else if (c == 8) {
      r->embeddingLevel = even ? base + 2 : base + 1;
    } else if (RightToLeft(c)) {
      r->embeddingLevel = even ? base + 1 : base;
    } else {
      // Only the first of a stretch of class 1 records is judged by its surroundings; the others
      // copy its level, so the stretch is not torn apart by Reorder.
      if (i > 0 && recs[i - 1]->bidiClass == 1) {
        r->embeddingLevel = recs[i - 1]->embeddingLevel;
      } else {
        // With an even base, a neutral is raised between two right-to-left neighbours, or between
        // one and a number or the span's edge (0). So 12 1 12 puts the neutral at level 1, while
        // 12 1 10 leaves it at 0.
        bool raise;
        if (even)
          raise = (RightToLeft(next) && RightToLeft(last)) ||
                  ((Number(next) || next == 0) && RightToLeft(last)) ||
                  (RightToLeft(next) && (Number(last) || last == 0));
        else
          raise = ((Number(next) || next == 0) && last == 10) ||
                  (next == 10 && (last == 10 || Number(last) || last == 0));
        r->embeddingLevel = base + (raise ? 1 : 0);
      }
    }
    if (c >= 7) last = c;
  }
  // 12.
  Reorder(recs, 0, n, 0);
  for (size_t i = 0; i < n; ++i) {
    WXERunRec* r = recs[i];
    // From here the class only tells direction, taken from the level's parity: a number at level 2
    // inside right-to-left text ends as 10.
    if (r->embeddingLevel % 2 == 0) {
      r->bidiClass = 10;
    } else {
      if (!(r->flags & kDirections)) r->flags |= kWXERunLeftToRight;
      WXERunTurn(r, false);
      r->bidiClass = 12;
      for (ASInt32 k = 0; k < r->count; ++k) {
        ASUns16 mirror = 0;
        if (ASUCSMirror(r->glyphs[k].unit, &mirror)) r->glyphs[k].unit = mirror;
      }
    }
    // A change of direction ends a word. The earlier record got its final class in the previous
    // turn of the loop.
    if (i > 0 && recs[i - 1]->bidiClass != r->bidiClass && recs[i - 1]->count > 0)
      recs[i - 1]->glyphs[recs[i - 1]->count - 1].flags |= kWXEGlyphBreak;
  }
}

}  // namespace

ASInt32 WXEBidiClass(ASUns32 c, ASUns32 unit, ASInt32 fallback) {
  if (c & 0x100000) return 4;
  if (c & 0x200000) return 5;
  // Digits are tested before the plain 0x80000 bit, so 0x80008 gives 8 where 0x80000 alone gives
  // 11.
  if (c & 0x8) return (c & 0x80000) ? 8 : 7;
  if (c & 0x10000) return (unit == 0x002F || unit == 0xFF0F) ? 3 : 1;
  if (c & 0x40000) return 12;
  if (c & 0x80000) return 11;
  if (c & 0x20000) return 10;
  return fallback;
}

void WXEBidiProcessSpan(PDWordFinder f, WXERunRec* given) {
  WXELineState* line = f->lineState;
  // A pending start takes precedence over the argument. It is cleared before the early returns, so
  // a span is not taken up twice.
  WXERunRec* start = line->bidiSpanStart ? line->bidiSpanStart : given;
  line->bidiSpanStart = nullptr;
  line->bidiSpanRuns = 0;
  // 1-2.
  if (!start || !line->lastRun || (line->lastRun->flags & kWXERunNoGeometry) ||
      !(line->hasRightToLeft || line->reversedOrder))
    return;
  // A run whose leading glyphs have already been passed cannot be cut up from its first glyph; the
  // span begins behind it.
  if ((start == line->firstRun && line->firstGlyph > 0) ||
      (start == line->cursorRun && line->cursorGlyph > 0))
    start = start->next;
  if (!start) return;
  if (f->structureMode && !(start->hintFlags & kWXEHintPlainContent)) return;
  // 3.
  ASInt32 glyphs = 0;
  for (WXERunRec* r = start; r; r = r->next) {
    if (r->hintFlags & kWXEHintReversed) {
      WXERunTurn(r, true);
      // The hint is cleared with the turn, or a later pass over the same run would turn it back.
      r->hintFlags &= static_cast<ASUns16>(~kWXEHintReversed);
    }
    glyphs += r->count;
  }
  if (glyphs == 0) return;
  // 4.
  WXERunRec* lastRun = line->lastRun;
  ASUns16 saved = 0;
  if (lastRun->count > 0) {
    ASUns16& flags = lastRun->glyphs[lastRun->count - 1].flags;
    // These bits belong to the end of the line, not to the glyph. They are lifted off here and put
    // on whichever glyph is last after reordering.
    saved = flags & 0x181;
    flags &= static_cast<ASUns16>(~0x181);
  }
  // 5: one record per character.
  WXERunRec* before = start->previous;
  const bool wasFirst = start == line->firstRun;
  bool wasCursorInSpan = false;
  std::vector<WXERunRec*> recs;
  ASUns16 dirs = 0xFFFF;
  ASInt32 released = 0;
  const ASErrorCode code = ASCatchToCode([&] {
    for (WXERunRec* r = start; r;) {
      WXERunRec* next = r->next;
      if (r == line->cursorRun) wasCursorInSpan = true;
      const ASUns16 d = r->flags & kDirections;
      // 0xFFFF means no run seen yet. Once two runs differ the value is 0 and stays 0, which rules
      // out the sort below.
      dirs = dirs == 0xFFFF ? d : (dirs == d ? dirs : 0);
      for (ASInt32 i = 0; i < r->count;) {
        recs.push_back(WXERunSplitAt(f, r, i));
        recs.back()->bidiClass = r->bidiClass;
        // Glyphs with code length 0 are further units of the code before them and stay in its
        // record.
        ASInt32 k = i + 1;
        while (k < r->count && r->glyphs[k].codeLength == 0) ++k;
        i = k;
      }
      WXERunRelease(f, r);
      ++released;
      r = next;
    }
  });
  if (code) {
    for (WXERunRec* r : recs) WXERunRelease(f, r);
    ASRaise(code);
  }
  const bool oneDirection = dirs != 0xFFFF && (dirs == kWXERunLeftToRight ||
                                               dirs == kWXERunRightToLeft || dirs == kWXERunUp ||
                                               dirs == kWXERunDown);
  if (oneDirection)
    std::stable_sort(recs.begin(), recs.end(), [&](const WXERunRec* a, const WXERunRec* b) {
      // Records starting at the same place put letters before marks, so that Resolve finds the
      // letter already kept; content order settles the rest.
      const double pa = Along(dirs, a->startPoint), pb = Along(dirs, b->startPoint);
      if (pa != pb) return pa < pb;
      if (Mark(a) != Mark(b)) return !Mark(a);
      return a->glyphs[0].contentOffset < b->glyphs[0].contentOffset;
    });
  // 6-12.
  if (line->hasRightToLeft) Resolve(f, recs);
  // 13.
  WXERunRec* prev = before;
  for (WXERunRec* r : recs) {
    r->previous = prev;
    if (prev)
      prev->next = r;
    else
      line->firstRun = r;
    prev = r;
  }
  if (prev) prev->next = nullptr;
  line->lastRun = prev ? prev : before;
  if (!prev && !before) line->firstRun = nullptr;
  if (wasFirst) {
    line->firstRun = recs.empty() ? nullptr : recs.front();
    line->firstGlyph = 0;
  }
  if (wasCursorInSpan) {
    // The run under the cursor has been released, so the cursor must move to the new first record.
    line->cursorRun = recs.empty() ? nullptr : recs.front();
    line->cursorGlyph = 0;
  }
  // Two runs cut into seven characters, one of them a mark that was attached, leave six records:
  // the count grows by 4.
  line->runCount += static_cast<ASInt32>(recs.size()) - released;
  if (prev && prev->count > 0) prev->glyphs[prev->count - 1].flags |= saved;
}
