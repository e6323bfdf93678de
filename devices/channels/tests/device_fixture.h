// Shared set-up of the device tests: private folders for the registry, the
// spooler and the named objects (also seen by child processes), a clock that
// only moves when slept on, and a USB cutter behind a printer queue.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "devices/channels/device_clock.h"
#include "devices/testing/cutter_model.h"
#include "devices/testing/usb_cutter_emulator.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_spooler.h"
#include "test_support.h"

namespace device_tests {

class FakeClock : public devices::DeviceClock {
 public:
  uint32_t Ticks() override { return now; }
  void Sleep(uint32_t ms) override {
    now += ms;
    slept += ms;
    ++sleeps;
  }
  uint32_t now = 1000, slept = 0, sleeps = 0;
};

inline const std::string kDevicePath =
    "\\\\?\\usb#vid_0b4d&pid_110a#sn1#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

// A queue on a USB port, the Plug and Play entries that lead to its device,
// and the device's endpoint.
inline std::string UsbQueueRegistry(const std::string& queue, const std::string& driver,
                                    const std::string& socketPath) {
  const std::string cls = "{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
  return "[SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + queue + "]\n" +
         "\"Port\"=sz:USB001\n\"Printer Driver\"=sz:" + driver + "\n" +
         "[SYSTEM\\CurrentControlSet\\Enum\\USBPRINT\\Model\\7&1&0&USB001]\n" +
         "\"DeviceDesc\"=sz:" + driver + "\n" +
         "[SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0B4D&PID_110A\\SN1]\n" +
         "\"ParentIdPrefix\"=sz:7&1&0\n" +
         "[SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0B4D&PID_110A\\SN1\\Device Parameters]\n" +
         "\"SymbolicName\"=sz:\\??\\USB#VID_0B4D&PID_110A#SN1#" + cls + "\n" +
         "[SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\" + cls +
         "\\##?#USB#VID_0B4D&PID_110A#SN1#" + cls + "\\#]\n" +
         "\"SymbolicLink\"=sz:" + kDevicePath + "\n" +
         devices_testing::UsbEndpointRegistryText(kDevicePath, socketPath);
}

// Waits (bounded) for something another thread or process makes true.
inline bool Eventually(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LARK_WIN32_OBJECTS", (dir_ / "objects").c_str(), 1);
    setenv("LARK_REGISTRY_DIR", dir_.path().c_str(), 1);
    setenv("LARK_SPOOL_DIR", (dir_ / "spool").c_str(), 1);
    win32::Win32RegistrySetFolder(dir_.path().string());
    win32::Win32SpoolerSetFolder((dir_ / "spool").string());
  }
  void Registry(const std::string& text) { lark_testing::WriteFile(dir_ / "HKLM.reg", text); }
  lark_testing::TempDir dir_;
};

// A cutter behind the queue "Cutter" (driver "Tarvel TQ 160").
class UsbCutterTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    socket_ = (dir_ / "cutter.sock").string();
    ASSERT_TRUE(emulator_.Start(socket_));
    Registry(UsbQueueRegistry("Cutter", "Tarvel TQ 160", socket_));
  }
  void TearDown() override { emulator_.Stop(); }

  devices_testing::CutterModel model_;
  devices_testing::UsbCutterEmulator emulator_{model_};
  std::string socket_;
};

}  // namespace device_tests
