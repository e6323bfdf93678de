// The content writer against the reader: a page of about 2 MB of paths, colours, clips and marked
// content read once, then written back per iteration; and read per iteration for comparison.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/pde_bench_util.h"
#include "cos/cos_document.h"
#include "cos/cos_streams.h"
#include "editing/pde_contents.h"
#include "editing/pde_doc_records.h"
#include "editing/writer/pde_content_writer.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

// Generates a synthetic content stream, stores it in a Cos document and times the two directions
// between that stream and the editing layer's content object. BenchPage builds the document on
// first use and both benchmarks share it for the rest of the process. Reading makes and releases a
// content in each iteration, while writing reads one content before the timed loop and converts
// that same content back each time.
constexpr size_t kWriterBenchBytes = 2 * 1024 * 1024;

std::string WriterBenchContent() {
  std::string content;
  char block[320];
  // The size is tested before a block is added, so the content ends at the limit or less than one
  // block above it.
  for (int n = 0; content.size() < kWriterBenchBytes; ++n) {
    // Each block closes its own q and BDC, so blocks can be repeated freely. For n = 10 it has
    // MCID 10, gray 0.10, line width 3 and a last rectangle 15 wide.
    std::snprintf(block, sizeof block,
                  "/P << /MCID %d >> BDC q 0.5 0 0 0.5 %d %d cm %.2f g 0.1 0.2 %.2f RG %d w\n"
                  "q 0 0 80 80 re W n 2 2 m 40 %d l 60 10 70 70 %d 5 c h B Q\n"
                  "1 0 0 1 3 3 cm 0 0 %d 9 re f Q EMC\n",
                  n, n % 600, n % 800, (n % 9) * 0.1, (n % 5) * 0.2, 1 + n % 4, n % 50, n % 33,
                  5 + n % 11);
    content += block;
  }
  return content;
}

struct WriterBenchPage {
  CosDoc doc = nullptr;
  CosObj contents{};
  CosObj resources{};
};

WriterBenchPage& BenchPage() {
  static WriterBenchPage page = [] {
    pde_bench::StartLayer();
    WriterBenchPage made;
    ASCatchToCode([&] {
      made.doc = CosDocCreate(1);
      // The document is a bare CosDoc with no PDDoc around it, and its editing-layer record is
      // made explicitly here, before the contents.
      PDEDocRecordNew(made.doc);
      const std::string content = WriterBenchContent();
      ASStm source = ASMemStmOpenRead(content.data(), static_cast<int32_t>(content.size()));
      // The bytes are stored as they are: no Filter entry, the encode flag at 0 and the exact
      // length given.
      made.contents = CosNewStream(made.doc, 1, source, 0, 0, CosNewDict(made.doc, 0),
                                   CosNewNull(), static_cast<ASInt32>(content.size()));
      ASStmClose(source);
      made.resources = CosNewDict(made.doc, 0);
    });
    return made;
  }();
  return page;
}

void BM_ReadPage(benchmark::State& state) {
  WriterBenchPage& page = BenchPage();
  for (auto _ : state) {
    if (ASCatchToCode([&] {
          PDERelease(PDEContentCreateFromCosObj(&page.contents, &page.resources));
        }) != 0) {
      state.SkipWithError("the page did not read");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kWriterBenchBytes));
}
BENCHMARK(BM_ReadPage)->Unit(benchmark::kMillisecond);

void BM_WritePage(benchmark::State& state) {
  WriterBenchPage& page = BenchPage();
  PDEContent content = nullptr;
  if (ASCatchToCode([&] {
        content = PDEContentCreateFromCosObj(&page.contents, &page.resources);
      }) != 0) {
    state.SkipWithError("the page did not read");
    return;
  }
  for (auto _ : state) {
    CosObj stream, resources;
    if (ASCatchToCode([&] {
          PDEContentToCosObj(content, 0, nullptr, 0, page.doc, nullptr, &stream, &resources);
        }) != 0) {
      state.SkipWithError("the page did not write");
      break;
    }
  }
  // Reached after a failed write too, because the loop is left with break.
  PDERelease(content);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kWriterBenchBytes));
}
BENCHMARK(BM_WritePage)->Unit(benchmark::kMillisecond);

}  // namespace
