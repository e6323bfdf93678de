// Editing-layer benchmarks: the layer started once for the process.
#pragma once

#include "bench/pd_bench_util.h"
#include "editing/pde_services.h"

namespace pde_bench {

inline void StartLayer() {
  pd_bench::SetUpForSaving();
  static const bool started = [] {
    ASCatchToCode([] { PDEInit(); });
    return true;
  }();
  (void)started;
}

}  // namespace pde_bench
