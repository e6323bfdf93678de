// Text conversion of a font's codes: to Unicode, to the host encoding and between scripts;
// the font's script; its name as text; the ligature splitter of text extraction.
#pragma once

#include "fonts/model/pd_font.h"
#include "support/text/as_text.h"

// One use added, built on first use; release with PDFontReleaseEncodingTable.
PDFontEncodingTable* PDFontAcquireToUnicodeTable(PDFont font);
void PDFontFreeToUnicodeTable(PDFont font);

ASInt32 PDFontTextToUnicode(PDFont font, const ASUns8* codes, ASInt32 len, ASUns8* out,
                            ASInt32 outSize, ASBool asHost);
ASInt32 PDFontTextToHost(PDFont font, const ASUns8* codes, ASInt32 len, ASUns8* out,
                         ASInt32 outSize);
ASInt32 PDFontConvertText(PDFont font, ASScript targetScript, const ASUns8* codes, ASInt32 len,
                          ASUns8* out, ASInt32 outSize);

ASScript PDFontFindScript(PDFont font);
ASScript PDFontGetScriptOrRoman(PDFont font);
void PDFontGetNameAsText(PDFont font, ASBool stripSubset, ASText text);

// Advances are pairs of 32-bit values; the first member is the glyph's advance.
ASBool PDFontTextToHostSplitLigatures(PDFont font, const ASUns8* codes, ASUns16 len,
                                      ASUns8* outBytes, const ASInt32* inAdvances,
                                      ASInt32* outAdvances, ASUns16* countOut,
                                      ASUns16* fallbackOut);

// The writing script of the TrueType build of the font's engine font (the engine binding's);
// 0x40000000 for a font without engine font.
ASScript PDFontGetTrueTypeWritingScript(PDFont font);
