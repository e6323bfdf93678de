/*
 * Turns raw replies of a RemoteDevice into the values the libraries hand to their hosts. Status
 * words become small codes, and those codes decide whether a work area is requested at all.
 * Parameters go through one table that gives the command and the reply width. The functions keep
 * no state of their own, so the caller supplies the device and, where needed, the place for the
 * result.
 */
#include "devices/calder/device_operations.h"

namespace calder {

namespace {

// Indexed by the numeric value of ParameterId, so rows must stay in enum order: kCropmarkType is
// 18 and picks {0x4016, true}. True marks a reply of one byte.
constexpr Parameter kParameters[] = {
    {0x4004, false}, {0x4000, false}, {0x4002, false}, {0x4200, false}, {0x4204, true},
    {0x402A, false}, {0x4028, false}, {0x4029, false}, {0x420C, false}, {0x420D, true},
    {0x4FF3, true},  {0x4FF2, false}, {0x4FF1, false}, {0x4FF0, false}, {0x4FE9, true},
    {0x4FE8, false}, {0x4FE7, false}, {0x4FE6, false}, {0x4016, true},  {0x4206, true},
};

// Status codes 1 and 5 mean the device has no work area to report.
bool HasNoWorkArea(int status) { return status == 1 || status == 5; }

}  // namespace

int StatusCodeOf(const devices::StatusWords& words) {
  if (words.failed()) return -1;
  // Only the low three bits count: 0x109 & 7 is 1, which gives code 5. Low bits 5 to 7 give -1,
  // like a failed read.
  static constexpr int kByLowBits[8] = {1, 5, 2, 3, 4, -1, -1, -1};
  return kByLowBits[words.word0 & 7];
}

int ReadStatusCode(devices::RemoteDevice& device) { return StatusCodeOf(device.LockedStatus()); }

std::string FormatDeviceId(const std::string& id, const std::string& serial,
                           const std::string& version) {
  return id + "SN:" + serial + ";VER:" + version + ";";
}

bool ReadDeviceId(devices::RemoteDevice& device, std::string* text) {
  std::string id, serial, version;
  // The chain stops at the first text that fails, so later commands are not sent and *text stays
  // untouched.
  if (!device.ReadIdentificationText(&id) || !device.ReadSerialText(&serial) ||
      !device.ReadFirmwareText(0, &version))
    return false;
  *text = FormatDeviceId(id, serial, version);
  return true;
}

bool ReadWorkBounds(devices::RemoteDevice& device, WorkBounds* out) {
  if (!out) return false;
  // A failed status is -1, not 1 or 5, so the device is still asked for its bounds.
  if (HasNoWorkArea(ReadStatusCode(device))) {
    *out = {0, 0, 0, 0};
    return true;
  }
  // Filled first, so a failed read leaves *out unchanged.
  int32_t v[4];
  if (!device.ReadWorkBounds(v)) return false;
  *out = {v[0], v[1], v[2], v[3]};
  return true;
}

bool ReadWorkSize(devices::RemoteDevice& device, int32_t* width, int32_t* height) {
  if (!width || !height) return false;
  if (HasNoWorkArea(ReadStatusCode(device))) {
    *width = *height = 0;
    return true;
  }
  return device.ReadWorkSize(width, height);
}

int SendData(devices::RemoteDevice& device, const void* data, int length) {
  // Must come before the cast, which would turn a negative length into a huge unsigned one. Null
  // data is accepted only with length 0.
  if (length < 0 || (!data && length > 0)) return -1;
  return device.currentChannel()->Write(data, static_cast<uint32_t>(length)) ? length : -1;
}

Parameter ParameterOf(ParameterId id) { return kParameters[static_cast<int>(id)]; }

int ReadParameter(devices::RemoteDevice& device, ParameterId id) {
  const Parameter p = ParameterOf(id);
  return p.byteWide ? device.ReadByteParameter(p.code) : device.ReadWordParameter(p.code);
}

}  // namespace calder
