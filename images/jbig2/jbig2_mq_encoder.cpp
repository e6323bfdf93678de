// The MQ encoder, the integer encoding procedures and generic region coding with template 0.
#include <cstring>

#include "images/jbig2/jbig2_encode_private.h"

// Turns binary decisions into MQ-coded bytes, and codes integers and bitmaps as runs of such
// decisions. Encode narrows the interval held in a and c, Renormalise shifts both until bit 15 of
// a is set again, and JBIG2MQByteOut moves finished bytes through b into the output buffer.
// JBIG2MQEncoderStart has to come before the first decision and JBIG2MQFlush after the last. A
// failed write stays in status while coding goes on, so one check at the end is enough.
int32_t JBIG2ContextTableCreate(JBIG2MQEncoder* e, uint32_t n) {
  JBIG2ContextTableDelete(e->contexts);
  e->contexts = JBIG2ContextTableNew(n);
  return e->contexts ? kJBIG2Ok : kJBIG2NoMemory;
}

void JBIG2ContextTableFree(JBIG2MQEncoder* e) {
  JBIG2ContextTableDelete(e->contexts);
  e->contexts = nullptr;
}

int32_t JBIG2MQEncoderStart(JBIG2MQEncoder* e, JBIG2ByteBuffer* output) {
  e->output = output;
  e->a = 0x8000;
  e->c = 0;
  e->status = kJBIG2Ok;
  if (!output || output->length <= 0) {
    e->status = kJBIG2BadArgument;
    return e->status;
  }
  // The first byte out writes this byte back, carried into if need be.
  e->b = output->data[--output->length];
  // The byte after a 0xFF is taken from bit 20 of c instead of bit 19, so it needs one more shift
  // before it is ready.
  e->counter = e->b == 0xFF ? 13 : 12;
  return kJBIG2Ok;
}

namespace {

inline void Put(JBIG2MQEncoder* e, uint8_t byte) {
  if (e->status == kJBIG2Ok && JBIG2ByteBufferPutByte(e->output, byte) != kJBIG2Ok)
    e->status = kJBIG2NoMemory;
}

}  // namespace

// Writes b and refills it from the top of c. b is held back until now because bit 27 of c may
// still carry into it. After a 0xFF only 7 new bits are taken, so the next byte has room for a
// carry and none has to run back through bytes already written.
int32_t JBIG2MQByteOut(JBIG2MQEncoder* e) {
  bool stuff = false;
  if (e->b == 0xFF) {
    stuff = true;
  } else if (e->c >= 0x8000000) {
    ++e->b;
    if (e->b == 0xFF) {
      // The carry is now in b; left in c, it would enter the next byte a second time through the
      // shift by 20.
      e->c &= 0x7FFFFFF;
      stuff = true;
    }
  }
  Put(e, e->b);
  if (stuff) {
    e->b = static_cast<uint8_t>(e->c >> 20);
    e->c &= 0xFFFFF;
    e->counter = 7;
  } else {
    e->b = static_cast<uint8_t>(e->c >> 19);
    e->c &= 0x7FFFF;
    e->counter = 8;
  }
  return e->status;
}

namespace {

inline void Renormalise(JBIG2MQEncoder* e) {
  do {
    e->a <<= 1;
    e->c <<= 1;
    if (--e->counter == 0) JBIG2MQByteOut(e);
  } while ((e->a & 0x8000) == 0);
}

inline void Encode(JBIG2MQEncoder* e, int decision, uint8_t* state, uint8_t* mps) {
  const JBIG2QeEntry& q = kJBIG2QeTable[*state];
  const uint32_t qe = q.qe;
  e->a -= qe;
  if (decision == *mps) {
    if (e->a & 0x8000) {
      e->c += qe;
      return;
    }
    // The more probable symbol normally takes the upper part, of size a. When that part is smaller
    // than qe the two are swapped: a 0x8000 with qe 0x5601 leaves 0x29FF, so the symbol takes the
    // lower part of size 0x5601.
    if (e->a < qe)
      e->a = qe;
    else
      e->c += qe;
    *state = q.nmps;
  } else {
    if (e->a < qe)
      e->c += qe;
    else
      e->a = qe;
    if (q.switchMps) *mps = static_cast<uint8_t>(1 - *mps);
    *state = q.nlps;
  }
  Renormalise(e);
}

}  // namespace

