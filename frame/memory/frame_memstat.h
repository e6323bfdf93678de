// Memory procedures handed to the binder and to the library allocator, in host mode (forwarding
// to the host's SorvexMemProcs) or statistics mode (the C heap, counted, with a byte limit, a
// watched block and a trace), and the statistics reports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/exports/sorvex.h"

// Settings chosen at each library start.
// Host mode with a copy of the host's procedures (null: the C heap, uncounted).
void FrameMemSetHostMode(const SorvexMemProcs* procs);
// Statistics mode; settings may be null (counts, never notifies).
void FrameMemSetStatisticsMode(const SorvexMemStatProcs* settings);
bool FrameMemStatisticsMode();
// The stored start options whose report procedure receives the statistics line (null: none).
void FrameMemSetStartOptions(const SorvexStartOptions* options);
// Every counter to 0 except the allocation count.
void FrameMemClearStats();

// Binder family.
void* FrameBinderAlloc(size_t size);
void FrameBinderFree(void* block);
void* FrameBinderRealloc(void* block, size_t size);
size_t FrameBinderBlockSize(void* block);
void FrameBinderLog(const char* text);
// The binder asks to free memory: the host's purge procedure decides, the binder cache gives.
int32_t FrameBinderPurge(int32_t amount);

// Library family (the first argument is ignored).
void* FrameLibraryAlloc(void* clientData, size_t size);
void* FrameLibraryRealloc(void* clientData, void* block, size_t size);
void FrameLibraryFree(void* clientData, void* block);
size_t FrameLibraryAvailable(void* clientData);

// The reports behind SorvexMemStat and SorvexPrivMemStat.
void FrameMemStat(uint32_t reset);
void FramePrivMemStat(uint32_t reset, SorvexPrivMemStatRec* out);
