// Multi-precision integers: storage, byte conversions, comparison, addition, subtraction, shifts
// and bit access.
#include "security/crypto/crypto_bignum.h"

#include "security/crypto/crypto_host.h"

namespace {

// The cast comes before the multiplication, so the byte count is formed in size_t and not in
// 32-bit signed arithmetic.
size_t Bytes(int32_t words) { return static_cast<size_t>(words) * sizeof(uint32_t); }

void ClearWords(uint32_t* words, int32_t count) {
  if (count > 0) CryptoHostMemSet(words, 0, Bytes(count));
}

// The whole allocation is cleared and not just the words in use, because words above length can
// still hold parts of an earlier, longer value.
void ReleaseBlock(uint32_t* digits, int32_t space) {
  if (!digits) return;
  ClearWords(digits, space);
  CryptoHostFree(digits);
}

// The upper bound keeps a request at 2^28 bytes or less. A null result stands for both a refused
// count and a failed allocation.
uint32_t* NewBlock(int32_t words) {
  if (words <= 0 || words > kBigNumMaxWords) return nullptr;
  return static_cast<uint32_t*>(CryptoHostMalloc(Bytes(words)));
}

// Counts shifts until the word is empty, which gives the position of the highest set bit: 0 gives
// 0 and 5 (binary 101) gives 3.
int32_t WordBits(uint32_t word) {
  int32_t bits = 0;
  while (word) {
    ++bits;
    word >>= 1;
  }
  return bits;
}

}  // namespace

// Overwrites the fields without looking at them, so it suits a new record. On a record that owns a
// block the pointer would be lost; CryptoBigNumFree is the call for that.
int32_t CryptoBigNumInit(CryptoBigNum* n) {
  *n = CryptoBigNum{};
  return 0;
}

// Leaves the record in the same state as CryptoBigNumInit, so it can be used again, and a second
// call finds a null pointer and does nothing.
int32_t CryptoBigNumFree(CryptoBigNum* n) {
  ReleaseBlock(n->digits, n->space);
  *n = CryptoBigNum{};
  return 0;
}

// Words above length in the new block are not set here, so a caller that extends the value must
// write or clear them. Any pointer taken from digits earlier is stale after a growth.
int32_t CryptoBigNumGrow(int32_t words, CryptoBigNum* n) {
  if (n->space >= words) return 0;
  uint32_t* block = NewBlock(words);
  if (!block) {
    CryptoBigNumFree(n);
    return kBigNumNoMemory;
  }
  // The old block must be copied before it is released, since the release wipes it.
  if (n->length > 0) CryptoHostMemCopy(block, n->digits, Bytes(n->length));
  ReleaseBlock(n->digits, n->space);
  n->digits = block;
  n->space = words;
  return 0;
}

// When the block is already big enough nothing changes, not even the value or length; callers
// therefore write the words and set length themselves in both cases.
int32_t CryptoBigNumReserve(int32_t words, CryptoBigNum* n) {
  if (n->space >= words) return 0;
  // The old block goes first, so the two are not held at the same time, and a failed allocation
  // leaves an empty record.
  CryptoBigNumFree(n);
  uint32_t* block = NewBlock(words);
  if (!block) return kBigNumNoMemory;
  n->digits = block;
  n->space = words;
  return 0;
}

// Takes the index of the top word, not a count. The scan stops at index 0, so zero keeps one word,
// and top = -1 gives length 0 without reading a word.
void CryptoBigNumNormalize(int32_t top, CryptoBigNum* n) {
  while (top > 0 && n->digits[top] == 0) --top;
  n->length = top + 1;
}

int32_t CryptoBigNumFromBytes(const uint8_t* bytes, uint32_t count, CryptoBigNum* n) {
  if (count == 0) return kBigNumEmptyBytes;
  // Widened to 64 bits because adding 3 to a count near 2^32 would wrap.
  const int64_t words = (static_cast<int64_t>(count) + 3) / 4;
  // Equality is refused too, as the reservation below asks for one word more than w.
  if (words >= kBigNumMaxWords) return kBigNumNoMemory;
  const auto w = static_cast<int32_t>(words);
  if (n->space < w) {
    const int32_t status = CryptoBigNumReserve(w + 1, n);
    if (status != 0) return status;
  }
  // The loop below ORs bytes into place, so old contents of a reused block must be gone first.
  ClearWords(n->digits, w);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t position = count - 1 - i;  // from the least significant byte
    // With 5 bytes, bytes[0] has position 4 and lands in the low byte of digits[1], while bytes[4]
    // has position 0 and lands in the low byte of digits[0].
    n->digits[position / 4] |= static_cast<uint32_t>(bytes[i]) << (8 * (position % 4));
  }
  CryptoBigNumNormalize(w - 1, n);
  return 0;
}

