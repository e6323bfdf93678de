// Whether a font's own widths hold on the printer.
#include "postscript/port/ps_glyph_run_widths.h"

// Decides whether a run can rely on the font's own widths: Type 3 never can, the other kinds pick
// an entry of resPolicy where 2 refuses, and embedding or the substitute font settles the rest.
ASBool PSFontWidthsReliableFor(const PSFontWidthTraits& font, const PDPrintParams& params) {
  if (font.type3) return 0;
  ASInt32 element = -1;
  if (font.embedded)
    element = 1;
  else if (font.standard13)
    element = 0;
  else if (font.kind == kPSWidthKindType1)
    element = 2;
  else if (font.kind == kPSWidthKindTrueType)
    element = 4;
  else if (font.kind == kPSWidthKindType0 || font.kind == kPSWidthKindCID)
    element = 5;
  if (element >= 0) {
    if (params.resPolicy[element] == 2) return 0;
    if (font.embedded) return 1;
  }
  if (font.hasShadow) return !font.fontPreference && font.shadowHasAxes;
  return font.kind == kPSWidthKindType0 ? font.cjkFlag : 1;
}
