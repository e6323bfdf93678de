/*
 * Tests multi-word unsigned arithmetic, mostly by comparing it with Python's integers. The two
 * large tests run the operations on generated operands, record operands and results as text lines
 * in the fixture, and hand the whole batch to Python at the end, so a wrong result shows up there
 * and not beside the call that made it. The smaller tests need no Python: they compare two ways of
 * multiplying, pin the status codes of refused inputs, and check small values that can be worked
 * out by hand. Statuses are asserted at once, so a failed call never gets its line recorded.
 */
#include "security/crypto/crypto_bignum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "security/crypto/tests/bignum_test_util.h"
#include "support/core/tests/thread_env.h"
#include "test_support.h"

namespace {

using bignum_test::Num;
using bignum_test::RandomHex;

// Nothing recorded in lines_ is compared until CheckWithPython runs, so a test that records lines
// must end with that call, or wrong results would pass unnoticed. A failed ASSERT returns from the
// test early and skips the check.
class CryptoBigNumTest : public ::testing::Test {
 protected:
  CryptoBigNumTest() : env_(false, 0, false) {}
  // Lines "op operands... results..." for the Python checker.
  void Line(const std::string& op, std::initializer_list<std::string> fields) {
    // For example, op "add" with fields "3", "5" and "8" appends "add 3 5 8" and a newline. Spaces
    // separate the fields, so a field must not contain one.
    lines_ += op;
    for (const std::string& f : fields) lines_ += " " + f;
    lines_ += "\n";
  }
  void CheckWithPython() {
    const std::string script = lark_testing::ReadFile(std::string(LARK_SOURCE_DIR) +
                                                      "/security/crypto/tests/bignum_check.py");
    const std::string reply = lark_testing::RunPython(script, lines_);
    // An empty or very short reply fails too, since substr(0, 3) just returns what there is. The
    // whole reply is printed on failure.
    EXPECT_EQ(reply.substr(0, 3), "ok ") << reply;
  }
  static std::string Word(uint32_t w) {
    // The longest text is eight hex digits and the terminator, so 16 bytes are enough. There is no
    // padding and no 0x prefix: 33 becomes 21.
    char text[16];
    std::snprintf(text, sizeof text, "%x", w);
    return text;
  }
  ThreadEnv env_;
  std::string lines_;
};

// Operand pairs: random lengths of 1 to 40 words, the equal lengths of the loop-free products
// and a 4-by-5-word product.
std::vector<std::pair<std::string, std::string>> Operands() {
  std::vector<std::pair<std::string, std::string>> pairs;
  // The lengths use the high half of a linear congruential sequence, because its low bits repeat
  // quickly. The first step from 7 gives 3429651764, whose upper half is 52332; that leaves 12
  // modulo 40, so the first length is 13 words.
  uint32_t seed = 7;
  for (int i = 0; i < 60; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int la = static_cast<int>((seed >> 16) % 40) + 1;
    seed = seed * 1103515245u + 12345u;
    const int lb = static_cast<int>((seed >> 16) % 40) + 1;
    pairs.emplace_back(RandomHex(seed, la), RandomHex(seed, lb, i % 3 == 0));
  }
  for (int n : {4, 6, 8, 11, 16})
    for (int i = 0; i < 3; ++i) pairs.emplace_back(RandomHex(seed, n), RandomHex(seed, n));
  pairs.emplace_back(RandomHex(seed, 4), RandomHex(seed, 5));
  // All-ones operands carry through every word: the sum is 2^129 - 2, which needs a fifth word,
  // and the product is 2^256 - 2^129 + 1.
  pairs.emplace_back("ffffffffffffffffffffffffffffffff", "ffffffffffffffffffffffffffffffff");
  // Divisions whose digit estimates need correcting (a top word equal to the divisor's, and the
  // classic add-back case).
  pairs.emplace_back("ffffffffffffffffffffffffffffffffffffffff", "ffffffff00000001");
  // Here the leading words 7fffffff 80000000 over the divisor's top word 80000000 give the
  // estimate ffffffff. The divisor's middle word is 0, so only subtracting the full multiple shows
  // that this is one too large; the quotient is fffffffe.
  pairs.emplace_back("7fffffff800000000000000000000000", "800000000000000000000001");
  pairs.emplace_back("800000000000000000000003000000000000000000000000",
                     "800000000000000000000001");
  pairs.emplace_back("fffffffe00000000000000000000000000000001", "ffffffff0000000000000001");
  // A power of two over a power of two: the remainder is zero, and the quotient has a single set
  // bit above words that are all zero.
  pairs.emplace_back("100000000000000000000000000000000", "100000000");
  return pairs;
}

TEST_F(CryptoBigNumTest, ArithmeticMatchesPythonInt) {
  for (const auto& [ha, hb] : Operands()) {
    Num a(ha), b(hb), r, q, s;
    ASSERT_EQ(CryptoBigNumAdd(a.get(), b.get(), r.get()), 0);
    Line("add", {ha, hb, r.Hex()});
    // The in-place calls overwrite their last argument, so s is made a new copy before each of
    // them.
    ASSERT_EQ(CryptoBigNumCopy(a.get(), s.get()), 0);
    ASSERT_EQ(CryptoBigNumAddTo(b.get(), s.get()), 0);
    Line("add", {ha, hb, s.Hex()});

    // Subtract works on unsigned values and refuses a negative result, so the operands are ordered
    // first. Equal operands count a as the larger, which gives a difference of zero.
    const bool aLarger = CryptoBigNumCompare(a.get(), b.get()) >= 0;
    Num& big = aLarger ? a : b;
    Num& small = aLarger ? b : a;
    const std::string hbig = aLarger ? ha : hb, hsmall = aLarger ? hb : ha;
    ASSERT_EQ(CryptoBigNumSubtract(big.get(), small.get(), r.get()), 0);
    Line("sub", {hbig, hsmall, r.Hex()});
    ASSERT_EQ(CryptoBigNumCopy(big.get(), s.get()), 0);
    ASSERT_EQ(CryptoBigNumSubtractFrom(small.get(), s.get()), 0);
    Line("sub", {hbig, hsmall, s.Hex()});
    int32_t sign = 0;
    // Taking the larger from the smaller must give the same magnitude with sign -1, so the line
    // records it as big minus small. A zero difference has sign 1, not -1.
    ASSERT_EQ(CryptoBigNumSignedSubtract(small.get(), 1, big.get(), 1, r.get(), &sign), 0);
    EXPECT_EQ(sign, CryptoBigNumCompare(small.get(), big.get()) == 0 ? 1 : -1);
    Line("sub", {hbig, hsmall, r.Hex()});
    // Subtracting a negative value adds the magnitudes, which is why this result goes to the
    // checker as a sum.
    ASSERT_EQ(CryptoBigNumSignedSubtract(big.get(), 1, small.get(), -1, r.get(), &sign), 0);
    EXPECT_EQ(sign, 1);
    Line("add", {hbig, hsmall, r.Hex()});

    // The smallest nonzero word and the largest one: adding 0xFFFFFFFF carries out of the lowest
    // word unless that word is 0.
    for (uint32_t w : {1u, 0xFFFFFFFFu}) {
      ASSERT_EQ(CryptoBigNumCopy(a.get(), s.get()), 0);
      ASSERT_EQ(CryptoBigNumAddWord(w, s.get()), 0);
      Line("add", {ha, Word(w), s.Hex()});
      ASSERT_EQ(CryptoBigNumCopy(a.get(), s.get()), 0);
      // Only a one-word value can be smaller than w, because a normal value of more words has a
      // nonzero top word. With a = 5 and w = 0xFFFFFFFF the call must report kBigNumNegative, and
      // s is then not recorded.
      const bool below = a.get()->length == 1 && a.get()->digits[0] < w;
      ASSERT_EQ(CryptoBigNumSubtractWord(w, s.get()), below ? kBigNumNegative : 0);
      if (!below) Line("sub", {ha, Word(w), s.Hex()});
    }
    // The counts lie inside a word, on its boundary, just past it and several words up: 100 is
    // three whole words and 4 bits. Shifting a one-word value right by 32 or more must leave zero.
    for (int32_t bits : {1, 5, 31, 32, 33, 64, 100}) {
      ASSERT_EQ(CryptoBigNumCopy(a.get(), s.get()), 0);
      ASSERT_EQ(CryptoBigNumShiftLeft(bits, s.get()), 0);
      // The count is written in hex like the other fields, so 100 appears as 64.
      Line("shl", {ha, Word(static_cast<uint32_t>(bits)), s.Hex()});
      ASSERT_EQ(CryptoBigNumCopy(a.get(), s.get()), 0);
      ASSERT_EQ(CryptoBigNumShiftRight(bits, s.get()), 0);
      Line("shr", {ha, Word(static_cast<uint32_t>(bits)), s.Hex()});
    }
    ASSERT_EQ(CryptoBigNumMultiply(a.get(), b.get(), r.get()), 0);
    Line("mul", {ha, hb, r.Hex()});
    ASSERT_EQ(CryptoBigNumDivide(a.get(), b.get(), q.get(), r.get()), 0);
    Line("div", {ha, hb, q.Hex(), r.Hex()});
    // Dividing both ways round means that, unless the operands are equal, one division has the
    // smaller dividend and must return quotient 0 with the whole dividend as remainder.
    ASSERT_EQ(CryptoBigNumDivide(b.get(), a.get(), q.get(), r.get()), 0);
    Line("div", {hb, ha, q.Hex(), r.Hex()});
    // The moduli sit just below, at and just above 2^16, near the top of the word, and at a small
    // value.
    for (uint32_t w : {0xFFFFu, 0x10000u, 0x10001u, 0xFFFFFFFBu, 0x12345679u, 3u}) {
      uint32_t rem = 0;
      ASSERT_EQ(CryptoBigNumModWord(a.get(), w, &rem), 0);
      Line("modword", {ha, Word(w), Word(rem)});
    }
    ASSERT_EQ(CryptoBigNumGcd(a.get(), b.get(), r.get()), 0);
    Line("gcd", {ha, hb, r.Hex()});
  }
  CheckWithPython();
}

TEST_F(CryptoBigNumTest, ModularAndMontgomeryMatchPythonInt) {
  uint32_t seed = 99;
  for (int words : {1, 2, 3, 4, 6, 8, 11, 12, 16, 17, 24, 40}) {
    std::string hm = RandomHex(seed, words);
    // Montgomery arithmetic needs an odd modulus; MontConstant refuses an even one. Replacing the
    // last hex digit makes m odd and leaves its length alone.
    hm.back() = "13579bdf"[(seed >> 8) & 7];  // odd
    Num m(hm);
    // Operands above m as well as below it.
    const std::string hx = RandomHex(seed, words + 2), hy = RandomHex(seed, words + 1);
    const std::string hsmall = RandomHex(seed, words > 1 ? words - 1 : 1);
    Num x(hx), y(hy), small(hsmall), r, t;
    ASSERT_EQ(CryptoBigNumModAdd(x.get(), y.get(), m.get(), r.get()), 0);
    Line("modadd", {hx, hy, hm, r.Hex()});
    // The same object is passed as both operands, so the addition must not depend on their being
    // distinct.
    ASSERT_EQ(CryptoBigNumModAdd(small.get(), small.get(), m.get(), r.get()), 0);
    Line("modadd", {hsmall, hsmall, hm, r.Hex()});
    ASSERT_EQ(CryptoBigNumModSubtract(x.get(), y.get(), m.get(), r.get()), 0);
    Line("modsub", {hx, hy, hm, r.Hex()});
    // With the operands exchanged, one of the two differences is negative before m is added back,
    // unless both leave the same remainder.
    ASSERT_EQ(CryptoBigNumModSubtract(y.get(), x.get(), m.get(), r.get()), 0);
    Line("modsub", {hy, hx, hm, r.Hex()});
    ASSERT_EQ(CryptoBigNumModSubtract(small.get(), x.get(), m.get(), r.get()), 0);
    Line("modsub", {hsmall, hx, hm, r.Hex()});
    ASSERT_EQ(CryptoBigNumModMultiply(x.get(), y.get(), m.get(), r.get()), 0);
    Line("modmul", {hx, hy, hm, r.Hex()});

    // Inverses modulo the odd m and an even one.
    Num xm;
    ASSERT_EQ(CryptoBigNumMod(x.get(), m.get(), xm.get()), 0);
    ASSERT_EQ(CryptoBigNumGcd(xm.get(), m.get(), t.get()), 0);
    // m is odd but need not be prime, so an inverse exists only when the gcd is 1. Other draws are
    // skipped, since ModInverse would return a status instead of a value.
    if (t.Hex() == "1") {
      ASSERT_EQ(CryptoBigNumModInverse(xm.get(), m.get(), r.get()), 0);
      Line("modinv", {xm.Hex(), hm, r.Hex()});
    }
    std::string he = RandomHex(seed, words + 1);
    // A last digit of 8 makes the modulus a multiple of 8, which calls for an inverse without
    // Montgomery's odd modulus.
    he.back() = '8';
    Num even(he), odd(RandomHex(seed, words));
    CryptoBigNumSetBit(0, odd.get());
    // Adding 2 keeps the candidate odd; an even one would always share the factor 2. With modulus
    // 24, a start at 3 has gcd 3, and the next candidate, 5, is accepted.
    for (;;) {  // next odd value prime to the even modulus
      ASSERT_EQ(CryptoBigNumGcd(odd.get(), even.get(), t.get()), 0);
      if (t.Hex() == "1") break;
      ASSERT_EQ(CryptoBigNumAddWord(2, odd.get()), 0);
    }
    ASSERT_EQ(CryptoBigNumModInverse(odd.get(), even.get(), r.get()), 0) << odd.Hex();
    Line("modinv", {odd.Hex(), he, r.Hex()});

    uint32_t n0 = 0;
    ASSERT_EQ(CryptoBigNumMontConstant(m.get(), &n0), 0);
    Line("n0", {hm, Word(n0)});
    Num a, b, am, bm;
    ASSERT_EQ(CryptoBigNumMod(x.get(), m.get(), a.get()), 0);
    ASSERT_EQ(CryptoBigNumMod(y.get(), m.get(), b.get()), 0);
    // Operands below m, both ways round.
    ASSERT_EQ(CryptoBigNumModSubtract(a.get(), b.get(), m.get(), r.get()), 0);
    Line("modsub", {a.Hex(), b.Hex(), hm, r.Hex()});
    ASSERT_EQ(CryptoBigNumModSubtract(b.get(), a.get(), m.get(), r.get()), 0);
    Line("modsub", {b.Hex(), a.Hex(), hm, r.Hex()});
    // The subtrahend m is one past the reduced range and congruent to 0, so the answer must be a
    // itself.
    ASSERT_EQ(CryptoBigNumModSubtract(a.get(), m.get(), m.get(), r.get()), 0);
    Line("modsub", {a.Hex(), hm, hm, r.Hex()});
    ASSERT_EQ(CryptoBigNumToMont(a.get(), m.get(), am.get()), 0);
    Line("tomont", {a.Hex(), hm, am.Hex()});
    ASSERT_EQ(CryptoBigNumToMont(b.get(), m.get(), bm.get()), 0);
    // ToMont multiplies by R and FromMont divides by it, so the round trip must return a. This is
    // compared here directly and adds no line.
    ASSERT_EQ(CryptoBigNumFromMont(am.get(), m.get(), n0, r.get()), 0);
    EXPECT_EQ(r.Hex(), a.Hex());
    ASSERT_EQ(CryptoBigNumFromMont(a.get(), m.get(), n0, r.get()), 0);
    Line("frommont", {a.Hex(), hm, r.Hex()});
    ASSERT_EQ(CryptoBigNumMontMultiply(a.get(), b.get(), m.get(), n0, r.get()), 0);
    Line("montmul", {a.Hex(), b.Hex(), hm, r.Hex()});
    // A shorter operand (fewer words than m).
    Num shortOne;
    // For m of two words or more this operand was drawn one word shorter. For a one-word m no
    // shorter length exists, so it merely repeats the ordinary case.
    ASSERT_EQ(CryptoBigNumMod(small.get(), m.get(), shortOne.get()), 0);
    ASSERT_EQ(CryptoBigNumMontMultiply(shortOne.get(), b.get(), m.get(), n0, r.get()), 0);
    Line("montmul", {shortOne.Hex(), b.Hex(), hm, r.Hex()});
    ASSERT_EQ(CryptoBigNumMontSquare(a.get(), m.get(), n0, r.get()), 0);
    Line("montsqr", {a.Hex(), hm, r.Hex()});
    ASSERT_EQ(CryptoBigNumMontSquare(shortOne.get(), m.get(), n0, r.get()), 0);
    Line("montsqr", {shortOne.Hex(), hm, r.Hex()});
  }
  CheckWithPython();
}

TEST_F(CryptoBigNumTest, FixedProductsEqualTheGeneralPath) {
  uint32_t seed = 3;
  for (int n : {4, 6, 8, 11, 16}) {
    Num a(RandomHex(seed, n)), b(RandomHex(seed, n)), r;
    ASSERT_EQ(CryptoBigNumMultiply(a.get(), b.get(), r.get()), 0);
    // The words belong to this vector and g only points at them. The zero start matters because
    // each MulAddWord adds into what is already there.
    std::vector<uint32_t> general(2 * n + 1, 0);
    CryptoBigNum g{2 * n + 1, 2 * n, general.data()};
    // Schoolbook multiplication: word i of a times all of b is added in at word i, so after n
    // rounds g holds the full product.
    for (int i = 0; i < n; ++i) CryptoBigNumMulAddWord(a.get()->digits[i], b.get(), 0, n, &g, i);
    // A product of two n-word values ends at word 2n - 1 at the latest, 7 for n = 4. Leading zero
    // words must go before Compare, or equal values could differ in length.
    CryptoBigNumNormalize(2 * n - 1, &g);
    EXPECT_EQ(CryptoBigNumCompare(r.get(), &g), 0) << n;
  }
  // All-ones operands push every column's overflow word.
  std::vector<uint32_t> ones(16, 0xFFFFFFFFu), out(32);
  CryptoBigNumMul16(out.data(), ones.data(), ones.data());
  // The square of 2^512 - 1 is 2^1024 - 2^513 + 1. Its low half is therefore 1 and its high half
  // is 2^512 - 2, whose lowest word is 0xFFFFFFFE and whose other words are all ones.
  EXPECT_EQ(out[0], 1u);
  EXPECT_EQ(out[16], 0xFFFFFFFEu);
  EXPECT_EQ(out[31], 0xFFFFFFFFu);
}

TEST_F(CryptoBigNumTest, Statuses) {
  Num r, q, zero("0"), one("1"), three("3"), five("5"), six("6"), seven("7"), nine("9");
  uint8_t out[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  uint32_t length = 99, word = 0;
  const uint8_t none[1] = {0};
  Num big("0102030405");
  struct Case {
    const char* name;
    int32_t status;
    int32_t expected;
  };
  // The calls run in order while the table is built, sharing r, q, out, length and word, before
  // the loop compares any status. The checks of out and length after the loop therefore cover the
  // refused ToFixedBytes calls too.
  const Case cases[] = {
      {"FromBytes of 0 bytes", CryptoBigNumFromBytes(none, 0, r.get()), 258},
      {"ToBytes short of room", CryptoBigNumToBytes(big.get(), 4, &length, out), 261},
      {"Divide by 0", CryptoBigNumDivide(seven.get(), zero.get(), q.get(), r.get()), 262},
      {"MontConstant of an even m", CryptoBigNumMontConstant(six.get(), &word), 263},
      {"ModWord by 0", CryptoBigNumModWord(seven.get(), 0, &word), 263},
      {"ToMont of a = m", CryptoBigNumToMont(seven.get(), seven.get(), r.get()), 264},
      {"Subtract(3, 5)", CryptoBigNumSubtract(three.get(), five.get(), r.get()), 265},
      {"Gcd(0, 0)", CryptoBigNumGcd(zero.get(), zero.get(), r.get()), 266},
      {"ModInverse(0, 7)", CryptoBigNumModInverse(zero.get(), seven.get(), r.get()), 267},
      {"ModInverse(6, 9)", CryptoBigNumModInverse(six.get(), nine.get(), r.get()), 267},
      {"ModInverse(6, 9) even path", CryptoBigNumModInverseEuclid(six.get(), nine.get(), r.get()),
       267},
      {"ToFixedBytes beyond the room", CryptoBigNumToFixedBytes(five.get(), 9, 8, &length, out),
       268},
      {"ToFixedBytes value longer than L", CryptoBigNumToFixedBytes(big.get(), 4, 8, &length, out),
       268},
      {"SetPowerOfTwo(-1)", CryptoBigNumSetPowerOfTwo(-1, r.get()), 260},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.name;
  // The short ToBytes wrote nothing.
  EXPECT_EQ(out[0], 0xAA);
  EXPECT_EQ(length, 99u);
  // A non-normal value (zero top word) cannot be written.
  uint32_t words[2] = {5, 0};
  const CryptoBigNum notNormal{2, 2, words};
  EXPECT_EQ(CryptoBigNumToBytes(&notNormal, 8, &length, out), 260);
}

TEST_F(CryptoBigNumTest, Values) {
  Num r, q, zero("0"), one("1"), two("2"), three("3"), five("5"), six("6"), seven("7"), eight("8");
  // 3 * 5 = 15 = 2 * 7 + 1, and for the even modulus 3 * 3 = 9 = 8 + 1.
  ASSERT_EQ(CryptoBigNumModInverse(three.get(), seven.get(), r.get()), 0);
  EXPECT_EQ(r.Hex(), "5");
  ASSERT_EQ(CryptoBigNumModInverse(three.get(), eight.get(), r.get()), 0);
  EXPECT_EQ(r.Hex(), "3");
  // 2 - 5 is -3, and adding 7 gives 4; below, 6 + 6 = 12 leaves 5.
  ASSERT_EQ(CryptoBigNumModSubtract(two.get(), five.get(), seven.get(), r.get()), 0);
  EXPECT_EQ(r.Hex(), "4");
  ASSERT_EQ(CryptoBigNumModAdd(six.get(), six.get(), seven.get(), r.get()), 0);
  EXPECT_EQ(r.Hex(), "5");
  ASSERT_EQ(CryptoBigNumGcd(zero.get(), seven.get(), r.get()), 0);
  EXPECT_EQ(r.Hex(), "7");

  uint32_t n0 = 0;
  Num allOnes("ffffffff");
  ASSERT_EQ(CryptoBigNumMontConstant(allOnes.get(), &n0), 0);
  // The constant is -1/m modulo 2^32. 0xFFFFFFFF is -1 there, so its constant is 1, and m = 1
  // gives 0xFFFFFFFF.
  EXPECT_EQ(n0, 1u);
  ASSERT_EQ(CryptoBigNumMontConstant(one.get(), &n0), 0);
  EXPECT_EQ(n0, 0xFFFFFFFFu);
  uint32_t seed = 11;
  for (int i = 0; i < 200; ++i) {
    Num m(RandomHex(seed, 1 + i % 3));
    CryptoBigNumSetBit(0, m.get());
    ASSERT_EQ(CryptoBigNumMontConstant(m.get(), &n0), 0);
    // Only the lowest word of m decides the constant, and this product holds whatever the higher
    // words are.
    EXPECT_EQ(n0 * m.get()->digits[0], 0xFFFFFFFFu) << m.Hex();
  }

  Num power;
  ASSERT_EQ(CryptoBigNumSetPowerOfTwo(32, power.get()), 0);
  // Zero is kept as one word and counts as one bit long, the same as 1.
  EXPECT_EQ(CryptoBigNumBitLength(zero.get()), 1);
  EXPECT_EQ(CryptoBigNumBitLength(one.get()), 1);
  EXPECT_EQ(CryptoBigNumBitLength(power.get()), 33);
  EXPECT_EQ(power.Hex(), "100000000");

  const uint8_t fiveBytes[4] = {0, 0, 0, 5};
  ASSERT_EQ(CryptoBigNumFromBytes(fiveBytes, 4, r.get()), 0);
  EXPECT_EQ(r.get()->length, 1);
  EXPECT_EQ(r.get()->digits[0], 5u);
  Num empty;
  const uint8_t fiveOf[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(CryptoBigNumFromBytes(fiveOf, 5, empty.get()), 0);
  // Five bytes fill one word and start a second, while the space obtained is one word more than
  // the length.
  EXPECT_EQ(empty.get()->length, 2);
  EXPECT_EQ(empty.get()->space, 3);
  uint8_t out[4];
  uint32_t length = 0;
  ASSERT_EQ(CryptoBigNumToBytes(zero.get(), 4, &length, out), 0);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(out[0], 0);
  ASSERT_EQ(CryptoBigNumSubtract(seven.get(), seven.get(), r.get()), 0);
  EXPECT_EQ(r.get()->length, 1);
  EXPECT_EQ(r.Hex(), "0");

  // Equal and smaller dividends, and a 2-word value against a 1-word one.
  ASSERT_EQ(CryptoBigNumDivide(five.get(), seven.get(), q.get(), r.get()), 0);
  EXPECT_EQ(q.Hex() + "," + r.Hex(), "0,5");
  ASSERT_EQ(CryptoBigNumDivide(seven.get(), seven.get(), q.get(), r.get()), 0);
  EXPECT_EQ(q.Hex() + "," + r.Hex(), "1,0");
  Num twoWords("100000000"), oneWord("ffffffff");
  EXPECT_EQ(CryptoBigNumCompare(twoWords.get(), oneWord.get()), 1);

  // For m = x y, the product of x and y accumulates exactly m R before the final step.
  for (const auto& [hx, hy] :
       {std::pair<std::string, std::string>{"3", "5"}, {"fedcba987654321f", "123456789abcdef1"}}) {
    Num x(hx), y(hy), m;
    ASSERT_EQ(CryptoBigNumMultiply(x.get(), y.get(), m.get()), 0);
    ASSERT_EQ(CryptoBigNumMontConstant(m.get(), &n0), 0);
    // With m = 15 the constant is 0x11111111, so the multiplier for the reduction is 0xFFFFFFFF:
    // 15 + 0xFFFFFFFF * 15 = 15 * 2^32. Dividing by R leaves exactly m, so the last step must
    // subtract when the value equals m, not only when it exceeds it.
    ASSERT_EQ(CryptoBigNumMontMultiply(x.get(), y.get(), m.get(), n0, r.get()), 0);
    EXPECT_EQ(r.Hex(), "0") << m.Hex();
  }
}

}  // namespace
