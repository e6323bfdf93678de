/*
 * Drives the named-object layer from a single process: events, mutexes, semaphores and file
 * mappings are created, joined by name, waited on and closed, and results are checked together
 * with the last-error code. The fixture gives each test its own folder, so a name like "ev" starts
 * unused and Files() shows which objects still have a file there. Where a blocked wait is to be
 * woken, the waiting thread publishes its id, the main thread waits until that thread sleeps, and
 * only then signals. Last errors are read straight after the call they belong to, because a later
 * call may replace them.
 */
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "named_fixture.h"
#include "platform/win32/win32_named_private.h"
#include "wait_for.h"

using namespace win32;
using namespace std::chrono_literals;

namespace {

using Ms = std::chrono::milliseconds;
using lark_testing::CurrentThreadId;
using lark_testing::WaitUntilThreadSleeps;

// Measures with steady_clock, so a change of the wall clock cannot distort the result. The cast
// cuts off fractions: 59.9 ms is reported as 59.
template <typename F>
Ms Timed(F f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - t0);
}

// Polls with a time-out of 0, so a wait returns the state at once. For an auto-reset event a
// successful poll also uses up the signal, which is why the order of the polls matters.
TEST_F(NamedObjectsTest, EventsAutoAndManualReset) {
  HANDLE a = CreateEventA(nullptr, 0, 0, "auto");
  HANDLE m = CreateEventA(nullptr, 1, 0, "manual");
  ASSERT_TRUE(a && m);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(a));
  ASSERT_TRUE(SetEvent(m));
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT) << "auto-reset event let two waits through";
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "manual-reset event reset itself";
  ASSERT_TRUE(ResetEvent(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
  // No wait comes between set and reset, so the reset has to take back a signal that nobody has
  // used yet.
  ASSERT_TRUE(SetEvent(a));
  ASSERT_TRUE(ResetEvent(a));
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);

  HANDLE s = CreateEventA(nullptr, 0, 1, nullptr);  // unnamed, initially set
  // The initial state counts as one ordinary signal: the first wait takes it and the second finds
  // nothing.
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  for (HANDLE h : {a, m, s}) EXPECT_TRUE(CloseHandle(h));
}

TEST_F(NamedObjectsTest, WaitsWakeOtherThreadsAndTimeOut) {
  HANDLE a = CreateEventA(nullptr, 0, 0, "wake");
  // WAIT_OBJECT_0 is 0, so starting from 99 keeps a thread that never stored its result from
  // looking like a success.
  std::atomic<DWORD> got{99};
  std::atomic<pid_t> waiter{0};
  std::thread t([&] {
    waiter = CurrentThreadId();
    got = WaitForSingleObject(a, INFINITE);
  });
  // Without this the event could be set before the thread waits, and the test would pass without
  // waking a sleeper.
  EXPECT_TRUE(WaitUntilThreadSleeps(waiter));
  SetEvent(a);
  t.join();
  EXPECT_EQ(got.load(), WAIT_OBJECT_0);

  // A manual-reset event set and reset at once still releases the thread already waiting.
  HANDLE m = CreateEventA(nullptr, 1, 0, "pulse");
  // Cleared so that the id left by the joined thread is not taken for that of the new waiter.
  waiter = 0;
  std::thread p([&] {
    waiter = CurrentThreadId();
    got = WaitForSingleObject(m, 30000);
  });
  EXPECT_TRUE(WaitUntilThreadSleeps(waiter));
  SetEvent(m);
  ResetEvent(m);
  p.join();
  EXPECT_EQ(got.load(), WAIT_OBJECT_0);

  // The first thread used up the signal of this auto-reset event, so nothing can end the wait
  // before its 60 ms are over.
  Ms took = Timed([&] { got = WaitForSingleObject(a, 60); });
  EXPECT_EQ(got.load(), WAIT_TIMEOUT);
  // The lower bound leaves 5 ms of slack for rounding; the upper one catches a time-out counted in
  // the wrong unit.
  EXPECT_GE(took.count(), 55);
  EXPECT_LT(took.count(), 1000);
  CloseHandle(a);
  CloseHandle(m);
}

