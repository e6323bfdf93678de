// What the conversion's font check asks of a PDF font's engine font: built on demand, so the
// answers hold for the font the job will download or replace.
#pragma once

#include "fonts/model/pd_font.h"
#include "platform/kernova/kernova.h"

// Builds the font's engine font when it has none (Type 3 fonts have none) and answers the font's
// flag word afterwards. Build failures are raised.
ASUns32 PDFontBuildTrueType(PDFont font);
// The flag kPDFontEngineStandsIn (0x40000) once the engine font is built: another font stands in.
ASUns32 PDFontHasEngineFlag(PDFont font);
// The name of the font the engine uses for the font, cut to size and terminated; "" when the
// font has no engine font.
void PDFontGetEngineName(PDFont font, char* buffer, ASInt32 size);
// Borrowed: the engine's font object behind the font's engine font (built first); null for a
// font without one.
KVObject PDFontGetEngineFontObject(PDFont font);
// The engine font's kind as the check reads it: 1 a simple font, 2 a CID-keyed font, 3 a composed
// font; 0 without an answer.
ASInt32 KVFontDictGetFontType(KVObject font);
// The engine's permission bits (bit n is the value 2^n): 2 outlines usable, 4 embedding allowed,
// 8 subsetting allowed; 0 without an answer.
ASUns32 KVFontDictGetEmbeddingPermissions(KVObject font);
