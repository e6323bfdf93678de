// Byte-level services the crypto toolkit takes from the library: its memory procedures and the
// five host callbacks. All go through one table, which a thread may replace (tests wrap it).
#pragma once

#include <cstddef>
#include <cstdint>

struct CryptoHostProcs {
  void* (*malloc)(size_t length);  // null when memory runs out; never raises
  void (*free)(void* block);       // null does nothing
  void (*memSet)(void* block, int byte, size_t length);
  void (*memCopy)(void* destination, const void* source, size_t length);
  void (*memMove)(void* destination, const void* source, size_t length);
  int32_t (*memCompare)(const void* a, const void* b, size_t length);
  void* (*realloc)(void* block, size_t length);
};

// The library's table: the calling thread's allocator and the null-safe memory operations.
const CryptoHostProcs* CryptoHostDefaultProcs();
// Replaces the calling thread's table (null: back to the library's); returns the one in use before.
const CryptoHostProcs* CryptoHostSetThreadProcs(const CryptoHostProcs* procs);
// The table in use on the calling thread. Borrowed.
const CryptoHostProcs* CryptoHostProcsInUse();

void* CryptoHostMalloc(size_t length);
void CryptoHostFree(void* block);
// Fills only when the pointer and the length are not zero.
void CryptoHostMemSet(void* block, int byte, size_t length);
// Nothing when the length or the destination is zero; zero-fills when the source is null.
void CryptoHostMemCopy(void* destination, const void* source, size_t length);
void CryptoHostMemMove(void* destination, const void* source, size_t length);
// Orders a null pointer first (a null first argument gives 0).
int32_t CryptoHostMemCompare(const void* a, const void* b, size_t length);
// A new block when the pointer is null, else a new block of the length (1 for 0) holding the old
// bytes; the old block is zeroed and freed. Null on failure, the old block then stays as it was.
void* CryptoHostRealloc(void* block, size_t length);
