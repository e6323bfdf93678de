// The print job: record checks, permission, colour profiles, output streams, pre-scan, the page
// loop and the end of the job, with the clean-up that every way out runs.
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "document/pd_page.h"
#include "document/pd_page_utils.h"
#include "document/pd_perm.h"
#include "document/pd_services.h"
#include "document/pd_transparency.h"
#include "frame/core/core_globals.h"
#include "imaging/ip_services.h"
#include "optional-content/pd_oc_context.h"
#include "postscript/job/ps_job_colour.h"
#include "postscript/job/ps_job_stages.h"
#include "postscript/job/ps_page_setup.h"
#include "postscript/job/ps_port_procs.h"
#include "postscript/job/ps_print_port_ref.h"
#include "support/core/as_errors.h"
#include "support/files/as_files.h"
#include "support/notify/as_notify.h"
#include "support/streams/as_stm_formatter.h"
#include "support/streams/as_stm_proc.h"

namespace {

// Runs one print job from checking the caller's records to reporting its first error.
// PDPrintJobRun copies the records, settles the page ranges and sets thread flags, then runs
// setup, PreScan and PageLoop as one guarded step. PageLoop sends each listed page through
// PDPrintJobEmitPage, which ends a good PostScript page with PSEmitPageTrailer. The controller
// carries the shared state: streams, save level, tables and the cancelled and aborted marks. Steps
// after the loop run under the same KeptError, so a failure does not keep the later clean-up from
// running.
constexpr ASErrorCode kBadRecord = 0x40000003;
constexpr ASErrorCode kWriteFailed = 0x40010002;
constexpr ASUns32 kLargestRecord = 65536;
constexpr ASInt32 kPrintOperation = 10;
constexpr ASInt32 kPrintEPSOperation = 21;
constexpr ASUns8 kFontPolicies[5] = {0, 1, 2, 4, 5};

// Hands each full buffer to the client's write procedure; a short write fails the stream.
int32_t OutputProc(uint8_t** base, int32_t used, int, void* data) {
  // The stream also calls when there is nothing to hand over; the write is skipped unless base
  // already points at this buffer and bytes are waiting. Each successful call gives the whole
  // buffer back, so its contents must be consumed before returning. A client that takes 31999 of
  // 32000 bytes makes this return -1.
  auto* out = static_cast<PSJobOutput*>(data);
  if (used > 0 && *base == out->buffer) {
    PDPrintClient* client = out->client;
    auto write = out->second ? client->writeProc2 : client->writeProc;
    if (write(out->buffer, used, client) != used) return -1;
  }
  *base = out->buffer;
  return PSJobOutput::kBufferBytes;
}

// Output 0 goes through writeProc, output 1 through writeProc2 when the client has one. The raw
// pointer given to the stream stays valid after the move, because moving the unique_ptr leaves the
// buffer where it is. If opening fails, the local unique_ptr still owns the buffer and frees it.
void OpenOutputs(PDPrintController controller) {
  PDPrintClient* client = controller->client;
  for (int i = 0; i < 2; ++i) {
    if (i == 1 && !client->writeProc2) break;
    auto out = std::make_unique<PSJobOutput>();
    out->client = client;
    out->second = i == 1;
    ASStm stm = ASStmOpenOnBufferProc(OutputProc, 1, out.get());
    if (!stm) ASRaise(kASErrNoMemory);
    controller->outputs[i] = std::move(out);
    (i == 0 ? controller->stream : controller->stream2) = stm;
  }
  // Without a second output both names mean the same stream, so closing code must compare them
  // first, as the controller's destructor does.
  if (!controller->stream2) controller->stream2 = controller->stream;
}

void FlushOrRaise(ASStm stm) {
  if (stm && ASStmFlush(stm) != 0) ASRaise(kWriteFailed);
}

void SetPrintPreference(ASUns16 value) {
  if (CoreThreadGlobals* globals = CoreGetThreadGlobals()) globals->printFlag = value;
}

// Restores the thread's imaging print flag and print preference however the job ends.
struct ThreadFlags {
  // Both values are read when the object is made, so it must be constructed before the job changes
  // either flag. The imaging flag is put back only if setPrint was set; the preference is put back
  // in every case.
  ASInt16 printFlag = IPGetThreadPrintFlag();
  ASUns16 printPref = CoreGetThreadGlobals() ? CoreGetThreadGlobals()->printFlag : 0;
  bool setPrint = false;
  ~ThreadFlags() {
    if (setPrint) IPSetThreadPrintFlag(printFlag);
    SetPrintPreference(printPref);
  }
};

struct IteratorHolder {
  PSJobPages pages{};
  ~IteratorHolder() { PSPageIteratorFree(&pages.iterator); }
};

struct TreeHolder {
  CPDResTree* tree = nullptr;
  ~TreeHolder() {
    if (tree) PSJobStages().resTreeFree(tree);
  }
};

// Keeps the first code raised by each step it runs.
struct KeptError {
  ASErrorCode code = 0;
  template <class Body>
  void Run(Body&& body) {
    // The body's error stops here, so the caller carries on with its next step. With steps raising
    // 0, 5 and 7 in turn, code ends as 5.
    const ASErrorCode raised = ASCatchToCode(body);
    if (code == 0) code = raised;
  }
};

void CheckRanges(const std::vector<PSPageRange>& ranges) {
  // A first page of -1 stands for the whole document only when it is the sole range. In a longer
  // list it is an ordinary negative value and raises.
  const bool allPages = ranges.size() == 1 && ranges[0].first == -1;
  if (allPages) return;
  // Pages are counted from 0; a negative first page would fail the job after its header.
  for (const PSPageRange& r : ranges)
    if (r.first < 0) ASRaise(kBadRecord);
}

// Looks at each listed page before output starts. It may clear noTransparency in the job's
// parameters, and it fills the resource tree and creates the hash tables that the controller's
// destructor destroys.
void PreScan(PDPrintController controller, CPDResTree* tree, const PSPageIterator& order) {
  PDPrintClient* client = controller->client;
  PDPrintParams* params = client->params;
  PDDoc doc = client->doc;
  if (params->noTransparency) {
    // The mode is built from bits: annotMode 3 gives 2 | 1 | 4 = 7, while annotMode 0 gives 2, or
    // 3 when the thread's print flag is set. The first page found with transparency settles the
    // question, so the rest are not tested.
    ASUns32 mode = 2;
    if (params->annotMode >= 1 && params->annotMode <= 3) mode |= 1;
    if (params->annotMode == 3) mode |= 4;
    // While printing, the page's annotations count too.
    if (IPGetThreadPrintFlag()) mode |= 1;
    for (ASInt32 i = 0; i < order.count; ++i) {
      PDPageRef page(doc, order.pages[i]);
      if (PDPageDictHasTransparency(PDPageGetCosObj(page.Get()), mode)) {
        params->noTransparency = 0;
        break;
      }
    }
  }
  for (ASInt32 i = 0; i < order.count; ++i) {
    PDPageRef page(doc, order.pages[i]);
    PSJobStages().resTreeRecordPage(tree, controller, page.Get());
    // This raise leaves setup at once and becomes the job's code, so no page is written.
    if (client->isCancelled && client->isCancelled(client)) ASRaise(0x20070000);
  }
  controller->procsetNeeded[0] = 1;
  controller->customColors = ASHashTableNew(13, sizeof(ASAtom), sizeof(void*), nullptr, nullptr);
  controller->fontUse = ASHashTableNew(13, sizeof(void*), sizeof(void*), nullptr, nullptr);
  controller->pageFonts = ASHashTableNew(13, sizeof(void*), sizeof(void*), nullptr, nullptr);
  PSJobStages().resTreeScanProcsets(tree, controller);
}

void PageLoop(PDPrintController controller, CPDResTree* tree, PSJobPages& pages) {
  PDPrintClient* client = controller->client;
  PDPrintParams* params = client->params;
  PDDoc doc = client->doc;
  const PSPageIterator& it = pages.iterator;
  // The positions where a page is written for the last time in the job's last copy.
  std::vector<bool> lastUse(static_cast<size_t>(std::max(it.count, 0)));
  {
    ASInt32 end = 0;
    // Sizes the table by the highest page index, then walks backwards so that the first meeting
    // with a page is its last use. For pages 0, 1, 0 the marks become false, true, true: page 0
    // must keep its resources until the third position.
    for (ASInt32 pos = 0; pos < it.count; ++pos) end = std::max(end, it.pages[pos] + 1);
    std::vector<bool> later(static_cast<size_t>(end));
    for (ASInt32 pos = it.count - 1; pos >= 0; --pos) {
      const ASInt32 page = it.pages[pos];
      if (page < 0 || later[static_cast<size_t>(page)]) continue;
      later[static_cast<size_t>(page)] = true;
      lastUse[static_cast<size_t>(pos)] = true;
    }
  }
  Notify_DocWillPrint(doc, it.minPage, it.maxPage, params->psLevel, params->allowBinary);
  for (pages.copyIndex = 0; pages.copyIndex < pages.copies; ++pages.copyIndex) {
    for (ASInt32 pos = 0; pos < it.count; ++pos) {
      const bool isLast = pages.copyIndex == pages.copies - 1 && pos == it.count - 1;
      // Progress reports the share finished before this page: four pages give 0, 25, 50 and 75
      // percent, and the call after the loop gives 100. The count starts again with each copy. A
      // nonzero answer cancels before the page is begun.
      if (client->progress &&
          client->progress(pos + 1, it.count, static_cast<float>(pos) * 100.0f / it.count, 0, 0,
                           client->progressData) != 0) {
        controller->cancelled = 1;
        break;
      }
      // With host plates the page is written once per plate, each a page of its own.
      PSPlateList* plates = PSPort().jobPlates(controller);
      PSPort().beginPlatePage(controller, plates);
      const ASErrorCode code = ASCatchToCode([&] {
        PDPrintJobEmitPage(client, it.pages[pos], controller, tree, isLast, controller->stream);
      });
      // The plate page is ended even when the page raised, with a success flag that is false after
      // an error or a cancel. Both codes are caught so that the page's own error is the one raised
      // if both fail.
      const ASErrorCode ended = ASCatchToCode(
          [&] { PSPort().endPlatePage(controller, plates, code == 0 && !controller->cancelled); });
      if (code) ASRaise(code);
      if (ended) ASRaise(ended);
      if (pages.copyIndex == pages.copies - 1 && lastUse[static_cast<size_t>(pos)])
        PSJobStages().resTreeReleasePage(tree, it.pages[pos]);
      if (controller->cancelled || controller->aborted) break;
    }
    // The inner break leaves only the current copy; this test stops the remaining copies too.
    if (controller->cancelled || controller->aborted) break;
  }
  Notify_DocDidPrint(doc, it.minPage, it.maxPage, 0);
  if (!controller->cancelled && client->progress)
    client->progress(it.count, it.count, 100.0f, 0, 0, client->progressData);
}

// Drops the cached content of every page of the ranges, each once.
void PurgePages(PDDoc doc, const std::vector<PSPageRange>& ranges) {
  // Normalised ranges end at the last page, so one bit a page is enough (a set took 40 bytes a
  // page at the very end of a long job).
  ASInt32 end = 0;
  for (const PSPageRange& r : ranges)
    if (r.last >= r.first && r.first >= 0) end = std::max(end, r.last + 1);
  std::vector<bool> done(static_cast<size_t>(end));
  for (const PSPageRange& r : ranges) {
    if (r.last < r.first || r.first < 0) continue;
    // The exit test comes before the step, so index never passes r.last and stays inside the bit
    // table. For 0 to 5 with a step of 2 it visits 0, 2 and 4, then stops because 5 - 4 is less
    // than 2.
    for (ASInt32 index = r.first;; index += PSPageRangeStep(r)) {
      if (!done[static_cast<size_t>(index)]) {
        done[static_cast<size_t>(index)] = true;
        PDPageRef page(doc, index);
        PDPagePurgeCaches(page.Get());
      }
      if (index >= r.last || r.last - index < PSPageRangeStep(r)) break;
    }
  }
}

}  // namespace

