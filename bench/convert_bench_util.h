// Helpers of the benchmarks that time conversion programs run as processes.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

// The file's size in bytes, or -1 when it does not exist.
inline long FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// Runs the command once per iteration; false, with the benchmark skipped, when a run fails.
inline bool RunEachIteration(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      return false;
    }
  }
  return true;
}
