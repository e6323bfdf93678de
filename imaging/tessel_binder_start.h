// Start and stop of the interface binder for the library, and the served procs of the data-store
// adaptors.
#pragma once

#include <cstdint>

#include "frame/binder/tessel_holders.h"
#include "platform/tessel/tessel.h"

// The library's values for the binder's start entry (any may be null).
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

// Starts the binder with the next start serial and binds it; the get-proc function, or 0 when
// the start or the binding failed (a started binder is stopped again).
TesselGetProcFn TesselStartBinder(const TesselBinderStartValues& values);
// Unbinds, puts the no-op procedure in the release slots and stops the binder; the stop entry's
// result, which becomes the next start serial.
int32_t TesselStopBinder();
// The serial the next start passes.
int32_t TesselBinderStartSerial();

// Served "GetBlock" and "GetSize": find the adaptor in the container and ask it; a container
// without one gets a new error "invalid container" of component "VKT".
TesselErr DataStoreGetBlockServed(TesselContainer container, uint32_t index, const void** data,
                                  uint32_t* size);
TesselErr SizedDataStoreGetSizeServed(TesselContainer container, uint64_t* size);
