#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/binder/tessel_terminate.h"
#include "frame/resources/frame_resources.h"
#include "imaging/tessel_binder_start.h"
#include "platform/tessel/tessel.h"
#include "support/core/tests/thread_env.h"

using namespace Tessel_NT_MT;

namespace {

// Blocks handed out and not yet freed: up by one on each allocation, down by one on each free, so
// zero after a stop means that the binder gave everything back.
int gBlocks = 0;
void* CountingAlloc(size_t size) {
  ++gBlocks;
  return std::malloc(size);
}
void CountingFree(void* block) {
  --gBlocks;
  std::free(block);
}

int gFullBlocks = 0;
void* FullAlloc(size_t size) {
  ++gFullBlocks;
  return std::malloc(size);
}
// The count stays as it is, since a block that is resized or moved is still one block.
void* FullRealloc(void* block, size_t size) { return std::realloc(block, size); }
void CountingFullFree(void* block) {
  --gFullBlocks;
  std::free(block);
}

// Only the simple pair is filled. With no reallocation proc, TesselStartBinder takes the simple
// form.
const TesselBinderStartValues kValues = {&CountingAlloc, &CountingFree, nullptr, nullptr,
                                         nullptr,        nullptr,       nullptr, nullptr};

// Two blocks, "first" and "last", sized without their terminators; the total of 9 is 5 plus 4. A
// higher index leaves the outputs as the served proc set them, null and 0.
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
  // Runs after the test body, so whatever a test started or created must be gone by then.
  void TearDown() override {
    EXPECT_TRUE(TesselAuditEmpty());
    EXPECT_EQ(gBlocks, 0);
    EXPECT_EQ(gFullBlocks, 0);
  }
  ThreadEnv env_{true};
};

TEST_F(BinderStartTest, StartBindsAndCountsStartsAndStopUndoesEverything) {
  // The counter belongs to the process and carries over from earlier tests, so the checks are
  // relative to this value.
  const int32_t counter = TesselClientStartCounter();
  ASSERT_NE(TesselStartBinder(kValues), nullptr);
  EXPECT_EQ(TesselClientStartCounter(), counter + 1);
  EXPECT_TRUE(TesselIsBound());
  EXPECT_GT(gBlocks, 0);  // the binder's objects come from the procedures given
  // The stand-in's stop entry answers the serial it was started with plus one.
  const int32_t next = TesselStopBinder();
  // From a counter of 4, the start passes 5 and the stop answers 6, which becomes the new counter.
  EXPECT_EQ(next, counter + 2);
  EXPECT_EQ(TesselClientStartCounter(), next);
  EXPECT_FALSE(TesselIsBound());
  // A failing start returns null; a failing binding leaves nothing started.
  TesselTestFailNextStart();
  EXPECT_EQ(TesselStartBinder(kValues), nullptr);
  // Here the start itself succeeds and the binding fails, which takes the path that stops the
  // binder again. The missing get-proc below shows that nothing stayed bound.
  TesselTestOmitCoreError(0);
  EXPECT_EQ(TesselStartBinder(kValues), nullptr);
  EXPECT_EQ(TesselGetGetProc(), nullptr);
  // The hooks are cleared so that later tests get a binder that starts normally.
  TesselTestClearHooks();
}

TEST_F(BinderStartTest, SimpleAndFullFormsHandTheBinderTheirOwnMemoryInterface) {
  // The full form: blocks come from its procs, none from the simple pair.
  ASSERT_NE(TesselStartClientFull(&FullAlloc, &FullRealloc, &CountingFullFree, nullptr, nullptr,
                                  nullptr, 1),
            nullptr);
  EXPECT_GT(gFullBlocks, 0);
  EXPECT_EQ(gBlocks, 0);
  TesselStopClient();
  // Checked only after the stop, because the binder holds blocks for as long as it runs.
  EXPECT_EQ(gFullBlocks, 0);
  // The simple form leaves the full interface out.
  ASSERT_NE(TesselStartClientSimple(&CountingAlloc, &CountingFree, nullptr, nullptr, 1), nullptr);
  EXPECT_GT(gBlocks, 0);
  EXPECT_EQ(gFullBlocks, 0);
  TesselStopClient();
}

TEST_F(BinderStartTest, RegistrationUnderThePrivateNameFollowsTheBinding) {
  ASSERT_NE(TesselStartBinder(kValues), nullptr);
  const CTesselStringAtom& blocks = TesselDataStoreInterfaceName();
  const CTesselStringAtom& sized = TesselSizedDataStoreInterfaceName();
  ASSERT_FALSE(blocks.Empty());
  ASSERT_FALSE(sized.Empty());
  // "0x" and eight lowercase hexadecimal digits, one name per interface.
  for (const char* name : {blocks.Text(), sized.Text()}) {
    // Two characters of prefix and eight digits make ten.
    ASSERT_EQ(std::strlen(name), 10u);
    EXPECT_EQ(std::string(name, 2), "0x");
    for (int i = 2; i < 10; ++i) EXPECT_TRUE(std::strchr("0123456789abcdef", name[i])) << name;
  }
  EXPECT_STRNE(blocks.Text(), sized.Text());
  const std::string blockName = blocks.Text();
  // The lookup takes the interface name, the method name and the signature name together, and must
  // give the very function the library serves.
  EXPECT_EQ(TesselGetProcAddress(blockName.c_str(), "GetBlock", "TesselDataStoreGetBlockProcV2"),
            reinterpret_cast<void*>(&TesselServeGetBlock));
  EXPECT_EQ(TesselGetProcAddress(sized.Text(), "GetSize", "TesselSizedDataStoreGetSizeProc"),
            reinterpret_cast<void*>(&TesselServeGetSize));
  TesselStopClient();
  // The names last only as long as the binding; the stop empties them.
  EXPECT_TRUE(TesselDataStoreInterfaceName().Empty());
}

