// The Type 2 charstring interpreter: runs one charstring straight from the client's read buffers
// and turns it into glyph callbacks (width, absolute moves, lines and curves, stems with
// hint-substitution and counter groups, flex, seac and a few operators passed on).
#pragma once

#include "fonts/programs/toolkit/font_desc.h"
#include "fonts/programs/toolkit/toolkit_frame.h"

// Result codes; texts from T2ErrorText.
enum : int32_t {
  kT2OK = 0,
  kT2ErrSource = 1,
  kT2ErrStackUnderflow = 2,
  kT2ErrStackOverflow = 3,
  kT2ErrInvalidOp = 4,
  kT2ErrSubr = 5,
  kT2ErrGlobalSubr = 6,
  kT2ErrStemOverflow = 7,
  kT2ErrMask = 8,
  kT2ErrSeac = 9,
  kT2ErrPut = 10,
  kT2ErrGet = 11,
  kT2ErrIndex = 12,
  kT2ErrRoll = 13,
  kT2ErrSqrt = 14,
};

// Mode flags of the parameters.
enum : uint32_t {
  kT2WidthOnly = 1u << 0,  // stop once the width is delivered
  kT2UseMatrix = 1u << 1,  // transform points, widths and stems by the matrix
  kT2Flatten = 1u << 2,    // expand seac into outlines, drop dotsection
};

// Limits of one run.
enum : int32_t {
  kT2StackSize = 48,
  kT2TransientSize = 32,
  kT2MaxStems = 96,
  kT2MaxMaskBytes = 12,
  kT2MaxSubrDepth = 10,    // nesting of subroutine calls, the format's own limit
  kT2MaxSubrCalls = 8192,  // calls in all, so nested calls cannot multiply without end
};

struct T2SubrTable {
  int32_t cnt;
  const int32_t* offset;  // source offset of each subroutine
};

// Source offset of the charstring of the glyph with this standard-encoding code, -1 when none.
using T2StdCodeLookup = int32_t (*)(void* ctx, int32_t code);

// What the reader keeps per font dictionary for the interpreter.
struct T2Params {
  uint32_t flags;
  ToolkitStream stream;
  ToolkitStreamProcs* stm;  // its SeekStream and ReadStream are used
  T2SubrTable subrs;
  T2SubrTable gsubrs;
  float defaultWidthX;
  float nominalWidthX;
  T2StdCodeLookup getStdEncGlyphOffset;
  void* stdEncCtx;
  uint8_t seacBase;  // codes of the last seac
  uint8_t seacAccent;
  float matrix[6];  // (x, y) becomes (a x + c y + tx, b x + d y + ty)
};

struct T2Stem {
  float edge0;
  float edge1;
  uint16_t flags;  // kStemVertical, kStemCounterTriple
};

// State flags.
enum : uint32_t {
  kT2StateNeedWidth = 1u << 0,
  kT2StateStemsWaiting = 1u << 1,
  kT2StateStop = 1u << 2,
};

// One run, on the caller's stack.
struct T2State {
  T2Params* params;
  GlyphCallbacks* cb;
  uint32_t flags;
  int32_t stackCount;
  float stack[kT2StackSize];
  float transient[kT2TransientSize];
  float x, y;
  int32_t stemCount;
  T2Stem stems[kT2MaxStems];
  int32_t maskBytes;     // (stems + 7) / 8
  uint8_t lastByteMask;  // valid bits of the mask's last byte
  uint8_t mask[kT2MaxMaskBytes];
  int32_t seacPhase;  // 0 none, 1 base glyph, 2 accent pending, 3 accent running
  float adx, ady;
  bool counterControl;
  // The current source buffer: bytes [next, end); `offset` is the source offset of `end`.
  const uint8_t* next;
  const uint8_t* end;
  int64_t offset;
  // Own bookkeeping of the run.
  bool widthParsed;     // this component's width operand is settled
  bool hintmaskSeen;    // stems go out by mask, not all at the first moveto
  bool hintsDelivered;  // a later group's first stem starts a new group
  int32_t firstUndelivered;
  int32_t cntrmasks;  // counter masks met
  bool cntrHeld;      // the first counter mask waits for what follows it
  uint8_t heldMask[kT2MaxMaskBytes];
  int32_t depth;
  int32_t calls;
  uint32_t random;
};

// Interprets the charstring at offset; 0 or a code 1 to 14. Callbacks already made stay made.
int32_t T2Parse(int32_t offset, T2Params* params, GlyphCallbacks* cb);
// Seeks to offset and interprets until endchar, a return from the top level or an error.
int32_t T2Execute(T2State* h, int32_t offset);
const char* T2ErrorText(int32_t code);