int32_t CryptoBigNumToBytes(const CryptoBigNum* n, uint32_t capacity, uint32_t* outLength,
                            uint8_t* out) {
  if (n->length <= 0 || !n->digits) return kBigNumNotNormal;
  const uint32_t top = n->digits[n->length - 1];
  // A zero top word is accepted only for the value zero; otherwise the byte count below would not
  // be minimal.
  if (top == 0 && n->length > 1) return kBigNumNotNormal;
  // A top word of 0x1FF has 9 bits and needs 2 bytes, so a record of two words gives 4 + 2 = 6
  // bytes. Zero is raised to one byte.
  const uint32_t topBytes = top == 0 ? 1 : static_cast<uint32_t>((WordBits(top) + 7) / 8);
  const uint64_t count = 4 * static_cast<uint64_t>(n->length - 1) + topBytes;
  if (count > capacity) return kBigNumOutputTooSmall;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t position = count - 1 - i;
    out[i] = static_cast<uint8_t>(n->digits[position / 4] >> (8 * (position % 4)));
  }
  *outLength = static_cast<uint32_t>(count);
  return 0;
}

int32_t CryptoBigNumToFixedBytes(const CryptoBigNum* n, uint32_t length, uint32_t capacity,
                                 uint32_t* outLength, uint8_t* out) {
  if (capacity < length) return kBigNumFixedLength;
  // Zero counts as one bit, so it needs a length of at least 1, while a record without words needs
  // 0 bytes.
  const uint64_t needed = (static_cast<uint64_t>(CryptoBigNumBitLength(n)) + 7) / 8;
  if (needed > length) return kBigNumFixedLength;
  for (uint32_t i = 0; i < length; ++i) {
    const uint32_t position = length - 1 - i;
    const int64_t word = position / 4;
    // Positions beyond the words in use give the leading zeros, and digits is not read there.
    out[i] = word < n->length ? static_cast<uint8_t>(n->digits[word] >> (8 * (position % 4))) : 0;
  }
  *outLength = length;
  return 0;
}

int32_t CryptoBigNumSetWord(uint32_t word, CryptoBigNum* n) {
  if (n->space < 1) {
    const int32_t status = CryptoBigNumReserve(2, n);
    if (status != 0) return status;
  }
  n->digits[0] = word;
  n->length = 1;
  return 0;
}

int32_t CryptoBigNumSetPowerOfTwo(int32_t k, CryptoBigNum* n) {
  if (k < 0) return kBigNumNotNormal;
  // For k = 70 this is 3 words, and bit 6 of digits[2] is set.
  const int32_t words = k / 32 + 1;
  if (n->space < words) {
    const int32_t status = CryptoBigNumReserve(words + 1, n);
    if (status != 0) return status;
  }
  ClearWords(n->digits, words);
  n->digits[words - 1] = 1u << (k % 32);
  n->length = words;
  return 0;
}

// Exchanges the three fields only, so ownership of the blocks changes hands and no words are
// copied or allocated.
int32_t CryptoBigNumSwap(CryptoBigNum* a, CryptoBigNum* b) {
  const CryptoBigNum t = *a;
  *a = *b;
  *b = t;
  return 0;
}

int32_t CryptoBigNumCopy(const CryptoBigNum* source, CryptoBigNum* destination) {
  if (source == destination) return 0;
  // Reserve may drop the destination's old value, which is fine because it is about to be
  // overwritten; a failure leaves the destination empty.
  if (destination->space < source->length) {
    const int32_t status = CryptoBigNumReserve(source->length, destination);
    if (status != 0) return status;
  }
  if (source->length > 0)
    CryptoHostMemCopy(destination->digits, source->digits, Bytes(source->length));
  destination->length = source->length;
  return 0;
}

int32_t CryptoBigNumCompare(const CryptoBigNum* a, const CryptoBigNum* b) {
  // Length decides first, which holds only in normal form: a leading zero word would make a
  // smaller number look larger.
  if (a->length != b->length) return a->length > b->length ? 1 : -1;
  for (int32_t i = a->length - 1; i >= 0; --i) {
    if (a->digits[i] != b->digits[i]) return a->digits[i] > b->digits[i] ? 1 : -1;
  }
  return 0;
}

