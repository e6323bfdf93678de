/*
 * Exercises the per-thread heap, the purge procedures, the process tier beneath them and the
 * default allocator object. Most tests open a ThreadEnv, which gives the thread its context and
 * heap and tears both down at scope end, then allocate, release and compare addresses or
 * ASThreadHeapStats with values worked out from the block layout. Block positions matter: live
 * blocks are placed between holes so that releases do not merge by accident. The purge procedures
 * log into the shared gAsked, which has to be cleared before a purge is checked, and they are
 * unregistered before the locals they point to go out of scope.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/core/as_containers.h"
#include "support/core/as_memory.h"
#include "support/core/tests/thread_env.h"

namespace {

// Layout restated for LP64 (see as_heap.cpp): 16-byte headers, 40-byte
// minimum payload, blocks split when 56 or more bytes are left over.
constexpr ASSize kMinPayload = 40;
constexpr ASSize kHeader = 16;
// A leftover becomes a block of its own only if it can pay for a header and a minimum payload: 16
// + 40 = 56 bytes.
constexpr ASSize kSplit = kMinPayload + kHeader;

TEST(Heap, RequestSizesRoundUpToTheMinimumAndToEight) {
  ThreadEnv env;
  // Requests of 0 and 1 get the 40-byte minimum, 41 goes up to 48 and 100 to 104, the next
  // multiples of eight. A request of 0 still yields a real block that has to be released.
  const struct {
    ASSize request, payload;
  } cases[] = {{0, 40}, {1, 40}, {40, 40}, {41, 48}, {100, 104}, {65024, 65024}};
  for (const auto& c : cases) {
    void* p = ASMalloc(c.request);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ASBlockPayloadSize(p), c.payload) << c.request;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    std::memset(p, 0xAB, c.request);
    ASFree(p);
  }
}

// The limit is inclusive: kASHeapMaxSmall bytes still come from a chunk, one byte more becomes a
// large block outside the chunks.
TEST(Heap, ChunkLimitSplitsSmallFromLarge) {
  ThreadEnv env;
  void* small = ASMalloc(kASHeapMaxSmall);
  EXPECT_EQ(ASThreadHeapStats().chunks, 1u);
  EXPECT_EQ(ASThreadHeapStats().largeBlocks, 0u);
  void* large = ASMalloc(kASHeapMaxSmall + 1);
  EXPECT_EQ(ASThreadHeapStats().chunks, 1u);
  EXPECT_EQ(ASThreadHeapStats().largeBlocks, 1u);
  ASFree(small);
  ASFree(large);
  const ASHeapStats after = ASThreadHeapStats();
  // An emptied chunk leaves the chunk count but is kept as the spare, and the released large block
  // moves to the cache. The cached size is the exact request, not rounded up to eight.
  EXPECT_EQ(after.chunks, 0u);
  EXPECT_TRUE(after.spareChunk);
  EXPECT_EQ(after.largeBlocks, 0u);
  EXPECT_EQ(after.cachedLargeSize, kASHeapMaxSmall + 1);
}

TEST(Heap, FreshChunkLeavesOneRemainderAndMergesBack) {
  ThreadEnv env;
  void* p = ASMalloc(100);
  ASHeapStats stats = ASThreadHeapStats();
  EXPECT_EQ(stats.freeBlocks, 1u);
  // The request of 100 takes 104 bytes, and the remainder pays for its own header. The first
  // block's header is not subtracted because kASHeapMaxSmall is already the payload of a chunk
  // holding a single block.
  EXPECT_EQ(stats.freeBytes, kASHeapMaxSmall - 104 - kHeader);
  ASFree(p);
  stats = ASThreadHeapStats();
  // With its last block gone the chunk becomes the spare, and its space no longer counts as a free
  // block.
  EXPECT_EQ(stats.freeBlocks, 0u);
  EXPECT_EQ(stats.chunks, 0u);
  EXPECT_TRUE(stats.spareChunk);
}

TEST(Heap, LeftRightMiddleReleasesMergeToOneBlock) {
  ThreadEnv env;
  void* a = ASMalloc(64);
  void* b = ASMalloc(64);
  void* c = ASMalloc(64);
  void* guard = ASMalloc(64);  // keeps the chunk from emptying
  const ASSize freeBefore = ASThreadHeapStats().freeBytes;
  ASFree(a);
  ASFree(c);
  // The holes of a and c plus the chunk's tail. The block b keeps the two holes apart, and guard
  // keeps c from joining the tail.
  EXPECT_EQ(ASThreadHeapStats().freeBlocks, 3u);
  ASFree(b);
  const ASHeapStats stats = ASThreadHeapStats();
  EXPECT_EQ(stats.freeBlocks, 2u);  // the merged run and the chunk's tail
  // Releasing b joins it to both neighbours, so two headers turn into payload: 3 * 64 + 2 * 16 =
  // 224 bytes in one block.
  EXPECT_EQ(stats.freeBytes, freeBefore + 3 * 64 + 2 * kHeader);
  void* again = ASMalloc(3 * 64 + 2 * kHeader);
  EXPECT_EQ(again, a);  // best fit takes exactly the merged block
  ASFree(again);
  ASFree(guard);
}

TEST(Heap, SplitOnlyWhenTheRemainderCanHoldABlock) {
  ThreadEnv env;
  // Holes of 112 and 120 bytes. Taking 64 from the first leaves 48, too little for a block, so the
  // caller gets all 112; from the second it leaves 56, which is split off as a header and a
  // 40-byte payload.
  for (ASSize extra : {kSplit - 8, kSplit}) {
    // Carve a free hole of 64 + extra bytes between two live blocks.
    void* left = ASMalloc(64);
    void* hole = ASMalloc(64 + extra);
    void* right = ASMalloc(64);
    ASFree(hole);
    void* p = ASMalloc(64);
    EXPECT_EQ(p, hole);
    EXPECT_EQ(ASBlockPayloadSize(p), extra < kSplit ? 64 + extra : 64) << extra;
    // Releasing the three blocks empties the chunk, so the second pass starts from the same layout
    // as the first.
    ASFree(p);
    ASFree(left);
    ASFree(right);
  }
}

TEST(Heap, BestFitPrefersTheSmallestSufficientHole) {
  ThreadEnv env;
  std::vector<void*> holes, fences;
  // The 40-byte fences stay live between the holes; without them the releases would merge into one
  // large block and there would be nothing to choose from.
  for (ASSize size : {200, 96, 400, 120, 96}) {
    holes.push_back(ASMalloc(size));
    fences.push_back(ASMalloc(40));
  }
  for (void* h : holes) ASFree(h);
  // 100 rounds up to 104, and the smallest hole that holds it is the one of 120. The 90 below
  // rounds up to 96 and fits two holes exactly, so either is accepted.
  EXPECT_EQ(ASMalloc(100), holes[3]);
  void* first96 = ASMalloc(90);
  EXPECT_TRUE(first96 == holes[1] || first96 == holes[4]);
  for (void* f : fences) ASFree(f);
}

// Holes on both sides of 4096 bytes, up to which free blocks are kept in one
// list a size: the smallest sufficient hole wins whichever side holds it, and
// equal holes go out as they always did, the latest freed after the first.
TEST(Heap, BestFitAcrossSmallAndLargeHoles) {
  ThreadEnv env;
  std::vector<void*> holes, fences;
  for (ASSize size : {4104, 4096, 64, 4096, 8000, 4096, 72}) {
    holes.push_back(ASMalloc(size));
    fences.push_back(ASMalloc(40));
  }
  for (void* h : holes) ASFree(h);
  ASSERT_TRUE(ASThreadHeapStats().indexConsistent);
  // 4097 rounds up to 4104 and fits hole 0 exactly. The three 4096-byte holes then go out as 5, 3,
  // 1, the reverse of their release, with 4090 rounding up to the same size. The fourth request of
  // that size has to cut the 8000-byte hole. 65 becomes 72 for hole 6, and 8 becomes the minimum
  // 40 and takes the 64-byte hole whole, as 24 bytes left over cannot form a block.
  const struct {
    ASSize request;
    int hole;
  } takes[] = {{4097, 0}, {4096, 5}, {4096, 3}, {4090, 1}, {4096, 4}, {65, 6}, {8, 2}};
  for (const auto& t : takes) EXPECT_EQ(ASMalloc(t.request), holes[t.hole]) << t.request;
  EXPECT_TRUE(ASThreadHeapStats().indexConsistent);
  // Each request returned the start of a different hole, so the pointers in holes are live again
  // and may be released once more.
  for (void* h : holes) ASFree(h);
  for (void* f : fences) ASFree(f);
  EXPECT_EQ(ASThreadHeapStats().chunks, 0u);
}

// A hole left in an older chunk is found and reused before the newest chunk's
// free tail is cut, however many chunks lie between.
TEST(Heap, HoleInAnOlderChunkIsReusedFirst) {
  ThreadEnv env;
  std::vector<void*> blocks;
  while (ASThreadHeapStats().chunks < 4) blocks.push_back(ASMalloc(1000));
  ASFree(blocks[2]);
  ASFree(blocks[blocks.size() / 2]);
  // Both holes have the same size, so the one released later goes out first. 990 rounds up to 992
  // and still takes the other hole, whose 8 spare bytes are too few to split.
  EXPECT_EQ(ASMalloc(1000), blocks[blocks.size() / 2]);
  EXPECT_EQ(ASMalloc(990), blocks[2]);
  EXPECT_EQ(ASThreadHeapStats().chunks, 4u);
  EXPECT_TRUE(ASThreadHeapStats().indexConsistent);
  // The two reused blocks came back at addresses already in the vector, so this releases them
  // exactly once.
  for (void* b : blocks) ASFree(b);
  EXPECT_EQ(ASThreadHeapStats().chunks, 0u);
}

TEST(Heap, LargeBlockCacheKeepsOneBelowLimit) {
  ThreadEnv env;
  void* a = ASMalloc(100000);
  void* b = ASMalloc(110000);
  ASFree(a);
  EXPECT_EQ(ASThreadHeapStats().cachedLargeSize, 100000u);
  // The cache holds one block: with a in it, releasing b does not displace it, although b is
  // larger.
  ASFree(b);
  EXPECT_EQ(ASThreadHeapStats().cachedLargeSize, 100000u);
  void* c = ASMalloc(90000);  // served by the cached block with its recorded size
  EXPECT_EQ(c, a);
  EXPECT_EQ(ASBlockPayloadSize(c), 100000u);
  ASFree(c);
}

TEST(Heap, ReallocCopiesAndCallocZeroes) {
  ThreadEnv env;
  auto* p = static_cast<char*>(ASMalloc(300));
  for (int i = 0; i < 300; ++i) p[i] = static_cast<char>(i);
  // Shrinking moves the contents to a new block too, so the old pointer must be dropped after any
  // resize, not just after growth.
  auto* q = static_cast<char*>(ASRealloc(p, 50));
  EXPECT_NE(q, p);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(q[i], static_cast<char>(i));
  q = static_cast<char*>(ASRealloc(q, 100000));
  for (int i = 0; i < 50; ++i) ASSERT_EQ(q[i], static_cast<char>(i));
  ASFree(q);
  // The heap has just held the byte pattern, so zeroes here have to come from clearing rather than
  // from untouched memory.
  auto* z = static_cast<unsigned char*>(ASCalloc(10, 30));
  for (int i = 0; i < 300; ++i) ASSERT_EQ(z[i], 0);
  ASFree(z);
}

TEST(Heap, OversizedRequestsRaiseOutOfMemory) {
  ThreadEnv env;
  const ASSize huge = ~ASSize(0);
  // Adding a 16-byte header to this size would wrap round to a tiny number, so the size has to be
  // refused before the arithmetic. ASMalloc raises here instead of returning null.
  EXPECT_EQ(RaisedBy([&] { ASMalloc(huge - 8); }), kASErrNoMemory);
  EXPECT_EQ(RaisedBy([&] { ASCalloc(huge / 2, 3); }), kASErrNoMemory);  // product overflows
  EXPECT_EQ(RaisedBy([&] { ASProcessCallocOrRaise(huge / 4, 8); }), kASErrNoMemory);
}

TEST(Heap, RandomWorkloadKeepsContents) {
  ThreadEnv env;
  std::vector<std::pair<unsigned char*, ASSize>> live;
  unsigned seed = 12345;
  // The seed is fixed, so a failing run can be repeated. The low bits of such a generator have
  // short periods, hence the shift before the remainders are taken.
  auto next = [&] { return seed = seed * 1103515245 + 12345, (seed >> 8); };
  for (int step = 0; step < 4000; ++step) {
    // About two steps in three allocate, so the live set grows. One size in five is drawn from
    // below 90000, which mixes large blocks with the small ones.
    if (live.empty() || next() % 3 != 0) {
      const ASSize size = next() % 5 == 0 ? next() % 90000 : next() % 700;
      auto* p = static_cast<unsigned char*>(ASMallocOrRaise(size));
      // The fill is the low byte of the size, so a block can be checked from its size alone: 300
      // is 0x12C and fills with 0x2C. A block overlapping another would show up as a wrong byte at
      // release.
      std::memset(p, static_cast<int>(size & 0xFF), size);
      live.emplace_back(p, size);
    } else {
      if (step % 100 == 0) {
        ASSERT_TRUE(ASThreadHeapStats().indexConsistent) << step;
      }
      const ASSize i = next() % live.size();
      auto [p, size] = live[i];
      for (ASSize k = 0; k < size; ++k) ASSERT_EQ(p[k], size & 0xFF);
      ASFree(p);
      // The last entry fills the gap, which avoids shifting the vector; the order of live blocks
      // has no meaning here.
      live[i] = live.back();
      live.pop_back();
    }
  }
  EXPECT_TRUE(ASThreadHeapStats().indexConsistent);
  for (auto& [p, size] : live) ASFree(p);
  const ASHeapStats stats = ASThreadHeapStats();
  EXPECT_EQ(stats.chunks, 0u);
  EXPECT_EQ(stats.largeBlocks, 0u);
}

TEST(Heap, SecondReleaseOfASmallBlockIsIgnored) {
  ThreadEnv env;
  void* a = ASMalloc(64);
  void* guard = ASMalloc(64);
  ASFree(a);
  const ASHeapStats once = ASThreadHeapStats();
  ASFree(a);
  const ASHeapStats twice = ASThreadHeapStats();
  EXPECT_EQ(twice.freeBlocks, once.freeBlocks);
  EXPECT_TRUE(twice.indexConsistent);
  // Had the second release entered the block into the free lists twice, both requests would get
  // the same address.
  EXPECT_EQ(ASMalloc(64), a);
  EXPECT_NE(ASMalloc(64), a);
  ASFree(guard);
}

TEST(Heap, WithoutHeapBlocksComeFromTheProcessTier) {
  void* p = ASMalloc(10);
  ASSERT_NE(p, nullptr);
  ASFree(p);
}

// ---- Purge procedures ---------------------------------------------------

std::vector<int> gAsked;
ASInt32 PurgeLow(ASSize, void*) { return gAsked.push_back(5), 1; }
// The answer is read from the client data, so a test can change what the procedure reports without
// registering it again.
ASInt32 PurgeHigh(ASSize, void* freed) { return gAsked.push_back(10), *static_cast<int*>(freed); }
ASInt32 PurgeRaises(ASSize, void*) {
  gAsked.push_back(7);
  ASRaise(kASErrGeneral);
}
ASInt32 PurgeRecurses(ASSize, void*) {
  gAsked.push_back(1);
  return ASMemPurge(1);  // the running mark stops this
}

// Registered as 5, 10, 7 but asked from the highest priority down. The first purge stops at 10,
// which reports memory freed. In the second, 10 reports none, 7 raises and is passed over, and 5
// ends the search.
TEST(Purge, AskedInPriorityOrderUntilOneFrees) {
  ThreadEnv env;
  int highFrees = 1;
  ASMemRegisterPurgeProc(PurgeLow, nullptr, 5);
  ASMemRegisterPurgeProc(PurgeHigh, &highFrees, 10);
  gAsked.clear();
  EXPECT_EQ(ASMemPurge(100), 1);
  EXPECT_EQ(gAsked, (std::vector<int>{10}));
  highFrees = 0;
  ASMemRegisterPurgeProc(PurgeRaises, nullptr, 7);
  gAsked.clear();
  EXPECT_EQ(ASMemPurge(100), 1);
  EXPECT_EQ(gAsked, (std::vector<int>{10, 7, 5}));
  ASMemUnregisterPurgeProc(PurgeLow, nullptr);
  ASMemUnregisterPurgeProc(PurgeRaises, nullptr);
  gAsked.clear();
  EXPECT_EQ(ASMemPurge(100), 0);
  EXPECT_EQ(gAsked, (std::vector<int>{10}));
  ASMemUnregisterPurgeProc(PurgeHigh, &highFrees);
}

TEST(Purge, NoRecursionWhileRunning) {
  ThreadEnv env;
  ASMemRegisterPurgeProc(PurgeRecurses, nullptr, 1);
  gAsked.clear();
  EXPECT_EQ(ASMemPurge(1), 0);
  EXPECT_EQ(gAsked, (std::vector<int>{1}));
  ASMemUnregisterPurgeProc(PurgeRecurses, nullptr);
}

// Process tier: a failing allocation purges, then retries.
int gFailures = 0;
// Fails the next gFailures calls and then allocates normally, so a test decides how many attempts
// go wrong.
void* FlakyAlloc(void*, ASSize size) {
  if (gFailures > 0) {
    --gFailures;
    return nullptr;
  }
  return std::malloc(size);
}
void PlainFree(void*, void* p) { std::free(p); }

TEST(ProcessTier, InstallOnceAndRetryAfterPurge) {
  ThreadEnv env;
  // Starts non-zero so that the 0 checked below must have been written by the call.
  ASErrorCode result = 1;
  ASProcessMemSetProcs(FlakyAlloc, nullptr, PlainFree, nullptr, nullptr, &result);
  EXPECT_EQ(result, 0u);
  ASProcessMemSetProcs(FlakyAlloc, nullptr, PlainFree, nullptr, nullptr, &result);
  EXPECT_EQ(result, kASErrBadParm);
  int freesMemory = 1;
  ASMemRegisterPurgeProc(PurgeHigh, &freesMemory, 1);
  gAsked.clear();
  // One failure: the first attempt returns null, the purge asks PurgeHigh once and is told memory
  // was freed, and the retry succeeds.
  gFailures = 1;
  void* p = ASProcessMalloc(64);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(gAsked.size(), 1u);
  ASProcessFree(p);
  // Enough failures to outlast the retries, with a purge that frees nothing. ASProcessMalloc then
  // reports null, while ASMallocOrRaise raises; its 200000 bytes are too many for a chunk and so
  // depend on the process tier.
  gFailures = 1000000;
  freesMemory = 0;
  EXPECT_EQ(ASProcessMalloc(64), nullptr);
  EXPECT_EQ(RaisedBy([] { ASMallocOrRaise(200000); }), kASErrNoMemory);
  gFailures = 0;
  ASMemUnregisterPurgeProc(PurgeHigh, &freesMemory);
  ASProcessMemResetProcs();
}

TEST(AllocatorObject, DefaultForwardsAndResizeSlotRaises) {
  ThreadEnv env;
  ASAllocatorObj* obj = ASDefaultAllocatorObj();
  void* p = ASAllocatorObjCallocOrRaise(obj, 4, 8);
  EXPECT_EQ(static_cast<char*>(p)[31], 0);
  // The resize raises and leaves p as it was, so p is still released below, through the same
  // object that allocated it.
  EXPECT_EQ(RaisedBy([&] { ASAllocatorObjReallocOrRaise(obj, p, 64); }), kASErrPoolExhausted);
  obj->procs->free(obj, p);
}

}  // namespace

namespace {

// A heap made again on the same context (a restart) starts from clean
// container pools instead of pointers into the old heap.
TEST(Heap, RecreatedHeapStartsWithFreshPools) {
  ThreadEnv env;
  ASList* list = ASListNew(4);
  ASListInsertAt(list, 0, nullptr);
  ASRegisterErrorString(4, "gone with the heap");
  // Takes the memory of list and of the registered string with it. Neither may be touched
  // afterwards, which is why list is not passed to ASListDestroy.
  ASThreadHeapDestroy();
  ASThreadHeapCreate();
  EXPECT_EQ(ASGetRegisteredErrorString(0x400C0000), nullptr);
  ASList* again = ASListNew(4);
  ASListInsertAt(again, 0, again);
  EXPECT_EQ(ASListGetItem(again, 0), again);
  ASListDestroy(again);
}

}  // namespace
