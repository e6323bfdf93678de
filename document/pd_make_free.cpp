// A document's per-subsystem state, made with the record and freed in the destruction order.
#include "document/pd_make_free.h"

#include <atomic>

#include "document/pd_doc.h"
#include "document/pd_metadata.h"
#include "document/pd_neighbours.h"
#include "document/pd_page_private.h"
#include "document/pd_stream_cache.h"
#include "document/pd_thumb.h"

namespace {
std::atomic<const PDEditingDocProcs*> gEditingDocProcs{nullptr};
}  // namespace

void PDSetEditingDocProcs(const PDEditingDocProcs* procs) { gEditingDocProcs = procs; }
const PDEditingDocProcs* PDGetEditingDocProcs() { return gEditingDocProcs; }

void PDDocMakeSubsystemState(PDDoc) {}

void PDDocFreeSubsystemState(PDDoc doc) {
  // The imaging resources built from this document go first, while everything they read is still
  // there; a reference form among them closes the target document it holds.
  ASCatchToCode([&] { PDPagePurgeDocResources(doc); });
  if (doc->creationNotified) {
    if (const PDEditingDocProcs* editing = PDGetEditingDocProcs())
      ASCatchToCode([&] { editing->willClose(doc); });
  }
  PDDocPurgeStreamCache(doc, 1);
  PDOptionalContent().docFreeProperties(doc);
  if (doc->encodingRecord) {
    PDTextExtraction().docEncodingRecordRelease(doc);
    doc->encodingRecord = nullptr;
  }
  for (void*& slot : doc->wordFinders) {
    // Cleared first: a finder still cached by its document is not destroyed.
    void* finder = slot;
    slot = nullptr;
    if (finder) PDTextExtraction().wordFinderDestroy(finder);
  }
  PDFonts().docMergedFontDataFree(doc);
  PDFonts().docResourcesFree(doc);
  PDDocFreeXMP(doc);
  PDDocFreeThumbnails(doc);
}
