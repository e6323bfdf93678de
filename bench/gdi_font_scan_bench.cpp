// The GDI font stand-in's scan of the host font folders, as the first font query of every job
// pays it: opening every font file (no cache file yet, or one that no longer fits) against the
// scan that the cache answers. Runs over the installed host fonts with its own cache folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/win32/win32_gdi_fonts.h"

namespace {

namespace fs = std::filesystem;

// The registry's default face, which needs the whole scan.
void Query() {
  LOGFONTA lf{};
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", "Times New Roman");
  HFONT font = CreateFontIndirectA(&lf);
  benchmark::DoNotOptimize(font);
  DeleteObject(font);
}

const std::string& CacheFolder() {
  static const std::string folder = [] {
    const fs::path dir = fs::temp_directory_path() / ("gdi-scan-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    setenv("XDG_CACHE_HOME", dir.c_str(), 1);
    return dir.string();
  }();
  static const int removed = std::atexit([] {
    std::error_code ec;
    fs::remove_all(CacheFolder(), ec);
  });
  (void)removed;
  return folder;
}

void BM_ScanOpeningEveryFile(benchmark::State& state) {
  CacheFolder();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(Win32GdiFontCachePath());
    Win32GdiResetFaces();
    state.ResumeTiming();
    Query();
  }
  state.counters["files"] = static_cast<double>(Win32GdiLastScanOpened());
}
BENCHMARK(BM_ScanOpeningEveryFile)->Unit(benchmark::kMillisecond);

void BM_ScanAnsweredByTheCache(benchmark::State& state) {
  CacheFolder();
  Win32GdiResetFaces();
  Query();  // writes the cache
  for (auto _ : state) {
    Win32GdiResetFaces();
    Query();
  }
  state.counters["files opened"] = static_cast<double>(Win32GdiLastScanOpened());
}
BENCHMARK(BM_ScanAnsweredByTheCache)->Unit(benchmark::kMillisecond);

}  // namespace
