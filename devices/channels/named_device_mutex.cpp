/*
 * Wraps one Win32 mutex named after the device, so that processes using the same device wait for
 * each other, and counts the holds taken here.
 */
#include "devices/channels/named_device_mutex.h"

#include "platform/win32/win32_sync.h"

namespace devices {

std::string NamedDeviceMutex::NameFor(const std::string& deviceName) {
  return "Global\\RemoteController " + deviceName;
}

bool NamedDeviceMutex::Create(const std::string& deviceName) {
  CloseHandle();
  handle_ = win32::CreateMutexA(nullptr, 0, NameFor(deviceName).c_str());
  return handle_ != nullptr;
}

void NamedDeviceMutex::CloseHandle() {
  if (handle_) win32::CloseHandle(handle_);
  handle_ = nullptr;
}

bool NamedDeviceMutex::Acquire(uint32_t milliseconds) {
  if (!handle_) return false;
  win32::DWORD r = win32::WaitForSingleObject(handle_, milliseconds);
  // An abandoned wait grants ownership too, so it is counted and must be released.
  if (r != win32::WAIT_OBJECT_0 && r != win32::WAIT_ABANDONED) return false;
  ++count_;
  return true;
}

void NamedDeviceMutex::Release() {
  // Keeps the unsigned count from wrapping below zero.
  if (count_ == 0) return;
  --count_;
  if (handle_) win32::ReleaseMutex(handle_);
}

}  // namespace devices
