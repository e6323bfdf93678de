// What the text state, text object and text-showing operators share with their callers and
// listeners: the render-mode bits, the text-run listener's event, the flag word of a text object
// record and the machine's error codes of text.
#pragma once

#include "fonts/model/pd_font.h"
#include "support/core/as_types.h"

constexpr ASErrorCode kIPErrTextArgRange = 0x20070014;  // "A number value is out of range."
constexpr ASErrorCode kIPErrTextOutlineOp =
    0x20070016;  // "There is an illegal operator inside a text outline object."

// Bits of a render mode: fill, stroke, clip.
enum : ASUns8 { kIETextFill = 0x1, kIETextStroke = 0x2, kIETextClip = 0x4 };
// The render mode's bits; a mode outside 0 to 7 (stored by Tr before it raised) has none.
ASUns8 IETextRenderBits(ASInt32 mode);

// Flag word of a text object record (after its four bounds).
enum : ASUns32 { kIPTextObjectKnockout = 0x1, kIPTextObjectMeasured = 0x2 };
// The open text object's record (bounds, then the flag word), or null when none is open.
struct IPMachine;
ASUns8* IPMachineTextObjectRecord(IPMachine* machine);

// Operator-listener events of the text operators (the client callback's kind; d0 and d1 pass
// their values, in 16.16 fixed, through the machine's clientValues).
enum : ASInt32 {
  kIPClientShowText = 1,
  kIPClientShowTextArray = 2,
  kIPClientCharWidth = 8,
  kIPClientCacheDevice = 9,
};

// What the text-run listener is told about one shown string (the machine's textRunEvent while
// the second client procedure runs). dh, dv: where the string starts minus the run's recorded
// start, both translations of the text rendering matrix; 0, 0 for a string run.
struct IETextRunEvent {
  PDFont font;
  ASUns16 isArray;  // 1 for a string of a TJ array
  const ASUns8* record;
  const ASUns8* codes;
  ASUns16 codeCount;
  ASUns16 firstCode;  // index of the string's first byte among all string bytes of the run
  float dh;
  float dv;
};
