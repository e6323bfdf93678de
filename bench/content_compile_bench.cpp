// Compiling every page of a large document (a 36-page manual repeated to 288 pages) into compiled
// content, against qpdf --qdf, which rewrites every content stream of the same file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/filter_bench_util.h"
#include "cos/cos_document.h"
#include "document/pd_doc.h"
#include "document/pd_services.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "imaging/content/ip_parser.h"
#include "imaging/tests/fake_inline_image.h"

namespace {

// Builds one large PDF with qpdf, then times our parser over its pages and qpdf over the same
// file. LargeFile makes the file on first use, and both benchmarks skip when its path is empty.
// Our side opens the document once outside the timed loop, so a round covers page lookup and
// parsing but not the open. ASCatchToCode turns raised errors into codes, which the benchmark then
// reports.
constexpr int kCopies = 8;

// The manual of libtasn1-doc, eight times over; empty when qpdf or the manual is missing.
const std::string& LargeFile() {
  static const std::string path = [] {
    const std::string source = "/usr/share/doc/libtasn1-doc/libtasn1.pdf";
    const std::string out = "/tmp/lark_content_compile_bench.pdf";
    std::string command = "qpdf --empty --pages";
    for (int i = 0; i < kCopies; ++i) command += " " + source;
    command += " -- " + out + " > /dev/null 2>&1";
    // Any nonzero exit gives an empty path, and qpdf exits nonzero for mere warnings too.
    return std::system(command.c_str()) == 0 ? out : std::string();
  }();
  return path;
}

// Passed to CosInitThread as a callback; it answers with the in-memory file system and no path.
void TempFiles(ASFileSys* fileSys, ASPathName* path) {
  *fileSys = ASGetRamFileSys();
  *path = nullptr;
}

void SetUp() {
  filter_bench::SetUpThread();
  // A static's initialiser runs once per process, so a repeated call of the benchmark does not
  // start these parts twice.
  static const bool started = [] {
    CosInitThread(TempFiles, nullptr, nullptr, 0x4000000);
    CoreEnsureThreadGlobals();
    IPOperatorTableInit();
    UseFakeInlineImages();
    return true;
  }();
  (void)started;
}

void BM_CompileEveryPage(benchmark::State& state) {
  SetUp();
  if (LargeFile().empty()) {
    state.SkipWithError("qpdf or libtasn1-doc missing");
    return;
  }
  PDDoc doc = nullptr;
  const ASErrorCode opened = ASCatchToCode([&] {
    ASPathName path =
        ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), LargeFile().c_str(), nullptr);
    try {
      doc = PDDocOpen(path, nullptr, nullptr, nullptr, 1);
    } catch (...) {
      // The path is released on both ways out, and the rethrow lets ASCatchToCode still see the
      // error.
      ASFileSysReleasePathName(nullptr, path);
      throw;
    }
    ASFileSysReleasePathName(nullptr, path);
  });
  if (opened != 0) {
    state.SkipWithError("the open failed");
    return;
  }
  ASInt64 bytes = 0;
  ASInt32 pages = 0;
  for (auto _ : state) {
    const ASErrorCode code = ASCatchToCode([&] {
      pages = PDDocGetNumPages(doc);
      for (ASInt32 i = 0; i < pages; ++i) {
        SmartPointer<IPParser> parser(
            new IPParser(PDDocGetCosDoc(doc), nullptr, PDDocGetPageObjByNum(doc, i)));
        parser->Begin();
        // A nonzero step is raised as an error, which ends the page loop and comes out as code.
        while (parser->State() != kIPStateFinished)
          if (parser->Step(1, 0, nullptr, nullptr) != 0) ASRaise(0x2007000F);
        bytes += parser->EndCursor().pair[0].position;
      }
    });
    if (code != 0) {
      state.SkipWithError("a page did not compile");
      break;
    }
  }
  // Reached after a failed round too, since that leaves the loop by break; an error raised by the
  // close is dropped here.
  ASCatchToCode([&] { PDDocClose(doc); });
  benchmark::DoNotOptimize(bytes);
  state.counters["pages"] = pages;
}
BENCHMARK(BM_CompileEveryPage)->Unit(benchmark::kMillisecond);

void BM_QpdfQdf(benchmark::State& state) {
  if (LargeFile().empty()) {
    state.SkipWithError("qpdf or libtasn1-doc missing");
    return;
  }
  const std::string command =
      "qpdf --qdf " + LargeFile() + " /tmp/lark_content_compile_bench_qdf.pdf > /dev/null 2>&1";
  filter_bench::TimeCommand(state, command, "qpdf --qdf failed");
}
BENCHMARK(BM_QpdfQdf)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
