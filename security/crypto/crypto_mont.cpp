// Montgomery arithmetic modulo an odd m of n words: the word constant, conversions, and the
// word-interleaved product and square.
#include <cstdint>

#include "security/crypto/crypto_bignum.h"
#include "security/crypto/crypto_host.h"

namespace {

// Clears the 2n + 3 words that a product accumulates in.
int32_t PrepareAccumulator(int32_t n, CryptoBigNum* r) {
  // The product fills up to 2n words and the added multiples of m can carry into word 2n, so the
  // 2n + 1 words Finish keeps lie within the cleared area.
  const int32_t words = 2 * n + 3;
  if (r->space < words) {
    const int32_t status = CryptoBigNumReserve(words, r);
    if (status != 0) return status;
  }
  CryptoHostMemSet(r->digits, 0, static_cast<size_t>(words) * sizeof(uint32_t));
  r->length = 1;
  return 0;
}

// Reduces word i of the accumulator to zero by adding a multiple of m shifted by i words.
void ReduceWord(int32_t i, const CryptoBigNum* m, uint32_t n0, CryptoBigNum* r) {
  // n0 is minus the inverse of m's lowest word modulo 2^32, so adding u times m cancels word i. If
  // that lowest word is 7, n0 is 0x49249249; a word of 1 becomes 1 + 7 * n0 = 2^33, leaving 0 here
  // and carrying 2 upward.
  const uint32_t u = r->digits[i] * n0;
  CryptoBigNumMulAddWord(u, m, 0, m->length, r, i);
}

// Drops the n zero words, normalises and takes m off once when needed.
int32_t Finish(const CryptoBigNum* m, CryptoBigNum* r) {
  const int32_t n = m->length;
  r->length = 2 * n + 1;
  CryptoBigNumShiftRightWords(n, r);
  CryptoBigNumNormalize(r->length - 1, r);
  // With both operands below m the shifted sum is below 2m, so a single subtraction brings it
  // under m.
  const int32_t order = CryptoBigNumCompare(m, r);
  if (order == 0) return CryptoBigNumSetWord(0, r);
  if (order < 0) return CryptoBigNumSubtractFrom(m, r);
  return 0;
}

}  // namespace

int32_t CryptoBigNumMontConstant(const CryptoBigNum* m, uint32_t* n0) {
  const uint32_t w = m->digits[0];
  if ((w & 1) == 0) return kBigNumBadModulus;
  uint32_t b = (w & 3) == 3 ? 3 : 1;  // w b = 1 mod 4
  uint32_t bit = 2, mask = 3;
  // Each pass makes b an inverse of w for one more bit. Under mask, w * b is either 1 or bit + 1,
  // and the second case is mended by adding bit. For w = 7, b starts at 3; 21 & 7 = 5 exceeds 4,
  // so b becomes 7, and 49 & 7 = 1.
  for (int i = 3; i <= 32; ++i) {
    bit <<= 1;
    mask |= bit;
    if (((w * b) & mask) > bit) b += bit;
  }
  *n0 = 0u - b;
  return 0;
}

// Shifting a up by n words and dividing by m gives a * 2^(32n) mod m. The work is done in t, which
// is freed on failure too.
int32_t CryptoBigNumToMont(const CryptoBigNum* a, const CryptoBigNum* m, CryptoBigNum* r) {
  if (a->length > m->length || (a->length == m->length && CryptoBigNumCompare(a, m) >= 0))
    return kBigNumNotBelowModulus;
  CryptoBigNum t;
  CryptoBigNumInit(&t);
  int32_t status = CryptoBigNumReserve(2 * m->length + 1, &t);
  if (status == 0) status = CryptoBigNumCopy(a, &t);
  if (status == 0) status = CryptoBigNumShiftLeftWords(m->length, &t);
  if (status == 0) status = CryptoBigNumMod(&t, m, r);
  CryptoBigNumFree(&t);
  return status;
}

// The product brings in a factor of 2^(-32n), so multiplying by a plain 1 undoes
// CryptoBigNumToMont.
int32_t CryptoBigNumFromMont(const CryptoBigNum* a, const CryptoBigNum* m, uint32_t n0,
                             CryptoBigNum* r) {
  uint32_t word = 1;
  const CryptoBigNum one = {1, 1, &word};
  return CryptoBigNumMontMultiply(a, &one, m, n0, r);
}

// r is cleared before the operands' digits are read, so it must not be a, b or m.
int32_t CryptoBigNumMontMultiply(const CryptoBigNum* a, const CryptoBigNum* b,
                                 const CryptoBigNum* m, uint32_t n0, CryptoBigNum* r) {
  const int32_t n = m->length;
  // Longer operands would carry past the accumulator.
  if (a->length > n || b->length > n) return kBigNumNotBelowModulus;
  const int32_t status = PrepareAccumulator(n, r);
  if (status != 0) return status;
  for (int32_t i = 0; i < n; ++i) {
    // A shorter a counts as having zero words on top, but the reduction must still run n times.
    if (i < a->length) CryptoBigNumMulAddWord(a->digits[i], b, 0, b->length, r, i);
    ReduceWord(i, m, n0, r);
  }
  return Finish(m, r);
}

int32_t CryptoBigNumMontSquare(const CryptoBigNum* a, const CryptoBigNum* m, uint32_t n0,
                               CryptoBigNum* r) {
  const int32_t n = m->length;
  const int32_t k = a->length;
  if (k > n) return kBigNumNotBelowModulus;
  int32_t status = PrepareAccumulator(n, r);
  if (status != 0) return status;
  // For words (3, 2), the cross product 6 at word 1 doubles to 12; the squares 9 and 4 then go in
  // at words 0 and 2.
  if (k > 1) {
    // Cross products once, then doubled.
    for (int32_t i = 0; i + 1 < k; ++i)
      CryptoBigNumMulAddWord(a->digits[i], a, i + 1, k - 1 - i, r, 2 * i + 1);
    CryptoBigNumNormalize(2 * n, r);
    if ((status = CryptoBigNumShiftLeft(1, r)) != 0) return status;
  }
  for (int32_t i = 0; i < k; ++i) {
    const uint64_t square = static_cast<uint64_t>(a->digits[i]) * a->digits[i];
    uint64_t sum = static_cast<uint64_t>(r->digits[2 * i]) + static_cast<uint32_t>(square);
    r->digits[2 * i] = static_cast<uint32_t>(sum);
    sum = static_cast<uint64_t>(r->digits[2 * i + 1]) + (square >> 32) + (sum >> 32);
    r->digits[2 * i + 1] = static_cast<uint32_t>(sum);
    uint64_t carry = sum >> 32;
    // The carry may ripple through several full words, so it is followed until it dies out.
    for (int32_t j = 2 * i + 2; carry && j < r->space; ++j) {
      sum = static_cast<uint64_t>(r->digits[j]) + carry;
      r->digits[j] = static_cast<uint32_t>(sum);
      carry = sum >> 32;
    }
  }
  for (int32_t i = 0; i < n; ++i) ReduceWord(i, m, n0, r);
  return Finish(m, r);
}
