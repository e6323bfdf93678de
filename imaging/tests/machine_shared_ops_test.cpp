// Operations the content machine shares with other layers: the unaligned real operand reader and
// the emptying of the thread's colour-space cache.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "frame/binder/tessel_error.h"
#include "frame/grafon/grafon_port_ref.h"
#include "imaging/content/ip_operators.h"
#include "imaging/machine/ip_cspace_cache.h"
#include "imaging/tests/machine_env.h"

namespace {

class MachineSharedOpsTest : public MachineTest {};

TEST_F(MachineSharedOpsTest, RealOperandFollowsA16BitOperandWithoutPadding) {
  // A count, then two reals at odd offsets, as the compiled stream packs them.
  alignas(4) ASUns8 bytes[1 + 2 + 4 + 4] = {};
  const ASUns16 count = 7;
  const float first = 1.5f, second = -0.0f;
  std::memcpy(bytes + 1, &count, 2);
  std::memcpy(bytes + 3, &first, 4);
  std::memcpy(bytes + 7, &second, 4);
  IPExecContext context;
  context.operandCursor = bytes + 1;
  IPMachine view(&context, 0);
  EXPECT_EQ(view.NextWord(), 7);
  EXPECT_EQ(IPMachineNextRealOperand(&view), 1.5f);
  EXPECT_EQ(context.operandCursor, bytes + 7);
  const float read = IPMachineNextRealOperand(&view);
  EXPECT_TRUE(read == 0.0f && std::signbit(read));
  EXPECT_EQ(context.operandCursor, bytes + 11);
}

TEST_F(MachineSharedOpsTest, ClearingTheThreadCacheDropsEveryEntry) {
  CSpaceCache* cache = CSpaceCacheOfThread();
  ASSERT_NE(cache, nullptr);
  cache->Clear();
  CSpaceCacheClearForThread();  // empty: stays empty
  EXPECT_EQ(cache->count, 0u);
  EXPECT_EQ(cache->head, nullptr);
  for (ASInt32 family : {0, 1, 2}) EXPECT_FALSE(cache->Get(family).Empty());
  ASSERT_EQ(cache->count, 3u);
  PSColorSpaceCacheClear();
  EXPECT_EQ(cache->count, 0u);
  EXPECT_EQ(cache->head, nullptr);
  EXPECT_FALSE(cache->Get(1).Empty());  // made again on the next lookup

  // A thread state without a cache: nothing to do, nothing made.
  ImagingThreadState* state = IPThreadState();
  state->cspaceCache = nullptr;
  CSpaceCacheClearForThread();
  EXPECT_EQ(state->cspaceCache, nullptr);
  state->cspaceCache = cache;
  EXPECT_EQ(cache->count, 1u);
}

// Without the font engine's text lists the port's Show gets no list; the stand-in port answers
// such a Show with its "no text" error (47), which stays pending while ShowText returns, behind
// any earlier error.
TEST_F(MachineSharedOpsTest, ShowTextLeavesThePortsErrorPending) {
  TesselErrorRelease(TesselTakePendingError());
  const CTesselContainerRef port = TestPort(1);
  const CGrafonPortRef ref(port.Get());
  ref.ShowText(CTesselContainerRef(), 2, nullptr);
  TesselErr first = TesselTakePendingError();
  ASSERT_NE(first, nullptr);
  const Tessel_NT_MT::CTesselError shown(first);
  const int32_t showCode = shown.GetID();
  EXPECT_EQ(showCode, 47);

  // An error already pending is kept; the adaptor takes the same way.
  ASSERT_FALSE(TesselCoreError(1).Empty());
  TesselErrorNote(TesselErrorAddRef(TesselCoreError(1).Get()));
  GrafonPortShow(ref, CTesselContainerRef(), 1, nullptr);
  TesselErr kept = TesselTakePendingError();
  ASSERT_NE(kept, nullptr);
  const Tessel_NT_MT::CTesselError held(kept);
  EXPECT_EQ(held.GetID(), TesselCoreError(1).GetID());
  EXPECT_NE(held.GetID(), showCode);
}

}  // namespace
