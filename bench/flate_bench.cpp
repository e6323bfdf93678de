// Flate decode and encode through the filter stack against raw zlib on the same data.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <string>

#include "bench/filter_bench_util.h"
#include "support/streams/as_filter_flate.h"
#include "support/streams/as_stm_mem.h"

namespace {

// 8 MB of text-like bytes: runs and repeated words, compressing about 4:1.
const std::string& Plain() {
  // The text is built once, on the first call, and kept for the process. The benchmarks here reach
  // it before their timed loops, so generating it is not measured.
  static const std::string data = [] {
    // The seed is fixed and the raw generator output is used with %, not a library distribution,
    // so the same bytes come out on each run.
    std::mt19937 rng(1);
    const char* words[] = {"stream ",       "endobj ",    "0 0 612 792 re ",
                           "BT /F1 12 Tf ", "ET\n",       "q 1 0 0 1 72 720 cm ",
                           "Q\n",           "(Hello) Tj "};
    std::string s;
    // The last round may overshoot 8 MB by up to 20 bytes (a 20-byte word plus a random byte), so
    // sizes are taken from Plain().size().
    while (s.size() < (8u << 20)) {
      s += words[rng() % 8];
      // About one word in four is followed by a random byte, which breaks up the repeats that
      // would otherwise compress much further.
      if (rng() % 4 == 0) s.push_back(static_cast<char>(rng()));
    }
    return s;
  }();
  return data;
}

const std::string& Compressed() {
  static const std::string data = [] {
    const std::string& plain = Plain();
    // n goes into compress2 as the capacity and comes back as the length written. compressBound
    // gives the worst case, so the output fits.
    uLongf n = compressBound(plain.size());
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n,
              reinterpret_cast<const Bytef*>(plain.data()), plain.size(), 6);
    // Without this cut the unused end of the buffer would follow the stream as zero bytes.
    out.resize(n);
    return out;
  }();
  return data;
}

void FlateDecodeFilter(benchmark::State& state) {
  filter_bench::SetUpThread();
  std::string in = Compressed();
  std::string out(1 << 16, '\0');
  for (auto _ : state) {
    ASStm src = ASStmOpenOnMemory(in.data(), static_cast<int32_t>(in.size()), 1);
    ASStm dec = FlateDecodeFilterOpen(src, nullptr, nullptr, nullptr);
    size_t total = 0;
    // Items are one byte long, so each read returns a byte count, and 0 ends the loop. The 64 KB
    // buffer is overwritten each time.
    for (uint32_t n; (n = ASStmRead(out.data(), 1, 1 << 16, dec)) > 0;) total += n;
    // The filter goes first because it reads from src.
    ASStmClose(dec);
    ASStmClose(src);
    benchmark::DoNotOptimize(total);
  }
  // Throughput counts uncompressed bytes in both directions, which makes the filter and raw
  // figures comparable.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Plain().size()));
}

void FlateDecodeRawZlib(benchmark::State& state) {
  const std::string& in = Compressed();
  std::string out(1 << 16, '\0');
  for (auto _ : state) {
    // Zeroing sets zalloc, zfree and opaque to Z_NULL, which selects zlib's default allocator.
    z_stream z{};
    inflateInit(&z);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    size_t total = 0;
    int r;
    // inflate returns Z_OK while there is more to do and Z_STREAM_END at the end. A last round
    // that leaves avail_out at 60000 adds 65536 - 60000 = 5536 bytes.
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = 1 << 16;
      r = inflate(&z, Z_NO_FLUSH);
      total += (1 << 16) - z.avail_out;
    } while (r == Z_OK);
    inflateEnd(&z);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Plain().size()));
}

void FlateEncodeFilter(benchmark::State& state) {
  filter_bench::SetUpThread();
  const std::string& in = Plain();
  std::string out(in.size() + (1 << 20), '\0');
  for (auto _ : state) {
    ASStm sink = ASStmOpenOnMemory(out.data(), static_cast<int32_t>(out.size()), 0);
    ASStm enc = FlateEncodeFilterOpenDefault(sink, 0);
    ASStmWrite(in.data(), 1, static_cast<uint32_t>(in.size()), enc);
    ASStmClose(enc);
    // The position is read between the two closes: after enc, so that anything it writes while
    // closing is counted, and before sink is gone.
    benchmark::DoNotOptimize(ASStmTell(sink));
    ASStmClose(sink);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// zlib with the encoder's own settings for Effort 6 (window 12, memory level 5).
void FlateEncodeRawZlib(benchmark::State& state) {
  const std::string& in = Plain();
  std::string out(in.size() + (1 << 20), '\0');
  const ASFlateWindow w = ASFlateWindowForLevel(6);
  for (auto _ : state) {
    z_stream z{};
    deflateInit2(&z, w.level, Z_DEFLATED, w.windowBits, w.memLevel, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // One Z_FINISH call does the whole job because all input is present and out is larger than the
    // input.
    deflate(&z, Z_FINISH);
    benchmark::DoNotOptimize(z.total_out);
    deflateEnd(&z);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

}  // namespace

BENCHMARK(FlateDecodeFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(FlateDecodeRawZlib)->Unit(benchmark::kMillisecond);
BENCHMARK(FlateEncodeFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(FlateEncodeRawZlib)->Unit(benchmark::kMillisecond);
