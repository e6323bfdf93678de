// A full rewrite of a large document (CosDocSaveToFile with the full-save flag) against qpdf
// rewriting the same file. The document is opened afresh for each rewrite, as qpdf does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/cos_large_file.h"
#include "cos/cos_document.h"
#include "cos/cos_save.h"

namespace {

// Times two ways of rewriting the file from LargeFile, both writing to kOutput. The library's
// benchmark opens the document, saves it and closes it inside ASCatchToCode, so a raised error
// comes back as a code and ends the benchmark as skipped. The qpdf one runs a shell command
// through TimeCommand.
const char* const kOutput = "/tmp/lark_cos_save_bench_out.pdf";

ASPathName PathOf(const char* text) {
  return ASFileSysCreatePathName(ASGetDefaultFileSys(), ASAtomFromString("Cstring"), text, nullptr);
}

void BM_CosSaveFullRewrite(benchmark::State& state) {
  cos_bench::SetUp();
  const std::string& file = cos_bench::LargeFile();
  if (file.empty()) {
    state.SkipWithError("qpdf is needed to make the file");
    return;
  }
  for (auto _ : state) {
    // This is inside the timed loop, so each rewrite creates its output instead of writing over
    // the last one. The result is ignored, since there may be no file yet.
    std::remove(kOutput);
    const ASErrorCode code = ASCatchToCode([&] {
      ASFileSys fs = ASGetDefaultFileSys();
      ASPathName in = PathOf(file.c_str());
      CosDocOpenParams params{};
      params.size = kCosOpenParamsSizeNoFile;
      params.fileSys = fs;
      params.path = in;
      CosDoc doc = CosDocOpenWithParams(&params);
      ASFileSysReleasePathName(fs, in);
      ASPathName outPath = PathOf(kOutput);
      ASFile out = nullptr;
      const ASErrorCode opened = ASFileSysOpenFile64(
          fs, outPath, kASFileModeRead | kASFileModeWrite | kASFileModeCreate, &out);
      ASFileSysReleasePathName(fs, outPath);
      if (opened == 0) CosDocSaveToFile(doc, out, kCosSaveFull, nullptr);
      if (out) ASFileClose(out);
      CosDocClose(doc);
      // A failed open of the output is raised only here, after the document is closed, so doc is
      // not left open.
      if (opened != 0) ASRaise(opened);
    });
    if (code != 0) {
      state.SkipWithError("the rewrite failed");
      return;
    }
  }
}
BENCHMARK(BM_CosSaveFullRewrite)->Unit(benchmark::kMillisecond);

void BM_QpdfRewrite(benchmark::State& state) {
  const std::string& file = cos_bench::LargeFile();
  if (file.empty()) {
    state.SkipWithError("qpdf is needed");
    return;
  }
  const std::string command = "qpdf " + file + " " + kOutput + " > /dev/null 2>&1";
  filter_bench::TimeCommand(state, command, "qpdf failed");
}
// TimeCommand reports each run with SetIterationTime, which counts only under UseManualTime; this
// process's CPU time would miss the work done by the child.
BENCHMARK(BM_QpdfRewrite)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
