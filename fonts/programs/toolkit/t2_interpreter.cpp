// The Type 2 charstring interpreter. A run reads straight from the client's buffers, keeps all
// its state in one record on the caller's stack and unwinds to T2Execute on the first error.
#include "fonts/programs/toolkit/t2_interpreter.h"

#include <cmath>
#include <cstring>

namespace {

// Executes a charstring by pushing numbers and handing each operator to a handler that consumes
// the stack and calls the client's callbacks. T2Parse sets up the state and T2Execute enters Run,
// which CallSubr and RunComponent enter again for subroutines and seac components. Stems gather in
// the state until a mask or a moveto delivers them. The current point stays in character space,
// and coordinates are transformed only on their way to a callback. A normal end sets kT2StateStop,
// which unwinds the nested runs, while errors throw T2Stop.
struct T2Stop {
  int32_t code;
};

[[noreturn]] void Fail(int32_t code) { throw T2Stop{code}; }

// ---- Source ----------------------------------------------------------------------------------

void Seek(T2State* h, int64_t offset) {
  const T2Params* p = h->params;
  if (offset < 0 || offset > INT32_MAX ||
      p->stm->SeekStream(p->stm, p->stream, static_cast<int32_t>(offset)) != 0)
    Fail(kT2ErrSource);
  h->next = h->end = nullptr;
  h->offset = offset;
}

// Takes the unread bytes off the buffer's end: 100 bytes read from 500 with 30 consumed give 600 -
// 70 = 530.
int64_t Position(const T2State* h) { return h->offset - (h->end - h->next); }

[[gnu::noinline]] void Refill(T2State* h) {
  const T2Params* p = h->params;
  char* bytes = nullptr;
  const size_t n = p->stm->ReadStream(p->stm, p->stream, &bytes);
  if (n == 0 || bytes == nullptr) Fail(kT2ErrSource);
  h->next = reinterpret_cast<const uint8_t*>(bytes);
  h->end = h->next + n;
  h->offset += static_cast<int64_t>(n);
}

inline uint8_t Byte(T2State* h) {
  if (h->next == h->end) Refill(h);
  return *h->next++;
}

// ---- Operand stack ---------------------------------------------------------------------------

inline void Push(T2State* h, float v) {
  if (h->stackCount >= kT2StackSize) Fail(kT2ErrStackOverflow);
  h->stack[h->stackCount++] = v;
}

inline void Need(const T2State* h, int32_t n) {
  if (h->stackCount < n) Fail(kT2ErrStackUnderflow);
}

// Does not check for an empty stack; the operator must call Need first.
inline float Pop(T2State* h) { return h->stack[--h->stackCount]; }

// An operand used as an index or count: truncated once it is known to lie in [low, high).
bool IndexIn(float v, float low, float high, int32_t* out) {
  if (!(v >= low && v < high)) return false;  // NaN fails too
  *out = static_cast<int32_t>(v);
  return true;
}

// ---- Callbacks ---------------------------------------------------------------------------------

bool UseMatrix(const T2State* h) { return (h->params->flags & kT2UseMatrix) != 0; }

void Transform(const T2State* h, float x, float y, float* ox, float* oy) {
  if (!UseMatrix(h)) {
    *ox = x;
    *oy = y;
    return;
  }
  const float* m = h->params->matrix;
  *ox = m[0] * x + m[2] * y + m[4];
  *oy = m[1] * x + m[3] * y + m[5];
}

void LineTo(T2State* h, float dx, float dy) {
  h->x += dx;
  h->y += dy;
  float x, y;
  Transform(h, h->x, h->y, &x, &y);
  if (h->cb->Line) h->cb->Line(h->cb, x, y);
}

// Each delta pair is relative to the point before it, and only the last point becomes the current
// point.
void CurveTo(T2State* h, float dx1, float dy1, float dx2, float dy2, float dx3, float dy3) {
  float p[6];
  const float x1 = h->x + dx1, y1 = h->y + dy1;
  const float x2 = x1 + dx2, y2 = y1 + dy2;
  h->x = x2 + dx3;
  h->y = y2 + dy3;
  Transform(h, x1, y1, &p[0], &p[1]);
  Transform(h, x2, y2, &p[2], &p[3]);
  Transform(h, h->x, h->y, &p[4], &p[5]);
  if (h->cb->Curve) h->cb->Curve(h->cb, p[0], p[1], p[2], p[3], p[4], p[5]);
}

// ---- Width -------------------------------------------------------------------------------------

// Settles the width operand at the first operator that may carry one; `extra` tells whether the
// operand count has the parity of a leading width. Each seac component settles its own operand,
// but only the glyph's own width is delivered.
void TakeWidth(T2State* h, bool extra) {
  if (h->widthParsed) return;
  h->widthParsed = true;
  float width = h->params->defaultWidthX;
  // The width lies below the operator's own operands, so it is removed from the bottom and the
  // rest slide down to where the handlers index them. With nominalWidthX 500, operands 50 100 20
  // before a stem operator give a width of 550 and leave 100 20.
  if (extra && h->stackCount > 0) {
    width = h->params->nominalWidthX + h->stack[0];
    --h->stackCount;
    std::memmove(h->stack, h->stack + 1, sizeof(float) * static_cast<size_t>(h->stackCount));
  }
  // RunComponent resets widthParsed but not this flag, so a component's width is consumed without
  // reaching the client.
  if ((h->flags & kT2StateNeedWidth) == 0) return;
  h->flags &= ~kT2StateNeedWidth;
  if (UseMatrix(h)) width *= h->params->matrix[0];
  if (h->cb->Width) h->cb->Width(h->cb, width);
  // Callers test Stopped right after TakeWidth, so a width-only run emits nothing further.
  if (h->params->flags & kT2WidthOnly) h->flags |= kT2StateStop;
}

bool Stopped(const T2State* h) { return (h->flags & kT2StateStop) != 0; }

// ---- Stems -------------------------------------------------------------------------------------

void AddStems(T2State* h, bool vertical) {
  float edge = 0;
  for (int32_t i = 0; i + 1 < h->stackCount; i += 2) {
    if (h->stemCount >= kT2MaxStems) Fail(kT2ErrStemOverflow);
    const float lower = edge + h->stack[i];
    edge = lower + h->stack[i + 1];
    h->stems[h->stemCount++] = T2Stem{lower, edge, uint16_t(vertical ? kStemVertical : 0)};
  }
  h->stackCount = 0;
  h->maskBytes = (h->stemCount + 7) / 8;
  const int32_t used = h->stemCount % 8;
  // Marks the bits in use in the last mask byte: 11 stems need 2 bytes, and the 3 stems in the
  // second give 0xE0.
  h->lastByteMask = used == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - used));
  h->flags |= kT2StateStemsWaiting;
}

