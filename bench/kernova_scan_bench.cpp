// The font engine's first scan of the host font folders (every face opened for its PostScript
// name), against fc-scan --format '%{postscriptname}\n' over the same folders. Folders:
// LARK_BENCH_FONT_DIRS (colon-separated), else /usr/share/fonts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/binder_bench_util.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_error.h"
#include "frame/fontengine/kv_client.h"
#include "platform/kernova/kernova.h"
#include "support/core/as_thread.h"

namespace {

std::string Folders() {
  const char* dirs = std::getenv("LARK_BENCH_FONT_DIRS");
  return dirs && *dirs ? dirs : "/usr/share/fonts";
}

TesselGetProcFn Binder() { return binder_bench::StartedBinder(false); }

void BM_EngineFirstHostScan(benchmark::State& state) {
  setenv("LARK_FONT_DIRS", Folders().c_str(), 1);
  TesselGetProcFn g = Binder();
  for (auto _ : state) {
    KernovaStart(g, 240, 0, 0);  // a fresh start forgets the process's scan
    CKVFontSet set = KVFontSetNew(1);
    auto match = set.FindFontSimple("Helvetica", kKVAnyKind);
    benchmark::DoNotOptimize(match.font.Get());
    match = {};
    set.Reset();
    TesselErrorRelease(TesselTakePendingError());
    KernovaStop();
  }
}
BENCHMARK(BM_EngineFirstHostScan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FcScan(benchmark::State& state) {
  std::string command = "fc-scan --format '%{postscriptname}\\n'";
  std::string folders = Folders();
  for (size_t start = 0; start <= folders.size();) {
    size_t colon = folders.find(':', start);
    if (colon == std::string::npos) colon = folders.size();
    command += " '" + folders.substr(start, colon - start) + "'";
    start = colon + 1;
  }
  command += " > /dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("fc-scan failed");
  }
}
BENCHMARK(BM_FcScan)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
