// Classifying the objects of a generated document for a linearized save: pages with a font of
// their own, a font shared by every page, an image of their own and an image shared by ten pages.
// The time per page should stay flat as the page count grows.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/pd_bench_util.h"
#include "document/pd_services.h"
#include "linearize/lz_classify.h"

namespace {

// Objects: 1 catalog, 2 page tree, 3 shared font, then per page: page, content, own font, own
// image; then one image for each ten pages.
std::string Generated(int pages) {
  pd_bench::PdfText pdf("%PDF-1.4\n");
  const int perPage = 4;
  const int firstPage = 4;
  const int firstShared = firstPage + pages * perPage;
  std::string kids;
  for (int p = 0; p < pages; ++p) kids += std::to_string(firstPage + p * perPage) + " 0 R ";
  pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  pdf.Object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const std::string image =
      "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8 /Length 1 >>\nstream\n0\nendstream";
  for (int p = 0; p < pages; ++p) {
    const int n = firstPage + p * perPage;
    const std::string content = "BT /F1 12 Tf (x) Tj ET /I1 Do /I2 Do";
    pdf.Object(n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                      std::to_string(n + 1) + " 0 R /Resources << /Font << /F1 3 0 R /F2 " +
                      std::to_string(n + 2) + " 0 R >> /XObject << /I1 " + std::to_string(n + 3) +
                      " 0 R /I2 " + std::to_string(firstShared + p / 10) + " 0 R >> >> >>");
    pdf.Object(n + 1, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                          "\nendstream");
    pdf.Object(n + 2, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    pdf.Object(n + 3, image);
  }
  for (int i = 0; i < (pages + 9) / 10; ++i) pdf.Object(firstShared + i, image);
  return pdf.Finish("lz_classify_" + std::to_string(pages) + ".pdf", "/Root 1 0 R");
}

void BM_Classify(benchmark::State& state) {
  pd_bench::SetUpForSaving();
  const int pages = static_cast<int>(state.range(0));
  const std::string file = Generated(pages);
  const ASErrorCode code = pd_bench::WithDocument(file, [&](PDDoc doc) {
    CosDoc cos = PDDocGetCosDoc(doc);
    for (auto _ : state) {
      _t_CosLin plan(cos, pages, 0, 0);
      PDLinMonitor monitor(kLinMsgOptimizing, nullptr, kLinErrSaveCancelled);
      monitor.AddPhase(CosDocGetObjCount(cos), 4);
      monitor.AddPhase(pages, 8);
      PDLinStateRec classify(doc, nullptr, &plan.lin, plan.lin.form, &monitor);
      classify.Run();
      benchmark::DoNotOptimize(plan.lin.shared->Size());
    }
  });
  if (code) state.SkipWithError("classification failed");
  state.SetItemsProcessed(state.iterations() * pages);
}
BENCHMARK(BM_Classify)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
