// Signalling and waiting. Events and semaphores are one futex word in the
// object's shared header (no lock is held across processes, so a process that
// dies mid-call leaves nothing locked); mutexes are robust process-shared
// pthread mutexes, so a dead owner shows up as WAIT_ABANDONED.
#include "platform/win32/win32_sync.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <vector>

#include "platform/win32/win32_named.h"
#include "platform/win32/win32_named_private.h"

#ifndef SYS_futex_waitv
#define SYS_futex_waitv 449
#endif

namespace win32 {

using detail::Backing;
using detail::ObjectKind;

namespace {

using Clock = std::chrono::steady_clock;

std::atomic_ref<std::uint32_t> Word(const Backing& b) {
  return std::atomic_ref<std::uint32_t>(b.header->word);
}

void FutexWakeAll(std::uint32_t* word) {
  syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Time left until the deadline, or nullopt for no deadline.
struct Deadline {
  explicit Deadline(DWORD ms) {
    if (ms != INFINITE) at = Clock::now() + std::chrono::milliseconds(ms);
  }
  bool passed() const { return at && Clock::now() >= *at; }
  // Relative time for futex(FUTEX_WAIT).
  bool remaining(timespec* ts) const {
    if (!at) return false;
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*at - Clock::now());
    if (left.count() < 0) left = std::chrono::nanoseconds(0);
    ts->tv_sec = static_cast<time_t>(left.count() / 1000000000);
    ts->tv_nsec = static_cast<long>(left.count() % 1000000000);
    return true;
  }
  // Absolute CLOCK_MONOTONIC time (steady_clock is CLOCK_MONOTONIC on Linux).
  timespec absolute() const {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at->time_since_epoch()).count();
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  }
  std::optional<Clock::time_point> at;
};

void FutexWait(std::uint32_t* word, std::uint32_t expected, const Deadline& d) {
  timespec ts{};
  const bool limited = d.remaining(&ts);
  syscall(SYS_futex, word, FUTEX_WAIT, expected, limited ? &ts : nullptr, nullptr, 0);
}

// One try at taking a waitable object without blocking. `start` is the word seen
// when the wait began: a manual-reset event set (and maybe reset again) since then
// counts as signalled.
bool TryTake(const Backing& b, std::uint32_t start, std::uint32_t* seen) {
  auto w = Word(b);
  std::uint32_t v = w.load(std::memory_order_acquire);
  for (;;) {
    if (b.kind == ObjectKind::kEvent) {
      if (b.header->manual_reset) {
        if ((v & 1u) || (v >> 1) != (start >> 1)) return true;
        break;
      }
      if (!(v & 1u)) break;
      if (w.compare_exchange_weak(v, v & ~1u, std::memory_order_acq_rel)) return true;
    } else {
      if (v == 0) break;
      if (w.compare_exchange_weak(v, v - 1, std::memory_order_acq_rel)) return true;
    }
  }
  *seen = v;
  return false;
}

DWORD WaitFutexObject(const Backing& b, DWORD ms) {
  Deadline d(ms);
  std::uint32_t* word = &b.header->word;
  const std::uint32_t start = Word(b).load(std::memory_order_acquire);
  std::uint32_t seen = 0;
  for (;;) {
    // The check comes after every wake-up, also the last one at the deadline,
    // so a signal that raced with a time-out is not left unclaimed.
    if (TryTake(b, start, &seen)) return WAIT_OBJECT_0;
    if (d.passed()) return WAIT_TIMEOUT;
    FutexWait(word, seen, d);
  }
}

DWORD WaitMutex(Backing& b, DWORD ms) {
  pthread_mutex_t* m = &b.header->mutex;
  int r;
  if (ms == 0) {
    r = pthread_mutex_trylock(m);
    if (r == EBUSY) return WAIT_TIMEOUT;
  } else if (ms == INFINITE) {
    r = pthread_mutex_lock(m);
  } else {
    const timespec abs = Deadline(ms).absolute();
    r = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &abs);
    if (r == ETIMEDOUT) return WAIT_TIMEOUT;
  }
  if (r == 0) {
    ++b.owned;
    return WAIT_OBJECT_0;
  }
  if (r == EOWNERDEAD) {
    pthread_mutex_consistent(m);
    ++b.owned;
    return WAIT_ABANDONED;
  }
  SetLastError(r == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

struct FutexWaitv {
  std::uint64_t val;
  std::uint64_t uaddr;
  std::uint32_t flags;
  std::uint32_t reserved;
};
constexpr std::uint32_t kFutex32 = 2;

std::atomic<bool> g_no_futex_waitv{false};

// Sleeps until one of the words changes or the deadline passes. Falls back to
// short naps where futex_waitv is missing or refused.
void FutexWaitAny(const std::vector<std::shared_ptr<Backing>>& objects,
                  const std::vector<std::uint32_t>& seen, const Deadline& d) {
  if (!g_no_futex_waitv.load(std::memory_order_relaxed)) {
    std::vector<FutexWaitv> w(objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i)
      w[i] = {seen[i], reinterpret_cast<std::uintptr_t>(&objects[i]->header->word), kFutex32, 0};
    timespec abs{};
    if (d.at) abs = d.absolute();
    long r = syscall(SYS_futex_waitv, w.data(), static_cast<unsigned>(w.size()), 0,
                     d.at ? &abs : nullptr, CLOCK_MONOTONIC);
    if (r >= 0 || errno == EAGAIN || errno == ETIMEDOUT || errno == EINTR) return;
    g_no_futex_waitv = true;  // ENOSYS, or refused by a sandbox
  }
  Deadline nap(2);
  if (d.at && *d.at < *nap.at) nap = d;
  timespec ts{};
  nap.remaining(&ts);
  nanosleep(&ts, nullptr);
}

}  // namespace

void detail::UseNappingMultiWait(bool on) { g_no_futex_waitv = on; }

BOOL SetEvent(HANDLE event) {
  auto b = detail::LookupHandle(event, ObjectKind::kEvent);
  if (!b) return 0;
  auto w = Word(*b);
  std::uint32_t v = w.load(std::memory_order_relaxed);
  while (!w.compare_exchange_weak(v, (v | 1u) + 2u, std::memory_order_acq_rel)) {
  }
  // Every waiter looks again; for an auto-reset event one of them wins.
  FutexWakeAll(&b->header->word);
  return 1;
}

BOOL ResetEvent(HANDLE event) {
  auto b = detail::LookupHandle(event, ObjectKind::kEvent);
  if (!b) return 0;
  Word(*b).fetch_and(~1u, std::memory_order_acq_rel);
  return 1;
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG count, LONG* previous_count) {
  auto b = detail::LookupHandle(semaphore, ObjectKind::kSemaphore);
  if (!b) return 0;
  if (count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto w = Word(*b);
  std::uint32_t v = w.load(std::memory_order_relaxed);
  do {
    if (static_cast<std::int64_t>(v) + count > b->header->maximum) {
      SetLastError(ERROR_TOO_MANY_POSTS);
      return 0;
    }
  } while (!w.compare_exchange_weak(v, v + static_cast<std::uint32_t>(count),
                                    std::memory_order_acq_rel));
  if (previous_count) *previous_count = static_cast<LONG>(v);
  FutexWakeAll(&b->header->word);
  return 1;
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto b = detail::LookupHandle(mutex, ObjectKind::kMutex);
  if (!b) return 0;
  if (pthread_mutex_unlock(&b->header->mutex) != 0) {
    SetLastError(ERROR_NOT_OWNER);
    return 0;
  }
  --b->owned;
  return 1;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto b = detail::LookupHandle(handle);
  if (!b) return WAIT_FAILED;
  switch (b->kind) {
    case ObjectKind::kEvent:
    case ObjectKind::kSemaphore:
      return WaitFutexObject(*b, milliseconds);
    case ObjectKind::kMutex:
      return WaitMutex(*b, milliseconds);
    case ObjectKind::kMapping:
      break;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

namespace {

DWORD WaitAny(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr || wait_all) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<Backing>> objects;
  for (DWORD i = 0; i < count; ++i) {
    auto b = detail::LookupHandle(handles[i]);
    if (!b) return WAIT_FAILED;
    if (b->kind != ObjectKind::kEvent && b->kind != ObjectKind::kSemaphore) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(b));
  }
  Deadline d(milliseconds);
  std::vector<std::uint32_t> start(count), seen(count);
  for (DWORD i = 0; i < count; ++i) start[i] = Word(*objects[i]).load(std::memory_order_acquire);
  for (;;) {
    for (DWORD i = 0; i < count; ++i)
      if (TryTake(*objects[i], start[i], &seen[i])) return WAIT_OBJECT_0 + i;
    if (d.passed()) return WAIT_TIMEOUT;
    FutexWaitAny(objects, seen, d);
  }
}

}  // namespace

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                             DWORD milliseconds) {
  return detail::NoThrow(WAIT_FAILED,
                         [&] { return WaitAny(count, handles, wait_all, milliseconds); });
}

}  // namespace win32
