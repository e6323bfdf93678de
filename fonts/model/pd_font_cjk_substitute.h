// The substitute CJK font of a character collection for a font that is named rather than
// embedded: the closest installed font of the collection to a coarse classification of the PDF
// font, else the collection's default font.
#pragma once

#include "support/core/as_atoms.h"
#include "support/core/as_types.h"

// Coarse classification of a CJK PDF font, from its family class and serif flag.
enum : ASInt32 {
  kPDFontCJKSerif = 0,        // Mincho, Ming, Song, Myungjo
  kPDFontCJKSans = 1,         // Gothic, Hei, Dotum
  kPDFontCJKRoundedSans = 2,  // rounded Gothic
};

// The PostScript name of the substitute font of the collection (a Registry-Ordering atom), or
// null when the collection has no table or nothing of it is installed. The text stays valid on
// the calling thread until its next call.
const char* PDFontCJKSubstituteName(ASAtom ordering, ASInt32 classification);
