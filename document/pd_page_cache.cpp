// The page cache: records in insertion order, reused by lowest hit count once five are cached;
// the per-page flag list and what the drawing front end keeps per page.
#include <cstring>

#include "document/pd_page_private.h"
#include "document/pd_page_purges.h"

namespace {

// Owns the page records of a document and decides which one is reused. PDDocNewPageSlot hands out
// blank records, and the hits counted by PDDocFindCachedPage steer its choice. Page flags outlive
// their record: PDPageFlush saves them by page index, and PDDocStoredPageFlags reads them back.
// Drawing records are released through the installed procedures, whose tables are process-wide.
constexpr size_t kReuseThreshold = 5;

PDPageDrawingProcs gDrawingProcs{};
PDPagePurgeProcs gPurgeProcs{};

void ResetRecord(PDPage page) {
  std::memset(static_cast<void*>(page), 0, sizeof *page);
  page->dict = CosNewNull();
  // Zero would name the first page, so a blank record needs -1. The use count of 1 below makes the
  // caller its holder.
  page->index = -1;
  page->useCount = 1;
}

}  // namespace

PDPageCache& PDDocPageCache(PDDoc doc) {
  // Created on first use. Queries test the pointer beforehand, so that asking does not create a
  // cache.
  if (!doc->pageCache) doc->pageCache = new PDPageCache;
  return *static_cast<PDPageCache*>(doc->pageCache);
}

ASBool PDPageRaiseCaughtErrors() {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  return globals && globals->raiseCaughtErrors;
}

void PDPageSetRaiseCaughtErrors(ASUns16 value) {
  if (CoreThreadGlobals* globals = CoreGetThreadGlobals()) globals->raiseCaughtErrors = value;
}

void PDPageSetDrawingProcs(const PDPageDrawingProcs* procs) {
  gDrawingProcs = procs ? *procs : PDPageDrawingProcs{};
}

void PDPageSetPurgeProcs(const PDPagePurgeProcs* procs) {
  gPurgeProcs = procs ? *procs : PDPagePurgeProcs{};
}

void PDPageDropDrawRec(PDPage page) {
  void* rec = page->drawRec;
  // Cleared before the release, so a release that raises or comes back here cannot free the record
  // twice.
  page->drawRec = nullptr;
  if (rec && gDrawingProcs.releaseDrawRec) gDrawingProcs.releaseDrawRec(rec);
}

void PDPagePurgeDocResources(PDDoc doc) {
  if (gDrawingProcs.purgeDocResources) gDrawingProcs.purgeDocResources(doc->cosDoc);
}

ASUns32 PDDocStoredPageFlags(PDDoc doc, ASInt32 index) {
  if (!doc->pageCache) return 0;
  for (const PDPageFlagPair& pair : PDDocPageCache(doc).flags)
    if (pair.index == index) return pair.flags;
  return 0;
}

PDPage PDDocFindCachedPage(PDDoc doc, ASInt32 index) {
  if (!doc->pageCache) return nullptr;
  for (PDPage page : PDDocPageCache(doc).pages) {
    if (page->index == index) {
      page->hitCount = static_cast<ASUns16>(page->hitCount + 1);
      return page;
    }
  }
  return nullptr;
}

PDPage PDDocNewPageSlot(PDDoc doc) {
  PDPageCache& cache = PDDocPageCache(doc);
  if (cache.pages.size() >= kReuseThreshold) {
    PDPage candidate = nullptr;
    ASUns32 best = 0xFFFF;
    for (PDPage page : cache.pages) {
      // Only records without a holder qualify. Ties go to the later one: hit counts 3, 1, 1 pick
      // the third.
      if (page->useCount == 0 && page->hitCount <= best) {
        candidate = page;
        best = page->hitCount;
      }
    }
    if (candidate) {
      // Must precede the reset, which wipes the index and flags that the flush saves.
      PDPageFlush(candidate);
      ResetRecord(candidate);
      return candidate;
    }
  }
  // Room is made before the allocation, so push_back cannot fail and leak the record. With all
  // records held, the cache grows past five.
  cache.pages.reserve(cache.pages.size() + 1);
  auto* page = static_cast<PDPage>(ASCallocOrRaise(1, sizeof(_t_PDPage)));
  ResetRecord(page);
  cache.pages.push_back(page);
  return page;
}

