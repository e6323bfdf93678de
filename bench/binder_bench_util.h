// Shared by the benchmarks that run the font engine: the interface binder, started once per
// process on a thread with a context (and, when asked, the support layer's heap).
#pragma once

#include "frame/binder/tessel_binding.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

namespace binder_bench {

inline TesselGetProcFn StartedBinder(bool withSupport) {
  static const TesselGetProcFn g = [withSupport] {
    ASTlsInit();
    ASThreadContextCreate();
    if (withSupport)
      ASCatchToCode([] {
        ASThreadHeapCreate();
        ASSupportInit(0);
      });
    TesselGetProcFn proc =
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1);
    TesselBindStart(proc);
    return proc;
  }();
  return g;
}

}  // namespace binder_bench
