// The entry points of the shared fuzz program: the program's own name (fuzz_<name>, a link to it)
// or LARK_FUZZ_TARGET picks the target whose renamed entry points it calls.
#include "fuzz/dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

const FuzzTarget* gTarget = nullptr;

const FuzzTarget* FindTarget(std::string_view name) {
  for (size_t i = 0; i < kFuzzTargetCount; ++i) {
    if (name == kFuzzTargets[i].name) return &kFuzzTargets[i];
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  std::string_view name = (*argv)[0];
  if (const size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  if (const char* chosen = std::getenv("LARK_FUZZ_TARGET"); chosen != nullptr && *chosen != 0) {
    name = chosen;
  }
  gTarget = FindTarget(name);
  if (gTarget == nullptr) {
    std::fprintf(stderr, "fuzz_all: no target called '%.*s'; call the program as one of:\n",
                 static_cast<int>(name.size()), name.data());
    for (size_t i = 0; i < kFuzzTargetCount; ++i) std::fprintf(stderr, "  %s\n", kFuzzTargets[i].name);
    std::exit(2);
  }
  return gTarget->start != nullptr ? gTarget->start(argc, argv) : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return gTarget->run(data, size);
}
