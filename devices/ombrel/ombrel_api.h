// Ombrel's API object: the VL-12 device through the maker's controller and
// converter libraries, bound at Open, with job data pumped to the USB device.
#pragma once

#include <cstdint>

#include "devices/ombrel/slot_shared_memory.h"
#include "devices/ombrel/usb_printer_slot_controller.h"
#include "platform/vl12/vl12_controller.h"
#include "platform/win32/win32_usb.h"

namespace ombrel {

struct WorkBounds {
  int32_t x0, y0, x1, y1;
};

// The interface of the library's object; slot 0 first (so no virtual destructor).
class IOmbrel {
 public:
  virtual bool Open(const char* name, bool flag) = 0;
  virtual bool Close() = 0;
  virtual bool CheckConnection() = 0;
  virtual const char* GetDeviceID() = 0;
  virtual const char* GetFirmwareVersion() = 0;
  virtual bool GetWorkBounds(WorkBounds* out) = 0;
  virtual int GetStatus() = 0;
  virtual int Send(const void* data, int length, win32::OVERLAPPED* overlapped) = 0;
  virtual bool BeginPrint() = 0;
  virtual bool EndPrint(win32::OVERLAPPED* overlapped) = 0;

 protected:
  ~IOmbrel() = default;
};

class COmbrelAPI final : public IOmbrel {
 public:
  static constexpr int kSlotLength = 256;
  static constexpr int kBlockSize = 2048;
  static constexpr int kTextSize = 4094;
  static constexpr uint32_t kReconnectPauseMs = 50;

  COmbrelAPI() = default;
  ~COmbrelAPI();
  COmbrelAPI(const COmbrelAPI&) = delete;
  COmbrelAPI& operator=(const COmbrelAPI&) = delete;

  bool Open(const char* name, bool flag) override;
  bool Close() override;
  bool CheckConnection() override;
  const char* GetDeviceID() override;
  const char* GetFirmwareVersion() override;
  bool GetWorkBounds(WorkBounds* out) override;
  int GetStatus() override;
  int Send(const void* data, int length, win32::OVERLAPPED* overlapped) override;
  bool BeginPrint() override;
  bool EndPrint(win32::OVERLAPPED* overlapped) override;

  bool jobRunning() const { return jobRunning_; }
  bool librariesLoaded() const { return converterModule_ || controllerModule_; }
  const CUSBPrinterSlotController& device() const { return usb_; }
  // The pause before a reconnect; tests replace it.
  void SetSleep(void (*sleep)(uint32_t ms)) { sleep_ = sleep; }

 private:
  bool BindConverter();
  bool BindController();
  void Unbind();
  bool ControllerOpen() { return controller_ && controller_->IsOpen(); }
  // Reads converted blocks and writes each to the device; the bytes moved, -1 on failure.
  int Drain(win32::OVERLAPPED* overlapped);
  const char* ReadText(int (vl12::IVL12Controller::*read)(char*, int));

  int slotLength_ = 0;
  CUSBPrinterSlotController usb_;
  CSlotSharedMemory slot_;
  bool jobRunning_ = false;
  int32_t media_ = 0, width_ = 0, height_ = 0;
  void* converterModule_ = nullptr;
  void* controllerModule_ = nullptr;
  vl12::IVL12Controller* controller_ = nullptr;
  vl12::ConverterOpenFn open_ = nullptr;
  vl12::ConverterCloseFn close_ = nullptr;
  vl12::ConverterWriteFn write_ = nullptr;
  vl12::ConverterReadFn read_ = nullptr;
  vl12::ConverterFlushFn flush_ = nullptr;
  vl12::ConverterIsFinishedFn isFinished_ = nullptr;
  char text_[kTextSize] = {};
  uint8_t block_[kBlockSize] = {};
  void (*sleep_)(uint32_t ms) = nullptr;
};

// The library's single API object.
COmbrelAPI& TheOmbrelApi();

}  // namespace ombrel