int32_t CryptoBigNumAdd(const CryptoBigNum* a, const CryptoBigNum* b, CryptoBigNum* r) {
  // The longer operand drives the loop, and the shorter one is read as zero above its length.
  const CryptoBigNum* outer = a->length >= b->length ? a : b;
  const CryptoBigNum* inner = outer == a ? b : a;
  const int32_t longest = outer->length;
  if (r->space < longest) {
    // If r is also an operand its words are still needed, so it must grow with its value kept;
    // Reserve would discard them.
    if (r == a || r == b) {
      const int32_t status = CryptoBigNumGrow(longest + 1, r);
      if (status != 0) return status;
    } else {
      const int32_t status = CryptoBigNumReserve(longest + 1, r);
      if (status != 0) return status;
    }
  }
  uint64_t carry = 0;
  for (int32_t i = 0; i < longest; ++i) {
    const uint64_t sum = static_cast<uint64_t>(outer->digits[i]) +
                         (i < inner->length ? inner->digits[i] : 0) + carry;
    r->digits[i] = static_cast<uint32_t>(sum);
    carry = sum >> 32;
  }
  // Must be set before the growth below, which copies only length words.
  r->length = longest;
  if (carry) {
    const int32_t status = CryptoBigNumGrow(longest + 1, r);
    if (status != 0) return status;
    // Two words plus a carry of 1 come to at most 2^33 - 1, so the carry out is 0 or 1.
    r->digits[longest] = 1;
    r->length = longest + 1;
  }
  return 0;
}

int32_t CryptoBigNumAddTo(const CryptoBigNum* a, CryptoBigNum* r) {
  if (r->length < a->length) {
    if (r->space < a->length + 1) {
      const int32_t status = CryptoBigNumGrow(a->length + 1, r);
      if (status != 0) return status;
    }
    // Words between the old and new length hold leftovers, and the addition below reads them, so
    // they are zeroed first.
    ClearWords(r->digits + r->length, a->length - r->length);
    r->length = a->length;
  }
  uint64_t carry = 0;
  int32_t i = 0;
  for (; i < a->length; ++i) {
    const uint64_t sum = static_cast<uint64_t>(r->digits[i]) + a->digits[i] + carry;
    r->digits[i] = static_cast<uint32_t>(sum);
    carry = sum >> 32;
  }
  // Above a's words only the carry is left. It goes on while a word wraps from 0xFFFFFFFF to 0 and
  // stops at the first that does not.
  for (; carry && i < r->length; ++i) {
    r->digits[i] += 1;
    carry = r->digits[i] == 0;
  }
  if (carry) {
    const int32_t status = CryptoBigNumGrow(r->length + 1, r);
    if (status != 0) return status;
    r->digits[r->length++] = 1;
  }
  return 0;
}

int32_t CryptoBigNumAddWord(uint32_t word, CryptoBigNum* n) {
  // The word enters as the first carry, so the loop ends as soon as nothing is left to add. On a
  // record without words it becomes the first word.
  uint64_t carry = word;
  for (int32_t i = 0; carry && i < n->length; ++i) {
    const uint64_t sum = static_cast<uint64_t>(n->digits[i]) + carry;
    n->digits[i] = static_cast<uint32_t>(sum);
    carry = sum >> 32;
  }
  if (carry) {
    if (n->space < n->length + 1) {
      const int32_t status = CryptoBigNumGrow(n->length + 2, n);
      if (status != 0) return status;
    }
    n->digits[n->length++] = static_cast<uint32_t>(carry);
  }
  return 0;
}

int32_t CryptoBigNumSubtract(const CryptoBigNum* a, const CryptoBigNum* b, CryptoBigNum* r) {
  // A shorter normal-form a is smaller than b, so this is refused before r is touched. Equal
  // lengths are only settled by the final borrow.
  if (a->length < b->length) return kBigNumNegative;
  if (r->space < a->length) {
    // An operand that doubles as the result must keep its value through the growth.
    const int32_t status = r == a || r == b ? CryptoBigNumGrow(a->length + 1, r)
                                            : CryptoBigNumReserve(a->length + 1, r);
    if (status != 0) return status;
  }
  int64_t borrow = 0;
  int32_t i = 0;
  for (; i < b->length; ++i) {
    const int64_t difference =
        static_cast<int64_t>(a->digits[i]) - static_cast<int64_t>(b->digits[i]) - borrow;
    r->digits[i] = static_cast<uint32_t>(difference);
    borrow = difference < 0;
  }
  // Past b's words only the borrow is left; a word of 0 becomes 0xFFFFFFFF and passes the borrow
  // on.
  for (; borrow && i < a->length; ++i) {
    const uint32_t word = a->digits[i];
    r->digits[i] = word - 1;
    borrow = word == 0;
  }
  // Once the borrow has died out the upper words are equal to a's, and they are already in place
  // when r is a.
  if (i < a->length && r != a)
    CryptoHostMemMove(r->digits + i, a->digits + i, Bytes(a->length - i));
  r->length = a->length;
  // By now r holds the wrapped difference, so its contents are no result when this status comes
  // back.
  if (borrow) return kBigNumNegative;
  CryptoBigNumNormalize(a->length - 1, r);
  return 0;
}

