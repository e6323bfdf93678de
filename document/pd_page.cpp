// Acquiring, releasing and validating pages of the page cache, the plain accessors, page ranges
// and box maintenance across the cached records.
#include "document/pd_page.h"

#include <cstdint>

#include "document/pd_page_private.h"
#include "support/core/as_errors.h"

namespace {

// Hands out counted pages from the document's page cache. An acquire looks for a cached record
// first and otherwise has PDPageCreate fill a new slot from the page tree. Either way the page's
// use count and the document's refCount both carry the new holder, and PDPageRelease gives both
// back. The box functions at the end bring cached records up to date after a change.
constexpr ASUns32 kFileModeNoRepair = 0x4;
constexpr ASUns32 kFileModeNoReadAhead = 0x8;
constexpr ASErrorCode kErrBytesNotReady = 0x400A0013;
constexpr ASErrorCode kErrDataNotThere = 0x300A0014;

void FillRecord(PDPage page, PDDoc doc, ASInt32 index) {
  // Set before anything can raise, so a record kept as damaged still knows its document and index.
  page->doc = doc;
  page->index = index;
  CosObj dict = PDDocGetPageObjByNum(doc, index);
  if (CosObjGetType(dict) != CosDict) ASRaise(kPDPageErrNotDict);
  page->dict = dict;
  PDPageLoadBoxes(page);
  PDPageCache& cache = PDDocPageCache(doc);
  cache.flags.reserve(cache.flags.size() + 1);
}

}  // namespace

// Returns the position in the cache vector, not the page number. A null or odd address is refused
// before the record is read.
ASInt32 PDPageValidate(PDPage page) {
  if (!page || (reinterpret_cast<uintptr_t>(page) & 1) != 0) ASRaise(kASErrBadParm);
  PDDoc doc = page->doc;
  PDDocValidate(doc);
  if (doc->pageCache) {
    const std::vector<PDPage>& pages = PDDocPageCache(doc).pages;
    for (size_t i = 0; i < pages.size(); ++i)
      if (pages[i] == page) return static_cast<ASInt32>(i);
  }
  ASRaise(kASErrBadParm);
}

ASBool PDDocGetCachedPage(ASInt32 index, PDDoc doc, PDPage* out) {
  PDDocValidate(doc);
  const ASInt32 count = PDDocGetNumPages(doc);
  if (index < 0 || index >= count) ASRaise(kASErrBadParm);
  PDPage page = PDDocFindCachedPage(doc, index);
  if (!page) return false;
  // Raises at 32767 holders and leaves both counts as they were.
  if (page->useCount == 0x7FFF) ASRaise(kASErrBadParm);
  ++page->useCount;
  ++doc->refCount;
  *out = page;
  return true;
}

PDPage PDPageCreate(PDDoc doc, ASInt32 index) {
  PDPage page = PDDocNewPageSlot(doc);
  const ASErrorCode code = ASCatchToCode([&] { FillRecord(page, doc, index); });
  if (code != 0) {
    // Errors about data that has not arrived are raised and the slot emptied, so a later call can
    // try again. Other errors yield a page marked damaged, unless the thread wants them raised.
    // The document's count has not been touched yet and needs no undoing.
    if (code == kErrDataNotThere || code == kErrBytesNotReady || PDPageRaiseCaughtErrors()) {
      --page->useCount;
      page->index = -1;
      page->dict = CosNewNull();
      ASRaise(code);
    }
    page->flags |= kPDPageDamaged;
  }
  ++doc->refCount;
  return page;
}

PDPage PDDocAcquirePage(PDDoc doc, ASInt32 index) {
  PDPage page = nullptr;
  if (PDDocGetCachedPage(index, doc, &page)) return page;
  ASFile file = doc->file;
  // A zero mask changes nothing and only reads the mode.
  const ASUns32 mode = file ? ASFileSetMode(file, 0, 0) : 0;
  if (!(mode & kFileModeNoReadAhead)) PDDocReadAheadPages(doc, index, 1);
  if (PDPageRaiseCaughtErrors() || !file) return PDPageCreate(doc, index);
  // Clears the no-repair bit while the page loads. Both ways out put back that bit alone: a mode
  // of 0xC gives 0x4 to restore.
  const ASUns32 before = ASFileSetMode(file, 0, kFileModeNoRepair);
  try {
    page = PDPageCreate(doc, index);
  } catch (...) {
    ASFileSetMode(file, before & kFileModeNoRepair, kFileModeNoRepair);
    throw;
  }
  ASFileSetMode(file, before & kFileModeNoRepair, kFileModeNoRepair);
  return page;
}

