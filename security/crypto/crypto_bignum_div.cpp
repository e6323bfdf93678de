// Division with remainder, remainder by a word and the greatest common divisor.
#include <cstdint>

#include "security/crypto/crypto_bignum.h"
#include "security/crypto/crypto_host.h"

namespace {

// Temporaries freed on every way out.
struct Temps {
  // In the division b holds the shifted divisor, r the running remainder and t the product of the
  // divisor and one quotient digit.
  CryptoBigNum b, r, t;
  Temps() {
    CryptoBigNumInit(&b);
    CryptoBigNumInit(&r);
    CryptoBigNumInit(&t);
  }
  // Freeing also clears the blocks, so copies of the operands do not stay behind in released
  // memory.
  ~Temps() {
    CryptoBigNumFree(&b);
    CryptoBigNumFree(&r);
    CryptoBigNumFree(&t);
  }
};

// Relies on normal form. A record without words does not count as zero, which is why the divisor
// check tests the length separately.
bool IsZero(const CryptoBigNum* n) { return n->length == 1 && n->digits[0] == 0; }

// Compares count words of x and y from the top down.
int32_t CompareWords(const uint32_t* x, const uint32_t* y, int32_t count) {
  for (int32_t i = count - 1; i >= 0; --i)
    if (x[i] != y[i]) return x[i] > y[i] ? 1 : -1;
  return 0;
}

// x -= y, x of xCount words and y of yCount <= xCount (the caller knows x >= y).
void SubtractWords(uint32_t* x, int32_t xCount, const uint32_t* y, int32_t yCount) {
  // Runs over all of x even after y ends, so that a borrow can travel into the upper words.
  int64_t borrow = 0;
  for (int32_t i = 0; i < xCount; ++i) {
    const int64_t d = static_cast<int64_t>(x[i]) - (i < yCount ? y[i] : 0) - borrow;
    x[i] = static_cast<uint32_t>(d);
    borrow = d < 0;
  }
}

}  // namespace

// Schoolbook long division with 32-bit digits. Simple cases are settled first; otherwise both
// operands are scaled so that the divisor's top bit is set, each quotient digit is estimated from
// the leading words and corrected, and the remainder is scaled back.
int32_t CryptoBigNumDivide(const CryptoBigNum* a, const CryptoBigNum* b, CryptoBigNum* q,
                           CryptoBigNum* r) {
  if (b->length <= 0 || !b->digits || IsZero(b)) return kBigNumDivideByZero;
  int32_t status = 0;
  if (b->length == 1 && b->digits[0] == 1) {
    if ((status = CryptoBigNumCopy(a, q)) != 0) return status;
    return CryptoBigNumSetWord(0, r);
  }
  const int32_t order = CryptoBigNumCompare(a, b);
  if (order < 0) {
    if ((status = CryptoBigNumCopy(a, r)) != 0) return status;
    return CryptoBigNumSetWord(0, q);
  }
  if (order == 0) {
    if ((status = CryptoBigNumSetWord(1, q)) != 0) return status;
    return CryptoBigNumSetWord(0, r);
  }

  Temps t;
  const int32_t bits = CryptoBigNumBitLength(b) % 32;
  // A top word of 5 has 3 bits and is shifted by 29 to 0xA0000000. Scaling both operands alike
  // leaves the quotient unchanged and multiplies the remainder by 2^shift.
  const int32_t shift = bits == 0 ? 0 : 32 - bits;
  if ((status = CryptoBigNumCopy(b, &t.b)) != 0 ||
      (status = CryptoBigNumShiftLeft(shift, &t.b)) != 0 ||
      (status = CryptoBigNumCopy(a, &t.r)) != 0 ||
      (status = CryptoBigNumShiftLeft(shift, &t.r)) != 0)
    return status;
  const int32_t bn = t.b.length;
  const int32_t m = t.r.length - bn;
  // One zero word above the remainder keeps every window of bn + 1 words in place.
  if ((status = CryptoBigNumGrow(t.r.length + 1, &t.r)) != 0) return status;
  t.r.digits[t.r.length] = 0;
  if ((status = CryptoBigNumReserve(m + 1, q)) != 0 ||
      (status = CryptoBigNumReserve(bn + 1, &t.t)) != 0)
    return status;
  CryptoHostMemSet(q->digits, 0, static_cast<size_t>(q->space) * sizeof(uint32_t));
  // The quotient has at most m + 1 digits; a zero on top is dropped at the end.
  q->length = m + 1;

  // Taken only now, since the growth of the remainder above may have replaced its block.
  uint32_t* rw = t.r.digits;
  const uint32_t* bw = t.b.digits;
  const uint32_t top = bw[bn - 1];
  // With its top bit set the divisor is more than a match for half the window, so the highest
  // digit can only be 0 or 1.
  if (CompareWords(rw + m, bw, bn) >= 0) {
    SubtractWords(rw + m, bn, bw, bn);
    q->digits[m] = 1;
  }
  for (int32_t j = m - 1; j >= 0; --j) {
    const uint32_t high = rw[j + bn];
    // The remainder above is smaller than the divisor, so high is at most top. If they are equal
    // the quotient would not fit in a word, and the largest digit is taken instead.
    const uint64_t estimate =
        high == top ? 0xFFFFFFFFu : ((static_cast<uint64_t>(high) << 32) | rw[j + bn - 1]) / top;
    auto digit = static_cast<uint32_t>(estimate);
    // T = B * digit over bn + 1 words.
    CryptoHostMemSet(t.t.digits, 0, static_cast<size_t>(bn + 1) * sizeof(uint32_t));
    // The length covers the extra word so that the carry of the multiplication has a place.
    t.t.length = bn + 1;
    CryptoBigNumMulAddWord(digit, &t.b, 0, bn, &t.t, 0);
    // The estimate is never too small and at most 2 too large, because the divisor's top bit is
    // set. For a window of 2^64 and a divisor of 2^63 + 1 the estimate is 2, the product 2^64 + 2
    // is too big, and one correction gives digit 1.
    while (CompareWords(t.t.digits, rw + j, bn + 1) > 0) {
      --digit;
      SubtractWords(t.t.digits, bn + 1, bw, bn);
    }
    // Leaves less than the divisor in the window, which is what the next, lower digit relies on.
    SubtractWords(rw + j, bn + 1, t.t.digits, bn + 1);
    q->digits[j] = digit;
  }
  CryptoBigNumNormalize(t.r.length - 1, &t.r);
  // Undoes the scaling; the bits shifted out are zero, as both operands were multiplied by
  // 2^shift.
  if ((status = CryptoBigNumShiftRight(shift, &t.r)) != 0) return status;
  CryptoBigNumNormalize(m, q);
  return CryptoBigNumCopy(&t.r, r);
}