bool Selected(const uint8_t* mask, int32_t i) { return (mask[i >> 3] & (0x80 >> (i & 7))) != 0; }

// Fails when no stems are declared or when a bit beyond the last stem is set.
void ReadMask(T2State* h, uint8_t* mask) {
  if (h->maskBytes == 0 || h->maskBytes > kT2MaxMaskBytes) Fail(kT2ErrMask);
  for (int32_t i = 0; i < h->maskBytes; ++i) mask[i] = Byte(h);
  if (mask[h->maskBytes - 1] & ~h->lastByteMask) Fail(kT2ErrMask);
}

// Callers check that cb->Stem is set. Stem edges do not depend on the current point, so the
// accent's offset has to be added here in phase 3. Only the matrix scale for the stem's direction
// is applied, not its translation.
void DeliverStem(T2State* h, const T2Stem& s, int flags) {
  const bool vertical = (s.flags & kStemVertical) != 0;
  float e0 = s.edge0, e1 = s.edge1;
  if (h->seacPhase == 3) {
    const float shift = vertical ? h->adx : h->ady;
    e0 += shift;
    e1 += shift;
  }
  if (UseMatrix(h)) {
    const float scale = h->params->matrix[vertical ? 0 : 3];
    e0 *= scale;
    e1 *= scale;
  }
  h->cb->Stem(h->cb, flags | s.flags, e0, e1);
}

