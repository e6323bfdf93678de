// Memory purges of cached document data: the document resources' cached text decoders, counted
// at a fixed record size, the per-thread count of open documents that use the font binding, and
// per-object flag pairs.
#pragma once

#include <cstdint>
#include <vector>

#include "support/core/as_memory.h"

// What one cached object counts against a purge request, whatever its size in memory.
inline constexpr ASSize kCachedObjectBudgetBytes = 36;

// The purge of a document resources record's cached text decoders (the record is `resources`):
// from the last back, while fewer than amount bytes are counted, a decoder used less than twice
// is released and removed; one in use loses its cached identity (DocDecoderCachePurge).
// Non-zero when anything was freed.
ASInt32 CachedObjectsPurge(ASSize amount, void* resources);
// Makes it the purge of every document resources record, for the memory purge chain and for
// the trim of page insertion (the core start calls it).
void PDFontInstallCachePurge();

// The calling thread's count of open documents that use the font binding (PDFontNameCacheRetain
// and PDFontNameCacheRelease count through it); at zero the thread's object for open documents
// (if any) is destroyed.  Release never goes below zero.
void PDThreadDocCountRetain();
void PDThreadDocCountRelease();
int32_t PDThreadDocCount();
// Keeps object for the open documents of this thread, destroyed by destroy at the last release
// (a previous object is destroyed first).
void PDThreadDocObjectSet(void* object, void (*destroy)(void*));

struct ObjectFlagPair {
  uintptr_t key;
  uint32_t flags;
};
struct ObjectFlagsList {
  std::vector<ObjectFlagPair> pairs;
};
// ORs flags into the pair of key, or appends a pair; flags 0 change nothing.  Raises out of
// memory when the array cannot grow.
void ObjectFlagsAdd(ObjectFlagsList& object, uintptr_t key, uint32_t flags);
