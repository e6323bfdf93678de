// One broadcast over lists of 0, 10 and 1,000 registrations. The empty case costs the read of
// the list head; the others the calls, each inside its own exception frame.
#include <benchmark/benchmark.h>

#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"
#include "support/notify/as_notify.h"

namespace {

void Count(PDDoc, void* clientData) { ++*static_cast<long*>(clientData); }

struct NotifyThread {
  NotifyThread() {
    ASTlsInit();
    ASThreadContextCreate();
    ASCatchToCode([] {
      ASThreadHeapCreate();
      ASSupportInit(0);
      Notify_Init();
    });
  }
  ~NotifyThread() {
    ASCatchToCode([] {
      Notify_Terminate();
      ASSupportTerm();
      ASThreadHeapDestroy();
    });
    ASThreadContextDestroy();
  }
};

void BM_Broadcast(benchmark::State& state) {
  NotifyThread thread;
  long calls = 0;
  for (int64_t i = 0; i < state.range(0); ++i)
    Notify_RegisterProcWithPriority(25, nullptr, NotifyProcOf(&Count), &calls,
                                    static_cast<ASInt32>(i % 7));
  for (auto _ : state) {
    Notify_DocModified(nullptr);
    benchmark::ClobberMemory();
  }
  state.counters["calls"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Broadcast)->Arg(0)->Arg(10)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
