// Start and stop of the XMP toolkit library, and the once-per-process start that the document
// model's metadata makes before each first use (stopped by the frame at its last client).
#pragma once

#include "platform/tessel/tessel.h"

// Calls the toolkit's start (ordinal 1) with the client value, version 0x03010000 and an out word
// set to 0; false when it answers zero or throws.
bool XMPToolkitStart(TesselGetProcFn clientValue);
// Calls the toolkit's stop (ordinal 2); false when it answers zero or throws.
bool XMPToolkitStop();

// Under a process-wide lock: starts the toolkit with the binder's get-proc function unless it
// counts as started, then counts it as started whatever the answer.
void PDMetadataToolkitStart();
// Under the same lock: stops the toolkit when it counts as started and clears the count.
void PDMetadataToolkitTerminate();
// Whether the toolkit counts as started, and how many times it has been stopped.
bool PDMetadataToolkitStarted();
uint32_t PDMetadataToolkitStops();

// The toolkit's two entries; tests put recording ones in place (null: the toolkit's own).
struct XMPToolkitEntries {
  int32_t (*initialize)(TesselGetProcFn clientValue, int32_t version, int32_t* outWord);
  int32_t (*terminate)();
};
void XMPToolkitSetEntries(const XMPToolkitEntries* entries);
