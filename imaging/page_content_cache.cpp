/*
 * Keeps the current thread's editable page contents in a growable array, matched by page object
 * and shared by clients through counted acquisitions. An acquire returns a valid entry or builds
 * one through the editing table; a release lowers the count and leaves the content cached as idle.
 * Change notices mark entries stale, and saving or closing a document removes its entries. A store
 * writes content back into the page dictionary and raises the suspended flag meanwhile, so that
 * its own notices do not make the entry stale. PageContentCacheInit must run on the thread first,
 * since until then there is no cache to find.
 */
#include "imaging/page_content_cache.h"

#include <algorithm>
#include <cstring>

#include "cos/cos_function_table.h"
#include "document/pd_page.h"
#include "document/pd_page_private.h"
#include "document/pd_page_utils.h"
#include "document/pd_perm.h"
#include "document/pd_utils.h"
#include "imaging/content/ip_operators.h"
#include "imaging/draw/pd_draw.h"
#include "imaging/ip_services.h"
#include "imaging/page_content_table.h"
#include "support/core/as_errors.h"
#include "support/core/as_proc_slots.h"
#include "support/core/as_thread.h"
#include "support/notify/as_notify.h"

namespace {

// Copes with a thread that has no context or no imaging state, so notices and cleanup arriving
// there find no cache and stop.
PageContentCache* StateCache() {
  ASThreadContext* context = ASGetThreadContext();
  return context && context->imaging ? context->imaging->pageContentCache : nullptr;
}

// Free entries can lie below count: a failed build empties its entry without closing the gap.
// Loops over the array therefore test this before they compare pages.
bool IsFree(const PageContentEntry& e) { return CosObjGetType(e.page) == CosNull; }

CosObj KeyOf(PDPage page) { return page ? PDPageGetCosObj(page) : CosNewNull(); }

// The first entry of the page, or null.
PageContentEntry* Find(PageContentCache* cache, CosObj key) {
  if (!cache || CosObjGetType(key) == CosNull) return nullptr;
  for (ASInt32 i = 0; i < cache->count; ++i)
    if (!IsFree(cache->entries[i]) && CosObjEqual(cache->entries[i].page, key))
      return &cache->entries[i];
  return nullptr;
}

PageContentEntry* FindPage(PDPage page) {
  PageContentCache* cache = StateCache();
  return cache && cache->count > 0 ? Find(cache, KeyOf(page)) : nullptr;
}

void CallUncached(PageContentCache* cache, PageContentEntry& e) {
  if (IsFree(e) || !cache->uncached) return;
  PDPage page = nullptr;
  // The entry holds the page's Cos object and no PDPage, so a page is acquired for these calls and
  // released after them. If that fails, the procedures are not told.
  ASCatchToCode([&] { page = PDPageAcquireFromCosObj(e.page); });
  if (!page) return;
  // A procedure may change the list; walk a copy.
  const std::vector<PageContentClientProc> procs = *cache->uncached;
  // Each call is caught separately: one procedure's error neither skips the others nor keeps
  // FreeEntry from finishing.
  for (const PageContentClientProc& p : procs)
    ASCatchToCode([&] { p.proc(page, e.content, p.client); });
  ASCatchToCode([&] { PDPageRelease(page); });
}

// Empties an entry in place and leaves count alone; Remove also closes the gap. The uncached
// procedures run first because they are handed the content, which must still exist then.
void FreeEntry(PageContentCache* cache, PageContentEntry& e) {
  CallUncached(cache, e);
  PDEContent content = e.content;
  std::vector<void*>* clients = e.clients;
  // Blanked before the release, so that code called back from it meets a free entry and not a
  // content being destroyed.
  e = PageContentEntry{};
  e.page = CosNewNull();
  if (content) ASCatchToCode([&] { PageContentEditing().release(content); });
  delete clients;
}

// With count 4 and index 1, entries 2 and 3 move to 1 and 2 and count becomes 3. Slot 3 is then
// blanked, otherwise its content and client list would have two owners. Pointers to later entries
// no longer name the same page afterwards.
void Remove(PageContentCache* cache, ASInt32 index) {
  FreeEntry(cache, cache->entries[index]);
  std::move(cache->entries + index + 1, cache->entries + cache->count, cache->entries + index);
  --cache->count;
  cache->entries[cache->count] = PageContentEntry{};
  cache->entries[cache->count].page = CosNewNull();
}

// Records one acquisition. The stamp comes from a counter shared by the whole cache, so a lower
// stamp means an entry used longer ago. A client that acquires twice is listed twice.
void Touch(PageContentCache* cache, PageContentEntry& e, void* client) {
  ++e.useCount;
  e.stamp = cache->stamp++;
  if (!e.clients) e.clients = new std::vector<void*>();
  e.clients->push_back(client);
}

// The filters of the page's first content stream: a name gives one, an array its first two.
void ReadFilters(PageContentEntry& e, CosObj contents) {
  e.filterCount = 0;
  CosObj first = contents;
  if (CosObjGetType(contents) == CosArray) first = CosArrayGet(contents, 0);
  if (CosObjGetType(first) != CosStream && CosObjGetType(first) != CosDict) return;
  const CosObj dict = CosObjGetType(first) == CosStream ? CosStreamDict(first) : first;
  const CosObj filter = CosDictGet(dict, ASAtomFromString("Filter"));
  if (CosObjGetType(filter) == CosName) {
    e.filters[0] = CosNameValue(filter);
    e.filterCount = 1;
  } else if (CosObjGetType(filter) == CosArray) {
    const ASInt32 n = std::min<ASInt32>(CosArrayLength(filter), 2);
    for (ASInt32 i = 0; i < n; ++i) {
      const CosObj name = CosArrayGet(filter, i);
      // An item that is not a name keeps its place as the null atom, so [/FlateDecode null] gives
      // a count of 2 with an empty second filter.
      e.filters[i] = CosObjGetType(name) == CosName ? CosNameValue(name) : ASAtomNull;
    }
    e.filterCount = n;
  }
}

// Can raise halfway, with the page already set and the content still null; PageContentAcquire
// catches that and frees the entry.
void Build(PageContentCache* cache, PageContentEntry& e, PDPage page) {
  e.page = PDPageGetCosObj(page);
  e.content = nullptr;
  const CosObj contents = CosDictGet(e.page, cache->contentsKey);
  CosObj resources = CosDictGet(e.page, cache->resourcesKey);
  // PDF lets a page inherit its resources, so a dictionary without the key of its own falls back
  // on the page's lookup.
  if (CosObjGetType(resources) == CosNull) resources = PDPageGetResources(page);
  e.content = PageContentEditing().contentFromPage(contents, resources, nullptr);
  ReadFilters(e, contents);
}

// Prefers a spare slot, then the idle entry, and grows by two only when every entry is in use.
// With count and capacity both 4 and no idle entry, capacity becomes 6, index 4 is returned and
// count is 5. Growth moves the array, so entry pointers taken earlier must not be used after this
// call.
PageContentEntry* TakeEntry(PageContentCache* cache, PageContentEntry* idle) {
  if (cache->count < cache->capacity) return &cache->entries[cache->count++];
  if (idle) {
    FreeEntry(cache, *idle);
    return idle;
  }
  const ASInt32 capacity = cache->capacity + 2;
  auto* grown = new (std::nothrow) PageContentEntry[static_cast<size_t>(capacity)]();
  if (!grown) ASRaise(kASErrNoMemory);
  // The copies take over the content and client list pointers. PageContentEntry has no destructor,
  // so deleting the old array leaves what they point to alone.
  std::copy(cache->entries, cache->entries + cache->count, grown);
  for (ASInt32 i = cache->count; i < capacity; ++i) grown[i].page = CosNewNull();
  delete[] cache->entries;
  cache->entries = grown;
  cache->capacity = capacity;
  return &cache->entries[cache->count++];
}

// Marks the entry and keeps its content; the rebuild waits for the next PageContentAcquire. A
// frozen entry ignores the change, and its clients are not told of it.
void MarkChanged(PageContentCache* cache, PDPage page) {
  PageContentEntry* e = Find(cache, KeyOf(page));
  if (!e || e->frozen) return;
  e->invalid = 1;
  PageContentNotifyChanged(page, nullptr);
}

void OnContentsChanged(PDPage page, void*) {
  PageContentCache* cache = StateCache();
  // PageContentStoreNow causes this same notice. Without the suspended test, the entry just
  // written would be marked stale.
  if (cache && !cache->suspended) MarkChanged(cache, page);
}

void OnPagesChanged(PDDoc doc, ASInt32 kind, ASInt32 first, ASInt32 last, ASErrorCode, void*) {
  PageContentCache* cache = StateCache();
  if (!cache || !(kind == 4 || (kind >= 6 && kind <= 9))) return;
  for (ASInt32 i = std::max(first, 0); i <= last; ++i) {
    // Caught page by page, so a page that cannot be opened does not keep the rest of the range
    // from being marked.
    ASCatchToCode([&] {
      PDPageRef page(doc, i);
      MarkChanged(cache, page.Get());
    });
  }
}

// Removes entries even while clients hold them, since the document's objects are about to be saved
// or closed. The index stays put after a removal because the next entry has moved into that place.
void DropDocument(PDDoc doc) {
  PageContentCache* cache = StateCache();
  if (!cache) return;
  for (ASInt32 i = 0; i < cache->count;) {
    const PageContentEntry& e = cache->entries[i];
    if (!IsFree(e) && CosObjGetDoc(e.page) == PDDocGetCosDoc(doc))
      Remove(cache, i);
    else
      ++i;
  }
}

void OnDocWillSave(PDDoc doc, PDDocSaveParams, void*) { DropDocument(doc); }
void OnDocWillClose(PDDoc doc, void*) { DropDocument(doc); }

// The cache itself and its two procedure lists survive, so a repeated PageContentCacheInit keeps
// the procedures clients have added.
void FreeEntries(PageContentCache* cache) {
  for (ASInt32 i = 0; i < cache->count; ++i)
    if (!IsFree(cache->entries[i])) FreeEntry(cache, cache->entries[i]);
  delete[] cache->entries;
  cache->entries = nullptr;
  cache->count = cache->capacity = 0;
}

// The list is made on first use, so a null list means no procedures. A pair already present is not
// added again, which lets a single RemovePair undo any number of adds; the same procedure with
// another client is a separate pair.
void AddPair(std::vector<PageContentClientProc>*& list, PageContentProc proc, void* client) {
  if (!list) list = new std::vector<PageContentClientProc>();
  for (const PageContentClientProc& p : *list)
    if (p.proc == proc && p.client == client) return;
  list->push_back({client, proc});
}

void RemovePair(std::vector<PageContentClientProc>* list, PageContentProc proc, void* client) {
  if (!list) return;
  for (auto it = list->begin(); it != list->end(); ++it) {
    if (it->proc == proc && it->client == client) {
      list->erase(it);
      return;
    }
  }
}

// The object layer's page-content entries reach the cache through these.
const CosPageContentProcs kCosProcs = {PDDocPermRequest, PDPageGetDoc, PageContentAcquire,
                                       PageContentStoreNow};

// Adding and removing share one list of types and procedures, so the two cannot drift apart. Each
// change is caught alone, and a failed one does not stop the others.
void RegisterHandlers(bool on) {
  // A thread without a notification registry (a bare core start) has nothing to hear.
  auto change = [on](Notify_Type type, Notify_Proc proc) {
    ASCatchToCode([&] {
      if (on)
        Notify_RegisterProc(type, nullptr, proc, nullptr);
      else
        Notify_UnregisterProc(type, nullptr, proc, nullptr);
    });
  };
  change(34, NotifyProcOf(&OnContentsChanged));
  change(24, NotifyProcOf(&OnPagesChanged));
  change(56, NotifyProcOf(&OnDocWillSave));
  change(59, NotifyProcOf(&OnDocWillClose));
}

}  // namespace

