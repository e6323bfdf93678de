// Shared by the filter benchmarks: the thread set-up library code needs, and timing
// Ghostscript's decode filters on a file to compare our decoders with them.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

namespace filter_bench {

// Gives the benchmark thread a context and its heap, once.
inline void SetUpThread() {
  static const bool done = [] {
    ASTlsInit();
    ASThreadContextCreate();
    if (ASGetThreadContext()->heap == nullptr) ASThreadHeapCreate();
    ASSupportInit(0);
    return true;
  }();
  (void)done;
}

inline std::string WriteTemp(const std::string& name, const std::string& data) {
  const std::string path = "/tmp/lark_filter_bench_" + name;
  std::ofstream(path, std::ios::binary)
      .write(data.data(), static_cast<std::streamsize>(data.size()));
  return path;
}

// Seconds one Ghostscript run takes to read the file through `filter` (made with dict) to its
// end, or to read nothing when path is empty (its start-up cost). Negative when gs fails.
inline double TimeGs(const std::string& filter, const std::string& dict, const std::string& path) {
  std::string ps = "/buf 65536 string def\n";
  if (!path.empty()) {
    ps += "/src (" + path + ") (r) file " + dict + " " + filter +
          " filter def\n{ src buf readstring exch pop not { exit } if } loop\n";
  }
  const std::string script = WriteTemp("run.ps", ps);
  const std::string cmd =
      "gs -q -dNODISPLAY -dNOSAFER -dBATCH -dNOPAUSE " + script + " >/dev/null 2>&1";
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(cmd.c_str());
  const auto end = std::chrono::steady_clock::now();
  if (status != 0) return -1;
  return std::chrono::duration<double>(end - start).count();
}

// Times one run of a shell command per iteration by the wall clock (set as manual time); stops
// with `failure` as the error when the command fails.
inline void TimeCommand(benchmark::State& state, const std::string& command, const char* failure) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(failure);
      break;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

}  // namespace filter_bench
