// One page of 10,000 annotations, 5,000 of them replies (each named annotation answered by the
// next, dated, so that reply order has work to do): building the page's annotation information,
// exporting the page's annotations to FDF, and importing that FDF document onto an empty page.
#include <benchmark/benchmark.h>

#include <string>

#include "annotations/pd_annot_transfer.h"
#include "annotations/pd_handler_registries.h"
#include "annotations/pd_page_annot_info.h"
#include "bench/pd_bench_util.h"
#include "cos/cos_document.h"
#include "document/pd_page.h"
#include "document/pd_services.h"
#include "frame/core/core_globals.h"
#include "support/notify/as_notify.h"

namespace {

// Times three operations on the same generated page: building annotation information, exporting to
// FDF and importing from FDF. The PDF files are written on first use and shared by later runs
// through static paths. Each benchmark calls SetUp, opens its document through WithDocument and
// repeats the work inside it; an error code from there marks the benchmark as failed instead of
// giving a time. The two transfer benchmarks also compare the reported count with this number, so
// a partial transfer is not taken for a fast one.
constexpr int kAnnots = 10000;

// Annotations are objects 5 ...; the page is 3, its empty contents 4.
const std::string& AnnotatedFile() {
  // Built by the first call only, so repeated runs of a benchmark reuse the file and the returned
  // reference stays valid.
  static const std::string path = [] {
    pd_bench::PdfText pdf("%PDF-1.6\n");
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    std::string annots;
    for (int i = 0; i < kAnnots; ++i) annots += std::to_string(5 + i) + " 0 R ";
    pdf.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                  "/Annots [" + annots + "] >>");
    pdf.Object(4, "<< /Length 0 >>\nstream\n\nendstream");
    for (int i = 0; i < kAnnots; ++i) {
      // Rows of 600, one unit apart, keep every 12-unit square on the page: x + 12 is at most 611
      // of 612, and the last annotation, 9999, has x = 399 and y = 16 * 40 = 640.
      const int x = i % 600, y = (i / 600) * 40;
      // The month runs through 10, 11 and 12 as i % 3 changes, so creation dates do not simply
      // follow the order of the array.
      std::string body = "<< /Type /Annot /Subtype /Text /P 3 0 R /Rect [" + std::to_string(x) +
                         " " + std::to_string(y) + " " + std::to_string(x + 12) + " " +
                         std::to_string(y + 12) + "] /Contents (comment " + std::to_string(i) +
                         ") /CreationDate (D:2020" + std::to_string(10 + i % 3) + "01000000Z)";
      // Even annotations are named, and each odd one replies to the object just before it: i = 1
      // is object 6 and answers object 5.
      if (i % 2 == 0)
        body += " /NM (n" + std::to_string(i) + ")";
      else
        body += " /IRT " + std::to_string(5 + i - 1) + " 0 R";
      pdf.Object(5 + i, body + " >>");
    }
    return pdf.Finish("annot_transfer_bench.pdf", "/Root 1 0 R /ID [<00112233> <44556677>]");
  }();
  return path;
}

const std::string& EmptyFile() {
  static const std::string path = [] {
    pd_bench::PdfText pdf("%PDF-1.6\n");
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    return pdf.Finish("annot_transfer_bench_empty.pdf", "/Root 1 0 R");
  }();
  return path;
}

void SetUp() {
  pd_bench::SetUpForSaving();
  // Each benchmark calls SetUp, but the registry is installed only once, on the thread that makes
  // the first call.
  static const bool started = [] {
    ASCatchToCode([] {
      CoreGetThreadGlobals()->annotHandlerRegistry = PDAnnotHandlerListNew();
    });
    return true;
  }();
  (void)started;
}

void BM_BuildPageInfo(benchmark::State& state) {
  SetUp();
  const ASErrorCode code = pd_bench::WithDocument(AnnotatedFile(), [&](PDDoc doc) {
    PDPageRef page(doc, 0);
    CPDPageAnnotInfoCache* cache = PDPageAnnotInfoCacheGet();
    for (auto _ : state) {
      CPDPageAnnotInfo* info = cache->Acquire(page.Get());
      // Object 5 is the first annotation, answered by object 6. Using the result keeps the
      // compiler from removing the query.
      benchmark::DoNotOptimize(info->CountReplies(CosDocGetObjByFileNumber(PDDocGetCosDoc(doc), 5)));
      PDPageAnnotInfoRelease(info);
      // Drops the cached information after it is released; otherwise the next iteration could be
      // served from the cache and nothing would be built.
      cache->Reset(doc, 0, 0);
    }
  });
  if (code) state.SkipWithError("the document could not be read");
  state.SetItemsProcessed(state.iterations() * kAnnots);
}
BENCHMARK(BM_BuildPageInfo)->Unit(benchmark::kMillisecond);

void BM_ExportToFDF(benchmark::State& state) {
  SetUp();
  ASInt32 count = 0;
  const ASErrorCode code = pd_bench::WithDocument(AnnotatedFile(), [&](PDDoc doc) {
    for (auto _ : state) {
      CosDoc fdf = PDDocExportAnnotsToFDF(doc, 0, 0, nullptr, nullptr, nullptr, &count);
      // Closing belongs to the measured time and keeps the exported documents from piling up over
      // the iterations.
      CosDocClose(fdf);
    }
  });
  if (code || count != kAnnots) state.SkipWithError("the export failed");
  state.SetItemsProcessed(state.iterations() * kAnnots);
}
BENCHMARK(BM_ExportToFDF)->Unit(benchmark::kMillisecond);

void BM_ImportFromFDF(benchmark::State& state) {
  SetUp();
  ASInt32 count = 0;
  const ASErrorCode code = pd_bench::WithDocument(AnnotatedFile(), [&](PDDoc source) {
    // Exported once before the loop, so only imports are timed, and every iteration reads the same
    // FDF document.
    CosDoc fdf = PDDocExportAnnotsToFDF(source, 0, 0, nullptr, nullptr, nullptr, nullptr);
    for (auto _ : state) {
      state.PauseTiming();
      // A newly opened empty target for each iteration, so that annotations from earlier imports
      // do not add up. Opening and closing it happen with the timer paused; the lambda turns the
      // timer on just for the import.
      const ASErrorCode opened = pd_bench::WithDocument(EmptyFile(), [&](PDDoc target) {
        state.ResumeTiming();
        count = PDDocImportAnnotsFromFDF(target, fdf, 0, 0, 0, nullptr, nullptr, nullptr);
        state.PauseTiming();
      });
      state.ResumeTiming();
      // Passes the inner failure on to the outer WithDocument, whose code decides whether the
      // benchmark is reported as failed.
      if (opened) ASRaise(opened);
    }
    CosDocClose(fdf);
  });
  if (code || count != kAnnots) state.SkipWithError("the import failed");
  state.SetItemsProcessed(state.iterations() * kAnnots);
}
BENCHMARK(BM_ImportFromFDF)->Unit(benchmark::kMillisecond);

}  // namespace
