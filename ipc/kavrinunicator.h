// One direction of a channel: two named events, a metered section of count 1,
// a data block and an info block. A process sends on a direction through a
// writer and receives on the other through a reader.
#pragma once

#include <cstdint>

#include "ipc/metered_section.h"
#include "ipc/shared_block.h"
#include "platform/win32/win32_named.h"

namespace kavrin {

// Longest channel name: the section name (prefix + name + "_METERED_SECTION_")
// must fit in 128 characters.
constexpr int kMaxChannelName = 99;

class KavrinunicatorBase {
 public:
  KavrinunicatorBase() = default;
  virtual ~KavrinunicatorBase();
  KavrinunicatorBase(const KavrinunicatorBase&) = delete;
  KavrinunicatorBase& operator=(const KavrinunicatorBase&) = delete;

  // 1 when every object of the direction is open; 0 (all closed again) when one
  // cannot be made or the direction exists with another data size.
  virtual int Open(const char* direction, std::int32_t data_size);
  virtual void Close();

  bool IsOpen() const { return read_event_ != nullptr; }
  // Borrowed; null while closed.
  const ChannelInfoBlock* info() const { return info_ptr_; }

 protected:
  win32::HANDLE read_event_ = nullptr;   // the reader sets it after taking a message
  win32::HANDLE write_event_ = nullptr;  // the writer sets it after putting one in
  MeteredSection section_;
  SharedBlock data_;
  SharedBlock info_;
  ChannelInfoBlock* info_ptr_ = nullptr;
  std::int32_t data_size_ = 0;  // as given to Open
};

class KavrinunicateWriter : public KavrinunicatorBase {
 public:
  ~KavrinunicateWriter() override;
  // 0 when the reader took the message, 258 on a time-out, 128 on any other failure.
  std::int32_t Write(const char* data, std::int32_t length, win32::DWORD milliseconds);
};

class KavrinunicateReader : public KavrinunicatorBase {
 public:
  ~KavrinunicateReader() override;
  // 0 when a message was taken (its length in *length), 258 when none came in time
  // (or `interrupt` was set), 128 on a protocol failure, -1 when the direction is
  // not open. The buffer holds the data size given to Open.
  std::int32_t Read(char* buffer, std::int32_t* length, win32::DWORD milliseconds,
                    win32::HANDLE interrupt = nullptr);
};

}  // namespace kavrin
