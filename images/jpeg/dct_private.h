// Byte and bit reading shared by the marker parser and the entropy decoder.
#pragma once

#include "images/jpeg/dct_codec.h"

// Bits of the Huffman lookahead tables.
constexpr int kDCTLookBits = 9;

// Reads the next byte of the source into the lookahead.
inline void DCTAdvance(DCTCodec* c) { c->next = ASStmGetc(c->source); }

// First read of the source.
inline void DCTPrimeReader(DCTCodec* c) {
  DCTAdvance(c);
  c->pendingMarker = -1;
  c->bitBuf = 0;
  c->bitCount = 0;
}

// Returns the lookahead byte and reads the next; error 13 at the end of the source.
int DCTReadByte(DCTCodec* c);

// Finds the next marker (DCTNextMarker): 256 at the end of the source.
int DCTNextMarker(DCTCodec* c);

// Refills the bit buffer up to 57 valid bits, stopping at a marker or the end of the source.
void DCTFillBits(DCTCodec* c);

// Reports the error for bits needed beyond a marker or the end of the source.
[[noreturn]] void DCTBitsExhausted(DCTCodec* c);

inline uint32_t DCTPeekBits(DCTCodec* c, int n) {
  if (c->bitCount < n) DCTFillBits(c);
  return static_cast<uint32_t>(c->bitBuf >> (64 - n));
}

inline void DCTSkipBits(DCTCodec* c, int n) {
  if (n > c->bitCount) DCTBitsExhausted(c);
  c->bitBuf <<= n;
  c->bitCount -= n;
}

inline uint32_t DCTGetBits(DCTCodec* c, int n) {
  if (n == 0) return 0;
  const uint32_t v = DCTPeekBits(c, n);
  DCTSkipBits(c, n);
  return v;
}

// EXTEND of T.81 F.2.2.1 for an s-bit value.
inline int32_t DCTExtend(uint32_t v, int s) {
  if (s == 0) return 0;
  return (v & (1u << (s - 1))) != 0 ? static_cast<int32_t>(v)
                                    : static_cast<int32_t>(v) - ((1 << s) - 1);
}

// Restart handling before a run of MCUs (DCTReadRestart).
void DCTReadRestart(DCTCodec* c);

// Builds the decoding tables of a Huffman table from its bits and values.
void DCTBuildDecodeTable(DCTHuffTable* t);
