// Interface check, raising, messages, the common context part and binary search.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "fonts/programs/toolkit/toolkit_frame_private.h"

// Gives toolkit components their shared entry machinery: constructor arguments are checked against
// one fixed set of sizes, and the client records are copied into a common context. A failure
// stores its code, reports a text if a message stream is open, and throws to the guard around the
// operation. The grow-array context reaches client memory through a wrapper that points back at
// the common context, so that context must keep its address while the grow arrays live.
bool ToolkitInterfaceMatches(int32_t version, int32_t expected, int32_t s1, int32_t s2, int32_t s3,
                             int32_t s4, int32_t s5, int32_t s6) {
  return version == expected && s1 == 2 && s2 == 4 && s3 == 4 && s4 == 4 && s5 == 8 && s6 == 24;
}

void ToolkitMessage(ToolkitCommon* c, const char* format, ...) {
  if (c->messages == nullptr) return;
  char buffer[500];
  va_list args;
  va_start(args, format);
  const int wanted = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (wanted <= 0) return;
  // vsnprintf answers the untruncated length, so a 600-character text is cut to the 499 characters
  // before the terminator.
  const size_t length = std::min(static_cast<size_t>(wanted), sizeof buffer - 1);
  c->stm.WriteStream(&c->stm, c->messages, length, buffer);
}

void ToolkitRaise(ToolkitCommon* c, int32_t code, const char* text) {
  c->err = code;
  if (text == nullptr && c->errorText != nullptr) text = c->errorText(code);
  if (text != nullptr) ToolkitMessage(c, "%s", text);
  throw ToolkitUnwind{code};
}

void ToolkitOpenMessages(ToolkitCommon* c, int32_t id) {
  c->messages = c->stm.OpenStream(&c->stm, id, 0);
}

namespace {

// The grow-array context's memory procedure: the client's, raising when it refuses.
void* RaisingManage(ToolkitMemProcs* mem, void* block, size_t size) {
  auto* c = static_cast<ToolkitCommon*>(mem->clientData);
  void* result = c->mem.Manage(&c->mem, block, size);
  // Freeing passes size 0 and gets null back, so null counts as a refusal just for a non-zero
  // size.
  if (result == nullptr && size != 0) ToolkitRaise(c, c->outOfMemoryCode);
  return result;
}

}  // namespace

int32_t ToolkitCommonNew(ToolkitCommon* c, const ToolkitMemProcs* mem,
                         const ToolkitStreamProcs* stm, int32_t outOfMemoryCode,
                         const char* (*errorText)(int32_t code)) {
  c->mem = *mem;
  c->stm = *stm;
  c->err = 0;
  c->outOfMemoryCode = outOfMemoryCode;
  c->errorText = errorText;
  c->messages = nullptr;
  c->arrays = nullptr;
  // This record may die with the call because GrowArrayCtxNew copies it; c->arrays stays null if
  // the allocation raises.
  const ToolkitMemProcs raising{c, RaisingManage};
  return ToolkitGuard(c, [&] {
    c->arrays = GrowArrayCtxNew(&raising, kToolkitGrowArrayVersion, TOOLKIT_TYPE_SIZES);
  });
}

void ToolkitCommonRelease(ToolkitCommon* c) {
  GrowArrayCtxFree(c->arrays);
  c->arrays = nullptr;
}

void* ToolkitAlloc(ToolkitCommon* c, size_t size) {
  void* block = c->mem.Manage(&c->mem, nullptr, size);
  if (block == nullptr) ToolkitRaise(c, c->outOfMemoryCode);
  return block;
}

void ToolkitFree(ToolkitCommon* c, void* block) {
  if (block != nullptr) c->mem.Manage(&c->mem, block, 0);
}

void ToolkitContextFree(ToolkitCommon* c, void* context) {
  // Manage works on a copy because c->mem may lie inside the very block being released.
  ToolkitMemProcs local = c->mem;
  local.Manage(&local, context, 0);
}

int32_t ToolkitBinarySearch(const void* key, const void* base, int32_t count, size_t elementSize,
                            ToolkitCompareProc compare, int32_t* index, void* userData) {
  int32_t low = 0;
  int32_t high = count < 0 ? 0 : count;  // the answer lies in [low, high]
  const auto* bytes = static_cast<const char*>(base);
  while (low < high) {
    // With elements 10, 20, 30 and key 25, mid 1 moves low to 2, mid 2 moves high to 2, and
    // insertion index 2 is answered. Among equal elements the one probed first wins.
    const int32_t mid = low + (high - low) / 2;
    const int result = compare(key, bytes + static_cast<size_t>(mid) * elementSize, userData);
    if (result == 0) {
      *index = mid;
      return 1;
    }
    if (result > 0)
      low = mid + 1;
    else
      high = mid;
  }
  *index = low;
  return 0;
}
