/*
 * Builds tables of procedures, lets their entries be replaced and restored, and finds tables by
 * name through servers. A replacement pushes the displaced procedure onto the entry's chain, and a
 * removal pops or unlinks it, with the chain records coming from one shared pool. Servers sit in
 * two lists in the thread's extension state: one is searched by name, the other is walked at
 * termination to free them. A destroyed table moves to a retired list with the stub in every
 * entry, and its memory goes back when ASFuncTableServersTerm runs.
 */
#include "support/core/as_functable.h"

#include <cstring>

#include "support/core/as_functable_private.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"
#include "support/core/as_untyped_entry.h"

namespace {

// Far above any real table; keeps a wild count from asking for gigabytes.
constexpr ASUns32 kMaxEntries = 0x100000;

ASFuncTableHeader* HeaderOf(ASFuncTable t) { return t[0].header; }

// Null for selector 0, for a selector above the count, and for a table that has been reset, whose
// records are gone while its count remains. Selectors start at 1, so selector 1 maps to record 0.
ASFuncTableEntryRec* EntryOf(ASFuncTable t, ASUns32 selector) {
  ASFuncTableHeader* h = HeaderOf(t);
  if (selector < 1 || selector > h->count || !h->entries) return nullptr;
  return &h->entries[selector - 1];
}

// A null table, a selector out of range and a reset table all raise the same error, so the
// returned reference is valid.
ASFuncTableEntryRec& EntryOrRaise(ASFuncTable t, ASUns32 selector) {
  ASFuncTableEntryRec* e = t ? EntryOf(t, selector) : nullptr;
  if (!e) ASRaise(kASErrHFTBadSelector);
  return *e;
}

// An entry keeps its procedure in one of two places. In record mode the slot word still holds the
// procedure that switched the mode on, so code that reads the slot directly does not see later
// replacements.
ASFuncTableProc CurrentProc(ASFuncTable t, ASUns32 s, const ASFuncTableEntryRec& e) {
  return (e.flags & kASFuncTableProcInRecord) ? e.proc : t[s].proc;
}

// Created on first use and again after termination has cleared it, so anything that frees chain
// records has to run before the pool is destroyed.
ASPool* ReplacedPool() {
  ASRegisteredFileSysState& state = ASRegisteredFileSysStateGet();
  if (!state.replacedPool)
    state.replacedPool = ASPoolNew(sizeof(ASFuncTableReplacedRec), 0, -1, 0, 0);
  return state.replacedPool;
}

void ReturnToPool(ASFuncTableReplacedRec* r) { ASPoolFree(ReplacedPool(), r); }

void FreeChain(ASFuncTableEntryRec& e) {
  while (ASFuncTableReplacedRec* r = e.chain) {
    e.chain = r->next;
    ReturnToPool(r);
  }
}

// A null list or an absent item is ignored, which lets cleanup paths call this without knowing how
// far the setup got.
void ListRemove(ASList* list, const void* item) {
  if (!list) return;
  ASInt32 at = ASListIndexOf(list, item);
  if (at >= 0) ASListRemoveAt(list, at);
}

// The list is passed by reference because the first append creates it; capacity matters just for
// that call.
void ListAppend(ASList*& list, ASInt32 capacity, void* item) {
  if (!list) list = ASListNew(capacity);
  ASListInsertAt(list, kASListAppend, item);
}

// Takes out the newest occurrence of p, whether it is current or further down the chain. A p that
// is not found changes nothing.
void RemoveOne(ASFuncTable t, ASUns32 s, ASFuncTableProc p) {
  ASFuncTableEntryRec* e = t ? EntryOf(t, s) : nullptr;
  if (!e) return;
  if (CurrentProc(t, s, *e) == p) {
    ASFuncTableReplacedRec* head = e->chain;
    // With nothing displaced there is no procedure to fall back to, so the entry stays as it is.
    if (!head) return;
    // The displaced record's own flags tell where its procedure lived. If A was in the slot and B
    // switched the entry to record mode, removing B puts A back in the slot and clears the
    // record's copy.
    if (head->flags & kASFuncTableProcInRecord) {
      e->proc = head->proc;
    } else {
      t[s].proc = head->proc;
      e->proc = nullptr;
    }
    e->flags = head->flags;
    e->procData = head->procData;
    e->chain = head->next;
    ReturnToPool(head);
    return;
  }
  // An older replacement is just unlinked; the current procedure and its flags are untouched. With
  // C current over B over A, removing B leaves C over A.
  for (ASFuncTableReplacedRec** link = &e->chain; *link; link = &(*link)->next) {
    if ((*link)->proc == p) {
      ASFuncTableReplacedRec* found = *link;
      *link = found->next;
      ReturnToPool(found);
      return;
    }
  }
}

// The table a replacement applies to besides the companion: the provided table when t is the
// companion itself.
template <class Apply>
void ApplyWithCompanion(ASFuncTable t, Apply apply) {
  // Companion and main table are recognised by comparing pointers, so this relies on the provide
  // callbacks returning the same table each time for a given version. The last test keeps a table
  // that plays both roles from being changed twice.
  ASFuncTableHeader* h = HeaderOf(t);
  ASFuncTable companion =
      h->server ? ASFuncTableServerProvideCompanion(h->server, h->version) : nullptr;
  if (companion) apply(companion);
  ASFuncTable main = t;
  if (companion && t == companion) main = ASFuncTableServerProvide(h->server, h->version);
  if (main && main != companion) apply(main);
}

void FreeServer(ASFuncTableServer server) {
  ASListDestroy(server->tables);
  ASFree(server);
}

}  // namespace

