// Start and stop of the library's binder client, and the procs the library serves for its own
// data-store objects.
#pragma once

#include <cstdint>

#include "frame/binder/tessel_holders.h"
#include "platform/tessel/tessel.h"

// Start the binder client with the two-proc memory interface (simple) or the four-proc one
// (full) and bind it; the get-proc function, or null when the start or the binding failed (a
// started binder is stopped again).  Each start passes the start counter plus one.
TesselGetProcFn TesselStartClientSimple(TesselSimpleAllocProc alloc, TesselSimpleFreeProc free,
                                        TesselLogProc message, TesselPurgeProc lowMemory,
                                        int32_t flag);
TesselGetProcFn TesselStartClientFull(TesselSimpleAllocProc alloc, TesselFullReallocProc realloc,
                                      TesselSimpleFreeProc free, TesselBlockSizeProc size,
                                      TesselLogProc message, TesselPurgeProc lowMemory,
                                      int32_t flag);
// Unbinds, puts the no-op proc in the release slots and stops the binder; the stop entry's
// result, which becomes the start counter.
int32_t TesselStopClient();
// The start counter.
int32_t TesselClientStartCounter();

// Served "GetBlock" and "GetSize": find the client object of the container and ask it; a
// container without one gets a new error "invalid container" (never raised).
TesselErr TesselServeGetBlock(TesselContainer container, uint32_t index, const void** data,
                              uint32_t* size);
TesselErr TesselServeGetSize(TesselContainer container, uint64_t* size);

// The library initialisation's view: the host's procedures, any of which may be null.
struct TesselBinderStartValues {
  TesselSimpleAllocProc simpleAlloc;
  TesselSimpleFreeProc simpleFree;
  TesselSimpleAllocProc fullAlloc;
  TesselFullReallocProc fullRealloc;
  TesselSimpleFreeProc fullFree;
  TesselBlockSizeProc blockSize;
  TesselLogProc log;
  TesselPurgeProc purge;
};

// The full form when a reallocation proc is given, else the simple form, with flag 1.
TesselGetProcFn TesselStartBinder(const TesselBinderStartValues& values);
int32_t TesselStopBinder();
int32_t TesselBinderStartSerial();
TesselErr DataStoreGetBlockServed(TesselContainer container, uint32_t index, const void** data,
                                  uint32_t* size);
TesselErr SizedDataStoreGetSizeServed(TesselContainer container, uint64_t* size);
