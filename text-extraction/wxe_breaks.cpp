// Word-break decisions of versions 3 and 4: glyph by glyph along the line, whether a word ends
// after the glyph (gaps, duplicates drawn for fake bold, Thai composition, hyphens, apostrophes,
// punctuation, structure hints, code boundaries), and the scan that asks them.
#include <cmath>

#include "support/text/as_text.h"
#include "text-extraction/wxe_finder_private.h"
#include "text-extraction/wxe_geometry.h"

using namespace wxe_geometry;

namespace {

// Before the final call, decisions wait until the line holds more runs than this, unless
// reorderOption50 is set or a bidi span is pending.
constexpr ASInt32 kLookAheadRuns = 20;
constexpr double kGapAngle = 10 * kPi / 180;

bool White(const WXEGlyphRec& g) { return (g.flags & kWXEGlyphWhite) != 0; }
bool WhiteClass(const WXEGlyphRec& g) { return (g.charClass & kUCSSpace) != 0; }
bool IsLastOfRun(const WXEGlyphCursor& c) { return c.index == c.run->count - 1; }
bool Thai(ASUns32 u) { return u >= 0x0E00 && u <= 0x0E7F; }
bool ToneMark(ASUns32 u) { return u >= 0x0E48 && u <= 0x0E4B; }
bool Digit(const WXEGlyphRec& g) { return (g.charClass & kUCSDigit) != 0; }

// The glyph stays in its run, so indexes held by cursors remain valid. Clearing the class keeps
// later class tests from matching it.
void Merge(WXEGlyphRec& g) {
  g.flags |= kWXEGlyphMerged;
  g.charClass = 0;
}

// Outside structure mode, or for content without structure, or at the end of a run followed by
// such content; and only for runs with geometry.
bool GeometricRules(PDWordFinder f, const WXEGlyphCursor& c) {
  const WXERunRec* r = c.run;
  if (r->flags & kWXERunNoGeometry) return false;
  return !f->structureMode || (r->hintFlags & kWXEHintPlainContent) ||
         (IsLastOfRun(c) && (r->hintFlags & kWXEHintBeforePlain));
}

bool Gap(const WXEGlyphCursor& gc, const WXEGlyphCursor& nc) {
  const WXERunRec* r = gc.run;
  const WXERunRec* next = nc.run != gc.run ? nc.run : nullptr;
  const WXEGlyphRec& g = WXECursorGlyph(gc);
  const WXEGlyphRec& n = WXECursorGlyph(nc);
  double average = D(r->averageAdvance);
  if (next) average = std::fmax(average, D(next->averageAdvance));
  const double cross = std::fabs(D(r->crossExtent.top) - D(r->crossExtent.bottom)) / 3;
  // With an average advance of 6 and a cross extent of 12, the threshold is max(6, 4) / 4 = 1.5.
  // For a left-to-right glyph at 100 with advance 5, a next glyph at 106.5 or beyond is a gap, and
  // so is one before 98.5, a jump back.
  const double t = std::fmax(average, cross) / 4;
  const double adv = D(g.advance);
  if (r->flags & kWXERunLeftToRight) return D(n.x) >= D(g.x) + adv + t || D(n.x) + t < D(g.x);
  if (r->flags & kWXERunUp) return D(n.y) >= D(g.y) + adv + t || D(n.y) + t < D(g.y);
  if (r->flags & kWXERunRightToLeft) return D(g.x) - adv - t >= D(n.x) || D(g.x) < D(n.x) - t;
  if (r->flags & kWXERunDown) return D(g.y) - adv - t >= D(n.y) || D(g.y) < D(n.y) - t;
  // Without a direction flag only two different runs can be compared, by their quads, angles and
  // boxes.
  if (!next) return false;
  if (QuadsIntersect(r->quad, next->quad)) return false;
  if (AngleDistance(r->angle, next->angle) >= kGapAngle) return true;
  float a[4], b[4];
  if ((r->flags & next->flags & kWXERunRotated) && r->angle == next->angle) {
    for (int i = 0; i < 4; ++i) {
      a[i] = r->rotatedBox[i];
      b[i] = next->rotatedBox[i];
    }
  } else {
    // Boxes can be compared only along one common direction. Runs at slightly different angles are
    // therefore both measured at the mean of the two.
    const double mean = (static_cast<double>(r->angle) + next->angle) / 2;
    WXERunTurnedBox(r, mean, a);
    WXERunTurnedBox(next, mean, b);
  }
  return b[0] >= a[2] + t || b[0] + t < a[0];
}

// The glyph after n (in n's run) starts before G's end plus an eighth of n's advance.
bool Squeezed(const WXERunRec* r, const WXEGlyphRec& g, const WXEGlyphRec& n,
              const WXEGlyphRec& after) {
  // For a glyph at 0 with advance 6 and a space of advance 4, a following glyph before 6.5 leaves
  // the space no room of its own.
  const double slack = D(n.advance) / 8;
  if (r->flags & kWXERunLeftToRight) return D(after.x) < D(g.x) + D(g.advance) + slack;
  if (r->flags & kWXERunUp) return D(after.y) < D(g.y) + D(g.advance) + slack;
  if (r->flags & kWXERunRightToLeft) return D(after.x) > D(g.x) - D(g.advance) - slack;
  if (r->flags & kWXERunDown) return D(after.y) > D(g.y) - D(g.advance) - slack;
  return false;
}

bool HyphenJoinAllowed(PDWordFinder f, const WXEGlyphCursor& gc, const WXEGlyphCursor* sc) {
  if (f->config.breakOption22) return false;
  if (!f->structureMode) return true;
  // In structure mode both sides of the hyphen must be plain content; a null sc means nothing
  // significant follows, and only the hyphen's side counts.
  return (gc.run->hintFlags & kWXEHintPlainContent) &&
         (!sc || (sc->run->hintFlags & kWXEHintPlainContent));
}

// The line-end hyphen pattern: no break, line end and hyphen.
void LineEndHyphen(WXEGlyphRec& g) {
  g.flags &= static_cast<ASUns16>(~0x181);
  // 0x184 puts back two of the three bits just cleared and adds 0x004, so the net effect on 0x181
  // is that bit 0x001 stays off.
  g.flags |= 0x184;
}

bool Uppercase(const WXEGlyphRec& g) { return (g.charClass & kUCSUpper) != 0; }

}  // namespace

