// Listing and writing out the images of a 20-page document of 1,000 x 1,000 RGB Flate images
// (3 MB of samples a page) with the library's image lister, against pdfimages -tiff, both writing
// into a memory-backed folder (/dev/shm). Both run as programs, so every time includes a process
// start; images per second are reported.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int kPages = 20;

// The fixture; empty when python3 is missing.
const std::string& ManyImages() {
  static const std::string path = [] {
    const std::string out = "/tmp/lark_image_list_bench.pdf";
    const std::string command = "/usr/bin/python3 " LARK_SOURCE_DIR
                                "/tools/image-list/tests/make_image_list_pdf.py --many " +
                                std::to_string(kPages) + " " + out + " > /dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? out : std::string();
  }();
  return path;
}

void Run(benchmark::State& state, const std::string& command, const std::string& folder) {
  if (ManyImages().empty()) {
    state.SkipWithError("python3 is missing");
    return;
  }
  std::filesystem::create_directories(folder);
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      break;
    }
  }
  std::filesystem::remove_all(folder);
  state.counters["images/s"] =
      benchmark::Counter(static_cast<double>(kPages) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_ImageList(benchmark::State& state) {
  const std::string folder = "/dev/shm/lark_image_list_bench";
  Run(state, std::string(IMAGE_LIST) + " " + ManyImages() + " -d " + folder + " > /dev/null",
      folder);
}
BENCHMARK(BM_ImageList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdfimagesTiff(benchmark::State& state) {
  const std::string folder = "/dev/shm/lark_pdfimages_bench";
  Run(state, "pdfimages -tiff " + ManyImages() + " " + folder + "/img", folder);
}
BENCHMARK(BM_PdfimagesTiff)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
