// Deleting a range of pages: permission, notifications, the page tree and cache, page labels and
// the per-page state of other subsystems.
#include "document/pd_page_delete.h"

#include <cstddef>

#include "document/pd_make_free.h"
#include "document/pd_neighbours.h"
#include "document/pd_page_label.h"
#include "document/pd_page_private.h"
#include "document/pd_perm.h"
#include "document/pd_stream_cache.h"

namespace {

constexpr ASInt32 kPDChangeDelete = 1;
constexpr ASInt32 kPermOpSpawnTemplate = 25;

const PDPageDeleteProcs kOwnProcs = {
    PDForwardMergedFontDataFree,  PDDocFlushUnusedPages,        PDPagePurgeDocResources,
    PDDocPurgeUnusedStreams,      PDDocRemovePagesStructRefs,   PDForwardDropEditContent,
    PDForwardCollectJBIG2Globals, PDForwardReleaseJBIG2Globals, PDForwardWordFindersUpdate,
};
PDPageDeleteProcs gProcs = kOwnProcs;

// Calls a client's progress procedure only when its record is long enough to hold it.
template <class Proc>
Proc MonitorProc(const ASProgressMonitorRec* monitor, Proc ASProgressMonitorRec::*field,
                 size_t offset) {
  if (!monitor || monitor->size < offset + sizeof(Proc)) return nullptr;
  return monitor->*field;
}
#define PD_MONITOR_PROC(monitor, name) \
  MonitorProc(monitor, &ASProgressMonitorRec::name, offsetof(ASProgressMonitorRec, name))

// Deletion not granted: spawned template pages may still go when template spawning is granted.
void CheckDeletePermission(PDDoc doc, ASInt32 first, ASInt32 last) {
  if (PDDocPermRequest(doc, kPermObjPage, kPermOpDelete, nullptr) == kPermGranted) return;
  if (PDDocPermRequest(doc, kPermObjFormField, kPermOpSpawnTemplate, nullptr) != kPermGranted)
    ASRaise(kPDErrOpNotPermitted);
  // Over the normalised range, so the last-page and whole-document forms check every page.
  PDDocNormalizePageRange(doc, &first, &last, nullptr);
  for (ASInt32 i = first; i <= last; ++i) {
    PDPageRef page(doc, i);
    if (!CosDictKnown(PDPageGetCosObj(page.Get()), ASAtomFromString("TemplateInstantiated")))
      ASRaise(kPDErrOpNotPermitted);
  }
}

}  // namespace

void PDPageDeleteSetProcs(const PDPageDeleteProcs* procs) { gProcs = procs ? *procs : kOwnProcs; }

void PDDocDeletePages(PDDoc doc, ASInt32 first, ASInt32 last, const ASProgressMonitorRec* monitor,
                      void* monitorData) {
  PDDocValidate(doc);
  CheckDeletePermission(doc, first, last);
  PDDocDropReadAhead(doc);
  gProcs.mergedFontDataFree(doc);
  ASInt32 pagesBefore = 0;
  PDDocNormalizePageRange(doc, &first, &last, &pagesBefore);
  const ASInt32 span = last - first + 1;
  Notify_DocWillChangePages(doc, kPDChangeDelete, first, last);
  Notify_DocWillDeletePages(doc, first, last);

  // Without the list the clean-up has nothing to do; the pages still go.
  void* globals = nullptr;
  ASCatchToCode([&] { globals = gProcs.collectJBIG2Globals(doc, first, last); });
  const bool reporting = span > 1;
  auto begin = PD_MONITOR_PROC(monitor, beginOperation);
  auto end = PD_MONITOR_PROC(monitor, endOperation);
  auto duration = PD_MONITOR_PROC(monitor, setDuration);
  auto value = PD_MONITOR_PROC(monitor, setCurrValue);
  if (reporting && begin) begin(monitorData);
  if (reporting && duration) duration(span, monitorData);

  ASInt32 removed = 0;
  bool busy = false;
  ASErrorCode error = ASCatchToCode([&] {
    if (gProcs.flushUnusedPages(doc)) gProcs.purgeDocResources(doc);
    gProcs.purgeStreamCache(doc);
    doc->numPages = -1;
    gProcs.removeStructRefs(doc, first, span);
    gProcs.dropEditContent(doc, first, last);
    for (ASInt32 i = first; i <= last; ++i) {
      // A page in use keeps its index, so every later round would find it again.
      if (!busy) {
        PDPageRef ref(doc, first);
        PDPage page = ref.Get();
        if (page->useCount == 1) {
          CosObj dict = page->dict;
          PDPageTreeRemovePage(dict, false);
          CosObjDestroy(dict);
          page->dict = CosNewNull();
          PDDocRenumberCachedPages(doc);
          ++removed;
        } else {
          busy = true;
        }
        ref.ReleaseNoFrame();
      }
      if (reporting && value) value(i - first + 1, monitorData);
    }
  });
  if (reporting && end) end(monitorData);
  doc->numPages = -1;
  ASCatchToCode([&] { PDDocRenumberCachedPages(doc); });

  // Labels follow the pages that actually went, also when a page in use stopped the deletion.
  if (error == 0 && removed > 0)
    error = ASCatchToCode([&] { PDDocPageLabelsPagesDeleted(doc, first, removed); });

  Notify_DocDidDeletePages(doc, first, last, error);
  Notify_DocDidChangePages(doc, kPDChangeDelete, first, pagesBefore, error);
  ASCatchToCode([&] { gProcs.releaseJBIG2Globals(doc, globals); });
  gProcs.wordFindersUpdate(doc, kPDChangeDelete, first, last, error, 0);
  if (busy) ASRaise(kPDErrPagesInUse);
  if (error != 0) ASRaise(error);
}

ASFuncTableProc PDPageLabelPDModelEntry(ASUns32 selector) {
  switch (selector) {
    case 86:
      return ASFuncTableProcOf(&PDDocDeletePages);
    case 329:
      return ASFuncTableProcOf(&PDPageLabelIsValid);
    case 330:
      return ASFuncTableProcOf(&PDPageLabelEqual);
    case 331:
      return ASFuncTableProcOf(&PDPageLabelFromCosObj);
    case 332:
      return ASFuncTableProcOf(&PDPageLabelCheck);
    case 333:
      return ASFuncTableProcOf(&PDPageLabelGetStyle);
    case 334:
      return ASFuncTableProcOf(&PDPageLabelGetPrefix);
    case 335:
      return ASFuncTableProcOf(&PDPageLabelGetStart);
    case 336:
      return ASFuncTableProcOf(&PDDocGetPageLabel);
    case 337:
      return ASFuncTableProcOf(&PDPageLabelNew);
    case 338:
      return ASFuncTableProcOf(&PDDocSetPageLabel);
    case 339:
      return ASFuncTableProcOf(&PDDocRemovePageLabel);
    case 342:
      return ASFuncTableProcOf(&PDDocGetPageLabelString);
    case 343:
      return ASFuncTableProcOf(&PDDocFindPageByLabelString);
    case 514:
      return ASFuncTableProcOf(
          static_cast<void (*)(PDDoc, ASInt32, ASText)>(&PDDocGetPageLabelText));
    case 515:
      return ASFuncTableProcOf(&PDDocFindPageByLabel);
    default:
      return nullptr;
  }
}
