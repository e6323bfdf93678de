// A page painting one small form 10,000 times through the page drawing front end into a
// recording port with its trace off, against Ghostscript's nullpage device drawing the same file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/draw_bench_util.h"
#include "frame/grafon/grafon_tables.h"
#include "platform/grafon/grafon_ports.h"

namespace {

constexpr int kPaints = 10000;

// Writes the PDF on first use and returns its path afterwards, so both benchmarks draw the same
// file.
const std::string& FormFile() {
  static const std::string path = [] {
    std::string content;
    // Lays the forms out in 100 columns and 100 rows: i = 250 lands at x = 50 * 6 = 300, y = 2 * 7
    // = 14. The last one, at 594, 693, still fits the 612 by 792 page, and steps of 6 and 7 keep
    // the 5-unit squares apart. The q and Q around each paint stop the cm offsets from adding up.
    for (int i = 0; i < kPaints; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "q 1 0 0 1 %d %d cm /Fm0 Do Q\n", (i % 100) * 6,
                    (i / 100) * 7);
      content += line;
    }
    const std::string form = "0 0 5 5 re f";
    pd_bench::PdfText pdf("%PDF-1.4\n");
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.Object(3,
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
               "/Resources << /XObject << /Fm0 5 0 R >> >> >>");
    // Length covers the content alone, not the line break put before endstream.
    pdf.Object(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream");
    pdf.Object(5, "<< /Type /XObject /Subtype /Form /BBox [0 0 5 5] /Resources << >> /Length " +
                      std::to_string(form.size()) + " >>\nstream\n" + form + "\nendstream");
    return pdf.Finish("lark_form_paint_bench.pdf", "/Root 1 0 R");
  }();
  return path;
}

void BM_PaintFormTenThousandTimes(benchmark::State& state) {
  draw_bench::SetUp();
  CTesselContainerRef port;
  // One port serves all iterations, so its creation is not timed.
  port.Attach(GrafonNewTestPort(1, 0), true);
  BindGrafonPortProcs(port);
  for (auto _ : state) {
    bool finished = false;
    // WithDocument runs inside the timed loop, so its own work counts too. finished starts false,
    // so a page that was never drawn is reported as a failure.
    const ASErrorCode code = pd_bench::WithDocument(
        FormFile(), [&](PDDoc doc) { finished = draw_bench::DrawPage(doc, 0, port); });
    if (code || !finished) {
      state.SkipWithError("the page failed to draw");
      return;
    }
  }
  state.counters["forms"] = kPaints;
}
BENCHMARK(BM_PaintFormTenThousandTimes)->Unit(benchmark::kMillisecond);

void BM_GhostscriptNullpage(benchmark::State& state) {
  draw_bench::GhostscriptNullpage(state, FormFile());
}
BENCHMARK(BM_GhostscriptNullpage)->Unit(benchmark::kMillisecond);

}  // namespace
