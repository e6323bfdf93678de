// JPEG encoding speed and size of the DCT encode filter on a 4096 x 4096 RGB picture against
// libjpeg-turbo in-process (the same pixels into memory) and cjpeg writing to /dev/null, and
// transcoding of a progressive file against jpegtran -optimize. Megapixels per second, and the
// bytes written as a counter.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/filter_bench_util.h"
#include "images/jpeg/dct_codec.h"
#include "images/jpeg/tests/libjpeg_writer.h"
#include "support/streams/as_stm_mem.h"
#include "support/streams/as_stm_proc.h"

namespace {

// Times encoding of one generated RGB picture, and transcoding of a progressive JPEG made from it,
// by our filters, by libjpeg and by command-line tools. Pixels and Progressive build their data
// once on first use and keep it, and the benchmarks fetch it before timing starts. Our encoders
// write into a stream whose callback only adds up byte counts, while the libjpeg route fills a
// memory buffer. All of them report through SetPixels, which relies on every picture being kSide
// by kSide.
constexpr int kSide = 4096;

const std::string& Pixels() {
  static const std::string pixels = [] {
    // Samples are interleaved from the top row down, 4096 x 4096 x 3 = 50,331,648 bytes, with
    // sample (x, y, c) at (y * kSide + x) * 3 + c. Progressive and the libjpeg row pointers depend
    // on this layout.
    std::string p(static_cast<size_t>(kSide) * kSide * 3, '\0');
    uint32_t seed = 1;
    size_t i = 0;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        for (int c = 0; c < 3; ++c) {
          seed = seed * 1103515245u + 12345u;
          const int v = ((x * (c + 1)) ^ (y * 3)) % 200 + static_cast<int>((seed >> 16) % 32) +
                        ((x / 64 + y / 48) % 2) * 20;
          p[i++] = static_cast<char>(v > 255 ? 255 : v);
        }
      }
    }
    return p;
  }();
  return pixels;
}

const std::string& Progressive() {
  static const std::string file = [] {
    const std::string& p = Pixels();
    return jpegtest::LibjpegWrite(
        jpegtest::LibjpegImage{kSide, kSide, 3, JCS_RGB, JCS_UNKNOWN, 85, true},
        [&](int x, int y, int c) {
          // The cast matters where char is signed: a sample of 250 is stored as -6 and would
          // otherwise reach the writer as a negative int.
          return static_cast<uint8_t>(p[(static_cast<size_t>(y) * kSide + x) * 3 + c]);
        });
  }();
  return file;
}

// The library's start installs the filters; nothing else here pulls their object in.
void SetUp() {
  filter_bench::SetUpThread();
  DCTFiltersInstall();
}

// Discards the data and keeps its length; data must point to a uint64_t that outlives the stream.
void Count(const uint8_t*, int32_t count, void* data) { *static_cast<uint64_t*>(data) += count; }

void SetPixels(benchmark::State& state, uint64_t bytes) {
  state.counters["MPix/s"] = benchmark::Counter(double(kSide) * kSide / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
  // This is the size of one output file, not a sum over iterations; the command benchmarks pass 0
  // because their output is not measured.
  state.counters["bytes"] = static_cast<double>(bytes);
}

// Arguments: method (0 baseline, 2 progressive).
void Ours(benchmark::State& state) {
  SetUp();
  const std::string& pixels = Pixels();
  uint64_t bytes = 0;
  for (auto _ : state) {
    // Reset on each pass so that the total left after the loop belongs to the last file alone.
    bytes = 0;
    ASStm out = ASStmOpenOnWriteProc(Count, nullptr, &bytes);
    DCTEncodeParams p{};
    p.columns = kSide;
    p.rows = kSide;
    p.colors = 3;
    p.colorTransform = 1;
    p.qFactor = 0.5f;
    // Sampling of 2 x 2 against 1 x 1 stores the second and third components at half size each
    // way, 2048 x 2048 samples for this picture.
    p.hSamples[0] = p.vSamples[0] = 2;
    p.hSamples[1] = p.vSamples[1] = p.hSamples[2] = p.vSamples[2] = 1;
    p.method = static_cast<uint8_t>(state.range(0));
    ASStm f = DCTEncodeFilterOpen(out, &p, nullptr, nullptr);
    // The tests run in order, so nothing is written to a null filter, and the close is part of the
    // timed encode because it can fail too.
    if (f == nullptr ||
        ASStmWrite(pixels.data(), 1, static_cast<uint32_t>(pixels.size()), f) != pixels.size() ||
        ASStmClose(f) != 0) {
      state.SkipWithError("encode failed");
    }
    ASStmClose(out);
  }
  SetPixels(state, bytes);
}

void LibjpegInProcess(benchmark::State& state) {
  const std::string& pixels = Pixels();
  uint64_t bytes = 0;
  for (auto _ : state) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Given a null buffer, libjpeg allocates one itself and stores its address and final size here
    // by jpeg_finish_compress; the caller has to free it.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = kSide;
    cinfo.image_height = kSide;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Defaults depend on in_color_space, so that is set first; quality and progression come
    // afterwards because this call would overwrite them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 75, TRUE);
    if (state.range(0) == 2) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row[1] = {reinterpret_cast<JSAMPLE*>(const_cast<char*>(pixels.data())) +
                         static_cast<size_t>(cinfo.next_scanline) * kSide * 3};
      jpeg_write_scanlines(&cinfo, row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    bytes = size;
    free(buffer);
  }
  SetPixels(state, bytes);
}

void Cjpeg(benchmark::State& state) {
  // The binary PPM header is followed directly by the raw samples, which Pixels already holds in
  // PPM order.
  std::string ppm = "P6\n" + std::to_string(kSide) + " " + std::to_string(kSide) + "\n255\n";
  ppm += Pixels();
  const std::string path = filter_bench::WriteTemp("encode.ppm", ppm);
  const std::string command = std::string("cjpeg ") + (state.range(0) == 2 ? "-progressive " : "") +
                              "-outfile /dev/null " + path;
  filter_bench::TimeCommand(state, command, "cjpeg failed");
  std::remove(path.c_str());
  SetPixels(state, 0);
}

void OursTranscode(benchmark::State& state) {
  SetUp();
  std::string data = Progressive();
  uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    ASStm in = ASStmOpenOnMemory(data.data(), static_cast<int32_t>(data.size()), 1);
    ASStm out = ASStmOpenOnWriteProc(Count, nullptr, &bytes);
    DCTEncodeParams p{};
    ASStm decoder = DCTConvertOpen(in, nullptr, 0x3FFF, &p, nullptr, nullptr);
    // Set after DCTConvertOpen, which also receives p, so that these values are in place when
    // DCTConvertRun reads it.
    p.method = 0;
    p.optimize = 1;
    if (decoder == nullptr || DCTConvertRun(decoder, out, &p, nullptr, nullptr) != 0) {
      state.SkipWithError("transcoding failed");
    }
    ASStmClose(out);
    ASStmClose(in);
  }
  SetPixels(state, bytes);
}

void JpegtranOptimize(benchmark::State& state) {
  const std::string path = filter_bench::WriteTemp("transcode.jpg", Progressive());
  // Without -progressive, jpegtran writes a sequential file, the counterpart of method 0 with
  // optimize set above.
  const std::string command = "jpegtran -optimize -outfile /dev/null " + path;
  filter_bench::TimeCommand(state, command, "jpegtran failed");
  std::remove(path.c_str());
  SetPixels(state, 0);
}

BENCHMARK(Ours)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(LibjpegInProcess)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(Cjpeg)->Arg(0)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(OursTranscode)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegtranOptimize)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
