// A data store's first block read as a shared buffer over the store's own bytes: what the text
// code edits in place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/binder/tessel_holders.h"
#include "imaging/tessel_binder_start.h"
#include "imaging/text/ie_text_records.h"
#include "platform/tessel/tessel.h"
#include "support/core/tests/thread_env.h"

namespace {

class Blocks : public Tessel_NT_MT::TesselDataStoreImpl {
 public:
  explicit Blocks(bool empty) : empty_(empty) {}
  void GetBlock(uint32_t index, const void** data, uint32_t* size) override {
    *data = !empty_ && index < 2 ? bytes + 8 * index : nullptr;
    *size = !empty_ && index < 2 ? 8 : 0;
  }
  uint64_t GetSize() override { return empty_ ? 0 : 16; }
  char bytes[17] = "firstblk2ndblock";

 private:
  bool empty_;
};

TEST(DataStoreBlockTest, TheFirstBlockIsSharedInPlaceAndAnEmptyStoreGivesNothing) {
  ThreadEnv env(true);
  const TesselBinderStartValues values{[](size_t size) { return std::malloc(size); },
                                       [](void* block) { std::free(block); },
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  ASSERT_NE(TesselStartBinder(values), nullptr);
  {
    auto* blocks = new Blocks(false);
    CTesselContainerRef store;
    TesselDataStoreNew(store, blocks, 0);
    ASSERT_FALSE(store.Empty());
    CTesselSharedBuffer block;
    TesselDataStoreGetBlock(store, &block);
    ASSERT_NE(block.Get(), nullptr);
    EXPECT_EQ(block.Data(), static_cast<void*>(blocks->bytes));
    EXPECT_EQ(block.Size(), 8u);
    // Edits go to the store's bytes.
    std::memcpy(block.Data(), "FIRST", 5);
    EXPECT_EQ(std::string(blocks->bytes, 8), "FIRSTblk");

    // The holder is reused: the earlier buffer goes, nothing is read from an empty store or none.
    CTesselContainerRef empty;
    TesselDataStoreNew(empty, new Blocks(true), 0);
    TesselDataStoreGetBlock(empty, &block);
    EXPECT_EQ(block.Get(), nullptr);
    EXPECT_EQ(block.Size(), 0u);
    TesselDataStoreGetBlock(CTesselContainerRef(), &block);
    EXPECT_EQ(block.Data(), nullptr);
    // The creation references go with the holders.
    for (CTesselContainerRef* holder : {&store, &empty}) holder->Attach(holder->Detach(true), true);
  }
  TesselStopBinder();
  EXPECT_TRUE(TesselAuditEmpty());
}

}  // namespace