PageContentCache* PageContentCacheGet() { return StateCache(); }

// Each successful call must be matched by a PageContentRelease with the same client. A failed
// build gives null, but running out of memory while the array grows raises out of TakeEntry.
PDEContent PageContentAcquire(PDPage page, void* client) {
  if (!page) return nullptr;
  PageContentCache* cache = IPThreadState()->pageContentCache;
  if (!cache) return nullptr;
  const CosObj key = PDPageGetCosObj(page);
  PageContentEntry* idle = nullptr;
  PageContentEntry* target = nullptr;
  for (ASInt32 i = 0; i < cache->count; ++i) {
    PageContentEntry& e = cache->entries[i];
    if (!IsFree(e) && CosObjEqual(e.page, key)) {
      if (!e.invalid) {
        Touch(cache, e, client);
        return e.content;
      }
      // A stale entry is rebuilt in its own slot. Freeing it tells the uncached procedures about
      // the old content and discards the client list, so the count starts again from this
      // acquisition.
      FreeEntry(cache, e);
      target = &e;
      break;
    }
    // Remembers the unheld entry with the lowest stamp in the same pass. For idle stamps 7, 3 and
    // 9 it ends on 3, the one longest untouched by an acquire or a store.
    if (!IsFree(e) && e.useCount == 0 && (!idle || e.stamp < idle->stamp)) idle = &e;
  }
  if (!target) target = TakeEntry(cache, idle);
  PageContentEntry& e = *target;
  const ASErrorCode code = ASCatchToCode([&] { Build(cache, e, page); });
  if (code) {
    FreeEntry(cache, e);
    return nullptr;
  }
  e.flags = 1;
  e.invalid = 0;
  Touch(cache, e, client);
  return e.content;
}

