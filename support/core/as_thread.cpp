#include "support/core/as_thread.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "support/core/as_memory.h"

namespace {

// The context slot.  Unlike a Win32 slot it cannot fail to exist.  It is a plain pointer so that
// reading it, which nearly every call does, costs one thread-local access and no guard check; the
// guard, armed when a context is made, removes a context whose thread ends without calling the
// per-thread stop.
struct ContextSlot {
  ASThreadContext* context = nullptr;
};
constinit thread_local ContextSlot tSlot;

struct ContextGuard {
  bool armed = false;
  ~ContextGuard() {
    if (!armed || !tSlot.context) return;
    ASSupportTerm();
    ASThreadHeapDestroy();
    ASThreadContextDestroy();
  }
};
thread_local ContextGuard tGuard;
static_assert(std::is_trivially_destructible_v<ContextSlot>);

// Process-wide state is kept in trivially destructible statics: nothing is
// torn down at exit while late threads may still stop, and nothing is left
// behind when the library is unloaded.
constexpr ASUns32 kMaxReturnedIds = 4096;

struct ContextList {
  std::mutex lock;
  ASThreadContext* head;
  ASUns32 serialCounter;
  ASUns32 liveCount;
  ASUns32 highestId;
  ASUns32 returnedCount;
  ASUns32 returnedIds[kMaxReturnedIds];  // a stack; ids beyond it are not reused
};
ContextList gList;
static_assert(std::is_trivially_destructible_v<ContextList>);

ContextList& List() { return gList; }

std::atomic<bool> gTlsReady{false};
std::atomic<const JPXProcs*> gJPXProcs{nullptr};

constexpr ASUns32 kMaxModules = 128;

struct ModuleRegistry {
  std::mutex lock;
  ASUns32 count;
  const ASThreadModule* modules[kMaxModules];
};
ModuleRegistry gRegistry;
static_assert(std::is_trivially_destructible_v<ModuleRegistry>);

ModuleRegistry& Registry() { return gRegistry; }

std::vector<const ASThreadModule*> ModulesSortedBy(ASInt32 ASThreadModule::*order) {
  ModuleRegistry& registry = Registry();
  std::vector<const ASThreadModule*> modules;
  {
    std::lock_guard<std::mutex> hold(registry.lock);
    modules.assign(registry.modules, registry.modules + registry.count);
  }
  std::stable_sort(
      modules.begin(), modules.end(),
      [order](const ASThreadModule* a, const ASThreadModule* b) { return a->*order < b->*order; });
  return modules;
}

void RunStops(ASThreadContext* context, const std::vector<const ASThreadModule*>& started) {
  for (const ASThreadModule* module : ModulesSortedBy(&ASThreadModule::stopOrder)) {
    if (!module->stop) continue;
    if (std::find(started.begin(), started.end(), module) == started.end()) continue;
    // One failing stop must not keep the others from releasing their state.
    ASCatchToCode([&] { module->stop(context); });
  }
}

}  // namespace

ASThreadContext* ASGetThreadContext() { return tSlot.context; }

ASThreadContext& ASThreadContextOrRaise() {
  ASThreadContext* context = tSlot.context;
  if (!context) ASRaise(kASErrGeneral);
  return *context;
}

ASErrorCode ASTlsInit() {
  List();
  gTlsReady = true;
  return 0;
}

ASErrorCode ASTlsTerm() {
  gTlsReady = false;
  return 0;
}

ASErrorCode ASThreadContextCreate() {
  if (tSlot.context) return 0;
  auto* context = static_cast<ASThreadContext*>(ASProcessMalloc(sizeof(ASThreadContext)));
  if (!context) return kASErrNoMemory;
  std::memset(context, 0, sizeof(*context));
  tGuard.armed = true;
  tSlot.context = context;
  try {
    ASThreadContextInit(context);
  } catch (...) {
    tSlot.context = nullptr;
    ASProcessFree(context);
    return ASErrorFromCurrentException();
  }
  return 0;
}