int32_t JBIG2MQEncode(JBIG2MQEncoder* e, int decision, uint8_t* state, uint8_t* mps) {
  Encode(e, decision, state, mps);
  return e->status;
}

int32_t JBIG2MQFlush(JBIG2MQEncoder* e) {
  const uint32_t t = e->c + e->a;
  e->c |= 0xFFFF;
  // Picks a value in [c, c + a) that ends in 1 bits: c 0x12345 with a 0x8000 gives 0x1FFFF, which
  // is not below 0x1A345, so 0x17FFF is used.
  if (e->c >= t) e->c -= 0x8000;
  e->c <<= e->counter;
  JBIG2MQByteOut(e);
  e->c <<= e->counter;
  JBIG2MQByteOut(e);
  // A formed 0xFF is the first byte of the end marker, never written twice.
  if (e->b != 0xFF) Put(e, e->b);
  Put(e, 0xFF);
  Put(e, 0xAC);
  return e->status;
}

// ---- Integer procedures ---------------------------------------------------------------------

int32_t JBIG2IntEncoderInit(JBIG2IntEncoder* ie, uint8_t symCodeLen) {
  ie->symCodeLen = symCodeLen;
  ie->prev = 1;
  for (int i = 0; i < kJBIG2EncodeProcs; ++i) ie->states[i] = ie->mps[i] = nullptr;
  if (symCodeLen > 31) return kJBIG2NoMemory;
  for (int i = 0; i < kJBIG2EncodeProcs; ++i) {
    // An ID of n bits is coded with prev values below 2^n; the other procedures keep prev below
    // 512.
    const uint64_t size = i == kIAID ? uint64_t(1) << symCodeLen : 512;
    ie->states[i] = static_cast<uint8_t*>(JBIG2Calloc(size, 1));
    ie->mps[i] = static_cast<uint8_t*>(JBIG2Calloc(size, 1));
    if (!ie->states[i] || !ie->mps[i]) {
      JBIG2IntEncoderFree(ie);
      return kJBIG2NoMemory;
    }
  }
  return kJBIG2Ok;
}

void JBIG2IntEncoderFree(JBIG2IntEncoder* ie) {
  for (int i = 0; i < kJBIG2EncodeProcs; ++i) {
    JBIG2Free(ie->states[i]);
    JBIG2Free(ie->mps[i]);
    ie->states[i] = ie->mps[i] = nullptr;
  }
}

int32_t JBIG2IntEncodeBit(JBIG2IntEncoder* ie, int proc, int bit) {
  Encode(ie->encoder, bit, &ie->states[proc][ie->prev], &ie->mps[proc][ie->prev]);
  const uint32_t next = (ie->prev << 1) | static_cast<uint32_t>(bit);
  // Once prev reaches 256 only the last eight bits stay, under a fixed leading 1: prev 0x1A5 and
  // bit 1 give 0x14B. Symbol IDs keep their whole prefix as context.
  ie->prev = ie->prev < 256 || proc == kIAID ? next : (next & 0xFF) | 0x100;
  return ie->encoder->status;
}

int32_t JBIG2IntEncodeBits(JBIG2IntEncoder* ie, int proc, uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) JBIG2IntEncodeBit(ie, proc, (value >> i) & 1);
  return ie->encoder->status;
}

