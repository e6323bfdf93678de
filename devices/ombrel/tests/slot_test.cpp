/*
 * Checks which slots and lengths the slot buffer accepts, how it lays out header and data, and
 * that a refused request leaves an earlier buffer alone. Every case gets a fresh buffer.
 */
#include <gtest/gtest.h>

#include "devices/ombrel/slot_shared_memory.h"

namespace {

using ombrel::CSlotSharedMemory;

TEST(SlotSharedMemory, HeaderNamesTheSlotAndOutOfRangeRequestsAreRefused) {
  // Slots 0 and 7 pass while -1 and 8 fail; 3 header bytes plus 4093 data bytes make 4096, and one
  // more is refused.
  struct Case {
    int slot, length;
    bool ok;
  } cases[] = {{0, 256, true},   {7, 0, true},     {3, 4093, true}, {8, 256, false},
               {-1, 256, false}, {0, 4094, false}, {0, -1, false}};
  for (const auto& c : cases) {
    CSlotSharedMemory m;
    EXPECT_EQ(m.Prepare(c.slot, c.length), c.ok) << c.slot << " " << c.length;
    EXPECT_EQ(m.prepared(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(m.header()[0], 0xF0 + c.slot);
    EXPECT_EQ(m.header()[1] | m.header()[2], 0);
    EXPECT_EQ(m.data(), m.header() + 3);
    EXPECT_EQ(m.length(), c.length);
    for (const uint8_t* p = m.data(); p < m.end(); ++p) ASSERT_EQ(*p, 0);
  }
}

TEST(SlotSharedMemory, RefusedRequestKeepsThePreparedBuffer) {
  CSlotSharedMemory m;
  ASSERT_TRUE(m.Prepare(2, 16));
  m.data()[0] = 9;
  EXPECT_FALSE(m.Prepare(9, 16));
  EXPECT_EQ(m.header()[0], 0xF2);
  EXPECT_EQ(m.data()[0], 9);
}

}  // namespace
