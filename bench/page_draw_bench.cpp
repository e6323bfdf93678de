// Drawing every page of a 1,000-page file of paths in gray, RGB and CMYK through the page
// drawing front end into a recording port with its trace off, against Ghostscript's nullpage
// device drawing the same file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/draw_bench_util.h"
#include "frame/grafon/grafon_tables.h"
#include "platform/grafon/grafon_ports.h"

namespace {

constexpr int kPages = 1000;

// The file the project's fixture script writes; empty when python3 is missing.
const std::string& PathsFile() {
  static const std::string path = [] {
    const std::string out = "/tmp/lark_page_draw_bench.pdf";
    const std::string command = "python3 " LARK_SOURCE_DIR
                                "/imaging/tests/make_page_draw_fixtures.py --pages " +
                                std::to_string(kPages) + " " + out + " > /dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? out : std::string();
  }();
  return path;
}

void DrawEveryPage(PDDoc doc, ASInt32* drawn) {
  CTesselContainerRef port;
  port.Attach(GrafonNewTestPort(1, 0), true);
  BindGrafonPortProcs(port);
  const ASInt32 count = PDDocGetNumPages(doc);
  for (ASInt32 i = 0; i < count; ++i) *drawn += draw_bench::DrawPage(doc, i, port) ? 1 : 0;
}

void BM_DrawEveryPage(benchmark::State& state) {
  draw_bench::SetUp();
  if (PathsFile().empty()) {
    state.SkipWithError("python3 missing");
    return;
  }
  ASInt32 drawn = 0;
  for (auto _ : state) {
    drawn = 0;
    const ASErrorCode code =
        pd_bench::WithDocument(PathsFile(), [&](PDDoc doc) { DrawEveryPage(doc, &drawn); });
    if (code || drawn != kPages) {
      state.SkipWithError("a page failed to draw");
      return;
    }
  }
  state.counters["pages"] = drawn;
}
BENCHMARK(BM_DrawEveryPage)->Unit(benchmark::kMillisecond);

void BM_GhostscriptNullpage(benchmark::State& state) {
  draw_bench::GhostscriptNullpage(state, PathsFile());
}
BENCHMARK(BM_GhostscriptNullpage)->Unit(benchmark::kMillisecond);

}  // namespace
