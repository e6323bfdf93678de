// The per-thread registry of text-item handlers and the contexts that bind them to a document.
#include <cstring>
#include <vector>

#include "document/pd_doc.h"
#include "document/pd_services.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/core/as_strings.h"
#include "text-extraction/pd_named_registry.h"
#include "text-extraction/wxe_finder_private.h"
#include "text-extraction/wxe_sort.h"
#include "text-extraction/wxe_text_item_private.h"

namespace {

// Rebuild derives pairs and defaults from handlers, so pairs[k] describes handlers[k].
// PDTextItemContextNew relies on that shared index to get from a handler atom to its record.
struct Registry {
  std::vector<PDTextItemHandlerRec> handlers;  // name pointers are the registry's copies
  std::vector<PDTextItemPair> pairs;
  std::vector<PDTextItemPair> defaults;
};

const PDTextItemAttributes kDefaultAttributes = {32, 0, 1, -1, -1, CosObj{}, 0};

// Takes void* so that its address can be stored in the thread state beside the untyped registry
// pointer. The name copies need their own ASFree because the vector's destructor releases the
// records but not the strings they point to.
void FreeRegistry(void* p) {
  auto* r = static_cast<Registry*>(p);
  if (!r) return;
  for (PDTextItemHandlerRec& h : r->handlers) ASFree(const_cast<char*>(h.type));
  delete r;
}

// Lookups pass false and get null when the thread has no state or no registry yet. Registration
// passes true, which creates the registry on first use and raises when there is no thread state,
// so a return from that call is non-null.
Registry* Current(bool make) {
  WordFinderThreadState* state = WXEThreadState();
  if (!state) {
    if (make) ASRaise(kASErrNoMemory);
    return nullptr;
  }
  if (!state->textItemRegistry && make) {
    state->textItemRegistry = new Registry;
    state->textItemRegistryFree = &FreeRegistry;
  }
  return static_cast<Registry*>(state->textItemRegistry);
}

// Starts again from empty lists, so a handler registered a second time with another
// enabledByDefault or defaultData leaves no stale pair behind. Both lists keep registration order.
void Rebuild(Registry* r) {
  r->pairs.clear();
  r->defaults.clear();
  for (const PDTextItemHandlerRec& h : r->handlers) {
    const PDTextItemPair pair{ASAtomFromString(h.type), h.defaultData};
    r->pairs.push_back(pair);
    if (h.enabledByDefault) r->defaults.push_back(pair);
  }
}

// Also takes a half-built context from PDTextItemContextNew: the record was zeroed on allocation,
// so whatever was not reached is null and is passed over.
void DestroyContext(PDTextItemContext c) {
  if (!c) return;
  // Instances go before the finder because a handler may still use the finder while it is
  // destroyed, as TextServerDestroy does when it drops the finder's words. The handlers array is
  // allocated before instances, so a non-null instances array means both exist. An error raised by
  // one destroy is caught and the rest are still released.
  for (ASUns16 i = 0; c->instances && i < c->handlerCount; ++i)
    if (c->instances[i] && c->handlers[i].destroy)
      ASCatchToCode([&] { c->handlers[i].destroy(c->instances[i]); });
  if (c->ownsFinder && c->head.finder) {
    c->head.finder->useCount = 0;
    ASCatchToCode([&] { PDWordFinderDispose(c->head.finder); });
  }
  for (PDTextItemCacheRec* item = c->cache; item;) {
    // The link is read first because the record is gone once WXETextItemFreeCache returns.
    PDTextItemCacheRec* next = item->next;
    WXETextItemFreeCache(item);
    item = next;
  }
  ASFree(c->pairs);
  ASFree(c->handlers);
  ASFree(c->instances);
  ASFree(c);
}

}  // namespace

// Hands out a reference to one shared constant, so callers own nothing and must not free it.
const PDTextItemAttributes& WXETextItemDefaultAttributes() { return kDefaultAttributes; }

// ---- Registry ---------------------------------------------------------------------------------

void PDTextItemRegistryInit() {
  Current(true);
  // The built-in "Text" server goes through the same registration as other handlers, so running
  // this again replaces its slot and does not add a second one.
  PDTextItemRegisterHandler(PDTextServerGetRec());
}

void PDTextItemRegistryTerminate() {
  WordFinderThreadState* state = WXEThreadState();
  if (!state || !state->textItemRegistry) return;
  FreeRegistry(state->textItemRegistry);
  // Both fields are cleared so that the freed registry cannot be reached or freed again through
  // the thread state; a later registration then builds a new one.
  state->textItemRegistry = nullptr;
  state->textItemRegistryFree = nullptr;
}

