// The font dictionary checker: reports values of a font description that an interpreter would
// reject or that make hinting useless, and repairs three boolean entries in place.
#pragma once

#include "fonts/programs/toolkit/font_desc.h"

// Finding codes; texts from CheckerErrorText.
enum : int32_t {
  kCheckFSTypeReserved = 8,
  kCheckStdHWMissing = 9,
  kCheckStdVWMissing = 10,
  kCheckStdHWInvalid = 11,
  kCheckStdVWInvalid = 12,
  kCheckStemSnapHInvalid = 13,
  kCheckStemSnapVInvalid = 14,
  kCheckBlueValuesInvalid = 15,  // 16 to 18: OtherBlues, FamilyBlues, FamilyOtherBlues
  kCheckBlueScaleTooLarge = 19,
  kCheckRegularZoneOverlap = 20,
  kCheckFamilyZoneOverlap = 21,
  kCheckBlueScaleUseless = 22,
  kCheckBlueShiftUseless = 23,
  kCheckBlueFuzzUseless = 24,
  kCheckUniqueIDRange = 25,
  kCheckUIDBaseRange = 26,
  kCheckBlueValuesTooLarge = 27,  // 28 to 30: OtherBlues, FamilyBlues, FamilyOtherBlues
  kCheckUnderlinePosition = 31,
  kCheckUnderlineThickness = 32,
  kCheckIsFixedPitch = 33,
  kCheckForceBold = 34,
  kCheckLanguageGroup = 35,
};

// Receives each finding; fdIndex is -1 for the description as a whole and for the single font
// dictionary of a name-keyed font.
struct FontCheckReporter {
  void* ctx;
  void (*Report)(FontCheckReporter* reporter, int32_t code, int32_t fdIndex);
};

// Checks desc and its font dictionaries. Without a reporter only the repairs happen: an
// isFixedPitch, ForceBold or LanguageGroup other than 0 or 1 becomes 0.
void FontDescCheck(FontDesc* desc, FontCheckReporter* reporter);

// The finding's text; "unknown error" outside 0 to 35.
const char* CheckerErrorText(int32_t code);
