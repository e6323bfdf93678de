// The flat exports of libombrel.so: each forwards to one slot of the API object.
#include "devices/calder/export_guard.h"
#include "devices/ombrel/ombrel_api.h"

namespace {

ombrel::IOmbrel& Api() { return ombrel::TheOmbrelApi(); }

}  // namespace

DEVICE_EXPORT const char* GetAPIVersion() { return "V101"; }
DEVICE_COMMON_EXPORTS(ombrel::WorkBounds, win32::OVERLAPPED*)
DEVICE_EXPORT uint8_t BeginPrint() {
  return calder::Guarded(false, [] { return Api().BeginPrint(); });
}
DEVICE_EXPORT uint8_t EndPrint(win32::OVERLAPPED* overlapped) {
  return calder::Guarded(false, [&] { return Api().EndPrint(overlapped); });
}
DEVICE_EXPORT void* OmbrelAPI() {
  return calder::Guarded(nullptr,
                         [] { return static_cast<void*>(static_cast<ombrel::IOmbrel*>(&Api())); });
}
