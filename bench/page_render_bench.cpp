// Rendering every page of a 100-page file of fills, strokes, dashes, clips, forms and shadings
// into RGB memory at 150 dpi through the memory entry, against pdftoppm rendering the same file
// at 150 dpi.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/draw_bench_util.h"
#include "imaging/draw/pd_page_draw_ports.h"

namespace {

constexpr int kPages = 100;
// Page space has 72 points to the inch, so 150 dpi is about 2.083 pixels per point and a 200-point
// side becomes about 416.7 pixels.
constexpr float kScale = 150.0f / 72.0f;

// The file the project's fixture script writes; empty when python3 is missing.
const std::string& PagesFile() {
  static const std::string path = [] {
    const std::string out = "/tmp/lark_page_render_bench.pdf";
    const std::string command = "python3 " LARK_SOURCE_DIR
                                "/imaging/tests/make_render_fixtures.py --pages " +
                                std::to_string(kPages) + " " + out + " > /dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? out : std::string();
  }();
  return path;
}

// Every page is 200 x 200 points.
void RenderEveryPage(PDDoc doc, std::vector<uint8_t>& buffer, ASInt32* drawn) {
  const ASInt32 count = PDDocGetNumPages(doc);
  const float side = 200 * kScale;
  PDPageDrawToMemoryParams p{};
  p.size = sizeof p;
  p.colorSpace = ASAtomFromString("DeviceRGB");
  p.bitsPerComponent = 8;
  // The negative vertical scale turns the page over for rows that run from the top down: y = 200
  // maps to 0 and y = 0 to the full side.
  p.matrix = ASRealMatrix{kScale, 0, 0, -kScale, 0, side};
  p.destRect[1] = side;
  p.destRect[2] = side;
  for (ASInt32 i = 0; i < count; ++i) {
    PDPageRef page(doc, i);
    // With no buffer the call only returns the size needed. The pointer has to be cleared for each
    // page, since the previous one left it set.
    p.buffer = nullptr;
    const ASUns32 size = PDPageDrawToMemory(page.Get(), CosNewNull(), &p, nullptr);
    // Filling with 0xFF gives each page a white ground instead of the previous page's pixels. The
    // vector may reallocate here, so its address is taken afterwards; reusing it across pages
    // spares most allocations.
    buffer.assign(size, 0xFF);
    p.buffer = buffer.data();
    p.bufferSize = size;
    PDPageDrawToMemory(page.Get(), CosNewNull(), &p, nullptr);
    ++*drawn;
  }
}

void BM_RenderEveryPage(benchmark::State& state) {
  draw_bench::SetUp();
  if (PagesFile().empty()) {
    state.SkipWithError("python3 missing");
    return;
  }
  std::vector<uint8_t> buffer;
  ASInt32 drawn = 0;
  for (auto _ : state) {
    // Starting from zero each time lets the check below compare a single pass with kPages.
    drawn = 0;
    const ASErrorCode code = pd_bench::WithDocument(
        PagesFile(), [&](PDDoc doc) { RenderEveryPage(doc, buffer, &drawn); });
    if (code || drawn != kPages) {
      state.SkipWithError("a page failed to render");
      return;
    }
  }
  state.counters["pages"] = drawn;
}
BENCHMARK(BM_RenderEveryPage)->Unit(benchmark::kMillisecond);

void BM_Pdftoppm(benchmark::State& state) {
  if (PagesFile().empty()) {
    state.SkipWithError("the file is missing");
    return;
  }
  const std::string command =
      "pdftoppm -r 150 " + PagesFile() + " /tmp/lark_page_render_bench_out > /dev/null 2>&1";
  for (auto _ : state) {
    // The shell also returns a non-zero status when the program is not found, so this covers both
    // cases.
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("pdftoppm failed or is missing");
      return;
    }
  }
  // pdftoppm writes one image per page under the given prefix, hence the wildcard.
  std::system("rm -f /tmp/lark_page_render_bench_out*");
}
BENCHMARK(BM_Pdftoppm)->Unit(benchmark::kMillisecond);

}  // namespace
