// Text extraction's slots in the document layer's table of neighbours.
#include "document/pd_neighbours.h"
#include "text-extraction/pd_text_services.h"
#include "text-extraction/pd_word_finder.h"

void TextExtractionFillDocNeighbours() {
  static const PDTextNeighbours kText = {
      &PDDocEncodingRecordRelease,
      [](void* finder) { PDWordFinderDispose(static_cast<PDWordFinder>(finder)); },
      &PDDocWordFindersUpdate};
  PDSetTextNeighbours(&kText);
}
