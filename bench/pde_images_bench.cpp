// The editing layer's image data: the 8-bit samples of a 4,000 x 4,000 16-bit RGB image XObject
// (96 MB of samples, stored unfiltered) read with PDEImageGetData, against pdfimages writing the
// same image into a memory-backed folder (/dev/shm); megabytes of samples per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/pde_bench_util.h"
#include "editing/images/pde_image.h"

namespace {

// Writes a PDF with one large image by hand, then times getting the samples out of it, once
// through the editing layer and once through a command-line tool. DeepImageFile creates the file
// on its first call and returns an empty path if writing failed, which both benchmarks test before
// their loops. Both rates are based on kSamples, the stored size, so they can be compared
// directly.
constexpr int kSide = 4000;
// Three components of two bytes make 6 bytes a pixel, 96,000,000 bytes in all.
constexpr size_t kSamples = size_t{kSide} * kSide * 6;

// The fixture file, written once.
const std::string& DeepImageFile() {
  static const std::string path = [] {
    const std::string out = "/tmp/lark_pde_images_bench.pdf";
    std::ofstream file(out, std::ios::binary);
    std::vector<size_t> offsets;
    // The object number is the count of offsets so far, so calls must follow number order, and the
    // offset is taken before the header is written. The first object starts at 9, just after the
    // version line.
    auto object = [&](const std::string& text) {
      offsets.push_back(static_cast<size_t>(file.tellp()));
      file << offsets.size() << " 0 obj\n" << text << "\nendobj\n";
    };
    file << "%PDF-1.5\n";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R "
           "/Resources << /XObject << /Im0 5 0 R >> >> >>");
    object("<< /Length 30 >>\nstream\nq 400 0 0 400 0 0 cm /Im0 Do Q\nendstream");
    // Object 5 is streamed row by row instead of being built as one string, so its offset is
    // recorded by hand, in fifth place.
    offsets.push_back(static_cast<size_t>(file.tellp()));
    file << "5 0 obj\n<< /Type /XObject /Subtype /Image /Width " << kSide << " /Height " << kSide
         << " /BitsPerComponent 16 /ColorSpace /DeviceRGB /Length " << kSamples
         << " >>\nstream\n";
    std::string row(size_t{kSide} * 6, '\0');
    for (int y = 0; y < kSide; ++y) {
      // Bytes rise by 7 along a row and by 1 from row to row: row 0 starts 0, 7, 14 and row 1
      // starts 1, 8, 15.
      for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<char>((i * 7 + y) & 0xFF);
      file << row;
    }
    file << "\nendstream\nendobj\n";
    const size_t xref = static_cast<size_t>(file.tellp());
    file << "xref\n0 6\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
      char line[32];
      // A cross-reference entry must be exactly 20 bytes, which the padded offset and the space
      // before the newline ensure.
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
      file << line;
    }
    file << "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" << xref << "\n%%EOF\n";
    return file ? out : std::string();
  }();
  return path;
}

void BM_ImageGetDataDeep(benchmark::State& state) {
  pde_bench::StartLayer();
  if (DeepImageFile().empty()) {
    state.SkipWithError("the fixture could not be written");
    return;
  }
  // One byte per 16-bit sample, so half the stored size: 48,000,000 bytes.
  std::vector<ASUns8> out(kSamples / 2);
  for (auto _ : state) {
    const ASErrorCode code = pd_bench::WithDocument(DeepImageFile(), [&](PDDoc doc) {
      // The image is fetched by its object number, so the page's content is not read here.
      const CosObj stream = CosDocGetObjByFileNumber(PDDocGetCosDoc(doc), 5);
      PDEImage image = PDEImageCreateFromXObject(stream, &kPDEIdentity, nullptr, nullptr);
      try {
        PDEImageGetData(image, out.data());
      } catch (...) {
        PDERelease(image);
        throw;
      }
      PDERelease(image);
    });
    if (code) state.SkipWithError("reading failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSamples));
}
BENCHMARK(BM_ImageGetDataDeep)->Unit(benchmark::kMillisecond);

void BM_PdfimagesDeep(benchmark::State& state) {
  if (DeepImageFile().empty()) {
    state.SkipWithError("the fixture could not be written");
    return;
  }
  const std::string folder = "/dev/shm/lark_pde_images_bench";
  std::filesystem::create_directories(folder);
  const std::string command =
      "pdfimages " + DeepImageFile() + " " + folder + "/im > /dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("pdfimages failed");
      break;
    }
  }
  std::filesystem::remove_all(folder);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSamples));
}
BENCHMARK(BM_PdfimagesDeep)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
