/*
 * Reads a PZ cutter's identifier and state block through the USB controller and sends it raw data.
 * Open prepares slot 0 for 256 bytes and must come before the state reads. The text queries share
 * one buffer, so a returned pointer holds only until the next query rewrites it.
 */
#include "devices/ostrel/ostrel_api.h"

#include <cstring>
#include <vector>

namespace ostrel {

namespace {

// Widening to unsigned first keeps the top shift out of the sign bit; 05 00 00 80 becomes
// 0x80000005, a negative value.
int32_t Le32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                              uint32_t(p[3]) << 24);
}

}  // namespace

COstrelAPI& TheOstrelApi() {
  // Built on the first call, so the stand-in folders a host sets after loading apply.
  static COstrelAPI api;
  return api;
}

bool COstrelAPI::Open(const char* name, bool flag) {
  slotLength_ = kSlotLength;
  if (!slot_.Prepare(0, slotLength_)) return false;
  return usb_.Open(name, flag);
}

bool COstrelAPI::Close() { return usb_.Close(); }

bool COstrelAPI::CheckConnection() {
  std::vector<uint8_t> id(4096);
  if (usb_.QueryDeviceId(id.data(), 4094) >= 0) return true;
  if (usb_.devicePath().empty()) return false;
  // The identifier query failed but a path is known, so a fresh handle on it decides the answer.
  return usb_.Reopen();
}

bool COstrelAPI::QueryText() {
  // One byte short of the buffer, so the text always has its terminator.
  const int n = usb_.QueryDeviceId(text_, kTextSize - 1);
  if (n < 0) return false;
  int start = 0;
  // An identifier that starts with its IEEE 1284 length field loses it here.
  if (n >= 2 && (static_cast<uint8_t>(text_[0]) << 8 | static_cast<uint8_t>(text_[1])) == n)
    start = 2;
  // The ranges overlap, hence memmove. With n = 37 and start = 2, 35 characters move and the
  // terminator lands at index 35.
  std::memmove(text_, text_ + start, static_cast<size_t>(n - start));
  text_[n - start] = '\0';
  return true;
}

const char* COstrelAPI::GetDeviceID() { return QueryText() ? text_ : nullptr; }

const char* COstrelAPI::GetFirmwareVersion() {
  if (!QueryText()) return nullptr;
  char* version = std::strstr(text_, "VER:");
  if (!version) return nullptr;
  version += 4;
  // Cuts the shared text in place, so "VER:2.10;SN:P42;" yields "2.10"; without a semicolon the
  // version runs to the end.
  if (char* end = std::strchr(version, ';')) *end = '\0';
  return version;
}

bool COstrelAPI::ReadState() {
  // Close leaves the slot buffer prepared, so the handle has to be checked as well.
  return slot_.prepared() && usb_.isOpen() &&
         usb_.VendorGet(slot_.header(), slot_.data(), static_cast<uint32_t>(slot_.length()));
}

bool COstrelAPI::NextValue(int32_t* value) {
  if (slot_.end() - readPosition_ < 4) return false;
  *value = Le32(readPosition_);
  readPosition_ += 4;
  return true;
}

bool COstrelAPI::GetWorkBounds(WorkBounds* out) {
  if (!out || !ReadState()) return false;
  readPosition_ = slot_.data() + 8;  // two values not used
  NextValue(&out->x0);
  NextValue(&out->y0);
  NextValue(&out->x1);
  NextValue(&out->y1);
  return true;
}

int COstrelAPI::GetStatus() {
  if (!ReadState()) return -1;
  return Le32(slot_.data() + kStatusOffset);
}

int COstrelAPI::Send(const void* data, int length, win32::OVERLAPPED* overlapped) {
  // Null data is accepted only with length 0.
  if (length < 0 || (length > 0 && !data)) return -1;
  return usb_.WriteOnce(data, static_cast<uint32_t>(length), overlapped);
}

}  // namespace ostrel
