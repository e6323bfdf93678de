/*
 * Checks the counting lock and the shared block that processes join by name. The lock tests call
 * Create, Acquire and Release, and compare the shared counters after each step through info().
 * Joining is tried with two objects on one name, and with a block filled by hand in place of a
 * creator. The shared block test follows the bytes through two objects of different sizes on the
 * same memory.
 */
#include "ipc/metered_section.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "ipc/shared_block.h"
#include "platform/win32/tests/named_fixture.h"
#include "wait_for.h"

using namespace kavrin;
using namespace win32;

namespace {

using MeteredSectionTest = NamedObjectsTest;
using SharedBlockTest = NamedObjectsTest;

// Reads the counters without taking the spin lock, so call it only when no other thread is using
// the section. A failed ASSERT_NE leaves this helper alone: the calling test goes on.
void ExpectCounters(const MeteredSection& s, std::int32_t waiting, std::int32_t available,
                    std::int32_t maximum) {
  ASSERT_NE(s.info(), nullptr);
  EXPECT_EQ(s.info()->initialised, 1);
  EXPECT_EQ(s.info()->spin_lock, 0);
  EXPECT_EQ(s.info()->waiting, waiting);
  EXPECT_EQ(s.info()->available, available);
  EXPECT_EQ(s.info()->maximum, maximum);
}

TEST_F(MeteredSectionTest, CountersFollowCreateAcquireRelease) {
  MeteredSection s;
  ASSERT_EQ(s.Create(1, 3, "sect"), 1);
  ExpectCounters(s, 0, 1, 3);
  EXPECT_EQ(s.Acquire(0), WAIT_OBJECT_0);
  ExpectCounters(s, 0, 0, 3);
  EXPECT_EQ(s.Acquire(0), WAIT_TIMEOUT);
  ExpectCounters(s, 1, 0, 3);  // a timed-out acquirer stays counted as waiting
  std::int32_t previous = -1;
  // The two units go from 0 to 2 available, and the one waiter left from the time-out is counted
  // off.
  EXPECT_EQ(s.Release(2, &previous), 1);
  EXPECT_EQ(previous, 0);
  ExpectCounters(s, 0, 2, 3);
  SetLastError(0);
  // 2 + 2 would pass the maximum of 3, so nothing changes, but previous is still filled in with
  // the current 2.
  EXPECT_EQ(s.Release(2, &previous), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(previous, 2);
  ExpectCounters(s, 0, 2, 3);
  EXPECT_EQ(s.Release(-1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(s.Release(1), 1);
  ExpectCounters(s, 0, 3, 3);
  EXPECT_EQ(s.Release(1), 0) << "released past the maximum";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(MeteredSectionTest, CreateRefusesBadCountsAndLongNames) {
  struct Case {
    std::int32_t initial, maximum;
    std::string name;
    int result;
  };
  // The counts must satisfy 0 <= initial <= maximum with a maximum of at least 1. A name of 128
  // characters is the longest accepted.
  const Case cases[] = {
      {0, 0, "a", 0},
      {-1, 1, "a", 0},
      {2, 1, "a", 0},
      {1, 1, std::string(129, 'n'), 0},
      {1, 1, std::string(128, 'n'), 1},
      {0, 1, "b", 1},
  };
  for (const Case& c : cases) {
    MeteredSection s;
    SetLastError(0);
    EXPECT_EQ(s.Create(c.initial, c.maximum, c.name.c_str()), c.result)
        << c.initial << "/" << c.maximum << " name " << c.name.size();
    if (c.result == 0) {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
      EXPECT_EQ(s.info(), nullptr);
    }
  }
  MeteredSection never;
  // An object that was never created has no event or counters, so its calls must fail cleanly, and
  // closing it twice must do nothing.
  EXPECT_EQ(never.Acquire(0), WAIT_FAILED);
  EXPECT_EQ(never.Release(1), 0);
  never.Close();
  never.Close();
}

TEST_F(MeteredSectionTest, OneHolderAtATimeAcrossObjectsAndThreads) {
  MeteredSection a, b;
  ASSERT_EQ(a.Create(1, 1, "lock"), 1);
  // The counts 0 and 7 are valid but ignored: the block already says 1 of 1.
  ASSERT_EQ(b.Create(0, 7, "lock"), 1);  // joins: the first creator's counts hold
  ExpectCounters(b, 0, 1, 1);
  EXPECT_EQ(a.Acquire(0), WAIT_OBJECT_0);
  EXPECT_EQ(b.Acquire(0), WAIT_TIMEOUT);
  // 99 stands for "not returned yet", as it is neither WAIT_OBJECT_0 nor 258.
  std::atomic<DWORD> got{99};
  std::thread t([&] { got = b.Acquire(30000); });
  // The earlier timed-out acquire counts as one waiter; the thread makes two.
  EXPECT_TRUE(lark_testing::WaitUntil(
      [&] { return __atomic_load_n(&a.info()->waiting, __ATOMIC_ACQUIRE) == 2; }));
  EXPECT_EQ(got.load(), 99u) << "second holder got in";
  // One unit is handed to the blocked thread: waiting goes from 2 to 1 and available ends at 0
  // again.
  EXPECT_EQ(a.Release(1), 1);
  t.join();
  EXPECT_EQ(got.load(), WAIT_OBJECT_0);
  ExpectCounters(a, 1, 0, 1);  // the earlier timed-out acquire is still counted
  EXPECT_EQ(b.Release(1), 1);
}

TEST_F(MeteredSectionTest, JoinerWaitsUntilTheBlockIsInitialised) {
  // Stand in for a creator that has made the block but not filled it yet.
  HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                sizeof(MeteredSectionInfo), "METSECT_MMF_slow");
  // A new mapping reads as zero, so initialised is 0 and a joiner has to wait.
  auto* info = static_cast<MeteredSectionInfo*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_TRUE(info);
  std::atomic<bool> done{false};
  MeteredSection s;
  // Counted before the thread starts, so that a rise can only come from the joiner's own view.
  const int views = lark_testing::MappingsOf("METSECT_MMF_slow");
  std::thread t([&] {
    s.Create(1, 1, "slow");
    done = true;
  });
  // Its own view of the block is the joiner's last step before it waits for the creator.
  EXPECT_TRUE(lark_testing::WaitUntil(
      [&] { return lark_testing::MappingsOf("METSECT_MMF_slow") > views; }));
  EXPECT_FALSE(done.load()) << "joined a half-filled block";
  info->available = 4;
  info->maximum = 9;
  // Must come after the two counts. The joiner goes on once it sees 1, and the atomic store makes
  // the counts written before it visible too. It then finds 4 and 9, not the 1 and 1 it asked for.
  std::atomic_ref<std::int32_t>(info->initialised).store(1);
  t.join();
  ExpectCounters(s, 0, 4, 9);
  UnmapViewOfFile(info);
  CloseHandle(m);
}

TEST_F(SharedBlockTest, CopiesAreBoundedAndJoinKeepsContents) {
  SharedBlock a;
  ASSERT_EQ(a.Create("blk", 8), 1);
  // A copy that is too long is cut to the block's 8 bytes and reports 8. It is not an error,
  // unlike a null pointer or a negative length.
  EXPECT_EQ(a.WriteFrom("0123456789", 10), 8);
  char out[16] = {};
  EXPECT_EQ(a.ReadInto(out, 16), 8);
  EXPECT_EQ(std::string(out, 8), "01234567");
  EXPECT_EQ(a.WriteFrom(nullptr, 1), -1);
  EXPECT_EQ(a.ReadInto(nullptr, 1), -1);
  EXPECT_EQ(a.WriteFrom("x", -1), -1);

  SharedBlock b;
  ASSERT_EQ(b.Create("blk", 64), 1);  // joins the 8-byte block
  EXPECT_EQ(b.size(), 64u);
  EXPECT_EQ(b.usable(), 8u);
  std::memset(out, 0, sizeof out);
  EXPECT_EQ(b.ReadInto(out, 64), 8) << "copy passed the mapped block";
  EXPECT_EQ(std::string(out, 8), "01234567");
  // Both objects map the same memory, so the clear through b is seen through a.
  EXPECT_EQ(b.WriteFrom(std::string(64, 'z').data(), 64), 8);
  b.Clear();
  EXPECT_EQ(a.ReadInto(out, 8), 8);
  EXPECT_EQ(std::string(out, 8), std::string(8, '\0'));

  a.Close();
  b.Close();
  b.Close();
  // After Close the view is gone, so a write returns -1 and not 0.
  EXPECT_EQ(b.WriteFrom("x", 1), -1);
  SharedBlock c;
  ASSERT_EQ(c.Create("blk", 4), 1);
  EXPECT_EQ(c.usable(), 4u) << "block outlived its holders";
}

}  // namespace
