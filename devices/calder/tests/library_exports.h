// What the device library tests share: the dynamic symbols a deliverable
// defines, calls through an API object's table, and folders for a loaded library.
#pragma once

#include <stdlib.h>

#include <set>
#include <sstream>
#include <string>

#include "test_support.h"

namespace device_library_tests {

inline std::set<std::string> DefinedExports(const std::string& library) {
  return lark_testing::DefinedExports(library);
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
