// MD5 message digest (RFC 1321), used for key derivation, name-based identifiers and object
// digests. One context per digest; no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

struct ASMD5Context {
  uint32_t state[4];  // A, B, C, D
  union {
    uint8_t bytes[64];
    uint32_t words[16];
  } block;
  uint32_t bitCount[2];  // low word first
  uint8_t directWords;   // input may be taken a word at a time
  uint8_t digest[16];    // valid after ASMD5Final
};

// Starts a digest. With allowDirectWords set, word-aligned input is read as whole words on
// little-endian hosts; the result is the same either way.
void ASMD5Init(ASMD5Context* ctx, bool allowDirectWords);
void ASMD5Update(ASMD5Context* ctx, const void* data, size_t length);
// Pads, finishes and stores the digest in ctx->digest.
void ASMD5Final(ASMD5Context* ctx);