void ASThreadContextInit(ASThreadContext* context) {
  {
    ContextList& list = List();
    std::lock_guard<std::mutex> hold(list.lock);
    context->next = list.head;
    list.head = context;
    context->serial = ++list.serialCounter;
    ++list.liveCount;
    if (list.returnedCount) {
      context->threadId = list.returnedIds[--list.returnedCount];
    } else {
      context->threadId = ++list.highestId;
    }
  }
  context->frameChain = ASGetExceptionFrameChain();
  context->contentsAtom = 0xFFFFFFFF;
  context->resourcesAtom = 0xFFFFFFFF;
  context->optimizeSize = 1024;
  auto* frames = static_cast<ASCoreFrameStack*>(ASProcessMalloc(sizeof(ASCoreFrameStack)));
  if (frames) {
    *frames = ASCoreFrameStack{nullptr, 0, 0, 0, kASCoreFrameChunk, kASCoreFrameShrink};
  }
  context->coreFrames = frames;
}

void ASThreadContextUnlink(ASThreadContext* context) {
  ContextList& list = List();
  std::lock_guard<std::mutex> hold(list.lock);
  if (list.returnedCount < kMaxReturnedIds)
    list.returnedIds[list.returnedCount++] = context->threadId;
  for (ASThreadContext** link = &list.head; *link; link = &(*link)->next) {
    if (*link == context) {
      *link = context->next;
      --list.liveCount;
      break;
    }
  }
  context->next = nullptr;
}

ASErrorCode ASThreadContextDestroy() {
  ASThreadContext* context = tSlot.context;
  if (!context) return 0;
  ASThreadContextUnlink(context);
  ASCoreFrameStackFree(context->coreFrames);
  ASMemPurgeFreeAll();
  ASProcessFree(context->containers);
  tSlot.context = nullptr;
  ASProcessFree(context);
  return 0;
}

ASBool ASHasThreadContext() { return tSlot.context != nullptr; }

ASUns32 ASGetThreadSerial() { return tSlot.context ? tSlot.context->serial : 0; }

ASUns32 ASGetThreadId() { return tSlot.context ? tSlot.context->threadId : 0; }

ASUns32 ASGetLiveContextCount() {
  ContextList& list = List();
  std::lock_guard<std::mutex> hold(list.lock);
  ASUns32 walked = 0;
  for (ASThreadContext* c = list.head; c; c = c->next) ++walked;
  return walked == list.liveCount ? walked : 0xFFFFFFFF;  // mismatch shows a broken list
}

void ASThreadSetSerialCounter(ASUns16 value) { ASThreadContextOrRaise().serialCounter = value; }

ASUns16 ASThreadNextSerial() {
  ASThreadContext& context = ASThreadContextOrRaise();
  return context.serialCounter++;
}

ASUns16 ASGetDeterministicMode() { return tSlot.context ? tSlot.context->deterministic : 0; }

void JPXSetProcs(const JPXProcs* procs) { gJPXProcs = procs; }
const JPXProcs* JPXGetProcs() { return gJPXProcs; }
ASBool JPXGetRaiseFlag() { return tSlot.context ? tSlot.context->jpxRaiseFlag : 0; }

void ASThreadModuleRegister(const ASThreadModule* module) {
  ModuleRegistry& registry = Registry();
  std::lock_guard<std::mutex> hold(registry.lock);
  const ASThreadModule** begin = registry.modules;
  const ASThreadModule** end = begin + registry.count;
  if (std::find(begin, end, module) != end) return;
  // Registrations come from a fixed set of modules; the table has room for all.
  if (registry.count < kMaxModules) registry.modules[registry.count++] = module;
}

// The support layer's own steps (as_config.cpp).
extern const ASThreadModule kASConfigModule;
extern const ASThreadModule kASContainersModule;

void ASSupportInit(ASUns16 deterministic) {
  ASThreadModuleRegister(&kASConfigModule);
  ASThreadModuleRegister(&kASContainersModule);
  ASThreadContext& context = ASThreadContextOrRaise();
  if (context.supportStarted) return;
  // The switch is read by start hooks (identifiers, dates), so it is set first.
  context.deterministic = deterministic;
  std::vector<const ASThreadModule*> started;
  try {
    for (const ASThreadModule* module : ModulesSortedBy(&ASThreadModule::startOrder)) {
      started.push_back(module);
      if (module->start) module->start(&context);
    }
  } catch (...) {
    RunStops(&context, started);
    throw;
  }
  context.supportStarted = 1;
}

void ASSupportTerm() {
  ASThreadContext* context = tSlot.context;
  if (!context || !context->supportStarted) return;
  RunStops(context, ModulesSortedBy(&ASThreadModule::stopOrder));
  context->supportStarted = 0;
}
