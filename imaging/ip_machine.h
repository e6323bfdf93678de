// The content machine's records as the support layer reads them. Only the members read below
// are declared so far; the content interpreter completes the records.
#pragma once

#include "support/core/as_types.h"

struct IPExecContext {
  ASUns16 glyphLimitOn;  // non-zero when a glyph limit is armed
  ASInt32 glyphsShown;
  ASInt32 glyphLimit;
};

struct IPMachine {
  IPExecContext* current;
  ASUns32 depth;  // execution contexts pushed for nested content and not yet popped
};

// Names one drawing of an image: count elements follow the count (element 0 is the image, then
// one value per nested execution context, innermost first).
struct ImageInstanceKey {
  ASUns32 count;
  const ASUns32* Elements() const { return reinterpret_cast<const ASUns32*>(this + 1); }
};
