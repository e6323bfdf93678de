// Error codes, exception frames and raising.
//
// A failure is a 32-bit code plus a 32-bit extra value.  ASRaise hands both
// to the innermost frame of the calling thread; the library's own frames are
// scope objects (ASExceptionScope) whose handler throws _ASExceptionInfo, and
// whose destructor pops them while the exception unwinds.
#pragma once

#include <exception>
#include <new>
#include <utility>

#include "support/core/as_types.h"

using ASErrorCode = ASUns32;

// Field helpers: severity in bits 28-31, error system in bits 16-23, code in 0-15.
constexpr ASErrorCode ASMakeErrorCode(ASUns32 severity, ASUns32 system, ASUns32 code) {
  return (severity << 28) | ((system & 0xFF) << 16) | (code & 0xFFFF);
}
constexpr ASUns32 ASErrorSeverity(ASErrorCode e) { return e >> 28; }
constexpr ASUns32 ASErrorSystem(ASErrorCode e) { return (e >> 16) & 0xFF; }
constexpr ASUns32 ASErrorNumber(ASErrorCode e) { return e & 0xFFFF; }

constexpr ASErrorCode kASErrNone = 0x40000000;            // "no error"
constexpr ASErrorCode kASErrGeneral = 0x40000001;         // general failure, foreign exception
constexpr ASErrorCode kASErrNoMemory = 0x40000002;        // out of memory
constexpr ASErrorCode kASErrBadParm = 0x40000003;         // bad parameter
constexpr ASErrorCode kASErrTooBig = 0x40000004;          // container size limit
constexpr ASErrorCode kASErrNoResource = 0x40000007;      // module resource missing or empty
constexpr ASErrorCode kASErrDuplicateKey = 0x40000008;    // key registered twice
constexpr ASErrorCode kASErrOverflow = 0x4000000C;        // numeric conversion overflow
constexpr ASErrorCode kASErrHFTBadSelector = 0x400B0006;  // function-table selector out of range
constexpr ASErrorCode kASErrHFTNotProvided = 0x400B0007;  // unfilled function-table entry
constexpr ASErrorCode kASErrStdException = 0x40120000;    // other standard exception at a boundary
constexpr ASErrorCode kASErrPoolExhausted = 0x00000203;   // block pool / allocator object empty

constexpr ASUns32 kASErrSysGeneral = 0x00;
constexpr ASUns32 kASErrSysHFT = 0x0B;
constexpr ASUns32 kASErrSysRegistered = 0x0C;

// The object thrown by the library's frames; caught by value.
struct _ASExceptionInfo {
  ASErrorCode code;
  ASUns32 extra;
};

struct ASExceptionFrame;
using ASExceptionHandler = void (*)(ASExceptionFrame* frame, ASErrorCode code, ASUns32 extra);
// Restore procedure of a client frame pushed through the Core table; must not return.
using ASCoreRestoreProc = void (*)(void* environment);

struct ASExceptionFrame {
  ASExceptionFrame* previous;
  ASExceptionHandler handler;
  // Library frames: the chain head the frame was pushed on.  Client frames:
  // the client's environment value and restore procedure.
  union {
    ASExceptionFrame** chainHead;
    void* environment;
  };
  ASCoreRestoreProc restore;
};

// Storage of client frames pushed through the Core table (chunks of 200 slots).
struct ASCoreFrameStack {
  ASExceptionFrame** chunks;
  ASUns32 depth;
  ASUns32 chunkCount;
  ASUns32 capacity;
  ASUns32 chunkSize;        // 200
  ASUns32 shrinkThreshold;  // 250
};
constexpr ASUns32 kASCoreFrameChunk = 200;
constexpr ASUns32 kASCoreFrameShrink = 250;

// Raising.  Neither returns; with no frame on the thread the process ends with status 1.
[[noreturn]] void ASRaise(ASErrorCode code, ASUns32 extra = 0);
[[noreturn]] void ASCoreRaise(ASErrorCode code);