TEST_F(NamedObjectsTest, AutoResetEventWakesExactlyOneOfManyWaiters) {
  HANDLE e = CreateEventA(nullptr, 0, 0, "one");
  std::atomic<int> woke{0};
  std::atomic<pid_t> waiters[4] = {};
  std::vector<std::thread> ts;
  // The three left waiting end by their time-out, which only has to outlast the others' start.
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&, i] {
      // The index is captured by value because the loop changes it while the threads start. The
      // captured references stay valid since every thread is joined before the function returns.
      waiters[i] = CurrentThreadId();
      if (WaitForSingleObject(e, 3000) == WAIT_OBJECT_0) ++woke;
    });
  for (const auto& waiter : waiters) EXPECT_TRUE(WaitUntilThreadSleeps(waiter));
  SetEvent(e);
  for (auto& t : ts) t.join();
  EXPECT_EQ(woke.load(), 1);
  CloseHandle(e);
}

TEST_F(NamedObjectsTest, CreateJoinsExistingObjectAndOpenFindsIt) {
  HANDLE m1 = CreateEventA(nullptr, 1, 0, "ev");
  ASSERT_TRUE(m1);
  // Both a new and a joined object return a handle, so the last error is the only way to tell them
  // apart and must be reset to success for a new one.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE m2 = CreateEventA(nullptr, 0, 1, "ev");  // asks for auto-reset and set: ignored
  ASSERT_TRUE(m2);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Had the initial state of the second create been applied, this wait would succeed.
  EXPECT_EQ(WaitForSingleObject(m2, 0), WAIT_TIMEOUT);
  SetEvent(m2);
  EXPECT_EQ(WaitForSingleObject(m1, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m1, 0), WAIT_OBJECT_0) << "joined event lost its manual reset";

  HANDLE o = OpenEventA(EVENT_ALL_ACCESS, 0, "Local\\ev");
  ASSERT_TRUE(o) << "Local\\ prefix names the same object";
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, 0, "Global\\ev"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // One namespace for every kind.
  EXPECT_EQ(CreateMutexA(nullptr, 0, "ev"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, 0, "ev"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The name lasts as long as one handle is open, so all three have to go before the open below
  // can fail.
  for (HANDLE h : {m1, m2, o}) CloseHandle(h);
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, 0, "ev"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(NamedObjectsTest, MappingJoinKeepsSizeAndContents) {
  HANDLE a = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, "map");
  ASSERT_TRUE(a);
  auto* p = static_cast<unsigned char*>(MapViewOfFile(a, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_TRUE(p);
  // A length of 0 maps everything from the offset on, and the size reported is the 100 bytes asked
  // for, not a whole page.
  EXPECT_EQ(GetViewSize(p), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(p[i], 0) << "new mapping not zeroed";
  std::memcpy(p, "hello", 5);

  HANDLE b = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 5000, "map");
  ASSERT_TRUE(b);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  auto* q = static_cast<unsigned char*>(MapViewOfFile(b, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_TRUE(q);
  EXPECT_EQ(GetViewSize(q), 100u) << "joined mapping took the new size";
  EXPECT_EQ(std::memcmp(q, "hello", 5), 0);
  // Written through one view and read through the other, which shows shared memory and not a copy.
  q[10] = 7;
  EXPECT_EQ(p[10], 7);
  // One byte more than the 100 that exist is refused.
  EXPECT_EQ(MapViewOfFile(b, FILE_MAP_ALL_ACCESS, 0, 0, 101), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Offset 4096 is page-aligned, but Windows wants multiples of its allocation granularity,
  // usually 64 KiB. It also lies past the end, so the alignment error shows which check comes
  // first.
  EXPECT_EQ(MapViewOfFile(b, FILE_MAP_ALL_ACCESS, 0, 4096, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MAPPED_ALIGNMENT);

  // A view keeps the object alive after every handle is closed.
  CloseHandle(a);
  CloseHandle(b);
  EXPECT_EQ(Files().size(), 1u);
  HANDLE c = OpenFileMappingA(FILE_MAP_ALL_ACCESS, 0, "map");
  ASSERT_TRUE(c);
  CloseHandle(c);
  EXPECT_TRUE(UnmapViewOfFile(p));
  EXPECT_TRUE(UnmapViewOfFile(q));
  // The address serves only as a lookup key here; the memory behind it is no longer mapped and
  // must not be read.
  EXPECT_FALSE(UnmapViewOfFile(q));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, 0, "map"), nullptr);
}

TEST_F(NamedObjectsTest, BadArgumentsGiveTheirErrors) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because none of the lambdas captures anything.
    HANDLE (*make)();
    DWORD error;
  };
  const Case cases[] = {
      {"mapping of size 0",
       [] { return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, "z"); },
       ERROR_INVALID_PARAMETER},
      {"mapping with bad protection",
       [] { return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, 0x40, 0, 8, "z"); },
       ERROR_INVALID_PARAMETER},
      {"mapping of a file handle",
       [] { return CreateFileMappingA(nullptr, nullptr, PAGE_READWRITE, 0, 8, "z"); },
       ERROR_INVALID_HANDLE},
      {"semaphore above its maximum", [] { return CreateSemaphoreA(nullptr, 3, 2, "z"); },
       ERROR_INVALID_PARAMETER},
      {"semaphore of maximum 0", [] { return CreateSemaphoreA(nullptr, 0, 0, "z"); },
       ERROR_INVALID_PARAMETER},
      {"name of 261 characters",
       [] { return CreateEventA(nullptr, 0, 0, std::string(261, 'n').c_str()); },
       ERROR_FILENAME_EXCED_RANGE},
      {"open without a name", [] { return OpenMutexA(MUTEX_ALL_ACCESS, 0, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"open of a missing name", [] { return OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, 0, "none"); },
       ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Neighbouring cases expect the same code, so a leftover error from the one before could hide
    // a call that sets none.
    SetLastError(0);
    EXPECT_EQ(c.make(), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // The limit is inclusive: 260 characters work, while the 261 in the table are refused.
  HANDLE longest = CreateEventA(nullptr, 0, 0, std::string(260, 'n').c_str());
  EXPECT_TRUE(longest);
  CloseHandle(longest);

  HANDLE bogus = reinterpret_cast<HANDLE>(0x12345);
  // No create call returned this value, so it has to be rejected without being followed as a
  // pointer.
  EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  HANDLE e = CreateEventA(nullptr, 0, 0, nullptr);
  // The handle is valid but names an event, so the kind is checked as well.
  EXPECT_FALSE(ReleaseMutex(e));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseHandle(e));
  EXPECT_FALSE(CloseHandle(e)) << "closed handle accepted twice";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(e));
}

TEST_F(NamedObjectsTest, NamesCannotLeaveTheFolder) {
  for (const char* name : {"../escape", "a/b", "..", "/etc/passwd", ".lock", "x\\..\\y"}) {
    HANDLE h = CreateEventA(nullptr, 0, 0, name);
    ASSERT_TRUE(h) << name;
    auto files = Files();
    // Files() skips names that begin with a dot, so ".lock" is counted only if its dot was
    // encoded. Closing the handle in each round keeps the count at one.
    ASSERT_EQ(files.size(), 1u) << name;
    EXPECT_EQ(files[0].find_first_of("/."), std::string::npos) << files[0];
    struct stat st {};
    ASSERT_EQ(stat((folder_ + "/" + files[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    CloseHandle(h);
  }
  struct stat st {};
  ASSERT_EQ(stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // From the objects folder, "../escape" would have landed here.
  EXPECT_FALSE(std::filesystem::exists(dir_->path() / "escape"));
  // Distinct names stay distinct, also when long ones are shortened.
  const std::string longa(250, 'a'), longb = std::string(249, 'a') + "b";
  // The names differ only in character 250, so simply cutting them to the 200-character limit
  // checked below would make them equal.
  EXPECT_NE(detail::EncodeName(longa), detail::EncodeName(longb));
  // If the percent sign were not encoded itself, both names could end up as "a%20b".
  EXPECT_NE(detail::EncodeName("a b"), detail::EncodeName("a%20b"));
  EXPECT_LE(detail::EncodeName(std::string(260, '.')).size(), 200u);
}

// The count runs 1, 0 after the wait, 2 after the release, then 0 after two more waits. The
// refused release would make it 3 of 2 and must leave it at 2, which the closing waits confirm.
TEST_F(NamedObjectsTest, SemaphoreCounts) {
  HANDLE s = CreateSemaphoreA(nullptr, 1, 2, "sem");
  LONG prev = -1;
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &prev));
  EXPECT_EQ(prev, 0);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &prev));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  CloseHandle(s);
}

TEST_F(NamedObjectsTest, MutexIsOwnedByOneThreadAndCounted) {
  HANDLE m = CreateMutexA(nullptr, 1, "mtx");  // owned by this thread
  ASSERT_TRUE(m);
  // Raises the owner's count to 2, so two releases are needed before another thread can take the
  // mutex.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // again, by the owner
  std::atomic<DWORD> got{99};
  std::atomic<DWORD> err{0};
  std::thread([&] {
    got = WaitForSingleObject(m, 30);
    // The error is fetched inside the thread because each thread has its own last error.
    if (!ReleaseMutex(m)) err = GetLastError();
  }).join();
  EXPECT_EQ(got.load(), WAIT_TIMEOUT);
  EXPECT_EQ(err.load(), ERROR_NOT_OWNER);
  EXPECT_TRUE(ReleaseMutex(m));
  std::thread([&] { got = WaitForSingleObject(m, 0); }).join();
  EXPECT_EQ(got.load(), WAIT_TIMEOUT) << "one release freed a mutex taken twice";
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

  // A thread that ends while owning it leaves it abandoned, and the next taker owns it.
  std::thread([&] { got = WaitForSingleObject(m, 0); }).join();
  EXPECT_EQ(got.load(), WAIT_OBJECT_0);
  // An abandoned result still hands over ownership, so the release that follows must succeed.
  EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
}

void WaitForAnyOfSeveral() {
  HANDLE e[3] = {CreateEventA(nullptr, 0, 0, nullptr), CreateEventA(nullptr, 1, 0, "m"),
                 CreateSemaphoreA(nullptr, 0, 5, nullptr)};
  EXPECT_EQ(WaitForMultipleObjects(3, e, 0, 0), WAIT_TIMEOUT);
  ReleaseSemaphore(e[2], 1, nullptr);
  SetEvent(e[1]);
  // Both the event at 1 and the semaphore at 2 are ready: the lowest index wins, and the
  // semaphore's count must stay untouched for the next wait to find.
  EXPECT_EQ(WaitForMultipleObjects(3, e, 0, 0), WAIT_OBJECT_0 + 1);
  ResetEvent(e[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, e, 0, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, e, 0, 0), WAIT_TIMEOUT) << "semaphore not taken";
  std::atomic<DWORD> got{99};
  std::atomic<pid_t> waiter{0};
  std::thread t([&] {
    waiter = CurrentThreadId();
    got = WaitForMultipleObjects(3, e, 0, 30000);
  });
  EXPECT_TRUE(WaitUntilThreadSleeps(waiter));
  SetEvent(e[0]);
  t.join();
  EXPECT_EQ(got.load(), WAIT_OBJECT_0);
  // A third argument of 1 asks to wait for all objects, which this layer refuses.
  EXPECT_EQ(WaitForMultipleObjects(3, e, 1, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  for (HANDLE h : e) CloseHandle(h);
}

TEST_F(NamedObjectsTest, WaitForAnyOfSeveral) {
  WaitForAnyOfSeveral();
  // As on kernels without futex_waitv.
  detail::UseNappingMultiWait(true);
  WaitForAnyOfSeveral();
  // Switched off again so that tests running later in this process do not inherit it.
  detail::UseNappingMultiWait(false);
}

TEST_F(NamedObjectsTest, LastErrorIsPerThread) {
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  std::atomic<DWORD> other{99};
  std::thread([&] {
    other = GetLastError();
    SetLastError(ERROR_ALREADY_EXISTS);
  }).join();
  // A new thread starts with no error, whatever its creator had set.
  EXPECT_EQ(other.load(), ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace
