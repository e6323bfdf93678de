/*
 * Answers the host's calls about a cutter by passing them to the helpers in device_operations,
 * over whichever device device_ points to. The derived class sets device_ when it opens; until
 * then calls end here with a fixed answer and no traffic, mostly -1 or false. The two text calls
 * share text_, so a pointer returned by one is good only until the next call that assigns the
 * buffer.
 */
#include "devices/calder/cutter_control.h"

namespace calder {

const char* CutterControl::GetDeviceID() {
  if (!device_) {
    text_ = FormatDeviceId("", "", "");
    return text_.c_str();
  }
  // Read into a local first, so a failed read returns null and leaves text_, and a pointer handed
  // out earlier, as they were.
  std::string id;
  if (!ReadDeviceId(*device_, &id)) return nullptr;
  text_ = id;
  return text_.c_str();
}

const char* CutterControl::GetFirmwareVersion() {
  // With no device the buffer comes back as it stands: "SN:;VER:;" if GetDeviceID ran before,
  // empty if nothing has filled it.
  if (!device_) return text_.c_str();
  std::string version;
  if (!device_->ReadFirmwareText(0, &version)) return nullptr;
  text_ = version;
  return text_.c_str();
}

bool CutterControl::GetWorkBounds(WorkBounds* out) {
  // Checked before the device, because the branch without a device also writes through out.
  if (!out) return false;
  // No device counts as success with a zero area here, while GetWorkSize returns false and leaves
  // its outputs alone.
  if (!device_) {
    *out = {0, 0, 0, 0};
    return true;
  }
  return ReadWorkBounds(*device_, out);
}

bool CutterControl::GetWorkSize(int32_t* width, int32_t* height) {
  return device_ && ReadWorkSize(*device_, width, height);
}

int CutterControl::GetStatus() { return device_ ? ReadStatusCode(*device_) : -1; }

int CutterControl::Send(const void* data, int length, void*) {
  return device_ ? SendData(*device_, data, length) : -1;
}

// The getters below all end here. -1 stands for no device, but a word reply of 0xFFFF also reads
// as -1, so callers cannot tell the two apart.
int CutterControl::Parameter(ParameterId id) { return device_ ? ReadParameter(*device_, id) : -1; }

int CutterControl::GetPenForce() { return Parameter(ParameterId::kPenForce); }
int CutterControl::GetMoveSpeed() { return Parameter(ParameterId::kMoveSpeed); }
int CutterControl::GetJumpSpeed() { return Parameter(ParameterId::kJumpSpeed); }
int CutterControl::GetCutterOffset() { return Parameter(ParameterId::kCutterOffset); }
int CutterControl::GetCutQuality() { return Parameter(ParameterId::kCutQuality); }
int CutterControl::GetCurrentPenForce() { return Parameter(ParameterId::kCurrentPenForce); }
int CutterControl::GetCurrentMoveSpeed() { return Parameter(ParameterId::kCurrentMoveSpeed); }
int CutterControl::GetCurrentJumpSpeed() { return Parameter(ParameterId::kCurrentJumpSpeed); }
int CutterControl::GetCurrentCutterOffset() { return Parameter(ParameterId::kCurrentCutterOffset); }
int CutterControl::GetCurrentCutQuality() { return Parameter(ParameterId::kCurrentCutQuality); }
int CutterControl::GetEnablePerforation() { return Parameter(ParameterId::kEnablePerforation); }
int CutterControl::GetPerforationHalfLength() {
  return Parameter(ParameterId::kPerforationHalfLength);
}
int CutterControl::GetPerforationHalfForce() {
  return Parameter(ParameterId::kPerforationHalfForce);
}
int CutterControl::GetPerforationDeepLength() {
  return Parameter(ParameterId::kPerforationDeepLength);
}
int CutterControl::GetCurrentEnablePerforation() {
  return Parameter(ParameterId::kCurrentEnablePerforation);
}
int CutterControl::GetCurrentPerforationHalfLength() {
  return Parameter(ParameterId::kCurrentPerforationHalfLength);
}
int CutterControl::GetCurrentPerforationHalfForce() {
  return Parameter(ParameterId::kCurrentPerforationHalfForce);
}
int CutterControl::GetCurrentPerforationDeepLength() {
  return Parameter(ParameterId::kCurrentPerforationDeepLength);
}
int CutterControl::GetCropmarkType() { return Parameter(ParameterId::kCropmarkType); }

}  // namespace calder
