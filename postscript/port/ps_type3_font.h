// Type 3 fonts to PostScript: a PostScript Type 3 font whose glyph procedures are what the print
// port writes while each used glyph's content is played into it; only the codes the page shows
// get a procedure, the others are ".notdef" through the procset's nND.
#pragma once

#include <cstdint>

#include "cos/cos.h"
#include "fonts/model/pd_font.h"
#include "postscript/port/ps_print_port.h"

struct IPGlyphMetrics;
class Type3FontRec;

// The font's whole definition, or nothing when the dictionary is no Type 3 font, no PDF font can
// be made of it, or the page shows none of its codes. A font written once for pages
// firstPage..lastPage gets the glyphs each of them shows. Raises 0x2007000F when the used glyph
// procedures cannot be loaded.
void WriteType3Font(PDPSPrintPortImpl* port, CosObj fontDict, ASInt32 firstPage = -1,
                    ASInt32 lastPage = -1);
// The GlyphProcs dictionary: ".notdef" and one procedure per used code that has a glyph name and
// a loaded procedure. A glyph whose content fails is closed normally.
void WriteGlyphProcs(PDPSPrintPortImpl* port, PDFont font, Type3FontRec* record,
                     const ASUns8 used[256]);
// What a glyph's d0 (kind 1) or d1 (kind 2) declares: the width alone, or the cache device when
// the box, under the port's matrix and the font matrix (null: none), is not empty.
void Type3GlyphMetrics(PDPSPrintPortImpl* port, const IPGlyphMetrics& metrics,
                       const float* fontMatrix);
