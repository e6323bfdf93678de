// How the remote-control libraries turn device commands into their results;
// shared by every library built on the cutter command layer.
#pragma once

#include <cstdint>
#include <string>

#include "devices/channels/remote_device.h"

namespace calder {

// The work area in device units: one corner, then the opposite one.
struct WorkBounds {
  int32_t x0, y0, x1, y1;
};

// The status code of a first status word: 1, 2, 3, 4, 5 or -1.
int StatusCodeOf(const devices::StatusWords& words);
int ReadStatusCode(devices::RemoteDevice& device);

// Identification, serial and firmware texts in the "%sSN:%s;VER:%s;" form.
bool ReadDeviceId(devices::RemoteDevice& device, std::string* text);
std::string FormatDeviceId(const std::string& id, const std::string& serial,
                           const std::string& version);

// Zeros without asking the device while the status says it has no work area.
bool ReadWorkBounds(devices::RemoteDevice& device, WorkBounds* out);
bool ReadWorkSize(devices::RemoteDevice& device, int32_t* width, int32_t* height);

// Length when the current channel took all of it, else -1.
int SendData(devices::RemoteDevice& device, const void* data, int length);

// The parameter getters: one command, a reply of one byte or a signed 16-bit word.
struct Parameter {
  uint16_t code;
  bool byteWide;
};
enum class ParameterId {
  kPenForce,
  kMoveSpeed,
  kJumpSpeed,
  kCutterOffset,
  kCutQuality,
  kCurrentPenForce,
  kCurrentMoveSpeed,
  kCurrentJumpSpeed,
  kCurrentCutterOffset,
  kCurrentCutQuality,
  kEnablePerforation,
  kPerforationHalfLength,
  kPerforationHalfForce,
  kPerforationDeepLength,
  kCurrentEnablePerforation,
  kCurrentPerforationHalfLength,
  kCurrentPerforationHalfForce,
  kCurrentPerforationDeepLength,
  kCropmarkType,
  kOverlapCutCount,
};
Parameter ParameterOf(ParameterId id);
int ReadParameter(devices::RemoteDevice& device, ParameterId id);

}  // namespace calder
