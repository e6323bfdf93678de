// Tick count and sleep behind every wait of the device code, so tests can run
// time-outs on a clock of their own.
#pragma once

#include <cstdint>

namespace devices {

class DeviceClock {
 public:
  virtual ~DeviceClock() = default;
  virtual uint32_t Ticks() = 0;  // milliseconds, wrapping
  virtual void Sleep(uint32_t milliseconds) = 0;

  // The real clock (monotonic time).
  static DeviceClock& System();
};

}  // namespace devices
