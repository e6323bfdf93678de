/*
 * Exercises the memory accounting through its public functions: byte limit, watch, trace, kept
 * blocks, peaks, the report line and forwarding to a host. The callbacks write into one global
 * recorder, which the fixture empties before each test along with the counters. A test fills
 * settings_, calls Use to switch to statistics mode, allocates, and compares the recorder or the
 * Stats record. Byte counts are compared as ranges or with each other, because the counters hold
 * the heap's usable sizes rather than the requested ones.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/memory/frame_memstat.h"

namespace {

struct Call {
  int32_t op, family;
  void* block;
  size_t size;
};

struct Recorder {
  std::vector<Call> watched, traced;
  std::vector<std::string> reports;
};
// Global because the callbacks are plain functions; they leave the client data argument unused.
Recorder gRec;

void Watch(int32_t op, int32_t family, void* block, size_t size, int32_t, int32_t, int32_t, void*) {
  gRec.watched.push_back({op, family, block, size});
}
void Trace(int32_t op, int32_t family, void* block, size_t size, int32_t, int32_t, int32_t, void*) {
  gRec.traced.push_back({op, family, block, size});
}
void Report(const char* text, int32_t length, void*) {
  gRec.reports.emplace_back(text, static_cast<size_t>(length));
}

class MemStatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gRec = Recorder{};
    settings_ = SorvexMemStatProcs{};
    FrameMemSetStartOptions(nullptr);
    // The allocation count survives this call, so tests compare it with an earlier reading and not
    // with a fixed number.
    FrameMemClearStats();
  }
  void TearDown() override {
    // Ends counting, so that allocations after the test go to the plain C heap.
    FrameMemSetHostMode(nullptr);
    FrameMemSetStartOptions(nullptr);
  }
  // The settings are copied at this call, so a change to settings_ afterwards has no effect until
  // Use runs again.
  void Use() { FrameMemSetStatisticsMode(&settings_); }
  SorvexPrivMemStatRec Stats() {
    SorvexPrivMemStatRec r{};
    FramePrivMemStat(0, &r);
    return r;
  }
  SorvexMemStatProcs settings_{};
};

TEST_F(MemStatTest, LimitRefusesButStillCountsTheCall) {
  settings_.limit = 1000;
  Use();
  void* held = FrameLibraryAlloc(nullptr, 900);
  ASSERT_NE(held, nullptr);
  const SorvexPrivMemStatRec before = Stats();
  ASSERT_GE(before.libraryCurrent, 900);  // the heap's usable size
  ASSERT_LE(before.libraryCurrent, 1000);
  // At least 900 bytes are held and 200 more would pass the limit of 1000. The call is refused,
  // yet the allocation count rises by one.
  EXPECT_EQ(FrameBinderAlloc(200), nullptr);
  EXPECT_EQ(Stats().allocationCount, before.allocationCount + 1);
  EXPECT_EQ(Stats().binderCurrent, 0);
  // A refused realloc leaves the counters as they were.
  EXPECT_EQ(FrameLibraryRealloc(nullptr, held, 2000), nullptr);
  // The realloc first takes the old block off the counter; 2000 is over the limit even so, and the
  // old size is put back.
  EXPECT_EQ(Stats().libraryCurrent, before.libraryCurrent);
  FrameLibraryFree(nullptr, held);
  EXPECT_EQ(Stats().libraryCurrent, 0);
  EXPECT_EQ(Stats().byteLimit, 1000);
}

TEST_F(MemStatTest, WatchBySizeSeesEveryAllocOfThatSize) {
  settings_.watch = &Watch;
  settings_.watchSize = 24;
  Use();
  void* a = FrameLibraryAlloc(nullptr, 24);
  void* b = FrameBinderAlloc(24);
  // One byte more than the watched size: the watch compares the requested size, so this call isn't
  // recorded.
  void* c = FrameLibraryAlloc(nullptr, 25);
  ASSERT_EQ(gRec.watched.size(), 2u);
  EXPECT_EQ(gRec.watched[0].block, a);
  EXPECT_EQ(gRec.watched[0].family, 0);
  EXPECT_EQ(gRec.watched[1].block, b);
  EXPECT_EQ(gRec.watched[1].family, 1);
  FrameLibraryFree(nullptr, a);
  FrameBinderFree(b);
  FrameLibraryFree(nullptr, c);
  EXPECT_TRUE(gRec.traced.empty());  // trace is off
}

TEST_F(MemStatTest, KeepBlocksReallocCopiesTheSmallerSizeAndLeavesTheOldBlock) {
  settings_.keepBlocks = 1;
  settings_.traceOn = 1;
  settings_.trace = &Trace;
  Use();
  auto* old = static_cast<unsigned char*>(FrameLibraryAlloc(nullptr, 100));
  ASSERT_NE(old, nullptr);
  for (int i = 0; i < 100; ++i) old[i] = static_cast<unsigned char>(i);
  // Shrinking to 40 copies 40 bytes into a new block. With keepBlocks the old block isn't freed,
  // which is why the test may still read it below.
  auto* fresh = static_cast<unsigned char*>(FrameLibraryRealloc(nullptr, old, 40));
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, old);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(fresh[i], i);
  EXPECT_EQ(old[99], 99);  // still there, no longer counted
  const int32_t current = Stats().libraryCurrent;
  EXPECT_GE(current, 40);
  // Below 100 means that the old block has left the count and the new one alone is in it.
  EXPECT_LT(current, 100);
  // The first alloc, the release of the old block and the realloc, in that order.
  ASSERT_EQ(gRec.traced.size(), 3u);
  EXPECT_EQ(gRec.traced[1].op, 3);  // realloc's release of the old block
  EXPECT_EQ(gRec.traced[2].op, 2);
  FrameLibraryFree(nullptr, fresh);
  EXPECT_EQ(Stats().libraryCurrent, 0);
  // Kept blocks are never given back; this test gives them back itself.
  std::free(fresh);
  std::free(old);
}

TEST_F(MemStatTest, ResetMakesThePeaksTheCurrents) {
  Use();
  void* big = FrameLibraryAlloc(nullptr, 4000);
  void* small = FrameBinderAlloc(100);
  // The current drops to 0 while the peak of at least 4000 stays, which gives the reset something
  // to change.
  FrameLibraryFree(nullptr, big);
  SorvexPrivMemStatRec r{};
  FramePrivMemStat(0, &r);
  EXPECT_GE(r.libraryPeak, 4000);
  EXPECT_EQ(r.libraryCurrent, 0);
  FramePrivMemStat(0, &r);
  EXPECT_GE(r.libraryPeak, 4000);  // reset 0 leaves the peaks
  // The record is filled before the peaks are reset, so this reading still has the old ones and a
  // further call is needed to see the effect.
  FramePrivMemStat(1, &r);
  FramePrivMemStat(0, &r);
  EXPECT_EQ(r.libraryPeak, r.libraryCurrent);
  EXPECT_EQ(r.binderPeak, r.binderCurrent);
  EXPECT_EQ(r.totalPeak, r.totalCurrent);
  EXPECT_EQ(r.totalCurrent, r.binderCurrent + r.libraryCurrent);
  FrameBinderFree(small);
}

TEST_F(MemStatTest, MemStatReportsTheLineOnlyWithStartOptions) {
  Use();
  void* block = FrameBinderAlloc(64);
  FrameMemStat(0);
  EXPECT_TRUE(gRec.reports.empty());
  SorvexStartOptions options{sizeof(SorvexStartOptions), nullptr, 0, &Report};
  FrameMemSetStartOptions(&options);
  // The reset doesn't disturb the comparison below: one block has been allocated since the
  // counters were cleared, so the peaks already equal the currents.
  FrameMemStat(1);
  ASSERT_EQ(gRec.reports.size(), 1u);
  SorvexPrivMemStatRec r{};
  FramePrivMemStat(0, &r);
  char expected[200];
  std::snprintf(expected, sizeof expected,
                "Memory Usage (Curr:Peak) Tessel %d : %d Kernova 0 : 0 Qorl 0 : 0 Total Peak %d\n",
                r.binderCurrent, r.binderPeak, r.totalPeak);
  EXPECT_EQ(gRec.reports[0], expected);
  EXPECT_GE(r.binderCurrent, 64);
  FrameBinderFree(block);
}

// Serves twice: its value is the number of host blocks not yet freed, and its address is the
// client data that both procedures check.
int gHostAllocs = 0;
void* HostAlloc(size_t size, void* data) {
  EXPECT_EQ(data, &gHostAllocs);
  ++gHostAllocs;
  return std::malloc(size);
}
void HostFree(void* block, void*) {
  --gHostAllocs;
  std::free(block);
}

TEST_F(MemStatTest, HostModeForwardsWithTheHostsClientData) {
  // The realloc and available procedures are left null, so the availability check at the end gets
  // the default answer.
  SorvexMemProcs host{
      sizeof(SorvexMemProcs), &gHostAllocs, &HostAlloc, nullptr, &HostFree, nullptr, 0, 0};
  FrameMemSetHostMode(&host);
  const int32_t count = Stats().allocationCount;
  void* a = FrameBinderAlloc(10);
  void* b = FrameLibraryRealloc(nullptr, nullptr, 10);  // no block: the host's alloc
  EXPECT_EQ(gHostAllocs, 2);
  FrameBinderFree(a);
  FrameLibraryFree(nullptr, b);
  EXPECT_EQ(gHostAllocs, 0);
  EXPECT_EQ(Stats().allocationCount, count);  // nothing counted in host mode
  EXPECT_EQ(FrameLibraryAvailable(nullptr), 0x7FFFFFFFu);
}

}  // namespace
