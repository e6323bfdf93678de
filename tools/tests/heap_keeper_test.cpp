// The block keeper holds freed pictures for the next one only while the heap and the pictures
// together stay within the most they have held (a megabyte within it until pictures are seen to
// come back), giving back the end of its largest block before it lets one go.
#include "tools/heap_keeper.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <vector>

namespace {

using heapkeeper::BlockKeeper;

constexpr size_t kMiB = size_t{1} << 20;

// Blocks are stand-in addresses; the keeper only passes them to these.
struct Calls {
  std::vector<void*> released;
  std::map<void*, size_t> resized;
  bool failResize = false;
};
Calls* calls;

void Release(void* block) { calls->released.push_back(block); }
void* Resize(void* block, size_t size) {
  if (calls->failResize) return nullptr;
  calls->resized[block] = size;
  return block;
}

class HeapKeeperTest : public ::testing::Test {
 protected:
  void SetUp() override { calls = &calls_; }
  void TearDown() override { calls = nullptr; }
  void* Block(int n) { return &storage_[n]; }

  Calls calls_;
  char storage_[16] = {};
  BlockKeeper keeper_{{Release, Resize}};
};

TEST_F(HeapKeeperTest, HandsFreedBlocksToTheNextPicture) {
  keeper_.Allocated(4 * kMiB);
  keeper_.Allocated(2 * kMiB);
  keeper_.Watch(3 * kMiB);  // the high mark: 9 MiB; then the heap gives back 2
  ASSERT_TRUE(keeper_.Freed(Block(0), 4 * kMiB, kMiB));
  ASSERT_TRUE(keeper_.Freed(Block(1), 2 * kMiB, kMiB));
  EXPECT_EQ(keeper_.keptBytes(), 6 * kMiB);
  EXPECT_TRUE(calls_.released.empty());

  // The smallest block that holds the request, resized to it...
  EXPECT_EQ(keeper_.Take(3 * kMiB / 2), Block(1));
  EXPECT_EQ(calls_.resized[Block(1)], 3 * kMiB / 2);
  keeper_.Allocated(3 * kMiB / 2);
  // ...else the largest, grown.
  EXPECT_EQ(keeper_.Take(5 * kMiB), Block(0));
  EXPECT_EQ(calls_.resized[Block(0)], 5 * kMiB);
  EXPECT_EQ(keeper_.Take(kMiB), nullptr);
  EXPECT_TRUE(calls_.released.empty());
}

TEST_F(HeapKeeperTest, ShrinksOrLetsKeptBlocksGoAsTheHeapGrowsPastTheHighMark) {
  for (size_t size : {3 * kMiB, 2 * kMiB, kMiB}) keeper_.Allocated(size);
  keeper_.Watch(10 * kMiB);  // the high mark: 16 MiB
  // Freed at the high mark, a block goes: keeping it leaves no megabyte to spare.
  ASSERT_TRUE(keeper_.Freed(Block(3), kMiB, 10 * kMiB));
  EXPECT_EQ(calls_.released, std::vector<void*>{Block(3)});
  calls_.released.clear();
  keeper_.Allocated(kMiB);
  ASSERT_TRUE(keeper_.Freed(Block(0), 3 * kMiB, 9 * kMiB));
  ASSERT_TRUE(keeper_.Freed(Block(1), 2 * kMiB, 9 * kMiB));
  ASSERT_TRUE(keeper_.Freed(Block(2), kMiB, 9 * kMiB));
  EXPECT_EQ(keeper_.kept(), 3u);
  EXPECT_FALSE(keeper_.NeedsWatch(9 * kMiB));

  // Two more MiB of heap, which the largest kept block cannot give (with half a megabyte more to
  // spare) and stay a block of its own mapping: the smallest goes, and the largest gives back
  // the end that still does not fit, the total and a megabyte and a half then within 16.
  EXPECT_TRUE(keeper_.NeedsWatch(11 * kMiB));
  keeper_.Watch(11 * kMiB);
  EXPECT_EQ(calls_.released, std::vector<void*>{Block(2)});
  EXPECT_EQ(calls_.resized[Block(0)], 3 * kMiB / 2);
  EXPECT_EQ(keeper_.kept(), 2u);
  EXPECT_EQ(keeper_.keptBytes(), 7 * kMiB / 2);

  // A new high mark keeps nothing beside it.
  keeper_.Watch(17 * kMiB);
  EXPECT_EQ(keeper_.kept(), 0u);
  EXPECT_EQ(calls_.released.size(), 3u);
  EXPECT_EQ(keeper_.Take(kMiB), nullptr);
}

TEST_F(HeapKeeperTest, KeepsBlocksUpToTheHighMarkOncePicturesComeBack) {
  keeper_.Allocated(2 * kMiB);
  keeper_.Watch(kMiB);  // the high mark: 3 MiB
  // One picture drawn: kept, it would leave no megabyte for the rest of the run.
  ASSERT_TRUE(keeper_.Freed(Block(0), 2 * kMiB, kMiB));
  EXPECT_EQ(calls_.released, std::vector<void*>{Block(0)});
  // Another no bigger: pictures come and go, and the next one freed at the high mark is kept.
  EXPECT_EQ(keeper_.Take(2 * kMiB), nullptr);
  keeper_.Allocated(2 * kMiB);
  ASSERT_TRUE(keeper_.Freed(Block(1), 2 * kMiB, kMiB));
  EXPECT_EQ(keeper_.kept(), 1u);
  EXPECT_EQ(keeper_.Take(2 * kMiB), Block(1));
}

TEST_F(HeapKeeperTest, BoundsWhatItKeepsAndWhatItWasNotShown) {
  // A block it never saw made (an aligned one) counts as nothing in use: kept only within the
  // high mark, so one over it goes at once.
  keeper_.Watch(8 * kMiB);
  ASSERT_TRUE(keeper_.Freed(Block(0), 2 * kMiB, 8 * kMiB));
  EXPECT_EQ(calls_.released, std::vector<void*>{Block(0)});
  EXPECT_FALSE(keeper_.NeedsWatch(8 * kMiB));

  // Eight blocks at most; the ninth is the caller's to free.
  for (int i = 0; i < 9; ++i) keeper_.Allocated(kMiB);
  keeper_.Watch(2 * kMiB);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(keeper_.Freed(Block(i), kMiB, 0)) << i;
  EXPECT_FALSE(keeper_.Freed(Block(8), kMiB, 0));

  // A block that cannot be resized is freed, and the request is the caller's.
  calls_.failResize = true;
  const size_t released = calls_.released.size();
  EXPECT_EQ(keeper_.Take(4 * kMiB), nullptr);
  EXPECT_EQ(calls_.released.size(), released + 1);
  EXPECT_EQ(keeper_.kept(), 7u);
}

}  // namespace
