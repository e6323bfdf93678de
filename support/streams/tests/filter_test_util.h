// Shared helpers of the stream and filter tests.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "support/streams/as_stm_mem.h"
#include "support/streams/as_stm_record.h"

namespace stream_testing {

// Reproducible random bytes; `alphabet` > 0 limits them to that many distinct values so that runs
// and repeated groups occur.
inline std::string RandomBytes(size_t n, uint32_t seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() % static_cast<uint32_t>(alphabet));
  return s;
}

using WriteFn = std::function<void(ASStm encoder, const std::string& data)>;

// Writes data through the encoder that open() stacks on a memory sink (in one write, or as
// write() does it), closes it, and returns what reached the sink. *closeResult receives the
// encoder's close result when given.
inline std::string EncodeWith(const std::function<ASStm(ASStm)>& open, const std::string& data,
                              int* closeResult = nullptr, const WriteFn& write = {}) {
  std::string out(data.size() * 3 + 4096, '\0');
  ASStm sink = ASStmOpenOnMemory(out.data(), static_cast<int32_t>(out.size()), 0);
  ASStm enc = open(sink);
  if (enc == nullptr) {
    ASStmClose(sink);
    return "<open failed>";
  }
  if (write) {
    write(enc, data);
  } else if (!data.empty()) {
    ASStmWrite(data.data(), 1, static_cast<uint32_t>(data.size()), enc);
  }
  const int r = ASStmClose(enc);
  if (closeResult != nullptr) *closeResult = r;
  out.resize(static_cast<size_t>(ASStmTell(sink)));
  ASStmClose(sink);
  return out;
}

struct Decoded {
  std::string bytes;
  uint32_t flags = 0;  // the decoder's flags after the read that returned -1
};

// Reads the decoder that open() stacks on a memory stream over input, byte by byte to the end.
// ownsSource: the decoder closes its source itself.
inline Decoded DecodeWith(const std::function<ASStm(ASStm)>& open, const std::string& input,
                          bool ownsSource = false) {
  std::string copy = input;
  ASStm src = ASStmOpenOnMemory(copy.data(), static_cast<int32_t>(copy.size()), 1);
  ASStm dec = open(src);
  Decoded d;
  if (dec == nullptr) {
    if (!ownsSource) ASStmClose(src);
    d.bytes = "<open failed>";
    return d;
  }
  for (int c; (c = ASStmGetc(dec)) != -1;) d.bytes.push_back(static_cast<char>(c));
  d.flags = dec->flags;
  ASStmClose(dec);
  if (!ownsSource) ASStmClose(src);
  return d;
}

// The same with block reads of `chunk` bytes.
inline Decoded DecodeInChunks(const std::function<ASStm(ASStm)>& open, const std::string& input,
                              uint32_t chunk) {
  std::string copy = input;
  ASStm src = ASStmOpenOnMemory(copy.data(), static_cast<int32_t>(copy.size()), 1);
  ASStm dec = open(src);
  Decoded d;
  std::string buf(chunk, '\0');
  for (;;) {
    const uint32_t n = ASStmRead(buf.data(), 1, chunk, dec);
    d.bytes.append(buf.data(), n);
    if (n < chunk) break;
  }
  d.flags = dec->flags;
  ASStmClose(dec);
  ASStmClose(src);
  return d;
}

inline std::string Hex(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) {
    h.push_back(kDigits[c >> 4]);
    h.push_back(kDigits[c & 15]);
  }
  return h;
}

inline std::string Unhex(const std::string& h) {
  std::string s;
  for (size_t i = 0; i + 1 < h.size(); i += 2) {
    s.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  }
  return s;
}

}  // namespace stream_testing
