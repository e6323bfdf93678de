// Converting a 200-page document of paths, colours in every PDF colour family and standard-font
// text (the end-to-end documents' pages, repeated) into PostScript at levels 2 and 3 with the
// library's conversion tool, against pdftops -level3 and Ghostscript's ps2write on the same
// file. All run as programs, so every time includes a process start; pages per second are
// reported.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "convert_bench_util.h"

namespace {

constexpr int kPages = 200;

// The fixture; empty when python3 is missing.
const std::string& RoadFile() {
  static const std::string path = [] {
    const std::string out = "/tmp/lark_ps_road_bench.pdf";
    const std::string command =
        "/usr/bin/python3 -c \"import sys; sys.path.insert(0, '" LARK_SOURCE_DIR
        "/testing'); import pdfgen; pages = [p for _, ps, _ in pdfgen.road_documents() "
        "for p in ps]; open('" +
        out + "', 'wb').write(pdfgen.build_shared_pdf([], (pages * 200)[:" +
        std::to_string(kPages) + "]))\" > /dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? out : std::string();
  }();
  return path;
}

void Convert(benchmark::State& state, const std::string& command, const std::string& out) {
  if (RoadFile().empty()) {
    state.SkipWithError("python3 is missing");
    return;
  }
  if (!RunEachIteration(state, command)) return;
  state.counters["pages/s"] =
      benchmark::Counter(static_cast<double>(kPages) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  std::remove(out.c_str());
}

void BM_SorvexConvertLevel2(benchmark::State& state) {
  const std::string out = "/tmp/lark_ps_road_bench_2.ps";
  Convert(state, std::string(SORVEX_CONVERT) + " --level 2 " + RoadFile() + " " + out, out);
}
BENCHMARK(BM_SorvexConvertLevel2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SorvexConvertLevel3(benchmark::State& state) {
  const std::string out = "/tmp/lark_ps_road_bench_3.ps";
  Convert(state, std::string(SORVEX_CONVERT) + " --level 3 " + RoadFile() + " " + out, out);
}
BENCHMARK(BM_SorvexConvertLevel3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdftopsLevel3(benchmark::State& state) {
  const std::string out = "/tmp/lark_ps_road_bench_pdftops.ps";
  Convert(state, "pdftops -level3 " + RoadFile() + " " + out, out);
}
BENCHMARK(BM_PdftopsLevel3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GhostscriptPs2write(benchmark::State& state) {
  const std::string out = "/tmp/lark_ps_road_bench_gs.ps";
  Convert(state,
          "gs -dSAFER -dBATCH -dNOPAUSE -q -sDEVICE=ps2write -sOutputFile=" + out + " " +
              RoadFile(),
          out);
}
BENCHMARK(BM_GhostscriptPs2write)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
