// Writing a metrics block into a font's FontDescriptor, the FontMatrix of a Type 3 font and the
// font's dictionary.
#include <cstddef>
#include <cstring>

#include "document/pd_doc.h"
#include "fonts/model/pd_font_private.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"

namespace {

constexpr size_t kFDMetricsSize = sizeof(PDFontMetrics);
static_assert(kFDMetricsSize == 52);

// The entries in the order they are written, with the block's field each one takes.
struct FDMetricsEntry {
  const char* key;
  size_t offset;
};
const FDMetricsEntry kFDMetricsEntries[] = {
    {"Ascent", offsetof(PDFontMetrics, ascent)},
    {"CapHeight", offsetof(PDFontMetrics, capHeight)},
    {"Descent", offsetof(PDFontMetrics, descent)},
    {"Flags", offsetof(PDFontMetrics, flags)},
    {"ItalicAngle", offsetof(PDFontMetrics, italicAngle)},
    {"StemV", offsetof(PDFontMetrics, stemV)},
    {"AvgWidth", offsetof(PDFontMetrics, avgWidth)},
    {"Leading", offsetof(PDFontMetrics, leading)},
    {"MaxWidth", offsetof(PDFontMetrics, maxWidth)},
    {"MissingWidth", offsetof(PDFontMetrics, missingWidth)},
    {"StemH", offsetof(PDFontMetrics, stemH)},
    {"XHeight", offsetof(PDFontMetrics, xHeight)},
};
static_assert(offsetof(PDFontMetrics, flags) == 0);
static_assert(offsetof(PDFontMetrics, missingWidth) == 20);
static_assert(offsetof(PDFontMetrics, italicAngle) == 40);

bool IsType3(PDFont font) { return PDFontGetSubtype(font) == PDFontNames().type3; }

// The entry's value in the block: Flags is 32-bit, the others are 16-bit and sign-extended.
ASInt32 FDMetricsValue(const unsigned char* block, size_t offset) {
  if (offset == offsetof(PDFontMetrics, flags)) {
    ASInt32 flags;
    std::memcpy(&flags, block + offset, sizeof flags);
    return flags;
  }
  ASInt16 value;
  std::memcpy(&value, block + offset, sizeof value);
  return value;
}

}  // namespace

CosObj PDFontGetCosObj(PDFont font) { return font->fontDict; }

CosObj PDFontAcquireFD(PDFont font) {
  const PDFontAtoms& a = PDFontNames();
  CosObj descriptor = CosDictGet(font->fontDict, a.fontDescriptor);
  if (!CosObjIsNull(descriptor)) return descriptor;
  descriptor = CosNewDict(PDDocGetCosDoc(font->doc), true);
  CosDictPut(descriptor, a.typeKey, CosNewName(nullptr, false, ASAtomFromString("FontDescriptor")));
  CosDictPut(font->fontDict, a.fontDescriptor, descriptor);
  return descriptor;
}

void PDFontSetFDMetrics(PDFont font, const void* metrics, ASInt32 size) {
  if (size < static_cast<ASInt32>(kFDMetricsSize)) ASRaise(kASErrBadParm);
  unsigned char block[kFDMetricsSize] = {};
  if (metrics) std::memcpy(block, metrics, kFDMetricsSize);
  for (const FDMetricsEntry& entry : kFDMetricsEntries) {
    if (IsType3(font)) ASRaise(kASErrBadParm);
    const ASInt32 value = FDMetricsValue(block, entry.offset);
    // The cached copy has the block's layout, so the same bytes go to the same offset.
    if (font->metrics) {
      auto* cached = reinterpret_cast<unsigned char*>(&font->metrics->main);
      const size_t width = entry.offset == offsetof(PDFontMetrics, flags) ? 4 : 2;
      std::memcpy(cached + entry.offset, block + entry.offset, width);
    }
    CosObj descriptor = PDFontAcquireFD(font);
    CosDictPut(descriptor, ASAtomFromString(entry.key), CosNewInteger(nullptr, false, value));
  }
}

void PDFontGetType3Matrix(PDFont font, ASFixedMatrix* matrix) {
  if (!IsType3(font)) ASRaise(kASErrBadParm);
  CosObj array = CosDictGet(font->fontDict, PDFontNames().fontMatrix);
  ASFixed values[6];
  for (ASInt32 i = 0; i < 6; ++i) values[i] = CosFixedValue(CosArrayGet(array, i));
  *matrix = {values[0], values[1], values[2], values[3], values[4], values[5]};
}
