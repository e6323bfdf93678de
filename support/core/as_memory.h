// Memory: the process tier (host-installable procedures), the per-thread
// small-block heap behind ASMalloc/ASFree, purge procedures and allocator objects.
#pragma once

#include "support/core/as_errors.h"
#include "support/core/as_types.h"

// ---- Process tier -------------------------------------------------------

using ASProcessAllocProc = void* (*)(void* clientData, ASSize size);
using ASProcessResizeProc = void* (*)(void* clientData, void* block, ASSize size);
using ASProcessFreeProc = void (*)(void* clientData, void* block);
using ASProcessAvailProc = ASSize (*)(void* clientData);

// Installs the host's procedures once; a second call leaves the first set and
// stores 0x40000003 in *result (else 0).
void ASProcessMemSetProcs(ASProcessAllocProc alloc, ASProcessResizeProc resize,
                          ASProcessFreeProc release, ASProcessAvailProc avail, void* clientData,
                          ASErrorCode* result);
// Test support: back to the default (system heap) set, uninstalled.
void ASProcessMemResetProcs();

// Allocates; on failure purges until nothing more is freed and tries once more.
void* ASProcessMalloc(ASSize size);
void* ASProcessCallocOrRaise(ASSize count, ASSize size);
void ASProcessFree(void* block);

// ---- Thread tier --------------------------------------------------------

// Requests above this many bytes bypass the chunks (large blocks).
constexpr ASSize kASHeapMaxSmall = 65024;

void* ASMalloc(ASSize size);
void* ASCalloc(ASSize count, ASSize size);
void* ASRealloc(void* block, ASSize size);
void ASFree(void* block);
void* ASMallocOrRaise(ASSize size);
void* ASCallocOrRaise(ASSize count, ASSize size);
void* ASReallocOrRaise(void* block, ASSize size);
ASSize ASMemAvailable();

void* ASMallocThunk(ASSize size);
void* ASCallocThunk(ASSize count, ASSize size);
void* ASReallocThunk(void* block, ASSize size);
void ASFreeThunk(void* block);

void ASMemSetIfNotNull(void* block, int byte, ASSize count);
void ASMemCopyOrZero(void* destination, const void* source, ASSize count);
void* ASMemCopySafe(void* destination, ASSize destinationSize, const void* source, ASSize count);
// First / last occurrence of a byte pattern in a block; null when absent or the pattern is empty.
const void* ASMemSearch(const void* buffer, ASSize length, const void* pattern, ASSize patternLength);
const void* ASMemSearchLast(const void* buffer, ASSize length, const void* pattern,
                            ASSize patternLength);

// count * size, raising 0x40000002 when the product overflows.
ASSize ASMulSizeOrRaise(ASSize count, ASSize size);

// Creates / destroys the calling thread's small-block heap (needs a context).
void ASThreadHeapCreate();
ASInt32 ASThreadHeapDestroy();

// Usable payload bytes of a block from ASMalloc (for tests and statistics).
ASSize ASBlockPayloadSize(const void* block);

// Snapshot of a heap's bookkeeping, for tests.
struct ASHeapStats {
  ASUns32 chunks;          // chunks on the chunk list
  bool spareChunk;         // a wholly free chunk is kept
  ASUns32 freeBlocks;      // blocks in the free-size index
  ASSize freeBytes;        // their payload bytes
  ASSize largestFree;      // largest free payload
  ASUns32 largeBlocks;     // live large blocks
  ASSize cachedLargeSize;  // 0 when none is cached
  bool indexConsistent;    // free-size index ordered, links and free flags agree
};
ASHeapStats ASThreadHeapStats();

// ---- Library objects in the thread tier --------------------------------

// Objects derived from ASAlloc are created and deleted through the thread tier.
class ASAllocNoVD {
 public:
  static void* operator new(ASSize size) { return ASMallocOrRaise(size); }
  static void operator delete(void* p) { ASFree(p); }
};
class ASAlloc : public ASAllocNoVD {
 public:
  virtual ~ASAlloc() = default;
};
// Common base of the library's own classes.
class LarkStdBase : public ASAlloc {};

// ---- Purge procedures ---------------------------------------------------

// Returns non-zero when it freed memory.
using ASMemPurgeProc = ASInt32 (*)(ASSize amount, void* clientData);

void ASMemRegisterPurgeProc(ASMemPurgeProc proc, void* clientData, ASUns32 priority);
void ASMemUnregisterPurgeProc(ASMemPurgeProc proc, void* clientData);
// Asks the procedures in priority order until one frees something; 1 then, else 0.
ASInt32 ASMemPurge(ASSize amount);
ASSize ASMemPurgeUntil(ASSize target);
// Frees the thread's purge records (context removal).
void ASMemPurgeFreeAll();

// ---- Allocator objects --------------------------------------------------

struct ASAllocatorObj;
struct ASAllocatorProcs {
  void* (*alloc)(ASAllocatorObj* obj, ASSize size);
  void* (*calloc)(ASAllocatorObj* obj, ASSize count, ASSize size);
  void (*free)(ASAllocatorObj* obj, void* block);
  void* (*allocOrRaise)(ASAllocatorObj* obj, ASSize size);
  void* (*callocOrRaise)(ASAllocatorObj* obj, ASSize count, ASSize size);
  void* (*realloc)(ASAllocatorObj* obj, void* block, ASSize size);
  void* (*reallocOrRaise)(ASAllocatorObj* obj, void* block, ASSize size);
  void* (*resize)(ASAllocatorObj* obj, void* block, ASSize size);
  void* (*resizeOrRaise)(ASAllocatorObj* obj, void* block, ASSize size);
};
struct ASAllocatorObj {
  const ASAllocatorProcs* procs;
};

// The library's default object: forwards to the thread tier; no resize slot.
ASAllocatorObj* ASDefaultAllocatorObj();
void* ASAllocatorObjCalloc(ASAllocatorObj* obj, ASSize count, ASSize size);
void* ASAllocatorObjCallocOrRaise(ASAllocatorObj* obj, ASSize count, ASSize size);
void* ASAllocatorObjMallocOrRaise(ASAllocatorObj* obj, ASSize size);
void* ASAllocatorObjReallocOrRaise(ASAllocatorObj* obj, void* block, ASSize size);
void ASSetProcessAllocatorObject(ASAllocatorObj* obj);
ASAllocatorObj* ASGetProcessAllocatorObject();

// ASFree under the name the security code uses: null does nothing, no thread context needed.
void ASFreeIfNotNull(void* block);
