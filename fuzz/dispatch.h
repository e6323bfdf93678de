// The targets the shared fuzz program runs, by the name it is called as.
#pragma once

#include <cstddef>
#include <cstdint>

struct FuzzTarget {
  const char* name;
  int (*run)(const uint8_t* data, size_t size);
  int (*start)(int* argc, char*** argv);  // null for a target without start-up
};

extern const FuzzTarget kFuzzTargets[];
extern const size_t kFuzzTargetCount;
