#include "platform/grafon/grafon_pointer_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_set>
#include <vector>

namespace grafon {
namespace {

// Inserts and erases in a random order, with growth, erases of absent addresses and addresses
// that crowd the same slots, agree with a node set at every step.
TEST(PointerSetTest, AgreesWithANodeSetThroughGrowthAndErases) {
  std::mt19937 random(7);
  std::vector<uintptr_t> addresses;
  for (uintptr_t i = 1; i <= 3000; ++i) addresses.push_back(i * 16);
  for (uintptr_t i = 1; i <= 500; ++i) addresses.push_back(i << 40);  // same low bits
  PointerSet set;
  std::unordered_set<const void*> reference;
  for (int step = 0; step < 40000; ++step) {
    const auto* p = reinterpret_cast<const void*>(addresses[random() % addresses.size()]);
    if (random() % 3 == 0) {
      set.Erase(p);
      reference.erase(p);
    } else {
      set.Insert(p);
      reference.insert(p);
    }
    if (step % 97 == 0)
      for (uintptr_t a : addresses)
        ASSERT_EQ(set.Contains(reinterpret_cast<const void*>(a)),
                  reference.count(reinterpret_cast<const void*>(a)) != 0)
            << "step " << step << " address " << a;
  }
  EXPECT_EQ(set.Size(), reference.size());
  for (const void* p : reference) set.Erase(p);
  EXPECT_EQ(set.Size(), 0u);
  EXPECT_FALSE(set.Contains(reinterpret_cast<const void*>(addresses[0])));
  EXPECT_FALSE(set.Contains(nullptr));
}

}  // namespace
}  // namespace grafon
