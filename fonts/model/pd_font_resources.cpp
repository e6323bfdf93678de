// The document's resources record: made on first use, freed with the document together with
// what hangs off its font records.
#include "document/pd_doc.h"
#include "document/pd_make_free.h"
#include "fonts/model/pd_cid_data.h"
#include "fonts/model/pd_font_private.h"
#include "fonts/model/pd_type3_cache.h"
#include "postscript/job/pd_font_helpers.h"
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
