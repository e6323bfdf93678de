// The per-thread catalogue of the installed fonts: its record and what the font objects ask of it.
#pragma once

#include "editing/fonts/pde_sys_font.h"

struct ASHashTable;

// A font's key in the tables: the normalised name, the vertical variant flag and the kind;
// zero-filled before it is set, since keys are hashed and compared byte for byte.
struct PDESysFontKey {
  ASAtom name;
  ASInt32 vertical;
  ASInt32 kind;
};
static_assert(sizeof(PDESysFontKey) == 12, "keys are three 32-bit words");

struct PDESysFontList {
  ASHashTable* horizontal;  // PostScript name -> listed font (owned)
  ASHashTable* vertical;    // the vertical variants of CJK fonts (owned)
  ASHashTable* names;       // every name a font is found under -> font of the tables above
  ASInt16 enumerating;
  ASInt16 rebuilding;
};

// The calling thread's record, or null before the layer's start.
PDESysFontList* PDESysFontListOfThread();
// True when the font is the entry of the horizontal or vertical table under its own key.
ASBool PDESysFontListHolds(PDESysFontList* list, PDESysFont font);
// Destroys the tables and every listed font whatever its count; the next use builds them again.
void PDESysFontListDestroy();