void PDDocRenumberCachedPages(PDDoc doc) {
  if (!doc->pageCache) return;
  PDPageCache& cache = PDDocPageCache(doc);
  for (PDPage page : cache.pages) {
    if (page->index == -1) continue;
    page->index =
        CosObjGetType(page->dict) == CosNull ? -1 : PDDocGetPageNumFromCosObj(page->dict);
    PDPageFlush(page);
    page->flags = 0;
  }
  // Comes last because the flushes above may add entries, and flags kept under old page numbers
  // would mark the wrong pages.
  cache.flags.clear();
}

void PDPageClearFlags(PDPage page) {
  // Both copies have to go, or the next PDPageLoadBoxes would bring the saved flags back.
  page->flags = 0;
  if (!page->doc->pageCache) return;
  for (PDPageFlagPair& pair : PDDocPageCache(page->doc).flags)
    if (pair.index == page->index) pair.flags = 0;
}

ASInt32 PDDocGetPageCacheSize(PDDoc doc) {
  return doc->pageCache ? static_cast<ASInt32>(PDDocPageCache(doc).pages.size()) : 0;
}

void PDDocFreePageCache(PDDoc doc) {
  auto* cache = static_cast<PDPageCache*>(doc->pageCache);
  // Detached first, so code reached from a release below does not find a cache that is being
  // freed.
  doc->pageCache = nullptr;
  if (!cache) return;
  for (PDPage page : cache->pages) {
    // One failing release must not keep the other records from being freed.
    ASCatchToCode([&] { PDPageDropDrawRec(page); });
    ASFree(page);
  }
  delete cache;
}

ASBool PDPageFlush(PDPage page) {
  PDDoc doc = page->doc;
  if (doc && page->index >= 0 && page->flags) {
    PDPageCache& cache = PDDocPageCache(doc);
    bool stored = false;
    for (PDPageFlagPair& pair : cache.flags) {
      if (pair.index == page->index) {
        // Merged with the saved flags, so a bit noted earlier for this page is kept.
        pair.flags |= page->flags;
        stored = true;
        break;
      }
    }
    if (!stored) cache.flags.push_back({page->index, page->flags});
  }
  const bool had = page->drawRec != nullptr;
  PDPageDropDrawRec(page);
  return had;
}

ASBool PDPageDropDrawState(PDPage page) {
  // An installed procedure replaces the default below entirely, including its test for null and
  // free records.
  if (gPurgeProcs.dropDrawing) return gPurgeProcs.dropDrawing(page);
  return page && page->index != -1 && PDPageFlush(page);
}

void PDDocReleasePageRecords(PDDoc doc) {
  // Runs while the cache still exists, and its error is dropped so that the cache is freed in any
  // case.
  if (gPurgeProcs.freePageRecords) ASCatchToCode([&] { gPurgeProcs.freePageRecords(doc); });
  PDDocFreePageCache(doc);
}

ASBool PDDocFlushUnusedPages(PDDoc doc) {
  if (gPurgeProcs.purgePages) return gPurgeProcs.purgePages(doc);
  if (!doc->pageCache) return false;
  ASBool flushed = false;
  for (PDPage page : PDDocPageCache(doc).pages) {
    if (page->useCount > 0 || page->index == -1) continue;
    // Needs the index, so it comes before the record is marked free. The result tells of released
    // drawing records, not of freed pages.
    if (PDPageFlush(page)) flushed = true;
    // The record stays in the list as a free one, ready for PDDocNewPageSlot.
    page->index = -1;
    page->dict = CosNewNull();
  }
  return flushed;
}
