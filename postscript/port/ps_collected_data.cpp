/*
 * Stores incoming bytes in 64 KiB pieces and notes whether the end text has appeared, even when it
 * is split between appends.
 */
#include "postscript/port/ps_collected_data.h"

#include <algorithm>

void PSCollectedData::Append(const uint8_t* data, size_t count) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), count);
  if (!holdsEnd_ && !end_.empty()) {
    std::string seam = tail_;
    seam.append(bytes.substr(0, end_.size()));
    holdsEnd_ = seam.find(end_) != std::string::npos || bytes.find(end_) != std::string_view::npos;
  }
  if (!end_.empty()) {
    const size_t keep = std::min(end_.size() - 1, count);
    // Keeps at most one byte less than the end text: with five, "abcd" followed by "e" leaves
    // "bcde".
    tail_.erase(0, tail_.size() - std::min(tail_.size(), end_.size() - 1 - keep));
    tail_.append(bytes.substr(count - keep));
  }
  size_ += count;
  for (size_t at = 0; at < count;) {
    if (pieces_.empty() || pieces_.back().size() == kPiece) {
      pieces_.emplace_back();
      pieces_.back().reserve(kPiece);
    }
    const size_t n = std::min(count - at, kPiece - pieces_.back().size());
    pieces_.back().append(bytes.substr(at, n));
    at += n;
  }
}
