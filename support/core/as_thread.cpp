#include "support/core/as_thread.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "support/core/as_memory.h"

namespace {

// The context slot.  Unlike a Win32 slot it cannot fail to exist; the guard
// removes a context whose thread ends without calling the per-thread stop.
struct ContextSlot {
  ASThreadContext* context = nullptr;
  ~ContextSlot() {
    if (!context) return;
    ASSupportTerm();
    ASThreadHeapDestroy();
    ASThreadContextDestroy();
  }
};
thread_local ContextSlot tSlot;

struct ContextList {
  std::mutex lock;
  ASThreadContext* head = nullptr;
  ASUns32 serialCounter = 0;
  ASUns32 liveCount = 0;
  std::vector<ASUns32> returnedIds;
  ASUns32 highestId = 0;
};

ContextList& List() {
  static ContextList* list = new ContextList;  // outlives late thread exits
  return *list;
}

std::atomic<bool> gTlsReady{false};
std::atomic<const JPXProcs*> gJPXProcs{nullptr};

struct ModuleRegistry {
  std::mutex lock;
  std::vector<const ASThreadModule*> modules;
};

ModuleRegistry& Registry() {
  static ModuleRegistry* registry = new ModuleRegistry;
  return *registry;
}

std::vector<const ASThreadModule*> ModulesSortedBy(ASInt32 ASThreadModule::*order) {
  ModuleRegistry& registry = Registry();
  std::vector<const ASThreadModule*> modules;
  {
    std::lock_guard<std::mutex> hold(registry.lock);
    modules = registry.modules;
  }
  std::stable_sort(modules.begin(), modules.end(),
                   [order](const ASThreadModule* a, const ASThreadModule* b) {
                     return a->*order < b->*order;
                   });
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
    if (!list.returnedIds.empty()) {
      context->threadId = list.returnedIds.back();
      list.returnedIds.pop_back();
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
  try {
    list.returnedIds.push_back(context->threadId);
  } catch (const std::bad_alloc&) {
    // The id is lost to reuse; the list itself stays consistent.
  }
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
  if (std::find(registry.modules.begin(), registry.modules.end(), module) ==
      registry.modules.end()) {
    registry.modules.push_back(module);
  }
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