// Returns the acquisitions left, and also 0 when the page is not cached. Reaching 0 frees nothing:
// the entry stays ready for reuse until TakeEntry needs its slot or the page is dropped.
ASInt32 PageContentRelease(PDPage page, void* client) {
  PageContentEntry* e = FindPage(page);
  if (!e) return 0;
  // Only a client that holds the content gives it back: a stranger's release would let the
  // entry be reused under its holder.
  if (!e->clients) return e->useCount;
  auto it = std::find(e->clients->begin(), e->clients->end(), client);
  if (it == e->clients->end()) return e->useCount;
  // Erases one item only, so a client that acquired twice has to release twice.
  e->clients->erase(it);
  if (e->useCount > 0) --e->useCount;
  return e->useCount;
}

// Turns errors into false, including the one for a null page. Without a cache there is nothing to
// write and the result is true.
ASBool PageContentStore(PDPage page, void* client) {
  return ASCatchToCode([&] { PageContentStoreNow(page, client); }) == 0;
}

// Tells only clients that hold the page, and not the one that made the change. With procedures
// added for clients 1, 2 and 3, and 1 and 2 holding the page, a change by 1 reaches 2 alone. The
// lists are copied first because a procedure may acquire, release or unregister.
void PageContentNotifyChanged(PDPage page, void* client) {
  PageContentCache* cache = StateCache();
  PageContentEntry* e = Find(cache, KeyOf(page));
  if (!e || !cache->changed || !e->clients) return;
  const std::vector<PageContentClientProc> procs = *cache->changed;
  const std::vector<void*> clients = *e->clients;
  const PDEContent content = e->content;
  for (const PageContentClientProc& p : procs) {
    if (p.client == client) continue;
    if (std::find(clients.begin(), clients.end(), p.client) == clients.end()) continue;
    p.proc(page, content, p.client);
  }
}