int32_t CryptoBigNumSubtractFrom(const CryptoBigNum* a, CryptoBigNum* r) {
  if (r->length < a->length) return kBigNumNegative;
  int64_t borrow = 0;
  int32_t i = 0;
  for (; i < a->length; ++i) {
    const int64_t difference =
        static_cast<int64_t>(r->digits[i]) - static_cast<int64_t>(a->digits[i]) - borrow;
    r->digits[i] = static_cast<uint32_t>(difference);
    borrow = difference < 0;
  }
  for (; borrow && i < r->length; ++i) {
    borrow = r->digits[i] == 0;
    r->digits[i] -= 1;
  }
  // The subtraction has been done in place, so r has lost its old value on this status; only the
  // length check above leaves it as it was.
  if (borrow) return kBigNumNegative;
  CryptoBigNumNormalize(r->length - 1, r);
  return 0;
}

int32_t CryptoBigNumSubtractWord(uint32_t word, CryptoBigNum* n) {
  if (n->length == 1 && n->digits[0] < word) return kBigNumNegative;
  // The whole word is borrowed from the lowest digit first; after that the borrow is 0 or 1.
  uint32_t borrow = word;
  for (int32_t i = 0; borrow && i < n->length; ++i) {
    const uint32_t before = n->digits[i];
    n->digits[i] = before - borrow;
    borrow = before < borrow ? 1 : 0;
  }
  // One drop is enough: the top word becomes 0 only if it was 1 and was borrowed from, and then
  // the word below has wrapped to a non-zero value.
  if (n->length > 1 && n->digits[n->length - 1] == 0) --n->length;
  return 0;
}

// Equal signs subtract the smaller magnitude from the larger, and opposite signs add. With both
// signs +1, 3 - 5 gives r = 2 and signR = -1; with signA = -1 and signB = 1 it gives r = 8 and
// signR = -1. A zero result may carry either sign.
int32_t CryptoBigNumSignedSubtract(const CryptoBigNum* a, int32_t signA, const CryptoBigNum* b,
                                   int32_t signB, CryptoBigNum* r, int32_t* signR) {
  const bool aLarger = CryptoBigNumCompare(a, b) >= 0;
  *signR = aLarger ? signA : -signB;
  if (signA != signB) return CryptoBigNumAdd(a, b, r);
  return aLarger ? CryptoBigNumSubtract(a, b, r) : CryptoBigNumSubtract(b, a, r);
}

int32_t CryptoBigNumBitLength(const CryptoBigNum* n) {
  if (!n->digits || n->length <= 0) return 0;
  const uint32_t top = n->digits[n->length - 1];
  // Assumes normal form, as only the top word is measured: two words with top word 5 give 32 + 3 =
  // 35.
  return 32 * (n->length - 1) + (top <= 1 ? 1 : WordBits(top));
}

int32_t CryptoBigNumTestBit(int32_t k, const CryptoBigNum* n, int32_t* bit) {
  *bit = k >= 0 && k / 32 < n->length ? (n->digits[k / 32] >> (k % 32)) & 1 : 0;
  return 0;
}

int32_t CryptoBigNumSetBit(int32_t k, CryptoBigNum* n) {
  if (k < 0) return kBigNumNotNormal;
  const int32_t word = k / 32;
  if (word >= n->length) {
    if (n->space < word + 1) {
      const int32_t status = CryptoBigNumGrow(word + 2, n);
      if (status != 0) return status;
    }
    // Everything above the old length is cleared, so the words between the old top and the new bit
    // read as zero.
    ClearWords(n->digits + n->length, n->space - n->length);
    n->digits[word] |= 1u << (k % 32);
    CryptoBigNumNormalize(word, n);
    return 0;
  }
  n->digits[word] |= 1u << (k % 32);
  return 0;
}

int32_t CryptoBigNumClearBit(int32_t k, CryptoBigNum* n) {
  if (k < 0 || k / 32 >= n->length) return 0;
  n->digits[k / 32] &= ~(1u << (k % 32));
  // Clearing the highest bit can empty the top word and even several zero words below it, hence
  // the full scan.
  CryptoBigNumNormalize(n->length - 1, n);
  return 0;
}