AS_UNTYPED_ENTRY void ASFuncTableUnimplemented() { ASRaise(kASErrHFTNotProvided); }

ASFuncTable ASFuncTableNew(ASFuncTableServer server, const ASFuncTableRequest* request) {
  // The 12 bytes are the three 32-bit fields of the request. The count limit is checked before any
  // memory is sized from it.
  if (!request || request->size < 12 || request->count > kMaxEntries) ASRaise(kASErrBadParm);
  ReplacedPool();
  const ASUns32 count = request->count;
  ASFuncTable t = nullptr;
  ASFuncTableHeader* h = nullptr;
  try {
    // One slot more than the count, because word 0 holds the header. The memory is not cleared, so
    // the loop below must fill every entry.
    t = static_cast<ASFuncTable>(
        ASMallocOrRaise(ASMulSizeOrRaise(ASSize{count} + 1, sizeof(ASFuncTableSlot))));
    h = static_cast<ASFuncTableHeader*>(ASCallocOrRaise(1, sizeof(ASFuncTableHeader)));
    t[0].header = h;
    h->server = server;
    h->count = count;
    h->live = 1;
    h->version = request->version;
    // At least one record is allocated even for a count of 0, since a null entries pointer marks a
    // table that has been reset.
    h->entries = static_cast<ASFuncTableEntryRec*>(
        ASCallocOrRaise(count ? count : 1, sizeof(ASFuncTableEntryRec)));
    for (ASUns32 s = 1; s <= count; ++s) {
      t[s].proc = ASFuncTableProcOf(&ASFuncTableUnimplemented);
      h->entries[s - 1].flags = kASFuncTableReplaceable;
    }
    // Joining the server's list comes last, so a failure in an earlier step can free the table
    // without leaving a stale pointer there.
    if (server) ListAppend(server->tables, 1, t);
  } catch (...) {
    if (h) ASFree(h->entries);
    ASFree(h);
    ASFree(t);
    throw;
  }
  return t;
}

ASFuncTable ASFuncTableNewCounted(ASFuncTableServer server, ASUns32 count) {
  ASFuncTableRequest request = {sizeof(ASFuncTableRequest), count, 0xFFFFFFFF};
  return ASFuncTableNew(server, &request);
}

