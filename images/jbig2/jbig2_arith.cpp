// The MQ decoder's start and contexts, and the integer and symbol-ID procedures.
#include <cstring>

#include "images/jbig2/jbig2_private.h"

// Decodes arithmetic-coded integers and symbol IDs bit by bit through JBIG2ArithDecode, with the
// probability table and the adaptive contexts this needs. A context is a state byte and an mps
// byte at the same index, handed over by address so that decoding can adapt them; new tables start
// at zero. JBIG2ArithDecoderStart must run before the first bit is decoded. An integer decoder
// goes through Reset, Alloc, its decodes and Free.
const JBIG2QeEntry kJBIG2QeTable[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},
    {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},
    {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0},
    {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0},
    {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0},
    {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0},
    {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0},
    {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0},
    {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0},
    {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

// n counts context bits, so each array gets 2^n bytes: 65536 for n = 16.
JBIG2ContextTable* JBIG2ContextTableNew(uint32_t n) {
  if (n > 32) return nullptr;
  auto* t = static_cast<JBIG2ContextTable*>(JBIG2Calloc(1, sizeof(JBIG2ContextTable)));
  if (!t) return nullptr;
  const uint64_t size = uint64_t(1) << n;
  t->bits = n;
  t->states = static_cast<uint8_t*>(JBIG2Calloc(size, 1));
  t->mps = static_cast<uint8_t*>(JBIG2Calloc(size, 1));
  if (!t->states || !t->mps) {
    JBIG2ContextTableDelete(t);
    return nullptr;
  }
  return t;
}

void JBIG2ContextTableDelete(JBIG2ContextTable* t) {
  if (!t) return;
  JBIG2Free(t->states);
  JBIG2Free(t->mps);
  JBIG2Free(t);
}

int32_t JBIG2ArithDecoderAllocContexts(JBIG2ArithDecoder* d, uint32_t n) {
  // The old table goes first, so after a failure contexts is null and not the previous table.
  JBIG2ContextTableDelete(d->contexts);
  d->contexts = JBIG2ContextTableNew(n);
  return d->contexts ? kJBIG2Ok : kJBIG2NoMemory;
}

void JBIG2ArithDecoderFreeContexts(JBIG2ArithDecoder* d) {
  JBIG2ContextTableDelete(d->contexts);
  d->contexts = nullptr;
}

void JBIG2ArithDecoderCopyContexts(JBIG2ArithDecoder* d, const JBIG2ContextTable* source) {
  // Tables of different sizes are left as they are, and the caller gets no sign of it.
  if (!d->contexts || !source || d->contexts->bits != source->bits) return;
  const size_t size = size_t(1) << source->bits;
  std::memcpy(d->contexts->states, source->states, size);
  std::memcpy(d->contexts->mps, source->mps, size);
}

void JBIG2ArithDecoderStart(JBIG2ArithDecoder* d) {
  JBIG2ByteReader* r = d->reader;
  d->pastEnd = 0;
  // An empty range starts as if on the 1-bits fed at the end.
  d->b = r->pos < r->end ? *r->pos++ : 0xFF;
  d->c = static_cast<uint32_t>(d->b) << 16;
  JBIG2ArithByteIn(d);
  d->c <<= 7;
  // ct drops by the same 7 bits that c was shifted, or the next byte would be fetched at the wrong
  // bit.
  d->ct -= 7;
  d->a = 0x8000;
}

void JBIG2IntDecoderReset(JBIG2IntDecoder* d) { std::memset(d, 0, sizeof *d); }

// Needs JBIG2IntDecoderReset first: a failure part way frees all the pointers, including those
// this loop has not reached.
int32_t JBIG2IntDecoderAlloc(JBIG2IntDecoder* d, uint8_t symCodeLen) {
  d->symCodeLen = symCodeLen;
  if (symCodeLen > 32) return kJBIG2NoMemory;
  for (int i = 0; i < kJBIG2IntProcs; ++i) {
    // Symbol IDs index by the bits read so far, below 2^symCodeLen; the other procedures use the
    // 9-bit prev, at most 511.
    const uint64_t size = i == kIAID ? uint64_t(1) << symCodeLen : 512;
    d->states[i] = static_cast<uint8_t*>(JBIG2Calloc(size, 1));
    d->mps[i] = static_cast<uint8_t*>(JBIG2Calloc(size, 1));
    if (!d->states[i] || !d->mps[i]) {
      JBIG2IntDecoderFree(d);
      return kJBIG2NoMemory;
    }
  }
  return kJBIG2Ok;
}

void JBIG2IntDecoderFree(JBIG2IntDecoder* d) {
  for (int i = 0; i < kJBIG2IntProcs; ++i) {
    JBIG2Free(d->states[i]);
    JBIG2Free(d->mps[i]);
    d->states[i] = d->mps[i] = nullptr;
  }
}

namespace {

inline int IntBit(JBIG2IntDecoder* d, int index) {
  const int bit = JBIG2ArithDecode(d->decoder, &d->states[index][d->prev], &d->mps[index][d->prev]);
  // Once eight bits are in, prev keeps the last eight under a fixed top bit: 0x1A5 followed by a 1
  // becomes 0x14B.
  d->prev = d->prev < 256 ? (d->prev << 1) | bit : (((d->prev << 1) | bit) & 0xFF) | 0x100;
  return bit;
}

inline uint32_t IntBits(JBIG2IntDecoder* d, int index, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 1) | static_cast<uint32_t>(IntBit(d, index));
  return v;
}

}  // namespace

int32_t JBIG2IntDecode(JBIG2IntDecoder* d, int index, bool* oob) {
  *oob = false;
  if (index == kIAID) {
    // The leading 1 gives prefixes of different lengths their own contexts and is subtracted at
    // the end. With symCodeLen 3 and bits 1, 0, 1, prev runs 1, 3, 6, 13 and the result is 13 - 8
    // = 5.
    uint64_t prev = 1;
    for (int i = 0; i < d->symCodeLen; ++i) {
      const int bit = JBIG2ArithDecode(d->decoder, &d->states[kIAID][prev], &d->mps[kIAID][prev]);
      prev = (prev << 1) | static_cast<uint64_t>(bit);
    }
    return static_cast<int32_t>(prev - (uint64_t(1) << d->symCodeLen));
  }
  d->prev = 1;
  const int s = IntBit(d, index);
  uint32_t v;
  // Each further 1 in the prefix selects a wider field, whose offset starts where the previous
  // range ends: 0-3, 4-19, 20-83 and so on. Bits 1, 1, 0, 0101 give sign 1 and 5 + 4 = 9, so -9.
  if (!IntBit(d, index)) {
    v = IntBits(d, index, 2);
  } else if (!IntBit(d, index)) {
    v = IntBits(d, index, 4) + 4;
  } else if (!IntBit(d, index)) {
    v = IntBits(d, index, 6) + 20;
  } else if (!IntBit(d, index)) {
    v = IntBits(d, index, 8) + 84;
  } else if (!IntBit(d, index)) {
    v = IntBits(d, index, 12) + 340;
  } else {
    v = IntBits(d, index, 32) + 4436;
  }
  // Minus zero is no number, so it serves as the out-of-band mark.
  if (s && v == 0) {
    *oob = true;
    return 0;
  }
  return static_cast<int32_t>(s ? 0u - v : v);
}