// Frame chain of the calling thread (address of its head).
ASExceptionFrame** ASGetExceptionFrameChain();
ASExceptionFrame* ASExceptionFramePush(ASExceptionFrame* frame, ASExceptionFrame** chainHead);
void ASExceptionFramePop(ASExceptionFrame* frame);
void ASFramePushWithHandler(ASExceptionFrame* frame, ASExceptionHandler handler);
void ASFramePopTop();
[[noreturn]] void ASRaiseAsCppException(ASExceptionFrame* frame, ASErrorCode code, ASUns32 extra);

// Client frames of the Core table.
void ASCoreFramePush(void* environment, ASCoreRestoreProc restore);
void ASCoreFramePop();
ASErrorCode ASCoreGetErrorCode();
ASUns32 ASCoreGetErrorExtra();
void ASCoreFrameHandler(ASExceptionFrame* frame, ASErrorCode code, ASUns32 extra);
// Frees a thread's Core frame stack record and its chunks (context removal).
void ASCoreFrameStackFree(ASCoreFrameStack* stack);

// Registered error strings and the per-thread error-string procedure.
using ASErrorStringProc = ASInt32 (*)(ASErrorCode code, char* buffer, ASInt32 size);
ASErrorCode ASRegisterErrorString(ASUns32 severity, const char* text);
// Borrowed: valid until ASFreeRegisteredErrorStrings.
const char* ASGetRegisteredErrorString(ASErrorCode code);
void ASFreeRegisteredErrorStrings();
void ASSetErrorStringProc(ASErrorStringProc proc);
ASInt32 ASGetErrorString(ASErrorCode code, char* buffer, ASInt32 size);

// A library frame as a scope object: pushed on construction, popped on
// destruction (also while unwinding), so a catch clause around it runs with
// the head restored to the frame that was current before the scope.
class ASExceptionScope {
 public:
  ASExceptionScope() { ASExceptionFramePush(&frame_, ASGetExceptionFrameChain()); }
  ~ASExceptionScope() { Pop(); }
  ASExceptionScope(const ASExceptionScope&) = delete;
  ASExceptionScope& operator=(const ASExceptionScope&) = delete;
  // Pops early; later pops are no-ops.
  void Pop() {
    if (!popped_) {
      popped_ = true;
      ASExceptionFramePop(&frame_);
    }
  }
  ASExceptionFrame* frame() { return &frame_; }

 private:
  ASExceptionFrame frame_{};
  bool popped_ = false;
};

// Base of exception classes of other layers that carry a library error code
// (the PDF object wrappers' PDFError): the boundary mapping keeps their code.
class ASErrorCarrier {
 public:
  virtual ~ASErrorCarrier() = default;
  virtual ASErrorCode Code() const noexcept = 0;
};

// Maps the exception being handled (call only inside a catch clause) to a
// code: _ASExceptionInfo and ASErrorCarrier keep their code, std::bad_alloc
// gives 0x40000002, another std::exception 0x40120000, anything else 0x40000001.
ASErrorCode ASErrorFromCurrentException() noexcept;

// Runs body inside a library frame and returns 0, or the code of whatever it
// threw.  For exported entry points and callbacks into host code: nothing escapes.
template <class Body>
ASErrorCode ASCatchToCode(Body&& body) noexcept {
  try {
    ASExceptionScope scope;
    std::forward<Body>(body)();
    return 0;
  } catch (...) {
    return ASErrorFromCurrentException();
  }
}

// Runs body and raises any foreign exception it throws as a library error
// (the mapping above); library raises pass through unchanged.
template <class Body>
decltype(auto) ASConvertForeignExceptions(Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const _ASExceptionInfo&) {
    throw;
  } catch (...) {
    ASRaise(ASErrorFromCurrentException(), 0);
  }
}
