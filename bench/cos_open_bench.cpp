// Opening a large document at object level, loading every object (CosDocEnumIndirect) and reading
// every stream decoded, against qpdf --check on the same file. The file is made here: thousands
// of pages with compressed contents, rewritten by qpdf with object streams.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/cos_large_file.h"
#include "bench/filter_bench_util.h"
#include "cos/cos_document.h"
#include "cos/cos_walk.h"

namespace {

using cos_bench::LargeFile;
using cos_bench::SetUp;

void BM_CosOpenLoadAndReadAll(benchmark::State& state) {
  SetUp();
  const std::string& file = LargeFile();
  if (file.empty()) {
    state.SkipWithError("qpdf is needed to make the file");
    return;
  }
  size_t lines = 0;
  for (auto _ : state) {
    const ASErrorCode code = ASCatchToCode([&] {
      ASFileSys fs = ASGetDefaultFileSys();
      ASPathName path =
          ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), file.c_str(), nullptr);
      CosDocOpenParams params{};
      params.size = kCosOpenParamsSizeNoFile;
      params.fileSys = fs;
      params.path = path;
      CosDoc doc = CosDocOpenWithParams(&params);
      ASFileSysReleasePathName(fs, path);
      std::string out;
      CosWalkDocument(doc, &out);
      lines = static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
      CosDocClose(doc);
    });
    if (code != 0) {
      state.SkipWithError("the open failed");
      return;
    }
  }
  state.counters["objects"] = static_cast<double>(lines);
}
BENCHMARK(BM_CosOpenLoadAndReadAll)->Unit(benchmark::kMillisecond);

void BM_QpdfCheck(benchmark::State& state) {
  const std::string& file = LargeFile();
  if (file.empty()) {
    state.SkipWithError("qpdf is needed");
    return;
  }
  const std::string command = "qpdf --check " + file + " > /dev/null 2>&1";
  filter_bench::TimeCommand(state, command, "qpdf --check failed");
}
BENCHMARK(BM_QpdfCheck)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
