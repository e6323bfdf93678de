/*
 * Runs device commands over the current channel: a vendor set starts one, the status words are
 * polled until they announce a reply, and a vendor get fetches it. Opening a channel also queries
 * the protocol, which settles the byte order for the numbers decoded later. The methods that send
 * a command and read its answer hold the channel lock throughout, while the small steps they are
 * built from take none and rely on the caller's.
 */
#include "devices/channels/remote_device.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace devices {

namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// Takes a value already assembled little-endian: a big-endian device sends 0x1234 as 12 34, which
// reads as 0x3412 and is swapped back here.
uint16_t RemoteDevice::Host16(uint16_t v) const {
  return bigEndian_ ? static_cast<uint16_t>(v << 8 | v >> 8) : v;
}

uint32_t RemoteDevice::Host32(uint32_t v) const { return bigEndian_ ? __builtin_bswap32(v) : v; }

// The new channel is not opened here. The former one comes back closed, so a caller whose open
// fails can make it current again but must reopen it before use.
DeviceChannel* RemoteDevice::SwitchChannel(DeviceChannel* channel) {
  current_->Close();
  DeviceChannel* previous = current_;
  current_ = channel;
  return previous;
}

bool RemoteDevice::OpenCurrentChannel() {
  if (!current_->Open()) return false;
  // A failed query gives 0xFFFF, so it closes the channel just as another protocol number does.
  if (QueryProtocol() == 1) return true;
  current_->Close();
  return false;
}

uint16_t RemoteDevice::QueryProtocol() {
  ChannelLock lock(current_);
  if (!lock.taken()) return 0xFFFF;
  uint8_t answer[4];
  if (current_->VendorGet(kProtocolRequest, answer, sizeof answer) != 4) return 0xFFFF;
  // The second word is a byte order mark: bytes 34 12 mean little-endian, anything else turns
  // swapping on.
  bigEndian_ = Le16(answer + 2) != 0x1234;
  return Le16(answer);
}

StatusWords RemoteDevice::ReadStatusWords() {
  uint8_t raw[8];
  // All ones satisfy failed() and also set the failure() bit in word1, so WaitReplyCount, which
  // tests only failure(), stops as well.
  if (current_->VendorGet(kStatusRequest, raw, sizeof raw) != 8) return {0xFFFFFFFFu, 0xFFFFFFFFu};
  return {Host32(Le32(raw)), Host32(Le32(raw + 4))};
}

StatusWords RemoteDevice::LockedStatus() {
  ChannelLock lock(current_);
  if (!lock.taken()) return {0xFFFFFFFFu, 0xFFFFFFFFu};
  return ReadStatusWords();
}

bool RemoteDevice::SendCommand(uint16_t code) { return current_->VendorSet(code, nullptr, 0); }

bool RemoteDevice::WaitDeviceReady() {
  uint32_t start = clock_->Ticks();
  clock_->Sleep(5);
  for (;;) {
    // The unsigned difference stays right when the ticks wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
    if (clock_->Ticks() - start > kReadyTimeoutMs) return false;
    // Locks anew for each poll, so others may use the device between polls unless the caller
    // already holds the lock.
    StatusWords s = LockedStatus();
    if (s.failed() || s.failure()) return false;
    if (!s.busy()) return true;
    clock_->Sleep(10);
  }
}

int RemoteDevice::WaitReplyCount() {
  uint32_t start = clock_->Ticks();
  clock_->Sleep(5);
  for (;;) {
    if (clock_->Ticks() - start > kReplyTimeoutMs) return -1;
    StatusWords s = ReadStatusWords();
    if (s.failure()) return -1;
    // The count is the top byte of word1, so 0x04000000 announces 4 bytes. Zero means no reply
    // yet, and a command that never announces one ends in the time-out.
    if (s.replyCount()) return static_cast<int>(s.replyCount());
    clock_->Sleep(10);
  }
}

int RemoteDevice::ReadReply(void* buffer, uint32_t capacity) {
  int n = WaitReplyCount();
  if (n < 0) return -1;
  uint32_t want = static_cast<uint32_t>(n) < capacity ? static_cast<uint32_t>(n) : capacity;
  if (want == 0) return 0;
  return current_->VendorGet(kReplyRequest, buffer, want);
}

int RemoteDevice::ReadCommandReply(uint16_t code, void* buffer, uint32_t capacity) {
  // One lock spans command and reply, so no other holder's command can come between them.
  ChannelLock lock(current_);
  if (!lock.taken() || !SendCommand(code)) return -1;
  return ReadReply(buffer, capacity);
}

