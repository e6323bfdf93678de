// Memory purges of page drawings and Type 3 glyph content.
#include "imaging/ip_drawing_purges.h"

#include <algorithm>
#include <vector>

#include "document/pd_doc.h"
#include "document/pd_page_private.h"
#include "document/pd_stream_cache.h"
#include "imaging/text/pd_type3_cache.h"
#include "frame/core/core_globals.h"
#include "imaging/draw/pd_draw.h"
#include "imaging/ie_res_cache.h"
#include "imaging/ip_services.h"
#include "support/core/as_errors.h"

namespace {

// Documents whose page records are being torn down on this thread.
thread_local std::vector<PDDoc> tPurging;

// Frees page drawings, idle page records, stream caches and Type 3 content of the open documents
// listed in the calling thread's globals. The purge procs walk that list; for each document
// PDDocPurgePages drops drawings through PDPageDropDrawing, and a freed drawing record leads to a
// purge of the document's cached resources. Tear-down runs through PDDocFreePageRecords, whose
// mark in tPurging makes PDDocPurgePages back off.
template <class Visit>
void ForEachOpenDoc(Visit visit) {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  if (!globals) return;
  ASDLListNode* head = &globals->openDocs;
  for (ASDLListNode* node = head->next; node && node != head;) {
    // The successor is read first, so the visit may take its own node off the list.
    ASDLListNode* next = node->next;
    if (!visit(reinterpret_cast<CoreOpenDocNode*>(node)->doc)) return;
    node = next;
  }
}

// A fall in available memory counts as 0: from 1000, a reading of 1400 gives 400 and one of 900
// gives 0.
ASSize Rise(ASSize before) {
  const ASSize after = ASMemAvailable();
  return after > before ? after - before : 0;
}

}  // namespace

ASBool PDDocPurgeInProgress(PDDoc doc) {
  return std::find(tPurging.begin(), tPurging.end(), doc) != tPurging.end();
}

void PDDocSetPurgeInProgress(PDDoc doc, ASBool on) {
  auto at = std::find(tPurging.begin(), tPurging.end(), doc);
  if (on && at == tPurging.end()) {
    try {
      tPurging.push_back(doc);
    } catch (...) {
      ASRaise(kASErrNoMemory);
    }
  } else if (!on && at != tPurging.end()) {
    tPurging.erase(at);
  }
}

ASBool PDPageDropDrawing(PDPage page) {
  if (!page || page->index == -1) return 0;
  const auto* record = static_cast<const PDDrawRec*>(page->drawRec);
  // Read before the flush, because the record may be gone afterwards.
  const bool last = record && record->useCount == 1;
  // The page stays busy while its drawing goes, so no purge frees the record under it.
  ++page->useCount;
  try {
    ASExceptionScope frame;
    PDPageFlush(page);
  } catch (...) {
    --page->useCount;
    throw;
  }
  --page->useCount;
  return last;
}

void PDPagePurgeDrawingCaches(PDPage page) {
  if (!page || page->index == -1) return;
  PDPageClearFlags(page);
  page->ocBBoxValid = 0;
  PDPageDropDrawing(page);
  IEResCachePurgeDoc(PDDocGetCosDoc(page->doc));
}

ASBool PDDocPurgePages(PDDoc doc) {
  if (!doc || !doc->pageCache || PDDocPurgeInProgress(doc)) return 0;
  ASBool result = 0;
  for (PDPage page : PDDocPageCache(doc).pages) {
    const auto* record = static_cast<const PDDrawRec*>(page->drawRec);
    // With a second user, dropping the cached use would not free the record, so the page is left
    // alone.
    if (page->index == -1 || (record && record->useCount > 1)) continue;
    // Any freed record counts: the caller drops the document's cached resources on this answer.
    if (PDPageDropDrawing(page)) result = 1;
    if (page->useCount <= 0) {
      // Index -1 marks the record as free; the page functions here test for it before they touch a
      // page.
      page->index = -1;
      page->dict = CosNewNull();
    }
  }
  return result;
}

void PDDocFreePageRecords(PDDoc doc) {
  if (!doc) return;
  PDDocSetPurgeInProgress(doc, 1);
  // The error is held until the mark is cleared; otherwise the document would stay closed to page
  // purges on this thread.
  const ASErrorCode code = ASCatchToCode([&] { PDDocFreePageCache(doc); });
  PDDocSetPurgeInProgress(doc, 0);
  if (code) ASRaise(code);
}

ASSize PurgeOpenDocs(ASSize bytesWanted) {
  ASSize total = 0;
  ForEachOpenDoc([&](PDDoc doc) {
    const ASSize before = ASMemAvailable();
    // An error ends only this document's purge; what was freed before it still counts, and the
    // walk goes on. With 1000 wanted, two documents giving 600 and 500 end the walk at 1100.
    ASCatchToCode([&] {
      if (PDDocPurgePages(doc)) IEResCachePurgeDoc(PDDocGetCosDoc(doc));
      PDDocPurgeStreamCache(doc, 0);
    });
    total += Rise(before);
    return total < bytesWanted;
  });
  return total;
}

ASInt32 PurgeOpenDocsProc(ASSize bytesWanted, void*) { return PurgeOpenDocs(bytesWanted) > 0; }

// The requested amount is ignored: the visitor returns true each time, so the walk covers the
// whole list.
ASInt32 PurgeType3ContentProc(ASSize, void*) {
  bool freed = false;
  ForEachOpenDoc([&](PDDoc doc) {
    if (PDDocPurgeType3Content(doc) > 0) freed = true;
    return true;
  });
  return freed;
}

// The core start registers the two purges under these names.
ASInt32 Type3CachePurgeA(ASSize amount, void* clientData) {
  return PurgeOpenDocsProc(amount, clientData);
}
ASInt32 Type3CachePurgeB(ASSize amount, void* clientData) {
  return PurgeType3ContentProc(amount, clientData);
}
