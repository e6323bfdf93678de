// Converting a 200-page text document (DejaVu Sans embedded as TrueType and NimbusSans as CFF,
// every line shown with TJ and kerning) into a level 3 PostScript job with the library's
// conversion tool, against pdftops -level3 on the same file. Both run as programs, so both
// times include a process start.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "convert_bench_util.h"

namespace {

constexpr int kPages = 200;

// The fixture; empty when python3-fonttools or a font is missing.
const std::string& TextFile() {
  static const std::string path = [] {
    const std::string out = "/tmp/lark_ps_text_bench.pdf";
    const std::string command = "/usr/bin/python3 " LARK_SOURCE_DIR "/bench/ps_text_fixture.py " +
                                std::to_string(kPages) + " " + out + " > /dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? out : std::string();
  }();
  return path;
}

// Lines of the job that show a string (its last word a show operator of either program).
long ShownLines(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  static const char* const kOps[] = {" show", " pdfxs", " pdfys", " pdfxys", " Tj", " TJm"};
  long count = 0;
  std::string line;
  for (int c = std::fgetc(f);; c = std::fgetc(f)) {
    if (c == '\n' || c == '\r' || c == EOF) {
      for (const char* op : kOps) {
        const size_t n = std::strlen(op);
        if (line.size() >= n && line.compare(line.size() - n, n, op) == 0) {
          ++count;
          break;
        }
      }
      line.clear();
      if (c == EOF) break;
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  std::fclose(f);
  return count;
}

// Runs the command once per iteration; the job's size is reported.
void Convert(benchmark::State& state, const std::string& command, const std::string& out) {
  if (TextFile().empty()) {
    state.SkipWithError("python3-fonttools or the fixture fonts are missing");
    return;
  }
  if (!RunEachIteration(state, command)) return;
  state.counters["pages"] = kPages;
  state.counters["job bytes"] = static_cast<double>(FileSize(out));
  state.counters["shown lines"] = static_cast<double>(ShownLines(out));
  std::remove(out.c_str());
}

void BM_SorvexConvertLevel3(benchmark::State& state) {
  const std::string out = "/tmp/lark_ps_text_bench_sorvex.ps";
  Convert(state, std::string(SORVEX_CONVERT) + " --level 3 " + TextFile() + " " + out, out);
}
BENCHMARK(BM_SorvexConvertLevel3)->Unit(benchmark::kMillisecond);

void BM_PdftopsLevel3(benchmark::State& state) {
  const std::string out = "/tmp/lark_ps_text_bench_pdftops.ps";
  Convert(state, "pdftops -level3 " + TextFile() + " " + out, out);
}
BENCHMARK(BM_PdftopsLevel3)->Unit(benchmark::kMillisecond);

}  // namespace
