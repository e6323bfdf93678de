// Process tier, purge procedures, memory utilities and allocator objects.
#include <malloc.h>
#include <sys/sysinfo.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

#if defined(__SANITIZE_ADDRESS__)
#define LARK_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LARK_SANITIZER_HEAP 1
#endif
#endif

namespace {

// Paces the heap trim across all threads. No other data depends on its order, so relaxed
// increments are enough, and wrapping at 2^32 keeps the rhythm because 256 divides that number.
std::atomic<ASUns32> gReleaseCount{0};

// Under the address sanitizer its allocator owns the heap: the system heap's trim would walk arenas
// that were never set up, and crashes when two threads trim at once.
#ifdef LARK_SANITIZER_HEAP
constexpr bool kTrimSystemHeap = false;
#else
constexpr bool kTrimSystemHeap = true;
#endif

// malloc(0) may return null, which ASProcessMalloc would read as exhaustion and answer with
// purges, so a request for zero bytes becomes one byte.
void* DefaultAlloc(void*, ASSize size) { return std::malloc(size ? size : 1); }

// Null has two meanings here: after size 0 the block has been freed, while after a failed realloc
// the old block is still valid and still owned by the caller.
void* DefaultResize(void*, void* block, ASSize size) {
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, size);
}

// fetch_add returns the count before the increment, so the trim falls on the release that finds
// 255, 511 and so on in the counter.
void DefaultRelease(void*, void* block) {
  std::free(block);
  // Every 256th release asks the system heap to return spare memory.
  if (kTrimSystemHeap && (gReleaseCount.fetch_add(1, std::memory_order_relaxed) & 0xFF) == 0xFF)
    malloc_trim(0);
}

// sysinfo reports in units of mem_unit, hence the final multiplication to bytes. A failed call
// gives 0, which ASMemPurgeUntil reads as being below any nonzero target.
ASSize DefaultAvailable(void*) {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  return (ASSize(info.freeram) + ASSize(info.freeswap)) * info.mem_unit;
}

// The member initialisers form the built-in set, so assigning a fresh ProcessProcs restores every
// default and clears installed in one step.
struct ProcessProcs {
  ASProcessAllocProc alloc = DefaultAlloc;
  ASProcessResizeProc resize = DefaultResize;
  ASProcessFreeProc release = DefaultRelease;
  ASProcessAvailProc avail = DefaultAvailable;
  void* clientData = nullptr;
  bool installed = false;
};
ProcessProcs gProcs;

// Guards against purge procedures that keep reporting success without the
// allocation ever succeeding.
constexpr int kMaxPurgeRounds = 1000;

}  // namespace

// ---- Process tier -------------------------------------------------------

void ASProcessMemSetProcs(ASProcessAllocProc alloc, ASProcessResizeProc resize,
                          ASProcessFreeProc release, ASProcessAvailProc avail, void* clientData,
                          ASErrorCode* result) {
  // Only one installation is accepted until ASProcessMemResetProcs runs; a second call leaves the
  // current procedures alone and reports through result, which may be null.
  if (gProcs.installed) {
    if (result) *result = kASErrBadParm;
    return;
  }
  // Each null argument falls back on its own, so a partial set must work with the defaults: a host
  // alloc without a release has its blocks passed to std::free.
  gProcs.alloc = alloc ? alloc : DefaultAlloc;
  gProcs.resize = resize ? resize : DefaultResize;
  gProcs.release = release ? release : DefaultRelease;
  gProcs.avail = avail ? avail : DefaultAvailable;
  gProcs.clientData = clientData;
  gProcs.installed = true;
  if (result) *result = 0;
}

// Blocks obtained from host procedures must be released before this call, since ASProcessFree
// hands everything to DefaultRelease afterwards.
void ASProcessMemResetProcs() { gProcs = ProcessProcs{}; }

// Tries once, then alternates purge and retry for as long as ASMemPurge reports that something was
// freed. The all-ones amount asks the procedures for as much as they can give. Exhaustion comes
// back as null and is not raised.
void* ASProcessMalloc(ASSize size) {
  if (void* block = gProcs.alloc(gProcs.clientData, size)) return block;
  for (int round = 0; round < kMaxPurgeRounds && ASMemPurge(~ASSize(0)); ++round) {
    if (void* block = gProcs.alloc(gProcs.clientData, size)) return block;
  }
  return gProcs.alloc(gProcs.clientData, size);
}

// The product is checked before anything is allocated, so an overflowing request raises instead of
// yielding a block shorter than the caller expects.
void* ASProcessCallocOrRaise(ASSize count, ASSize size) {
  const ASSize bytes = ASMulSizeOrRaise(count, size);
  void* block = ASProcessMalloc(bytes);
  if (!block) ASRaise(kASErrNoMemory);
  std::memset(block, 0, bytes);
  return block;
}

