/*
 * Reads what the Linux kernel reports under /proc about this process: which system call one of its
 * threads is stopped in, and which files it has mapped. WaitUntilThreadSleeps polls the thread
 * check through WaitUntil.
 */
#include "wait_for.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>

namespace lark_testing {

namespace {
constexpr long kFutexWaitv = 449;  // older headers lack SYS_futex_waitv
}

pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

bool ThreadInSyscall(pid_t tid, std::initializer_list<long> numbers) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  if (!(in >> number)) return false;  // "running", or the thread has gone
  for (long n : numbers) {
    if (n == number) return true;
  }
  return false;
}

bool WaitUntilThreadSleeps(const std::atomic<pid_t>& tid) {
  return WaitUntil([&] {
    const pid_t id = tid.load();
    // An id still 0 means the thread has not stored it yet, so polling goes on.
    return id != 0 &&
           ThreadInSyscall(id, {SYS_futex, kFutexWaitv, SYS_nanosleep, SYS_clock_nanosleep});
  });
}

int MappingsOf(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.rfind('/');
    // Searching from the last slash ignores folder names.
    if (slash != std::string::npos && line.find(name, slash) != std::string::npos) ++count;
  }
  return count;
}

}  // namespace lark_testing
