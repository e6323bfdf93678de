// What the device library tests share: the dynamic symbols a deliverable
// defines, calls through an API object's table, and folders for a loaded library.
#pragma once

#include <stdlib.h>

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

// Private folders for the named objects and the registry of a library that a
// test loads as a host loads it; they apply to every library loaded after this.
class HostFolders {
 public:
  HostFolders() {
    setenv("LARK_WIN32_OBJECTS", (dir_ / "objects").c_str(), 1);
    setenv("LARK_REGISTRY_DIR", dir_.path().c_str(), 1);
  }

 private:
  lark_testing::TempDir dir_;
};

// Calls virtual slot n of an API object through its table, as a host does,
// without any declaration of the object's class.
template <class R, class... Args>
R CallSlot(void* object, int slot, Args... args) {
  void** table = *static_cast<void***>(object);
  return reinterpret_cast<R (*)(void*, Args...)>(table[slot])(object, args...);
}

}  // namespace device_library_tests
