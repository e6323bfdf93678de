// The operations the cutter remote-control libraries share (slots 0 to 28 of
// their API objects), over the device the object currently means.
#pragma once

#include <cstdint>
#include <string>

#include "devices/calder/device_operations.h"
#include "devices/channels/remote_device.h"

namespace calder {

// No virtual destructor and no virtual beyond the slots: the host calls the
// object's table by slot number.
class CutterControl {
 public:
  virtual const char* GetAPIVersion() = 0;
  virtual bool Open(const char* name, bool flag) = 0;
  virtual bool Close() = 0;
  virtual bool CheckConnection() = 0;
  virtual const char* GetDeviceID();
  virtual const char* GetFirmwareVersion();
  virtual bool GetWorkBounds(WorkBounds* out);
  virtual bool GetWorkSize(int32_t* width, int32_t* height);
  virtual int GetStatus();
  virtual int Send(const void* data, int length, void* ignored);
  virtual int GetPenForce();
  virtual int GetMoveSpeed();
  virtual int GetJumpSpeed();
  virtual int GetCutterOffset();
  virtual int GetCutQuality();
  virtual int GetCurrentPenForce();
  virtual int GetCurrentMoveSpeed();
  virtual int GetCurrentJumpSpeed();
  virtual int GetCurrentCutterOffset();
  virtual int GetCurrentCutQuality();
  virtual int GetEnablePerforation();
  virtual int GetPerforationHalfLength();
  virtual int GetPerforationHalfForce();
  virtual int GetPerforationDeepLength();
  virtual int GetCurrentEnablePerforation();
  virtual int GetCurrentPerforationHalfLength();
  virtual int GetCurrentPerforationHalfForce();
  virtual int GetCurrentPerforationDeepLength();
  virtual int GetCropmarkType();

 protected:
  CutterControl() = default;
  ~CutterControl() = default;
  CutterControl(const CutterControl&) = delete;
  CutterControl& operator=(const CutterControl&) = delete;

  int Parameter(ParameterId id);

  // The device of the current mode; null while none is chosen.
  devices::RemoteDevice* device_ = nullptr;
  // Holds the last identification or firmware text.
  std::string text_;
};

}  // namespace calder
