// Renaming the character collection of a composite font and of its descendants.
#pragma once

#include "cos/cos.h"
#include "support/text/as_text.h"

// Each of the dictionary and its descendant fonts that has a CIDSystemInfo dictionary gets the
// ordering, registry (as PDF text strings, when they have that form) and supplement.
void PDFontSetCIDSystemInfo(CosObj font, ASText ordering, ASText registry, ASInt32 supplement);
