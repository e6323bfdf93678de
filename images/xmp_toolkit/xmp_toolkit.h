// Start and stop of the XMP toolkit library, and the once-per-process start that the document
// model's metadata makes before each first use (stopped by the frame at its last client).
#pragma once

#include "platform/tessel/tessel.h"

// Calls the toolkit's start (ordinal 1) with the client value and version 0x03010000; false when
// it answers zero or throws.
bool XMPToolkitStart(TesselGetProcFn clientValue);
// Calls the toolkit's stop (ordinal 2); false when it answers zero or throws.
bool XMPToolkitStop();

// Under a process-wide lock: starts the toolkit with the binder's get-proc function unless it
// counts as started, then counts it as started whatever the answer.
void PDMetadataToolkitStart();
// Under the same lock: stops the toolkit when it counts as started and clears the count.
void PDMetadataToolkitTerminate();
