// Ostrel's API object: a PZ cutter as a USB printer-class device behind a
// printer queue, read through its device identifier and its state block.
#pragma once

#include <cstdint>

#include "devices/ombrel/ombrel_api.h"
#include "devices/ombrel/slot_shared_memory.h"
#include "devices/ombrel/usb_printer_slot_controller.h"
#include "platform/win32/win32_usb.h"

namespace ostrel {

using ombrel::WorkBounds;

class COstrelAPI {
 public:
  static constexpr int kSlotLength = 256;
  static constexpr int kTextSize = 4094;
  static constexpr int kStatusOffset = 24;

  COstrelAPI() = default;
  // Not virtual: the operations alone fill the slots, Open first.
  ~COstrelAPI() = default;
  COstrelAPI(const COstrelAPI&) = delete;
  COstrelAPI& operator=(const COstrelAPI&) = delete;

  virtual bool Open(const char* name, bool flag);
  virtual bool Close();
  virtual bool CheckConnection();
  virtual const char* GetDeviceID();
  virtual const char* GetFirmwareVersion();
  virtual bool GetWorkBounds(WorkBounds* out);
  virtual int GetStatus();
  virtual int Send(const void* data, int length, win32::OVERLAPPED* overlapped);

  const ombrel::CUSBPrinterSlotController& device() const { return usb_; }

 private:
  // The 256-byte state block into the slot buffer's data part.
  bool ReadState();
  // The next 32-bit value at the read position, while four bytes remain.
  bool NextValue(int32_t* value);
  // The device identifier as text in the text buffer.
  bool QueryText();

  int slotLength_ = 0;
  ombrel::CUSBPrinterSlotController usb_;
  ombrel::CSlotSharedMemory slot_;
  const uint8_t* readPosition_ = nullptr;
  char text_[kTextSize] = {};
};

// The library's single API object.
COstrelAPI& TheOstrelApi();

}  // namespace ostrel
