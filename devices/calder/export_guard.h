// Exports of the device libraries call one operation of the API object and
// let nothing escape into the host: any exception becomes the failure value.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

// Goes in front of one function definition. The C linkage keeps the plain name that a host looks
// up with dlsym, and default visibility keeps the symbol exported even where the library is built
// with hidden visibility.
#define DEVICE_EXPORT extern "C" __attribute__((visibility("default")))

namespace calder {

// Byte booleans of the exports: 1 true, 0 false.
using ByteBool = uint8_t;

// Runs op and returns its result in a form fit for a C caller. The return type follows op: bool
// becomes ByteBool, so true reaches the host as 1, while int and pointer results keep their type.
// The fallback is given in its natural form (false, -1 or nullptr) and must be convertible to that
// same type. Since the function is noexcept, whatever can throw has to happen inside op, not in
// the arguments passed here.
template <class Fallback, class Op>
auto Guarded(Fallback fallback, Op&& op) noexcept {
  using R = decltype(op());
  using Out = std::conditional_t<std::is_same_v<R, bool>, ByteBool, R>;
  try {
    // The exports call Api() within op, so building the API object on the first call is covered by
    // this try too. If that construction throws, a function-local static stays unbuilt and the
    // next export tries again.
    return static_cast<Out>(std::forward<Op>(op)());
  } catch (...) {
    // The cast gives both paths one type: false becomes 0, -1 stays an int, and nullptr becomes a
    // const char* or void*. The host sees an exception as the same value as an ordinary failure,
    // so a getter that throws looks like one without a device.
    return static_cast<Out>(fallback);
  }
}

}  // namespace calder

// The exports every device library has, forwarding to the object that the
// including file's Api() returns.
#define DEVICE_COMMON_EXPORTS(WorkBoundsType, SendExtraType)                     \
  DEVICE_EXPORT uint8_t Open(const char* name, int flag) {                       \
    return calder::Guarded(false, [&] { return Api().Open(name, flag == 1); });  \
  }                                                                              \
  DEVICE_EXPORT uint8_t Close() {                                                \
    return calder::Guarded(false, [] { return Api().Close(); });                 \
  }                                                                              \
  DEVICE_EXPORT uint8_t CheckConnection() {                                      \
    return calder::Guarded(false, [] { return Api().CheckConnection(); });       \
  }                                                                              \
  DEVICE_EXPORT const char* GetDeviceID() {                                      \
    return calder::Guarded(nullptr, [] { return Api().GetDeviceID(); });         \
  }                                                                              \
  DEVICE_EXPORT const char* GetFirmwareVersion() {                               \
    return calder::Guarded(nullptr, [] { return Api().GetFirmwareVersion(); });  \
  }                                                                              \
  DEVICE_EXPORT uint8_t GetWorkBounds(WorkBoundsType* out) {                     \
    return calder::Guarded(false, [&] { return Api().GetWorkBounds(out); });     \
  }                                                                              \
  DEVICE_EXPORT int GetStatus() {                                                \
    return calder::Guarded(-1, [] { return Api().GetStatus(); });                \
  }                                                                              \
  DEVICE_EXPORT int Send(const void* data, int length, SendExtraType extra) {    \
    return calder::Guarded(-1, [&] { return Api().Send(data, length, extra); }); \
  }

// The exports of the cutter libraries beyond the common ones, up to GetCropmarkType.
#define DEVICE_EXPORT_GETTER(name)                           \
  DEVICE_EXPORT int name() {                                 \
    return calder::Guarded(-1, [] { return Api().name(); }); \
  }
// Expand this once at file scope, after an Api() whose object has these methods, and next to
// DEVICE_COMMON_EXPORTS, which supplies the rest. The order of lines here does not matter to
// hosts, since exports are found by name; slot numbers come from the order of the virtual
// declarations in the class. Fennel returns the address of the object itself, which the library
// keeps, so the host must not free it. A library with further getters adds them with
// DEVICE_EXPORT_GETTER, as is done for GetOverlapCutCount.
#define CUTTER_EXPORTS                                                               \
  DEVICE_EXPORT const char* GetAPIVersion() {                                        \
    return calder::Guarded(nullptr, [] { return Api().GetAPIVersion(); });           \
  }                                                                                  \
  DEVICE_EXPORT uint8_t GetWorkSize(int32_t* width, int32_t* height) {               \
    return calder::Guarded(false, [&] { return Api().GetWorkSize(width, height); }); \
  }                                                                                  \
  DEVICE_EXPORT void* Fennel() {                                                     \
    return calder::Guarded(nullptr, [] { return static_cast<void*>(&Api()); });      \
  }                                                                                  \
  DEVICE_EXPORT_GETTER(GetPenForce)                                                  \
  DEVICE_EXPORT_GETTER(GetMoveSpeed)                                                 \
  DEVICE_EXPORT_GETTER(GetJumpSpeed)                                                 \
  DEVICE_EXPORT_GETTER(GetCutterOffset)                                              \
  DEVICE_EXPORT_GETTER(GetCutQuality)                                                \
  DEVICE_EXPORT_GETTER(GetCurrentPenForce)                                           \
  DEVICE_EXPORT_GETTER(GetCurrentMoveSpeed)                                          \
  DEVICE_EXPORT_GETTER(GetCurrentJumpSpeed)                                          \
  DEVICE_EXPORT_GETTER(GetCurrentCutterOffset)                                       \
  DEVICE_EXPORT_GETTER(GetCurrentCutQuality)                                         \
  DEVICE_EXPORT_GETTER(GetEnablePerforation)                                         \
  DEVICE_EXPORT_GETTER(GetPerforationHalfLength)                                     \
  DEVICE_EXPORT_GETTER(GetPerforationHalfForce)                                      \
  DEVICE_EXPORT_GETTER(GetPerforationDeepLength)                                     \
  DEVICE_EXPORT_GETTER(GetCurrentEnablePerforation)                                  \
  DEVICE_EXPORT_GETTER(GetCurrentPerforationHalfLength)                              \
  DEVICE_EXPORT_GETTER(GetCurrentPerforationHalfForce)                               \
  DEVICE_EXPORT_GETTER(GetCurrentPerforationDeepLength)                              \
  DEVICE_EXPORT_GETTER(GetCropmarkType)
