// Run lists: the value readers that accept several stored types, colour cabinets, and the
// conversions between run lists and plain text.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "annotations/rich_text_private.h"
#include "support/core/as_errors.h"
#include "support/core/as_fixed.h"

namespace {

ASAtom Atom(const char* name) { return ASAtomFromString(name); }

// The space of a colour cabinet's first entry, or -1.
ASInt16 SpaceOf(ASAtom atom) {
  if (atom == Atom("G") || atom == Atom("DeviceGray")) return kPDColorSpaceGray;
  if (atom == Atom("RGB") || atom == Atom("DeviceRGB")) return kPDColorSpaceRGB;
  if (atom == Atom("CMYK") || atom == Atom("DeviceCMYK")) return kPDColorSpaceCMYK;
  return -1;
}

ASInt32 ComponentCount(ASInt16 space) {
  return space == kPDColorSpaceGray ? 1 : space == kPDColorSpaceRGB ? 3 : 4;
}

struct ColorReading {
  PDColorValueRec* value;
  ASInt32 entries;     // entries walked so far
  ASInt32 components;  // components stored
};

// Depends on the walk going in key order: the first entry names the space and the later ones are
// components. Raising is how it refuses an entry; RichTextColorRead turns that into false.
ASBool ReadColorEntry(ASCab cab, const char* key, ASInt16, void* data) {
  auto* reading = static_cast<ColorReading*>(data);
  if (reading->entries++ == 0) {
    const ASInt16 space = SpaceOf(ASCab_GetAtom(cab, key, ASAtomNull));
    if (space < 0) ASRaise(kASErrBadParm);
    reading->value->space = space;
    return true;
  }
  const double component = ASCab_GetDouble(cab, key, -1.0);
  if (component == -1.0) ASRaise(kASErrBadParm);
  // Components are fractions; anything far outside is held where the fixed form can take it.
  reading->value->value[reading->components++] =
      ASFloatToFixed(std::isnan(component) ? 0.0 : std::clamp(component, -16384.0, 16384.0));
  // Ends the walk after the fourth component, whatever the cabinet holds beyond it.
  return reading->components < 4;
}

bool TextEndsParagraph(ASCab run) { return ASCab_GetBool(run, "endParagraph", false); }

}  // namespace

void RichTextAppendRun(ASCab runs, ASCab run) {
  char key[16];
  try {
    // The count is the next free key only while the keys run from "0" without a gap: with three
    // runs present, the new one goes under "3".
    std::snprintf(key, sizeof key, "%d", static_cast<int>(ASCabNumEntries(runs)));
    ASCab_PutCab(runs, key, run);
  } catch (...) {
    ASCatchToCode([&] { ASCab_Destroy(run); });
    throw;
  }
}

std::u16string_view RichTextUnits(ASText text) {
  const ASUns16* units = ASTextGetUnicode(text);
  // The stored length is in bytes, so ten bytes make five units. The view points into the text
  // object's own buffer; copy the units before changing or replacing that text.
  return {reinterpret_cast<const char16_t*>(units), static_cast<size_t>(text->unicodeLength / 2)};
}

ASCab RichTextLastRun(ASCab runs) {
  const ASInt32 count = ASCabNumEntries(runs);
  if (count == 0) return nullptr;
  char key[16];
  std::snprintf(key, sizeof key, "%d", static_cast<int>(count - 1));
  return ASCab_GetType(runs, key) == kASValueCabinet ? ASCab_GetCab(runs, key) : nullptr;
}

ASInt32 RichTextGetInt(ASCab run, const char* key, ASInt32 defaultValue) {
  switch (ASCab_GetType(run, key)) {
    case kASValueInteger:
      return ASCab_GetInt(run, key, defaultValue);
    case kASValueDouble: {
      // Truncation makes 12.9 into 12 and -12.9 into -12. The range checks must stay ahead of the
      // cast, which is undefined for a value that does not fit.
      const double value = std::trunc(ASCab_GetDouble(run, key, 0.0));
      // A double beyond the integer range has no integer value; hold it to the range.
      if (std::isnan(value)) return defaultValue;
      if (value >= 2147483647.0) return INT_MAX;
      if (value <= -2147483648.0) return INT_MIN;
      return static_cast<ASInt32>(value);
    }
    case kASValueUns:
      return static_cast<ASInt32>(ASCab_GetUns(run, key, 0));
    default:
      return defaultValue;
  }
}

