// The document's resources record: made on first use, freed with the document together with
// what hangs off its font records; the refresh of its stand-in fonts when the font preference
// changes.
#include "document/pd_doc.h"
#include "fonts/model/pd_cid_data.h"
#include "fonts/model/pd_font_helpers.h"
#include "fonts/model/pd_font_private.h"
#include "fonts/model/pd_font_services.h"
#include "postscript/port/doc_resources.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

DocResourcesRec* PDDocGetResourcesRec(PDDoc doc) {
  if (!doc) ASRaise(kASErrBadParm);
  if (!doc->resources) doc->resources = DocResourcesRecNew(doc, sizeof(PDFontRec));
  return static_cast<DocResourcesRec*>(doc->resources);
}

void PDFontFreeRecordParts(PDFont font) {
  if (!font) return;
  if (font->flags & kPDFontEngineBuilt) EngineFontReleaseHandle(font->engineFont);
  font->flags &= ~kPDFontEngineReleaseMask;
  ASFreeIfNotNull(font->descendants);
  font->descendants = nullptr;
  PDFontFreeMetricsRec(font->metrics);
  font->metrics = nullptr;
  PDFontFreeCIDMetrics(font);
  PDFontFreeSimpleWidths(font);
  PDFontFreeTextParts(font);
}

void PDDocResourcesFree(PDDoc doc) {
  auto* resources = static_cast<DocResourcesRec*>(doc->resources);
  if (!resources) return;
  doc->resources = nullptr;
  const ASInt32 count = resources->FontCount();
  for (ASInt32 i = 0; i < count; ++i)
    ASCatchToCode([&] { PDFontFreeCaches(static_cast<PDFont>(resources->FontAt(i))); });
  ASCatchToCode([&] { PDFontEncodingTablesFree(resources); });
  DocDecoderCacheDestroy(resources->decoderCache);
  resources->decoderCache = nullptr;
  DocResourcesRecDestroy(resources);
}

void PDFontFreeCaches(PDFont font) {
  if (!font) return;
  DocResourcesRec* resources = font->owner;
  const ASInt32 slot = font->type3Slot;
  // Nothing draws once the resources go, so a count left raised by an aborted run is no hold.
  if (font->subtype == PDFontNames().type3 && resources && slot >= 0 &&
      static_cast<size_t>(slot) < resources->type3Fonts.size()) {
    if (Type3Font* held = resources->type3Fonts[static_cast<size_t>(slot)].get())
      held->FreeParsedContent();
  }
  PDFontFreeRecordParts(font);
}

void PDDocRefreshFonts(PDDoc doc) {
  const auto* resources = doc ? static_cast<const DocResourcesRec*>(doc->resources) : nullptr;
  if (!resources) return;
  // A font whose program the file lacks is drawn by an engine font chosen under the font
  // preference; released, it is chosen again on its next use.
  constexpr ASUns32 kStandIn = kPDFontEngineBuilt | kPDFontNotEmbeddedCached;
  const ASInt32 count = resources->FontCount();
  for (ASInt32 i = 0; i < count; ++i) {
    auto font = static_cast<PDFont>(resources->FontAt(i));
    if (font && (font->flags & kStandIn) == kStandIn) PDFontReleaseEngineFont(font);
  }
}