void ASProcessFree(void* block) {
  if (block) gProcs.release(gProcs.clientData, block);
}

// The host's availability procedure when one is installed, so purges measure what it counts.
ASSize ASMemAvailable() { return gProcs.avail(gProcs.clientData); }

ASSize ASMulSizeOrRaise(ASSize count, ASSize size) {
  ASSize bytes;
  if (__builtin_mul_overflow(count, size, &bytes)) ASRaise(kASErrNoMemory);
  return bytes;
}

// ---- Utilities ----------------------------------------------------------

void* ASMallocThunk(ASSize size) { return ASMalloc(size); }
void* ASCallocThunk(ASSize count, ASSize size) { return ASCalloc(count, size); }
void* ASReallocThunk(void* block, ASSize size) { return ASRealloc(block, size); }
void ASFreeThunk(void* block) { ASFree(block); }

void ASMemSetIfNotNull(void* block, int byte, ASSize count) {
  if (block) std::memset(block, byte, count);
}

// A null source means zero fill, not an error. memmove lets the two ranges overlap.
void ASMemCopyOrZero(void* destination, const void* source, ASSize count) {
  if (!destination) return;
  if (!source)
    std::memset(destination, 0, count);
  else
    std::memmove(destination, source, count);
}

// Copies the smaller of the two sizes: count 10 into a destination of 4 copies 4 bytes. The cut is
// not reported, and destination bytes past count keep their contents.
void* ASMemCopySafe(void* destination, ASSize destinationSize, const void* source, ASSize count) {
  if (destination && source)
    std::memmove(destination, source, count < destinationSize ? count : destinationSize);
  return destination;
}

// ---- Purge procedures ---------------------------------------------------

struct ASPurgeRecord {
  ASPurgeRecord* next;
  ASMemPurgeProc proc;
  void* clientData;
  // Higher values run first; the list is kept in descending order.
  ASUns32 priority;
};

// Belongs to one thread through its context, so it needs no lock, and a purge reaches only
// procedures registered on the calling thread.
struct ASPurgeState {
  ASPurgeRecord* head;
  ASUns32 count;
  // Set while a procedure runs. It makes a nested ASMemPurge return 0, so a procedure that
  // allocates cannot start the walk again, and it stops unregistration from freeing the state the
  // walk is using.
  bool running;
};

void ASMemRegisterPurgeProc(ASMemPurgeProc proc, void* clientData, ASUns32 priority) {
  ASThreadContext& context = ASThreadContextOrRaise();
  if (!context.purge) {
    context.purge = static_cast<ASPurgeState*>(ASProcessCallocOrRaise(1, sizeof(ASPurgeState)));
  }
  auto* record = static_cast<ASPurgeRecord*>(ASProcessMalloc(sizeof(ASPurgeRecord)));
  if (!record) {
    // The purge run by the failed allocation may already have freed the empty state.
    if (context.purge && context.purge->count == 0) {
      ASProcessFree(context.purge);
      context.purge = nullptr;
    }
    ASRaise(kASErrNoMemory);
  }
  *record = ASPurgeRecord{nullptr, proc, clientData, priority};
  // Passing over equal priorities keeps registration order among them: adding a second 5 to 5, 3
  // places it between the two. Walking the links rather than the records lets the head be handled
  // like any other position.
  ASPurgeRecord** link = &context.purge->head;
  while (*link && (*link)->priority >= priority) link = &(*link)->next;
  record->next = *link;
  *link = record;
  ++context.purge->count;
}

// Removes the first record matching both values, so a pair registered twice has to be unregistered
// twice. An unknown pair is ignored.
void ASMemUnregisterPurgeProc(ASMemPurgeProc proc, void* clientData) {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->purge) return;
  for (ASPurgeRecord** link = &context->purge->head; *link; link = &(*link)->next) {
    ASPurgeRecord* record = *link;
    if (record->proc == proc && record->clientData == clientData) {
      *link = record->next;
      ASProcessFree(record);
      if (--context->purge->count == 0 && !context->purge->running) {
        ASProcessFree(context->purge);
        context->purge = nullptr;
      }
      return;
    }
  }
}