void PageContentAddChangedProc(PageContentProc proc, void* client) {
  if (PageContentCache* cache = StateCache()) AddPair(cache->changed, proc, client);
}
void PageContentRemoveChangedProc(PageContentProc proc, void* client) {
  if (PageContentCache* cache = StateCache()) RemovePair(cache->changed, proc, client);
}
void PageContentAddUncachedProc(PageContentProc proc, void* client) {
  if (PageContentCache* cache = StateCache()) AddPair(cache->uncached, proc, client);
}
void PageContentRemoveUncachedProc(PageContentProc proc, void* client) {
  if (PageContentCache* cache = StateCache()) RemovePair(cache->uncached, proc, client);
}

ASBool PageContentGetFlags(PDPage page, ASUns32* flags) {
  PageContentEntry* e = FindPage(page);
  if (flags) *flags = e ? e->flags : 0;
  return e != nullptr;
}

ASBool PageContentSetFlags(PDPage page, ASUns32 flags) {
  PageContentEntry* e = FindPage(page);
  if (!e) return false;
  flags &= ~0x2u;
  // Bit 0x4 stands alone; otherwise bit 0x1 is forced on, so the stored value is not zero. 0x7
  // becomes 0x4, 0x8 becomes 0x9 and 0x2 becomes 0x1.
  e->flags = (flags & 0x4) ? 0x4 : (flags | 0x1);
  return true;
}

