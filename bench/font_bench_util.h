// Shared by the font benchmarks: a file's bytes, and fontTools' own timing of the same job, run
// through Debian's python3.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

namespace font_bench {

// The bytes of a file; empty when it cannot be read.
inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `command` once per iteration: the first number it prints is the seconds it timed itself,
// and a second one, when `counter` is named, goes into that counter.
inline void TimeItself(benchmark::State& state, const char* command,
                       const char* counter = nullptr) {
  for (auto _ : state) {
    FILE* p = popen(command, "r");
    double seconds = 0;
    long count = 0;
    const int wanted = counter != nullptr ? 2 : 1;
    if (p == nullptr || std::fscanf(p, "%lf %ld", &seconds, &count) < wanted) {
      if (p) pclose(p);
      state.SkipWithError("fontTools did not run");
      break;
    }
    pclose(p);
    state.SetIterationTime(seconds);
    if (counter != nullptr) state.counters[counter] = static_cast<double>(count);
  }
}

// The calling thread's context and support layer for a benchmark's life.
struct SupportThread {
  SupportThread() {
    ASTlsInit();
    ASThreadContextCreate();
    ASCatchToCode([] {
      ASThreadHeapCreate();
      ASSupportInit(0);
    });
  }
  ~SupportThread() {
    ASCatchToCode([] {
      ASSupportTerm();
      ASThreadHeapDestroy();
    });
    ASThreadContextDestroy();
  }
  SupportThread(const SupportThread&) = delete;
  SupportThread& operator=(const SupportThread&) = delete;
};

}  // namespace font_bench
