// The content reader over a page whose content is 10 MB of paths and colour operators (nested
// q/cm/Q, device colours, rectangles, curves, clips), against qpdf --check of the same file,
// which reads and checks every content stream's tokens.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bench/filter_bench_util.h"
#include "bench/pde_bench_util.h"
#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "editing/pde_contents.h"

namespace {

// Generates a one-page PDF in memory, writes it to a temporary path and measures how fast its
// content can be read. LargeContentFile does this on its first call, and both benchmarks then use
// the same file. The library run opens the document once, outside the timed loop, and turns the
// page into a content object in each iteration, while the other run times a whole external
// process, opening included.
constexpr size_t kContentBytes = 10 * 1024 * 1024;

// A one-page file whose content stream is the paths; written once per process.
const std::string& LargeContentFile() {
  static const std::string path = [] {
    std::string content;
    char line[256];
    // The size is tested before each block, so the stream passes the limit by less than one block.
    for (int i = 0; content.size() < kContentBytes; ++i) {
      // Both q operators are closed within the block, so the nesting depth does not grow over the
      // stream. For i = 45 the fill is 0.500 0.375 0.500, the line ends at 5.5 10 and the last
      // rectangle is 10.25 wide.
      std::snprintf(line, sizeof line,
                    "q 1 0 0 1 %d %d cm %.3f %.3f %.3f rg 0.2 G %d w\n"
                    "0 0 m %d.5 10 l 5 5 20 20 %d 3 c h B\n"
                    "q 0 0 50 50 re W n 0 0 0 1 k 1 1 %d.25 7 re f Q Q\n",
                    i % 500, i % 700, (i % 10) * 0.1, (i % 7) * 0.125, 0.5, 1 + i % 3, i % 40,
                    i % 30, 10 + i % 9);
      content += line;
    }
    std::string pdf = "%PDF-1.4\n";
    std::string offsets[4];
    // The length of the string so far is the object's file offset, so it is taken before the
    // header is added; object 1 gets 0000000009. The number n must be 1 to 4 to fit the offsets
    // array.
    auto object = [&](int n, const std::string& body) {
      char at[16];
      std::snprintf(at, sizeof at, "%010zu", pdf.size());
      offsets[n - 1] = at;
      pdf += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
    };
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
           "/Resources << >> >>");
    object(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                  "\nendstream");
    const size_t xref = pdf.size();
    pdf += "xref\n0 5\n0000000000 65535 f \n";
    for (const std::string& offset : offsets) pdf += offset + " 00000 n \n";
    pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
    const std::string out = "/tmp/lark_pe_contrd_bench.pdf";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(out, std::ios::binary) << pdf;
    return out;
  }();
  return path;
}

void BM_ReadPathContent(benchmark::State& state) {
  pde_bench::StartLayer();
  PDDoc doc = nullptr;
  const ASErrorCode opened = ASCatchToCode([&] {
    ASPathName path = ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"),
                                              LargeContentFile().c_str(), nullptr);
    // The path name is released on both ways out, and the error is passed on to ASCatchToCode.
    try {
      doc = PDDocOpen(path, nullptr, nullptr, nullptr, 0);
    } catch (...) {
      ASFileSysReleasePathName(nullptr, path);
      throw;
    }
    ASFileSysReleasePathName(nullptr, path);
  });
  if (opened != 0) {
    state.SkipWithError("the open failed");
    return;
  }
  ASInt32 elements = 0;
  for (auto _ : state) {
    const ASErrorCode code = ASCatchToCode([&] {
      PDPage page = PDDocAcquirePage(doc, 0);
      const CosObj dict = PDPageGetCosObj(page);
      PDPageRelease(page);
      // The page dictionary itself is passed, without separate resources. It stays usable after
      // the page is released because the document is still open.
      PDEContent content = PDEContentCreateFromCosObj(&dict, nullptr);
      // Overwritten in each iteration, so the counter shows one reading and not a sum.
      elements = PDEContentGetNumElems(content);
      PDERelease(content);
    });
    if (code != 0) {
      state.SkipWithError("the content did not read");
      break;
    }
  }
  ASCatchToCode([&] { PDDocClose(doc); });
  state.counters["elements"] = elements;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kContentBytes));
}
BENCHMARK(BM_ReadPathContent)->Unit(benchmark::kMillisecond);

void BM_QpdfCheck(benchmark::State& state) {
  const std::string command = "qpdf --check " + LargeContentFile() + " > /dev/null 2>&1";
  filter_bench::TimeCommand(state, command, "qpdf --check failed");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kContentBytes));
}
BENCHMARK(BM_QpdfCheck)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