PDPage PDDocAcquirePageStrict(PDDoc doc, ASInt32 index) {
  PDPage page = nullptr;
  // A page already cached is returned as it is, even one marked damaged.
  if (PDDocGetCachedPage(index, doc, &page)) return page;
  constexpr ASUns32 kMask = kFileModeNoRepair | kFileModeNoReadAhead;
  ASFile file = doc->file;
  const ASUns32 before = file ? ASFileSetMode(file, kMask, kMask) : 0;
  const ASUns16 saved = PDPageRaiseCaughtErrors();
  PDPageSetRaiseCaughtErrors(1);
  // Caught so that the file mode and the thread's raise setting are restored before the error goes
  // on.
  const ASErrorCode code = ASCatchToCode([&] { page = PDPageCreate(doc, index); });
  if (file) ASFileSetMode(file, before & kMask, kMask);
  PDPageSetRaiseCaughtErrors(saved);
  if (code) ASRaise(code);
  return page;
}

void PDPageRelease(PDPage page) {
  if (!page) return;
  if (page->useCount <= 0) ASRaise(kPDErrUnlocked);
  // An error while dropping the drawing record is swallowed, so the document's reference is still
  // given back.
  if (--page->useCount == 0) ASCatchToCode([&] { PDPageDropDrawRec(page); });
  PDDocDropPageRef(page->doc);
}

void PDPageAddRef(PDPage page) {
  ++page->useCount;
  ++page->doc->refCount;
}

PDDoc PDPageGetDoc(PDPage page) {
  PDPageValidate(page);
  return page->doc;
}

CosObj PDPageGetCosObj(PDPage page) {
  PDPageValidate(page);
  return page->dict;
}

CosObj PDPageGetCosObjRaw(PDPage page) { return page->dict; }

CosObj PDPageGetResources(PDPage page) {
  PDPageValidate(page);
  return PDPageTreeGetInheritedAttr(page->dict, kPDAtomResources);
}

ASInt32 PDPageGetNumber(PDPage page) { return page->index; }

ASInt32 PDPageNumFromCosObj(CosObj pageDict) { return PDDocGetPageNumFromCosObj(pageDict); }

void PDPageGetSize(PDPage page, ASFixed* width, ASFixed* height) {
  PDPageValidate(page);
  if (width) *width = page->width;
  if (height) *height = page->height;
}

void PDDocNormalizePageRange(PDDoc doc, ASInt32* first, ASInt32* last, ASInt32* count) {
  const ASInt32 pages = PDDocGetNumPages(doc);
  if (count) *count = pages;
  // In a document of 10 pages, 3 to kPDLastPage becomes 3 to 9. An empty document always raises,
  // though `count` has been written by then.
  if (*last == kPDLastPage) *last = pages - 1;
  if (*first == kPDAllPages) {
    *first = 0;
    *last = pages - 1;
  }
  if (*first < 0 || *first >= pages || *last < 0 || *last >= pages || *last < *first)
    ASRaise(kASErrBadParm);
}

void PDDocReloadPageBoxes(PDDoc doc, CosObj pageDict) {
  if (!doc->pageCache) return;
  for (PDPage page : PDDocPageCache(doc).pages) {
    if (page->index != -1 && CosObjEqual(page->dict, pageDict)) {
      PDPageLoadBoxes(page);
      return;
    }
  }
}

void PDDocRenormalizePageBoxes(PDDoc doc) {
  if (PDDocFlushUnusedPages(doc)) PDPagePurgeDocResources(doc);
  if (!doc->pageCache) return;
  for (PDPage page : PDDocPageCache(doc).pages)
    if (page->useCount > 0 && page->index >= 0) PDPageNormalizeBoxes(page);
}

void PDPageRef::Release() {
  PDPage page = page_;
  // Cleared before the release, so the reference cannot give its page back twice.
  page_ = nullptr;
  if (page) ASCatchToCode([page] { PDPageRelease(page); });
}

void PDPageRef::ReleaseNoFrame() {
  PDPage page = page_;
  page_ = nullptr;
  PDPageRelease(page);
}
