// Converting a 20-page document of 2000 x 2000 RGB Flate images (one image a page) into level 2
// and level 3 PostScript jobs with the library's conversion tool, against pdftops -level2 and
// -level3 on the same file. Both run as programs, so both times include a process start.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "convert_bench_util.h"

namespace {

// Python writes a PDF once per process, then an outside converter is run on it in each timed
// iteration. Both benchmarks take the PostScript level from their Arg, build a command line and
// hand it to Convert, which checks the PDF, times the runs, reports the size of the job and
// deletes it. The PDF path is cached in a static, so its cost stays out of the loops.
constexpr int kPages = 20;
constexpr int kSide = 2000;

// The page number alters only the red bytes, and a row is rotated by (y * 3) % 300 bytes, a whole
// number of pixels: row 1 shifts by one pixel, row 100 by none. An image is 2000 * 2000 * 3 =
// 12,000,000 bytes before compression. The matrix centres it: (612 - 500) / 2 = 56 and (792 - 500)
// / 2 = 146.
const char kFixture[] = R"(import sys, zlib
sys.path.insert(0, sys.argv[1])
import pdfgen
pages, side = int(sys.argv[2]), int(sys.argv[3])
objects, page_list = [], []
for p in range(pages):
    row = bytes((x * 7 + p * 31) % 256 if c == 0 else (x * 3 + c * 50) % 256
                for x in range(side) for c in range(3))
    data = b"".join(row[(y * 3) % 300:] + row[:(y * 3) % 300] for y in range(side))
    objects.append(pdfgen.stream_object(
        b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
        b"/BitsPerComponent 8 /Filter /FlateDecode" % (side, side), zlib.compress(data, 6)))
    page_list.append({"width": 612, "height": 792,
                      "content": b"q 500 0 0 500 56 146 cm /Im1 Do Q\n",
                      "resources": b"<< /XObject << /Im1 %d 0 R >> >>" % (len(objects) + 2)})
open(sys.argv[4], "wb").write(pdfgen.build_shared_pdf(objects, page_list))
)";

// The fixture; empty when it cannot be written.
const std::string& ImageFile() {
  static const std::string path = [] {
    const std::string out = "/tmp/lark_ps_image_bench.pdf";
    const std::string script = "/tmp/lark_ps_image_bench.py";
    if (std::FILE* f = std::fopen(script.c_str(), "wb")) {
      std::fputs(kFixture, f);
      std::fclose(f);
    }
    const std::string command = "/usr/bin/python3 " + script + " " LARK_SOURCE_DIR "/testing " +
                                std::to_string(kPages) + " " + std::to_string(kSide) + " " + out +
                                " > /dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? out : std::string();
  }();
  return path;
}

void Convert(benchmark::State& state, const std::string& command, const std::string& out) {
  // Callers have already put the path into the command by now; an empty one is caught here before
  // that command can run.
  if (ImageFile().empty()) {
    state.SkipWithError("the fixture could not be written");
    return;
  }
  if (!RunEachIteration(state, command)) return;
  state.counters["pages"] = kPages;
  // The size has to be read before the job is removed below.
  state.counters["job bytes"] = static_cast<double>(FileSize(out));
  std::remove(out.c_str());
}

void BM_SorvexConvert(benchmark::State& state) {
  const std::string level = std::to_string(state.range(0));
  const std::string out = "/tmp/lark_ps_image_bench_sorvex" + level + ".ps";
  Convert(state, std::string(SORVEX_CONVERT) + " --level " + level + " " + ImageFile() + " " + out,
          out);
}
BENCHMARK(BM_SorvexConvert)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_Pdftops(benchmark::State& state) {
  const std::string level = std::to_string(state.range(0));
  const std::string out = "/tmp/lark_ps_image_bench_pdftops" + level + ".ps";
  Convert(state, "pdftops -level" + level + " " + ImageFile() + " " + out, out);
}
BENCHMARK(BM_Pdftops)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