_t_PDPrintController::_t_PDPrintController() : idCache(PSPort().newIDcache()) {}

// Closing may still flush through OutputProc, so the buffers in outputs must be alive here; as
// members they are destroyed only after this body. The context release is caught so that no error
// leaves the destructor.
_t_PDPrintController::~_t_PDPrintController() {
  if (stream2 && stream2 != stream) ASStmClose(stream2);
  if (stream) ASStmClose(stream);
  for (ASHashTable* table : {customColors, fontUse, pageFonts})
    if (table) ASHashTableDestroy(table);
  if (ocContext) ASCatchToCode([&] { PDOCContextRelease(static_cast<PDOCContext>(ocContext)); });
}

void PDPrintJobStart(PDPrintClient* client) { PDPrintJobRun(client); }

void PDPrintJobRun(PDPrintClient* callerClient) {
  if (!callerClient || callerClient->size == 0 || callerClient->size > kLargestRecord ||
      !callerClient->params || callerClient->params->size == 0 ||
      callerClient->params->size > kLargestRecord)
    ASRaise(kBadRecord);

  PDPrintParams params;
  PSFlattenerParams flattener;
  PSPrintParamsTake(callerClient->params, &params, &flattener);
  PDPrintClient client{};
  // A shorter record leaves the remaining procedures null from the initialiser, and a longer one
  // is cut to the known size. Optional procedures are therefore tested for null before use.
  memcpy(&client, callerClient, std::min<size_t>(callerClient->size, sizeof client));
  client.params = &params;
  // The controller flushes its outputs through the client as it goes, so it is made after the
  // job's copies of the client and its parameters, and goes before them.
  auto controller = std::make_unique<_t_PDPrintController>();
  controller->client = &client;
  PDDoc doc = client.doc;
  if (!doc) ASRaise(kBadRecord);

  PDDocCheckPermOrRaise(doc, kPermObjDocument,
                        params.emitDSC && params.eps ? kPrintEPSOperation : kPrintOperation);

  ThreadFlags flags;
  // Writing PostScript needs these four procedures, so their absence is refused before anything is
  // opened. A job without emitPS may lack writeProc, and then both streams stay null.
  if (params.emitPS) {
    if (!client.writeProc || !client.downloadFont || !client.mapShowString ||
        !client.cjkFontResource)
      ASRaise(kBadRecord);
    flags.setPrint = true;
    IPSetThreadPrintFlag(1);
  }
  // One policy other than 2 among the listed indexes turns fonts on. The defaults 2, 0, 0, 1, 0, 0
  // do so through index 1; index 3 is not consulted.
  controller->fontsOn = 0;
  for (ASUns8 i : kFontPolicies)
    if (params.resPolicy[i] != 2) controller->fontsOn = 1;

  // The job works on its own copy, so normalising leaves the caller's ranges as they were.
  std::vector<PSPageRange> ranges;
  if (params.ranges && params.numRanges >= 1)
    ranges.assign(params.ranges, params.ranges + params.numRanges);
  else
    ranges.push_back(PSPageRange{-1, -1, -3});
  // Must come before normalising, which does not reject a negative first page in a longer list.
  CheckRanges(ranges);
  SetPrintPreference(static_cast<ASUns16>(params.threadPref));
  const ASInt32 numPages = PDDocGetNumPages(doc);
  ranges.resize(static_cast<size_t>(
      PSPageRangesNormalize(ranges.data(), static_cast<ASInt32>(ranges.size()), numPages - 1)));
  // With no page left the job returns without calling jobBegin or writing anything; the thread
  // flags are still restored by their holder.
  if (ranges.empty()) return;
  params.ranges = ranges.data();
  params.numRanges = static_cast<ASInt32>(ranges.size());

  // After these two tests separableEPS is set exactly when eps is set and psLevel is 1, whichever
  // of them the caller gave.
  if (params.separableEPS) {
    params.psLevel = 1;
    params.eps = 1;
  }
  if (params.eps && params.psLevel == 1) params.separableEPS = 1;
  if (params.eps) {
    // An EPS job holds a single page: ranges 3-7 and 10-12 shrink to page 3 alone. Erasing does
    // not reallocate the vector, so the pointer already stored in params.ranges stays valid.
    ranges.erase(ranges.begin() + 1, ranges.end());
    ranges[0].last = ranges[0].first;
    params.numRanges = 1;
  }

  KeptError kept;
  IteratorHolder pages;
  TreeHolder tree;
  // Everything up to the last page is one step, so a raise anywhere in it skips the rest and goes
  // on to the closing steps below. The holders declared outside keep the page list and tree alive
  // for those steps.
  kept.Run([&] {
    ASPathName settingsPath = nullptr;
    if (params.colorSettingsPath[0] != '\0')
      settingsPath = ASFileSysPathFromDIPath(nullptr, params.colorSettingsPath, nullptr);
    CoreSetThreadPathPref(params.colorSettingsMode, nullptr, settingsPath);
    if (settingsPath) ASFileSysReleasePathName(nullptr, settingsPath);
    PSJobSetUpProfiles(params, &controller->outputSpace);
    PSJobApplyDocumentProfile(doc, params, &controller->outputSpace);

    if (client.writeProc) OpenOutputs(controller.get());
    for (const PSPageRange& r : ranges) PDDocReadAheadPages(doc, r.first, r.last - r.first + 1);
    // Only annotMode 0 together with annotSubMode 1, the default pair, passes 0 here.
    const ASUns8 annotTree = params.annotMode == 0 && params.annotSubMode == 1 ? 0 : 1;
    tree.tree = PSJobStages().resTreeNew(doc, annotTree, true, params.annotMode == 3 ? 1 : 0);
    controller->resTree = tree.tree;
    PSPort().installControllerProcs();
    controller->port = PSNewPrintPortRef(tree.tree, &client, controller.get());
    PSPort().portSetUp(controller.get(), controller->stream);
    PSPort().attachPlates(controller.get());
    Notify_PrintJobDidSetUp(doc, static_cast<ASUns16>(params.annotMode));

    // A copy count of 0 or less still prints once. The group size of 1 makes reverse order a plain
    // page-by-page reversal, so 0, 1, 2 becomes 2, 1, 0.
    pages.pages.copies = std::max(1, params.copies);
    PSPageIteratorInit(&pages.pages.iterator, ranges.data(), static_cast<ASInt32>(ranges.size()), 1,
                       params.reverse != 0);
    // Pages, forms and annotations show what printing shows: the document's context with the
    // Print rules of its default configuration applied.
    controller->ocContext = PDOCContextNewWithAutoState(
        PDDocGetOCContext(doc), PDDocGetOCConfig(doc), ASAtomFromString("Print"));
    PreScan(controller.get(), tree.tree, pages.pages.iterator);
    PSJobStages().resTreeResolve(tree.tree, numPages);

    if (client.jobBegin)
      client.jobBegin(ranges.data(), static_cast<ASInt32>(ranges.size()), controller->stream, 0,
                      &client);
    if (params.emitPS) {
      if (params.emitDSC) {
        PSJobStages().emitDocHeader(controller.get(), tree.tree);
      } else {
        ASStmPutString(controller->stream, "%%DocumentProcessColors: (atend)\n");
        if (controller->rgbCustomCount + controller->cmykCustomCount > 0)
          PSJobStages().emitCustomColorComments(controller.get());
      }
      // The section points the stream at the second output and back itself.
      PSJobStages().emitPrologAndSetup(controller.get(), tree.tree);
    }
    PageLoop(controller.get(), tree.tree, pages.pages);
  });

  // Reached after errors and cancels as well, provided the stream was opened. The two dictionaries
  // opened by the first string are closed by the "end end" of the second, with the fonts released
  // between them.
  if (controller->stream && params.emitPS) {
    kept.Run([&] {
      if (params.emitPDFVars)
        ASStmPutString(controller->stream, "PDFVars begin PDF begin PDFVars/InitAll get exec\n");
      PSJobStages().releaseJobFonts(controller.get());
      if (params.emitPDFVars)
        ASStmPutString(controller->stream, "PDFVars/TermAll get exec end end\n");
    });
  }
  PSPageIteratorFree(&pages.pages.iterator);
  if (controller->cancelled && client.cancelled) kept.Run([&] { client.cancelled(&client); });
  // A job stopped by aborted alone still gets its jobEnd call and trailer, since only an error or
  // a cancel is tested here.
  if (kept.code == 0 && !controller->cancelled) {
    kept.Run([&] {
      if (client.jobEnd) client.jobEnd(controller->stream, &client);
      if (params.emitDSC && params.emitPS) PSJobStages().emitDocTrailer(controller.get(), tree.tree);
    });
  }
  kept.Run([&] { PSJobStages().freeFontUsage(controller.get()); });
  kept.Run([&] { PSPort().releasePlates(controller.get()); });
  kept.Run([&] { PSPort().releaseWorkingSpaces(); });
  // The last buffered bytes are flushed inside Run so that a failed write becomes the job's code;
  // the controller's destructor closes the streams without reporting a result.
  kept.Run([&] { FlushOrRaise(controller->stream); });

  // Clean-up on every way out; the first error raised stays the job's.
  kept.Run([&] { PSJobResetProfiles(&controller->outputSpace); });
  kept.Run([&] { CoreSetThreadPathPref(0, nullptr, nullptr); });
  kept.Run([&] { PurgePages(doc, ranges); });
  if (kept.code != 0) ASRaise(kept.code);
}

