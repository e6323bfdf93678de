// Fax decode throughput of our filter against Ghostscript's /CCITTFaxDecode on the same data,
// for Group 3 one-dimensional and Group 4 coding. The gs figure is one run's wall time less its
// start-up time, reported as manual time.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "bench/filter_bench_util.h"
#include "support/streams/as_filter_ccitt.h"
#include "support/streams/as_stm_mem.h"

namespace {

// Page draws one fixed bitmap, Encoded turns it into fax data once per coding with our own
// encoder, and both benchmarks decode that data. The benchmark argument k, 0 or -1, picks the
// coding: it reaches our encoder and decoder through Params and Ghostscript as /K. Both rates
// count decoded bytes, 216 * 20000 = 4320000 per iteration, so they compare directly.
constexpr int32_t kColumns = 1728;
constexpr int32_t kRows = 20000;
constexpr size_t kPlainSize = static_cast<size_t>(kColumns / 8) * kRows;

// A page of text-like marks: short black runs whose edges drift from row to row.
std::string Page() {
  std::mt19937 rng(4);
  std::string img(kPlainSize, '\xFF');
  std::vector<int32_t> edges;
  for (int32_t r = 0; r < kRows; ++r) {
    if (r % 40 == 0) {
      edges.clear();
      // Each black run is 1 to 5 pixels wide and the next starts 6 to 35 pixels after its end.
      // With x = 50 and a width of 3 the edges are 50 and 53, and the next run starts between 59
      // and 88.
      for (int32_t x = 40 + rng() % 20; x < kColumns - 60; x += 6 + rng() % 30) {
        edges.push_back(x);
        edges.push_back(x + 1 + static_cast<int32_t>(rng() % 5));
        x = edges.back();
      }
    }
    if (r % 40 < 28) {
      for (size_t i = 0; i + 1 < edges.size(); i += 2) {
        for (int32_t x = edges[i]; x < edges[i + 1]; ++x) {
          img[static_cast<size_t>(r) * (kColumns / 8) + x / 8] &=
              static_cast<char>(~(0x80 >> (x % 8)));
        }
        // Only the left edge drifts, by at most one pixel a row. Over the 28 inked rows it cannot
        // get below 40 - 28 = 12, so x stays inside the row; a left edge that reaches the right
        // one draws nothing.
        if (rng() % 4 == 0) edges[i] += static_cast<int32_t>(rng() % 3) - 1;
      }
    }
  }
  return img;
}

ASCCITTParams Params(int32_t k) {
  ASCCITTParams p{};
  p.columns = kColumns;
  p.k = k;
  p.endOfBlock = 1;
  return p;
}

const std::string& Encoded(int32_t k) {
  static std::string cache[2];
  std::string& data = cache[k < 0 ? 1 : 0];
  if (data.empty()) {
    // Needed here because the Ghostscript benchmark does not set up the thread before it calls.
    filter_bench::SetUpThread();
    const std::string img = Page();
    data.assign(img.size() * 2, '\0');
    ASStm sink = ASStmOpenOnMemory(data.data(), static_cast<int32_t>(data.size()), 0);
    const ASCCITTParams p = Params(k);
    ASStm enc = CCITTFaxEncodeFilterOpen(sink, &p, nullptr, nullptr);
    ASStmWrite(img.data(), 1, static_cast<uint32_t>(img.size()), enc);
    ASStmClose(enc);
    // Taken after the encoder closes, so that whatever it writes on closing counts, and while the
    // sink is still open.
    data.resize(static_cast<size_t>(ASStmTell(sink)));
    ASStmClose(sink);
  }
  return data;
}

void CCITTDecodeFilter(benchmark::State& state) {
  filter_bench::SetUpThread();
  const int32_t k = static_cast<int32_t>(state.range(0));
  std::string in = Encoded(k);
  const ASCCITTParams p = Params(k);
  std::string out(1 << 16, '\0');
  for (auto _ : state) {
    ASStm src = ASStmOpenOnMemory(in.data(), static_cast<int32_t>(in.size()), 1);
    ASStm dec = CCITTFaxDecodeFilterOpen(src, &p, nullptr, nullptr);
    size_t total = 0;
    for (uint32_t n; (n = ASStmRead(out.data(), 1, 1 << 16, dec)) > 0;) total += n;
    ASStmClose(dec);
    ASStmClose(src);
    if (total != kPlainSize) state.SkipWithError("wrong length");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPlainSize));
}

void CCITTDecodeGhostscript(benchmark::State& state) {
  const int32_t k = static_cast<int32_t>(state.range(0));
  const std::string path = filter_bench::WriteTemp("fax.bin", Encoded(k));
  // EndOfBlock is left to its default of true, which matches Params.
  const std::string dict =
      "<< /K " + std::to_string(k) + " /Columns " + std::to_string(kColumns) + " >>";
  const double startup = filter_bench::TimeGs("", "", "");
  for (auto _ : state) {
    const double t = filter_bench::TimeGs("/CCITTFaxDecode", dict, path);
    if (t < 0 || startup < 0) {
      state.SkipWithError("gs failed");
      break;
    }
    // A run no longer than the start-up would give a zero or negative time, so one microsecond is
    // reported instead.
    state.SetIterationTime(t > startup ? t - startup : 1e-6);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPlainSize));
}

}  // namespace

BENCHMARK(CCITTDecodeFilter)->Arg(0)->Arg(-1)->Unit(benchmark::kMillisecond);
BENCHMARK(CCITTDecodeGhostscript)
    ->Arg(0)
    ->Arg(-1)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
