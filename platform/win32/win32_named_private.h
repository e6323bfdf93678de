// Inside of the named-object layer: the shared header of every object, the
// per-process record that holds it, and the handle table.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win32/win32_error.h"

namespace win32::detail {

enum class ObjectKind : std::uint32_t { kEvent = 1, kMutex = 2, kSemaphore = 3, kMapping = 4 };

constexpr std::size_t kHeaderSize = 4096;  // the data of a mapping starts on the next page
constexpr std::size_t kMaxNameLength = 260;
constexpr std::uint32_t kMagic = 0x4F4E4B4C;  // "LKNO"

// First page of every object's backing file; all processes map it.
struct SharedHeader {
  std::uint32_t magic;
  std::uint32_t kind;
  std::uint64_t data_size;     // mapping
  std::uint32_t manual_reset;  // event
  std::int32_t maximum;        // semaphore
  std::uint32_t protect;       // mapping
  // Futex word. Event: bit 0 signalled, the rest counts SetEvent calls.
  // Semaphore: the count.
  alignas(8) std::uint32_t word;
  pthread_mutex_t mutex;  // mutex: robust, recursive, process-shared
  char name[kMaxNameLength + 1];
};
static_assert(sizeof(SharedHeader) <= kHeaderSize);

// One per object and process, shared by all its handles and views there.
struct Backing {
  ObjectKind kind{};
  SharedHeader* header = nullptr;
  int fd = -1;
  std::string folder;  // empty for an unnamed object
  std::string file;
  dev_t device = 0;
  ino_t inode = 0;
  // Times a thread of this process took the mutex without giving it back yet.
  std::atomic<long> owned{0};

  Backing() = default;
  Backing(const Backing&) = delete;
  Backing& operator=(const Backing&) = delete;
  ~Backing();
};

struct ObjectParams {
  ObjectKind kind{};
  bool manual_reset = false;
  bool initial_state = false;
  std::int32_t initial = 0;
  std::int32_t maximum = 0;
  std::uint64_t data_size = 0;
  std::uint32_t protect = 0;
};

// Creates the object or joins the one of that name (*existed tells which).
// Null with the last error set on failure.
std::shared_ptr<Backing> CreateObject(const char* name, const ObjectParams& params, bool* existed);
// Null with last error 2 when no object has the name, 6 when it is of another kind.
std::shared_ptr<Backing> OpenObject(const char* name, ObjectKind kind);

// File name for an object name: only [A-Za-z0-9_-] pass, the rest is %XX-escaped,
// long names end in a hash. Never contains '/' or '.'.
std::string EncodeName(std::string_view name);

HANDLE AddHandle(std::shared_ptr<Backing> backing);
// Null with last error 6 when the handle is unknown or not of the kind.
std::shared_ptr<Backing> LookupHandle(HANDLE handle, ObjectKind kind);
std::shared_ptr<Backing> LookupHandle(HANDLE handle);

// Runs f; an exception (in practice, memory running out) becomes `failure` with
// last error 8, since no exception may leave the stand-in's calls.
template <typename R, typename F>
R NoThrow(R failure, F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return failure;
  }
}

// Makes waits on several objects use the short-nap fallback that kernels without
// futex_waitv get (for tests).
void UseNappingMultiWait(bool on);

}  // namespace win32::detail
