// The flat exports of libostrel.so: each forwards to one operation of the API object.
#include "devices/calder/export_guard.h"
#include "devices/ostrel/ostrel_api.h"

namespace {

ostrel::COstrelAPI& Api() { return ostrel::TheOstrelApi(); }

}  // namespace

DEVICE_EXPORT const char* GetAPIVersion() { return "V001"; }
DEVICE_COMMON_EXPORTS(ostrel::WorkBounds, win32::OVERLAPPED*)
DEVICE_EXPORT void* OstrelAPI() {
  return calder::Guarded(nullptr, [] { return static_cast<void*>(&Api()); });
}
