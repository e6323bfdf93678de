// Shift-JIS through the compiled "90ms-RKSJ-UCS2" map against the support layer's ICU code page
// 932 converter, and a cold compile of the 224 CMaps of poppler-data's four collections.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/filter_bench_util.h"
#include "fonts/model/cmap/cmap.h"
#include "fonts/model/cmap/tests/poppler_cmap_dirs.h"
#include "support/cmaps/cmap_folders.h"
#include "support/text/as_text.h"

namespace {

using poppler_cmaps::kFolders;

// Times two ways of turning the same Shift-JIS text into UCS-2, and the compiling of CMaps by
// name. SetUp comes first in each benchmark: it calls the thread set-up every time but installs
// the CMap folders once per process, before a map is looked up. The two text benchmarks set their
// rate by input bytes, so their figures compare directly; the third gathers its names before the
// clock runs.
void SetUp() {
  filter_bench::SetUpThread();
  static const bool installed = [] {
    poppler_cmaps::Install();
    return true;
  }();
  (void)installed;
}

// 1 MB of kanji and ASCII in Shift-JIS.
std::string ShiftJIS() {
  std::string text;
  for (ASUns32 i = 0; text.size() < (1u << 20); ++i) {
    if (i % 8 == 7) {
      text.push_back(static_cast<char>('A' + i % 26));
      continue;
    }
    // Lead bytes run from 0x89 to 0x97, each with 188 trail positions, 0x40 to 0xFC without 0x7F,
    // which is no valid trail byte. For i = 64 the trail 0x80 becomes 0x81; at i = 188 the lead
    // moves to 0x8A and the trail is 0x40 again.
    const ASUns32 lead = 0x89 + (i / 188) % 0x0F, trail = 0x40 + i % 188;
    text.push_back(static_cast<char>(lead));
    text.push_back(static_cast<char>(trail >= 0x7F ? trail + 1 : trail));
  }
  return text;
}

void BM_ShiftJISThroughCMap(benchmark::State& state) {
  SetUp();
  const std::string text = ShiftJIS();
  CMapRec* cmap = CMapAcquireByName("90ms-RKSJ-UCS2");
  // Two output bytes per input byte cover the worst case, an ASCII letter: one byte in, two out.
  std::vector<ASUns8> out(text.size() * 2 + 16);
  for (auto _ : state) {
    ASInt32 status = 0;
    benchmark::DoNotOptimize(CMapConvert(cmap, reinterpret_cast<const ASUns8*>(text.data()),
                                         static_cast<ASInt32>(text.size()), out.data(),
                                         static_cast<ASInt32>(out.size()), &status));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  cmap->procs->Release(cmap);
}
BENCHMARK(BM_ShiftJISThroughCMap)->Unit(benchmark::kMillisecond);

void BM_ShiftJISThroughICU932(benchmark::State& state) {
  SetUp();
  const std::string text = ShiftJIS();
  std::vector<ASUns16> out(text.size() + 16);
  for (auto _ : state) {
    ASInt32 status = 0;
    // The capacity is passed in bytes, so the count of 16-bit units is doubled.
    benchmark::DoNotOptimize(ASHostEncodingToUCS2(128, text.data(),
                                                  static_cast<ASInt32>(text.size()), out.data(),
                                                  static_cast<ASInt32>(out.size() * 2), &status));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ShiftJISThroughICU932)->Unit(benchmark::kMillisecond);

// Every map compiled from its text, parents included, with nothing cached beforehand.
void BM_ColdCompileAll(benchmark::State& state) {
  SetUp();
  std::vector<std::string> names;
  for (const char* folder : kFolders)
    for (const std::string& file : CMapFolderFiles(folder)) {
      char name[128] = {};
      ASPathName path =
          ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), file.c_str(), nullptr);
      // Maps are acquired by the name read from the file, not by the file's own name; a file that
      // yields none is left out of the count.
      if (CMapFileReadName(path, name, sizeof name)) names.push_back(name);
      ASFileSysReleasePathName(nullptr, path);
    }
  for (auto _ : state) {
    for (const std::string& name : names) {
      CMapRec* cmap = CMapAcquireByName(name.c_str());
      cmap->procs->Release(cmap);  // leaves the cache, so the next one compiles again
    }
  }
  state.counters["maps"] = static_cast<double>(names.size());
}
BENCHMARK(BM_ColdCompileAll)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
