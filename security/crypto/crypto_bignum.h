// Unsigned multi-precision integers of the crypto toolkit, with modular and Montgomery
// arithmetic. Words are 32 bits, least significant first; products are formed in 64 bits.
// Every operation returns 0 or one of the statuses below; a result record must differ from the
// operands unless a comment says otherwise.
#pragma once

#include <cstdint>

struct CryptoBigNum {
  int32_t space;     // words allocated in digits; 0 when nothing is allocated
  int32_t length;    // words in use; normal form keeps the top word non-zero (zero is 1 word 0)
  uint32_t* digits;  // owned; cleared before every release
};

enum : int32_t {
  kBigNumNoMemory = 256,
  kBigNumEmptyBytes = 258,
  kBigNumNotNormal = 260,
  kBigNumOutputTooSmall = 261,
  kBigNumDivideByZero = 262,
  kBigNumBadModulus = 263,
  kBigNumNotBelowModulus = 264,
  kBigNumNegative = 265,
  kBigNumGcdOfZeros = 266,
  kBigNumNotInvertible = 267,
  kBigNumFixedLength = 268,
};

// Largest word count a record may hold (256 MiB of words); bigger requests fail with 256.
constexpr int32_t kBigNumMaxWords = 1 << 26;

int32_t CryptoBigNumInit(CryptoBigNum* n);
int32_t CryptoBigNumFree(CryptoBigNum* n);
// Preserving growth to at least `words`; on failure the record is emptied (256).
int32_t CryptoBigNumGrow(int32_t words, CryptoBigNum* n);
// Growth that drops the value (length 0 when a new block is made).
int32_t CryptoBigNumReserve(int32_t words, CryptoBigNum* n);

// Big-endian bytes; 258 for none.
int32_t CryptoBigNumFromBytes(const uint8_t* bytes, uint32_t count, CryptoBigNum* n);
// Minimal big-endian form (zero is the byte 0); 261 writes nothing when it does not fit.
int32_t CryptoBigNumToBytes(const CryptoBigNum* n, uint32_t capacity, uint32_t* outLength,
                            uint8_t* out);
// Exactly `length` bytes with leading zeros; 268 when the room or the length is short.
int32_t CryptoBigNumToFixedBytes(const CryptoBigNum* n, uint32_t length, uint32_t capacity,
                                 uint32_t* outLength, uint8_t* out);

int32_t CryptoBigNumSetWord(uint32_t word, CryptoBigNum* n);
int32_t CryptoBigNumSetPowerOfTwo(int32_t k, CryptoBigNum* n);
int32_t CryptoBigNumSwap(CryptoBigNum* a, CryptoBigNum* b);
int32_t CryptoBigNumCopy(const CryptoBigNum* source, CryptoBigNum* destination);
// +1, 0 or -1; operands in normal form.
int32_t CryptoBigNumCompare(const CryptoBigNum* a, const CryptoBigNum* b);

int32_t CryptoBigNumAdd(const CryptoBigNum* a, const CryptoBigNum* b, CryptoBigNum* r);
// r += a.
int32_t CryptoBigNumAddTo(const CryptoBigNum* a, CryptoBigNum* r);
int32_t CryptoBigNumAddWord(uint32_t word, CryptoBigNum* n);
// r = a - b; 265 when b > a.
int32_t CryptoBigNumSubtract(const CryptoBigNum* a, const CryptoBigNum* b, CryptoBigNum* r);
// r -= a; 265 when a > r.
int32_t CryptoBigNumSubtractFrom(const CryptoBigNum* a, CryptoBigNum* r);
int32_t CryptoBigNumSubtractWord(uint32_t word, CryptoBigNum* n);
// r * signR = a * signA - b * signB on magnitudes; signs are +1 or -1.
int32_t CryptoBigNumSignedSubtract(const CryptoBigNum* a, int32_t signA, const CryptoBigNum* b,
                                   int32_t signB, CryptoBigNum* r, int32_t* signR);

