// The font toolkit's frame: the client records every component is built with, the interface
// check of the constructors, error texts, grow arrays and binary search. The toolkit uses nothing
// of the library; everything from outside comes through the two client records.
#pragma once

#include <cstddef>
#include <cstdint>

// Memory procedures of the client, copied into each component.
struct ToolkitMemProcs {
  void* clientData;
  // Allocates (null block), resizes (block and size) or frees (size 0, answers null). A null
  // answer for a non-zero size means memory is exhausted. `mem` is the component's own copy.
  void* (*Manage)(ToolkitMemProcs* mem, void* block, size_t size);
};

using ToolkitStream = void*;

// Stream procedures of the client, copied into each component; `stm` is the component's copy.
struct ToolkitStreamProcs {
  void* clientData[2];
  // Null when the stream cannot be had. sizeHint: bytes the component will write, else 0.
  ToolkitStream (*OpenStream)(ToolkitStreamProcs* stm, int32_t id, int32_t sizeHint);
  // 0 on success.
  int32_t (*SeekStream)(ToolkitStreamProcs* stm, ToolkitStream handle, int32_t offset);
  // -1 on failure.
  int32_t (*TellStream)(ToolkitStreamProcs* stm, ToolkitStream handle);
  // Bytes made available at *bytes (client-owned until the next call on the handle); 0 at the
  // end or on failure.
  size_t (*ReadStream)(ToolkitStreamProcs* stm, ToolkitStream handle, char** bytes);
  // Bytes written; anything but count is a failure.
  size_t (*WriteStream)(ToolkitStreamProcs* stm, ToolkitStream handle, size_t count,
                        const char* bytes);
  int32_t (*StreamStatus)(ToolkitStreamProcs* stm, ToolkitStream handle);
  // 0, or -1 on failure.
  int32_t (*CloseStream)(ToolkitStreamProcs* stm, ToolkitStream handle);
};

// Stream ids a component asks the client for.
enum : int32_t {
  kToolkitStreamCFFSource = 5,
  kToolkitStreamCFFReaderMessages = 6,
  kToolkitStreamSfntSource = 7,
  kToolkitStreamCFFDestination = 11,
  kToolkitStreamCFFTemporary = 12,
  kToolkitStreamCFFWriterMessages = 13,
  kToolkitStreamSfntDestination = 15,
};

// Interface versions the constructors accept.
enum : int32_t {
  kToolkitCFFWriterVersion = 0x1001C,
  kToolkitCFFReaderVersion = 0x2001F,
  kToolkitSfntReaderVersion = 0x10005,
  kToolkitSfntWriterVersion = 0x10006,
  kToolkitGrowArrayVersion = 0x20002,
};

// The six type-size values every constructor call passes after the version.
#define TOOLKIT_TYPE_SIZES 2, 4, 4, 4, 8, 24

// True when version is `expected` and the six sizes are 2, 4, 4, 4, 8, 24.
bool ToolkitInterfaceMatches(int32_t version, int32_t expected, int32_t s1, int32_t s2, int32_t s3,
                             int32_t s4, int32_t s5, int32_t s6);

// Error texts by component; the CFF writer, checker and interpreter lookups (and every other one
// here) answer "unknown error" for codes outside their table.
const char* CFFWriterErrorText(int32_t code);
const char* CFFReaderErrorText(int32_t code);
const char* FontCheckerErrorText(int32_t code);
const char* T2InterpErrorText(int32_t code);
const char* SfntReaderErrorText(int32_t code);
const char* SfntWriterErrorText(int32_t code);

// ---- Grow arrays ---------------------------------------------------------------------------

struct GrowArrayCtx {
  ToolkitMemProcs mem;
};

// Runs after each growth on the new elements.
using GrowArrayInitProc = void (*)(void* clientData, int32_t newCount, void* firstNew);

// A typed vector whose storage comes from the client's memory procedure; element sizes are
// passed on each call.
struct GrowArray {
  GrowArrayCtx* ctx;
  void* data;       // null until the first growth
  int32_t initial;  // capacity of the first growth
  int32_t count;
  int32_t capacity;
  int32_t increment;
  GrowArrayInitProc initElements;  // optional
  void* initClientData;
};

// A context holding a copy of mem, allocated through it; null on a version or size mismatch or
// when the allocation fails.
GrowArrayCtx* GrowArrayCtxNew(const ToolkitMemProcs* mem, int32_t version, int32_t s1, int32_t s2,
                              int32_t s3, int32_t s4, int32_t s5, int32_t s6);
void GrowArrayCtxFree(GrowArrayCtx* ctx);

// Empties the array without storage; with keep set and storage present, does nothing.
void GrowArrayInit(GrowArrayCtx* ctx, GrowArray* array, int32_t initial, int32_t increment,
                   bool keep);
// Makes the capacity exceed index; 0, or -1 (array unchanged) when memory or sizes refuse.
int32_t GrowArrayReserve(GrowArray* array, size_t elementSize, int32_t index);
// Count n, with room reserved; -1 on failure.
int32_t GrowArraySetCount(GrowArray* array, size_t elementSize, int32_t n);
// Room for one more: its index (the old count), -1 on failure.
int32_t GrowArrayNextIndex(GrowArray* array, size_t elementSize);
// Room for n more: the index of the first, -1 on failure.
int32_t GrowArrayExtend(GrowArray* array, size_t elementSize, int32_t n);
// Releases the storage; capacity and count become 0.
void GrowArrayFree(GrowArray* array);

template <class T>
T* GrowArrayAt(const GrowArray* array, int32_t index) {
  return static_cast<T*>(array->data) + index;
}

// Binary search of a sorted table. compare(key, element, userData) < 0 narrows to the lower
// half, > 0 to the upper. Answers 1 and the match's index, or 0 and the insertion index.
using ToolkitCompareProc = int (*)(const void* key, const void* element, void* userData);
int32_t ToolkitBinarySearch(const void* key, const void* base, int32_t count, size_t elementSize,
                            ToolkitCompareProc compare, int32_t* index, void* userData);
