// Shared by the page drawing benchmarks: the imaging start, one page drawn through the front end
// into a port, and Ghostscript's nullpage device drawing a file.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/pd_bench_util.h"
#include "imaging/draw/pd_draw.h"
#include "platform/grafon/grafon.h"
#include "platform/hueko/hueko.h"

namespace draw_bench {

inline void SetUp() {
  pd_bench::SetUpForSaving();
  static const bool started = [] {
    GrafonStart(&TesselGetProcAddress, 0x40E2F);
    HuekoStart(&TesselGetProcAddress, 0);
    return ASCatchToCode([] {
             IPMachineThreadStart();
             PDPageDrawInstall();
           }) == 0;
  }();
  (void)started;
}

// Draws page index of the document into the port; answers whether the drawing finished. Raises
// what the drawing raised.
inline bool DrawPage(PDDoc doc, ASInt32 index, const CTesselContainerRef& port) {
  PDPageRef page(doc, index);
  PDDrawRec* record = PDPageAcquireDrawRec(page.Get(), 0);
  PDDrawArgs args;
  args.port = port;
  PDDrawResult result{};
  const ASErrorCode code =
      ASCatchToCode([&] { PDDrawRecDraw(record, &result, 0, args, CosNewNull(), 1); });
  PDPageReleaseDrawRec(record);
  if (code) ASRaise(code);
  return result.finished != 0;
}

// The file through Ghostscript's nullpage device, once per iteration.
inline void GhostscriptNullpage(benchmark::State& state, const std::string& file) {
  if (file.empty()) {
    state.SkipWithError("the file is missing");
    return;
  }
  const std::string command =
      "gs -q -dNOPAUSE -dBATCH -sDEVICE=nullpage " + file + " > /dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("gs failed or is missing");
      return;
    }
  }
}

}  // namespace draw_bench
