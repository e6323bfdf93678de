// Flattening a Letter page of 50 translucent shapes over 40 lines of text with the library's
// conversion tool (regions composited at the flattener's default 300 dpi, the rest kept as
// vectors) against pdftops -level3 of the same page, which rasterises the whole page. Both run
// as programs; the job size of each is reported beside the time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "convert_bench_util.h"

namespace {

const std::string& Fixture() {
  static const std::string path = [] {
    const std::string out = "/tmp/lark_flatten_bench.pdf";
    const std::string command = "/usr/bin/python3 " LARK_SOURCE_DIR "/bench/flatten_fixture.py " +
                                out + " > /dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? out : std::string();
  }();
  return path;
}

void Convert(benchmark::State& state, const std::string& program, const std::string& out) {
  if (Fixture().empty()) {
    state.SkipWithError("python3 could not make the fixture");
    return;
  }
  if (!RunEachIteration(state, program + " " + Fixture() + " " + out + " > /dev/null 2>&1"))
    return;
  state.counters["job bytes"] = static_cast<double>(FileSize(out));
  std::remove(out.c_str());
}

void BM_SorvexFlatten(benchmark::State& state) {
  Convert(state, SORVEX_CONVERT " --level 3", "/tmp/lark_flatten_bench_sorvex.ps");
}
BENCHMARK(BM_SorvexFlatten)->Unit(benchmark::kMillisecond);

void BM_PdftopsLevel3(benchmark::State& state) {
  Convert(state, "pdftops -level3", "/tmp/lark_flatten_bench_pdftops.ps");
}
BENCHMARK(BM_PdftopsLevel3)->Unit(benchmark::kMillisecond);

}  // namespace
