// Page insertion as a whole: the checks, the range rules, the notifications around the copy, the
// document-level merges, and the recovery that takes the copies out again after a failure.
#include "document/pd_insert_pages.h"

#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "document/pd_bookmark.h"
#include "document/pd_catalog.h"
#include "document/pd_insert_pages_private.h"
#include "document/pd_metadata.h"
#include "document/pd_neighbours.h"
#include "document/pd_page_copy.h"
#include "document/pd_page_delete.h"
#include "document/pd_page_label.h"
#include "document/pd_perm.h"
#include "document/pd_security.h"
#include "frame/core/core_globals.h"
#include "postscript/port/doc_resources.h"
#include "support/core/as_errors.h"
#include "support/notify/as_notify.h"

namespace {

// Runs one insertion from its checks to its last notification. Checks raise before a
// will-notification goes out; after that, errors are caught as codes, so that the
// did-notifications are sent before the final raise. A failure in the main block leads to Recover,
// which relies on the inserted count, the context and the state saved in TargetBefore. Optional
// merges only record their code, and the steps after the main block mostly run while no error is
// pending. Calls into other subsystems go through gProcs, which can be replaced for the whole
// process.
constexpr ASInt32 kPermOpInsertPages = 16;
constexpr ASUns64 kFreeSpaceMargin = 204800;
constexpr ASSize kMemoryFloor = 50000;
constexpr ASInt32 kMemoryReclaim = 70000;
constexpr ASInt32 kResourceBudget = 0x7FFF;
constexpr ASInt32 kChangeInsert = 0;

void TrimResources(ASInt32 budget, void* resources) {
  DocResourcesRecTrim(budget, static_cast<DocResourcesRec*>(resources));
}

// Initialised by position, so the order must follow the fields of PDInsertPagesProcs.
const PDInsertPagesProcs kOwnProcs = {
    PDForwardMergedFontsUpdate, PDForwardScanJBIG2Globals, TrimResources,
    PDForwardWordFindersUpdate, PDForwardMemoryReclaim,    PDForwardCopyOC,
};
PDInsertPagesProcs gProcs = kOwnProcs;

ASAtom Key(const char* name) { return ASAtomFromString(name); }

CosObj Catalog(PDDoc doc) { return CosDocGetRoot(PDDocGetCosDoc(doc)); }

// The catalog's MarkInfo dictionary, made direct when missing.
CosObj MarkInfo(PDDoc doc) {
  const CosObj catalog = Catalog(doc);
  CosObj markInfo = CosDictGet(catalog, Key("MarkInfo"));
  if (CosObjGetType(markInfo) != CosDict) {
    markInfo = CosNewDict(PDDocGetCosDoc(doc), 0);
    CosDictPut(catalog, Key("MarkInfo"), markInfo);
  }
  return markInfo;
}

// A marked target loses its Marked state when unmarked pages come in, since the claim no longer
// covers the whole document. UserProperties works the other way: one source that has them is
// enough to set it.
void MergeMarking(PDDoc target, PDDoc source) {
  CosDoc cos = PDDocGetCosDoc(target);
  if (PDDocIsMarked(target) && !PDDocIsMarked(source))
    CosDictPut(MarkInfo(target), Key("Marked"), CosNewBoolean(cos, 0, 0));
  if (PDOptionalContent().docHasUserProperties(source))
    CosDictPut(MarkInfo(target), Key("UserProperties"), CosNewBoolean(cos, 0, 1));
}

constexpr const char* kCopiedInfoKeys[] = {"Title",   "Subject",      "Author", "Creator",
                                           "Producer", "CreationDate", "ModDate"};

// What the document-level merges change in the target and a failure must give back: the length
// of a Threads array it had, and the Info entries an empty target takes from the source.
class TargetBefore {
 public:
  void KeepThreads(PDDoc target) {
    const CosObj threads = CosDictGet(Catalog(target), Key("Threads"));
    // The value -1 means there was no array to shorten; an array made by the insertion is removed
    // through context->threadsArray instead.
    threads_ = CosObjGetType(threads) == CosArray ? CosArrayLength(threads) : -1;
  }
  // Read and written as the Info copy reads and writes them, so metadata follows too.
  void KeepInfo(PDDoc target) {
    for (size_t i = 0; i < std::size(kCopiedInfoKeys); ++i) {
      const ASInt32 length = PDDocGetInfo(target, kCopiedInfoKeys[i], nullptr, 0);
      if (length <= 0) continue;
      std::vector<char> value(static_cast<size_t>(length) + 2);
      PDDocGetInfo(target, kCopiedInfoKeys[i], value.data(), length + 2);
      info_[i].assign(value.data(), static_cast<size_t>(length));
      present_[i] = true;
    }
    // Set last, so that Restore touches Info only when every entry was read. Without it, a failure
    // before the Info copy would make Restore delete entries that were never saved.
    infoKept_ = true;
  }

