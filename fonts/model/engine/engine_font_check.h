// What the conversion's font check asks of a PDF font's engine font: built on demand, so the
// answers hold for the font the job will download or replace.
#pragma once

#include "fonts/model/pd_font.h"

// Builds the font's engine font when it has none (Type 3 fonts have none) and answers the font's
// flag word afterwards. Build failures are raised.
ASUns32 PDFontBuildTrueType(PDFont font);
// The flag kPDFontEngineStandsIn (0x40000) once the engine font is built: another font stands in.
ASUns32 PDFontHasEngineFlag(PDFont font);
// The name of the font the engine uses for the font, cut to size and terminated; "" when the
// font has no engine font.
void PDFontGetEngineName(PDFont font, char* buffer, ASInt32 size);
