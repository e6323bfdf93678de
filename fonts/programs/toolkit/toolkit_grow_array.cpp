// Grow arrays: vectors whose storage comes from the client's memory procedure.
#include <limits>

#include "fonts/programs/toolkit/toolkit_frame_private.h"

// Keeps typed vectors in client memory, reached through a context that holds a copy of the
// client's procedures. Setting or extending the count reserves room first and moves the count once
// that has succeeded, so a failure leaves the array as it was. Growth may move the storage, so
// element pointers must be fetched again afterwards, and the context must outlive the arrays that
// have storage.
GrowArrayCtx* GrowArrayCtxNew(const ToolkitMemProcs* mem, int32_t version, int32_t s1, int32_t s2,
                              int32_t s3, int32_t s4, int32_t s5, int32_t s6) {
  if (!ToolkitInterfaceMatches(version, kToolkitGrowArrayVersion, s1, s2, s3, s4, s5, s6))
    return nullptr;
  if (mem == nullptr || mem->Manage == nullptr) return nullptr;
  ToolkitMemProcs local = *mem;
  auto* ctx = static_cast<GrowArrayCtx*>(local.Manage(&local, nullptr, sizeof(GrowArrayCtx)));
  if (ctx == nullptr) return nullptr;
  ctx->mem = *mem;
  return ctx;
}

void GrowArrayCtxFree(GrowArrayCtx* ctx) {
  if (ctx == nullptr) return;
  // The record lives in the block being freed, so the call runs on a copy.
  ToolkitMemProcs local = ctx->mem;
  local.Manage(&local, ctx, 0);
}

void GrowArrayInit(GrowArrayCtx* ctx, GrowArray* array, int32_t initial, int32_t increment,
                   bool keep) {
  // This reads data, so with keep set the array must already be zeroed or initialised.
  if (keep && array->data != nullptr) return;
  array->ctx = ctx;
  array->data = nullptr;
  array->initial = initial;
  array->count = 0;
  array->capacity = 0;
  array->increment = increment;
  array->initElements = nullptr;
  array->initClientData = nullptr;
}

int32_t GrowArrayReserve(GrowArray* array, size_t elementSize, int32_t index) {
  if (index < 0 || elementSize == 0) return -1;
  if (array->data != nullptr && index < array->capacity) return 0;
  const int64_t increment = array->increment;
  int64_t capacity;
  if (array->data == nullptr) {
    capacity = array->initial;
    if (index >= capacity) {
      if (increment <= 0) return -1;
      // Adds whole increments until index fits: initial 10, increment 5 and index 12 give 10 + 5 *
      // (7 / 5) = 15.
      capacity += increment * ((increment + index - capacity) / increment);
    }
  } else {
    if (increment <= 0) return -1;
    capacity = array->capacity + increment * ((index + increment - array->capacity) / increment);
  }
  // The sum is held in 64 bits, so a capacity past int32_t or a byte count past size_t is refused
  // before memory is requested.
  if (capacity <= index || capacity > std::numeric_limits<int32_t>::max() ||
      static_cast<uint64_t>(capacity) > std::numeric_limits<size_t>::max() / elementSize)
    return -1;
  const size_t bytes = static_cast<size_t>(capacity) * elementSize;
  ToolkitMemProcs* mem = &array->ctx->mem;
  // With the context made by ToolkitCommonNew a refusal throws from here instead of answering
  // null; the array's fields are still untouched either way.
  void* data = mem->Manage(mem, array->data, bytes);
  if (data == nullptr) return -1;
  const int32_t old = array->data == nullptr ? 0 : array->capacity;
  array->data = data;
  array->capacity = static_cast<int32_t>(capacity);
  if (array->initElements != nullptr)
    array->initElements(array->initClientData, array->capacity - old,
                        static_cast<char*>(data) + static_cast<size_t>(old) * elementSize);
  return 0;
}

int32_t GrowArraySetCount(GrowArray* array, size_t elementSize, int32_t n) {
  if (n < 0) return -1;
  // Zero skips the reserve, which would reject index -1.
  if (n > 0 && GrowArrayReserve(array, elementSize, n - 1) != 0) return -1;
  array->count = n;
  return 0;
}

int32_t GrowArrayNextIndex(GrowArray* array, size_t elementSize) {
  return GrowArrayExtend(array, elementSize, 1);
}

int32_t GrowArrayExtend(GrowArray* array, size_t elementSize, int32_t n) {
  // Compared by subtraction because count + n could overflow.
  if (n < 0 || array->count > std::numeric_limits<int32_t>::max() - n) return -1;
  const int32_t first = array->count;
  if (n > 0 && GrowArrayReserve(array, elementSize, first + n - 1) != 0) return -1;
  array->count = first + n;
  return first;
}

void GrowArrayFree(GrowArray* array) {
  if (array->data != nullptr) {
    ToolkitMemProcs* mem = &array->ctx->mem;
    mem->Manage(mem, array->data, 0);
  }
  // ctx, initial and increment stay, so the array can grow again.
  array->data = nullptr;
  array->capacity = 0;
  array->count = 0;
}