int32_t CryptoBigNumShiftLeftWords(int32_t k, CryptoBigNum* n) {
  if (k <= 0) return 0;
  if (static_cast<int64_t>(n->length) + k + 1 > kBigNumMaxWords) return kBigNumNoMemory;
  if (n->space >= n->length + k) {
    // The words move up before the low ones are cleared, since the two ranges can overlap.
    CryptoHostMemMove(n->digits + k, n->digits, Bytes(n->length));
    ClearWords(n->digits, k);
  } else {
    // Reserve would wipe the value, so it is parked in a temporary while n gets a bigger block.
    CryptoBigNum t;
    CryptoBigNumInit(&t);
    int32_t status = CryptoBigNumCopy(n, &t);
    if (status == 0) status = CryptoBigNumReserve(t.length + k + 1, n);
    if (status == 0) {
      ClearWords(n->digits, k);
      CryptoHostMemCopy(n->digits + k, t.digits, Bytes(t.length));
    }
    // Read before the temporary is freed, because freeing resets its length.
    const int32_t length = t.length;
    CryptoBigNumFree(&t);
    if (status != 0) return status;
    n->length = length;
  }
  // A shifted zero has k + 1 zero words here and is cut back to one.
  CryptoBigNumNormalize(n->length + k - 1, n);
  return 0;
}

int32_t CryptoBigNumShiftLeft(int32_t bits, CryptoBigNum* n) {
  if (bits <= 0) return 0;
  if (bits >= 32) {
    const int32_t status = CryptoBigNumShiftLeftWords(bits / 32, n);
    // A remaining shift of 0 must end here: the code below would shift a 32-bit word by 32, which
    // C++ leaves undefined.
    if (status != 0 || bits % 32 == 0) return status;
    bits %= 32;
  }
  // The bits that leave the top word are saved before the loop overwrites it. The record needs at
  // least one word.
  const uint32_t out = n->digits[n->length - 1] >> (32 - bits);
  // Runs from the top down so that each word still finds its lower neighbour unshifted.
  for (int32_t i = n->length - 1; i > 0; --i)
    n->digits[i] = n->digits[i] << bits | n->digits[i - 1] >> (32 - bits);
  n->digits[0] <<= bits;
  if (out) {
    if (n->space < n->length + 1) {
      const int32_t status = CryptoBigNumGrow(n->length + 2, n);
      if (status != 0) return status;
    }
    n->digits[n->length++] = out;
  }
  return 0;
}

int32_t CryptoBigNumShiftRightWords(int32_t k, CryptoBigNum* n) {
  if (k <= 0) return 0;
  if (k >= n->length) {
    // Everything is shifted out, so the result is zero in normal form, or an empty record if there
    // is no block to hold a word.
    if (n->space > 0) n->digits[0] = 0;
    n->length = n->space > 0 ? 1 : 0;
    return 0;
  }
  CryptoHostMemMove(n->digits, n->digits + k, Bytes(n->length - k));
  n->length -= k;
  return 0;
}

int32_t CryptoBigNumShiftRight(int32_t bits, CryptoBigNum* n) {
  if (bits <= 0) return 0;
  if (bits >= 32) {
    CryptoBigNumShiftRightWords(bits / 32, n);
    bits %= 32;
    if (bits == 0) return 0;
  }
  // Runs from the bottom up, because each word takes its new high bits from the neighbour above,
  // which must still be unshifted.
  for (int32_t i = 0; i < n->length - 1; ++i)
    n->digits[i] = n->digits[i] >> bits | n->digits[i + 1] << (32 - bits);
  n->digits[n->length - 1] >>= bits;
  // The remaining shift is below 32 bits, so a normal-form value can lose at most one word.
  if (n->length > 1 && n->digits[n->length - 1] == 0) --n->length;
  return 0;
}

int32_t CryptoBigNumHalve(CryptoBigNum* n) { return CryptoBigNumShiftRight(1, n); }

int32_t CryptoBigNumHalveInto(const CryptoBigNum* a, CryptoBigNum* r) {
  const int32_t status = CryptoBigNumCopy(a, r);
  return status != 0 ? status : CryptoBigNumShiftRight(1, r);
}

int32_t CryptoBigNumLeadingZeros(const CryptoBigNum* n, int32_t* count) {
  // A record without words is treated like zero and gives 32.
  const uint32_t top = n->length > 0 ? n->digits[n->length - 1] : 0;
  *count = 32 - WordBits(top);
  return 0;
}

int32_t CryptoBigNumIsEven(const CryptoBigNum* n) { return (n->digits[0] & 1) == 0; }
int32_t CryptoBigNumIsOdd(const CryptoBigNum* n) { return n->digits[0] & 1; }
