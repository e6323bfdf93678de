// Rich text over about 1 MB of markup holding 10,000 styled runs: reading it into runs, and
// writing the runs back as markup.
#include <benchmark/benchmark.h>

#include <string>

#include "annotations/rich_text.h"
#include "cos/cos_xml.h"
#include "frame/binder/tessel_binding.h"
#include "platform/tessel/tessel.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

// Rich text is parsed and written on a thread that must first be given its support layers, which
// this type does for as long as an object of it lives. The constructor brings up thread storage,
// context, heap and support, then the Tessel core and its binding; the destructor takes them down
// in roughly the reverse order. Both benchmarks declare it first, so the runs they destroy are
// gone before the teardown starts. Generated markup goes through Read to become runs, and the
// second benchmark turns those back into markup.
struct RichTextThread {
  RichTextThread() {
    ASTlsInit();
    ASThreadContextCreate();
    ASCatchToCode([] {
      ASThreadHeapCreate();
      ASSupportInit(0);
    });
    TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1);
    TesselBindStart(&TesselGetProcAddress);
  }
  ~RichTextThread() {
    CosXMLReaderTerminate();
    TesselBindEndWithNoOps();
    // The condition does the work: stopping repeats until TesselStop returns zero or no lookup
    // procedure is left.
    while (TesselStop() != 0 && TesselGetGetProc()) {
    }
    ASCatchToCode([] {
      ASSupportTerm();
      ASThreadHeapDestroy();
    });
    ASThreadContextDestroy();
  }
};

// Paragraphs of ten runs, each run a span with a size, weight, colour and family of its own and
// a short text with references: about 100 bytes a run.
std::string Markup(int runs) {
  std::string out =
      "<?xml version=\"1.0\"?><body xmlns=\"http://www.w3.org/1999/xhtml\" "
      "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\" "
      "xfa:APIVersion=\"Larkwell:7.0.5\" xfa:spec=\"2.0.2\">";
  // Run 0 opens the first paragraph, and runs 10, 20 and so on close one and open the next. The
  // last is closed after the loop, so runs must be at least 1.
  for (int i = 0; i < runs; ++i) {
    if (i % 10 == 0) out += i ? "</p><p>" : "<p>";
    // The colour stays at six digits, from 100000 to 999998. Run 10 gets size 9.0pt, normal weight
    // and #100010.
    out += "<span style=\"font-size:" + std::to_string(8 + i % 9) + ".0pt;font-weight:" +
           (i % 2 ? "bold" : "normal") + ";color:#" + std::to_string(100000 + i % 899999) +
           ";font-family:'Aldo Serif',Brio\">Run " + std::to_string(i) + " &amp; caf&#233;</span>";
  }
  return out + "</p></body>";
}

// The caller owns the returned cab and must destroy it.
ASCab Read(const std::string& markup) {
  ASCab runs = ASCab_New();
  ASStm stm = ASMemStmOpenRead(markup.data(), static_cast<int32_t>(markup.size()));
  RichTextParseStream(stm, runs, nullptr);
  ASStmClose(stm);
  return runs;
}

void BM_ParseMarkup(benchmark::State& state) {
  RichTextThread thread;
  const std::string markup = Markup(10000);
  for (auto _ : state) {
    ASCab runs = Read(markup);
    benchmark::DoNotOptimize(runs);
    ASCab_Destroy(runs);
  }
  state.SetBytesProcessed(static_cast<int64_t>(markup.size()) * state.iterations());
}
BENCHMARK(BM_ParseMarkup)->Unit(benchmark::kMillisecond);

void BM_WriteMarkup(benchmark::State& state) {
  RichTextThread thread;
  const std::string markup = Markup(10000);
  ASCab runs = Read(markup);
  size_t written = 0;
  for (auto _ : state) {
    ASText text = RichTextRunsToMarkup(runs, nullptr, false);
    // Halving turns a length in bytes into a count of two-byte units; it is read before the text
    // is destroyed.
    written = static_cast<size_t>(text->unicodeLength / 2);
    ASTextDestroy(text);
  }
  state.counters["runs"] = ASCabNumEntries(runs);
  state.counters["characters"] = static_cast<double>(written);
  ASCab_Destroy(runs);
}
BENCHMARK(BM_WriteMarkup)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
