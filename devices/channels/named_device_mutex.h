// The named mutex that keeps command sequences on one device apart between
// processes, with the per-object count of nested holds.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/win32_named.h"

namespace devices {

class NamedDeviceMutex {
 public:
  NamedDeviceMutex() = default;
  ~NamedDeviceMutex() { CloseHandle(); }
  NamedDeviceMutex(const NamedDeviceMutex&) = delete;
  NamedDeviceMutex& operator=(const NamedDeviceMutex&) = delete;

  // "Global\RemoteController <device name>"
  static std::string NameFor(const std::string& deviceName);

  bool exists() const { return handle_ != nullptr; }
  // Creates (or joins) the mutex of the device, not owned.
  bool Create(const std::string& deviceName);
  // Closes the handle; the hold count is kept.
  void CloseHandle();

  // Waits up to ms; a mutex abandoned by an ended holder counts as taken.
  bool Acquire(uint32_t milliseconds);
  // Gives back one hold; nothing when none is held.
  void Release();
  uint32_t count() const { return count_; }

 private:
  win32::HANDLE handle_ = nullptr;
  uint32_t count_ = 0;
};

}  // namespace devices
