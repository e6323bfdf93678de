// What the page layer asks of the drawing front end: acquiring and releasing a page's record
// through the page, the record's use count and machine, the release of a dropped record, and
// the page drops, purges and tear-down the memory purges are built from.
#include <vector>

#include "document/pd_page_purges.h"
#include "document/pd_page_utils.h"
#include "imaging/content/ip_parser.h"
#include "imaging/draw/pd_draw.h"
#include "imaging/draw/pd_page_draw.h"
#include "imaging/ie_res_cache.h"
#include "imaging/ip_drawing_purges.h"
#include "imaging/machine/ip_drawing_context.h"
#include "support/core/as_errors.h"

namespace {

// Records acquired through the page layer, newest last: a page whose record was busy got a
// fresh one, which its release must free rather than the page's own.
thread_local std::vector<std::pair<PDPage, PDDrawRec*>> tAcquired;

void* AcquireForPage(PDPage page, ASInt32 wantMachine) {
  tAcquired.reserve(tAcquired.size() + 1);
  PDDrawRec* record = PDPageAcquireDrawRec(page, wantMachine ? 1 : 0);
  tAcquired.emplace_back(page, record);
  return record;
}

void ReleaseForPage(PDPage page) {
  for (auto it = tAcquired.end(); it != tAcquired.begin();) {
    --it;
    if (it->first != page) continue;
    PDDrawRec* record = it->second;
    tAcquired.erase(it);
    return PDPageReleaseDrawRec(record);
  }
  // The page's own reference is the page layer's to drop, never a release's.
  ASRaise(kPDErrUnlockedRelease);
}

ASInt32 UseCount(void* record) { return static_cast<PDDrawRec*>(record)->useCount; }
void* MachineOf(void* record) { return static_cast<PDDrawRec*>(record)->machine; }

void* NewMachine(PDPage page, void* raw) {
  auto* record = static_cast<PDDrawRec*>(raw);
  if (!record->machine) {
    SmartPointer<DrawingContext> drawing(new DrawingContext());
    record->machine = new IPMachine(record->parser, drawing, PDPageGetCosObj(page), CosNewNull(),
                                    SmartPointer<PageFontInfo>(), nullptr, 0, 0);
  }
  return record->machine;
}

void ReleaseDropped(void* record) { PDPageReleaseDrawRec(static_cast<PDDrawRec*>(record)); }

}  // namespace

void PDPageDrawInstall() {
  PDPageContentProcs content = PDPageGetContentProcs();
  content.acquireDrawRec = AcquireForPage;
  content.releaseDrawRec = ReleaseForPage;
  content.drawRecUseCount = UseCount;
  content.drawRecGetMachine = MachineOf;
  content.newMachine = NewMachine;
  PDPageSetContentProcs(&content);
  PDPageDrawingProcs drawing{};
  drawing.releaseDrawRec = ReleaseDropped;
  drawing.purgeDocResources = IEResCachePurgeDoc;
  PDPageSetDrawingProcs(&drawing);
  static const PDPagePurgeProcs kPurges = {PDPageDropDrawing, PDDocPurgePages,
                                           PDDocFreePageRecords};
  PDPageSetPurgeProcs(&kPurges);
  PDPageDrawAnnotsInstall();
}
