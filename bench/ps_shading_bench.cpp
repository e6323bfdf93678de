// Converting a 20-page document of smooth shadings with the library's conversion tool against
// pdftops on the same file: radial and function-based shadings at level 2 (the procset's ramps
// and 64 x 64 images), the seven shading types at level 3 (dictionaries, mesh data copied record
// by record). Both run as programs, so both times include a process start; the peak resident
// size of the last run is reported.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "convert_bench_util.h"

namespace {

constexpr int kPages = 20;

// The fixture of the page types given; empty when python3 fails.
std::string Fixture(const std::string& name, const std::string& types) {
  const std::string out = "/tmp/lark_ps_shading_bench_" + name + ".pdf";
  const std::string command =
      "/usr/bin/python3 -c 'import sys; sys.path.insert(0, \"" LARK_SOURCE_DIR
      "/testing\"); import pdfgen; t = " +
      types + "; open(\"" + out +
      "\", \"wb\").write(pdfgen.shading_document((t * 20)[:" + std::to_string(kPages) +
      "]))' > /dev/null 2>&1";
  return std::system(command.c_str()) == 0 ? out : std::string();
}

const std::string& Level2File() {
  static const std::string path = Fixture("ramps", "[3, 1]");
  return path;
}
const std::string& Level3File() {
  static const std::string path = Fixture("meshes", "[4, 5, 6, 7, 3]");
  return path;
}

// Runs the program and answers its exit status and peak resident size in KB.
int RunMeasured(const std::vector<std::string>& argv, long* peakKB) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr))
      _exit(127);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  *peakKB = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Convert(benchmark::State& state, const std::string& pdf, std::vector<std::string> argv,
             const std::string& out) {
  if (pdf.empty()) {
    state.SkipWithError("python3 could not make the fixture");
    return;
  }
  argv.push_back(pdf);
  argv.push_back(out);
  long peak = 0;
  for (auto _ : state) {
    if (RunMeasured(argv, &peak) != 0) {
      state.SkipWithError(("failed: " + argv[0]).c_str());
      return;
    }
  }
  state.counters["pages"] = kPages;
  state.counters["job bytes"] = static_cast<double>(FileSize(out));
  state.counters["peak KB"] = static_cast<double>(peak);
  std::remove(out.c_str());
}

void BM_SorvexConvertLevel2(benchmark::State& state) {
  Convert(state, Level2File(), {SORVEX_CONVERT, "--level", "2"},
          "/tmp/lark_ps_shading_bench_sorvex2.ps");
}
BENCHMARK(BM_SorvexConvertLevel2)->Unit(benchmark::kMillisecond);

void BM_PdftopsLevel2(benchmark::State& state) {
  Convert(state, Level2File(), {"pdftops", "-level2"}, "/tmp/lark_ps_shading_bench_pdftops2.ps");
}
BENCHMARK(BM_PdftopsLevel2)->Unit(benchmark::kMillisecond);

void BM_SorvexConvertLevel3(benchmark::State& state) {
  Convert(state, Level3File(), {SORVEX_CONVERT, "--level", "3"},
          "/tmp/lark_ps_shading_bench_sorvex3.ps");
}
BENCHMARK(BM_SorvexConvertLevel3)->Unit(benchmark::kMillisecond);

void BM_PdftopsLevel3(benchmark::State& state) {
  Convert(state, Level3File(), {"pdftops", "-level3"}, "/tmp/lark_ps_shading_bench_pdftops3.ps");
}
BENCHMARK(BM_PdftopsLevel3)->Unit(benchmark::kMillisecond);

}  // namespace