ASAtom RichTextGetAtom(ASCab run, const char* key, ASAtom defaultValue) {
  switch (ASCab_GetType(run, key)) {
    case kASValueAtom:
      return ASCab_GetAtom(run, key, defaultValue);
    case kASValueText: {
      char* utf8 = static_cast<char*>(ASTextGetUnicodeCopy(ASCab_GetText(run, key), kUTF8));
      ASAtom atom = defaultValue;
      // The UTF-8 copy belongs to this function, so an error from interning is caught, the copy
      // freed, and the error raised again.
      const ASErrorCode code = ASCatchToCode([&] { atom = ASAtomFromString(utf8 ? utf8 : ""); });
      ASFree(utf8);
      if (code) ASRaise(code);
      return atom;
    }
    case kASValueString:
      return ASAtomFromString(ASCab_GetString(run, key));
    default:
      return defaultValue;
  }
}

// Red, 0xFF0000, in RGB becomes "RGB" under "0" and 1.0, 0.0, 0.0 under "1" to "3". The short
// space names written here are among those SpaceOf reads back.
ASCab RichTextColorFromPacked(ASInt32 packed, ASInt16 space) {
  PDColorValueRec value{};
  PDColorValueFromPacked(static_cast<ASUns32>(packed), &value, space);
  const char* name = space == kPDColorSpaceGray ? "G" : space == kPDColorSpaceRGB ? "RGB" : "CMYK";
  ASCab color = ASCab_New();
  try {
    ASCab_PutAtom(color, "0", Atom(name));
    for (ASInt32 i = 0; i < ComponentCount(space); ++i) {
      char key[4];
      std::snprintf(key, sizeof key, "%d", static_cast<int>(i + 1));
      ASCab_PutDouble(color, key, ASFixedToFloat(value.value[i]));
    }
  } catch (...) {
    ASCatchToCode([&] { ASCab_Destroy(color); });
    throw;
  }
  return color;
}

ASBool RichTextColorRead(ASCab color, PDColorValueRec* value) {
  if (!color || !value) return false;
  PDColorValueRec read{};
  ColorReading reading{&read, 0, 0};
  if (ASCatchToCode([&] { ASCab_Enum(color, &ReadColorEntry, &reading); }) != 0) return false;
  // The number of components needed depends on the space, so it is checked after the walk: "RGB"
  // with two components fails, and so does an empty cabinet. The caller's record is written only
  // after a complete reading.
  if (reading.entries == 0 || reading.components < ComponentCount(read.space)) return false;
  *value = read;
  return true;
}

ASInt32 RichTextColorToPacked(ASCab color, ASInt16 space, ASInt32 defaultValue) {
  PDColorValueRec value{};
  if (!RichTextColorRead(color, &value)) return defaultValue;
  PDColorValueConvert(&value, space);
  return PDColorValueToPacked(&value);
}

ASText RichTextRunsToText(ASCab runs) {
  std::u16string text;
  const ASCab first =
      ASCab_GetType(runs, "0") == kASValueCabinet ? ASCab_GetCab(runs, "0") : nullptr;
  // A missing "larkwellmarkup" counts as true, and the texts are then joined with nothing between
  // them.
  const bool paragraphs = first && !ASCab_GetBool(first, "larkwellmarkup", true);
  bool ended = false;
  RichTextEnumRuns(runs, [&](ASCab run, bool) {
    // The CR is written when the next run arrives, not when the paragraph ends, so nothing trails
    // the last paragraph. A run a marked "endParagraph" and then a run b give a, CR, b.
    if (paragraphs && ended) text.push_back(u'\r');
    ended = false;
    if (ASText part = ASCab_GetText(run, "text")) text.append(RichTextUnits(part));
    if (paragraphs && TextEndsParagraph(run)) ended = true;
  });
  return ASTextFromSizedUnicode(text.data(), static_cast<ASInt32>(text.size() * 2),
                                kUTF16HostEndian);
}

ASCab RichTextRunsFromText(ASText text) {
  ASCab runs = nullptr;
  try {
    runs = ASCab_New();
    ASCab run = ASCab_New();
    // The run goes into the list while still empty, so the list already owns it if storing the
    // text raises. The put through the old handle works because the list holds that same cabinet.
    RichTextAppendRun(runs, run);
    ASCab_PutText(run, "text", text);
  } catch (...) {
    ASCatchToCode([&] {
      if (runs) ASCab_Destroy(runs);
      else ASTextDestroy(text);
    });
    throw;
  }
  return runs;
}