// Writes its decision into the flags of the glyph under the cursor and returns 1. A 0 has two
// meanings, told apart by kWXELineWaiting: with the flag, more of the line is needed; without it,
// the next glyph was merged away and the same glyph must be decided again.
ASInt32 WXEBreakDecide(ASBool final, PDWordFinder f, WXEGlyphCursor* cursor) {
  WXELineState* line = f->lineState;
  auto wait = [&] {
    line->flags |= kWXELineWaiting;
    return 0;
  };
  // The span's runs are still to be cut up and reordered, so nothing is decided from its start on.
  if (!final && f->bidiPending && cursor->run == line->bidiSpanStart) return wait();
  WXEGlyphRec& g = WXECursorGlyph(*cursor);
  WXERunRec* run = cursor->run;
  // 1-2.
  if (g.flags & kWXEGlyphMerged) return 1;
  if (!f->config.reorderOption50 && line->runCount <= kLookAheadRuns && !f->bidiPending &&
      !final)
    return wait();
  // Three copies look around while the caller's cursor stays put: the next glyph not merged, the
  // next significant one and the previous one not merged.
  WXEGlyphCursor nc = *cursor, sc = *cursor, pc = *cursor;
  const bool hasN = WXECursorNextNonMerged(&nc);
  const bool hasS = WXECursorNextSignificant(&sc);
  const bool hasP = WXECursorPreviousNonMerged(&pc);
  const WXEGlyphRec* p = hasP ? &WXECursorGlyph(pc) : nullptr;
  const bool pLatinNoGap = p && WXEIsLatinLetter(p) && !(p->flags & kWXEGlyphGapBreak);
  // 3.
  if (!hasS) {
    // Without a significant glyph ahead, only the final call may treat this as the end of the
    // line.
    if (!final) return wait();
    if (!WhiteClass(g) && !(run->hintFlags & kWXEHintNoEndBreak)) {
      g.flags |= 0x181;
      if (g.charClass & kUCSSoftHyphen) {
        LineEndHyphen(g);
      } else if ((g.charClass & kUCSHyphen) && pLatinNoGap && !f->config.breakOption22 &&
                 !(f->structureMode && !(run->hintFlags & kWXEHintPlainContent))) {
        LineEndHyphen(g);
      }
    }
  }
  // 4.
  if (!hasN) return 1;
  WXEGlyphRec& n = WXECursorGlyph(nc);
  const WXEGlyphRec* s = hasS ? &WXECursorGlyph(sc) : nullptr;
  const bool geometric = GeometricRules(f, *cursor);
  // 5: a glyph drawn again over itself (fake bold) is kept once.
  if (geometric && s && s->unit == g.unit && s->sourceCode == g.sourceCode &&
      s->advance == g.advance && s->codeLength == g.codeLength && !f->config.toleranceOption48) {
    double tolerance = D(g.advance) / 8;
    const double cross = std::fabs(D(run->crossExtent.top) - D(run->crossExtent.bottom));
    // Narrow glyphs get a tolerance from the height instead: with advance 2 and cross extent 12,
    // 0.25 becomes 0.5.
    if (3 * D(g.advance) < cross) tolerance = cross / 3 / 8;
    if (std::fabs(D(s->x) - D(g.x)) < tolerance && std::fabs(D(s->y) - D(g.y)) < tolerance) {
      WXEGlyphCursor t = *cursor;
      // Merges from this glyph up to, but not including, the repeat, so the later drawing is the
      // one that survives.
      do Merge(WXECursorGlyph(t));
      while (WXECursorNext(&t) && !(t.run == sc.run && t.index == sc.index));
      return 1;
    }
  }
  // 6: gaps, and spaces squeezed between glyphs by negative character spacing. A gap inside
  // structure breaks the word as it does in plain content (typesetters that draw no space glyphs
  // set words apart by gaps alone); it keeps the structure gap mark.
  const bool measured = !((run->flags | nc.run->flags) & kWXERunNoGeometry);
  if (measured && !(g.flags & kWXEGlyphGapBreak) && !f->config.breakOption16 &&
      (IsLastOfRun(*cursor) || run->charSpacing > 0) && Gap(*cursor, nc)) {
    g.flags |= 0x901;
    if (f->structureMode && !(run->hintFlags & kWXEHintPlainContent)) g.flags |= kWXEGlyphStructGap;
  }
  // The squeeze test needs a glyph behind the space in the same run, which the index conditions
  // guarantee before it is read.
  if (geometric && run->charSpacing < 0 && White(n) && nc.run == run && run->count > 2 &&
      cursor->index < run->count - 2 && nc.index + 1 < run->count) {
    const WXEGlyphRec& after = run->glyphs[nc.index + 1];
    if (!White(after) && Squeezed(run, g, n, after)) {
      Merge(n);
      return 0;
    }
  }
  // 7: Thai presentation forms in the private use area.
  ASUns16 mapped = 0;
  if (g.unit >= 0xE000 && g.unit <= 0xF8FF && Thai(n.unit) &&
      ASUCSThaiFromGlyphCode(n.unit, g.unit, &mapped)) {
    // The class was worked out for the private code, so it is looked up again for the mapped unit.
    // The glyph behind serves as context for the mapping.
    g.unit = mapped;
    g.charClass = WXEGlyphClassify(f, mapped);
  }
  // The next glyph is mapped in advance, because the Thai composition below already reads its
  // unit. A separate cursor keeps nc in place.
  WXEGlyphCursor after = nc;
  if (n.unit >= 0xE000 && n.unit <= 0xF8FF && WXECursorNextNonMerged(&after) &&
      Thai(WXECursorGlyph(after).unit) &&
      ASUCSThaiFromGlyphCode(WXECursorGlyph(after).unit, n.unit, &mapped)) {
    n.unit = mapped;
    n.charClass = WXEGlyphClassify(f, mapped);
  }
  // 8: Thai composition.
  if (Thai(g.unit) && !(g.flags & kWXEGlyphBreak)) {
    // A space between a Thai letter and its tone mark is dropped; the repeat call then sees the
    // tone mark as the next glyph.
    if (White(n) && s && ToneMark(s->unit)) {
      Merge(n);
      return 0;
    }
    // Puts the vowel sign before the tone mark. Only unit and class change places; positions and
    // codes stay with their glyphs.
    if (ToneMark(g.unit) && (n.unit == 0x0E31 || (n.unit >= 0x0E34 && n.unit <= 0x0E3A))) {
      std::swap(g.unit, n.unit);
      std::swap(g.charClass, n.charClass);
    }
    // U+0E4D followed by U+0E32 becomes the single U+0E33, which takes the flags of the second
    // part because it now ends where that part ended.
    if (g.unit == 0x0E4D && n.unit == 0x0E32) {
      g.unit = 0x0E33;
      g.charClass = WXEGlyphClassify(f, 0x0E33);
      g.advance = Fx(D(g.advance) + D(n.advance));
      g.width = Fx(D(g.width) + D(n.width));
      g.flags = n.flags;
      const ASInt32 sum = g.codeLength + n.codeLength;
      // Codes that touch are joined: offset 10 and offset 12, each of length 2, give length 4 at
      // offset 10, in either order. Otherwise only the second part's code is kept. The sum is
      // capped at 255 to fit the byte.
      if (g.contentOffset + g.codeLength == n.contentOffset) {
        g.codeLength = static_cast<ASUns8>(sum > 255 ? 255 : sum);
      } else {
        const bool before = n.contentOffset + n.codeLength == g.contentOffset;
        g.contentOffset = n.contentOffset;
        g.codeLength = before ? static_cast<ASUns8>(sum > 255 ? 255 : sum) : n.codeLength;
      }
      Merge(n);
      return 0;
    }
  }
  // 9: punctuation.
  const ASUns32 gc = g.charClass;
  if (gc & kUCSSoftHyphen) {
    g.flags = static_cast<ASUns16>((g.flags & ~kWXEGlyphBreak) | kWXEGlyphLineEndHyphen);
  } else if (gc & kUCSHyphen) {
    bool join = HyphenJoinAllowed(f, *cursor, hasS ? &sc : nullptr) && pLatinNoGap;
    // With text behind it, the hyphen joins only across a line break and not from lower to upper
    // case: "inter-" and "national" join, "anti-" and "American" do not. p is not null here, as
    // join already required a Latin letter before.
    if (join && s)
      join = WXEIsLatinLetter(s) && (WXECursorFlagsToSignificant(cursor) & kWXEGlyphLineBreak) &&
             (!Uppercase(*s) || Uppercase(*p));
    if (join)
      g.flags = static_cast<ASUns16>((g.flags & ~kWXEGlyphBreak) | kWXEGlyphLineEndHyphen);
    else if (gc & kUCSBreak)
      g.flags |= 0x101;
  } else {
    // Keeps "don't" in one piece, and also the closing apostrophe of "dogs'" before a space or a
    // gap.
    const bool apostrophe = (g.unit == 0x0027 || g.unit == 0x2019) && (gc & kUCSPunct);
    const bool kept = apostrophe && pLatinNoGap &&
                      (WXEIsLatinLetter(&n) || White(n) || (g.flags & kWXEGlyphGapBreak));
    if (!kept) {
      if (!(gc & (kUCSComma | kUCSFullStop))) {
        if (gc & kUCSBreak) g.flags |= 0x101;
      } else if (Digit(n) && (!p || (p->flags & kWXEGlyphGapBreak) || White(*p) || Digit(*p))) {
        if (g.flags & kWXEGlyphBreak) g.flags |= 0x101;
      } else {
        g.flags |= 0x101;
      }
    }
  }
  // 10.
  if (White(n)) g.flags |= 0x101;
  // 11: runs of punctuation stay together.
  if ((g.flags & kWXEGlyphBreak) && (g.flags & kWXEGlyphSpaceFollows) &&
      (n.charClass & kUCSBreak) && !White(n) && !(n.charClass & kUCSThaiConsonant) &&
      ((n.charClass ^ gc) & kUCSPunct) == 0 && !(g.flags & 0x1A80))
    g.flags &= static_cast<ASUns16>(~kWXEGlyphBreak);
  // 12.
  if ((g.charClass | n.charClass) & kUCSNoClass) {
    g.flags |= 0x101;
    n.flags |= kWXEGlyphNoClass;
  }
  // 13: block hints.
  const bool last = IsLastOfRun(*cursor);
  // Inside a block, or at the last glyph of a run that ends one, gap and break marks are taken
  // back.
  const bool block =
      ((run->hintFlags & kWXEHintBlockEnd) && last) ||
      ((run->hintFlags & kWXEHintBlock) &&
       (!last || (nc.run != run && (nc.run->hintFlags & kWXEHintBlock))));
  if (block && !(g.flags & (kWXEGlyphFirm | kWXEGlyphLineEndFollows)) &&
      !(n.flags & kWXEGlyphAfterBoundary))
    g.flags &= static_cast<ASUns16>(~0x801);
  // 14.
  if ((g.flags & kWXEGlyphGapBreak) && (g.charClass & kUCSNoClass) && run->hintFlags == 0 &&
      !(g.flags & kWXEGlyphNoUnicode) && WXEIsCJK(g.unit))
    g.flags &= static_cast<ASUns16>(~kWXEGlyphGapBreak);
  // 15: a break inside a code moves to the code's last unit.
  if (n.codeLength == 0 && (g.flags & kWXEGlyphBreak)) {
    // If one code yields "f" and "i", a break found after "f" must move to "i", or the word would
    // end in the middle of the code.
    n.flags |= g.flags & (kWXEGlyphBreak | kWXEGlyphSpaceFollows);
    g.flags &= static_cast<ASUns16>(~kWXEGlyphBreak);
  }
  // 16: what lies between a joining hyphen and the next word is absorbed.
  if ((g.flags & kWXEGlyphLineEndHyphen) && hasS && !(nc.run == sc.run && nc.index == sc.index)) {
    WXEGlyphCursor t = nc;
    do {
      WXEGlyphRec& m = WXECursorGlyph(t);
      // The absorbed glyphs hand their flags to the hyphen. The mask lets the break bit through,
      // which is why it is cleared after the loop.
      g.flags |= m.flags & 0xE3B7;
      Merge(m);
    } while (WXECursorNext(&t) && !(t.run == sc.run && t.index == sc.index));
    g.flags &= static_cast<ASUns16>(~kWXEGlyphBreak);
  }
  return 1;
}

