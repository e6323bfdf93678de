// The shared sorting kit: an ordered array costs one pass, the quicksort agrees with std::sort on
// keys for every element size, the search is logarithmic, and threads keep their own state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "support/core/tests/thread_env.h"
#include "text-extraction/wxe_sort.h"

namespace {

// One counter per thread, so the comparisons of the two-thread test do not race on it. A test that
// checks the count sets it to 0 just before the call.
thread_local int tCompares = 0;

// Elements compare by their first byte; the rest is payload that shows whether they moved.
ASInt16 ByFirstByte(const void* a, const void* b) {
  // Counting happens inside the comparison, so the totals include each call the sort or search
  // makes. The difference of two bytes lies between -255 and 255 and fits the 16-bit result.
  ++tCompares;
  return static_cast<ASInt16>(*static_cast<const ASUns8*>(a) - *static_cast<const ASUns8*>(b));
}

using Bytes = std::vector<ASUns8>;

// count elements of size bytes: key bytes from the generator, payload numbering the elements.
Bytes Make(size_t count, size_t size, const std::vector<int>& keys) {
  Bytes out(count * size);
  for (size_t i = 0; i < count; ++i) {
    ASUns8* e = &out[i * size];
    e[0] = static_cast<ASUns8>(keys[i]);
    // The payload spreads the element's number over the bytes, lowest first, adding k to each.
    // Element 258 of size 4 gets 3, 3, 3, from 2+1, 1+2 and 0+3. Even at size 3 the two payload
    // bytes tell all 65535 elements apart.
    for (size_t k = 1; k < size; ++k) e[k] = static_cast<ASUns8>((i >> (8 * ((k - 1) % 3))) + k);
  }
  return out;
}

std::vector<Bytes> Elements(const Bytes& data, size_t size) {
  std::vector<Bytes> out;
  for (size_t i = 0; i < data.size(); i += size) out.emplace_back(&data[i], &data[i] + size);
  return out;
}

// Sorted by key, and the same elements as before.
void ExpectSorted(const Bytes& before, const Bytes& after, size_t size) {
  auto a = Elements(before, size);
  auto b = Elements(after, size);
  for (size_t i = 1; i < b.size(); ++i) ASSERT_LE(b[i - 1][0], b[i][0]) << "at " << i;
  // Both copies are now sorted by their whole bytes, payload included, so equality means that no
  // element was lost, doubled or torn. The order of elements with equal keys is left open: the
  // sort need not be stable.
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b) << "a permutation of the input";
}

class SortTest : public SupportThreadTest {};

TEST_F(SortTest, SmallAndOrderedArraysCostOnePassAndMoveNothing) {
  // An ordered array of n elements costs n - 1 comparisons: 9 for ten keys, and 1 for the equal
  // pair, which counts as ordered. Arrays of none or one cost nothing.
  const struct {
    std::vector<int> keys;
    int compares;
    bool swapped;  // the two elements changed places
  } cases[] = {
      {{}, 0, false},
      {{5}, 0, false},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 9, false},
      {{7, 3}, 2, true},  // one pass finds the pair, the quicksort swaps once
      {{4, 4}, 1, false},
  };
  for (const auto& c : cases) {
    for (bool pointers : {false, true}) {
      Bytes data = Make(c.keys.size(), 4, c.keys);
      const Bytes before = data;
      tCompares = 0;
      if (pointers)
        WXESortPointers(data.data(), static_cast<ASUns16>(c.keys.size()), 4, &ByFirstByte);
      else
        WXESort(data.data(), static_cast<ASUns16>(c.keys.size()), 4, &ByFirstByte);
      EXPECT_EQ(tCompares, c.compares) << c.keys.size();
      if (c.swapped) {
        // The first element must now be the former second one, all 4 bytes of it. Taking
        // everything from byte 4 as one element works only because the swapped case has exactly
        // two.
        EXPECT_EQ(Bytes(data.begin(), data.begin() + 4), Bytes(before.begin() + 4, before.end()));
      } else {
        EXPECT_EQ(data, before);
      }
    }
  }
}