  // Threads appended to an array the target had are taken out again; Info entries come back.
  void Restore(PDDoc target) {
    const CosObj threads = CosDictGet(Catalog(target), Key("Threads"));
    if (threads_ >= 0 && CosObjGetType(threads) == CosArray)
      while (CosArrayLength(threads) > threads_) CosArrayRemoveAt(threads, threads_);
    if (!infoKept_) return;
    const CosObj info = CosDocGetInfoDict(PDDocGetCosDoc(target));
    for (size_t i = 0; i < std::size(kCopiedInfoKeys); ++i) {
      if (present_[i])
        PDDocSetInfo(target, kCopiedInfoKeys[i], info_[i].data(),
                     static_cast<ASInt32>(info_[i].size()));
      else if (CosObjGetType(info) == CosDict)
        CosDictRemove(info, Key(kCopiedInfoKeys[i]));
    }
  }

 private:
  ASInt32 threads_ = -1;
  bool infoKept_ = false;
  std::string info_[std::size(kCopiedInfoKeys)];
  bool present_[std::size(kCopiedInfoKeys)] = {};
};

// Takes out what the insertion added before its failure. The page deletion shifts page labels
// and word finders down as for pages of the target's own, so they are shifted up first: the
// insertion had not shifted them yet.
void Recover(InsertPagesContext* context, ASInt32 inserted, TargetBefore& before) {
  PDDoc target = context->target;
  // Drops the cached count, which may not match the page tree after a copy that broke off.
  target->numPages = -1;
  if (PDDocGetNumPages(target) <= 0) return;
  if (inserted > 0) {
    // Uses the number of pages really inserted, not the number asked for: with insertAfter 4 and 3
    // inserted, pages 5 to 7 are deleted.
    const ASInt32 first = context->insertAfter + 1;
    PDDocPageLabelsPagesInserted(target, context->insertAfter, inserted);
    gProcs.wordFindersUpdate(target, kChangeInsert, first, first + inserted - 1, 0, 0);
    PDDocDeletePages(target, first, first + inserted - 1, nullptr, nullptr);
  }
  if (!CosObjIsNull(context->outlineItem)) PDBookmarkDestroy(context->outlineItem);
  if (!CosObjIsNull(context->threadsArray)) CosDictRemove(Catalog(target), Key("Threads"));
  before.Restore(target);
}

// A failure of an optional merge is kept for the end; the first one counts.
void RunKept(ASErrorCode* kept, const std::function<void()>& step) {
  // The step's error does not leave this function, so the enclosing block carries on and Recover
  // is not started by it. PDDocInsertPages raises the kept code at the end if nothing else failed.
  const ASErrorCode code = ASCatchToCode(step);
  if (*kept == 0) *kept = code;
}

}  // namespace

// Relies on the object map answering a null object for a source that has no copy.
ASBool PDInsertMapCopy(CosObj source, CosObj* copy, void* context) {
  *copy = InsertPagesMapGet(static_cast<InsertPagesContext*>(context), source);
  return CosObjIsNull(*copy) ? 0 : 1;
}

