#include <cstdlib>

#include "cos/cos.h"
#include "frame/core/core_globals.h"
#include "frame/start/core_start.h"
#include "support/core/as_memory.h"
#include "support/core/tests/thread_env.h"

namespace {

// Process-tier procedures that, once armed, refuse the n-th allocation and every later one (the
// process tier purges and tries again once, so a single refusal would not be seen).
long g_left = -1;
bool g_refused = false;
bool Refuse() {
  if (g_left < 0) return false;
  if (g_left > 0) {
    --g_left;
    return false;
  }
  g_refused = true;
  return true;
}
void* CountingAlloc(void*, ASSize size) {
  return Refuse() ? nullptr : std::malloc(size ? size : 1);
}
void* CountingResize(void*, void* block, ASSize size) {
  return Refuse() ? nullptr : std::realloc(block, size ? size : 1);
}
void CountingFree(void*, void* block) { std::free(block); }

TEST(CoreStartFailure, EveryFailedAllocationStopsTheCoreAndRaisesAgain) {
  bool started = false;
  long failures = 0;
  for (long n = 0; n < 2000 && !started; ++n) {
    ThreadEnv env(true, 0, false);
    ASErrorCode result = 0;
    ASProcessMemResetProcs();
    ASProcessMemSetProcs(CountingAlloc, CountingResize, CountingFree, nullptr, nullptr, &result);
    ASSERT_EQ(result, 0u);
    g_left = n;
    g_refused = false;
    const ASErrorCode code = RaisedBy([] { CoreStart(nullptr); });
    const bool hit = g_refused;
    g_left = -1;
    if (code == 0) {
      EXPECT_FALSE(hit) << n;  // a refused block that nobody noticed would be a silent loss
      started = true;
      EXPECT_EQ(RaisedBy([] { CoreStop(); }), 0u);
    } else {
      ++failures;
      // Pools report memory that ran out while they grow as pool exhaustion.
      EXPECT_TRUE(code == kASErrNoMemory || code == kASErrPoolExhausted) << n << " " << code;
      EXPECT_EQ(CoreGetThreadGlobals(), nullptr) << n;
      EXPECT_EQ(ASGetThreadContext()->cos, nullptr) << n;
    }
    env.Stop();
    ASProcessMemResetProcs();
  }
  EXPECT_TRUE(started);
  // The start allocates its record, tables and registries: several places to fail.
  EXPECT_GE(failures, 5);
}

}  // namespace