// Leaves the slots and header allocated, so calls through the table reach the stub and the count
// and live flag can still be read. With the records gone, later attempts to replace an entry
// raise.
void ASFuncTableReset(ASFuncTable t) {
  if (!t) return;
  ASFuncTableHeader* h = HeaderOf(t);
  for (ASUns32 s = 1; s <= h->count; ++s) t[s].proc = ASFuncTableProcOf(&ASFuncTableUnimplemented);
  if (h->entries) {
    for (ASUns32 i = 0; i < h->count; ++i) FreeChain(h->entries[i]);
    ASFree(h->entries);
    h->entries = nullptr;
  }
  h->live = 0;
}

void ASFuncTableDestroy(ASFuncTable t) {
  if (!t) return;
  ASFuncTableReset(t);
  ASFuncTableHeader* h = HeaderOf(t);
  if (h->server) ListRemove(h->server->tables, t);
  // Kept (every word the stub) so that stale callers raise instead of jumping into freed memory.
  ListAppend(ASExtensionState().retired, 4, t);
}

// Releases the memory itself without touching any list, so no list that will be read again may
// still hold the table.
void ASFuncTableFree(ASFuncTable t) {
  if (!t) return;
  ASFuncTableHeader* h = HeaderOf(t);
  if (h->entries) {
    for (ASUns32 i = 0; i < h->count; ++i) FreeChain(h->entries[i]);
    ASFree(h->entries);
  }
  ASFree(h);
  ASFree(t);
}

// Works on this one table and does not check the replaceable flag. For example, A sits in the slot
// with flags 0x1; B with 0x10000001 goes into both slot and record; C with 0x1 then goes into the
// record alone, the flags stay 0x10000001, and the chain reads B, A.
void ASFuncTableReplaceEntry(ASFuncTable t, ASUns32 s, ASFuncTableProc p, ASUns32 flags,
                             void* procData) {
  ASFuncTableEntryRec& e = EntryOrRaise(t, s);
  // The old procedure, flags and data must be saved before they are overwritten below. A null slot
  // has nothing worth restoring, so no record is pushed.
  if (t[s].proc) {
    auto* r = static_cast<ASFuncTableReplacedRec*>(ASPoolAlloc(ReplacedPool()));
    r->flags = e.flags;
    r->proc = CurrentProc(t, s, e);
    r->procData = e.procData;
    r->next = e.chain;
    e.chain = r;
  }
  // Record mode is sticky: the bit is kept even if the new flags lack it, and it goes away when a
  // removal restores flags without it.
  if (e.flags & kASFuncTableProcInRecord) {
    e.flags = flags | kASFuncTableProcInRecord;
    e.proc = p;
  } else {
    t[s].proc = p;
    e.flags = flags;
    // An entry switching to record mode keeps its current procedure where that mode reads it.
    e.proc = (flags & kASFuncTableProcInRecord) ? p : nullptr;
  }
  e.procData = procData;
}

// The new flags overwrite the old ones, so passing flags without kASFuncTableReplaceable locks the
// entry against further calls here until that replacement is removed.
void ASFuncTableReplaceEx(ASFuncTable t, ASUns32 s, ASFuncTableProc p, void* procData,
                          ASUns32 flags) {
  if (!ASFuncTableIsReplaceable(t, s)) ASRaise(kASErrHFTBadSelector);
  ApplyWithCompanion(t, [&](ASFuncTable target) {
    // The replaceable check covered t alone; the other table may have fewer entries and is then
    // skipped instead of raising.
    if (EntryOf(target, s)) ASFuncTableReplaceEntry(target, s, p, flags, procData);
  });
}

void ASFuncTableReplace(ASFuncTable t, ASUns32 s, ASFuncTableProc p, ASUns32 flags) {
  ASFuncTableReplaceEx(t, s, p, nullptr, flags);
}

