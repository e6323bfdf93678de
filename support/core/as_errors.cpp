/*
 * Delivers a failure to the innermost frame of the calling thread and keeps the per-thread records
 * that go with it. ASRaise calls the handler of the frame at the chain head: library frames throw
 * _ASExceptionInfo, while client frames save the code in the thread context and run their restore
 * procedure. Pushes and pops must nest, since a pop only puts back a saved predecessor. The
 * context also holds the storage of client frames, the registered strings and the error-string
 * procedure. At a boundary, ASErrorFromCurrentException turns a caught exception back into a code.
 */
#include "support/core/as_errors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

// One thread's table of owned string copies. A string's index is part of the code handed out for
// it, so entries are only appended and are freed all together.
struct ASRegisteredErrorStrings {
  ASUns32 count;
  ASUns32 capacity;
  char** texts;
};

namespace {

// The chain head is thread-local storage of its own rather than a field inside
// the context block: the export that creates or destroys the context runs
// inside a frame, and that frame must stay valid across both.
thread_local ASExceptionFrame* tChain = nullptr;

constexpr ASUns32 kErrorStringStep = 16;

}  // namespace

ASExceptionFrame** ASGetExceptionFrameChain() { return &tChain; }

void ASRaise(ASErrorCode code, ASUns32 extra) {
  ASExceptionFrame* frame = tChain;
  if (!frame) {
    // _Exit runs no atexit handlers or static destructors and need not flush streams, so buffered
    // output is written out first.
    std::fflush(nullptr);
    std::_Exit(1);
  }
  if (frame->handler) frame->handler(frame, code, extra);
  // A client restore procedure that returns breaks the Core frame contract;
  // hand the failure to the nearest C++ handler rather than running on.
  throw _ASExceptionInfo{code, extra};
}

void ASCoreRaise(ASErrorCode code) { ASRaise(code, 0); }

ASExceptionFrame* ASExceptionFramePush(ASExceptionFrame* frame, ASExceptionFrame** chainHead) {
  // Keeping the address of the head in the frame lets ASExceptionFramePop work from the frame
  // alone.
  frame->chainHead = chainHead;
  frame->previous = *chainHead;
  *chainHead = frame;
  frame->handler = ASRaiseAsCppException;
  return frame;
}

// Puts back the predecessor without checking that this frame is on top, so frames pushed after it
// drop off the chain as well.
void ASExceptionFramePop(ASExceptionFrame* frame) { *frame->chainHead = frame->previous; }

// Leaves chainHead unset because it shares storage with the client's environment value. Such
// frames must therefore be popped with ASFramePopTop and not with ASExceptionFramePop.
void ASFramePushWithHandler(ASExceptionFrame* frame, ASExceptionHandler handler) {
  ASExceptionFrame** head = ASGetExceptionFrameChain();
  frame->previous = *head;
  frame->handler = handler;
  *head = frame;
}

void ASFramePopTop() {
  ASExceptionFrame** head = ASGetExceptionFrameChain();
  if (*head) *head = (*head)->previous;
}

void ASRaiseAsCppException(ASExceptionFrame*, ASErrorCode code, ASUns32 extra) {
  throw _ASExceptionInfo{code, extra};
}

// ---- Core client frames -------------------------------------------------

void ASCoreFramePush(void* environment, ASCoreRestoreProc restore) {
  if (!restore) ASRaise(kASErrBadParm);  // the frame could never hand control back
  ASThreadContext& context = ASThreadContextOrRaise();
  ASCoreFrameStack* stack = context.coreFrames;
  if (!stack) ASRaise(kASErrNoMemory);
  // Growth adds a chunk and copies only the array of chunk pointers. The frames themselves must
  // not move, because the chain links them by address. Both allocations are made before the stack
  // is changed, so a failure leaves it as it was.
  if (stack->depth >= stack->capacity) {
    auto** chunks = static_cast<ASExceptionFrame**>(
        ASProcessMalloc(sizeof(ASExceptionFrame*) * (stack->chunkCount + 1)));
    if (!chunks) ASRaise(kASErrNoMemory);
    auto* chunk = static_cast<ASExceptionFrame*>(
        ASProcessMalloc(sizeof(ASExceptionFrame) * stack->chunkSize));
    if (!chunk) {
      ASProcessFree(chunks);
      ASRaise(kASErrNoMemory);
    }
    if (stack->chunkCount) std::memcpy(chunks, stack->chunks, sizeof(*chunks) * stack->chunkCount);
    ASProcessFree(stack->chunks);
    chunks[stack->chunkCount++] = chunk;
    stack->chunks = chunks;
    stack->capacity += stack->chunkSize;
  }
  // With chunks of 200, depth 205 selects chunk 1, slot 5.
  ASExceptionFrame* slot =
      &stack->chunks[stack->depth / stack->chunkSize][stack->depth % stack->chunkSize];
  ++stack->depth;
  slot->environment = environment;
  slot->restore = restore;
  ASFramePushWithHandler(slot, ASCoreFrameHandler);
}