ASBool PageContentGetFilters(PDPage page, ASInt32* count, ASAtom* names) {
  PageContentEntry* e = FindPage(page);
  if (!e) return false;
  if (count) *count = e->filterCount;
  if (names)
    for (ASInt32 i = 0; i < e->filterCount && i < 4; ++i) names[i] = e->filters[i];
  return true;
}

ASBool PageContentSetFilters(PDPage page, ASInt32 count, const ASAtom* names) {
  PageContentEntry* e = FindPage(page);
  if (!e) return false;
  // Out-of-range counts are clamped, 3 to 2 and -1 to 0. Null names fill the counted places with
  // null atoms.
  e->filterCount = std::clamp<ASInt32>(count, 0, 2);
  for (ASInt32 i = 0; i < e->filterCount; ++i) e->filters[i] = names ? names[i] : ASAtomNull;
  return true;
}

// Protects the entry from MarkChanged only: dropping the page or its document still affects it.
void PageContentFreeze(PDPage page) {
  PageContentCache* cache = StateCache();
  if (!cache || cache->suspended) return;
  if (PageContentEntry* e = Find(cache, KeyOf(page))) e->frozen = 1;
}

// Changes passed over while the entry was frozen are not replayed; its content stays as it was.
void PageContentThaw(PDPage page) {
  if (PageContentEntry* e = FindPage(page)) e->frozen = 0;
}

// Writes the entry whether or not it is marked stale, and whether or not the client holds it; the
// client only names whom to leave out of the notice.
void PageContentStoreNow(PDPage page, void* client) {
  if (!page) ASRaise(kASErrBadParm);
  PageContentCache* cache = StateCache();
  if (!cache) return;
  const CosObj key = PDPageGetCosObj(page);
  ASErrorCode kept = 0;
  for (ASInt32 i = 0; i < cache->count; ++i) {
    PageContentEntry& e = cache->entries[i];
    if (IsFree(e) || !CosObjEqual(e.page, key)) continue;
    const ASErrorCode code = ASCatchToCode([&] {
      PDEFilterArray filters{};
      filters.count = std::min<ASInt32>(e.filterCount, 2);
      for (ASInt32 f = 0; f < filters.count; ++f) {
        filters.spec[f] = {CosNewNull(), CosNewNull(), e.filters[f]};
      }
      CosObj contents = CosNewNull(), resources = CosNewNull();
      PageContentEditing().contentToCosObj(
          e.content, e.flags | 0x10, nullptr, 0,
          PDPageGetDoc(page) ? PDDocGetCosDoc(PDPageGetDoc(page)) : CosObjGetDoc(key), &filters,
          &contents, &resources);
      // Both keys are put after the conversion has succeeded, so a failed conversion leaves the
      // page dictionary as it was.
      CosDictPut(key, cache->contentsKey, contents);
      CosDictPut(key, cache->resourcesKey, resources);
      cache->suspended = 1;
      // Errors from the notices are held until suspended is cleared, then raised again. Escaping
      // earlier would leave the cache deaf to later changes.
      const ASErrorCode notified = ASCatchToCode([&] {
        PDPageNotifyContentsChanged(page, 1);
        PageContentNotifyChanged(page, client);
      });
      cache->suspended = 0;
      if (notified) ASRaise(notified);
      // PDF asks for LastModified on a page that carries PieceInfo, so that the owners of that
      // private data can tell it may be out of date.
      if (PDPageHasPieceInfo(page)) PDPageStampLastModified(page);
      // Page and content agree again, so a stale mark set earlier no longer applies.
      e.invalid = 0;
      e.stamp = cache->stamp++;
      PageContentEditing().contentNotifyOwner(e.content, page);
    });
    if (code && !kept) kept = code;
  }
  if (kept) ASRaise(kept);
}