// Keeps only the direction flag of each stem and marks the first one sent as opening a group. A
// mask that selects nothing has no stem to carry that mark, so it is reported through GenOp.
void DeliverCounters(T2State* h, const uint8_t* mask) {
  if (h->cb->Stem == nullptr) return;
  bool first = true;
  for (int32_t i = 0; i < h->stemCount; ++i) {
    if (!Selected(mask, i)) continue;
    T2Stem s = h->stems[i];
    s.flags &= kStemVertical;
    DeliverStem(h, s, kStemCounter | (first ? kStemNewCounters : 0));
    first = false;
  }
  if (first && h->cb->GenOp) h->cb->GenOp(h->cb, 0, nullptr, kGenOpEmptyCounterMask);
}

// A held first counter mask of three stems in one direction (three or none in the other) only
// marks them, unless the glyph asks for counter control; any other goes out as a counter group.
void ResolveHeldCounters(T2State* h) {
  if (!h->cntrHeld) return;
  h->cntrHeld = false;
  int32_t horizontal = 0, vertical = 0;
  for (int32_t i = 0; i < h->stemCount; ++i)
    if (Selected(h->heldMask, i)) ++((h->stems[i].flags & kStemVertical) ? vertical : horizontal);
  const bool triple =
      (horizontal == 3 && (vertical == 0 || vertical == 3)) || (vertical == 3 && horizontal == 0);
  if (h->counterControl || !triple) {
    DeliverCounters(h, h->heldMask);
    return;
  }
  for (int32_t i = 0; i < h->stemCount; ++i)
    if (Selected(h->heldMask, i)) h->stems[i].flags |= kStemCounterTriple;
}

// Delivers the stems a mask selects, or (null) every stem not yet delivered.
void DeliverHints(T2State* h, const uint8_t* mask) {
  // Must come first, as it may add the triple flag to stems about to be delivered.
  ResolveHeldCounters(h);
  h->flags &= ~kT2StateStemsWaiting;
  // A mask picks from all stems so far, including ones sent before; without a mask only stems
  // added since the last delivery go out.
  const int32_t from = mask ? 0 : h->firstUndelivered;
  h->firstUndelivered = h->stemCount;
  if (h->cb->Stem == nullptr) return;
  bool first = true;
  for (int32_t i = from; i < h->stemCount; ++i) {
    if (mask && !Selected(mask, i)) continue;
    // Only the first stem of a delivery carries kStemNewHints, and only if stems were delivered
    // before it.
    DeliverStem(h, h->stems[i], first && h->hintsDelivered ? kStemNewHints : 0);
    first = false;
  }
  if (!first) h->hintsDelivered = true;
}

// Stem operands come in pairs, so an odd count means a leading width.
void StemOp(T2State* h, bool vertical) {
  TakeWidth(h, h->stackCount % 2 == 1);
  if (Stopped(h)) return;
  Need(h, 2);
  AddStems(h, vertical);
}

void MaskOp(T2State* h, bool counter) {
  TakeWidth(h, h->stackCount % 2 == 1);
  if (Stopped(h)) return;
  // Must run before ReadMask, because the number of mask bytes after the operator depends on the
  // stem count including these.
  if (h->stackCount >= 2) AddStems(h, true);  // the implicit vstem
  h->stackCount = 0;
  uint8_t mask[kT2MaxMaskBytes];
  ReadMask(h, mask);
  if (!counter) {
    h->hintmaskSeen = true;
    DeliverHints(h, mask);
    return;
  }
  // The first counter mask waits, since a counter control operator may still follow and change how
  // it is treated.
  if (h->cntrmasks++ == 0) {
    std::memcpy(h->heldMask, mask, sizeof mask);
    h->cntrHeld = true;
    return;
  }
  // A second counter mask sends the held one out as a group, without the triple test.
  if (h->cntrHeld) {
    h->cntrHeld = false;
    DeliverCounters(h, h->heldMask);
  }
  DeliverCounters(h, mask);
}

// ---- Path operators ----------------------------------------------------------------------------