TEST_F(SortTest, RandomArraysOfManyEqualKeysSortForEverySize) {
  std::mt19937 random(7);
  for (size_t size : {3u, 4u, 8u, 12u}) {
    for (size_t count : {2u, 3u, 5u, 17u, 100u, 1000u, 5000u}) {
      std::vector<int> keys(count);
      // Nine key values over up to 5000 elements give long runs of equal keys, about 555 each at
      // the largest count. The fixed seed keeps a failure repeatable.
      for (int& k : keys) k = static_cast<int>(random() % 9);
      Bytes data = Make(count, size, keys);
      const Bytes before = data;
      // The pointer variant is used for the size that matches a pointer on the platform, the
      // general one for the rest.
      if (size == sizeof(void*))
        WXESortPointers(data.data(), static_cast<ASUns16>(count), static_cast<ASUns16>(size),
                        &ByFirstByte);
      else
        WXESort(data.data(), static_cast<ASUns16>(count), static_cast<ASUns16>(size),
                &ByFirstByte);
      SCOPED_TRACE(testing::Message() << size << " x " << count);
      ExpectSorted(before, data, size);
    }
  }
}

TEST_F(SortTest, TheLargestCountsSortInDescendingAndOrganPipeOrder) {
  constexpr size_t kCount = 65535;
  for (bool organ : {false, true}) {
    std::vector<int> keys(kCount);
    for (size_t i = 0; i < kCount; ++i) {
      // Descending ranks run from 65534 to 0, so the keys fall from 255 to 0. The organ pipe rises
      // to rank 32767 in the middle, key 127, and falls again. Both are classic bad inputs for a
      // quicksort with a poor choice of pivot, and 65535 is the most a 16-bit count can hold.
      const size_t rank = organ ? std::min(i, kCount - 1 - i) : kCount - 1 - i;
      keys[i] = static_cast<int>(rank * 256 / kCount);
    }
    Bytes data = Make(kCount, 3, keys);
    const Bytes before = data;
    WXESort(data.data(), static_cast<ASUns16>(kCount), 3, &ByFirstByte);
    ExpectSorted(before, data, 3);
  }
}

TEST_F(SortTest, SearchFindsOrMissesWithinFiveComparisons) {
  std::vector<ASUns8> table(16);
  for (int i = 0; i < 16; ++i) table[i] = static_cast<ASUns8>(10 + 2 * i);
  // The table holds the even numbers 10 to 40, so the keys 0 to 59 cover hits, odd values between
  // entries, and misses beyond both ends. Halving 16 entries through 8, 4, 2 and 1 takes at most
  // five comparisons.
  for (int key = 0; key < 60; ++key) {
    const ASUns8 k = static_cast<ASUns8>(key);
    tCompares = 0;
    void* found = WXEBinarySearch(&k, table.data(), 16, 1, &ByFirstByte);
    EXPECT_LE(tCompares, 5) << key;
    const bool present = key >= 10 && key <= 40 && key % 2 == 0;
    if (present) {
      ASSERT_NE(found, nullptr) << key;
      EXPECT_EQ(*static_cast<ASUns8*>(found), k);
    } else {
      EXPECT_EQ(found, nullptr) << key;
    }
  }
  const ASUns8 k = 1;
  EXPECT_EQ(WXEBinarySearch(&k, table.data(), 0, 1, &ByFirstByte), nullptr);
}

TEST(SortThreads, TwoThreadsSortAtOnceWithTheirOwnElementSizes) {
  auto work = [](size_t size, bool* ok) {
    // Each thread sets up an environment of its own, since this test has no fixture to do it. The
    // element sizes 3 and 12 differ, so a size shared between the threads would spoil the order.
    ThreadEnv env(true);
    std::mt19937 random(static_cast<unsigned>(size));
    *ok = true;
    for (int round = 0; round < 40 && *ok; ++round) {
      std::vector<int> keys(2000);
      for (int& k : keys) k = static_cast<int>(random() % 200);
      Bytes data = Make(keys.size(), size, keys);
      WXESort(data.data(), static_cast<ASUns16>(keys.size()), static_cast<ASUns16>(size),
              &ByFirstByte);
      // Checks the order of the key bytes alone and gathers the result in the thread's own flag,
      // which the main thread reads only after the joins.
      for (size_t i = size; i < data.size(); i += size) *ok = *ok && data[i - size] <= data[i];
    }
    env.StopLeavingNothing();
  };
  bool ok3 = false, ok12 = false;
  std::thread a(work, 3, &ok3);
  std::thread b(work, 12, &ok12);
  a.join();
  b.join();
  EXPECT_TRUE(ok3);
  EXPECT_TRUE(ok12);
}

}  // namespace
