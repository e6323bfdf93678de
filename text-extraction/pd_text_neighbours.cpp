// Text extraction's slots in the document layer's table of neighbours, and the document's encoding
// record they release.
#include "document/pd_neighbours.h"
#include "support/core/as_errors.h"
#include "text-extraction/pd_text_services.h"
#include "text-extraction/pd_word_finder.h"
#include "text-extraction/wxe_alt_text.h"

void PDDocEncodingRecordRelease(PDDoc doc) {
  // A null document and a document without a record both end in the same raise.
  auto* record = doc ? static_cast<PDDocEncodingRecord*>(doc->encodingRecord) : nullptr;
  if (!record) ASRaise(kASErrBadParm);
  // With a count of 2 the first release leaves 1 and returns; the second reaches 0, clears the
  // document's pointer and deletes the record.
  if (--record->useCount > 0) return;
  doc->encodingRecord = nullptr;
  delete record;
}

void TextExtractionFillDocNeighbours() {
  // Static because the table is handed over by address and must outlive this call.
  static const PDTextNeighbours kText = {
      &PDDocEncodingRecordRelease,
      [](void* finder) { PDWordFinderDispose(static_cast<PDWordFinder>(finder)); },
      [](PDDoc doc, ASInt32 kind, ASInt32 first, ASInt32 last, ASErrorCode error,
         ASInt32 reserved) {
        WXEAltTextDocPagesChanged(doc);
        PDDocWordFindersUpdate(doc, kind, first, last, error, reserved);
      },
      [](PDDoc doc, ASUns16 unicode) -> void* {
        return PDWordFinderNewWithConfig(doc, 0, unicode, nullptr);
      }};
  PDSetTextNeighbours(&kText);
}