// Returns the next older procedure, which a replacement can call to pass the work on. If A filled
// an entry and B replaced it, B yields A, A yields the stub, and the stub yields null.
ASFuncTableProc ASFuncTableGetReplacedProc(ASFuncTable t, ASUns32 s, ASFuncTableProc p) {
  ASFuncTableEntryRec* e = t ? EntryOf(t, s) : nullptr;
  if (!e) return nullptr;
  if (CurrentProc(t, s, *e) == p) return e->chain ? e->chain->proc : nullptr;
  for (ASFuncTableReplacedRec* r = e->chain; r; r = r->next) {
    if (r->proc == p) return r->next ? r->next->proc : nullptr;
  }
  return nullptr;
}

void ASFuncTableRemoveReplacement(ASFuncTable t, ASUns32 s, ASFuncTableProc p) {
  if (!t) return;
  ApplyWithCompanion(t, [&](ASFuncTable target) { RemoveOne(target, s, p); });
}

ASBool ASFuncTableIsReplaceable(ASFuncTable t, ASUns32 s) {
  ASFuncTableEntryRec* e = t ? EntryOf(t, s) : nullptr;
  return e && (e->flags & kASFuncTableReplaceable);
}

// Looks at the slot word alone, so an unfilled entry, which holds the stub, also counts as set.
ASBool ASFuncTableEntryIsSet(ASFuncTable t, ASUns32 s) {
  if (!t || s < 1 || s > HeaderOf(t)->count) return false;
  return t[s].proc != nullptr;
}

// Needs two displaced procedures: filling a new entry already pushes the stub onto the chain, so
// one record means filled and two mean replaced.
ASBool ASFuncTableWasReplaced(ASFuncTable t, ASUns32 s) {
  ASFuncTableEntryRec* e = t ? EntryOf(t, s) : nullptr;
  return e && e->chain && e->chain->next;
}

ASBool ASFuncTableIsLive(ASFuncTable t) { return t && HeaderOf(t)->live; }

// A null or reset table gives 0xFFFFFFFF, the same value a live counted table has;
// ASFuncTableIsLive tells them apart.
ASUns32 ASFuncTableGetVersion(ASFuncTable t) {
  return ASFuncTableIsLive(t) ? HeaderOf(t)->version : 0xFFFFFFFF;
}

ASFuncTableProc ASFuncTableGetEntry(ASFuncTable t, ASUns32 s) {
  if (!t || s < 1 || s > HeaderOf(t)->count) return nullptr;
  ASFuncTableEntryRec* e = EntryOf(t, s);
  // A reset table has no records, so the slot is read instead and yields the stub.
  return e ? CurrentProc(t, s, *e) : t[s].proc;
}

ASFuncTableServer ASFuncTableServerNewEx(const char* name, ASFuncTableProvideProc provide,
                                         ASFuncTableDestroyProc destroy,
                                         ASFuncTableProvideProc companionProvide,
                                         ASFuncTableCompanionDestroyProc companionDestroy,
                                         void* clientValue) {
  ASExtensionThreadState& state = ASExtensionState();
  auto* server = static_cast<ASFuncTableServer>(ASCallocOrRaise(1, sizeof(ASFuncTableServerRec)));
  try {
    server->name = ASAtomFromString(name);
    server->tables = ASListNew(1);
    server->provide = provide;
    server->destroy = destroy;
    server->companionProvide = companionProvide;
    server->companionDestroy = companionDestroy;
    server->clientValue = clientValue;
    // The first list serves lookup by name; the second keeps the server reachable until
    // termination, even after it has been unregistered.
    ListAppend(state.servers, 30, server);
    ListAppend(state.hostServers, 10, server);
  } catch (...) {
    ListRemove(state.servers, server);
    ListRemove(state.hostServers, server);
    FreeServer(server);
    throw;
  }
  return server;
}