void PDNamedRegistryInit() { PDTextItemRegistryInit(); }
void PDNamedRegistryTerminate() { PDTextItemRegistryTerminate(); }

// A null record raises, but one with an unusable size or an empty name is ignored without an
// error. The caller's size field says how many bytes may be read, so a record shorter than the
// current layout is accepted as long as it reaches past the type field.
void PDTextItemRegisterHandler(const PDTextItemHandlerRec* handler) {
  if (!handler) ASRaise(kASErrBadParm);
  if (handler->size <= 8 || handler->size > kPDTextItemHandlerSize) return;
  // The name field must lie inside the bytes given before it is read.
  if (handler->size < offsetof(PDTextItemHandlerRec, type) + sizeof(char*)) return;
  if (!handler->type || !handler->type[0]) return;
  Registry* r = Current(true);
  PDTextItemHandlerRec* slot = nullptr;
  for (PDTextItemHandlerRec& h : r->handlers)
    if (ASStrEqual(h.type, handler->type)) slot = &h;
  const char* name = nullptr;
  if (slot) {
    // The registry's existing name copy is kept when a type is registered again, since contexts
    // hold copied records whose type pointer refers to it.
    name = slot->type;
  } else {
    const size_t length = std::strlen(handler->type);
    char* copy = static_cast<char*>(ASMalloc(length + 1));
    if (!copy) ASRaise(kASErrNoMemory);
    std::memcpy(copy, handler->type, length + 1);
    name = copy;
    r->handlers.emplace_back();
    slot = &r->handlers.back();
  }
  // Zeroing first means that members beyond a shorter record's size read as null, which the
  // callers' checks treat as "not provided". It also clears what an earlier registration of the
  // same type had set.
  std::memset(static_cast<void*>(slot), 0, sizeof *slot);
  std::memcpy(static_cast<void*>(slot), handler, handler->size);
  // The copy above has just overwritten type with the caller's pointer, so the registry's own
  // string is put back; FreeRegistry will pass this pointer to ASFree.
  slot->type = name;
  Rebuild(r);
}

// Call with a null table to learn the count, then again with room for that many pairs; nothing
// here checks the size of the table.
ASInt32 PDTextItemGetHandlers(PDTextItemPair* table) {
  Registry* r = Current(false);
  if (!r) return 0;
  if (table) std::memcpy(table, r->pairs.data(), r->pairs.size() * sizeof(PDTextItemPair));
  return static_cast<ASInt32>(r->pairs.size());
}

ASUns16 PDTextItemGetDefaultHandlers(PDTextItemPair* table) {
  Registry* r = Current(false);
  if (!r) return 0;
  if (table) std::memcpy(table, r->defaults.data(), r->defaults.size() * sizeof(PDTextItemPair));
  return static_cast<ASUns16>(r->defaults.size());
}

// ---- Contexts ---------------------------------------------------------------------------------