// Moves the line's cursor glyph by glyph until a word ends and returns true with that glyph in
// *end. False means that more of the line is needed or that the line is used up.
ASBool WXELineScan(PDWordFinder f, ASBool final, WXEGlyphCursor* end) {
  WXELineState* line = f->lineState;
  if (!line->firstRun || (line->flags & kWXELineConsumed)) return false;
  if (!line->cursorRun) {
    line->cursorRun = line->firstRun;
    line->cursorGlyph = line->firstGlyph;
  }
  // A non-final call does not clear the flag, so it keeps returning at once while the flag is set.
  if ((line->flags & kWXELineWaiting) && !final) return false;
  line->flags &= static_cast<ASUns16>(~kWXELineWaiting);
  // Must come before the cursor is copied: reordering releases runs and may replace the one under
  // the cursor.
  if (final && f->bidiPending) {
    if (line->bidiSpanStart) WXEBidiProcessSpan(f, line->bidiSpanStart);
    line->bidiSpanStart = nullptr;
    line->bidiSpanRuns = 0;
    f->bidiPending = 0;
  }
  WXEGlyphCursor c{line->cursorRun, line->cursorGlyph};
  // A cursor behind its run's last glyph stands before the next run's first.
  if (c.index >= c.run->count) {
    WXEGlyphCursor t{c.run, c.run->count - 1};
    if (c.run->count < 1 || !WXECursorNext(&t)) {
      if (!final) return false;
      line->flags |= kWXELineConsumed;
      return false;
    }
    c = t;
  }
  for (;;) {
    const ASInt32 decided = WXEBreakDecide(final, f, &c);
    // Stored before the result is acted on, so a wait resumes at this glyph.
    line->cursorRun = c.run;
    line->cursorGlyph = c.index;
    if (!decided) {
      if (line->flags & kWXELineWaiting) return false;
      // The retry comes to an end because a 0 without the waiting flag has merged one more glyph.
      continue;
    }
    const WXEGlyphRec& g = WXECursorGlyph(c);
    // The stored cursor still stands on this glyph, so the next call begins by deciding it again
    // unless the caller has moved it on.
    if ((g.flags & kWXEGlyphBreak) && !(g.flags & (kWXEGlyphWhite | kWXEGlyphMerged))) {
      *end = c;
      return true;
    }
    WXEGlyphCursor next = c;
    if (!WXECursorNext(&next)) {
      // One past the last glyph: the state that the index check above resolves once another run
      // has been linked.
      line->cursorGlyph = c.index + 1;
      if (!final) return false;
      line->flags |= kWXELineConsumed;
      *end = c;
      return true;
    }
    c = next;
  }
}
