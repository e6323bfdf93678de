// What every toolkit component shares inside: the common part of its context, raising and
// unwinding to the public entry, and the message procedure. Not for use outside the toolkit.
#pragma once

#include <new>
#include <type_traits>

#include "fonts/programs/toolkit/toolkit_frame.h"

struct ToolkitCommon {
  ToolkitMemProcs mem;
  ToolkitStreamProcs stm;
  int32_t err;
  int32_t outOfMemoryCode;  // the component's "out of memory"
  const char* (*errorText)(int32_t code);
  GrowArrayCtx* arrays;    // its Manage raises outOfMemoryCode when a request fails
  ToolkitStream messages;  // null: messages are dropped
};

// The toolkit's own unwinding: thrown by ToolkitRaise, caught only by ToolkitGuard, so it never
// leaves a public entry. Destructors run on the way, which a non-local jump would skip.
struct ToolkitUnwind {
  int32_t code;
};

// Stores code, writes text (else the code's own text) to the message stream and unwinds to the
// entry.
[[noreturn]] void ToolkitRaise(ToolkitCommon* c, int32_t code, const char* text = nullptr);

// Formats into a 500-byte buffer and writes exactly its characters to the message stream;
// nothing is formatted without one. Longer texts are cut at the buffer.
void ToolkitMessage(ToolkitCommon* c, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Asks the client for the message stream; a refusal only means no messages.
void ToolkitOpenMessages(ToolkitCommon* c, int32_t id);

// Copies the records and makes the grow-array context; 0, or outOfMemoryCode when memory is
// refused (nothing is then left to release).
int32_t ToolkitCommonNew(ToolkitCommon* c, const ToolkitMemProcs* mem,
                         const ToolkitStreamProcs* stm, int32_t outOfMemoryCode,
                         const char* (*errorText)(int32_t code));
// Frees the grow-array context (the message stream is closed by the component's owner of it).
void ToolkitCommonRelease(ToolkitCommon* c);

// A block from the client's memory; raises "out of memory" when refused.
void* ToolkitAlloc(ToolkitCommon* c, size_t size);
void ToolkitFree(ToolkitCommon* c, void* block);

// Runs body as a public operation: 0, or the code a raise inside it stored.
template <class Body>
int32_t ToolkitGuard(ToolkitCommon* c, Body&& body) {
  try {
    body();
    return 0;
  } catch (const ToolkitUnwind& unwind) {
    c->err = unwind.code;
    return unwind.code;
  }
}

// Allocates and value-initialises a component context through the client's memory procedure,
// after the interface check; null on a mismatch or when memory is refused.
template <class Context>
Context* ToolkitContextNew(const ToolkitMemProcs* mem, const ToolkitStreamProcs* stm) {
  static_assert(std::is_trivially_destructible_v<Context>);
  if (mem == nullptr || mem->Manage == nullptr || stm == nullptr) return nullptr;
  ToolkitMemProcs local = *mem;
  void* block = local.Manage(&local, nullptr, sizeof(Context));
  if (block == nullptr) return nullptr;
  return new (block) Context{};
}
// Frees a context made by ToolkitContextNew; its common part must hold the memory record.
void ToolkitContextFree(ToolkitCommon* c, void* context);
