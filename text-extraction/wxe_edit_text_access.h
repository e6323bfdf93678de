// How the run maker reads a text element of the editing layer. Text extraction uses the editing
// layer, so the editing layer cannot fill this table itself: the core start fills it with the
// text element's operations. Unfilled, a run of an editing-layer element raises 0x40000001.
#pragma once

#include "support/core/as_fixed.h"
#include "support/core/as_types.h"

struct PDFontRec;

// Every procedure takes the text element and a run index.
struct WXEEditTextAccess {
  // Character spacing, word spacing and font size of run `index` (16.16).
  void (*textState)(void* element, ASInt32 index, ASFixed* charSpacing, ASFixed* wordSpacing,
                    ASFixed* fontSize);
  // The run's bytes (borrowed) and their count.
  const ASUns8* (*text)(void* element, ASInt32 index, ASInt32* length);
  // The run's font, null when it has none.
  PDFontRec* (*font)(void* element, ASInt32 index);
  // Where the run is drawn, with its horizontal scaling and rise: the run maker puts only the
  // font size in front.
  void (*matrix)(void* element, ASInt32 index, ASFixedMatrix* out);
  ASFixed (*advance)(void* element, ASInt32 index);  // text space per unit font size
  // The run's fill colour as RGB (16.16).
  void (*fillRGB)(void* element, ASInt32 index, ASFixed rgb[3]);
};
// Process-wide; null empties the table.
void WXESetEditTextAccess(const WXEEditTextAccess* access);
