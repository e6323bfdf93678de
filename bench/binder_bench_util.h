// Shared by the benchmarks that run the font engine: the interface binder, started once per
// process on a thread with a context and the support layer (and, when asked, the support layer's
// heap), and stopped again when that thread ends.
#pragma once

#include "frame/binder/tessel_binding.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

namespace binder_bench {

// Stops what StartedBinder started, in the library's order: the thread's modules first (the
// binder client's per-thread error record among them, whose error goes back to the binder), then
// the binder client and the binder. A thread-local made after the thread's context slot, so it
// goes before the slot does.
struct BinderStop {
  bool withHeap = false;
  ~BinderStop() {
    ASCatchToCode([this] {
      ASSupportTerm();
      if (withHeap) ASThreadHeapDestroy();
    });
    ASThreadContextDestroy();
    TesselBindEnd();
    TesselStop();
    ASTlsTerm();
  }
};

inline TesselGetProcFn StartedBinder(bool withHeap) {
  static const TesselGetProcFn g = [withHeap] {
    ASTlsInit();
    ASThreadContextCreate();
    // The support layer runs even without its heap: its stop is what frees the thread's modules.
    ASCatchToCode([withHeap] {
      if (withHeap) ASThreadHeapCreate();
      ASSupportInit(0);
    });
    TesselGetProcFn proc =
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1);
    TesselBindStart(proc);
    thread_local BinderStop stop;
    stop.withHeap = withHeap;
    return proc;
  }();
  return g;
}

}  // namespace binder_bench
