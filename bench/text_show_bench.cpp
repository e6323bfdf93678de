// Drawing 20 pages of 2,000 Tj each (Helvetica, not embedded) through the page drawing front end
// into a recording port with its trace off: every run compiled, measured and drawn. Against
// pdftotext extracting and Ghostscript's nullpage device drawing the same file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/draw_bench_util.h"
#include "frame/grafon/grafon_tables.h"
#include "platform/grafon/grafon_ports.h"

namespace {

constexpr int kPages = 20;

// The file the project's fixture script writes; empty when python3 is missing.
const std::string& TextFile() {
  static const std::string path = [] {
    const std::string out = "/tmp/lark_text_show_bench.pdf";
    const std::string command =
        "python3 " LARK_SOURCE_DIR "/imaging/tests/make_text_pages.py --pages " +
        std::to_string(kPages) + " --shows 2000 " + out + " > /dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? out : std::string();
  }();
  return path;
}

void BM_DrawTextPages(benchmark::State& state) {
  draw_bench::SetUp();
  if (TextFile().empty()) {
    state.SkipWithError("python3 missing");
    return;
  }
  ASInt32 drawn = 0;
  for (auto _ : state) {
    drawn = 0;
    const ASErrorCode code = pd_bench::WithDocument(TextFile(), [&](PDDoc doc) {
      CTesselContainerRef port;
      port.Attach(GrafonNewTestPort(1, 0), true);
      BindGrafonPortProcs(port);
      for (ASInt32 i = 0; i < PDDocGetNumPages(doc); ++i)
        drawn += draw_bench::DrawPage(doc, i, port) ? 1 : 0;
    });
    if (code || drawn != kPages) {
      state.SkipWithError("a page failed to draw");
      return;
    }
  }
  state.counters["pages"] = drawn;
}
BENCHMARK(BM_DrawTextPages)->Unit(benchmark::kMillisecond);

void BM_PdftotextExtract(benchmark::State& state) {
  if (TextFile().empty()) {
    state.SkipWithError("the file is missing");
    return;
  }
  const std::string command = "pdftotext " + TextFile() + " /dev/null > /dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("pdftotext failed or is missing");
      return;
    }
  }
}
BENCHMARK(BM_PdftotextExtract)->Unit(benchmark::kMillisecond);

void BM_GhostscriptNullpage(benchmark::State& state) {
  draw_bench::GhostscriptNullpage(state, TextFile());
}
BENCHMARK(BM_GhostscriptNullpage)->Unit(benchmark::kMillisecond);

}  // namespace