// Bit length; zero and one count 1, a record without words 0.
int32_t CryptoBigNumBitLength(const CryptoBigNum* n);
int32_t CryptoBigNumTestBit(int32_t k, const CryptoBigNum* n, int32_t* bit);
int32_t CryptoBigNumSetBit(int32_t k, CryptoBigNum* n);
int32_t CryptoBigNumClearBit(int32_t k, CryptoBigNum* n);
int32_t CryptoBigNumShiftLeftWords(int32_t k, CryptoBigNum* n);
int32_t CryptoBigNumShiftLeft(int32_t bits, CryptoBigNum* n);
int32_t CryptoBigNumShiftRightWords(int32_t k, CryptoBigNum* n);
int32_t CryptoBigNumShiftRight(int32_t bits, CryptoBigNum* n);
int32_t CryptoBigNumHalve(CryptoBigNum* n);
int32_t CryptoBigNumHalveInto(const CryptoBigNum* a, CryptoBigNum* r);
// Drops zero words from `top` down (never below one word).
void CryptoBigNumNormalize(int32_t top, CryptoBigNum* n);
int32_t CryptoBigNumLeadingZeros(const CryptoBigNum* n, int32_t* count);
int32_t CryptoBigNumIsEven(const CryptoBigNum* n);
int32_t CryptoBigNumIsOdd(const CryptoBigNum* n);

// r[rStart..] += word * b[bStart .. bStart + count), the carry running up through r's words.
void CryptoBigNumMulAddWord(uint32_t word, const CryptoBigNum* b, int32_t bStart, int32_t count,
                            CryptoBigNum* r, int32_t rStart);
int32_t CryptoBigNumMultiply(const CryptoBigNum* a, const CryptoBigNum* b, CryptoBigNum* r);
// Loop-free products of two n-word values into 2n words.
void CryptoBigNumMul4(uint32_t* r, const uint32_t* b, const uint32_t* a);
void CryptoBigNumMul6(uint32_t* r, const uint32_t* b, const uint32_t* a);
void CryptoBigNumMul8(uint32_t* r, const uint32_t* b, const uint32_t* a);
void CryptoBigNumMul11(uint32_t* r, const uint32_t* b, const uint32_t* a);
void CryptoBigNumMul16(uint32_t* r, const uint32_t* b, const uint32_t* a);
// q = a div b, r = a mod b; 262 for a zero divisor.
int32_t CryptoBigNumDivide(const CryptoBigNum* a, const CryptoBigNum* b, CryptoBigNum* q,
                           CryptoBigNum* r);
// 263 for the word 0.
int32_t CryptoBigNumModWord(const CryptoBigNum* n, uint32_t word, uint32_t* remainder);
// 266 when both are zero.
int32_t CryptoBigNumGcd(const CryptoBigNum* a, const CryptoBigNum* b, CryptoBigNum* g);

// ---- Modular arithmetic (operands may exceed m unless said) ----

int32_t CryptoBigNumMod(const CryptoBigNum* a, const CryptoBigNum* m, CryptoBigNum* r);
int32_t CryptoBigNumModAdd(const CryptoBigNum* a, const CryptoBigNum* b, const CryptoBigNum* m,
                           CryptoBigNum* r);
int32_t CryptoBigNumModSubtract(const CryptoBigNum* a, const CryptoBigNum* b, const CryptoBigNum* m,
                                CryptoBigNum* r);
int32_t CryptoBigNumModMultiply(const CryptoBigNum* a, const CryptoBigNum* b, const CryptoBigNum* m,
                                CryptoBigNum* r);
// 267 when a and m share a factor.
int32_t CryptoBigNumModInverse(const CryptoBigNum* a, const CryptoBigNum* m, CryptoBigNum* r);
int32_t CryptoBigNumModInverseEuclid(const CryptoBigNum* a, const CryptoBigNum* m, CryptoBigNum* r);
// g = gcd(a, b) = u a + v b modulo the other operand, with u and v non-negative.
int32_t CryptoBigNumExtendedGcd(const CryptoBigNum* a, const CryptoBigNum* b, CryptoBigNum* u,
                                CryptoBigNum* v, CryptoBigNum* g);

// ---- Montgomery arithmetic modulo an odd m of n words, R = 2^(32n) ----

// n0 = -m^-1 mod 2^32; 263 for an even m.
int32_t CryptoBigNumMontConstant(const CryptoBigNum* m, uint32_t* n0);
// r = a R mod m; 264 unless a < m.
int32_t CryptoBigNumToMont(const CryptoBigNum* a, const CryptoBigNum* m, CryptoBigNum* r);
int32_t CryptoBigNumFromMont(const CryptoBigNum* a, const CryptoBigNum* m, uint32_t n0,
                             CryptoBigNum* r);
// r = a b R^-1 mod m for a, b of at most n words (264 otherwise).
int32_t CryptoBigNumMontMultiply(const CryptoBigNum* a, const CryptoBigNum* b,
                                 const CryptoBigNum* m, uint32_t n0, CryptoBigNum* r);
int32_t CryptoBigNumMontSquare(const CryptoBigNum* a, const CryptoBigNum* m, uint32_t n0,
                               CryptoBigNum* r);