void MoveTo(T2State* h) {
  // Without a hintmask all waiting stems go out at the move. Once one was seen, masks alone choose
  // the stems, and only a held counter mask is settled here.
  if ((h->flags & kT2StateStemsWaiting) && !h->hintmaskSeen)
    DeliverHints(h, nullptr);
  else
    ResolveHeldCounters(h);
  float x, y;
  Transform(h, h->x, h->y, &x, &y);
  if (h->cb->Move) h->cb->Move(h->cb, x, y);
}

// args is the operator's own operand count; a different parity on the stack reveals a width, as
// with 2 operands for vmoveto or 3 for rmoveto. dx and dy pick the axis of the one-operand forms
// and are ignored when args is 2.
void MoveOp(T2State* h, int32_t args, float dx, float dy) {
  TakeWidth(h, h->stackCount % 2 != args % 2);
  if (Stopped(h)) return;
  Need(h, args);
  const float* s = h->stack;
  h->x += args == 2 ? s[0] : dx * s[0];
  h->y += args == 2 ? s[1] : dy * s[0];
  h->stackCount = 0;
  MoveTo(h);
}

// Operator 6 with 10 20 30 draws 10 across, 20 up and 30 across.
void AlternatingLines(T2State* h, bool horizontal) {
  Need(h, 1);
  for (int32_t i = 0; i < h->stackCount; ++i, horizontal = !horizontal)
    LineTo(h, horizontal ? h->stack[i] : 0, horizontal ? 0 : h->stack[i]);
}

// vvcurveto and hhcurveto: an odd count leads with the cross-direction delta of the first curve.
void ParallelCurves(T2State* h, bool vertical) {
  Need(h, 4);
  const float* s = h->stack;
  int32_t i = 0;
  // Belongs to the first curve only; the loop step zeroes it. With 5 operands to hhcurveto, s[0]
  // is the first dy and the curve takes s[1] to s[4].
  float lead = h->stackCount % 2 == 1 ? s[i++] : 0;
  for (; i + 4 <= h->stackCount; i += 4, lead = 0) {
    if (vertical)
      CurveTo(h, lead, s[i], s[i + 1], s[i + 2], 0, s[i + 3]);
    else
      CurveTo(h, s[i], lead, s[i + 1], s[i + 2], s[i + 3], 0);
  }
}

// vhcurveto and hvcurveto: tangents alternate; a fifth operand of the last curve ends it off-axis.
void AlternatingCurves(T2State* h, bool horizontal) {
  Need(h, 4);
  const float* s = h->stack;
  const int32_t n = h->stackCount;
  // With 9 operands the first curve takes 4; at i = 4 the test i + 5 == n holds, so the second
  // takes the remaining 5.
  for (int32_t i = 0; i + 4 <= n; horizontal = !horizontal) {
    const float last = i + 5 == n ? s[i + 4] : 0;
    if (horizontal)
      CurveTo(h, s[i], 0, s[i + 1], s[i + 2], last, s[i + 3]);
    else
      CurveTo(h, 0, s[i], s[i + 1], s[i + 2], s[i + 3], last);
    i += i + 5 == n ? 5 : 4;
  }
}

