// Window notices of the device code. There is no window system here: a
// notice goes to a process-wide sink that the host (or a test) installs.
#pragma once

#include <cstdint>
#include <functional>

namespace devices {

// A window as the simulator's shared block stores it (32 bits).
using WindowHandle = uint32_t;

constexpr uint32_t kDeviceChangeMessage = 0x0219;
constexpr uintptr_t kDeviceChangeValue = 7;

using WindowMessageSink =
    std::function<void(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)>;

// Replaces the sink; an empty sink drops notices.
void SetWindowMessageSink(WindowMessageSink sink);
// Posts the device-change notice (0x0219, 7, 0) to the window.
void PostDeviceChange(WindowHandle window);

// The host application's main window (0 when it has none).
void SetMainWindow(WindowHandle window);
WindowHandle MainWindow();

}  // namespace devices
