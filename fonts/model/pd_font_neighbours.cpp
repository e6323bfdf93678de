// The font model's slots in the document layer's table of neighbours and in the document
// resources' purge.
#include "document/pd_neighbours.h"
#include "fonts/model/pd_font_cache_purges.h"
#include "fonts/model/pd_font_services.h"

void PDFontFillDocNeighbours() {
  static const PDFontNeighbours kFonts = {
      &PDFontNameCacheRetain,   &PDFontNameCacheRelease, &PDDocResourcesFree,
      &PDDocMergedFontDataFree, &PDDocMergedFontsUpdate, &PDMemoryReclaim,
      &PDDocConsolidateFonts,
  };
  PDSetFontNeighbours(&kFonts);
  // The document resources' cached decoders are the font model's to purge.
  PDFontInstallCachePurge();
}
