// The error tables of the toolkit's components: code -> text.
#include <iterator>

#include "fonts/programs/toolkit/toolkit_frame.h"

namespace {

// Turns a component's numeric error code into fixed English text by using the code as an index
// into that component's table. Six exported functions each pass their own table to one shared
// lookup, which checks the range and answers "unknown error" for anything outside it. The position
// of a text is its code, so inserting or reordering entries changes the meaning of later codes; a
// new text belongs at the end.
const char* const kCFFWriterTexts[] = {
    "no error",
    "out of memory",
    "destination stream error",
    "temporary stream error",
    "bad dictionary specification",
    "unimplemented feature",
    "missing .notdef glyph",
    "missing CID 0 glyph",
    "glyph type doesn't match font type",
    "identical charstring already present",
    "different charstring already present",
};

// Codes are not shared between components: out of memory is 4 here but 1 in the writer's table, so
// a code must go to the lookup of the component that raised it.
const char* const kCFFReaderTexts[] = {
    "no error",
    "client quit glyph parse",
    "client failed glyph parse",
    "charstring parse error",
    "out of memory",
    "source stream error",
    "DICT stack underflow",
    "DICT stack overflow",
    "INDEX access out of bounds",
    "bad INDEX offset array",
    "bad INDEX header",
    "invalid FontMatrix",
    "invalid BCD DICT argument",
    "SID access out of bounds",
    "empty DICT",
    "invalid DICT array size",
    "invalid charstring type",
    "invalid CIDFontType",
    "unsupported font technology",
    "invalid DICT operator",
    "Private DICT missing",
    "FDArray missing",
    "multiple-font FontSet (unsupported)",
    "invalid charset format",
    "invalid Encoding format",
    "invalid supplementary encoding",
    "FDSelect missing",
    "invalid FDSelect format",
    "not CFF font type",
    "CharStrings INDEX missing",
    "requested glyph not in font",
    "sfnt reader error",
    "CFF table missing",
    "invalid FSType value",
    "invalid OrigFontType value",
};

// Codes run from 0 to 35. The question marks in some entries are part of the text returned.
const char* const kCheckerTexts[] = {
    "no error",
    "out of memory",
    "unsupported seac op in glyph callback",
    "unsupported generic op in glyph callback",
    "invalid path callback sequence",
    "client quit glyph parse",
    "client failed glyph parse",
    "internal inconsistency detected",
    "reserved /FSType bit(s) set",
    "/StdHW missing",
    "/StdVW missing",
    "/StdHW invalid",
    "/StdVW invalid",
    "/StemSnapH invalid",
    "/StemSnapV invalid",
    "/BlueValues invalid",
    "/OtherBlues invalid",
    "/FamilyBlues invalid",
    "/FamilyOtherBlues invalid",
    "/BlueScale too large",
    "regular zone overlap",
    "family zone overlap",
    "/BlueScale useless",
    "/BlueShift useless",
    "/BlueFuzz useless",
    "/UniqueID out of range",
    "/UIDBase out of range",
    "/BlueValues value too large?",
    "/OtherBlues value too large?",
    "/FamilyBlues value too large?",
    "/FamilyOtherBlues value too large?",
    "/UnderlinePosition positive",
    "/UnderlineThickness invalid",
    "/isFixedPitch invalid",
    "/ForceBold invalid",
    "/LanguageGroup invalid",
};

// Unlike the other tables, this one has no out of memory entry; code 1 is the stream error.
const char* const kT2InterpTexts[] = {
    "no error",
    "source stream error",
    "operand stack underflow",
    "operand stack overflow",
    "invalid operator",
    "invalid local subroutine call",
    "invalid global subroutine call",
    "stem hint overflow",
    "invalid hint/cntrmask operator",
    "invalid or missing seac component",
    "bounds check (put)",
    "bounds check (get)",
    "bounds check (index)",
    "bounds check (roll)",
    "domain error (sqrt)",
};

const char* const kSfntReaderTexts[] = {
    "no error",
    "out of memory",
    "stream failure",
    "unknown sfnt version",
};

const char* const kSfntWriterTexts[] = {
    "no error",
    "out of memory",
    "stream failure",
    "table callback failed",
    "table tag already added",
    "call out of order or bad table record",
};

// Taking the array by reference lets the compiler deduce N, so the bound follows a table when
// entries are added. The result points to a string literal, which lives as long as the program and
// must not be freed.
template <size_t N>
const char* Lookup(const char* const (&table)[N], int32_t code) {
  // For the 15 interpreter texts, 14 is the last valid code; both 15 and -1 end here.
  if (code < 0 || static_cast<size_t>(code) >= std::size(table)) return "unknown error";
  return table[code];
}

}  // namespace

// These wrappers give the file-local tables external access. They share one signature, so a
// component can be handed its lookup as a function pointer.
const char* CFFWriterErrorText(int32_t code) { return Lookup(kCFFWriterTexts, code); }
const char* CFFReaderErrorText(int32_t code) { return Lookup(kCFFReaderTexts, code); }
const char* FontCheckerErrorText(int32_t code) { return Lookup(kCheckerTexts, code); }
const char* T2InterpErrorText(int32_t code) { return Lookup(kT2InterpTexts, code); }
const char* SfntReaderErrorText(int32_t code) { return Lookup(kSfntReaderTexts, code); }
const char* SfntWriterErrorText(int32_t code) { return Lookup(kSfntWriterTexts, code); }
