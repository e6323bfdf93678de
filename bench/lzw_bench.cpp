// LZW decode throughput of our filter against Ghostscript's /LZWDecode on the same data. The gs
// figure is one run's wall time less its start-up time, reported as manual time.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "bench/filter_bench_util.h"
#include "support/streams/as_filter_lzw.h"
#include "support/streams/as_stm_mem.h"

namespace {

constexpr size_t kPlainSize = 16u << 20;

// The stream is encoded on the first call and kept, so both benchmarks decode the same bytes. The
// thread is set up in here because the Ghostscript benchmark, which does no set-up of its own, may
// be the first caller.
const std::string& Encoded() {
  static const std::string data = [] {
    filter_bench::SetUpThread();
    std::mt19937 rng(3);
    std::string plain(kPlainSize, '\0');
    // Short repeats over a small alphabet, as in typical image and text streams.
    for (size_t i = 0; i < plain.size(); ++i) {
      // The copy distance is 1 to 64 bytes, so the test on i keeps the index from going below
      // zero. The remaining bytes are one of the 12 letters a to l.
      plain[i] = static_cast<char>(i > 64 && rng() % 3 == 0 ? plain[i - 1 - rng() % 64]
                                                            : 'a' + rng() % 12);
    }
    // The sink cannot grow. LZW codes have at most 12 bits, so even one code per byte adds about
    // half, and twice the input is enough.
    std::string out(plain.size() * 2, '\0');
    ASStm sink = ASStmOpenOnMemory(out.data(), static_cast<int32_t>(out.size()), 0);
    ASStm enc = LZWEncodeFilterOpenDefault(sink, 0);
    ASStmWrite(plain.data(), 1, static_cast<uint32_t>(plain.size()), enc);
    // Closing the encoder first writes out its last codes, so the position read from the sink next
    // is the full encoded length.
    ASStmClose(enc);
    out.resize(static_cast<size_t>(ASStmTell(sink)));
    ASStmClose(sink);
    return out;
  }();
  return data;
}

void LZWDecodeFilter(benchmark::State& state) {
  filter_bench::SetUpThread();
  std::string in = Encoded();
  std::string out(1 << 16, '\0');
  for (auto _ : state) {
    ASStm src = ASStmOpenOnMemory(in.data(), static_cast<int32_t>(in.size()), 1);
    ASStm dec = LZWDecodeFilterOpen(src, nullptr, nullptr, nullptr);
    size_t total = 0;
    for (uint32_t n; (n = ASStmRead(out.data(), 1, 1 << 16, dec)) > 0;) total += n;
    ASStmClose(dec);
    ASStmClose(src);
    if (total != kPlainSize) state.SkipWithError("wrong length");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPlainSize));
}

void LZWDecodeGhostscript(benchmark::State& state) {
  const std::string path = filter_bench::WriteTemp("lzw.bin", Encoded());
  // With empty arguments this run times start-up alone; a negative result means failure and is
  // tested in the loop.
  const double startup = filter_bench::TimeGs("", "", "");
  for (auto _ : state) {
    const double t = filter_bench::TimeGs("/LZWDecode", "<< /EarlyChange 1 >>", path);
    if (t < 0 || startup < 0) {
      state.SkipWithError("gs failed");
      break;
    }
    // A run timed no longer than start-up, say 0.050 s against 0.052 s, counts as 1e-6 s, so the
    // reported time stays positive.
    state.SetIterationTime(t > startup ? t - startup : 1e-6);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPlainSize));
}

}  // namespace

BENCHMARK(LZWDecodeFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(LZWDecodeGhostscript)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
