// Text run layout: a TJ array's strings joined into one code buffer with the displacement of
// every code, the array's string byte count, per-code positions from displacements, the font's
// code remapping, and the compiled content's record and string areas.
#pragma once

#include "fonts/model/pd_font.h"
#include "support/core/as_containers.h"
#include "support/core/as_fixed.h"
#include "support/core/as_types.h"

struct IPMachine;

constexpr ASErrorCode kIEErrTextArrayElement =
    0x20070009;  // "Bad object type within a text operator array."

// Writing directions of a font (PDFontGetWMode).
constexpr ASUns16 kIEHorizontal = 0;

// Borrowed pointers into the current execution context's compiled content.
ASUns8* IEObjArrayData(const IPMachine* machine, ASUns32 offset);
ASUns8* IEObjStringData(const IPMachine* machine, ASUns32 offset);

// The bytes of a string of the string area (value as a string element or record carries it) and
// its stored length, which is read signed.
ASUns8* IETextStringBytes(const ASArray* strings, ASUns32 value);
ASInt32 IETextStringLength(const ASArray* strings, ASUns32 value);

// The sum of the string elements' lengths of a TJ array (8-byte elements); more than 65,535 bytes
// raise 0x40000004. Callers take the result unsigned.
ASUns16 IETextArrayCodeCount(const ASArray* strings, const ASUns8* elements, ASUns16 count);

// Walks a TJ array once. Layout form (measureOnly 0): appends the strings to joined, writes one
// (h, v) displacement per code byte to advances and folds the numbers into them; returns 0.
// Measuring form: only joined is written (advances may be null); returns the run's total advance.
// Numbers before the first non-empty string move matrix's translation and the graphics state's
// text position. joined and advances must hold IETextArrayCodeCount entries; nothing is
// allocated. The encoding table acquired for the walk is released on every way out.
float IETextLayoutArray(IPMachine* machine, const ASArray* strings, ASUns8* elements, ASUns16 count,
                        ASUns8* joined, float* advances, PDFont font, ASRealMatrix* matrix,
                        float* penAdvance, float* lowExtent, float* highExtent,
                        ASRealPoint* firstOrigin, ASUns16 fixControlChars, ASUns16 measureOnly,
                        float charSpacing, float wordSpacing, float fontSize);

// positions[i] = matrix applied to the sum of advances[0 .. i-1] (pairs of floats).
void IETextAdvancesToPositions(float* positions, const float* advances, const ASRealMatrix& matrix,
                               ASUns16 count);

// The codes to show: destination filled and returned when the font remaps its codes (flag 0x100
// through the PDFDoc-code table, else 0x8 to the substitute byte, else 0x80 through the host-code
// table), else codes itself. Flag 0x100 without an encoding table raises 0x40000003.
const ASUns8* IETextMapCodes(ASUns8* destination, const ASUns8* codes, ASInt32 count, PDFont font,
                             ASInt32* outCount);
