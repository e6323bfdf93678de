// Flattening a Letter page of 50 translucent shapes over 40 lines of text with the library's
// conversion tool (regions composited at the flattener's default 300 dpi, the rest kept as
// vectors) against pdftops -level3 of the same page, which rasterises the whole page. Both run
// as programs; the job size of each is reported beside the time.
//
// The same for a page of 400 forms, each filling its square with a free-form triangle mesh at
// alpha 0.75 and stroking a grid over it (the repro generator translucent_mesh_shadings.py),
// with the peak resident memory of each program beside its time: the goal is at most twice
// pdftops' time and memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "convert_bench_util.h"

namespace {

const std::string& Fixture() {
  static const std::string path = [] {
    const std::string out = "/tmp/lark_flatten_bench.pdf";
    const std::string command = "/usr/bin/python3 " LARK_SOURCE_DIR "/bench/flatten_fixture.py " +
                                out + " > /dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? out : std::string();
  }();
  return path;
}

void Convert(benchmark::State& state, const std::string& program, const std::string& out) {
  if (Fixture().empty()) {
    state.SkipWithError("python3 could not make the fixture");
    return;
  }
  if (!RunEachIteration(state, program + " " + Fixture() + " " + out + " > /dev/null 2>&1"))
    return;
  state.counters["job bytes"] = static_cast<double>(FileSize(out));
  std::remove(out.c_str());
}

void BM_SorvexFlatten(benchmark::State& state) {
  Convert(state, SORVEX_CONVERT " --level 3", "/tmp/lark_flatten_bench_sorvex.ps");
}
BENCHMARK(BM_SorvexFlatten)->Unit(benchmark::kMillisecond);

void BM_PdftopsLevel3(benchmark::State& state) {
  Convert(state, "pdftops -level3", "/tmp/lark_flatten_bench_pdftops.ps");
}
BENCHMARK(BM_PdftopsLevel3)->Unit(benchmark::kMillisecond);

const std::string& MeshFixture() {
  static const std::string path = [] {
    const std::string out = "/tmp/lark_flatten_mesh_bench.pdf";
    const std::string command =
        "/usr/bin/python3 -c \"import sys; sys.path.insert(0, '" LARK_SOURCE_DIR
        "/testing/repro'); import translucent_mesh_shadings as t; "
        "open(sys.argv[1], 'wb').write(t.document(400))\" " +
        out + " > /dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? out : std::string();
  }();
  return path;
}

// Runs the program once per iteration as a child process; the highest peak resident set of the
// children in MiB, or a negative value when a run fails.
double RunMeasured(benchmark::State& state, std::vector<std::string> argv) {
  long peakKiB = 0;
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      execvp(args[0], args.data());
      _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      state.SkipWithError(("failed: " + argv[0]).c_str());
      return -1;
    }
    peakKiB = std::max(peakKiB, static_cast<long>(usage.ru_maxrss));
  }
  return peakKiB / 1024.0;
}

void ConvertMesh(benchmark::State& state, std::vector<std::string> argv, const std::string& out) {
  if (MeshFixture().empty()) {
    state.SkipWithError("python3 could not make the fixture");
    return;
  }
  argv.push_back(MeshFixture());
  argv.push_back(out);
  const double peak = RunMeasured(state, argv);
  if (peak < 0) return;
  state.counters["peak MiB"] = peak;
  state.counters["job bytes"] = static_cast<double>(FileSize(out));
  std::remove(out.c_str());
}

void BM_SorvexTranslucentMeshes(benchmark::State& state) {
  ConvertMesh(state, {SORVEX_CONVERT, "--level", "3"}, "/tmp/lark_flatten_mesh_sorvex.ps");
}
BENCHMARK(BM_SorvexTranslucentMeshes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdftopsTranslucentMeshes(benchmark::State& state) {
  ConvertMesh(state, {"pdftops", "-level3"}, "/tmp/lark_flatten_mesh_pdftops.ps");
}
BENCHMARK(BM_PdftopsTranslucentMeshes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