void PDInsertCheckSource(PDDoc target, PDDoc source) {
  if (source != target && PDDocGetNewSecurityHandlerName(source) != ASAtomNull &&
      (PDDocPermRequest(source, kPermObjDocument, kPermOpSecure, nullptr) != kPermGranted ||
       PDDocPermRequest(source, kPermObjPage, kPermOpModify, nullptr) != kPermGranted))
    ASRaise(kPDErrOpNotPermitted);
  // Stands outside the first condition, so it also applies when a document is inserted into
  // itself.
  if (PDDocGetFlags(source) & kPDDocVersion2) ASRaise(kPDErrNotUnderstood);
}

void PDInsertCheckFreeSpace(PDDoc target, PDDoc source, ASInt32 srcCount, ASInt32 count) {
  ASFile targetFile = PDDocGetFile(target);
  if (!targetFile) return;
  ASFile sourceFile = PDDocGetFile(source);
  const ASFilePos64 size = sourceFile ? ASFileGetEOF(sourceFile) : 0;
  // Estimates by average page size: a source of 1,000,000 bytes with 10 pages gives 100,000 a
  // page, so 3 pages need 300,000 + 204,800 = 504,800 bytes. With no source file or no pages the
  // share is 0, which avoids a division by zero and leaves just the margin.
  const ASUns64 perPage =
      size > 0 && srcCount > 0 ? static_cast<ASUns64>(size) / static_cast<ASUns64>(srcCount) : 0;
  const ASUns64 needed = perPage * static_cast<ASUns64>(count) + kFreeSpaceMargin;
  // The free space arrives in 32 bits, so a larger need could never be met by the comparison
  // below.
  if (needed > std::numeric_limits<ASUns32>::max()) ASRaise(kPDErrNotEnoughTempSpace);
  ASFileSys fs = ASFileGetFileSys(targetFile);
  ASPathName path = ASFileCopyPathName(targetFile);
  ASUns32 free = 0;
  // Caught here so that the path name is released before the error goes on.
  const ASErrorCode code = ASCatchToCode([&] { free = ASFileSysGetStorageFreeSpace(fs, path); });
  if (path) ASFileSysReleasePathName(fs, path);
  if (code) ASRaise(code);
  if (free < needed) ASRaise(kPDErrNotEnoughTempSpace);
}

void PDInsertCheckMemory() {
  if (ASMemAvailable() >= kMemoryFloor) return;
  // Asks for more than the floor, then measures again instead of relying on the returned amount.
  gProcs.memoryReclaim(kMemoryReclaim);
  if (ASMemAvailable() < kMemoryFloor) ASRaise(kASErrNoMemory);
}

// The table is copied, so the caller's structure need not outlive the call, but every field must
// be filled.
void PDInsertPagesSetProcs(const PDInsertPagesProcs* procs) { gProcs = procs ? *procs : kOwnProcs; }

