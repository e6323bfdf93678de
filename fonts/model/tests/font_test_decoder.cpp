// A text decoder of the tests' own over the widths builders; it takes the place of the library's
// until the decoders are built.
#include <map>

#include "fonts/model/tests/font_test_env.h"

// Decoders made for the fonts the tests ask widths of; freed by the fixture.
namespace {

std::map<PDFont, PDFontTextDecoder*>& TestDecoders() {
  static std::map<PDFont, PDFontTextDecoder*> decoders;
  return decoders;
}

}  // namespace

void FreeTestDecoders() {
  for (auto& [font, d] : TestDecoders()) {
    if (font->subtype == ASAtomFromString("Type0")) {
      auto* table = static_cast<PDFontDescendantTable*>(d->metrics);
      for (ASInt32 i = 0; i < table->count; ++i) {
        if (table->entries[i].simple)
          PDFontWidthsFree(static_cast<PDFontWidths*>(table->entries[i].metrics));
        else
          PDCIDMetricsFree(static_cast<PDCIDMetrics*>(table->entries[i].metrics));
      }
      delete[] table->entries;
      delete table;
    } else {
      PDFontWidthsFree(static_cast<PDFontWidths*>(d->metrics));
    }
    delete d;
  }
  TestDecoders().clear();
}

PDFontTextDecoder* PDFontGetTextDecoder(PDFont font) {
  auto found = TestDecoders().find(font);
  if (found != TestDecoders().end()) return found->second;
  auto* d = new PDFontTextDecoder{};
  d->font = font;
  if (font->subtype == ASAtomFromString("Type0")) {
    auto* table = new PDFontDescendantTable{};
    table->count = font->descendantCount;
    table->wMode = font->wMode;
    table->entries = new PDFontDescendantMetrics[font->descendantCount]{};
    for (ASInt32 i = 0; i < font->descendantCount; ++i) {
      PDFont kid = font->descendants[i];
      table->entries[i].simple = PDFontIsCIDFont(kid) ? 0 : 1;
      table->entries[i].metrics = table->entries[i].simple
                                      ? static_cast<void*>(PDFontBuildWidths(kid))
                                      : static_cast<void*>(PDCIDMetricsBuild(kid));
    }
    d->metrics = table;
  } else {
    d->metrics = PDFontBuildWidths(font);
  }
  TestDecoders()[font] = d;
  return d;
}
