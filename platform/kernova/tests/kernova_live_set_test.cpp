// The live set against an ordered set of the same addresses: many entries, colliding runs, and
// removals out of order that close their gaps.
#include "platform/kernova/kernova_live_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>

namespace {

struct Thing {};

TEST(LiveSetTest, AnswersAsAnOrderedSetThroughGrowthAndRemovals) {
  kernova::LiveSet<Thing> live;
  std::set<const Thing*> want;
  std::mt19937_64 random(7);
  // Addresses in a narrow range, 16 bytes apart as allocations are: many share a home slot.
  auto address = [&] { return reinterpret_cast<const Thing*>(0x10000 + 16 * (random() % 4096)); };
  for (int round = 0; round < 20000; ++round) {
    const Thing* t = address();
    if (random() % 3 == 0) {
      live.Erase(t);
      want.erase(t);
    } else {
      live.Insert(t);
      want.insert(t);
    }
    if (round % 1000 == 999) {
      ASSERT_EQ(live.size(), want.size()) << "round " << round;
      for (uintptr_t a = 0x10000; a < 0x10000 + 16 * 4096; a += 16) {
        const auto* probe = reinterpret_cast<const Thing*>(a);
        ASSERT_EQ(live.Contains(probe), want.count(probe) == 1) << "round " << round;
      }
    }
  }
  std::set<const Thing*> listed;
  live.ForEach([&](Thing* t) { listed.insert(t); });
  EXPECT_EQ(listed, want);
  for (const Thing* t : want) live.Erase(t);
  EXPECT_EQ(live.size(), 0u);
  EXPECT_FALSE(live.Contains(*want.begin()));
}

}  // namespace
