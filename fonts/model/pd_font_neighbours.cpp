// The font model's slots in the document layer's table of neighbours.
#include "document/pd_neighbours.h"
#include "fonts/model/pd_font_services.h"

void PDFontFillDocNeighbours() {
  static const PDFontNeighbours kFonts = {
      &PDFontNameCacheRetain, &PDFontNameCacheRelease,  &PDDocResourcesFree,
      &PDDocPurgeStreamCache, &PDDocMergedFontDataFree, &PDDocMergedFontsUpdate,
      &PDMemoryReclaim,        &PDDocConsolidateFonts,
  };
  PDSetFontNeighbours(&kFonts);
}
