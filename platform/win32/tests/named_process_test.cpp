// Named objects seen from a second process (forked children).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "named_fixture.h"

using namespace win32;

namespace {

// Runs `child` in a forked process; returns its pid. It ends with _exit(child()).
template <typename F>
pid_t Spawn(F child) {
  pid_t pid = fork();
  // Leaving through _exit keeps the child from returning into the test runner and from flushing
  // output buffers copied from the parent.
  if (pid == 0) _exit(child());
  return pid;
}

// Also reaps the child. A normal exit gives its own code and a signal gives 128 plus its number,
// so SIGKILL (9) reads as 137; -1 means the wait itself failed.
int ExitCode(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(NamedObjectsTest, TwoProcessesShareEventsAndMappings) {
  HANDLE ping = CreateEventA(nullptr, 0, 0, "ping");
  HANDLE pong = CreateEventA(nullptr, 0, 0, "pong");
  HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, "buf");
  auto* p = static_cast<char*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_TRUE(ping && pong && p);
  pid_t pid = Spawn([] {
    // Fresh handles of the child's own, joined by name.
    HANDLE i = CreateEventA(nullptr, 0, 0, "ping");
    // Each failing step returns its own number, which reaches the parent through ExitCode.
    if (!i || GetLastError() != ERROR_ALREADY_EXISTS) return 1;
    HANDLE o = OpenEventA(EVENT_ALL_ACCESS, 0, "pong");
    HANDLE m = OpenFileMappingA(FILE_MAP_ALL_ACCESS, 0, "buf");
    if (!o || !m) return 2;
    auto* q = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!q || GetViewSize(q) != 16) return 3;
    for (int round = 0; round < 50; ++round) {
      if (WaitForSingleObject(i, 5000) != WAIT_OBJECT_0) return 4;
      // Needs no lock: the two events pass the turn back and forth, so only one process touches
      // the byte at a time.
      q[0] = static_cast<char>(q[0] + 1);
      SetEvent(o);
    }
    return 0;
  });
  // The child cannot touch the byte before the first ping, so this store does not race with it.
  p[0] = 0;
  for (int round = 0; round < 50; ++round) {
    SetEvent(ping);
    ASSERT_EQ(WaitForSingleObject(pong, 5000), WAIT_OBJECT_0) << round;
    ASSERT_EQ(p[0], round + 1);
  }
  // The child exits without closing its handles, so the empty folder below also shows that a dead
  // process does not keep files alive.
  EXPECT_EQ(ExitCode(pid), 0);
  UnmapViewOfFile(p);
  for (HANDLE h : {ping, pong, map}) CloseHandle(h);
  EXPECT_TRUE(Files().empty());
}

TEST_F(NamedObjectsTest, CrashedHolderHoldsNothing) {
  HANDLE mutex = CreateMutexA(nullptr, 0, "device");
  ASSERT_TRUE(mutex);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = Spawn([&] {
    HANDLE m = CreateMutexA(nullptr, 0, "device");
    HANDLE data = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 32, "only");
    HANDLE ev = CreateEventA(nullptr, 1, 1, "only-event");
    void* v = data ? MapViewOfFile(data, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
    // The mutex comes last in the condition, so it is taken only once everything else exists.
    if (!m || !v || !ev || WaitForSingleObject(m, 0) != WAIT_OBJECT_0) return 1;
    std::memcpy(v, "child", 5);
    if (write(ready[1], "r", 1) != 1) return 2;
    pause();  // killed here, holding everything
    return 0;
  });
  char c = 0;
  // The byte arrives after the mutex is taken and the text is copied, so the checks below need no
  // further waiting.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  close(ready[1]);
  HANDLE seen = OpenFileMappingA(FILE_MAP_READ, 0, "only");
  ASSERT_TRUE(seen);
  auto* v = static_cast<const char*>(MapViewOfFile(seen, FILE_MAP_READ, 0, 0, 0));
  ASSERT_TRUE(v);
  EXPECT_EQ(std::memcmp(v, "child", 5), 0);
  // The parent must let go of the mapping before the kill, or its own view would keep the name
  // alive for the later lookup.
  UnmapViewOfFile(v);
  CloseHandle(seen);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);

  kill(pid, SIGKILL);
  // Returns only once the child is dead, so the lookups by name below cannot find it still
  // running.
  EXPECT_EQ(ExitCode(pid), 128 + SIGKILL);
  EXPECT_EQ(WaitForSingleObject(mutex, 2000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "abandoned mutex stayed broken";
  EXPECT_TRUE(ReleaseMutex(mutex));

  // The dead process's own objects are gone by name at once, and its files go at the next sweep.
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, 0, "only"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE again = CreateEventA(nullptr, 1, 0, "only-event");
  ASSERT_TRUE(again);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "stale object was joined";
  // The dead child had created this event as set, so a time-out proves that the state is new.
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT);
  CloseHandle(again);
  CloseHandle(mutex);
  SweepNamedObjects();
  EXPECT_TRUE(Files().empty());
}

}  // namespace
