// A named block of shared memory, and the state record of one channel direction.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/win32_named.h"

namespace kavrin {

// State of one channel direction, kept in a 16-byte block (little-endian).
struct ChannelInfoBlock {
  std::int32_t data_size;  // 0 until the first opener writes its size
  std::int32_t state;      // kEmpty, kWritten, kTaken
  std::int32_t length;     // of the message in the data block
  std::int32_t reserved;
};
static_assert(sizeof(ChannelInfoBlock) == 16);

enum ChannelState : std::int32_t { kEmpty = 0, kWritten = 1, kTaken = 2 };

class SharedBlock {
 public:
  SharedBlock() = default;
  ~SharedBlock() { Close(); }
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;

  // Creates or joins the named block; a joined block keeps its size and contents.
  int Create(const char* name, std::uint32_t size);
  // Bytes copied (at most the block's size and what is mapped), or -1 when the
  // pointer is null, the length negative or the block closed.
  std::int32_t WriteFrom(const void* data, std::int32_t length);
  std::int32_t ReadInto(void* buffer, std::int32_t length);
  void Clear();
  void Close();

  // Borrowed; null while closed.
  void* view() const { return view_; }
  std::uint32_t size() const { return size_; }
  // Bytes that may be touched: the requested size, or less when a joined block is smaller.
  std::uint32_t usable() const { return usable_; }

 private:
  win32::HANDLE mapping_ = nullptr;
  void* view_ = nullptr;
  std::string name_;
  std::uint32_t size_ = 0;
  std::uint32_t usable_ = 0;
};

}  // namespace kavrin
