// The dynamic symbols a deliverable defines, as nm lists them.
#pragma once

#include <set>
#include <sstream>
#include <string>

#include "test_support.h"

namespace device_library_tests {

// Strong text and data symbols only: sanitizer builds add weak interceptor hooks.
inline std::set<std::string> DefinedExports(const std::string& library) {
  std::string out;
  if (lark_testing::RunProcess({"nm", "-D", "--defined-only", library}, "", &out) != 0) return {};
  std::set<std::string> names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t space = line.rfind(' ');
    const char kind = line.size() > 17 ? line[17] : ' ';
    if (kind == 'T' || kind == 'D' || kind == 'B' || kind == 'R')
      names.insert(line.substr(space + 1));
  }
  return names;
}

// The names of slots 0 to 28 of both cutter libraries, and their API-object export.
inline std::set<std::string> CutterExportNames() {
  return {"GetAPIVersion",
          "Open",
          "Close",
          "CheckConnection",
          "GetDeviceID",
          "GetFirmwareVersion",
          "GetWorkBounds",
          "GetWorkSize",
          "GetStatus",
          "Send",
          "GetPenForce",
          "GetMoveSpeed",
          "GetJumpSpeed",
          "GetCutterOffset",
          "GetCutQuality",
          "GetCurrentPenForce",
          "GetCurrentMoveSpeed",
          "GetCurrentJumpSpeed",
          "GetCurrentCutterOffset",
          "GetCurrentCutQuality",
          "GetEnablePerforation",
          "GetPerforationHalfLength",
          "GetPerforationHalfForce",
          "GetPerforationDeepLength",
          "GetCurrentEnablePerforation",
          "GetCurrentPerforationHalfLength",
          "GetCurrentPerforationHalfForce",
          "GetCurrentPerforationDeepLength",
          "GetCropmarkType",
          "Fennel"};
}

// Calls virtual slot n of an API object through its table, as a host does,
// without any declaration of the object's class.
template <class R, class... Args>
R CallSlot(void* object, int slot, Args... args) {
  void** table = *static_cast<void***>(object);
  return reinterpret_cast<R (*)(void*, Args...)>(table[slot])(object, args...);
}

}  // namespace device_library_tests
