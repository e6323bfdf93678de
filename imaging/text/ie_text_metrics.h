// Text metrics: the advance of a string and of every code of a run (text space per unit font
// size), the clean-up of control bytes at the end of a shown string, the text rendering matrix,
// and the device box of a text run through a matrix.
#pragma once

#include "fonts/model/pd_font.h"
#include "support/core/as_fixed.h"
#include "support/core/as_types.h"

struct IPMachine;

constexpr ASErrorCode kIEErrNoFont = 0x2007000C;  // "Font has not been set."
// The advance word of a run record that has not been measured.
constexpr float kIETextUnmeasured = 3.4028235e38f;

// The font's 16-bit flag word (kPDFontCode13 and kPDFontCode10 trim a trailing carriage return
// and line feed, kPDFontCode9 and kPDFontCode0 make tabs and NULs spaces, kPDFontCode32 cuts a
// measured string back to whole codes).
ASUns16 PDFontGetFlags(PDFont font);

// The advance of count code bytes, spacings included.
float IEStringAdvance(PDFont font, const ASUns8* codes, ASUns16 count, float charSpacing,
                      float wordSpacing, float fontSize);
// One (h, v) entry per code byte (a code's advance at its first byte, 0 at the others); total
// receives the first code's position vector in vertical writing, else (0, 0).
void IECharAdvances(float* advances, PDFont font, const ASUns8* codes, ASUns16 count,
                    float charSpacing, float wordSpacing, float fontSize, ASRealPoint* total);
// The usable count of a one-byte-code string: tabs and NULs may become spaces, and trailing
// carriage returns and line feeds are dropped by the font's flags (replace: spaces written over
// them). Other fonts' strings are untouched.
ASUns16 IETextFixControlChars(PDFont font, ASUns8* codes, ASUns16 count, ASUns16 replace);

// box through matrix, then every side moved inwards by inset (outwards when it is negative).
void IETextBoxThroughMatrix(const ASRealMatrix& matrix, const ASRealRect& box, ASRealRect* out,
                            float inset);

// The text rendering matrix of a line matrix under the current text state (no CTM).
void IETextRenderingMatrix(const IPMachine* machine, ASRealMatrix* out,
                           const ASRealMatrix& lineMatrix);