// The numbers are turned into page objects here, so the call must come while they still name the
// intended pages. A number without a page object is skipped. Held entries are removed too, unlike
// in PDPageDropContentCache.
void PageContentDropPages(PDDoc doc, ASInt32 first, ASInt32 last) {
  PageContentCache* cache = StateCache();
  if (!cache || !doc) return;
  for (ASInt32 index = std::max(first, 0); index <= last; ++index) {
    CosObj key = CosNewNull();
    if (ASCatchToCode([&] { key = PDDocGetPageObjByNum(doc, index); })) continue;
    for (ASInt32 i = 0; i < cache->count;) {
      if (!IsFree(cache->entries[i]) && CosObjEqual(cache->entries[i].page, key))
        Remove(cache, i);
      else
        ++i;
    }
  }
}

// The cache and its keys are ready before the handlers and the function table that lead to it are
// registered. A second call empties the existing cache and does not replace it.
void PageContentCacheInit() {
  ImagingThreadState* state = IPThreadState();
  if (state->pageContentCache) {
    FreeEntries(state->pageContentCache);
  } else {
    state->pageContentCache = new PageContentCache{};
  }
  PageContentCache* cache = state->pageContentCache;
  cache->contentsKey = ASAtomFromString("Contents");
  cache->resourcesKey = ASAtomFromString("Resources");
  RegisterHandlers(true);
  CosSetPageContentProcs(&kCosProcs);
  PagePDEContentRegisterServer();
}

void PageContentCacheTerminate() {
  ASThreadContext* context = ASGetThreadContext();
  ImagingThreadState* state = context ? context->imaging : nullptr;
  if (state && state->pageContentCache) {
    PageContentCache* cache = state->pageContentCache;
    // Entries go before the lists, because freeing them still calls the uncached procedures.
    FreeEntries(cache);
    delete cache->changed;
    delete cache->uncached;
    delete cache;
    state->pageContentCache = nullptr;
  }
  RegisterHandlers(false);
  PagePDEContentUnregisterServer();
}

// The document layer drops cached contents of deleted pages through this name.
void PDPageDropContentCache(PDPage page) {
  if (!page) return;
  // A drawing record that others hold goes on serving them; the page lets go of it, so that its
  // next drawing reads the page again.
  if (const auto* record = static_cast<const PDDrawRec*>(page->drawRec);
      record && record->useCount > 1)
    PDPageDropDrawRec(page);
  PageContentCache* cache = StateCache();
  // Comes after the drawing record is dealt with, so a store under way protects the editable
  // content but not the page's hold on that record.
  if (!cache || cache->suspended) return;
  const CosObj key = KeyOf(page);
  for (ASInt32 i = 0; i < cache->count;) {
    PageContentEntry& e = cache->entries[i];
    if (IsFree(e) || !CosObjEqual(e.page, key)) {
      ++i;
    } else if (e.useCount > 0) {
      e.invalid = 1;  // its holders keep the content they have
      ++i;
    } else {
      Remove(cache, i);
    }
  }
}

void PDDocDropEditContent(PDDoc doc, ASInt32 first, ASInt32 last) {
  PageContentDropPages(doc, first, last);
}

namespace {

const PageContentEditingProcs kNoEditing = {
    [](CosObj, CosObj, void*) -> PDEContent { ASRaise(kASErrGeneral); },
    [](PDEContent, ASUns32, void*, ASUns32, CosDoc, const PDEFilterArray*, CosObj*, CosObj*) {
      ASRaise(kASErrGeneral);
    },
    [](void*) {},
    [](PDEContent, PDPage) {},
};

ASProcSlots<PageContentEditingProcs>& EditingSlots() {
  // Allocated once and not deleted, so a release that runs late at process exit still finds the
  // slots.
  static auto* slots = new ASProcSlots<PageContentEditingProcs>(&kNoEditing);  // for the process
  return *slots;
}

}  // namespace

void PageContentSetEditingProcs(const PageContentEditingProcs* procs) {
  EditingSlots().Set(procs, [](PageContentEditingProcs& t, const PageContentEditingProcs& n) {
    // The results are joined with |=, which does not short-circuit, so all four slots are tried
    // whatever the earlier ones returned.
    bool filled = ASFillSlot(t.contentFromPage, n.contentFromPage);
    filled |= ASFillSlot(t.contentToCosObj, n.contentToCosObj);
    filled |= ASFillSlot(t.release, n.release);
    filled |= ASFillSlot(t.contentNotifyOwner, n.contentNotifyOwner);
    return filled;
  });
}

const PageContentEditingProcs& PageContentEditing() { return EditingSlots().Get(); }