void PDPrintJobEmitPage(PDPrintClient* client, ASInt32 pageIndex, PDPrintController controller,
                        CPDResTree* resTree, ASBool isLastPage, ASStm stream) {
  PDPrintParams* params = client->params;
  PDDoc doc = client->doc;
  if (client->isCancelled && client->isCancelled(client)) {
    controller->cancelled = 1;
    return;
  }
  // Catches whatever the page raises, so that the page pointer, drawing record and tree entry are
  // dealt with before the code is sorted into aborted, cancelled or a real error.
  const ASErrorCode code = ASCatchToCode([&] {
    if (client->pageWillStart) client->pageWillStart(pageIndex, client);
    PDPageRef page(doc, pageIndex);
    controller->page = page.Get();
    controller->pageIndex = pageIndex;
    PSJobStages().emitPageSetup(controller, resTree, pageIndex, page.Get());
    ASErrorCode bodyError = 0;
    if (client->drawPage) {
      bodyError = ASCatchToCode([&] { client->drawPage(stream, pageIndex, page.Get(), client); });
    } else if (params->emitPS) {
      Notify_DocWillPrintPage(doc, pageIndex, stream);
      bodyError =
          ASCatchToCode([&] { PSPort().emitPageBody(controller, resTree, pageIndex, page.Get()); });
      // The trailer normally lowers the save level and pops the cache scope, but a failed body
      // raises before reaching it, so both are done here to keep them in step for what follows.
      if (bodyError != 0) {
        if (controller->saveLevel > 0) --controller->saveLevel;
        if (controller->idCache) PSPort().idCachePopScope(controller->idCache.get());
      }
    }
    if (bodyError != 0 && (bodyError & 0xFFFF) == 0) controller->cancelled = 1;
    if (controller->cancelled) return;
    // Listeners hear of a failed body, with its code, before it is raised again. A cancelled page
    // has already returned and sends no such notice.
    Notify_DocDidPrintPage(doc, pageIndex, stream, bodyError);
    if (bodyError != 0) ASRaise(bodyError);
    if (params->emitPS) PSEmitPageTrailer(controller, pageIndex, resTree);
    if (client->pageDone) client->pageDone(stream, pageIndex, isLastPage, client);
    PSJobStages().resTreePageDone(resTree, pageIndex);
  });
  controller->page = nullptr;
  // The drawing record the page setup left for the body goes with the page, however it ended.
  const ASErrorCode record = ASCatchToCode([&] { PSReleasePageDrawRec(controller); });
  if (code == 0) {
    if (record != 0) ASRaise(record);
    return;
  }
  // The tree forgets the page before the job goes on or ends.
  const ASErrorCode cleanUp = ASCatchToCode([&] { PSJobStages().resTreePageDone(resTree, pageIndex); });
  // Code 0x5D stops the job quietly through aborted. Codes whose low 16 bits are zero count as
  // cancelling, such as 0x20070000; 0x40010002 leaves 2 and is raised.
  if (code == 0x5D) {
    controller->aborted = 1;
  } else if ((code & 0xFFFF) == 0) {
    controller->cancelled = 1;
  } else {
    ASRaise(code);
  }
  if (cleanUp != 0) ASRaise(cleanUp);
}

