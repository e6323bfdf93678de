// External warning handlers and their function-table server.
#include "support/core/as_warnings.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "support/core/as_errors.h"
#include "support/core/as_functable.h"
#include "support/core/as_thread.h"

// The handler key orders by procedure address, then client value.
using ASWarningKey = std::pair<uintptr_t, uintptr_t>;

// One per thread, hung off the context. StateOrCreate makes it on the first registration, server
// creation or table request, and ASExternalWarningServerDestroy frees it at the support stop.
struct ASWarningThreadState {
  // Made on the first registration, dropped with its last entry.
  std::map<ASWarningKey, RegisteredWarningHandler>* handlers = nullptr;
  ASFuncTableServer server = nullptr;
  // Built by the first accepted request to Provide and kept for later ones; Destroy sets it back
  // to null.
  ASFuncTable table = nullptr;
};

namespace {

// Turning both pointers into integers gives the map a plain numeric order. One handler registered
// with two client values has two keys, and so two independent masks.
ASWarningKey KeyOf(ASExternalWarningHandlerProc handler, void* clientValue) {
  return {reinterpret_cast<uintptr_t>(handler), reinterpret_cast<uintptr_t>(clientValue)};
}

ASWarningThreadState* StateOrNull() {
  ASThreadContext* context = ASGetThreadContext();
  return context ? context->warnings : nullptr;
}

// Only the paths that must store something come here; lookups use StateOrNull, so a query on a
// thread without state allocates nothing. Raises when the thread has no context or memory runs
// out.
ASWarningThreadState& StateOrCreate() {
  ASThreadContext& context = ASThreadContextOrRaise();
  if (!context.warnings) {
    try {
      context.warnings = new ASWarningThreadState();
    } catch (const std::bad_alloc&) {
      ASRaise(kASErrNoMemory);
    }
  }
  return *context.warnings;
}

// The result points into the map's node. It stays valid while other entries come and go, but not
// once its own entry is erased.
RegisteredWarningHandler* Find(ASExternalWarningHandlerProc handler, void* clientValue) {
  ASWarningThreadState* st = StateOrNull();
  if (!st || !st->handlers) return nullptr;
  auto it = st->handlers->find(KeyOf(handler, clientValue));
  return it == st->handlers->end() ? nullptr : &it->second;
}

ASFuncTable Provide(ASFuncTableServer server, ASUns32 version, void*) {
  // A caller asking for 0x70001 or above gets null; 0x70000 and lower versions share the one
  // table.
  if (version > kASExternalWarningHandlerVersion) return nullptr;
  ASWarningThreadState& st = StateOrCreate();
  if (st.table) return st.table;
  ASFuncTableRequest request = {sizeof request, kASExternalWarningHandlerCount,
                                kASExternalWarningHandlerVersion};
  ASFuncTable t = ASFuncTableNew(server, &request);
  const ASFuncTableProc procs[kASExternalWarningHandlerCount] = {
      ASFuncTableProcOf(&ASExternalWarningHandlerRegister),
      ASFuncTableProcOf(&ASExternalWarningHandlerUnregister),
      ASFuncTableProcOf(&ASExternalWarningHandlerSetMask),
      ASFuncTableProcOf(&ASExternalWarningHandlerGetMask)};
  ASExtension host = ASGetHostExtension();
  // Table selectors count from 1 and the array from 0, so selector 1 takes procs[0] (register) and
  // selector 4 takes procs[3] (get mask). The order of procs is therefore part of the client
  // interface.
  for (ASUns32 s = 1; s <= kASExternalWarningHandlerCount; ++s)
    ASFuncTableReplaceEntry(t, s, ASExtensionWrapProc(host, procs[s - 1]), 0);
  st.table = t;
  return t;
}

void Destroy(ASFuncTableServer, void*) {
  if (ASWarningThreadState* st = StateOrNull()) {
    ASFuncTableDestroy(st->table);
    // Without this, a later Provide would hand out the destroyed table.
    st->table = nullptr;
  }
}

// Needs a non-null context->warnings. Handlers still registered are dropped here without being
// told.
void FreeState(ASThreadContext* context) {
  delete context->warnings->handlers;
  delete context->warnings;
  context->warnings = nullptr;
}

// The server is made on first use rather than by the start, which would
// intern its name as the first atom after the predefined ones.
void WarningsStop(ASThreadContext*) { ASExternalWarningServerDestroy(); }
const ASThreadModule kWarningsModule = {"ASExternalWarningHandler", kASStartWarnings, nullptr,
                                        kASStopSupportServer, WarningsStop};

}  // namespace

