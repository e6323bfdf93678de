// A plain MQ encoder (T.88 Annex E) for tests that need coded decisions in chosen contexts
// (below 2^16).
#pragma once

#include <cstdint>
#include <vector>

#include "images/jbig2/jbig2_private.h"

// Codes decisions one by one, with an adaptive table index and likelier value per context, and
// collects the bytes in out_. The last byte there can still take a carry, which is why out_ starts
// with a placeholder. Call Finish once, after the last Encode, since it alters the registers.
class MQTestEncoder {
 public:
  void Encode(uint32_t cx, int d) {
    uint8_t& i = index_[cx];
    uint8_t& m = mps_[cx];
    const JBIG2QeEntry& e = kJBIG2QeTable[i];
    a_ -= e.qe;
    if (d == m) {
      if (a_ & 0x8000) {
        c_ += e.qe;
        return;
      }
      // The likelier value gets the larger part of the interval, so the two parts trade places
      // when the remainder is below qe.
      if (a_ < e.qe) {
        a_ = e.qe;
      } else {
        c_ += e.qe;
      }
      i = e.nmps;
    } else {
      if (a_ < e.qe) {
        c_ += e.qe;
      } else {
        a_ = e.qe;
      }
      if (e.switchMps) m = static_cast<uint8_t>(1 - m);
      i = e.nlps;
    }
    do {
      a_ <<= 1;
      c_ <<= 1;
      if (--ct_ == 0) ByteOut();
    } while (!(a_ & 0x8000));
  }
  // The coded bytes, ending with the marker 0xFF 0xAC.
  std::vector<uint8_t> Finish() {
    const uint32_t temp = c_ + a_;
    c_ |= 0xFFFF;
    if (c_ >= temp) c_ -= 0x8000;
    c_ <<= ct_;
    ByteOut();
    c_ <<= ct_;
    ByteOut();
    if (out_.back() != 0xFF) out_.push_back(0xFF);
    out_.push_back(0xAC);
    return std::vector<uint8_t>(out_.begin() + 1, out_.end());
  }

 private:
  void ByteOut() {
    if (out_.back() == 0xFF) {
      Put(c_ >> 20, 0xFFFFF, 7);
    } else if (c_ < 0x8000000) {
      Put(c_ >> 19, 0x7FFFF, 8);
    } else if (++out_.back() == 0xFF) {
      c_ &= 0x7FFFFFF;
      Put(c_ >> 20, 0xFFFFF, 7);
    } else {
      Put(c_ >> 19, 0x7FFFF, 8);
    }
  }
  void Put(uint32_t byte, uint32_t keep, int ct) {
    out_.push_back(static_cast<uint8_t>(byte));
    c_ &= keep;
    ct_ = ct;
  }
  uint32_t a_ = 0x8000, c_ = 0;
  int ct_ = 12;
  std::vector<uint8_t> out_{0};  // the byte before the start, dropped
  std::vector<uint8_t> index_ = std::vector<uint8_t>(1 << 16), mps_ = std::vector<uint8_t>(1 << 16);
};
