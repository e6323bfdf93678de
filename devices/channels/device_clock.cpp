/*
 * Serves ticks and sleeps from the steady clock, so changes of the wall time don't move a
 * time-out.
 */
#include "devices/channels/device_clock.h"

#include <chrono>
#include <thread>

namespace devices {

namespace {

class SystemClock : public DeviceClock {
 public:
  uint32_t Ticks() override {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Keeps the low 32 bits, so the count wraps after about 49.7 days.
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  }
  void Sleep(uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
};

}  // namespace

DeviceClock& DeviceClock::System() {
  static SystemClock clock;
  return clock;
}

}  // namespace devices
