// The system-font catalogue built over the fonts of fonts-dejavu-core and fonts-urw-base35 (from
// a started font engine, each build from an empty catalogue), and 100,000 finds by name in the
// built catalogue, against fc-scan reading the same folders.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/pd_bench_util.h"
#include "editing/fonts/pde_sys_font_catalogue.h"
#include "editing/pde_services.h"
#include "fonts/model/pd_font_services.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_error.h"
#include "frame/fontengine/kv_thread.h"
#include "platform/kernova/kernova.h"

namespace {

const char kFolders[] =
    "/usr/share/fonts/truetype/dejavu:/usr/share/fonts/type1/urw-base35:"
    "/usr/share/fonts/opentype/urw-base35";

// The engine over the two packages' folders, the thread's font set and the editing layer.
bool Start() {
  static const bool started = [] {
    pd_bench::SetUpForSaving();
    setenv("LARK_FONT_DIRS", kFolders, 1);
    if (!KernovaStart(&TesselGetProcAddress, 240, 0, 0)) return false;
    if (!ThreadFontEngineRecCreate(&TesselGetProcAddress, CKVFontSet())) return false;
    return ASCatchToCode([] { PDEInit(); }) == 0;
  }();
  return started;
}

// Hands the thread's font set over again, which empties the catalogue.
void ResetCatalogue() {
  void* set = PDThreadFontSetGet();
  PDESysFontSetFontSet(set);
  PDThreadFontSetRelease(set);
}

PDESysFont FindByName(const char* name) {
  PDEFontAttrsRec record{};
  record.name = ASAtomFromString(name);
  record.type = static_cast<ASAtom>(-1);
  return PDESysFontFind(&record, sizeof record, 0);
}

void BM_BuildCatalogue(benchmark::State& state) {
  if (!Start()) return state.SkipWithError("the font engine did not start");
  int listed = 0;
  for (auto _ : state) {
    ResetCatalogue();
    listed = 0;
    PDESysFontEnumerate(
        [](PDESysFont, void* count) -> ASBool {
          ++*static_cast<int*>(count);
          return true;
        },
        &listed);
  }
  TesselErrorRelease(TesselTakePendingError());
  state.counters["fonts"] = listed;
}
BENCHMARK(BM_BuildCatalogue)->Unit(benchmark::kMillisecond);

void BM_FindByName(benchmark::State& state) {
  if (!Start()) return state.SkipWithError("the font engine did not start");
  ResetCatalogue();
  const std::vector<std::string> names = {
      "DejaVuSans",         "DejaVuSans-Bold",    "DejaVuSans,Bold",  "ABCDEF+DejaVuSerif",
      "NimbusSans-Regular", "NimbusRoman-Bold",   "@DejaVuSansMono",  "DejaVuSans-90ms-RKSJ-H",
      "NoSuchFont",         "DejaVu Sans-Bold"};
  int found = 0;
  for (auto _ : state) {
    found = 0;
    for (int i = 0; i < 100000; ++i)
      found += FindByName(names[static_cast<size_t>(i) % names.size()].c_str()) != nullptr;
  }
  state.counters["found"] = found;
}
BENCHMARK(BM_FindByName)->Unit(benchmark::kMillisecond);

void BM_FcScanReadsTheSameFolders(benchmark::State& state) {
  filter_bench::TimeCommand(state,
                            "fc-scan /usr/share/fonts/truetype/dejavu "
                            "/usr/share/fonts/type1/urw-base35 /usr/share/fonts/opentype/urw-base35"
                            " > /dev/null 2>&1",
                            "fc-scan failed");
}
BENCHMARK(BM_FcScanReadsTheSameFolders)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
