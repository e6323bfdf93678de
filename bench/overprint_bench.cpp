// Overprint simulated by the library's conversion tool: pages where CMYK photos overprint a Gold
// spot fill and process fills (bench/overprint_fixture.py), composited in the flattener's regions
// at its default 300 dpi, against the same conversion without simulation and against
// pdftops -level3. The colour-management manual of the Ghostscript documentation, a real document
// of ICC and CMYK images, spot colours and overprint, is timed the same three ways when it is
// installed. All run as programs; each job's size is reported beside the time.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "convert_bench_util.h"

namespace {

const char* const kManual = "/usr/share/doc/ghostscript/GS9_Color_Management.pdf";

const std::string& Fixture() {
  static const std::string path = [] {
    const std::string out = "/tmp/lark_overprint_bench.pdf";
    const std::string command = "/usr/bin/python3 " LARK_SOURCE_DIR
                                "/bench/overprint_fixture.py " +
                                out + " 4 > /dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? out : std::string();
  }();
  return path;
}

void Convert(benchmark::State& state, const std::string& program, const std::string& input) {
  if (input.empty()) {
    state.SkipWithError("python3 could not make the fixture");
    return;
  }
  struct stat info {};
  if (stat(input.c_str(), &info) != 0) {
    state.SkipWithError((input + " is not installed").c_str());
    return;
  }
  const std::string out = "/tmp/lark_overprint_bench.ps";
  if (!RunEachIteration(state, program + " " + input + " " + out + " > /dev/null 2>&1")) return;
  state.counters["job bytes"] = static_cast<double>(FileSize(out));
  std::remove(out.c_str());
}

const char* const kSimulated = SORVEX_CONVERT " --level 3 --simulate-overprint";
const char* const kKept = SORVEX_CONVERT " --level 3";
const char* const kPdftops = "pdftops -level3";

void BM_PhotosSimulated(benchmark::State& state) { Convert(state, kSimulated, Fixture()); }
void BM_PhotosKept(benchmark::State& state) { Convert(state, kKept, Fixture()); }
void BM_PhotosPdftops(benchmark::State& state) { Convert(state, kPdftops, Fixture()); }
void BM_ManualSimulated(benchmark::State& state) { Convert(state, kSimulated, kManual); }
void BM_ManualKept(benchmark::State& state) { Convert(state, kKept, kManual); }
void BM_ManualPdftops(benchmark::State& state) { Convert(state, kPdftops, kManual); }
BENCHMARK(BM_PhotosSimulated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhotosKept)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhotosPdftops)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManualSimulated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManualKept)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManualPdftops)->Unit(benchmark::kMillisecond);

}  // namespace
