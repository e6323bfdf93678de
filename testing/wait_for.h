// Waiting in tests for a state that another thread reaches, in place of a fixed sleep.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>

namespace lark_testing {

// Polls until cond() holds; false when it still does not after `limit`, which is generous so
// that a loaded machine only makes a test slower.
template <typename Cond>
bool WaitUntil(Cond cond, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The calling thread's kernel id.
pid_t CurrentThreadId();

// Whether thread `tid` of this process is stopped inside one of the given system calls.
bool ThreadInSyscall(pid_t tid, std::initializer_list<long> numbers);

// Waits until the thread that stored its id in `tid` (it starts as 0) sleeps in a futex wait,
// or in the short naps of a wait that polls; store the id just before the wait.
bool WaitUntilThreadSleeps(const std::atomic<pid_t>& tid);

// How many mappings of this process map a file whose name contains `name`.
int MappingsOf(const std::string& name);

}  // namespace lark_testing
