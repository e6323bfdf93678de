// The simulated VL-12 controller library.
#include <cstdlib>
#include <cstring>

#include "platform/vl12/vl12_controller.h"
#include "platform/vl12/vl12_simulation.h"

// C linkage keeps the names unmangled, and default visibility exports them even in a build that
// hides symbols, so dlsym finds them by plain name.
#define VL12_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

VL12SimController g_state;

// Clears the call counts as well as the answers, so settings made before a reset are lost.
void Defaults() {
  std::memset(&g_state, 0, sizeof g_state);
  g_state.deviceOpen = 1;
  g_state.startOk = 1;
  g_state.reconnectOk = 1;
  g_state.status = 2;
  g_state.media = 7;
  g_state.width = 12000;
  g_state.height = 9000;
  g_state.workSizeOk = 1;
  std::strcpy(g_state.firmware, "3.04");
  std::strcpy(g_state.identification, "MFG:Tarvel;MDL:VL-12;SN:V0001;");
}

// Runs while the library loads, so the first caller finds the defaults without having to call the
// reset.
struct Init {
  Init() { Defaults(); }
} g_init;

// Copies the whole text with its NUL or nothing: "3.04" needs a capacity of 5, and 4 gives 0 with
// the buffer untouched. Capacity is tested before the cast, which would turn a negative one into a
// huge size.
int CopyText(const char* text, char* buffer, int capacity) {
  const size_t n = std::strlen(text);
  if (!buffer || capacity < 1 || n >= static_cast<size_t>(capacity)) return 0;
  std::memcpy(buffer, text, n + 1);
  return 1;
}

class Controller final : public vl12::IVL12Controller {
 public:
  bool Start() override {
    ++g_state.starts;
    return g_state.startOk != 0;
  }
  bool Reconnect() override {
    ++g_state.reconnects;
    return g_state.reconnectOk != 0;
  }
  bool IsOpen() override { return g_state.deviceOpen != 0; }
  void Release() override { ++g_state.releases; }
  int ReadFirmwareVersion(char* buffer, int capacity) override {
    return CopyText(g_state.firmware, buffer, capacity);
  }
  int ReadIdentification(char* buffer, int capacity) override {
    return CopyText(g_state.identification, buffer, capacity);
  }
  int Status() override { return g_state.status; }
  int MediaValue() override { return g_state.media; }
  bool WorkSize(int32_t* size) override {
    if (!size || !g_state.workSizeOk) return false;
    size[0] = g_state.width;
    size[1] = g_state.height;
    return true;
  }
};

Controller g_controller;

}  // namespace

// With the variable set, the result points into the environment, so a later setenv or unsetenv may
// invalidate it.
VL12_EXPORT const char* GetAPIVersion() {
  const char* v = std::getenv("LARK_VL12_VERSION");
  return v ? v : vl12::kControllerVersion;
}

// Hands out the same static object on each call; the caller does not own it.
VL12_EXPORT vl12::IVL12Controller* VL12ControllerAPI() { return &g_controller; }

VL12_EXPORT VL12SimController* VL12SimControllerState() { return &g_state; }

VL12_EXPORT void VL12SimControllerReset() { Defaults(); }