int32_t CryptoBigNumModWord(const CryptoBigNum* n, uint32_t word, uint32_t* remainder) {
  if (word == 0) return kBigNumBadModulus;
  uint32_t rem = 0;
  if (word <= 0xFFFF) {
    // Half words keep every intermediate value below 2^32.
    const uint32_t d = 65536u % word;
    // Horner's rule on half words, with d standing for 2^16 modulo word. For 0x00010002 and word
    // 10, d is 6, the high half gives 1, and the low half gives (2 + 6) % 10 = 8.
    for (int32_t i = n->length - 1; i >= 0; --i) {
      rem = ((n->digits[i] >> 16) + d * rem) % word;
      rem = ((n->digits[i] & 0xFFFF) + d * rem) % word;
    }
  } else {
    for (int32_t i = n->length - 1; i >= 0; --i)
      rem = static_cast<uint32_t>(((static_cast<uint64_t>(rem) << 32) | n->digits[i]) % word);
  }
  *remainder = rem;
  return 0;
}

// Euclid's algorithm on copies, so a and b stay unchanged. For 12 and 18 the remainders are 6 and
// then 0, and the last non-zero one, 6, is copied to g.
int32_t CryptoBigNumGcd(const CryptoBigNum* a, const CryptoBigNum* b, CryptoBigNum* g) {
  const bool aLarger = CryptoBigNumCompare(a, b) >= 0;
  const CryptoBigNum* larger = aLarger ? a : b;
  const CryptoBigNum* smaller = aLarger ? b : a;
  if (IsZero(smaller)) {
    if (IsZero(larger)) return kBigNumGcdOfZeros;
    return CryptoBigNumCopy(larger, g);
  }
  CryptoBigNum regs[3], quotient;
  for (auto& reg : regs) CryptoBigNumInit(&reg);
  CryptoBigNumInit(&quotient);
  int32_t status = CryptoBigNumCopy(larger, &regs[0]);
  if (status == 0) status = CryptoBigNumCopy(smaller, &regs[1]);
  int32_t older = 0, newer = 1;
  while (status == 0) {
    // The indices 0, 1 and 2 add up to 3, so this picks the record not in use, and the division
    // does not write over its own operands.
    const int32_t next = 3 - older - newer;
    status = CryptoBigNumDivide(&regs[older], &regs[newer], &quotient, &regs[next]);
    // Stops before the rotation, so newer still names the last non-zero remainder.
    if (status != 0 || IsZero(&regs[next])) break;
    older = newer;
    newer = next;
  }
  if (status == 0) status = CryptoBigNumCopy(&regs[newer], g);
  for (auto& reg : regs) CryptoBigNumFree(&reg);
  CryptoBigNumFree(&quotient);
  return status;
}
