// Binding of the interface binder: the get-proc function and the binder's core procs, named
// interface tables filled lazily and again after the binder's unregister count changes, the
// methods of one binder object, and procs served to the binder.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/tessel/tessel.h"

// A proc table: slots shared by all threads without a lock.
using TesselProcs = std::atomic<void*>*;

template <uint32_t N>
struct TesselInterfaceTable {
  std::atomic<void*> procs[N];
  std::atomic<uint32_t> stamp;  // the unregister count at the last complete resolution
  operator TesselProcs() { return procs; }
};

struct TesselMemberName {
  const char* member;
  const char* procType;
};

struct TesselServedProc {
  const char* member;
  const char* procType;
  void* proc;
};

// The slot of a table as the proc type it holds.
template <class Proc>
Proc TesselSlot(TesselProcs table, uint32_t slot) {
  return reinterpret_cast<Proc>(table[slot].load(std::memory_order_relaxed));
}

// Set by the static initialisers of this module; binding needs it.
constexpr uint32_t kTesselStaticMarkerSet = 13;
extern std::atomic<uint32_t> TesselStaticMarker;

// Binds the binder through its get-proc function.  A failure leaves nothing bound, so a later
// start binds afresh.
bool TesselBindStart(TesselGetProcFn getProc);
// Terminates the terminate list, empties the core errors and forgets the get-proc function.
void TesselBindEnd();
bool TesselIsBound();

void* TesselGetProc(const char* interfaceName, const char* member, const char* procType);
// Asks from the last member to the first and stops at the first missing proc.
bool TesselResolveInterface(const TesselMemberName* list, uint32_t count, const char* interfaceName,
                            TesselProcs table);
// Asks the container for each method in list order and stops at the first missing one.
bool TesselResolveObjectMethods(const TesselMemberName* list, uint32_t count,
                                TesselContainer object, bool cacheFlag, TesselProcs out);
bool TesselRegisterServedProcs(const TesselServedProc* list, uint32_t count,
                               const char* interfaceName);
int32_t TesselUnregisterInterface(const char* interfaceName);

// The binder's unregister count now (0 while never bound) and the offset of the
// primary-instance header in containers.
uint32_t TesselUnregisterCount();
int32_t TesselPrimaryInstanceOffset();

// The lazy getter of one interface: the table while its stamp is current, else resolves it.  A
// failure clears slot 0 of a named interface's table (the binder's own tables keep it).
TesselProcs TesselLazyGet(const char* interfaceName, const TesselMemberName* list, uint32_t count,
                          TesselProcs procs, std::atomic<uint32_t>& stamp, bool binderOwn);
template <uint32_t N>
TesselProcs TesselLazyGet(const char* interfaceName, const TesselMemberName* list, uint32_t count,
                          TesselInterfaceTable<N>& table, bool binderOwn) {
  return TesselLazyGet(interfaceName, list, count, table.procs, table.stamp, binderOwn);
}

// Procedures that do nothing, put in the release slots so that holders destroyed while the
// binder is unbound call nothing; each has the signature of the slot it fills.
template <class... Args>
void TesselNoOpProc(Args...) {}
template <class T>
T TesselNoOpRefProc(T value) {
  return value;
}

// Each also marks its table for a fresh resolution, so a later binding replaces the no-op.
void TesselResetStringProcs();
void TesselResetErrorProcs();
void TesselResetMemoryProcs();
void TesselResetContainerProcs();
void TesselResetSharedBuffProcs();
// Unbinds and puts the no-op procedures into every release slot: how the binder is let go
// before it stops.
void TesselBindEndWithNoOps();

// Availability of the binder's own optional interfaces.
bool TesselCacheAvailable();
bool TesselMemoryAvailable();
bool TesselSharedBuffAvailable();

// Binder memory (Memory "Alloc" / "Free"); null when the interface is unavailable.
void* TesselMemAlloc(size_t size);
void TesselMemFree(void* block);
