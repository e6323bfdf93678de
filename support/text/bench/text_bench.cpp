// Class-flag lookups with the per-thread caches against the plain table
// search of a thread without a context, and a short host conversion.
#include <benchmark/benchmark.h>

#include <vector>

#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"
#include "support/text/as_text.h"

namespace {

// Yields 4096 distinct values from 0x1000 to 0xFFFF in scattered order: i = 1 gives 0x1000 + 7919
// = 0x2EEF. Since 7919 shares no factor with 0xF000, no value repeats. BM_ClassFlagsLow takes the
// values below 0x1000, so the two inputs don't overlap.
std::vector<ASUns32> Sample() {
  std::vector<ASUns32> cps;
  for (ASUns32 i = 0; i < 4096; ++i) cps.push_back(0x1000 + (i * 7919) % 0xF000);
  return cps;
}

// Sets up the thread for the cached runs and undoes it in reverse: heap and support come after the
// context and go before it.
class ThreadStarted {
 public:
  ThreadStarted() {
    ASTlsInit();
    ASThreadContextCreate();
    ASCatchToCode([] {
      ASThreadHeapCreate();
      ASSupportInit(0);
    });
  }
  ~ThreadStarted() {
    ASCatchToCode([] {
      ASSupportTerm();
      ASThreadHeapDestroy();
    });
    ASThreadContextDestroy();
  }
};

// Must run with no ThreadStarted alive on this thread, or it would measure the cached path.
void BM_ClassFlagsUncached(benchmark::State& state) {
  const std::vector<ASUns32> cps = Sample();
  for (auto _ : state)
    for (ASUns32 cp : cps) benchmark::DoNotOptimize(ASUCSClassFlags(cp));
  state.SetItemsProcessed(state.iterations() * cps.size());
}
BENCHMARK(BM_ClassFlagsUncached);

void BM_ClassFlagsCached(benchmark::State& state) {
  // Built ahead of the timed loop, so set-up isn't counted.
  ThreadStarted thread;
  const std::vector<ASUns32> cps = Sample();
  for (auto _ : state)
    for (ASUns32 cp : cps) benchmark::DoNotOptimize(ASUCSClassFlags(cp));
  state.SetItemsProcessed(state.iterations() * cps.size());
}
BENCHMARK(BM_ClassFlagsCached);

void BM_ClassFlagsLow(benchmark::State& state) {
  ThreadStarted thread;
  for (auto _ : state)
    for (ASUns32 cp = 0; cp < 4096; ++cp) benchmark::DoNotOptimize(ASUCSClassFlags(cp));
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_ClassFlagsLow);

void BM_UnicodeToHost1252(benchmark::State& state) {
  ThreadStarted thread;
  std::vector<ASUns16> units;
  for (char c : std::string("A short document title, caf\xE9")) {
    const unsigned char b = static_cast<unsigned char>(c);
    // 'A' becomes 0x4100, which a little-endian host stores as bytes 00 41. The conversion puts
    // the units back as they were, so each iteration can reuse them.
    units.push_back(static_cast<ASUns16>(b << 8));  // big-endian on this host
  }
  char out[64];
  ASInt32 status = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(ASUCS2ToHostEncoding(
        0, units.data(), static_cast<ASInt32>(units.size() * 2), out, sizeof out, &status));
}
BENCHMARK(BM_UnicodeToHost1252);

}  // namespace