ASFuncTableServer ASFuncTableServerNew(const char* name, ASFuncTableProvideProc provide,
                                       ASFuncTableDestroyProc destroy, void* clientValue) {
  return ASFuncTableServerNewEx(name, provide, destroy, nullptr, nullptr, clientValue);
}

void ASFuncTableServerUnregister(ASFuncTableServer server) {
  ListRemove(ASExtensionState().servers, server);
}

// Runs the callbacks but does not free the server, which stays in the host list for
// ASFuncTableServersTerm. The result comes from the companion callback, or is 0 without one.
ASInt32 ASFuncTableServerDestroy(ASFuncTableServer server) {
  if (!server) return 0;
  // Unregistering first means a lookup by name made from within the callbacks no longer finds this
  // server.
  ASFuncTableServerUnregister(server);
  if (server->destroy) server->destroy(server, server->clientValue);
  ASInt32 result = 0;
  if (server->companionDestroy) result = server->companionDestroy(server, server->clientValue);
  // Clearing the callbacks makes a second call, such as the one at termination, run none of them,
  // and makes both provide functions return null.
  server->provide = server->companionProvide = nullptr;
  server->destroy = nullptr;
  server->companionDestroy = nullptr;
  server->clientValue = nullptr;
  return result;
}

ASFuncTable ASFuncTableServerProvide(ASFuncTableServer server, ASUns32 version) {
  return server && server->provide ? server->provide(server, version, server->clientValue)
                                   : nullptr;
}

ASFuncTable ASFuncTableServerProvideCompanion(ASFuncTableServer server, ASUns32 version) {
  return server && server->companionProvide
             ? server->companionProvide(server, version, server->clientValue)
             : nullptr;
}

namespace {
// Reads the thread context directly and returns null when no extension state or server list exists
// yet.
ASFuncTableServer FindServer(ASAtom name) {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->extensions || !context->extensions->servers) return nullptr;
  ASList* servers = context->extensions->servers;
  for (ASInt32 i = 0; i < ASListCount(servers); ++i) {
    auto* server = static_cast<ASFuncTableServer>(ASListGetItem(servers, i));
    if (server->name == name) return server;
  }
  return nullptr;
}
}  // namespace

ASFuncTable ASFuncTableGet(ASAtom name, ASUns32 version) {
  return ASFuncTableServerProvide(FindServer(name), version);
}

ASFuncTable ASFuncTableGetCompanion(ASAtom name, ASUns32 version) {
  return ASFuncTableServerProvideCompanion(FindServer(name), version);
}

void ASFuncTableServersTerm() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->extensions) return;
  ASExtensionThreadState& state = *context->extensions;
  while (state.hostServers && ASListCount(state.hostServers) > 0) {
    auto* server = static_cast<ASFuncTableServer>(ASListGetItem(state.hostServers, 0));
    ASListRemoveAt(state.hostServers, 0);
    ASFuncTableServerDestroy(server);
    // ASFuncTableDestroy takes each table off this list, so item 0 is a new one every time. The
    // server must outlive the loop, because that removal goes through it.
    while (server->tables && ASListCount(server->tables) > 0) {
      ASFuncTableDestroy(static_cast<ASFuncTable>(ASListGetItem(server->tables, 0)));
    }
    FreeServer(server);
  }
  ASListDestroy(state.hostServers);
  ASListDestroy(state.servers);
  state.hostServers = state.servers = nullptr;
  // Retired tables are freed after all servers are gone, because the loop above adds to this list.
  if (state.retired) {
    for (ASInt32 i = 0; i < ASListCount(state.retired); ++i) {
      ASFuncTableFree(static_cast<ASFuncTable>(ASListGetItem(state.retired, i)));
    }
    ASListDestroy(state.retired);
    state.retired = nullptr;
  }
  // The pool goes last, since freeing a table's chains would otherwise create a new one.
  if (ASRegisteredFileSysState* fs = context->registeredFileSys) {
    ASPoolDestroy(fs->replacedPool);
    fs->replacedPool = nullptr;
  }
}