// Stops at the first procedure that reports a nonzero result and returns 1, not an amount. Each
// call starts again from the highest priority, so lower ones run only when those above freed
// nothing.
ASInt32 ASMemPurge(ASSize amount) {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->purge || context->purge->running) return 0;
  ASPurgeState* state = context->purge;
  for (ASPurgeRecord* record = state->head; record;) {
    // Read before the call because a procedure may unregister itself, which frees its record.
    ASPurgeRecord* next = record->next;
    ASInt32 freed = 0;
    state->running = true;
    // A procedure that raises counts as one that freed nothing.
    ASCatchToCode([&] { freed = record->proc(amount, record->clientData); });
    state->running = false;
    if (freed) return 1;
    record = next;
  }
  // Procedures that unregistered during the walk left the empty state behind, because running was
  // set; it is released here.
  if (state->count == 0) {
    ASProcessFree(state);
    context->purge = nullptr;
  }
  return 0;
}

ASSize ASMemPurgeUntil(ASSize target) {
  const ASSize before = ASMemAvailable();
  while (ASMemAvailable() < target && ASMemPurge(target)) {
  }
  const ASSize after = ASMemAvailable();
  // Availability can also fall during the purge, and the unsigned difference would then wrap to a
  // huge value. From 100 to 160 gives 60; from 100 to 90 gives 0.
  return after > before ? after - before : 0;
}

// Drops the records without calling their procedures. A later registration on this thread builds a
// new state.
void ASMemPurgeFreeAll() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->purge) return;
  for (ASPurgeRecord* record = context->purge->head; record;) {
    ASPurgeRecord* next = record->next;
    ASProcessFree(record);
    record = next;
  }
  ASProcessFree(context->purge);
  context->purge = nullptr;
}

// ---- Allocator objects --------------------------------------------------

namespace {

void* ObjAlloc(ASAllocatorObj*, ASSize size) { return ASMalloc(size); }
void* ObjCalloc(ASAllocatorObj*, ASSize count, ASSize size) { return ASCalloc(count, size); }
void ObjFree(ASAllocatorObj*, void* block) { ASFree(block); }
void* ObjAllocOrRaise(ASAllocatorObj*, ASSize size) { return ASMallocOrRaise(size); }
void* ObjCallocOrRaise(ASAllocatorObj*, ASSize count, ASSize size) {
  return ASCallocOrRaise(count, size);
}
void* ObjRealloc(ASAllocatorObj*, void* block, ASSize size) { return ASRealloc(block, size); }
void* ObjReallocOrRaise(ASAllocatorObj*, void* block, ASSize size) {
  return ASReallocOrRaise(block, size);
}

// The entries are positional and must follow the member order of ASAllocatorProcs. One slot is
// left null, so callers of optional slots have to test them, as ASAllocatorObjReallocOrRaise does
// for resize.
const ASAllocatorProcs kDefaultProcs = {
    ObjAlloc,          ObjCalloc,        ObjFree,
    ObjAllocOrRaise,   ObjCallocOrRaise, ObjRealloc,
    ObjReallocOrRaise, nullptr,          ASAllocatorObjReallocOrRaise};
ASAllocatorObj gDefaultObj{&kDefaultProcs};
// Null until one is set, and the getter returns that null rather than gDefaultObj. The object is
// not owned here.
std::atomic<ASAllocatorObj*> gProcessObj{nullptr};

}  // namespace

ASAllocatorObj* ASDefaultAllocatorObj() { return &gDefaultObj; }

// Needs only the alloc slot, so it serves allocators with no calloc of their own. An overflowing
// product raises even in this variant; null reports only a failed allocation.
void* ASAllocatorObjCalloc(ASAllocatorObj* obj, ASSize count, ASSize size) {
  const ASSize bytes = ASMulSizeOrRaise(count, size);
  void* block = obj->procs->alloc(obj, bytes);
  if (block) std::memset(block, 0, bytes);
  return block;
}

void* ASAllocatorObjCallocOrRaise(ASAllocatorObj* obj, ASSize count, ASSize size) {
  void* block = ASAllocatorObjCalloc(obj, count, size);
  if (!block) ASRaise(kASErrPoolExhausted);
  return block;
}

void* ASAllocatorObjMallocOrRaise(ASAllocatorObj* obj, ASSize size) {
  void* block = obj->procs->alloc(obj, size);
  if (!block) ASRaise(kASErrPoolExhausted);
  return block;
}

// An allocator without a resize slot is treated like an exhausted one. A resize that returns null
// for size 0 raises as well.
void* ASAllocatorObjReallocOrRaise(ASAllocatorObj* obj, void* block, ASSize size) {
  void* result = obj->procs->resize ? obj->procs->resize(obj, block, size) : nullptr;
  if (!result) ASRaise(kASErrPoolExhausted);
  return result;
}

void ASSetProcessAllocatorObject(ASAllocatorObj* obj) { gProcessObj = obj; }
ASAllocatorObj* ASGetProcessAllocatorObject() { return gProcessObj; }

void ASFreeIfNotNull(void* block) { ASFree(block); }
