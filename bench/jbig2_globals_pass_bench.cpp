// The JBIG2Globals pass over a 500-page file whose pages each draw one of two images sharing one
// globals stream (the optimiser's fixture streams), against `qpdf in.pdf out.pdf` on the same
// file (wall time of the program, manual time).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "bench/pd_bench_util.h"
#include "frame/binder/tessel_binding.h"
#include "images/jbig2/jbig2_codec.h"
#include "images/jbig2/pass/jbig2_globals_pass.h"
#include "support/notify/as_notify.h"

namespace {

// Generates a PDF from packed JBIG2 streams and times the globals pass and a plain qpdf rewrite on
// it. Pack turns the fixture file into a map from name to bytes, and File lays the chosen streams
// out as numbered objects, writes the document once and keeps its path for both benchmarks. The
// in-process benchmark needs SetUpDocuments first, as the binder, the notifications and the JBIG2
// filters have to be in place before a document is opened.
constexpr int kPages = 500;

// Streams of the fixture pack by record name.
std::map<std::string, std::string> Pack() {
  std::ifstream in(std::string(JBIG2_FIXTURES) + "/optimizer.pack", std::ios::binary);
  const std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reads a little-endian 32-bit number. The casts to uint8_t matter because char may be signed,
  // and a byte such as 0x80 would otherwise spread ones over the higher bits.
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(d[at])) | uint32_t(uint8_t(d[at + 1])) << 8 |
           uint32_t(uint8_t(d[at + 2])) << 16 | uint32_t(uint8_t(d[at + 3])) << 24;
  };
  std::map<std::string, std::string> out;
  size_t at = 0;
  while (at + 2 <= d.size()) {
    // A record is a 16-bit name length, the name, a 32-bit data length and the data. The loop
    // checks only that the first two bytes are there, so the pack must end on a whole record.
    const size_t n = uint8_t(d[at]) | size_t(uint8_t(d[at + 1])) << 8;
    const std::string name = d.substr(at + 2, n);
    at += 2 + n;
    const uint32_t length = u32(at);
    out[name] = d.substr(at + 4, length);
    at += 4 + length;
    // Each record ends with two 32-bit fields, a third that gives a length, and that many bytes.
    // They are not needed here, but the next record starts after them.
    at += 12 + u32(at + 8);
  }
  return out;
}

// Objects: 1 catalog, 2 pages, 3 globals, 4 and 5 the images, 6 the content; then the pages.
const std::string& File() {
  static const std::string path = [] {
    auto pack = Pack();
    pd_bench::PdfText pdf("%PDF-1.5\n");
    auto stream = [](const std::string& dict, const std::string& data) {
      return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
             "\nendstream";
    };
    std::string kids;
    // The pages are objects 7 to 506, and the same 7 + i is used where they are written below.
    for (int i = 0; i < kPages; ++i) kids += std::to_string(7 + i) + " 0 R ";
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.Object(2, "<< /Type /Pages /Count " + std::to_string(kPages) + " /Kids [" + kids + "] >>");
    pdf.Object(3, stream("", pack["four.globals"]));
    const std::string image = "/Type /XObject /Subtype /Image /Width 40 /Height 16 /ColorSpace "
                              "/DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode /DecodeParms "
                              "<< /JBIG2Globals 3 0 R >>";
    pdf.Object(4, stream(image, pack["four.A"]));
    pdf.Object(5, stream(image, pack["four.B"]));
    pdf.Object(6, stream("", "q 40 0 0 16 10 10 cm /Im0 Do Q\n"));
    // Pages alternate between the two images: page 0 draws object 4, page 1 object 5, page 2
    // object 4 again, so each image is shared by 250 pages.
    for (int i = 0; i < kPages; ++i)
      pdf.Object(7 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 6 0 R "
                        "/Resources << /XObject << /Im0 " + std::to_string(4 + i % 2) +
                            " 0 R >> >> >>");
    return pdf.Finish("jbig2_globals_pass_bench.pdf", "/Root 1 0 R");
  }();
  return path;
}

void SetUpDocuments() {
  pd_bench::SetUp();
  // The process-wide services start once, however often the benchmark function is entered, while
  // pd_bench::SetUp is called each time.
  static const bool started = [] {
    TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1);
    TesselBindStart(&TesselGetProcAddress);
    ASCatchToCode([] { Notify_Init(); });
    JBIG2FiltersInstall();
    return true;
  }();
  (void)started;
}

void BM_PassOverAllPages(benchmark::State& state) {
  SetUpDocuments();
  for (auto _ : state) {
    // The time covers the handling of the document by WithDocument as well as the pass, which sets
    // it against a whole qpdf run.
    const ASErrorCode code = pd_bench::WithDocument(
        File(), [](PDDoc doc) { JBIG2GlobalsOptimizePages(doc, nullptr, 0, 0, true); });
    if (code) {
      state.SkipWithError("the pass failed");
      break;
    }
  }
}
BENCHMARK(BM_PassOverAllPages)->Unit(benchmark::kMillisecond);

void BM_QpdfRewrite(benchmark::State& state) {
  const std::string out = File() + ".qpdf.pdf";
  filter_bench::TimeCommand(state, "qpdf " + File() + " " + out + " > /dev/null 2>&1",
                            "qpdf failed");
  // All runs write to the same name, and the copy is deleted after the last one.
  std::remove(out.c_str());
}
BENCHMARK(BM_QpdfRewrite)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
