// RC4 stream cipher for the standard security handler's strings and streams.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/core/as_memory.h"

struct ASRC4State {
  ASAllocatorObj* allocator;  // frees the state
  uint8_t permutation[256];
  uint8_t i;
  uint8_t j;
};

// Keys longer than 16 bytes act as their first 16. Null for an empty key or when the allocator
// has no memory. Free with ASRC4Free.
ASRC4State* ASRC4New(ASAllocatorObj* allocator, const uint8_t* key, int32_t keyLength);
void ASRC4Free(ASRC4State* state);
// XORs the keystream over length bytes from in to out (in == out allowed); null state: nothing.
void ASRC4Crypt(ASRC4State* state, const uint8_t* in, uint8_t* out, size_t length);
