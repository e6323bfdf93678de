// Registration of a font folder on a thread whose font state has started, as the library start
// does it: the folder reaches the font set and the font list is built again over every host font
// and the folder's (the engine's first scan of the host folders, every face opened for its names,
// kind and ID). Each iteration starts the engine afresh, so nothing of an earlier scan is kept.
// Host folders: LARK_BENCH_FONT_DIRS (colon-separated), else /usr/share/fonts; the registered
// folder is a temporary one holding a link to DejaVuSans.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/binder_bench_util.h"
#include "fonts/model/engine/engine_thread.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_error.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "frame/core/core_private.h"
#include "frame/fontengine/kv_thread.h"
#include "frame/resources/resource_layer.h"
#include "platform/kernova/kernova.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

namespace {

namespace fs = std::filesystem;

TesselGetProcFn Binder() { return binder_bench::StartedBinder(true); }

void BM_FontFolderRegistration(benchmark::State& state) {
  const char* dirs = std::getenv("LARK_BENCH_FONT_DIRS");
  setenv("LARK_FONT_DIRS", dirs && *dirs ? dirs : "/usr/share/fonts", 1);
  const fs::path folder =
      fs::temp_directory_path() / ("font-folder-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  std::error_code ec;
  fs::create_symlink("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", folder / "DejaVuSans.ttf",
                     ec);
  TesselGetProcFn g = Binder();
  ASFileSys fileSys = ASGetDefaultFileSys();
  ASPathName path =
      ASFileSysCreatePathName(fileSys, ASAtomFromString("Cstring"), folder.c_str(), nullptr);
  size_t fonts = 0;
  for (auto _ : state) {
    KernovaStart(g, 240, 0, 0);  // a fresh start forgets the process's scan
    const ASErrorCode failed = ASCatchToCode([&] {
      CoreEnsureThreadGlobals();
      ThreadFontEngineRecEnsure(TesselGetProc);
      FontEngineThreadState& fonts_state = FontEngineThreadStateEnsure();
      fonts_state.engineReady = 1;
      fonts_state.listRebuilt = 0;
      fonts_state.listIds.clear();
      PDFontFolderAddList(fileSys, 1, &path, nullptr, 0, 2);
      fonts = fonts_state.listIds.size();
      fonts_state.listIds.clear();
      fonts_state.engineReady = 0;
    });
    ThreadFontEngineRecRelease();
    ASCatchToCode([] { CoreDestroyThreadGlobals(); });
    TesselErrorRelease(TesselTakePendingError());
    KernovaStop();
    if (failed != 0 || fonts == 0) {
      state.SkipWithError("the folder was not registered");
      break;
    }
  }
  state.counters["fonts"] = static_cast<double>(fonts);
  ASFileSysReleasePathName(fileSys, path);
  fs::remove_all(folder, ec);
}
BENCHMARK(BM_FontFolderRegistration)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
