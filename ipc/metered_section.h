// A counting lock shared between processes: a spin lock and counters in a small
// named block, plus a named auto-reset event for the waiters.
#pragma once

#include <cstdint>

#include "platform/win32/win32_named.h"

namespace kavrin {

// Cross-process layout, 20 bytes, little-endian.
struct MeteredSectionInfo {
  std::int32_t initialised;  // set last, by an interlocked exchange
  std::int32_t spin_lock;    // 0 free, 1 held
  std::int32_t waiting;
  std::int32_t available;
  std::int32_t maximum;
};
static_assert(sizeof(MeteredSectionInfo) == 20);

class MeteredSection {
 public:
  static constexpr std::size_t kMaxNameLength = 128;

  MeteredSection() = default;
  ~MeteredSection() { Close(); }
  MeteredSection(const MeteredSection&) = delete;
  MeteredSection& operator=(const MeteredSection&) = delete;

  // 1 on success; 0 on failure (last error 87 for bad counts or a name over 128).
  int Create(std::int32_t initial, std::int32_t maximum, const char* name);
  // 0 when acquired, 258 when the time-out elapsed, WAIT_FAILED when not created.
  win32::DWORD Acquire(win32::DWORD milliseconds);
  // 1 on success; 0 with last error 87 when count is negative or passes the maximum.
  int Release(std::int32_t count, std::int32_t* previous = nullptr);
  void Close();

  // Borrowed view of the shared counters; null while closed.
  const MeteredSectionInfo* info() const { return info_; }

 private:
  void Lock();
  void Unlock();

  win32::HANDLE event_ = nullptr;
  win32::HANDLE mapping_ = nullptr;
  MeteredSectionInfo* info_ = nullptr;
};

}  // namespace kavrin
