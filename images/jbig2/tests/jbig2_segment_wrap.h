// Wraps encoder data parts into embedded JBIG2 segments (page information, regions,
// dictionaries, end of page), for tests and the encode fuzz target. Header-only, no test framework.
#pragma once

#include <cstdint>
#include <vector>

#include "images/jbig2/jbig2_encode_private.h"

namespace jbig2_wrap {

inline void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One segment: header (short referred-to form, one-byte page association) and data.
inline void AppendSegment(std::vector<uint8_t>* out, uint32_t number, uint8_t type,
                          const std::vector<uint32_t>& referred, const uint8_t* data,
                          size_t length, uint32_t page = 1) {
  Put32(out, number);
  out->push_back(type);
  out->push_back(static_cast<uint8_t>(referred.size() << 5));
  for (uint32_t r : referred) {
    if (number <= 256)
      out->push_back(static_cast<uint8_t>(r));
    else if (number <= 65536)
      out->push_back(static_cast<uint8_t>(r >> 8)), out->push_back(static_cast<uint8_t>(r));
    else
      Put32(out, r);
  }
  out->push_back(static_cast<uint8_t>(page));
  Put32(out, static_cast<uint32_t>(length));
  out->insert(out->end(), data, data + length);
}

inline void AppendSegment(std::vector<uint8_t>* out, uint32_t number, uint8_t type,
                          const std::vector<uint32_t>& referred, const JBIG2ByteBuffer& data,
                          uint32_t page = 1) {
  AppendSegment(out, number, type, referred, data.data, static_cast<size_t>(data.length), page);
}

// Page information: size, no resolution, default pixel 0, not striped.
inline void AppendPageInfo(std::vector<uint8_t>* out, uint32_t number, uint32_t width,
                           uint32_t height) {
  std::vector<uint8_t> d;
  Put32(&d, width);
  Put32(&d, height);
  Put32(&d, 0);
  Put32(&d, 0);
  d.push_back(0);
  d.push_back(0);
  d.push_back(0);
  AppendSegment(out, number, 48, {}, d.data(), d.size());
}

inline void AppendEndOfPage(std::vector<uint8_t>* out, uint32_t number) {
  AppendSegment(out, number, 49, {}, nullptr, 0);
}

// Immediate generic region data of the whole bitmap (template 0, nominal AT pixels); 0 or the
// coder's code.
inline int32_t GenericRegionData(JBIG2ByteBuffer* out, const JBIG2Bitmap* bitmap) {
  int32_t code = JBIG2ByteBufferInit(out, 5000);
  if (code != kJBIG2Ok) return code;
  static const uint8_t kAt[8] = {0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE};
  JBIG2ByteBufferPutInt(out, bitmap->width, 4);
  JBIG2ByteBufferPutInt(out, bitmap->height, 4);
  JBIG2ByteBufferPutInt(out, 0, 4);
  JBIG2ByteBufferPutInt(out, 0, 4);
  JBIG2ByteBufferPutByte(out, 0x02);
  JBIG2ByteBufferPutByte(out, 0x00);
  code = JBIG2ByteBufferPutBytes(out, kAt, 8);
  if (code != kJBIG2Ok) return code;
  JBIG2MQEncoder e{};
  code = JBIG2MQEncoderStart(&e, out);
  if (code == kJBIG2Ok) code = JBIG2ContextTableCreate(&e, 16);
  if (code == kJBIG2Ok) code = JBIG2GenericEncode(&e, bitmap->height, bitmap->width, bitmap);
  if (code == kJBIG2Ok) code = JBIG2MQFlush(&e);
  JBIG2ContextTableFree(&e);
  return code;
}

}  // namespace jbig2_wrap