PDTextItemContext PDTextItemContextNew(PDDoc doc, PDWordFinder finder, ASUns32 options,
                                       const PDTextItemPair* pairs, ASUns16 count) {
  // Null pairs select the registry's defaults and count is then ignored, whereas a non-null list
  // with a count of 0 is an error.
  if (!doc || (pairs && count == 0)) ASRaise(kASErrBadParm);
  // The version is tested before it is used because it indexes versionTable from 1: version 1
  // reads entry 0.
  if (finder && (PDWordFinderGetDoc(finder) != doc || finder->outputMode != kWXEOutputUnicode ||
                 finder->version < 1 || finder->versionTable[finder->version - 1].level < 3))
    ASRaise(kASErrBadParm);
  Registry* r = Current(false);
  std::vector<PDTextItemPair> chosen;
  if (pairs)
    chosen.assign(pairs, pairs + count);
  else if (r)
    chosen = r->defaults;
  auto* c = static_cast<PDTextItemContext>(ASCalloc(1, sizeof(PDTextItemContextRec)));
  if (!c) ASRaise(kASErrNoMemory);
  // Errors are caught here so that the partly built context can be destroyed before the error is
  // raised again.
  const ASErrorCode code = ASCatchToCode([&] {
    c->head.doc = doc;
    c->head.options = options;
    c->currentPage = -1;
    c->lastSweep = WXETextItemNow();
    // The context gets a finder of its own in either case; the caller's finder serves as the model
    // and is not stored. A handler can therefore insist on an idle finder, as TextServerCreate
    // does.
    c->head.finder = finder ? PDWordFinderNewLike(finder) : PDWordFinderNewWithConfig(doc, 0, 1, nullptr);
    c->ownsFinder = 1;
    if (options & 1) c->head.finder->creationFlags |= kWXEBuildOrderedTable;
    const size_t n = chosen.size();
    c->handlerCount = static_cast<ASUns16>(n);
    if (n == 0) return;
    c->pairs = static_cast<PDTextItemPair*>(ASCallocOrRaise(n, sizeof(PDTextItemPair)));
    c->handlers =
        static_cast<PDTextItemHandlerRec*>(ASCallocOrRaise(n, sizeof(PDTextItemHandlerRec)));
    c->instances = static_cast<TextServerContext*>(ASCallocOrRaise(n, sizeof(TextServerContext)));
    for (size_t i = 0; i < n; ++i) {
      // The pair is kept even if no registered handler matches it, so handler index h stays the
      // position in the chosen list. Such an entry has no instance and WXETextItemHandler returns
      // null for it.
      c->pairs[i] = chosen[i];
      if (!r) continue;
      for (size_t k = 0; k < r->pairs.size(); ++k) {
        if (r->pairs[k].handler != chosen[i].handler) continue;
        // Copied by value, so registering the type again later does not alter the functions this
        // context calls. The copy's type pointer still refers to the registry's string, which is
        // why DestroyContext frees the array but no names.
        if (r->handlers[k].create) c->handlers[i] = r->handlers[k];
        break;
      }
      if (c->handlers[i].create)
        c->instances[i] = c->handlers[i].create(&c->head, doc, chosen[i].data);
    }
    // Asks the handlers once before the caller sees the context, so a change mark left over from
    // creation is used up here.
    PDTextItemCheckChanged(c, -1);
  });
  if (code) {
    DestroyContext(c);
    ASRaise(code);
  }
  return c;
}

void PDTextItemContextRelease(PDTextItemContext c) {
  if (!c) ASRaise(kASErrBadParm);
  DestroyContext(c);
}

ASUns16 PDTextItemContextGetHandlers(PDTextItemContext c, PDTextItemPair* table) {
  if (!c) ASRaise(kASErrBadParm);
  if (table && c->handlerCount)
    std::memcpy(table, c->pairs, c->handlerCount * sizeof(PDTextItemPair));
  return c->handlerCount;
}

// Returns the first match if the list holds the same handler twice. The 0xFFFF for "not found" is
// never below handlerCount, so passing it on to WXETextItemHandler gives null.
ASUns16 PDTextItemFindHandler(PDTextItemContext c, ASAtom handler) {
  if (!c) ASRaise(kASErrBadParm);
  for (ASUns16 i = 0; i < c->handlerCount; ++i)
    if (c->pairs[i].handler == handler) return i;
  return 0xFFFF;
}

// The common gate for handler calls: a non-null result means the index is in range and the
// instance exists, so callers may use c->instances[h] directly. They must still test the member
// they want, which may be null.
const PDTextItemHandlerRec* WXETextItemHandler(PDTextItemContext c, ASUns16 h) {
  if (!c || h >= c->handlerCount || !c->instances[h]) return nullptr;
  return &c->handlers[h];
}

ASUns16 WXETextItemKind(PDTextItemContext c, ASUns16 h) {
  const PDTextItemHandlerRec* rec = WXETextItemHandler(c, h);
  return rec ? rec->kind : 0;
}

ASUns16 PDTextItemGetHandlerKind(PDTextItemContext c, ASUns16 h) {
  if (!c) ASRaise(kASErrBadParm);
  return WXETextItemKind(c, h);
}

namespace {

// Page -1 passes here although it is no page of the document; the handler decides what to answer
// for it.
bool PageValid(PDTextItemContext c, ASInt32 page) {
  return page == -1 || (page >= 0 && page < PDDocGetNumPages(c->head.doc));
}

}  // namespace

// The handler's isValidPage result is used as the item count. The Text server answers 0 or 1, so a
// page of its document has one item, number 0, and page -1 has none.
ASUns16 PDTextItemCountItems(PDTextItemContext c, ASInt32 page, ASUns16 h) {
  if (!c) ASRaise(kASErrBadParm);
  const PDTextItemHandlerRec* rec = WXETextItemHandler(c, h);
  if (!rec || !rec->isValidPage || !PageValid(c, page)) return 0;
  return static_cast<ASUns16>(rec->isValidPage(c->instances[h], page));
}

