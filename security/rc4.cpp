/*
 * Builds a key-dependent permutation of the 256 byte values and uses it to XOR data with a running
 * keystream, so the same call encrypts and decrypts, given a freshly made state.
 */
#include "security/rc4.h"

#include <utility>

namespace {
constexpr int32_t kMaxKeyBytes = 16;
}

ASRC4State* ASRC4New(ASAllocatorObj* allocator, const uint8_t* key, int32_t keyLength) {
  if (keyLength < 1 || !key || !allocator) return nullptr;
  if (keyLength > kMaxKeyBytes) keyLength = kMaxKeyBytes;
  auto* s = static_cast<ASRC4State*>(allocator->procs->alloc(allocator, sizeof(ASRC4State)));
  if (!s) return nullptr;
  s->allocator = allocator;
  for (int k = 0; k < 256; ++k) s->permutation[k] = static_cast<uint8_t>(k);
  uint8_t j = 0;
  for (int k = 0; k < 256; ++k) {
    // The key repeats to cover the 256 steps: with 5 key bytes, step 7 uses key[2].
    j = static_cast<uint8_t>(j + s->permutation[k] + key[k % keyLength]);
    std::swap(s->permutation[k], s->permutation[j]);
  }
  s->i = s->j = 0;
  return s;
}

void ASRC4Free(ASRC4State* state) {
  if (state) state->allocator->procs->free(state->allocator, state);
}

void ASRC4Crypt(ASRC4State* state, const uint8_t* in, uint8_t* out, size_t length) {
  if (!state) return;
  uint8_t i = state->i, j = state->j;
  uint8_t* p = state->permutation;
  for (size_t n = 0; n < length; ++n) {
    i = static_cast<uint8_t>(i + 1);
    j = static_cast<uint8_t>(j + p[i]);
    std::swap(p[i], p[j]);
    out[n] = in[n] ^ p[static_cast<uint8_t>(p[i] + p[j])];
  }
  // Saved so that the next call goes on with the keystream where this one stopped.
  state->i = i;
  state->j = j;
}
