// Converting a 200-page text document (DejaVu Sans embedded as TrueType and NimbusSans as CFF,
// every line shown with TJ and kerning) into a level 3 PostScript job with the library's
// conversion tool, against pdftops -level3 on the same file. Both run as programs, so both
// times include a process start.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

long FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// Runs the command once per iteration; the job's size is reported.
void Convert(benchmark::State& state, const std::string& command, const std::string& out) {
  if (TextFile().empty()) {
    state.SkipWithError("python3-fonttools or the fixture fonts are missing");
    return;
  }
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      return;
    }
  }
  state.counters["pages"] = kPages;
  state.counters["job bytes"] = static_cast<double>(FileSize(out));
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