// Passing -1 asks all handlers, another value just the one at that index. A handler that reports a
// change has its cached items marked failed and their inUse hold given up, so an item with
// useCount 2 and inUse set drops to 1. The sweep waits until the marking is finished, because it
// works on the same cache list.
ASUns16 PDTextItemCheckChanged(PDTextItemContext c, ASInt16 handler) {
  if (!c) ASRaise(kASErrBadParm);
  ASUns16 any = 0;
  for (ASUns16 h = 0; h < c->handlerCount; ++h) {
    if (handler != -1 && h != static_cast<ASUns16>(handler)) continue;
    const PDTextItemHandlerRec* rec = WXETextItemHandler(c, h);
    if (!rec || !rec->hasChanged || !rec->hasChanged(c->instances[h])) continue;
    any = 1;
    for (PDTextItemCacheRec* item = c->cache; item; item = item->next) {
      if (item->handler != h) continue;
      item->failed = 1;
      if (item->inUse) {
        item->inUse = 0;
        if (item->useCount > 0) --item->useCount;
      }
    }
  }
  if (any) WXETextItemSweep(c);
  return any;
}

// Offers the selection to the handlers in index order and stops at the first whose freeSelection
// returns true. The atom lets a handler recognise its own selections; if none accepts, nothing is
// reported.
void PDTextItemBroadcast(PDTextItemContext c, void* valueA, ASAtom valueB) {
  if (!c || !valueA) ASRaise(kASErrBadParm);
  for (ASUns16 h = 0; h < c->handlerCount; ++h) {
    const PDTextItemHandlerRec* rec = WXETextItemHandler(c, h);
    if (rec && rec->freeSelection &&
        rec->freeSelection(c->instances[h], static_cast<PDTextSelect>(valueA), valueB))
      return;
  }
}

CosObj PDTextItemGetObject(PDTextItemContext c, ASInt32 page, ASUns16 h, ASUns16 item) {
  if (!c) ASRaise(kASErrBadParm);
  const PDTextItemHandlerRec* rec = WXETextItemHandler(c, h);
  if (!rec || !rec->getPageObj || !PageValid(c, page) || item >= PDTextItemCountItems(c, page, h))
    return CosNewNull();
  return rec->getPageObj(c->instances[h], page, item);
}

namespace {

// Member picks which of the two visibility callbacks to ask. A question that cannot be put,
// because of a missing handler or callback, a bad page or an item number past the count, is
// answered 1, so the text counts as visible.
template <auto Member>
ASUns16 AskVisible(PDTextItemContext c, ASInt32 page, ASUns16 h, ASUns16 item, ASUns32 value,
                   PDOCContext oc) {
  const PDTextItemHandlerRec* rec = WXETextItemHandler(c, h);
  if (!rec || !(rec->*Member) || !PageValid(c, page) || item >= PDTextItemCountItems(c, page, h))
    return 1;
  return (rec->*Member)(c->instances[h], page, item, value, oc) ? 1 : 0;
}

}  // namespace

ASUns16 PDTextItemIsVisible(PDTextItemContext c, ASInt32 page, ASUns16 h, ASUns16 item,
                            ASUns32 value, PDOCContext oc) {
  if (!c) ASRaise(kASErrBadParm);
  return AskVisible<&PDTextItemHandlerRec::isItemVisible>(c, page, h, item, value, oc);
}

ASUns16 PDTextItemWordIsVisible(PDTextItemContext c, ASInt32 page, PDTextItemWord word,
                                PDOCContext oc) {
  if (!c || !word) ASRaise(kASErrBadParm);
  const ASUns32 value = word->attributes ? word->attributes->value : 0;
  return AskVisible<&PDTextItemHandlerRec::isItemVisible>(c, page, word->handler, word->item,
                                                          value, oc);
}

ASUns16 PDTextItemWordIsVisibleByMembership(PDTextItemContext c, ASInt32 page,
                                            PDTextItemWord word, PDOCContext oc) {
  if (!c || !word) ASRaise(kASErrBadParm);
  const PDTextItemHandlerRec* rec = WXETextItemHandler(c, word->handler);
  // A handler without a membership test falls back to the plain visibility test.
  if (!rec || !rec->isItemInOC) return PDTextItemWordIsVisible(c, page, word, oc);
  const ASUns32 value = word->attributes ? word->attributes->value : 0;
  return AskVisible<&PDTextItemHandlerRec::isItemInOC>(c, page, word->handler, word->item, value,
                                                       oc);
}