// Codes the sign, the range prefix and the offset into the range, high bit first: -25 becomes 1,
// 110, 000101, as its range starts at 20.
int32_t JBIG2IntEncode(JBIG2IntEncoder* ie, int proc, int32_t value) {
  ie->prev = 1;
  if (proc == kIAID) return JBIG2IntEncodeBits(ie, proc, static_cast<uint32_t>(value), ie->symCodeLen);
  uint32_t v = static_cast<uint32_t>(value);
  if (value < 0) v = 0u - v;
  JBIG2IntEncodeBit(ie, proc, value < 0);
  struct Range {
    uint32_t low;
    int prefix;  // number of 1 bits before the 0 (5: no 0)
    int bits;
  };
  static constexpr Range kRanges[] = {{0, 0, 2},   {4, 1, 4},    {20, 2, 6},
                                      {84, 3, 8},  {340, 4, 12}, {4436, 5, 32}};
  int r = 5;
  while (r > 0 && v < kRanges[r].low) --r;
  for (int i = 0; i < kRanges[r].prefix; ++i) JBIG2IntEncodeBit(ie, proc, 1);
  if (kRanges[r].prefix < 5) JBIG2IntEncodeBit(ie, proc, 0);
  return JBIG2IntEncodeBits(ie, proc, v - kRanges[r].low, kRanges[r].bits);
}

// OOB is coded as minus zero (1, 0, 00), which JBIG2IntEncode cannot produce because it gives 0
// the sign bit 0.
int32_t JBIG2IntEncodeOOB(JBIG2IntEncoder* ie, int proc) {
  ie->prev = 1;
  JBIG2IntEncodeBit(ie, proc, 1);
  return JBIG2IntEncodeBits(ie, proc, 0, 3);
}

// ---- Generic region coding --------------------------------------------------------------------

int32_t JBIG2GenericEncode(JBIG2MQEncoder* e, uint32_t height, uint32_t width,
                           const JBIG2Bitmap* bitmap) {
  if (!e->contexts || e->contexts->bits != 16) return kJBIG2BadArgument;
  if (height > bitmap->height || width > bitmap->width) return kJBIG2BadArgument;
  uint8_t* states = e->contexts->states;
  uint8_t* mpsTable = e->contexts->mps;
  const int32_t stride = bitmap->stride;
  for (uint32_t y = 0; y < height; ++y) {
    // Rows above row 0 are the zero guard rows; bytes right of a row are its zero pads.
    const uint8_t* cur = bitmap->rows + static_cast<int64_t>(y) * stride;
    const uint8_t* up1 = cur - stride;
    const uint8_t* up2 = cur - 2 * stride;
    // Windows of 16 pixels from byte i: bit 15 is pixel 8i.
    uint32_t w0 = 0, w1 = 0, w2 = 0;
    // Context parts: current row x-1..x-4, row y-1 x+3..x-3, row y-2 x+2..x-2 (newest in bit 0).
    uint32_t c0 = 0;
    uint32_t r1 = up1[0] >> 4;
    uint32_t r2 = up2[0] >> 5;
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t k = x & 7;
      if (k == 0) {
        const uint32_t i = x >> 3;
        w0 = static_cast<uint32_t>(cur[i]) << 8;
        // The second byte is needed because the pixels entering the context run ahead of x: at k =
        // 7 the row above supplies pixel 8i + 11.
        w1 = static_cast<uint32_t>(up1[i]) << 8 | up1[i + 1];
        w2 = static_cast<uint32_t>(up2[i]) << 8 | up2[i + 1];
      }
      const uint32_t cx = c0 | r1 << 4 | r2 << 11;
      const int pixel = (w0 >> (15 - k)) & 1;
      Encode(e, pixel, &states[cx], &mpsTable[cx]);
      c0 = ((c0 << 1) | static_cast<uint32_t>(pixel)) & 0xF;
      r1 = ((r1 << 1) | ((w1 >> (15 - (k + 4))) & 1)) & 0x7F;
      r2 = ((r2 << 1) | ((w2 >> (15 - (k + 3))) & 1)) & 0x1F;
    }
  }
  return e->status;
}