bool RemoteDevice::ReadExact(uint16_t code, void* buffer, uint32_t size) {
  // A shorter reply fails, but a longer one passes, cut to size: with 20 bytes announced and 16
  // wanted, 16 are fetched.
  return ReadCommandReply(code, buffer, size) == static_cast<int>(size);
}

bool RemoteDevice::ReadExact16(uint16_t code, int16_t* values, uint32_t count) {
  // Decoding from a separate buffer leaves the caller's values untouched on failure.
  std::vector<uint8_t> raw(count * 2);
  if (!ReadExact(code, raw.data(), count * 2)) return false;
  for (uint32_t i = 0; i < count; ++i) values[i] = static_cast<int16_t>(Host16(Le16(&raw[2 * i])));
  return true;
}

bool RemoteDevice::ReadExact32(uint16_t code, int32_t* values, uint32_t count) {
  std::vector<uint8_t> raw(count * 4);
  if (!ReadExact(code, raw.data(), count * 4)) return false;
  for (uint32_t i = 0; i < count; ++i) values[i] = static_cast<int32_t>(Host32(Le32(&raw[4 * i])));
  return true;
}

bool RemoteDevice::ReadTextReply(uint16_t code, std::string* text) {
  char buf[kTextReplySize];
  int n = ReadCommandReply(code, buf, sizeof buf);
  if (n < 1) return false;
  // A reply that fills the buffer without a NUL is taken whole.
  text->assign(buf, strnlen(buf, static_cast<size_t>(n)));
  return true;
}

bool RemoteDevice::ReadFirmwareText(int index, std::string* text) {
  // Index 254 gives code 0x01FF, the last one before kSerialCommand.
  if (index < 0 || index > 254) return false;
  return ReadTextReply(static_cast<uint16_t>(kFirmwareCommand + index), text);
}

bool RemoteDevice::ReadSerialText(std::string* text) { return ReadTextReply(kSerialCommand, text); }

bool RemoteDevice::ReadWorkBounds(int32_t bounds[4]) {
  return ReadExact32(kWorkBoundsCommand, bounds, 4);
}

bool RemoteDevice::ReadWorkSize(int32_t* width, int32_t* height) {
  int32_t v[2];
  if (!ReadExact32(kWorkSizeCommand, v, 2)) return false;
  *width = v[0];
  *height = v[1];
  return true;
}

int RemoteDevice::ReadByteParameter(uint16_t code) {
  uint8_t b = 0;
  return ReadExact(code, &b, 1) ? b : -1;
}

int RemoteDevice::ReadWordParameter(uint16_t code) {
  int16_t v = 0;
  return ReadExact16(code, &v, 1) ? v : -1;
}

bool RemoteDevice::ReadIdentificationText(std::string* text) {
  ChannelLock lock(current_);
  if (!lock.taken() || !SendCommand(kIdentificationCommand) || !WaitDeviceReady()) return false;
  std::string collected;
  std::vector<char> piece(kIdentificationSize);
  // The limit runs from here and is checked only on an empty read; arriving data does not restart
  // it.
  uint32_t start = clock_->Ticks();
  for (;;) {
    int n = current_->Read(piece.data(), static_cast<uint32_t>(piece.size()));
    if (n < 0) return false;
    if (n == 0) {
      // A device that never finishes its text must not hold the caller forever.
      if (clock_->Ticks() - start > kReadyTimeoutMs) return false;
      clock_->Sleep(10);
      continue;
    }
    collected.append(piece.data(), static_cast<size_t>(n));
    // The text and its NUL must fit the text buffer.
    if (collected.size() > kIdentificationSize) return false;
    if (piece[n - 1] == '\0') {
      // Stops at the first NUL, even if the last piece holds more text after it.
      text->assign(collected.c_str());
      return true;
    }
  }
}

int RemoteDevice::ReadRawReply(void* buffer, uint32_t capacity) {
  ChannelLock lock(current_);
  if (!lock.taken()) return -1;
  int n = current_->VendorGet(kRawReplyRequest, buffer, capacity);
  // Only a reply of at least 8 bytes has its first two 32-bit words put in host order; the rest
  // stays as received.
  if (n > 7) {
    auto* p = static_cast<uint8_t*>(buffer);
    for (int i = 0; i < 2; ++i) {
      uint32_t v = Host32(Le32(p + 4 * i));
      std::memcpy(p + 4 * i, &v, 4);
    }
  }
  return n;
}

bool RemoteDevice::SendFile(const char* path, const char* documentName) {
  if (!path) return false;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  char full[PATH_MAX];
  // The simulator channel passes on the path instead of the stream, so it is made absolute; if
  // realpath fails, the path is used as given.
  ChannelFile file{f, realpath(path, full) ? full : path};
  bool ok = current_->SendFile(file, documentName);
  std::fclose(f);
  return ok;
}

}  // namespace devices
