// Data gathered whole before it is written, for the end-text check of pass-through blocks: kept
// in pieces, so a large image is neither copied as it grows nor held twice, and searched for the
// end text as it arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class PSCollectedData {
 public:
  static constexpr size_t kPiece = size_t{1} << 16;

  // end: the text whose presence in the data makes the reader count bytes instead.
  explicit PSCollectedData(std::string_view end) : end_(end) {}

  void Append(const uint8_t* data, size_t count);
  size_t Size() const { return size_; }
  bool HoldsEnd() const { return holdsEnd_; }
  const std::vector<std::string>& Pieces() const { return pieces_; }

 private:
  std::string end_;
  std::vector<std::string> pieces_;
  size_t size_ = 0;
  bool holdsEnd_ = false;
  std::string tail_;  // the last bytes, for an end text that spans two appends
};