void PDDocInsertPages(PDDoc target, ASInt32 insertAfter, PDDoc source, ASInt32 firstPage,
                      ASInt32 pageCount, ASUns16 flags, const ASProgressMonitorRec* monitor,
                      void* monitorData, ASCancelProc cancelProc, void* cancelData) {
  PDDocValidate(target);
  PDDocValidate(source);
  PDDocDropReadAhead(target);
  PDDocDropReadAhead(source);
  PDDocCheckPermOrRaise(target, kPermObjPage, kPermOpInsertPages);
  PDInsertCheckSource(target, source);

  ASInt16 srcMajor = 0;
  ASInt16 srcMinor = 0;
  PDDocGetVersion(source, &srcMajor, &srcMinor);
  ASInt32 first = firstPage;
  ASInt32 last = 0;
  // Overrides firstPage and pageCount, and brings the outlines along even if the caller did not
  // ask for them.
  if (flags & kPDInsertWholeDocument) {
    flags |= kPDInsertOutlines;
    first = 0;
    last = kPDLastPage;
  } else if (pageCount >= 0) {
    // Summed in 64 bits so that an overflow is noticed: page 4 with count 3 ends at 6, while page
    // 2147483647 with count 2 exceeds the range and raises.
    const ASInt64 end = static_cast<ASInt64>(firstPage) + pageCount - 1;
    if (end > std::numeric_limits<ASInt32>::max()) ASRaise(kASErrBadParm);
    last = static_cast<ASInt32>(end);
  } else if (pageCount == kPDAllPages) {
    last = kPDLastPage;
  } else {
    ASRaise(kASErrBadParm);
  }
  ASInt32 srcCount = 0;
  // Until this call last may be the kPDLastPage marker; afterwards both ends are used as real page
  // numbers.
  PDDocNormalizePageRange(source, &first, &last, &srcCount);
  const ASInt32 n = PDDocGetNumPages(target);
  // An empty target gives -1 here, the one position the next check accepts for it; with 5 pages,
  // -1 to 4 are valid.
  if (insertAfter == kPDLastPage) insertAfter = n - 1;
  if (insertAfter < -1 || insertAfter >= n) ASRaise(kASErrBadParm);
  const ASInt32 count = last - first + 1;
  PDInsertCheckFreeSpace(target, source, srcCount, count);
  PDInsertCheckMemory();
  // Comes before the context and the notifications, so giving up here leaves nothing to undo or
  // announce.
  if (!target->mergedFontData && !gProcs.mergedFontsUpdate(target, 0, kPDAllPages, monitor,
                                                           monitorData, cancelProc, cancelData))
    return;

  InsertPagesContextHolder holder(target);
  InsertPagesContext* context = holder.Get();
  context->wholeDocument = flags & kPDInsertWholeDocument;
  context->insertAfter = insertAfter;
  context->count = count;
  context->firstSourcePage = first;
  context->appendWholeDocument = context->wholeDocument && insertAfter == n - 1;
  context->targetWasEmpty = n == 0;

  ProgressMonitorBeginOperation(monitor, monitorData);
  // A whole document of 10 pages without threads makes 10 + 4 + 1 + 2 = 17 steps, as the outline
  // flag was forced on above.
  ASInt32 duration = count + 4;
  if (flags & kPDInsertOutlines) duration += 1;
  if (flags & kPDInsertThreads) duration += 1;
  if (flags & kPDInsertWholeDocument) duration += 2;
  ProgressMonitorSetDuration(monitor, duration, monitorData);

  Notify_DocWillInsertPages(target, insertAfter, source, first, last);
  PDDocInsertPagesParamsRec record{};
  record.size = sizeof record;
  record.targetDoc = target;
  record.insertAfterThisPage = insertAfter;
  record.srcDoc = source;
  record.srcFromPage = first;
  record.srcToPage = last;
  record.insertFlags = flags;
  Notify_DocWillInsertPagesEx(&record);

  // Declared outside the block because Recover and the later steps need these values after a raise
  // has left it.
  ASInt32 inserted = 0;
  ASErrorCode kept = 0;
  TargetBefore before;
  ASErrorCode error = ASCatchToCode([&] {
    before.KeepThreads(target);
    ProgressMonitorSetCurrValue(monitor, 1, monitorData);
    // Read before the repair, so that correcting page counts does not leave an unmodified source
    // flagged as modified.
    const ASUns32 sourceFlags = PDDocGetFlags(source);
    PDPageTreeRepairCounts(source->pageTreeRoot);
    if (!(sourceFlags & kPDDocModified)) PDDocClearFlags(source, kPDDocModified);
    ProgressMonitorSetCurrValue(monitor, 2, monitorData);
    ProgressMonitorSetCurrValue(monitor, 3, monitorData);
    PDDocCopyPages(first, last, context, insertAfter, source, monitor, monitorData, cancelProc,
                   cancelData, &inserted);
    // After a cancel the copied pages count as the tail of the range: with last 9 and 4 pages
    // copied, the first source page becomes 6.
    if (context->cancelled) context->firstSourcePage = last - context->count + 1;
    target->numPages = -1;
    // Needs the object map that the page copy fills, since PDInsertMapCopy looks the copies up
    // there.
    gProcs.copyOC(target, source, PDInsertMapCopy, context, context->appendWholeDocument);
    ASInt32 v = context->count + 3;
    if (flags & kPDInsertOutlines) {
      RunKept(&kept, [&] { PDInsertCopyOutlines(context, source); });
      ProgressMonitorSetCurrValue(monitor, v++, monitorData);
    }
    if (flags & kPDInsertThreads) {
      // Bead copying is switched on for this merge only. RunKept holds back a raise, so the switch
      // is also turned off after a failure.
      PDPageCopySetBeads(1);
      RunKept(&kept, [&] { PDInsertCopyThreads(context, source); });
      PDPageCopySetBeads(0);
      ProgressMonitorSetCurrValue(monitor, v++, monitorData);
    }
    // Not wrapped in RunKept: a failure here ends the block and has the insertion taken out again.
    if (flags & kPDInsertWholeDocument) context->destRenames = PDInsertMergeDests(context, source);
    if (context->targetWasEmpty) {
      // Must come before the Info copy, which overwrites the values being saved.
      before.KeepInfo(target);
      PDInsertCopyInfo(target, source);
      ProgressMonitorSetCurrValue(monitor, v++, monitorData);
    }
    PDPageCopyRepointRefs(context);
    ProgressMonitorSetCurrValue(monitor, v, monitorData);
    // A target read from a file keeps its header version until a save writes it, so the minor
    // version is raised where the object layer allows it for every document.
    CosDocRequireMinorVersion(PDDocGetCosDoc(target), srcMinor);
    if (target->resources) gProcs.resourcesTrim(kResourceBudget, target->resources);
  });
  // If the recovery fails too, its own code replaces the first error, telling the caller that the
  // target may be left partly changed.
  if (error != 0 && ASCatchToCode([&] { Recover(context, inserted, before); }) != 0)
    error = kPDErrRecoveryFailed;

  ProgressMonitorEndOperation(monitor, monitorData);
  target->numPages = -1;
  const ASErrorCode renumbered = ASCatchToCode([&] { PDDocRenumberCachedPages(target); });
  if (error == 0) error = renumbered;
  if (error == 0)
    error = ASCatchToCode([&] {
      // Has to precede the outline fix, which looks up structure elements in structMap and drops
      // the SE reference of an item whose element has no copy.
      PDOptionalContent().insertCopyStructure(context, source);
      if (context->wholeDocument) {
        PDInsertFixOutlineSE(context);
        PDInsertRepointDests(context);
      }
    });
  if (error == 0)
    error = ASCatchToCode([&] {
      gProcs.mergedFontsUpdate(target, insertAfter + 1, context->count, nullptr, nullptr, nullptr,
                               nullptr);
    });
  // Taken out now because Reset frees the context, and the notifications below still need both
  // numbers.
  const ASInt32 finalCount = context->count;
  const ASInt32 firstCopied = context->firstSourcePage;
  holder.Reset();
  if (error == 0) error = kept;
  if (error == 0)
    error = ASCatchToCode([&] { PDDocPageLabelsPagesInserted(target, insertAfter, finalCount); });

  ASInt32 newLast = last;
  ASErrorCode late = ASCatchToCode([&] {
    // Derived from the growth of the target: from 5 to 8 pages with first copied page 6 gives 8 -
    // 5 + 6 - 1 = 8, so source pages 6 to 8. If nothing was added, the result lies one below the
    // first page.
    newLast = PDDocGetNumPages(target) - n + firstCopied - 1;
    MergeMarking(target, source);
  });
  Notify_DocDidInsertPages(target, insertAfter, source, firstCopied, newLast, error);
  record.srcFromPage = firstCopied;
  record.srcToPage = newLast;
  record.error = error;
  Notify_DocDidInsertPagesEx(&record);
  // Joined only now, so the two did-notifications above carry the error without it, while the
  // page-change notification includes it.
  if (error == 0) error = late;

  Notify_DocDidChangePages(target, kChangeInsert, insertAfter, n + finalCount, error);
  // Applies when an empty target received only part of the source, such as 3 of 10 pages.
  if (n == 0 && finalCount < srcCount) {
    late = ASCatchToCode(
        [&] { gProcs.scanJBIG2Globals(target, 0, insertAfter + 1, insertAfter + finalCount, 0); });
    if (error == 0) error = late;
  }
  if (error == 0)
    gProcs.wordFindersUpdate(target, kChangeInsert, insertAfter + 1, insertAfter + finalCount, 0,
                             0);
  Notify_DocModified(target);
  if (error != 0) ASRaise(error);
}
