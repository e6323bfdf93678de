/*
 * Creates or joins a named mapping and keeps one view of it, through which bounded copies go in
 * and out. Create sets the byte limit that WriteFrom, ReadInto and Clear obey, and Close puts it
 * back to 0. The copies take no lock, so callers must order their own access.
 */
#include "ipc/shared_block.h"

#include <algorithm>
#include <cstring>

namespace kavrin {

using namespace win32;

int SharedBlock::Create(const char* name, std::uint32_t size) {
  Close();
  mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
  if (!mapping_) return 0;
  // Must be read before another call changes the last error. A joined block is not zeroed, as its
  // other holders may have data in it.
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  view_ = MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (!view_) {
    CloseHandle(mapping_);
    mapping_ = nullptr;
    return 0;
  }
  // Joining an 8-byte block with size 64 leaves usable_ at 8 while size_ stays 64.
  usable_ = static_cast<std::uint32_t>(std::min<SIZE_T>(size, GetViewSize(view_)));
  if (!existed) std::memset(view_, 0, usable_);
  name_ = name ? name : "";
  size_ = size;
  return 1;
}

std::int32_t SharedBlock::WriteFrom(const void* data, std::int32_t length) {
  if (!data || !mapping_ || !view_ || length < 0) return -1;
  const std::uint32_t n = std::min(static_cast<std::uint32_t>(length), usable_);
  std::memcpy(view_, data, n);
  return static_cast<std::int32_t>(n);
}

std::int32_t SharedBlock::ReadInto(void* buffer, std::int32_t length) {
  if (!buffer || !mapping_ || !view_ || length < 0) return -1;
  const std::uint32_t n = std::min(static_cast<std::uint32_t>(length), usable_);
  std::memcpy(buffer, view_, n);
  return static_cast<std::int32_t>(n);
}

void SharedBlock::Clear() {
  if (view_) std::memset(view_, 0, usable_);
}

void SharedBlock::Close() {
  if (view_) UnmapViewOfFile(view_);
  view_ = nullptr;
  if (mapping_) CloseHandle(mapping_);
  mapping_ = nullptr;
  size_ = 0;
  usable_ = 0;
}

}  // namespace kavrin