AS_REGISTER_THREAD_MODULE(kWarningsModule);

void ASExternalWarningHandlerRegister(ASExternalWarningHandlerProc handler, ASUns32 kindMask,
                                      void* clientValue) {
  ASExternalWarningServerCreate();
  ASWarningThreadState& st = StateOrCreate();
  try {
    if (!st.handlers) st.handlers = new std::map<ASWarningKey, RegisteredWarningHandler>();
    // emplace leaves an existing entry alone, so registering the same pair again keeps its old
    // mask; changing it takes ASExternalWarningHandlerSetMask.
    st.handlers->emplace(KeyOf(handler, clientValue),
                         RegisteredWarningHandler{handler, kindMask, clientValue});
  } catch (const std::bad_alloc&) {
    ASRaise(kASErrNoMemory);
  }
}

void ASExternalWarningHandlerUnregister(ASExternalWarningHandlerProc handler, void* clientValue) {
  ASWarningThreadState* st = StateOrNull();
  if (!st || !st->handlers) return;
  st->handlers->erase(KeyOf(handler, clientValue));
  if (st->handlers->empty()) {
    delete st->handlers;
    st->handlers = nullptr;
  }
}

void ASExternalWarningHandlerSetMask(ASExternalWarningHandlerProc handler, ASUns32 kindMask,
                                     void* clientValue) {
  if (RegisteredWarningHandler* h = Find(handler, clientValue)) h->kindMask = kindMask;
}

ASUns32 ASExternalWarningHandlerGetMask(ASExternalWarningHandlerProc handler, void* clientValue) {
  const RegisteredWarningHandler* h = Find(handler, clientValue);
  // Zero means either an unknown pair or a handler whose mask is empty.
  return h ? h->kindMask : 0;
}

ASBool ASHasExternalWarningHandler() {
  ASWarningThreadState* st = StateOrNull();
  return st && st->handlers && !st->handlers->empty();
}

ASBool ASExternalWarningWanted(ASUns32 kinds) {
  ASWarningThreadState* st = StateOrNull();
  if (!st || !st->handlers) return 0;
  // One shared bit is enough: kinds 0x6 against a mask of 0x2 gives 1, against 0x8 it goes on to
  // the next handler.
  for (const auto& [key, h] : *st->handlers)
    if (h.kindMask & kinds) return 1;
  return 0;
}

void ASExternalWarningDispatch(ASUns32 kind, ASUns32 value1, void* pointer1, ASUns32 value2,
                               ASUns32 value3, void* pointer2) {
  ASWarningThreadState* st = StateOrNull();
  if (!st || !st->handlers) return;
  // A handler may register or unregister handlers, so call from a copy.
  std::vector<RegisteredWarningHandler> wanted;
  try {
    for (const auto& [key, h] : *st->handlers)
      if (h.kindMask & kind) wanted.push_back(h);
  } catch (const std::bad_alloc&) {
    ASRaise(kASErrNoMemory);
  }
  // The copy fixes who is called: a handler registered during this loop first hears the next
  // warning, and one unregistered during it is still called this time.
  for (const RegisteredWarningHandler& h : wanted)
    h.handler(kind, value1, pointer1, value2, value3, pointer2, h.clientValue);
}

void ASExternalWarningServerCreate() {
  ASWarningThreadState& st = StateOrCreate();
  if (!st.server)
    st.server = ASFuncTableServerNew("ASExternalWarningHandler", Provide, Destroy, nullptr);
}

void ASExternalWarningServerDestroy() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->warnings) return;
  // The server goes before the state because Destroy finds the table through the thread's state.
  if (context->warnings->server) ASFuncTableServerDestroy(context->warnings->server);
  FreeState(context);
}
