#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_terminate.h"
#include "imaging/tessel_binder_start.h"
#include "platform/tessel/tessel.h"
#include "support/core/tests/thread_env.h"

using namespace Tessel_NT_MT;

namespace {

int gBlocks = 0;
void* CountingAlloc(size_t size) {
  ++gBlocks;
  return std::malloc(size);
}
void CountingFree(void* block) {
  --gBlocks;
  std::free(block);
}

const TesselBinderStartValues kValues = {&CountingAlloc, &CountingFree, nullptr, nullptr,
                                         nullptr,        nullptr,       nullptr, nullptr};

class TestStore : public TesselDataStoreImpl {
 public:
  void GetBlock(uint32_t index, const void** data, uint32_t* size) override {
    static const char kBlocks[2][6] = {"first", "last"};
    if (index > 1) return;
    *data = kBlocks[index];
    *size = static_cast<uint32_t>(std::strlen(kBlocks[index]));
  }
  uint64_t GetSize() override { return 9; }
};

class BinderStartTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(TesselAuditEmpty());
    EXPECT_EQ(gBlocks, 0);
  }
  ThreadEnv env_{true};
};

TEST_F(BinderStartTest, StartBindsAndCountsStartsAndStopUndoesEverything) {
  const int32_t serial = TesselBinderStartSerial();
  ASSERT_NE(TesselStartBinder(kValues), nullptr);
  EXPECT_TRUE(TesselIsBound());
  EXPECT_GT(gBlocks, 0);  // the binder's objects come from the procedures given
  const int32_t next = TesselStopBinder();
  EXPECT_EQ(next, serial + 1);
  EXPECT_EQ(TesselBinderStartSerial(), next);
  EXPECT_FALSE(TesselIsBound());
  // A failing start returns 0; a failing binding leaves nothing started.
  TesselTestFailNextStart();
  EXPECT_EQ(TesselStartBinder(kValues), nullptr);
  TesselTestOmitCoreError(0);
  EXPECT_EQ(TesselStartBinder(kValues), nullptr);
  EXPECT_EQ(TesselGetGetProc(), nullptr);
  TesselTestClearHooks();
}

TEST_F(BinderStartTest, ServedDataStoreProcsFindTheirAdaptor) {
  ASSERT_NE(TesselStartBinder(kValues), nullptr);
  {
    CTesselContainerRef store;
    TesselDataStoreNew(store, new TestStore, 0);
    ASSERT_FALSE(store.Empty());
    // The binder finds the served procs as the store's methods.
    TesselProcs blocks = TesselCaches::TesselDataStore.GetVTab(store.Get());
    TesselProcs sized = TesselCaches::TesselSizedDataStore.GetVTab(store.Get());
    ASSERT_NE(blocks, nullptr);
    ASSERT_NE(sized, nullptr);
    const void* data = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(TesselSlot<TesselDataStoreGetBlockProcV2>(blocks, 0)(store.Get(), 1, &data, &size),
              nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(data), size), "last");
    uint64_t total = 0;
    EXPECT_EQ(TesselSlot<TesselSizedDataStoreGetSizeProc>(sized, 0)(store.Get(), &total), nullptr);
    EXPECT_EQ(total, 9u);
    // Hand the creation reference out as a maker does, and give it back.
    TesselContainer out = store.Detach(true);
    TesselSlot<TesselReleaseContainerProc>(GetTesselContainerProcs(),
                                           TesselContainerSlot::Release)(out);

    // A container without an adaptor.
    CTesselContainerRef plain;
    TesselContainerNew(plain);
    CTesselError error(DataStoreGetBlockServed(plain.Get(), 0, &data, &size));
    EXPECT_TRUE(error.Matches("VKT", 0));
    EXPECT_STREQ(error.what(), "invalid container");
    EXPECT_EQ(data, nullptr);
    CTesselError sizeError(SizedDataStoreGetSizeServed(plain.Get(), &total));
    EXPECT_STREQ(sizeError.what(), "invalid container");
    TesselErrorRelease(TesselTakePendingError());
  }
  TesselStopBinder();
}

}  // namespace
