// Feature detection with every bit, collecting all, over each page of a 5,000-page document whose
// pages share resources (graphics states, a DeviceN space, a form) and draw images of their own
// (JBIG2, JPEG 2000, 16-bit), against pdfimages -list on the same file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/filter_bench_util.h"
#include "bench/pd_bench_util.h"
#include "imaging/enum/pd_features.h"

namespace {

constexpr int kPages = 5000;

// Has to divide kPages, or the pages left over would belong to no node. The 100 nodes take the
// numbers 6 to 105, which must stay below 1000, where the pages begin.
constexpr int kFanOut = 50;

// Catalog 1, page tree 2 over nodes of 50 pages each (6 + n), shared resources 3 with form 4 and
// space function 5; page p is object 1000 + 3p, its contents 1001 + 3p and its image 1002 + 3p.
const std::string& FeaturesFile() {
  static const std::string path = [] {
    std::string pdf = "%PDF-1.5\n";
    std::string table;
    int written = 0;
    // Numbers must come in ascending order, because table gets its entries in the order of the
    // calls.
    auto object = [&](int number, const std::string& body) {
      // After node 105 the next object is 1000, so 106 to 999 become 894 free entries. Without
      // them, the position of each later entry would no longer match its object number.
      while (written + 1 < number) {  // unused numbers are free entries
        table += "0000000000 00001 f\r\n";
        ++written;
      }
      char line[24];
      std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", pdf.size());
      table += line;
      pdf += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
      written = number;
    };
    // Length counts the data alone, without the line end before endstream: "q Q" gives 3.
    auto stream = [&](int number, const std::string& dict, const std::string& data) {
      object(number, "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
                         data + "\nendstream");
    };
    constexpr int kNodes = kPages / kFanOut;
    std::string nodes;
    for (int n = 0; n < kNodes; ++n) nodes += std::to_string(6 + n) + " 0 R ";
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    object(2, "<< /Type /Pages /Kids [" + nodes + "] /Count " + std::to_string(kPages) +
                  " /MediaBox [0 0 612 792] >>");
    // Shared resources that should add no feature: the opacities are 1 and the blend mode is
    // Normal, so G1 brings no transparency. The exact comparison in the benchmark relies on this.
    object(3,
           "<< /ExtGState << /G0 << /LW 1 >> /G1 << /CA 1 /ca 1 /BM /Normal >> >> "
           "/ColorSpace << /N [/DeviceN [/A /B /C] /DeviceCMYK 5 0 R] >> "
           "/Font << /F << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>");
    stream(4, "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources 3 0 R", "q Q");
    object(5, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 1 1 0] /N 1 >>");
    for (int n = 0; n < kNodes; ++n) {
      std::string kids;
      // Node 1 takes pages 50 to 99, which are objects 1150 to 1297 in steps of three. The Parent
      // of a page, 6 + p / kFanOut, has to agree with this split.
      for (int p = n * kFanOut; p < (n + 1) * kFanOut; ++p)
        kids += std::to_string(1000 + 3 * p) + " 0 R ";
      object(6 + n, "<< /Type /Pages /Parent 2 0 R /Kids [" + kids + "] /Count " +
                        std::to_string(kFanOut) + " >>");
    }
    static const char* const kFilters[] = {"/JBIG2Decode", "/JPXDecode", "/FlateDecode"};
    for (int p = 0; p < kPages; ++p) {
      const int page = 1000 + 3 * p;
      object(page, "<< /Type /Page /Parent " + std::to_string(6 + p / kFanOut) + " 0 R /Contents " +
                       std::to_string(page + 1) +
                       " 0 R /Resources << /ExtGState 3 0 R /XObject << /Fm 4 0 R /Im " +
                       std::to_string(page + 2) + " 0 R >> >> >>");
      stream(page + 1, "", "q /Fm Do Q q 10 0 0 10 0 0 cm /Im Do Q");
      // The kinds rotate: 0 is JBIG2 with 1 bit, 1 is JPEG 2000 with 8 bits and 2 is Flate with 16
      // bits. Each image can thus show one of the three expected features.
      const int kind = p % 3;
      // The eight bytes of data are filler and not valid input for the named filter, so the
      // benchmark suits detection from the image dictionary, without decoding.
      stream(page + 2,
             std::string("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace "
                         "/DeviceGray /BitsPerComponent ") +
                 (kind == 2   ? "16"
                  : kind == 0 ? "1"
                              : "8") +
                 " /Filter " + kFilters[kind],
             "xxxxxxxx");
    }
    // The last image is object 15999, so Size comes out as 16000.
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(written + 1) + "\n0000000000 65535 f\r\n" + table;
    pdf += "trailer\n<< /Size " + std::to_string(written + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return filter_bench::WriteTemp("pd_features.pdf", pdf);
  }();
  return path;
}

using pd_bench::SetUp;

void BM_DetectFeaturesOfEveryPage(benchmark::State& state) {
  SetUp();
  // Collects bits over pages, since no single page has all three kinds of image.
  ASUns32 all = 0;
  for (auto _ : state) {
    const ASErrorCode code = ASCatchToCode([&] {
      ASFileSys fs = ASGetDefaultFileSys();
      ASPathName path =
          ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), FeaturesFile().c_str(), nullptr);
      PDDoc doc = nullptr;
      try {
        doc = PDDocOpen(path, fs, nullptr, nullptr, 1);
      } catch (...) {
        ASFileSysReleasePathName(fs, path);
        throw;
      }
      ASFileSysReleasePathName(fs, path);
      try {
        for (ASInt32 i = 0; i < kPages; ++i) {
          // Destroyed at the end of each turn or on unwinding, in both cases before PDDocClose.
          PDPageRef page(doc, i);
          all |= PDPageDetectFeatures(page.Get(), 1, 0xFFF, 0, 1);
        }
      } catch (...) {
        PDDocClose(doc);
        throw;
      }
      PDDocClose(doc);
    });
    // Tests for equality, not just for the presence of the three bits, so a feature reported by
    // mistake, such as transparency from the shared graphics states, fails the run as well.
    if (code != 0 || all != (kPDFeatureJBIG2 | kPDFeatureJPX | kPDFeature16Bit)) {
      state.SkipWithError("the detection failed or found other features");
      return;
    }
  }
  state.counters["pages"] = kPages;
}
BENCHMARK(BM_DetectFeaturesOfEveryPage)->Unit(benchmark::kMillisecond);

void BM_PdfimagesList(benchmark::State& state) {
  // Builds the document if no earlier benchmark has, and does so before TimeCommand starts.
  const std::string command = "pdfimages -list " + FeaturesFile() + " > /dev/null 2>&1";
  filter_bench::TimeCommand(state, command, "pdfimages -list failed");
}
BENCHMARK(BM_PdfimagesList)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
