/*
 * A counting semaphore that processes share by name. The count lives in a mapped block guarded by
 * a spin lock, and a named event is waited on only when no unit is available. Create makes or
 * joins the block, Acquire takes one unit or waits and tries again, and Release returns units and
 * wakes waiters.
 */
#include "ipc/metered_section.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace kavrin {

using namespace win32;

namespace {

std::atomic_ref<std::int32_t> Interlocked(std::int32_t& field) {
  return std::atomic_ref<std::int32_t>(field);
}

}  // namespace

int MeteredSection::Create(std::int32_t initial, std::int32_t maximum, const char* name) {
  if (maximum <= 0 || maximum < initial || initial < 0 || name == nullptr ||
      std::strlen(name) > kMaxNameLength) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Close();
  const std::string n(name);
  event_ = CreateEventA(nullptr, 0, 0, ("METSECT_" + n).c_str());
  if (!event_) {
    Close();
    return 0;
  }
  mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                sizeof(MeteredSectionInfo), ("METSECT_MMF_" + n).c_str());
  // Must be read straight after the mapping is made, before another call changes the error. It
  // tells a joiner from the creator.
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  if (!mapping_) {
    Close();
    return 0;
  }
  void* view = MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, 0);
  // A joined block made by someone else may be smaller than ours; refuse it.
  if (!view || GetViewSize(view) < sizeof(MeteredSectionInfo)) {
    if (view) UnmapViewOfFile(view);
    Close();
    // Set after Close, whose own calls could replace the error.
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  info_ = static_cast<MeteredSectionInfo*>(view);
  if (existed) {
    // A joiner waits until the creator has filled in the block. Its own initial and maximum are
    // then ignored.
    while (Interlocked(info_->initialised).load(std::memory_order_acquire) == 0)
      std::this_thread::yield();
  } else {
    info_->spin_lock = 0;
    info_->waiting = 0;
    info_->available = initial;
    info_->maximum = maximum;
    // Written last, so whoever sees 1 also sees the fields above.
    Interlocked(info_->initialised).exchange(1, std::memory_order_acq_rel);
  }
  return 1;
}

void MeteredSection::Lock() {
  // The exchange returns the old value: 0 means that this caller now holds the lock.
  while (Interlocked(info_->spin_lock).exchange(1, std::memory_order_acquire) != 0)
    std::this_thread::yield();
}

void MeteredSection::Unlock() {
  Interlocked(info_->spin_lock).exchange(0, std::memory_order_release);
}

DWORD MeteredSection::Acquire(DWORD milliseconds) {
  if (!info_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  for (;;) {
    Lock();
    if (info_->available > 0) {
      --info_->available;
      Unlock();
      return WAIT_OBJECT_0;
    }
    ++info_->waiting;
    // Counting the waiter and resetting the event under the lock means that a Release just after
    // Unlock leaves the event set, and the wait below returns at once. Waking grants nothing by
    // itself, so the loop checks available again.
    ResetEvent(event_);
    Unlock();
    const DWORD r = WaitForSingleObject(event_, milliseconds);
    if (r == WAIT_TIMEOUT) return WAIT_TIMEOUT;
    if (r == WAIT_FAILED) return WAIT_FAILED;  // looping again would spin for ever
  }
}

int MeteredSection::Release(std::int32_t count, std::int32_t* previous) {
  if (!info_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  Lock();
  if (previous) *previous = info_->available;
  // All or nothing: with maximum 1 and available 1, releasing 1 would give 2, so it is refused and
  // the count stays. The 64-bit sum cannot overflow.
  if (count >= 0 && static_cast<std::int64_t>(info_->available) + count <= info_->maximum) {
    info_->available += count;
    for (std::int32_t i = 0; i < count && info_->waiting > 0; ++i) {
      --info_->waiting;
      SetEvent(event_);
    }
    Unlock();
    return 1;
  }
  Unlock();
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

// Also clears up after a Create that failed halfway, so each member is tested by itself and then
// nulled.
void MeteredSection::Close() {
  if (info_) UnmapViewOfFile(info_);
  info_ = nullptr;
  if (mapping_) CloseHandle(mapping_);
  mapping_ = nullptr;
  if (event_) CloseHandle(event_);
  event_ = nullptr;
}

}  // namespace kavrin
