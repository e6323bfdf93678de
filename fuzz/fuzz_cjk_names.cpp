// CJK name splitting and face-name cleaning over any bytes into buffers of 64 bytes (and of
// every small size): outputs stay inside their buffers, terminated, and never longer than the
// name they come from.
#include <cstring>
#include <string>
#include <vector>

#include "fonts/model/engine/host_cjk.h"
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data),
                         strnlen(reinterpret_cast<const char*>(data), size));
  for (ASInt32 bufferSize : {1, 2, 3, 5, 64}) {
    // Exactly the buffer, so a write past it is seen by the address checker.
    std::vector<char> out(static_cast<size_t>(bufferSize));
    const ASInt32 value = HostCJKSplitName(name.c_str(), out.data(), bufferSize);
    FuzzCheck(value >= -1 && value <= 1, "split value out of range");
    const size_t split = strnlen(out.data(), out.size());
    FuzzCheck(split < out.size(), "split name unterminated");
    FuzzCheck(split <= name.size(), "split name longer than the name");
    FuzzCheck(std::strncmp(out.data(), name.c_str(), split) == 0, "split name is no prefix");
    HostCJKCleanFaceName(name.c_str(), out.data(), bufferSize);
    const size_t clean = strnlen(out.data(), out.size());
    FuzzCheck(clean < out.size(), "face name unterminated");
    FuzzCheck(clean <= name.size(), "face name longer than the name");
    FuzzCheck(std::strchr(out.data(), ',') == nullptr, "face name keeps its comma");
  }
  return 0;
}
