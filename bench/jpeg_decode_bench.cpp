// JPEG decoding speed of our codec (plain and SSE2 transforms) against libjpeg-turbo in-process
// (the same bytes from memory) and djpeg writing to /dev/null, in megapixels per second.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/filter_bench_util.h"
#include "images/jpeg/dct_codec.h"
#include "images/jpeg/tests/libjpeg_writer.h"
#include "support/streams/as_stm_mem.h"

namespace {

// Times full decodes of three synthetic JPEG pictures by three routes. Encode builds the pictures
// from a fixed formula and Fixture keeps them for the life of the process, so each benchmark
// fetches its bytes before its timed loop and the routes share the same data. The first benchmark
// argument picks the fixture, its label and its pixel count, so the order must agree in Fixture,
// kNames and SetPixels.
std::string Encode(int width, int height, int components, bool progressive) {
  uint32_t seed = 1;
  return jpegtest::LibjpegWrite(
      jpegtest::LibjpegImage{width, height, components, components == 1 ? JCS_GRAYSCALE : JCS_RGB,
                             JCS_UNKNOWN, 85, progressive},
      [&](int x, int y, int c) {
        seed = seed * 1103515245u + 12345u;
        // At x = 70, y = 10, c = 1 the pattern gives (140 ^ 30) % 200 = 146, the block term adds
        // 20 because 70 / 64 + 10 / 48 is odd, and the noise adds 0 to 31.
        const int v = ((x * (c + 1)) ^ (y * 3)) % 200 + static_cast<int>((seed >> 16) % 32) +
                      ((x / 64 + y / 48) % 2) * 20;
        return v > 255 ? 255 : v;
      });
}

const std::string& Fixture(int which) {
  // The first call encodes all three pictures, whichever is asked for; the index must be 0 to 2.
  static const std::string files[3] = {Encode(4096, 4096, 3, false), Encode(4096, 4096, 3, true),
                                       Encode(2048, 2048, 1, false)};
  return files[which];
}
const char* const kNames[3] = {"baseline420", "progressive420", "gray"};

const ASStmProcs* BenchProcs() {
  static const ASStmProcs procs = [] {
    ASStmProcs p = kASStmClosedProcs;
    p.name = "!DCTBench";
    return p;
  }();
  return &procs;
}

void SetPixels(benchmark::State& state, int which) {
  const double pixels = which == 2 ? 2048.0 * 2048 : 4096.0 * 4096;
  // The library multiplies this kind of rate by the iteration count and divides by the time: 16.78
  // million pixels at 100 ms an iteration give about 168 MPix/s.
  state.counters["MPix/s"] =
      benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(kNames[which]);
}

void Ours(benchmark::State& state) {
  filter_bench::SetUpThread();
  const int which = static_cast<int>(state.range(0));
  DCTSetForcePlain(state.range(1) == 0 ? 1 : 0);
  std::string data = Fixture(which);
  for (auto _ : state) {
    ASStm source = ASStmOpenOnMemory(data.data(), static_cast<int32_t>(data.size()), 1);
    DCTDecodeParams params{};
    params.colorTransform = kDCTTransformNotGiven;
    params.upsample = -3;
    DCTCodec* c = DCTDecoderNew(BenchProcs(), source, &params, nullptr, nullptr);
    const ASErrorCode e = ASCatchToCode([&] {
      // Steps run until one returns nonzero, and only then are rows pulled; e covers both loops.
      while (DCTDecodeStep(c) == 0) {
      }
      while (DCTDecodeNextRow(c) == 0) benchmark::DoNotOptimize(c->rowBuffer[0]);
    });
    if (e != 0) state.SkipWithError("decode failed");
    DCTCodecFree(c);
    ASStmClose(source);
  }
  // The switch is set outside this function's own state, so it is put back for whatever runs next.
  DCTSetForcePlain(0);
  SetPixels(state, which);
}

void LibjpegInProcess(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const std::string& data = Fixture(which);
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    // The output size is known once jpeg_start_decompress has run, so the row is sized here: 4096
    // x 3 = 12288 bytes for a colour fixture.
    std::vector<JSAMPLE> row(static_cast<size_t>(cinfo.output_width) * cinfo.output_components);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW rows[1] = {row.data()};
      jpeg_read_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(row[0]);
  }
  SetPixels(state, which);
}

void Djpeg(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const std::string path =
      filter_bench::WriteTemp(std::string(kNames[which]) + ".jpg", Fixture(which));
  const std::string command = "djpeg -outfile /dev/null " + path;
  filter_bench::TimeCommand(state, command, "djpeg failed");
  std::remove(path.c_str());
  SetPixels(state, which);
}

// Arguments: fixture (0 baseline 4:2:0, 1 progressive 4:2:0, 2 gray), transform (0 plain, 1 SSE2).
BENCHMARK(Ours)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(LibjpegInProcess)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(Djpeg)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
