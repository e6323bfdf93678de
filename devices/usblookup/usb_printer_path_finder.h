// Finds the device-interface path of the USB printer-class device behind a
// printer queue, following the Plug and Play entries of the registry from the
// queue's driver and port names. Read-only; keeps no state.
#pragma once

#include <string>

namespace devices {

class UsbPrinterPathFinder {
 public:
  enum class Platform { kNt, k9x };

  static bool FindDevicePath(const char* queueName, std::string* path);
  // The chain of the given platform family (FindDevicePath picks the host's).
  static bool FindDevicePath(Platform platform, const char* queueName, std::string* path);
  static bool ReadQueueDriverAndPort(const char* queueName, std::string* driver, std::string* port);
};

}  // namespace devices