// Operands left over after the last complete group are ignored, and the stack is cleared in every
// case.
void PathOp(T2State* h, int op) {
  const float* s = h->stack;
  const int32_t n = h->stackCount;
  switch (op) {
    case 5:  // rlineto
      Need(h, 2);
      for (int32_t i = 0; i + 2 <= n; i += 2) LineTo(h, s[i], s[i + 1]);
      break;
    case 6:
    case 7:
      AlternatingLines(h, op == 6);
      break;
    case 8:  // rrcurveto
      Need(h, 6);
      for (int32_t i = 0; i + 6 <= n; i += 6)
        CurveTo(h, s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
      break;
    case 24: {  // rcurveline
      Need(h, 8);
      int32_t i = 0;
      // Keeps two operands for the line: with 14, curves start at s[0] and s[6] and the line uses
      // s[12] and s[13].
      for (; i + 6 <= n - 2; i += 6)
        CurveTo(h, s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
      LineTo(h, s[i], s[i + 1]);
      break;
    }
    case 25: {  // rlinecurve
      Need(h, 8);
      int32_t i = 0;
      // Keeps six operands for the curve: with 10, lines start at s[0] and s[2] and the curve at
      // s[4].
      for (; i + 2 <= n - 6; i += 2) LineTo(h, s[i], s[i + 1]);
      CurveTo(h, s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
      break;
    }
    case 26:
    case 27:
      ParallelCurves(h, op == 26);
      break;
    case 30:
    case 31:
      AlternatingCurves(h, op == 31);
      break;
  }
  h->stackCount = 0;
}

// The two curves of a flex as relative points d[0..11]; through Flex when the client takes it.
void Flex(T2State* h, const float* d, float depth) {
  float abs[12];
  float x = h->x, y = h->y;
  for (int i = 0; i < 12; i += 2) {
    x += d[i];
    y += d[i + 1];
    Transform(h, x, y, &abs[i], &abs[i + 1]);
  }
  h->x = x;
  h->y = y;
  GlyphCallbacks* cb = h->cb;
  if (cb->Flex) {
    cb->Flex(cb, depth, abs);
  } else if (cb->Curve) {
    cb->Curve(cb, abs[0], abs[1], abs[2], abs[3], abs[4], abs[5]);
    cb->Curve(cb, abs[6], abs[7], abs[8], abs[9], abs[10], abs[11]);
  }
}

void FlexOp(T2State* h, int op) {
  const float* s = h->stack;
  float d[12];
  switch (op) {
    case 35:  // flex
      Need(h, 13);
      std::memcpy(d, s, sizeof d);
      Flex(h, d, s[12]);
      break;
    case 34: {  // hflex: dx1 dx2 dy2 dx3 dx4 dx5 dx6
      Need(h, 7);
      // The -s[2] in the second curve undoes the rise of the first, so the flex ends at its
      // starting height.
      const float e[12] = {s[0], 0, s[1], s[2], s[3], 0, s[4], 0, s[5], -s[2], s[6], 0};
      Flex(h, e, 50);
      break;
    }
    case 36: {  // hflex1: dx1 dy1 dx2 dy2 dx3 dx4 dx5 dy5 dx6
      Need(h, 9);
      // Makes the vertical deltas add up to 0, so the end point returns to the starting height.
      const float dy6 = -(s[1] + s[3] + s[7]);
      const float e[12] = {s[0], s[1], s[2], s[3], s[4], 0, s[5], 0, s[6], s[7], s[8], dy6};
      Flex(h, e, 50);
      break;
    }
    case 37: {  // flex1: five points, then one delta along the longer direction
      Need(h, 11);
      float dx = 0, dy = 0;
      for (int i = 0; i < 10; i += 2) {
        d[i] = s[i];
        d[i + 1] = s[i + 1];
        dx += s[i];
        dy += s[i + 1];
      }
      // The last operand continues along the axis with the larger total, and the other axis
      // returns to its start. Totals of 100 and 5 make s[10] a dx and d[11] -5; a tie makes s[10]
      // a dy.
      if (std::fabs(dx) > std::fabs(dy)) {
        d[10] = s[10];
        d[11] = -dy;
      } else {
        d[10] = -dx;
        d[11] = s[10];
      }
      Flex(h, d, 50);
      break;
    }
  }
  h->stackCount = 0;
}

// ---- Subroutines and seac ----------------------------------------------------------------------

void Run(T2State* h, int64_t offset);

// The bias is added to the operand to get the index: with 200 subroutines, operand -107 calls
// number 0 and 92 calls number 199.
int32_t Bias(int32_t count) { return count < 1240 ? 107 : count < 33900 ? 1131 : 32768; }

void CallSubr(T2State* h, bool global) {
  Need(h, 1);
  const T2SubrTable& table = global ? h->params->gsubrs : h->params->subrs;
  const int32_t code = global ? kT2ErrGlobalSubr : kT2ErrSubr;
  int32_t index;
  // The depth limit bounds nesting, while the call limit bounds the total over the run, seac
  // components included, because calls is never lowered.
  if (!IndexIn(Pop(h) + static_cast<float>(Bias(table.cnt)), 0, static_cast<float>(table.cnt),
               &index) ||
      table.offset == nullptr || h->depth >= kT2MaxSubrDepth || h->calls >= kT2MaxSubrCalls)
    Fail(code);
  // Taken before Run, whose Seek throws the buffer away.
  const int64_t back = Position(h);
  ++h->depth;
  ++h->calls;
  Run(h, table.offset[index]);
  --h->depth;
  if (!Stopped(h)) Seek(h, back);
}

int32_t SeacCode(float v) {
  int32_t code;
  if (!IndexIn(v, 0, 256, &code)) Fail(kT2ErrSeac);
  return code;
}

// One component of an expanded seac: its own stems, width operand and current point.
void RunComponent(T2State* h, int32_t offset, int32_t phase, float x, float y) {
  h->seacPhase = phase;
  h->stemCount = 0;
  h->maskBytes = 0;
  h->lastByteMask = 0;
  h->firstUndelivered = 0;
  h->hintmaskSeen = false;
  h->cntrmasks = 0;
  h->cntrHeld = false;
  h->widthParsed = false;
  h->stackCount = 0;
  h->depth = 0;
  // The base component's endchar set the stop flag, which would otherwise end the accent after its
  // first operator.
  h->flags &= ~(kT2StateStop | kT2StateStemsWaiting);
  h->x = x;
  h->y = y;
  if (phase == 3) h->hintsDelivered = true;  // the accent's hints start a group of their own
  Run(h, offset);
}

// EndChar calls this with exactly four operands: the accent's offset and two character codes. A
// component that is itself a seac fails, because seacPhase is already set.
void Seac(T2State* h) {
  if (h->seacPhase != 0) Fail(kT2ErrSeac);
  const float adx = h->stack[0], ady = h->stack[1];
  const int32_t base = SeacCode(h->stack[2]);
  const int32_t accent = SeacCode(h->stack[3]);
  h->stackCount = 0;
  T2Params* p = h->params;
  p->seacBase = static_cast<uint8_t>(base);
  p->seacAccent = static_cast<uint8_t>(accent);
  if ((p->flags & kT2Flatten) == 0) {
    if (h->cb->Seac == nullptr) Fail(kT2ErrSeac);
    float ox = adx, oy = ady;
    // The offset is a vector, so the matrix translation is left out.
    if (UseMatrix(h)) {
      ox = p->matrix[0] * adx + p->matrix[2] * ady;
      oy = p->matrix[1] * adx + p->matrix[3] * ady;
    }
    h->cb->Seac(h->cb, ox, oy, base, accent);
    return;
  }
  if (p->getStdEncGlyphOffset == nullptr) Fail(kT2ErrSeac);
  // Both offsets are looked up before either component runs, so a missing accent fails before the
  // base is drawn.
  const int32_t baseOffset = p->getStdEncGlyphOffset(p->stdEncCtx, base);
  const int32_t accentOffset = p->getStdEncGlyphOffset(p->stdEncCtx, accent);
  if (baseOffset < 0 || accentOffset < 0) Fail(kT2ErrSeac);
  h->adx = adx;
  h->ady = ady;
  RunComponent(h, baseOffset, 1, 0, 0);
  h->seacPhase = 2;
  RunComponent(h, accentOffset, 3, adx, ady);
}

// A seac has four operands, so a fifth below them is the width and parity works here too. Held
// counters must be settled before Seac, since RunComponent clears the stems they refer to.
void EndChar(T2State* h) {
  TakeWidth(h, h->stackCount % 2 == 1);
  if (Stopped(h)) return;
  ResolveHeldCounters(h);
  if (h->stackCount == 4) Seac(h);
  h->stackCount = 0;
  h->flags |= kT2StateStop;
}

// ---- Escape operators --------------------------------------------------------------------------

float Random(T2State* h) {
  h->random = h->random * 1103515245u + 12345u;
  const uint32_t r = (h->random >> 16) & 0x7FFF;
  return static_cast<float>(r + 1) / 32768.0f;
}

// Moves the top n elements j places towards the top: a b c with count 3 and shift 1 becomes c a b.
// A shift of -1 is turned into 2.
void Roll(T2State* h) {
  Need(h, 2);
  const float shift = Pop(h);
  const float count = Pop(h);
  int32_t n;
  if (!IndexIn(count, 0, static_cast<float>(h->stackCount) + 1, &n) || !std::isfinite(shift))
    Fail(kT2ErrRoll);
  if (n == 0) return;
  // fmod comes before the cast so that a huge shift cannot overflow the integer.
  int32_t j = static_cast<int32_t>(std::fmod(shift, static_cast<float>(n)));
  if (j < 0) j += n;
  float* top = h->stack + h->stackCount - n;
  float rolled[kT2StackSize];
  for (int32_t k = 0; k < n; ++k) rolled[(k + j) % n] = top[k];
  std::memcpy(top, rolled, sizeof(float) * static_cast<size_t>(n));
}

void Escape(T2State* h, int op) {
  float a, b;
  int32_t i;
  switch (op) {
    case 0:  // dotsection
      if (h->cb->Stem && (h->params->flags & kT2Flatten) == 0 && h->cb->GenOp)
        h->cb->GenOp(h->cb, 0, nullptr, kGenOpDotsection);
      h->stackCount = 0;
      break;
    case 3:
    case 4:
    case 10:
    case 11:
    case 12:
    case 15:
    case 24:
      Need(h, 2);
      // The top element is the second operand, so 5 3 under operator 11 gives 2.
      b = Pop(h);
      a = Pop(h);
      switch (op) {
        case 3:
          Push(h, a != 0 && b != 0);
          break;
        case 4:
          Push(h, a != 0 || b != 0);
          break;
        case 10:
          Push(h, a + b);
          break;
        case 11:
          Push(h, a - b);
          break;
        case 12:
          Push(h, a / b);
          break;
        case 15:
          Push(h, a == b);
          break;
        case 24:
          Push(h, a * b);
          break;
      }
      break;
    case 5:
      Need(h, 1);
      Push(h, Pop(h) == 0);
      break;
    case 9:
      Need(h, 1);
      Push(h, std::fabs(Pop(h)));
      break;
    case 14:
      Need(h, 1);
      Push(h, -Pop(h));
      break;
    case 18:
      Need(h, 1);
      --h->stackCount;
      break;
    case 20:  // put: value index
      Need(h, 2);
      if (!IndexIn(Pop(h), 0, kT2TransientSize, &i)) Fail(kT2ErrPut);
      h->transient[i] = Pop(h);
      break;
    case 21:  // get: index
      Need(h, 1);
      if (!IndexIn(Pop(h), 0, kT2TransientSize, &i)) Fail(kT2ErrGet);
      Push(h, h->transient[i]);
      break;
    case 22: {  // ifelse: s1 s2 v1 v2
      Need(h, 4);
      // Declarators are evaluated left to right, so the pops take the operands from the top down.
      const float v2 = Pop(h), v1 = Pop(h), s2 = Pop(h), s1 = Pop(h);
      Push(h, v1 <= v2 ? s1 : s2);
      break;
    }
    case 23:
      Push(h, Random(h));
      break;
    case 26:
      Need(h, 1);
      a = Pop(h);
      if (a < 0) Fail(kT2ErrSqrt);
      Push(h, std::sqrt(a));
      break;
    case 27:
      Need(h, 1);
      Push(h, h->stack[h->stackCount - 1]);
      break;
    case 28:
      Need(h, 2);
      std::swap(h->stack[h->stackCount - 1], h->stack[h->stackCount - 2]);
      break;
    case 29: {  // index: a negative index copies the top element
      Need(h, 1);
      a = Pop(h);
      if (h->stackCount == 0) Fail(kT2ErrIndex);
      if (a < 0)
        i = 0;
      else if (!IndexIn(a, 0, static_cast<float>(h->stackCount), &i))
        Fail(kT2ErrIndex);
      Push(h, h->stack[h->stackCount - 1 - i]);
      break;
    }
    case 30:
      Roll(h);
      break;
    case 34:
    case 35:
    case 36:
    case 37:
      FlexOp(h, op);
      break;
    case 38:
      // From now on ResolveHeldCounters sends a held mask out as a group even if it selects a
      // triple.
      h->counterControl = true;
      if (h->cb->GenOp) h->cb->GenOp(h->cb, h->stackCount, h->stack, kGenOpCounterControl);
      h->stackCount = 0;
      break;
    default:
      Fail(kT2ErrInvalidOp);
  }
}

// ---- The interpreter loop ----------------------------------------------------------------------

void Run(T2State* h, int64_t offset) {
  Seek(h, offset);
  for (;;) {
    const uint8_t b0 = Byte(h);
    if (b0 >= 32) {
      if (b0 <= 246) {
        // One byte covers -107 to 107: 32 gives -107 and 139 gives 0.
        Push(h, static_cast<float>(b0 - 139));
      } else if (b0 <= 250) {
        // Two bytes cover 108 to 1131: 247 0 gives 108 and 250 255 gives 1131. The next branch
        // mirrors this for negative values.
        Push(h, static_cast<float>((b0 - 247) * 256 + Byte(h) + 108));
      } else if (b0 <= 254) {
        Push(h, static_cast<float>(-(b0 - 251) * 256 - Byte(h) - 108));
      } else {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v = v << 8 | Byte(h);
        // 16.16 fixed point: 0x00018000 gives 1.5.
        Push(h, static_cast<float>(static_cast<int32_t>(v)) / 65536.0f);
      }
      continue;
    }
    switch (b0) {
      case 28: {
        // Read in a statement of its own, because two reads within one expression would have no
        // fixed order. FF FE gives -2.
        const uint8_t hi = Byte(h);
        Push(h, static_cast<float>(static_cast<int16_t>(hi << 8 | Byte(h))));
        continue;
      }
      case 1:
      case 18:
        StemOp(h, false);
        break;
      case 3:
      case 23:
        StemOp(h, true);
        break;
      case 19:
      case 20:
        MaskOp(h, b0 == 20);
        break;
      case 21:
        MoveOp(h, 2, 0, 0);
        break;
      case 22:
        MoveOp(h, 1, 1, 0);
        break;
      case 4:
        MoveOp(h, 1, 0, 1);
        break;
      case 5:
      case 6:
      case 7:
      case 8:
      case 24:
      case 25:
      case 26:
      case 27:
      case 30:
      case 31:
        PathOp(h, b0);
        break;
      case 10:
      case 29:
        CallSubr(h, b0 == 29);
        break;
      case 11:
        return;
      case 14:
        EndChar(h);
        break;
      case 12:
        Escape(h, Byte(h));
        break;
      default:
        Fail(kT2ErrInvalidOp);
    }
    // Unwinds the nested runs one by one, since CallSubr comes back here with the flag still set.
    if (Stopped(h)) return;
  }
}

}  // namespace

// Expects a state prepared as in T2Parse. Callbacks already made are not undone, so a failed run
// may have delivered part of a glyph.
int32_t T2Execute(T2State* h, int32_t offset) {
  try {
    Run(h, offset);
  } catch (const T2Stop& stop) {
    return stop.code;
  }
  return kT2OK;
}

int32_t T2Parse(int32_t offset, T2Params* params, GlyphCallbacks* cb) {
  T2State h{};
  h.params = params;
  h.cb = cb;
  h.flags = kT2StateNeedWidth;
  // cb itself must not be null, though its info may be. Glyphs flagged as language group 1 start
  // with counter control on.
  h.counterControl = cb->info != nullptr && (cb->info->flags & kGlyphLanguageGroup1) != 0;
  h.random = 1;  // every run draws the same sequence
  // Zeroed so that a glyph without a seac does not leave the codes of an earlier one in params.
  params->seacBase = 0;
  params->seacAccent = 0;
  return T2Execute(&h, offset);
}

const char* T2ErrorText(int32_t code) { return T2InterpErrorText(code); }