void ASCoreFramePop() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->coreFrames || context->coreFrames->depth == 0) return;
  ASCoreFrameStack* stack = context->coreFrames;
  --stack->depth;
  // With chunks of 200 and a threshold of 250, capacity 400 shrinks once depth falls to 150,
  // leaving 50 spare slots so that pushes and pops near a chunk edge do not keep allocating. The
  // slot being popped lies below the freed chunk, so ASFramePopTop can still read its link.
  if (stack->capacity - stack->depth >= stack->shrinkThreshold) {
    ASProcessFree(stack->chunks[--stack->chunkCount]);
    stack->capacity -= stack->chunkSize;
    // The pointer array keeps its size; only its used length shrinks.
  }
  // Removes whatever heads the chain, so the client's frame must be on top when ASCoreFramePop is
  // called.
  ASFramePopTop();
}

// Reports the last failure that reached a client frame; library frames do not record theirs here.
// Gives 0 when the thread has no context.
ASErrorCode ASCoreGetErrorCode() {
  ASThreadContext* context = ASGetThreadContext();
  return context ? context->lastCoreError : 0;
}

ASUns32 ASCoreGetErrorExtra() {
  ASThreadContext* context = ASGetThreadContext();
  return context ? context->lastCoreExtra : 0;
}

void ASCoreFrameHandler(ASExceptionFrame* frame, ASErrorCode code, ASUns32 extra) {
  // The code is saved before the restore procedure runs, because that procedure must not return
  // here.
  if (ASThreadContext* context = ASGetThreadContext()) {
    context->lastCoreError = code;
    context->lastCoreExtra = extra;
  }
  frame->restore(frame->environment);
}

// Client frames live inside these chunks, so none may still be linked in the thread's chain.
void ASCoreFrameStackFree(ASCoreFrameStack* stack) {
  if (!stack) return;
  for (ASUns32 i = 0; i < stack->chunkCount; ++i) ASProcessFree(stack->chunks[i]);
  ASProcessFree(stack->chunks);
  ASProcessFree(stack);
}

// ---- Registered error strings -------------------------------------------

ASErrorCode ASRegisterErrorString(ASUns32 severity, const char* text) {
  ASThreadContext& context = ASThreadContextOrRaise();
  ASRegisteredErrorStrings* table = context.errorStrings;
  if (!table) {
    table = static_cast<ASRegisteredErrorStrings*>(ASCallocOrRaise(1, sizeof(*table)));
    table->texts = static_cast<char**>(ASMalloc(sizeof(char*) * kErrorStringStep));
    if (!table->texts) {
      ASFree(table);
      ASRaise(kASErrNoMemory);
    }
    table->capacity = kErrorStringStep;
    // The table is attached only once both allocations have succeeded, so the context never holds
    // one without its texts array.
    context.errorStrings = table;
  }
  if (table->count >= 0xFFFF) ASRaise(kASErrTooBig);  // the index must fit 16 bits
  if (table->count == table->capacity) {
    table->texts = static_cast<char**>(
        ASReallocOrRaise(table->texts, sizeof(char*) * (table->capacity + kErrorStringStep)));
    table->capacity += kErrorStringStep;
  }
  // A null text is registered as an empty string.
  const ASSize length = text ? std::strlen(text) : 0;
  char* copy = static_cast<char*>(ASMallocOrRaise(length + 1));
  if (length) std::memcpy(copy, text, length);
  copy[length] = 0;
  // The count moves only after the copy exists, so a raise during allocation leaves no entry with
  // an unset pointer.
  const ASUns32 index = table->count++;
  table->texts[index] = copy;
  // Severity 4 and index 2 give 0x400C0002.
  return (severity << 28) | (kASErrSysRegistered << 16) | index;
}

const char* ASGetRegisteredErrorString(ASErrorCode code) {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->errorStrings) return nullptr;
  // Only the low 16 bits are looked at, so the code should be one that ASRegisterErrorString
  // returned on this thread.
  const ASUns32 index = code & 0xFFFF;
  return index < context->errorStrings->count ? context->errorStrings->texts[index] : nullptr;
}

void ASFreeRegisteredErrorStrings() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->errorStrings) return;
  ASRegisteredErrorStrings* table = context->errorStrings;
  for (ASUns32 i = 0; i < table->count; ++i) ASFree(table->texts[i]);
  ASFree(table->texts);
  ASFree(table);
  // Later lookups now return null, and the next registration starts a new table at index 0,
  // reusing the old codes.
  context->errorStrings = nullptr;
}

void ASSetErrorStringProc(ASErrorStringProc proc) {
  if (ASThreadContext* context = ASGetThreadContext()) context->errorStringProc = proc;
}

// An installed procedure answers for all codes. Without one the buffer becomes an empty string and
// the result is 0; registered strings are not consulted.
ASInt32 ASGetErrorString(ASErrorCode code, char* buffer, ASInt32 size) {
  ASThreadContext* context = ASGetThreadContext();
  if (context && context->errorStringProc) return context->errorStringProc(code, buffer, size);
  if (buffer && size > 0) buffer[0] = 0;
  return 0;
}

// ---- Boundaries ---------------------------------------------------------

ASErrorCode ASErrorFromCurrentException() noexcept {
  try {
    // Rethrowing lets the catch clauses sort the exception by type; with none in flight this would
    // terminate the program. The order matters: std::bad_alloc is itself a std::exception, and a
    // carrier derived from std::exception must be matched earlier to keep its code.
    throw;
  } catch (const _ASExceptionInfo& e) {
    return e.code;
  } catch (const ASErrorCarrier& e) {
    return e.Code();
  } catch (const std::bad_alloc&) {
    return kASErrNoMemory;
  } catch (const std::exception&) {
    return kASErrStdException;
  } catch (...) {
    return kASErrGeneral;
  }
}
