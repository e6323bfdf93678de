// The two optimisation passes over a generated 2,000-page document: every page draws its own
// copy of one of 200 images (so 1,800 copies are duplicates) over a 2,000-byte background shared
// by all pages and a small content of its own. Each iteration works on a freshly opened document.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/pd_bench_util.h"
#include "document/pd_services.h"
#include "linearize/lz_optimize.h"

namespace {

constexpr int kPages = 2000;
constexpr int kImages = 200;

// Objects: 1 catalog, 2 page tree, 3 the background, then per page: page, content, image copy.
std::string Generated() {
  pd_bench::PdfText pdf("%PDF-1.4\n");
  const int first = 4;
  std::string kids;
  for (int p = 0; p < kPages; ++p) kids += std::to_string(first + p * 3) + " 0 R ";
  pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>");
  std::string background;
  while (background.size() < 2000) background += "0.9 g 0 0 612 792 re f 0 g\n";
  pdf.Object(3, "<< /Length " + std::to_string(background.size()) + " >>\nstream\n" + background +
                    "\nendstream");
  for (int p = 0; p < kPages; ++p) {
    const int n = first + p * 3;
    const std::string content = "q 100 0 0 100 50 50 cm /I Do Q";
    pdf.Object(n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [3 0 R " +
                      std::to_string(n + 1) + " 0 R] /Resources << /XObject << /I " +
                      std::to_string(n + 2) + " 0 R >> >> >>");
    pdf.Object(n + 1, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                          "\nendstream");
    std::string samples(64, static_cast<char>('A' + p % kImages % 26));
    samples[0] = static_cast<char>('0' + p % kImages / 26);
    pdf.Object(n + 2,
               "<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
               "/BitsPerComponent 8 /Length 64 >>\nstream\n" +
                   samples + "\nendstream");
  }
  return pdf.Finish("lz_passes.pdf", "/Root 1 0 R");
}

template <class Pass>
void RunPass(benchmark::State& state, Pass pass) {
  pd_bench::SetUpForSaving();
  static const std::string file = Generated();
  ASErrorCode code = 0;
  for (auto _ : state) {
    state.PauseTiming();
    code = pd_bench::WithDocument(file, [&](PDDoc doc) {
      state.ResumeTiming();
      pass(doc);
      state.PauseTiming();
    });
    state.ResumeTiming();
    if (code) break;
  }
  if (code) state.SkipWithError("the pass failed");
  state.SetItemsProcessed(state.iterations() * kPages);
}

void BM_RemoveDuplicateResources(benchmark::State& state) {
  RunPass(state, [](PDDoc doc) {
    PDDocRemoveDuplicateResources(doc, nullptr, nullptr, nullptr, nullptr);
  });
}
BENCHMARK(BM_RemoveDuplicateResources)->Unit(benchmark::kMillisecond);

void BM_ConsolidatePageContents(benchmark::State& state) {
  RunPass(state, [](PDDoc doc) {
    PDDocConsolidatePageContents(doc, 1024, 0, nullptr, nullptr, nullptr, nullptr);
  });
}
BENCHMARK(BM_ConsolidatePageContents)->Unit(benchmark::kMillisecond);

}  // namespace
