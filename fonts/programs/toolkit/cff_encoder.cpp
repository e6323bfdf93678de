// The CFF writer's glyph callbacks: one glyph's callback sequence becomes a compact Type 2
// charstring, with the path compacted into the alternating operators, small defects repaired
// and counted, and the hints sorted, re-encoded and masked. The finished charstring goes to the
// temporary stream and the glyph to the current font.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "fonts/programs/toolkit/cff_writer_private.h"

namespace {

// Turns one glyph's callbacks into a Type 2 charstring and stores it. EncBegin resets the encoder;
// path callbacks turn absolute points into deltas and hold back one pending operator, which later
// calls may extend before Flush writes it to e->body. Stems go into one sorted list, and each hint
// group keeps a mask by stem id and the body position where it starts. Final stem positions are
// known only at the end, so Assemble then joins stems, masks and slices of the body in e->out.
// StoreGlyph checks limits, writes the result to the temporary stream and records the glyph.
enum : int32_t {
  kOpHStem = 1,
  kOpVStem = 3,
  kOpVMoveTo = 4,
  kOpRLineTo = 5,
  kOpHLineTo = 6,
  kOpVLineTo = 7,
  kOpRRCurveTo = 8,
  kOpEndChar = 14,
  kOpHStemHM = 18,
  kOpHintMask = 19,
  kOpCntrMask = 20,
  kOpRMoveTo = 21,
  kOpHMoveTo = 22,
  kOpVStemHM = 23,
  kOpRCurveLine = 24,
  kOpRLineCurve = 25,
  kOpVVCurveTo = 26,
  kOpHHCurveTo = 27,
  kOpVHCurveTo = 30,
  kOpHVCurveTo = 31,
  kOpDotSection = 0xC00,
  kOpHFlex = 0xC22,
  kOpFlex = 0xC23,
  kOpHFlex1 = 0xC24,
  kOpFlex1 = 0xC25,
};

// These index both e->reports and kReportTexts. A new kind needs its text at the same place in the
// table and room in kCFFReportKinds.
enum : int32_t {
  kReportNoMoveTo = 0,
  kReportTrailingMoveTo = 1,
  kReportMoveSequence = 2,
  kReportNegativeHint = 3,
  kReportDuplicateHintSubs = 4,
  kReportUnhinted = 5,
  kReportStemOverflow = 6,
  kReportHintOverlap = 7,
  kReportAllHintSubsRemoved = 8,
  kReportConsecutiveHintSubs = 9,
  kReportUnusedHints = 10,
  kReportNonPerpendicularFlex = 11,
  kReportSuspectFlex = 12,
  kReportDuplicateGlyph = 13,
  kReportDifferentGlyph = 14,
};

const char* const kReportTexts[kCFFReportKinds] = {
    "no initial moveto (inserted)",
    "moveto preceeds closepath (discarded)",
    "moveto sequence (collapsed)",
    "negative hint (reversed)",
    "duplicate hintsubs (discarded)",
    "unhinted",
    "stem list overflow (discarded)",
    "hint overlap",
    "all hintsubs removed (fixupmap enabled)",
    "consecutive hintsubs (discarded)",
    "unused hints",
    "non-perpendicular flex",
    "suspect flex args",
    "glyph skipped - duplicate of glyph in font",
    "glyph skipped - same name, different charstring as glyph in font",
};

// Relies on CFFEncoderInit having put the writer itself into direct_ctx.
CFFWriterCtx* Writer(GlyphCallbacks* cb) { return static_cast<CFFWriterCtx*>(cb->direct_ctx); }

void Count(CFFEncoder* e, int32_t kind) {
  // Stops at 65535 instead of wrapping to 0, which Report would take for nothing to tell. The flag
  // set below lets Report return at once for a glyph without findings.
  if (e->reports[kind] != UINT16_MAX) ++e->reports[kind];
  e->state |= kEncCounted;
}

void WriteOp(GrowArray* out, int32_t op) {
  // Two-byte operators are held as 0xC00 plus their second byte, so kOpFlex, 0xC23, is written as
  // 12 35.
  if (op >= 0xC00) {
    CFFByte(out, 12);
    CFFByte(out, op & 0xFF);
  } else {
    CFFByte(out, op);
  }
}

// 16.16 fixed point after the 255 marker.
void WriteFixed(GrowArray* out, int32_t fixed) {
  // The bytes go out highest first, taken from an unsigned copy so that the shifts are plain for
  // negative values too. 1.5 is 0x00018000 and becomes 255 0 1 128 0.
  const uint32_t u = static_cast<uint32_t>(fixed);
  const uint8_t b[5] = {255, uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
  CFFAppend(out, b, 5);
}

void WriteNumber(CFFEncoder* e, GrowArray* out, float v) {
  // A number that cannot be written does not stop the glyph here. The flag stays set until the
  // next EncBegin, and StoreGlyph refuses the whole charstring because of it.
  if (!CFFCharstringNumber(out, v)) e->outOfRange = true;
}

void Flush(CFFEncoder* e) {
  // 0 stands for nothing pending; no operator in the list above has that value. Code that writes
  // to e->body directly must flush first, or the held operator would land after it.
  if (e->pendingOp == 0) return;
  for (int32_t i = 0; i < e->count; ++i) WriteNumber(e, &e->body, e->operands[i]);
  WriteOp(&e->body, e->pendingOp);
  e->pendingOp = 0;
  e->count = 0;
}

void Start(CFFEncoder* e, int32_t op, const float* v, int32_t n) {
  Flush(e);
  e->pendingOp = op;
  std::memcpy(e->operands, v, sizeof(float) * static_cast<size_t>(n));
  e->count = n;
}

// Appends to the pending operator when it is op and the operands fit.
bool Extend(CFFEncoder* e, int32_t op, const float* v, int32_t n) {
  // All n operands fit or none are taken, so a segment is not split between two operators.
  if (e->pendingOp != op || e->count + n > kCFFMaxOperands) return false;
  std::memcpy(e->operands + e->count, v, sizeof(float) * static_cast<size_t>(n));
  e->count += n;
  return true;
}

void ExtendOrStart(CFFEncoder* e, int32_t op, const float* v, int32_t n) {
  if (!Extend(e, op, v, n)) Start(e, op, v, n);
}

bool IsMoveTo(int32_t op) { return op == kOpRMoveTo || op == kOpHMoveTo || op == kOpVMoveTo; }

void MoveTo(CFFEncoder* e, float x, float y) {
  // Two moves with nothing drawn between them become one. From (0,0), moves to (10,10) and then
  // (30,10) leave a single rmoveto 30 10, because the delta is taken again from the point before
  // the first move.
  if (IsMoveTo(e->pendingOp)) {
    // The earlier point is given up; the move starts where that one started.
    e->x = e->moveFromX;
    e->y = e->moveFromY;
    e->pendingOp = 0;
    e->count = 0;
    Count(e, kReportMoveSequence);
  } else if (e->pendingOp == kOpDotSection) {
    // A dotsection directly before a move is dropped. Its operand count is already 0, so clearing
    // the operator is enough.
    e->pendingOp = 0;
  }
  Flush(e);
  e->moveFromX = e->x;
  e->moveFromY = e->y;
  const float dx = x - e->x, dy = y - e->y;
  // A move of no length takes this branch and is written as vmoveto 0, so a contour still gets the
  // moveto it has to begin with.
  if (dx == 0) {
    Start(e, kOpVMoveTo, &dy, 1);
  } else if (dy == 0) {
    Start(e, kOpHMoveTo, &dx, 1);
  } else {
    const float v[2] = {dx, dy};
    Start(e, kOpRMoveTo, v, 2);
  }
  e->x = x;
  e->y = y;
  // StemTo reads this flag too: stems that come after it are hint substitution and no longer the
  // glyph's opening hints.
  e->state |= kEncPathStarted;
}

void EnsurePath(CFFEncoder* e) {
  // The inserted move goes to the origin, where EncBegin put the pen. MoveTo sets the flag, so
  // this happens once per glyph at most.
  if (e->state & kEncPathStarted) return;
  MoveTo(e, 0, 0);
  Count(e, kReportNoMoveTo);
}

// Next direction an h/v line alternation expects: true horizontal.
bool LineExpectsHorizontal(const CFFEncoder* e) {
  // hlineto begins horizontally and vlineto vertically, and the direction changes with each
  // operand. After one operand, hlineto expects a vertical line and vlineto a horizontal one. The
  // answer has meaning only while one of these two is pending.
  return (e->pendingOp == kOpHLineTo) == (e->count % 2 == 0);
}
// Next start a curve alternation expects: true horizontal; false also when it cannot grow.
bool CurveExpectsHorizontal(const CFFEncoder* e) {
  // Each curve takes four operands, and its end direction is the start direction of the next.
  // After one curve, hvcurveto expects a vertical start; after two, a horizontal one again.
  return (e->pendingOp == kOpHVCurveTo) == ((e->count / 4) % 2 == 0);
}
bool CurveAlternation(const CFFEncoder* e) {
  return (e->pendingOp == kOpHVCurveTo || e->pendingOp == kOpVHCurveTo) && e->count % 4 == 0;
}

// Adds a curve to an h/v alternation that expects this start, else starts one; a diagonal end
// (odd final operand) closes it.
void AlternatingCurve(CFFEncoder* e, bool horizontalStart, const float* v, int32_t n) {
  const bool fits = CurveAlternation(e) && CurveExpectsHorizontal(e) == horizontalStart &&
                    e->count + n <= kCFFMaxOperands;
  if (fits) {
    std::memcpy(e->operands + e->count, v, sizeof(float) * static_cast<size_t>(n));
    e->count += n;
  } else {
    Start(e, horizontalStart ? kOpHVCurveTo : kOpVHCurveTo, v, n);
  }
  // The fifth operand is allowed only on the last curve of the operator. Flushing now keeps later
  // curves from being appended behind it.
  if (n == 5) Flush(e);
}

void HintGroupOpen(CFFWriterCtx* w);

template <class Body>
void Guarded(CFFWriterCtx* w, Body&& body) {
  ToolkitGuard(&w->common, body);
}

// ---- Callbacks ---------------------------------------------------------------------------------

int EncBegin(GlyphCallbacks* cb, GlyphInfo* info) {
  CFFWriterCtx* w = Writer(cb);
  CFFEncoder* e = &w->enc;
  const bool duplicates = (w->flags & kCFFWriteDuplicates) != 0;
  // With kCFFWriteDuplicates, the two duplicate codes describe how the previous glyph ended and
  // are cleared here. Other errors persist and fail every glyph that follows.
  if (w->common.err != 0) {
    if (!duplicates) return kGlyphFail;
    if (w->common.err != kCFFWriteSameCharstring && w->common.err != kCFFWriteOtherCharstring)
      return kGlyphFail;
    w->common.err = 0;
  }
  if (CFFCurrentFont(w) == nullptr || CFFCurrentFont(w)->ended) return kGlyphFail;
  if (!duplicates && (info->flags & kGlyphParsed)) return kGlyphSkip;
  // A glyph not identified by CID needs a name, which Report also prints.
  if ((info->flags & kGlyphByCID) == 0 && (info->gname.ptr == nullptr || info->gname.ptr[0] == 0))
    return kGlyphFail;
  const int32_t code = ToolkitGuard(&w->common, [&] {
    e->state = 0;
    e->pendingOp = 0;
    e->count = 0;
    e->x = e->y = e->moveFromX = e->moveFromY = 0;
    e->width = 0;
    e->body.count = 0;
    e->stemCount = 0;
    e->nextStemId = 0;
    e->counters.count = 0;
    e->groups.count = 0;
    // Group 0 must exist from the start, at body position 0 and with an empty mask: StemTo and
    // HintGroupOpen take the last group without checking for one.
    CFFPush(&e->groups, CFFHintGroup{});
    e->seac = false;
    std::memset(e->reports, 0, sizeof e->reports);
    e->outOfRange = false;
    e->info = info;
  });
  if (code != 0) return kGlyphFail;
  cb->info = info;
  return kGlyphParse;
}

// The width does not go into the body. StoreGlyph checks its range and passes it on with the
// glyph, and leaves room for it in front of the charstring.
void EncWidth(GlyphCallbacks* cb, float width) { Writer(cb)->enc.width = width; }

void EncMove(GlyphCallbacks* cb, float x, float y) {
  CFFWriterCtx* w = Writer(cb);
  Guarded(w, [&] { MoveTo(&w->enc, x, y); });
}

void EncLine(GlyphCallbacks* cb, float x, float y) {
  CFFWriterCtx* w = Writer(cb);
  CFFEncoder* e = &w->enc;
  Guarded(w, [&] {
    EnsurePath(e);
    const float dx = x - e->x, dy = y - e->y;
    const bool alternation = e->pendingOp == kOpHLineTo || e->pendingOp == kOpVLineTo;
    if (dx == 0 || dy == 0) {
      // A line of no length counts as vertical and is kept with operand 0.
      const bool horizontal = dx != 0;
      const float d = horizontal ? dx : dy;
      if (!(alternation && LineExpectsHorizontal(e) == horizontal &&
            Extend(e, e->pendingOp, &d, 1)))
        Start(e, horizontal ? kOpHLineTo : kOpVLineTo, &d, 1);
    } else {
      const float v[2] = {dx, dy};
      // A pending rrcurveto can take one line at its end if it becomes rcurveline: 6 curve
      // operands and 2 for the line make 8. The line must come last, so the operator is flushed at
      // once.
      if (e->pendingOp == kOpRRCurveTo && e->count + 2 <= kCFFMaxOperands) {
        std::memcpy(e->operands + e->count, v, sizeof v);
        e->count += 2;
        e->pendingOp = kOpRCurveLine;
        Flush(e);
      } else {
        ExtendOrStart(e, kOpRLineTo, v, 2);
      }
    }
    e->x = x;
    e->y = y;
  });
}

void CurveTo(CFFEncoder* e, float x1, float y1, float x2, float y2, float x3, float y3) {
  EnsurePath(e);
  // The deltas are taken before the pen moves to the end point below. The branches then look for
  // zero parts in the first and last of the three vectors, which the shorter operators leave out.
  const float dx1 = x1 - e->x, dy1 = y1 - e->y;
  const float dx2 = x2 - x1, dy2 = y2 - y1;
  const float dx3 = x3 - x2, dy3 = y3 - y2;
  e->x = x3;
  e->y = y3;
  if (dx1 == 0 && dy3 == 0) {
    const float v[4] = {dy1, dx2, dy2, dx3};
    AlternatingCurve(e, false, v, 4);
  } else if (dy1 == 0 && dx3 == 0) {
    const float v[4] = {dx1, dx2, dy2, dy3};
    AlternatingCurve(e, true, v, 4);
  } else if (dx1 == 0 && dx3 != 0 && dy3 != 0) {
    const float v[5] = {dy1, dx2, dy2, dx3, dy3};
    AlternatingCurve(e, false, v, 5);
  } else if (dy1 == 0 && dx3 != 0 && dy3 != 0) {
    // With a diagonal end the extra part comes last: dx3 after a horizontal start, dy3 after a
    // vertical one.
    const float v[5] = {dx1, dx2, dy2, dy3, dx3};
    AlternatingCurve(e, true, v, 5);
  } else if (dx1 == 0 && dx3 == 0) {
    const float v[4] = {dy1, dx2, dy2, dy3};
    // This may also extend a vvcurveto that began with an extra dx1, since further curves simply
    // add four operands each.
    ExtendOrStart(e, kOpVVCurveTo, v, 4);
  } else if (dy1 == 0 && dy3 == 0) {
    const float v[4] = {dx1, dx2, dy2, dx3};
    ExtendOrStart(e, kOpHHCurveTo, v, 4);
  } else if (dy3 == 0 && dx3 != 0) {
    // Here dx1 and dy1 are both nonzero. The extra dy1 is allowed only in front of the first
    // curve, so a new hhcurveto must start, which later curves with horizontal ends may extend.
    const float v[5] = {dy1, dx1, dx2, dy2, dx3};
    Start(e, kOpHHCurveTo, v, 5);
  } else if (dx3 == 0) {
    // A last vector that is zero in both parts lands here as well, and dy3 is then written as 0.
    const float v[5] = {dx1, dy1, dx2, dy2, dy3};
    Start(e, kOpVVCurveTo, v, 5);
  } else {
    const float v[6] = {dx1, dy1, dx2, dy2, dx3, dy3};
    // The counterpart of rcurveline: pending lines take one general curve as their end and become
    // rlinecurve, which is complete and flushed.
    if (e->pendingOp == kOpRLineTo && e->count + 6 <= kCFFMaxOperands) {
      std::memcpy(e->operands + e->count, v, sizeof v);
      e->count += 6;
      e->pendingOp = kOpRLineCurve;
      Flush(e);
    } else {
      ExtendOrStart(e, kOpRRCurveTo, v, 6);
    }
  }
}

void EncCurve(GlyphCallbacks* cb, float x1, float y1, float x2, float y2, float x3, float y3) {
  CFFWriterCtx* w = Writer(cb);
  Guarded(w, [&] { CurveTo(&w->enc, x1, y1, x2, y2, x3, y3); });
}

void EncFlex(GlyphCallbacks* cb, float depth, float pt[12]) {
  CFFWriterCtx* w = Writer(cb);
  CFFEncoder* e = &w->enc;
  Guarded(w, [&] {
    EnsurePath(e);
    // The flex is written straight to the body, so the pending operator has to go out first.
    Flush(e);
    const float sx = e->x, sy = e->y;
    float d[12];
    float px = sx, py = sy;
    for (int32_t i = 0; i < 6; ++i) {
      // Each point becomes relative to the point before it, the first one to the pen position.
      d[2 * i] = pt[2 * i] - px;
      d[2 * i + 1] = pt[2 * i + 1] - py;
      px = pt[2 * i];
      py = pt[2 * i + 1];
    }
    e->x = pt[10];
    e->y = pt[11];
    float v[13];
    int32_t n = 0;
    int32_t op = kOpFlex;
    const bool endY = pt[11] == sy, endX = pt[10] == sx;
    // The shorter flex operators imply a depth of 50. Both horizontal forms also need the end at
    // the starting height and the second, third and fourth points at one height, so the omitted
    // vertical deltas can be worked out by a reader.
    if (depth == 50 && endY && pt[3] == pt[5] && pt[5] == pt[7]) {
      if (pt[1] == sy && pt[9] == sy) {
        const float h[7] = {d[0], d[2], d[3], d[4], d[6], d[8], d[10]};
        std::memcpy(v, h, sizeof h);
        n = 7;
        op = kOpHFlex;
      } else {
        const float h[9] = {d[0], d[1], d[2], d[3], d[4], d[6], d[8], d[9], d[10]};
        std::memcpy(v, h, sizeof h);
        n = 9;
        op = kOpHFlex1;
      }
    } else if (depth == 50 && (endY || endX)) {
      // flex1 leaves a reader to decide whether its last operand is x or y: x if the fifth point
      // lies farther from the start in x than in y. From (0,0) with fifth point (90,2) and end
      // (100,0), the test holds and 10 is written. With fifth point (2,90), that 10 would be read
      // as y, so the full flex is used.
      const float ax = std::fabs(pt[8] - sx), ay = std::fabs(pt[9] - sy);
      const bool ok = endY ? ax > ay : ay >= ax;
      if (ok) {
        std::memcpy(v, d, sizeof(float) * 10);
        v[10] = endY ? d[10] : d[11];
        n = 11;
        op = kOpFlex1;
      } else {
        Count(e, kReportNonPerpendicularFlex);
      }
    } else if (depth == 50) {
      Count(e, kReportSuspectFlex);
    }
    // No short form applied, including the two counted cases above: all twelve deltas and the
    // depth are written.
    if (n == 0) {
      std::memcpy(v, d, sizeof d);
      v[12] = depth;
      n = 13;
    }
    for (int32_t i = 0; i < n; ++i) WriteNumber(e, &e->body, v[i]);
    WriteOp(&e->body, op);
  });
}

void EncGenOp(GlyphCallbacks* cb, int cnt, float* args, int op) {
  CFFWriterCtx* w = Writer(cb);
  CFFEncoder* e = &w->enc;
  Guarded(w, [&] {
    // Writes nothing. Clearing the flag makes the next counter stem open a new counter group.
    if (op == kGenOpEmptyCounterMask) {
      e->state &= ~kEncCounterOpen;
      return;
    }
    Flush(e);
    if (op == kGenOpDotsection) {
      // Held back and not written, so that MoveTo can drop it when no drawing comes between.
      e->pendingOp = kOpDotSection;
      e->count = 0;
      return;
    }
    for (int i = 0; i < cnt && args != nullptr; ++i) WriteNumber(e, &e->body, args[i]);
    WriteOp(&e->body, op);
  });
}

void EncSeac(GlyphCallbacks* cb, float adx, float ady, int bchar, int achar) {
  CFFEncoder* e = &Writer(cb)->enc;
  // Kept aside until StoreGlyph, which writes the four values directly before endchar, the form in
  // which Type 2 expresses an accented character.
  e->seac = true;
  e->seacArgs[0] = adx;
  e->seacArgs[1] = ady;
  e->seacArgs[2] = float(bchar);
  e->seacArgs[3] = float(achar);
}

// ---- Hints -------------------------------------------------------------------------------------

int CompareStem(const CFFStem& a, float lo, float hi, int32_t vertical) {
  // Horizontal stems sort before vertical ones, then by lower and by upper edge. Masks in a
  // charstring number stems in the order they are written, so a place in this order is also a bit
  // number.
  const int32_t av = a.flags & kStemVertical;
  if (av != vertical) return av < vertical ? -1 : 1;
  if (a.lo != lo) return a.lo < lo ? -1 : 1;
  if (a.hi != hi) return a.hi < hi ? -1 : 1;
  return 0;
}

// Bit 0 is the highest bit of the first byte, as hintmask expects; bit 9 is 0x40 in the second
// byte.
void SetBit(uint8_t* mask, int32_t bit) { mask[bit >> 3] |= uint8_t(0x80 >> (bit & 7)); }
bool Bit(const uint8_t* mask, int32_t bit) { return (mask[bit >> 3] & (0x80 >> (bit & 7))) != 0; }

void HintGroupOpen(CFFWriterCtx* w) {
  CFFEncoder* e = &w->enc;
  // Only after flushing does e->body.count give the place where the new mask belongs.
  Flush(e);
  CFFHintGroup* last = CFFAt<CFFHintGroup>(e->groups, e->groups.count - 1);
  e->state |= kEncHintSubst;
  // Nothing was written since the last group began, so that group is emptied and used again. Its
  // stems remain in the stem list, and Assemble may later count them as unused hints.
  if (e->body.count == last->bodyPos) {
    std::memset(last->mask, 0, sizeof last->mask);
    Count(e, kReportConsecutiveHintSubs);
    return;
  }
  CFFHintGroup group{};
  group.bodyPos = e->body.count;
  CFFPush(&e->groups, group);
}

void StemTo(CFFWriterCtx* w, int flags, float e0, float e1) {
  CFFEncoder* e = &w->enc;
  const bool counter = (flags & (kStemCounter | kStemCounterTriple)) != 0;
  if (!counter) {
    // Before any drawing, stems belong to group 0 unless new hints are asked for when some already
    // exist. Once drawing has begun, even the first stem opens a group, so group 0 stays empty for
    // the part drawn without hints.
    if ((e->state & kEncPathStarted) == 0) {
      if ((flags & kStemNewHints) && e->stemCount > 0) HintGroupOpen(w);
    } else if ((flags & kStemNewHints) || e->stemCount == 0) {
      HintGroupOpen(w);
    }
  } else if ((flags & kStemNewCounters) || e->counters.count == 0 ||
             (e->state & kEncCounterOpen) == 0) {
    CFFPush(&e->counters, CFFHintGroup{});
    e->state |= kEncCounterOpen;
  }
  if (e1 < e0) {
    const float width = e1 - e0;
    // Widths of -20 and -21 mark edge hints, whose negative sign carries meaning, so they keep
    // their order. Other negative stems are turned around and counted.
    if (width != -20 && width != -21) {
      std::swap(e0, e1);
      Count(e, kReportNegativeHint);
    }
  }
  const int32_t vertical = flags & kStemVertical;
  int32_t pos = 0;
  while (pos < e->stemCount && CompareStem(e->stems[pos], e0, e1, vertical) < 0) ++pos;
  int32_t id = -1;
  // A stem already listed is shared, not added again, and keeps its id; use by a counter group is
  // noted on it.
  if (pos < e->stemCount && CompareStem(e->stems[pos], e0, e1, vertical) == 0) {
    id = e->stems[pos].id;
    if (counter) e->stems[pos].flags |= kCFFStemCounter;
  }
  // A hint stem may differ slightly from a counter stem. If both edges lie within 2 units of a
  // neighbouring counter stem, that stem is used: 101 to 149 takes the id of 100 to 150. The list
  // is sorted, so only the places on either side of the insertion point are tried.
  if (id < 0 && !counter && (w->flags & kCFFWriteHintsAsIs) == 0 && e->counters.count > 0) {
    for (int32_t n : {pos - 1, pos}) {
      if (n < 0 || n >= e->stemCount) continue;
      const CFFStem& s = e->stems[n];
      if ((s.flags & kCFFStemCounter) && (s.flags & kStemVertical) == vertical &&
          std::fabs(s.lo - e0) <= 2 && std::fabs(s.hi - e1) <= 2) {
        id = s.id;
        break;
      }
    }
  }
  if (id < 0) {
    if (e->stemCount < kCFFMaxStems) {
      std::memmove(e->stems + pos + 1, e->stems + pos,
                   sizeof(CFFStem) * static_cast<size_t>(e->stemCount - pos));
      // Ids follow arrival and do not change, while later insertions move stems about in the list.
      // Group masks use ids for that reason, and WriteMask translates them at the end.
      id = e->nextStemId++;
      e->stems[pos] = CFFStem{e0, e1, id, vertical | (counter ? kCFFStemCounter : 0)};
      ++e->stemCount;
    } else {
      // With the list full, the stem is dropped and its group uses the stem at the insertion
      // point, or the last one if that point lies past the end.
      id = e->stems[std::min(pos, e->stemCount - 1)].id;
      Count(e, kReportStemOverflow);
    }
  }
  uint8_t* mask = counter ? CFFAt<CFFHintGroup>(e->counters, e->counters.count - 1)->mask
                          : CFFAt<CFFHintGroup>(e->groups, e->groups.count - 1)->mask;
  SetBit(mask, id);
}

void EncStem(GlyphCallbacks* cb, int flags, float edge0, float edge1) {
  CFFWriterCtx* w = Writer(cb);
  Guarded(w, [&] { StemTo(w, flags, edge0, edge1); });
}

// Edge in hundredths, rounded half away from zero.
int64_t Hundredths(double v) { return static_cast<int64_t>(std::llround(v * 100)); }

void WriteHundredths(CFFEncoder* e, GrowArray* out, int64_t h) {
  if (h % 100 == 0) {
    WriteNumber(e, out, float(h / 100));
    return;
  }
  // Whole units count 65536 each and hundredths 655.36: 1050 gives 655360 + 32768 = 688128, which
  // is 10.5. Division and remainder truncate toward zero, so -1050 gives the same value negated.
  const int64_t fixed = (h / 100) * 65536 + std::llround(double(h % 100) * 655.36);
  if (fixed < INT32_MIN || fixed > INT32_MAX) {
    e->outOfRange = true;
    return;
  }
  WriteFixed(out, static_cast<int32_t>(fixed));
}

// Stem operators of one direction in runs of at most 23 pairs; the last operator is left out
// when omitLast.
void WriteStems(CFFWriterCtx* w, bool vertical, int32_t op, bool omitLast) {
  CFFEncoder* e = &w->enc;
  const bool asIs = (w->flags & kCFFWriteHintsAsIs) != 0;
  int32_t pairs = 0;
  double prev = 0;
  int64_t prevH = 0;
  int32_t total = 0, written = 0;
  for (int32_t i = 0; i < e->stemCount; ++i)
    if (((e->stems[i].flags & kStemVertical) != 0) == vertical) ++total;
  for (int32_t i = 0; i < e->stemCount; ++i) {
    const CFFStem& s = e->stems[i];
    if (((s.flags & kStemVertical) != 0) != vertical) continue;
    // As-is hints round each edge first and subtract afterwards; the other way rounds the
    // difference. From an edge at 10.004 to one at 20.006, the first gives 2001 - 1000 = 1001
    // hundredths and the second 1000.
    if (asIs) {
      const int64_t lo = Hundredths(s.lo), hi = Hundredths(s.hi);
      WriteHundredths(e, &e->out, lo - prevH);
      WriteHundredths(e, &e->out, hi - lo);
      prevH = hi;
    } else {
      WriteHundredths(e, &e->out, Hundredths(double(s.lo) - prev));
      WriteHundredths(e, &e->out, Hundredths(double(s.hi) - double(s.lo)));
      prev = s.hi;
    }
    ++written;
    // 23 pairs are 46 operands, which leaves room for the width within the 48 that Type 2 allows.
    // 25 stems come out as runs of 23 and 2. The running edge returns to 0 after each run.
    if (++pairs == 23 || written == total) {
      if (!(written == total && omitLast)) WriteOp(&e->out, op);
      pairs = 0;
      prev = 0;
      prevH = 0;
    }
  }
}

void WriteMask(CFFEncoder* e, int32_t op, const uint8_t* idMask, const int32_t* position) {
  uint8_t sorted[kCFFMaskBytes] = {};
  // Translates id bits into position bits. If a vertical stem came first (id 0) and a horizontal
  // one second (id 1), the vertical one is written second, and its mask 0x80 becomes 0x40.
  for (int32_t id = 0; id < e->nextStemId; ++id)
    if (Bit(idMask, id)) SetBit(sorted, position[id]);
  WriteOp(&e->out, op);
  // The mask length follows from the total number of stems in both directions, which a reader
  // counts itself: 9 stems take 2 bytes.
  CFFAppend(&e->out, sorted, (e->stemCount + 7) / 8);
}

// Two selected stems of one direction that overlap.
void CheckOverlap(CFFEncoder* e, const uint8_t* idMask) {
  const CFFStem* previous = nullptr;
  for (int32_t i = 0; i < e->stemCount; ++i) {
    const CFFStem& s = e->stems[i];
    if (!Bit(idMask, s.id)) continue;
    // The list is sorted, so each selected stem is compared with the selected one before it. Stems
    // that merely touch, such as 0 to 20 and 20 to 40, count as overlapping.
    if (previous != nullptr && (previous->flags & kStemVertical) == (s.flags & kStemVertical) &&
        !(s.lo > previous->hi))
      Count(e, kReportHintOverlap);
    previous = &s;
  }
}

// Stems, masks and the body with its hintmasks into e->out.
void Assemble(CFFWriterCtx* w) {
  CFFEncoder* e = &w->enc;
  const bool messages = w->common.messages != nullptr;
  uint8_t all[kCFFMaskBytes] = {};
  int32_t position[kCFFMaxStems];
  for (int32_t i = 0; i < e->stemCount; ++i) {
    SetBit(all, e->stems[i].id);
    position[e->stems[i].id] = i;
  }
  const int32_t groupCount = e->groups.count;
  auto group = [&](int32_t i) { return CFFAt<CFFHintGroup>(e->groups, i); };
  // Substitution is needed only if the mask changes somewhere between neighbouring groups; groups
  // that all select the same stems need no hintmask.
  bool subst = false;
  for (int32_t i = 1; i < groupCount; ++i)
    if (std::memcmp(group(i)->mask, group(i - 1)->mask, kCFFMaskBytes) != 0) subst = true;
  if (e->stemCount == 0) {
    subst = false;
    // A glyph that draws nothing, such as a space, is not reported as unhinted.
    if (e->state & kEncPathStarted) Count(e, kReportUnhinted);
  } else if (!subst) {
    // Without a hintmask every listed stem applies. If the common mask lacks some of them, they
    // are counted as unused.
    if (std::memcmp(group(0)->mask, all, kCFFMaskBytes) != 0)
      Count(e, kReportUnusedHints);
    else if (groupCount > 1)
      Count(e, kReportAllHintSubsRemoved);
    if (messages) CheckOverlap(e, all);
  }
  const bool counters = e->counters.count > 0 && e->stemCount > 0;
  // All stems are active until the first hintmask, so an opening mask is needed only when group 0
  // selects fewer.
  bool initialMask = subst && std::memcmp(group(0)->mask, all, kCFFMaskBytes) != 0;
  if (initialMask && (w->flags & kCFFWriteReducedTop)) {
    for (int32_t i = 1; i < groupCount; ++i) {
      if (std::memcmp(group(i)->mask, group(i - 1)->mask, kCFFMaskBytes) == 0) continue;
      if (group(i)->bodyPos == 0) initialMask = false;
      break;
    }
  }
  bool maskAtStart = counters || initialMask;
  if (subst && !maskAtStart) {
    for (int32_t i = 1; i < groupCount && group(i)->bodyPos == 0; ++i)
      if (std::memcmp(group(i)->mask, group(i - 1)->mask, kCFFMaskBytes) != 0) maskAtStart = true;
  }
  const bool hm = subst || counters;
  bool anyVertical = false;
  for (int32_t i = 0; i < e->stemCount; ++i)
    if (e->stems[i].flags & kStemVertical) anyVertical = true;
  WriteStems(w, false, hm ? kOpHStemHM : kOpHStem, false);
  // Type 2 lets vstemhm be left out directly before a mask operator, which then takes the waiting
  // operands as vertical stems. Without vertical stems nothing is left out, and the horizontal
  // operator stays in place.
  WriteStems(w, true, hm ? kOpVStemHM : kOpVStem, maskAtStart && anyVertical);
  if (counters)
    for (int32_t i = 0; i < e->counters.count; ++i)
      WriteMask(e, kOpCntrMask, CFFAt<CFFHintGroup>(e->counters, i)->mask, position);
  if (initialMask) {
    WriteMask(e, kOpHintMask, group(0)->mask, position);
    if (messages) CheckOverlap(e, group(0)->mask);
  }
  const auto* body = static_cast<const uint8_t*>(e->body.data);
  int32_t from = 0;
  if (subst) {
    for (int32_t i = 1; i < groupCount; ++i) {
      const CFFHintGroup* g = group(i);
      // A repeated mask is skipped without moving from, so its part of the body goes out with the
      // next slice. With groups at 0, 12 and 30 and a body of 40 bytes, slices 0-12, 12-30 and
      // 30-40 are written with masks between them.
      if ((w->flags & kCFFWriteHintsAsIs) == 0 &&
          std::memcmp(g->mask, group(i - 1)->mask, kCFFMaskBytes) == 0) {
        Count(e, kReportDuplicateHintSubs);
        continue;
      }
      CFFAppend(&e->out, body + from, g->bodyPos - from);
      from = g->bodyPos;
      WriteMask(e, kOpHintMask, g->mask, position);
      if (messages) CheckOverlap(e, g->mask);
    }
  }
  CFFAppend(&e->out, body + from, e->body.count - from);
}

void Report(CFFWriterCtx* w) {
  CFFEncoder* e = &w->enc;
  if ((e->state & kEncCounted) == 0) return;
  for (int32_t k = 0; k < kCFFReportKinds; ++k) {
    const uint16_t n = e->reports[k];
    if (n == 0 || (k == kReportDuplicateHintSubs && (w->flags & kCFFWriteReportDupHints) == 0))
      continue;
    char times[24] = "";
    // A finding that occurred three times gets the suffix (X3); a single one gets none.
    if (n >= 2) std::snprintf(times, sizeof times, " (X%hu)", n);
    if (e->info->flags & kGlyphByCID)
      ToolkitMessage(&w->common, "%s <cid-%hu>%s", kReportTexts[k], e->info->cid, times);
    else
      ToolkitMessage(&w->common, "%s <%s>%s", kReportTexts[k], e->info->gname.ptr, times);
  }
  // Cleared once told, so the same findings cannot be printed a second time.
  std::memset(e->reports, 0, sizeof e->reports);
  e->state &= ~kEncCounted;
}

void StoreGlyph(CFFWriterCtx* w) {
  CFFEncoder* e = &w->enc;
  ToolkitStreamProcs* stm = &w->common.stm;
  // A move with no drawing after it is discarded before Flush can write it.
  if (IsMoveTo(e->pendingOp)) {
    e->pendingOp = 0;
    e->count = 0;
    Count(e, kReportTrailingMoveTo);
  }
  Flush(e);
  if (e->seac)
    for (float v : e->seacArgs) WriteNumber(e, &e->body, v);
  WriteOp(&e->body, kOpEndChar);
  e->out.count = 0;
  Assemble(w);
  // A width operand may still go in front: 5 bytes at most.
  const bool widthHeld = e->width == std::nearbyint(e->width)
                             ? e->width >= -32768 && e->width <= 32767
                             : e->width > -32768 && e->width < 32768;
  // Checked before anything reaches the stream. With the 5 bytes kept for a width, the charstring
  // may have at most 65530 bytes here.
  if (e->outOfRange || !widthHeld || e->out.count > 65535 - 5) {
    w->common.err = kCFFWriteUnimplemented;
    return;
  }
  // A read has moved the stream position, so writing has to return to the end of the stored
  // charstrings first; otherwise it could overwrite one of them.
  if (w->tempReadSince) {
    if (stm->SeekStream(stm, w->temporary, w->tempEnd) != 0) {
      w->common.err = kCFFWriteTemporary;
      return;
    }
    w->tempReadSince = false;
  }
  const int32_t start = w->tempEnd;
  const size_t n = static_cast<size_t>(e->out.count);
  if (stm->WriteStream(stm, w->temporary, n, static_cast<const char*>(e->out.data)) != n) {
    w->common.err = kCFFWriteTemporary;
    return;
  }
  // The window points at bytes lent by ReadStream, and after a write they are no longer relied on.
  // CFFReadTemporary then has to seek and read again.
  w->window = nullptr;
  const int32_t end = stm->TellStream(stm, w->temporary);
  if (end < 0 || end < start) {
    w->common.err = kCFFWriteTemporary;
    return;
  }
  const int32_t length = end - start;
  // The new charstring is already in the stream when it is compared with the earlier one. For a
  // duplicate, tempEnd does not move, so the next glyph is written over it.
  if (w->flags & kCFFWriteDuplicates) {
    int32_t at = 0, key = 0;
    const int32_t found = CFFFindGlyph(w, e->info, &at, &key);
    if (found >= 0) {
      const CFFSlot* earlier = CFFAt<CFFSlot>(CFFCurrentFont(w)->slots, found);
      w->scratch.count = 0;
      CFFReadTemporary(w, earlier->offset, earlier->length, &w->scratch);
      // Equal lengths are required first, so the byte comparison stays within both buffers.
      const bool same = earlier->length == length &&
                        std::memcmp(w->scratch.data, e->out.data, n) == 0;
      Count(e, same ? kReportDuplicateGlyph : kReportDifferentGlyph);
      // Forces a seek back to tempEnd before the next write, since the stream position is past the
      // discarded bytes or wherever the read ended.
      w->tempReadSince = true;
      w->common.err = same ? kCFFWriteSameCharstring : kCFFWriteOtherCharstring;
      return;
    }
  }
  w->tempEnd = end;
  CFFAddGlyph(w, e->info, e->width, length, start);
}

void EncEnd(GlyphCallbacks* cb) {
  CFFWriterCtx* w = Writer(cb);
  if (w->common.err != 0) return;
  ToolkitGuard(&w->common, [&] {
    // Report comes second because StoreGlyph still adds counts, from the trailing move to the
    // duplicate kinds.
    StoreGlyph(w);
    Report(w);
  });
}

}  // namespace

// Appends v in the form that suits it, or appends nothing and returns false for an infinite value,
// a NaN or one out of range. Whole numbers go through CFFSmallInt and others become 16.16 fixed
// point, rounded half away from zero: 0.1 gives 6553.6 and so 6554.
bool CFFCharstringNumber(GrowArray* out, float v) {
  if (!std::isfinite(v)) return false;
  if (v == std::nearbyint(v)) {
    if (v < -32768 || v > 32767) return false;
    CFFSmallInt(out, static_cast<int32_t>(v));
    return true;
  }
  const double scaled = double(v) * 65536.0;
  const double rounded = scaled < 0 ? -std::floor(-scaled + 0.5) : std::floor(scaled + 0.5);
  if (rounded < double(INT32_MIN) || rounded > double(INT32_MAX)) return false;
  WriteFixed(out, static_cast<int32_t>(rounded));
  return true;
}

// Appends n bytes of the temporary stream to out through a window on the last block read. Failures
// leave through CFFWRaise, so calls must run under ToolkitGuard.
void CFFReadTemporary(CFFWriterCtx* w, int32_t offset, int32_t n, GrowArray* out) {
  ToolkitStreamProcs* stm = &w->common.stm;
  while (n > 0) {
    if (w->window == nullptr || offset < w->windowOffset ||
        offset >= w->windowOffset + w->windowLength) {
      // If the wanted byte comes right after the window, the stream already stands there and the
      // seek is saved. This holds because StoreGlyph gives up the window whenever it writes.
      const bool follows = w->window != nullptr && offset == w->windowOffset + w->windowLength;
      if (!follows && stm->SeekStream(stm, w->temporary, offset) != 0) {
        w->window = nullptr;
        CFFWRaise(w, kCFFWriteTemporary);
      }
      char* bytes = nullptr;
      const size_t got = stm->ReadStream(stm, w->temporary, &bytes);
      // Set even if the read fails, so that the next write seeks before it trusts the stream
      // position.
      w->tempReadSince = true;
      if (got == 0 || bytes == nullptr || got > INT32_MAX) {
        w->window = nullptr;
        CFFWRaise(w, kCFFWriteTemporary);
      }
      w->window = bytes;
      w->windowOffset = offset;
      w->windowLength = static_cast<int32_t>(got);
    }
    const int32_t at = offset - w->windowOffset;
    // The stream chooses the block size, so a request may span several windows. With a window of
    // 50 bytes at 100, reading 30 bytes from 140 takes 10 here and 20 from the next block.
    const int32_t take = std::min(n, w->windowLength - at);
    CFFAppend(out, w->window + at, take);
    offset += take;
    n -= take;
  }
}

// Sets up the arrays and the callback table once per writer. State that belongs to one glyph is
// reset by EncBegin, so no glyph may be sent before its Begin.
void CFFEncoderInit(CFFWriterCtx* w) {
  CFFEncoder* e = &w->enc;
  GrowArrayInit(w->common.arrays, &e->body, 500, 5000, false);
  GrowArrayInit(w->common.arrays, &e->out, 500, 5000, false);
  GrowArrayInit(w->common.arrays, &e->groups, 8, 16, false);
  GrowArrayInit(w->common.arrays, &e->counters, 4, 8, false);
  GlyphCallbacks* cb = &w->callbacks;
  cb->direct_ctx = w;
  cb->indirect_ctx = nullptr;
  cb->info = nullptr;
  cb->Begin = EncBegin;
  cb->Width = EncWidth;
  cb->Move = EncMove;
  cb->Line = EncLine;
  cb->Curve = EncCurve;
  cb->Stem = EncStem;
  cb->Flex = EncFlex;
  cb->GenOp = EncGenOp;
  cb->Seac = EncSeac;
  cb->End = EncEnd;
}

// Frees the arrays that CFFEncoderInit set up. w->scratch is not among them; it is neither
// prepared nor freed here.
void CFFEncoderRelease(CFFWriterCtx* w) {
  CFFEncoder* e = &w->enc;
  GrowArrayFree(&e->body);
  GrowArrayFree(&e->out);
  GrowArrayFree(&e->groups);
  GrowArrayFree(&e->counters);
}