TEST_F(BinderStartTest, ServedDataStoreProcsFindTheirAdaptor) {
  ASSERT_NE(TesselStartBinder(kValues), nullptr);
  {
    // The inner scope drops these holders while the binder is still running.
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
    // Slot 0 holds GetBlock. The call goes through the served proc, which finds the TestStore
    // behind the container and asks it for block 1.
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
    // The holder takes over the reference the served proc returned.
    CTesselError error(TesselServeGetBlock(plain.Get(), 0, &data, &size));
    EXPECT_TRUE(error.IsComponentError(kTesselClientComponent, 0));
    EXPECT_STREQ(error.what(), "invalid container");
    EXPECT_FALSE(CoreHasPendingTesselError());  // answered, not raised
    // The caller's reference is the only one: dropping it ends the object.
    const int32_t errorsBefore = TesselAudit().errors;
    error = CTesselError();
    // Assigning an empty error drops the held reference, and the audit falling by one shows that
    // no other was left.
    EXPECT_EQ(TesselAudit().errors, errorsBefore - 1);
    // It pointed at "last" before the failed call; the served proc clears its outputs before it
    // looks for the object.
    EXPECT_EQ(data, nullptr);
    CTesselError sizeError(TesselServeGetSize(plain.Get(), &total));
    EXPECT_STREQ(sizeError.what(), "invalid container");
    TesselErrorRelease(TesselTakePendingError());
  }
  TesselStopBinder();
}

// A source of three blocks: 100, 50 and 10 bytes.
class ThreeBlocks : public TesselDataStoreImpl {
 public:
  // The blocks lie end to end in bytes_: each start is the sum of the sizes before it, and 150
  // plus 10 fills the 160 bytes. From index 3 on the answer is null and 0, which marks the end.
  void GetBlock(uint32_t index, const void** data, uint32_t* size) override {
    static const uint32_t kSizes[] = {100, 50, 10};
    static const uint32_t kStarts[] = {0, 100, 150};
    *data = index < 3 ? bytes_ + kStarts[index] : nullptr;
    *size = index < 3 ? kSizes[index] : 0;
  }
  uint64_t GetSize() override { return 0; }  // the persist store must count the blocks itself
  uint8_t bytes_[160] = {};
};

TEST_F(BinderStartTest, PersistStoreOfThreeBlocksAnswersTheirTotalThroughTheServedSize) {
  ASSERT_NE(TesselStartBinder(kValues), nullptr);
  {
    CTesselContainerRef source;
    TesselDataStoreNew(source, new ThreeBlocks, 0);
    ASSERT_FALSE(source.Empty());
    CTesselContainerRef persist;
    TesselDataStoreNew(persist, new QorlTesselPersistDataStore(source.Get()), 0);
    ASSERT_FALSE(persist.Empty());
    uint64_t total = 0;
    EXPECT_EQ(TesselServeGetSize(persist.Get(), &total), nullptr);
    // 100 + 50 + 10, although the source's own GetSize answers 0.
    EXPECT_EQ(total, 160u);
    persist.Attach(persist.Detach(true), true);
    source.Attach(source.Detach(true), true);
  }
  TesselStopClient();
}

// Only its address matters: the test looks it up and does not call it.
TesselErr NoBlock(TesselContainer, uint32_t, const void**, uint32_t*) { return nullptr; }

TEST_F(BinderStartTest, AutoRegisterInitializesTerminatesAndAbandons) {
  ASSERT_NE(TesselStartBinder(kValues), nullptr);
  const TesselServedProc procs[] = {
      {"GetBlock", "TesselDataStoreGetBlockProcV2", reinterpret_cast<void*>(&NoBlock)}};
  {
    TTesselAutoRegister registration(procs, 1);
    ASSERT_TRUE(registration.Initialize());
    // Copied as a string because Terminate empties the holder's name, and the lookup after it
    // still needs the text.
    const std::string name = registration.Name().Text();
    EXPECT_EQ(TesselGetProcAddress(name.c_str(), "GetBlock", "TesselDataStoreGetBlockProcV2"),
              reinterpret_cast<void*>(&NoBlock));
    registration.Terminate();
    EXPECT_TRUE(registration.Name().Empty());
    EXPECT_EQ(TesselGetProcAddress(name.c_str(), "GetBlock", "TesselDataStoreGetBlockProcV2"),
              nullptr);
    // Abandoned: the name is forgotten, neither released nor unregistered.
    ASSERT_TRUE(registration.Initialize());
    // Atom and text are both taken before Abandon, which leaves the holder with neither; the
    // clean-up below needs them.
    const TesselAtom atom = registration.Name().Atom();
    const std::string again = registration.Name().Text();
    registration.Abandon();
    EXPECT_TRUE(registration.Name().Empty());
    EXPECT_NE(TesselGetProcAddress(again.c_str(), "GetBlock", "TesselDataStoreGetBlockProcV2"),
              nullptr);
    // Tidy up what the abandoned holder kept.
    TesselUnregisterInterface(again.c_str());
    // Adopts the atom's reference that the abandoned holder left behind and releases it at the end
    // of the scope, before the stop.
    CTesselStringAtom adopted(atom, true);
  }
  TesselStopClient();
}

}  // namespace