void PSEmitPageTrailer(PDPrintController controller, ASInt32 pageIndex, CPDResTree* resTree) {
  PDPrintClient* client = controller->client;
  PDPrintParams* params = client->params;
  ASStm stm = controller->stream;
  // A PostScript restore does not undo global VM, and level 1 has none. The incremental glyph
  // lists are therefore cleared only when fonts are not downloaded globally, and before the page's
  // fonts are released.
  if (params->globalVMDownload && params->psLevel != 1) {
    PSJobStages().releasePageFonts(controller, 4);
  } else {
    if (client->clearIncrGlyphLists) client->clearIncrGlyphLists(stm, client);
    PSJobStages().releasePageFonts(controller, 5);
  }
  if (controller->saveLevel > 0) --controller->saveLevel;
  // Colour spaces named inside the page go with its restore: a later page must not name them.
  if (controller->idCache) PSPort().idCachePopScope(controller->idCache.get());
  if (client->pageEnd) client->pageEnd(stm, pageIndex, client);
  if (params->emitShowpage && !params->eps)
    ASStmPutString(stm, "userdict /pgsave get restore\nshowpage\n");
  PSJobStages().resTreeUndefinePageResources(resTree, controller, pageIndex, params->reverse != 0);
  // State 2 means a marked-content section is still open; moving to 3 keeps a later page from
  // closing it a second time.
  if (controller->metadataState == 2) {
    ASStmPutString(stm, "[/EMC PDFMark5\n");
    controller->metadataState = 3;
  }
  if (params->emitPDFVars) ASStmPutString(stm, "PDFVars/TermAll get exec end end\n");
  if (params->emitDSC) {
    if (!params->eps) ASStmPutString(stm, "grestore\r\n");
    ASStmPutString(stm, "%%PageTrailer\n");
  }
  Notify_PrintDidEmitPageTrailer(client->doc, pageIndex, stm);
  // Flushing per page makes a failed write end the job at this page instead of after the remaining
  // ones.
  FlushOrRaise(stm);
}
