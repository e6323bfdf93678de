// Memory purges of cached document data: cached objects counted at a fixed record size, the
// per-thread count of open documents, and per-object flag pairs.
#pragma once

#include <cstdint>
#include <vector>

#include "support/core/as_memory.h"

// What one cached object counts against a purge request, whatever its size in memory.
inline constexpr ASSize kCachedObjectBudgetBytes = 36;

// A cached object: its use count and the four cached fields a purge resets while it is in use.
struct CachedObject {
  virtual ~CachedObject() = default;
  int32_t useCount = 0;
  int32_t cached[4] = {};
};

// The array a purge walks; it owns its objects.
struct CachedObjectsList {
  ~CachedObjectsList();
  std::vector<CachedObject*> objects;
};

// Purge proc over a CachedObjectsList: from the last object back, while fewer than amount bytes
// are freed, an object used less than twice is destroyed and removed; one in use has its cached
// fields reset to (0, 0, -1, 0).  Non-zero when anything was freed.
ASInt32 CachedObjectsPurge(ASSize amount, void* list);
void CachedObjectsPurgeRegister(CachedObjectsList* list, ASUns32 priority);
void CachedObjectsPurgeUnregister(CachedObjectsList* list);

// The calling thread's count of open documents; at zero the thread's object for open documents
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
