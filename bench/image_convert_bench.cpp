// 16-bit RGB to 8-bit through the image data converter, in bands as the producers read them,
// against one Little CMS transform over the same samples.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <vector>

#include "frame/binder/tessel_binding.h"
#include "frame/hueko/hueko_binding.h"
#include "images/model/image_converters.h"
#include "platform/hueko/hueko.h"
#include "support/core/as_thread.h"

namespace {

constexpr int32_t kSide = 4000;
constexpr int32_t kBandRows = 64;

// Samples of a smooth gradient, stored big-endian as in PDF data.
std::vector<uint8_t> Image() {
  std::vector<uint8_t> data(size_t{kSide} * kSide * 6);
  size_t at = 0;
  for (int32_t y = 0; y < kSide; ++y)
    for (int32_t x = 0; x < kSide; ++x)
      for (uint32_t v : {uint32_t(x * 16), uint32_t(y * 16), uint32_t((x + y) * 8)}) {
        data[at++] = static_cast<uint8_t>(v >> 8);
        data[at++] = static_cast<uint8_t>(v);
      }
  return data;
}

// A thread with the support layer, the binder and the colour engine stand-in, for the process.
void StartOnce() {
  static const bool started = [] {
    ASTlsInit();
    ASThreadContextCreate();
    ASSupportInit(0);
    TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1);
    TesselBindStart(&TesselGetProcAddress);
    HuekoStart(&TesselGetProcAddress, 0);
    return true;
  }();
  (void)started;
}

// state.range(0): 0 for stored (big-endian) samples, swapped in place first; 1 for native ones.
void BM_MetaImageConverterBands(benchmark::State& state) {
  StartOnce();
  std::vector<uint8_t> source = Image();
  std::vector<uint8_t> out(size_t{kSide} * kSide * 3);
  const CHuekoProfile rgb = CHuekoProfile::FromDescription("sRGB IEC61966-2.1");
  const uint8_t depths[3] = {16, 16, 16};
  MetaImageConverter meta(rgb.Get(), rgb.Get(), depths, 3, 16);
  const size_t bandIn = size_t{kSide} * kBandRows * 6;
  const size_t bandOut = size_t{kSide} * kBandRows * 3;
  for (auto _ : state) {
    for (int32_t row = 0; row < kSide; row += kBandRows) {
      const int32_t rows = std::min(kBandRows, kSide - row);
      const size_t band = static_cast<size_t>(row / kBandRows);
      // Stored samples are swapped in place on each pass, as a producer's fresh band would be.
      meta.Convert(source.data() + band * bandIn, out.data() + band * bandOut, kSide * rows,
                   static_cast<int32_t>(state.range(0)));
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
}
BENCHMARK(BM_MetaImageConverterBands)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LittleCMSOneTransform(benchmark::State& state) {
  std::vector<uint8_t> source = Image();
  std::vector<uint8_t> out(size_t{kSide} * kSide * 3);
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t =
      cmsCreateTransform(srgb, TYPE_RGB_16, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  for (auto _ : state) {
    cmsDoTransform(t, source.data(), out.data(), static_cast<cmsUInt32Number>(kSide) * kSide);
    benchmark::DoNotOptimize(out.data());
  }
  cmsDeleteTransform(t);
  cmsCloseProfile(srgb);
  state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
}
BENCHMARK(BM_LittleCMSOneTransform)->Unit(benchmark::kMillisecond);

}  // namespace
