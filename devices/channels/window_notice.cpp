/*
 * Keeps the process-wide notice sink behind a mutex and the main window in an atomic.
 */
#include "devices/channels/window_notice.h"

#include <atomic>
#include <mutex>

namespace devices {

namespace {
std::mutex gMutex;
WindowMessageSink gSink;
std::atomic<WindowHandle> gMainWindow{0};
}  // namespace

void SetWindowMessageSink(WindowMessageSink sink) {
  std::lock_guard<std::mutex> g(gMutex);
  gSink = std::move(sink);
}

void PostDeviceChange(WindowHandle window) {
  // The sink runs under this lock, so it must not call SetWindowMessageSink or PostDeviceChange
  // itself.
  std::lock_guard<std::mutex> g(gMutex);
  if (gSink) gSink(window, kDeviceChangeMessage, kDeviceChangeValue, 0);
}

void SetMainWindow(WindowHandle window) { gMainWindow = window; }
WindowHandle MainWindow() { return gMainWindow; }

}  // namespace devices
