// Multiplication: the multiply-accumulate row, the general product and the loop-free products
// of equal lengths 4, 6, 8, 11 and 16 words.
#include <cstdint>
#include <utility>

#include "security/crypto/crypto_bignum.h"
#include "security/crypto/crypto_host.h"

// Multiplies unsigned numbers held as 32-bit words, least significant word first.
// CryptoBigNumMultiply sizes the result, then takes one of two paths. Operands of equal length 4,
// 6, 8, 11 or 16 go to a compile-time expanded product that sums whole columns in an Accumulator.
// Other lengths clear the result and add one multiply-accumulate row per word of a. Both paths
// write the result while the operands are still being read, so r must not share digits with a or
// b.
#define LARK_MAC_STEP                                                     \
  {                                                                       \
    const uint64_t t = static_cast<uint64_t>(word) * *bp++ + *rp + carry; \
    *rp++ = static_cast<uint32_t>(t);                                     \
    carry = t >> 32;                                                      \
  }

// Adds word times the count words of b from bStart into r from rStart, and lets the final carry
// run upward. r->length is neither read nor updated, so the caller sets it; the caller also makes
// sure that the row itself fits in r.
void CryptoBigNumMulAddWord(uint32_t word, const CryptoBigNum* b, int32_t bStart, int32_t count,
                            CryptoBigNum* r, int32_t rStart) {
  if (count <= 0) return;
  const uint32_t* bp = b->digits + bStart;
  uint32_t* rp = r->digits + rStart;
  // The carry stays below 2^32: the largest step is (2^32 - 1)^2 + 2 * (2^32 - 1) = 2^64 - 1,
  // which just fits in t.
  uint64_t carry = 0;
  // Takes the steps beyond 72 first, so that the switch finishes with exactly 72. A count of 100
  // runs 28 steps here.
  for (int32_t i = count; i > 72; --i) LARK_MAC_STEP
  // The row is unrolled; a short row enters it at the step that leaves `count` steps.
  // clang-format off
  switch (count < 72 ? count : 72) {
    // The steps are identical because the macro advances bp and rp itself, so a label only fixes
    // how many steps remain. A count of 3 enters at case 3 and falls through 2 and 1.
    case 72: LARK_MAC_STEP [[fallthrough]];
    case 71: LARK_MAC_STEP [[fallthrough]];
    case 70: LARK_MAC_STEP [[fallthrough]];
    case 69: LARK_MAC_STEP [[fallthrough]];
    case 68: LARK_MAC_STEP [[fallthrough]];
    case 67: LARK_MAC_STEP [[fallthrough]];
    case 66: LARK_MAC_STEP [[fallthrough]];
    case 65: LARK_MAC_STEP [[fallthrough]];
    case 64: LARK_MAC_STEP [[fallthrough]];
    case 63: LARK_MAC_STEP [[fallthrough]];
    case 62: LARK_MAC_STEP [[fallthrough]];
    case 61: LARK_MAC_STEP [[fallthrough]];
    case 60: LARK_MAC_STEP [[fallthrough]];
    case 59: LARK_MAC_STEP [[fallthrough]];
    case 58: LARK_MAC_STEP [[fallthrough]];
    case 57: LARK_MAC_STEP [[fallthrough]];
    case 56: LARK_MAC_STEP [[fallthrough]];
    case 55: LARK_MAC_STEP [[fallthrough]];
    case 54: LARK_MAC_STEP [[fallthrough]];
    case 53: LARK_MAC_STEP [[fallthrough]];
    case 52: LARK_MAC_STEP [[fallthrough]];
    case 51: LARK_MAC_STEP [[fallthrough]];
    case 50: LARK_MAC_STEP [[fallthrough]];
    case 49: LARK_MAC_STEP [[fallthrough]];
    case 48: LARK_MAC_STEP [[fallthrough]];
    case 47: LARK_MAC_STEP [[fallthrough]];
    case 46: LARK_MAC_STEP [[fallthrough]];
    case 45: LARK_MAC_STEP [[fallthrough]];
    case 44: LARK_MAC_STEP [[fallthrough]];
    case 43: LARK_MAC_STEP [[fallthrough]];
    case 42: LARK_MAC_STEP [[fallthrough]];
    case 41: LARK_MAC_STEP [[fallthrough]];
    case 40: LARK_MAC_STEP [[fallthrough]];
    case 39: LARK_MAC_STEP [[fallthrough]];
    case 38: LARK_MAC_STEP [[fallthrough]];
    case 37: LARK_MAC_STEP [[fallthrough]];
    case 36: LARK_MAC_STEP [[fallthrough]];
    case 35: LARK_MAC_STEP [[fallthrough]];
    case 34: LARK_MAC_STEP [[fallthrough]];
    case 33: LARK_MAC_STEP [[fallthrough]];
    case 32: LARK_MAC_STEP [[fallthrough]];
    case 31: LARK_MAC_STEP [[fallthrough]];
    case 30: LARK_MAC_STEP [[fallthrough]];
    case 29: LARK_MAC_STEP [[fallthrough]];
    case 28: LARK_MAC_STEP [[fallthrough]];
    case 27: LARK_MAC_STEP [[fallthrough]];
    case 26: LARK_MAC_STEP [[fallthrough]];
    case 25: LARK_MAC_STEP [[fallthrough]];
    case 24: LARK_MAC_STEP [[fallthrough]];
    case 23: LARK_MAC_STEP [[fallthrough]];
    case 22: LARK_MAC_STEP [[fallthrough]];
    case 21: LARK_MAC_STEP [[fallthrough]];
    case 20: LARK_MAC_STEP [[fallthrough]];
    case 19: LARK_MAC_STEP [[fallthrough]];
    case 18: LARK_MAC_STEP [[fallthrough]];
    case 17: LARK_MAC_STEP [[fallthrough]];
    case 16: LARK_MAC_STEP [[fallthrough]];
    case 15: LARK_MAC_STEP [[fallthrough]];
    case 14: LARK_MAC_STEP [[fallthrough]];
    case 13: LARK_MAC_STEP [[fallthrough]];
    case 12: LARK_MAC_STEP [[fallthrough]];
    case 11: LARK_MAC_STEP [[fallthrough]];
    case 10: LARK_MAC_STEP [[fallthrough]];
    case 9: LARK_MAC_STEP [[fallthrough]];
    case 8: LARK_MAC_STEP [[fallthrough]];
    case 7: LARK_MAC_STEP [[fallthrough]];
    case 6: LARK_MAC_STEP [[fallthrough]];
    case 5: LARK_MAC_STEP [[fallthrough]];
    case 4: LARK_MAC_STEP [[fallthrough]];
    case 3: LARK_MAC_STEP [[fallthrough]];
    case 2: LARK_MAC_STEP [[fallthrough]];
    case 1: LARK_MAC_STEP [[fallthrough]];
    default: break;
  }
  // clang-format on
  // Every caller cleared enough words above the row for the carry to stop.
  uint32_t* end = r->digits + r->space;
  // The bound is the allocated space, not the length, and a carry out of the last allocated word
  // is dropped. In CryptoBigNumMultiply the word above row i is still zero, so one pass absorbs
  // the carry.
  while (carry && rp < end) {
    const uint64_t t = static_cast<uint64_t>(*rp) + carry;
    *rp++ = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
}

#undef LARK_MAC_STEP

namespace {

// Column sums of product scanning in three words.
struct Accumulator {
  // The running value is low + high * 2^32 + overflow * 2^64. A column of the 16-word product adds
  // up to 16 products of almost 2^64 each, which two words could not hold.
  uint32_t low = 0, high = 0, overflow = 0;
  void Add(uint32_t x, uint32_t y) {
    const uint64_t product = static_cast<uint64_t>(x) * y;
    const uint64_t sum = static_cast<uint64_t>(low) + static_cast<uint32_t>(product);
    low = static_cast<uint32_t>(sum);
    // At most (2^32 - 1) + (2^32 - 2) + 1, so the 64-bit sum cannot wrap and overflow grows by 0
    // or 1.
    const uint64_t upper = static_cast<uint64_t>(high) + (product >> 32) + (sum >> 32);
    high = static_cast<uint32_t>(upper);
    overflow += static_cast<uint32_t>(upper >> 32);
  }
  // Hands out the finished word and divides the rest by 2^32, which makes it the carry into the
  // next column. It must run exactly once per column.
  uint32_t Shift() {
    const uint32_t out = low;
    low = high;
    high = overflow;
    overflow = 0;
    return out;
  }
};

// Column K of an N-word product: a[I] b[K - I] for every I that fits; expanded at compile time.
template <int N, int K, int... I>
inline void Column(Accumulator& acc, const uint32_t* a, const uint32_t* b,
                   std::integer_sequence<int, I...>) {
  constexpr int kLow = K < N ? 0 : K - N + 1;
  (acc.Add(a[kLow + I], b[K - kLow - I]), ...);
}

// The comma fold runs left to right, so each column is summed and shifted out before the next one
// starts from its carry.
template <int N, int... K>
inline void Columns(uint32_t* r, const uint32_t* a, const uint32_t* b,
                    std::integer_sequence<int, K...>) {
  Accumulator acc;
  ((Column<N, K>(acc, a, b, std::make_integer_sequence<int, (K < N ? K + 1 : 2 * N - 1 - K)>{}),
    r[K] = acc.Shift()),
   ...);
  // The product is below 2^(64 * N), so after 2 * N - 1 shifts only low can still be nonzero.
  r[2 * N - 1] = acc.low;
}

// Writes all 2 * N words of r, leading zeros included, so r needs no clearing beforehand.
template <int N>
inline void FixedProduct(uint32_t* r, const uint32_t* b, const uint32_t* a) {
  Columns<N>(r, a, b, std::make_integer_sequence<int, 2 * N - 1>{});
}

}  // namespace

void CryptoBigNumMul4(uint32_t* r, const uint32_t* b, const uint32_t* a) {
  FixedProduct<4>(r, b, a);
}
void CryptoBigNumMul6(uint32_t* r, const uint32_t* b, const uint32_t* a) {
  FixedProduct<6>(r, b, a);
}
void CryptoBigNumMul8(uint32_t* r, const uint32_t* b, const uint32_t* a) {
  FixedProduct<8>(r, b, a);
}
void CryptoBigNumMul11(uint32_t* r, const uint32_t* b, const uint32_t* a) {
  FixedProduct<11>(r, b, a);
}
void CryptoBigNumMul16(uint32_t* r, const uint32_t* b, const uint32_t* a) {
  FixedProduct<16>(r, b, a);
}

// Returns 0 on success. If the size limit or the reservation refuses the product, the status comes
// back before any digit or the length of r is written here.
int32_t CryptoBigNumMultiply(const CryptoBigNum* a, const CryptoBigNum* b, CryptoBigNum* r) {
  const int32_t n = a->length + b->length;
  if (n > kBigNumMaxWords) return kBigNumNoMemory;
  if (r->space < n) {
    const int32_t status = CryptoBigNumReserve(n, r);
    if (status != 0) return status;
  }
  void (*fixed)(uint32_t*, const uint32_t*, const uint32_t*) = nullptr;
  // Both lengths must agree: 4 by 4 words takes the fixed product, while 4 by 6 goes through the
  // rows.
  if (a->length == b->length) {
    switch (a->length) {
      case 4:
        fixed = CryptoBigNumMul4;
        break;
      case 6:
        fixed = CryptoBigNumMul6;
        break;
      case 8:
        fixed = CryptoBigNumMul8;
        break;
      case 11:
        fixed = CryptoBigNumMul11;
        break;
      case 16:
        fixed = CryptoBigNumMul16;
        break;
      default:
        break;
    }
  }
  if (fixed) {
    fixed(r->digits, b->digits, a->digits);
  } else {
    // The rows add to what r already holds, so all n words must start at zero.
    CryptoHostMemSet(r->digits, 0, static_cast<size_t>(n) * sizeof(uint32_t));
    for (int32_t i = 0; i < a->length; ++i)
      CryptoBigNumMulAddWord(a->digits[i], b, 0, b->length, r, i);
  }
  // The top words may be zero: the one-word numbers 3 and 5 give the words 15 and 0. The length
  // therefore starts at the full n, and normalizing is given the top index n - 1.
  r->length = n;
  CryptoBigNumNormalize(n - 1, r);
  return 0;
}
