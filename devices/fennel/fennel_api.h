// Fennel's API object: one per process, serving a KQ-37 cutter behind a
// printer queue or the device simulator in its place.
#pragma once

#include <cstdint>
#include <string>

#include "devices/calder/device_operations.h"
#include "devices/channels/usb_printer_device.h"

namespace fennel {

using calder::WorkBounds;

// The interface the host may call instead of the flat exports; slot 0 first.
class IRemoteControl {
 public:
  virtual const char* GetAPIVersion() = 0;
  virtual bool Open(const char* name, bool flag) = 0;
  virtual bool Close() = 0;
  virtual bool CheckConnection() = 0;
  virtual const char* GetDeviceID() = 0;
  virtual const char* GetFirmwareVersion() = 0;
  virtual bool GetWorkBounds(WorkBounds* out) = 0;
  virtual bool GetWorkSize(int32_t* width, int32_t* height) = 0;
  virtual int GetStatus() = 0;
  virtual int Send(const void* data, int length, void* ignored) = 0;
  virtual int GetPenForce() = 0;
  virtual int GetMoveSpeed() = 0;
  virtual int GetJumpSpeed() = 0;
  virtual int GetCutterOffset() = 0;
  virtual int GetCutQuality() = 0;
  virtual int GetCurrentPenForce() = 0;
  virtual int GetCurrentMoveSpeed() = 0;
  virtual int GetCurrentJumpSpeed() = 0;
  virtual int GetCurrentCutterOffset() = 0;
  virtual int GetCurrentCutQuality() = 0;
  virtual int GetEnablePerforation() = 0;
  virtual int GetPerforationHalfLength() = 0;
  virtual int GetPerforationHalfForce() = 0;
  virtual int GetPerforationDeepLength() = 0;
  virtual int GetCurrentEnablePerforation() = 0;
  virtual int GetCurrentPerforationHalfLength() = 0;
  virtual int GetCurrentPerforationHalfForce() = 0;
  virtual int GetCurrentPerforationDeepLength() = 0;
  virtual int GetCropmarkType() = 0;
  virtual bool OpenSimulator(devices::WindowHandle window) = 0;

 protected:
  ~IRemoteControl() = default;
};

class RemoteControlApi final : public IRemoteControl {
 public:
  static constexpr const char* kModel = "Tarvel KQ-37";

  RemoteControlApi();
  ~RemoteControlApi() = default;
  RemoteControlApi(const RemoteControlApi&) = delete;
  RemoteControlApi& operator=(const RemoteControlApi&) = delete;

  const char* GetAPIVersion() override;
  bool Open(const char* name, bool flag) override;
  bool Close() override;
  bool CheckConnection() override;
  const char* GetDeviceID() override;
  const char* GetFirmwareVersion() override;
  bool GetWorkBounds(WorkBounds* out) override;
  bool GetWorkSize(int32_t* width, int32_t* height) override;
  int GetStatus() override;
  int Send(const void* data, int length, void* ignored) override;
  int GetPenForce() override;
  int GetMoveSpeed() override;
  int GetJumpSpeed() override;
  int GetCutterOffset() override;
  int GetCutQuality() override;
  int GetCurrentPenForce() override;
  int GetCurrentMoveSpeed() override;
  int GetCurrentJumpSpeed() override;
  int GetCurrentCutterOffset() override;
  int GetCurrentCutQuality() override;
  int GetEnablePerforation() override;
  int GetPerforationHalfLength() override;
  int GetPerforationHalfForce() override;
  int GetPerforationDeepLength() override;
  int GetCurrentEnablePerforation() override;
  int GetCurrentPerforationHalfLength() override;
  int GetCurrentPerforationHalfForce() override;
  int GetCurrentPerforationDeepLength() override;
  int GetCropmarkType() override;
  bool OpenSimulator(devices::WindowHandle window) override;

  devices::UsbPrinterDevice& device() { return device_; }

 private:
  int Parameter(calder::ParameterId id) { return calder::ReadParameter(device_, id); }

  std::string text_;
  devices::UsbPrinterDevice device_{kModel, nullptr, kModel};
};

// The library's single API object.
RemoteControlApi& TheRemoteControlApi();

}  // namespace fennel
