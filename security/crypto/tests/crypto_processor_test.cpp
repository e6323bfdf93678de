/*
 * Feeds hand-made CPUID words to the classifier, so the class, feature word and instruction-set
 * bits can be checked without depending on the machine. The last test reads the real processor and
 * so compares results only with each other. It also flips the process-wide acceleration switch,
 * and has to leave it on for later tests.
 */
#include <gtest/gtest.h>

#include "security/crypto/crypto_methods.h"
#include "support/core/tests/thread_env.h"

namespace {

// "GenuineIntel"-style words of some other vendor, and the second vendor's middle word.
constexpr uint32_t kOtherEdx = 0x49656E69;
constexpr uint32_t kSecondEdx = 0x69746E65;

uint32_t FamilyWord(uint32_t code) {
  // Family codes above 15 are 15 plus the extended family times 16.
  const uint32_t base = code < 16 ? code : code % 16;
  // Code 31 splits into base 15 and extended 1, giving 0x00100F00; 143 gives 0x00800F00.
  return (code / 16) << 20 | base << 8;
}

TEST(CryptoProcessorTest, ClassByVendorAndFamily) {
  struct Case {
    uint32_t vendorEdx;
    uint32_t family;
    uint32_t expected;
  };
  // The vendor changes the class: family 5 is 5 for one and 22 for the other. Class 3 is the
  // result for families without their own, such as 8 here.
  const Case cases[] = {
      {kOtherEdx, 4, 4},   {kOtherEdx, 5, 5},   {kOtherEdx, 6, 6},    {kOtherEdx, 7, 49},
      {kOtherEdx, 15, 7},  {kOtherEdx, 31, 50}, {kOtherEdx, 8, 3},    {kSecondEdx, 4, 4},
      {kSecondEdx, 5, 22}, {kSecondEdx, 6, 23}, {kSecondEdx, 15, 40}, {kSecondEdx, 143, 3},
      {kSecondEdx, 31, 3},
  };
  for (const Case& c : cases) {
    CryptoCpuidWords w{};
    w.maxLeaf = 1;
    w.vendorEdx = c.vendorEdx;
    w.leaf1Eax = FamilyWord(c.family);
    const CryptoProcessorInfo info = CryptoClassifyProcessor(w);
    EXPECT_EQ(info.processorClass, c.expected) << c.vendorEdx << " family " << c.family;
    EXPECT_EQ(info.features, c.expected) << "the class is ORed into the low byte";
  }
  CryptoCpuidWords none{};
  EXPECT_EQ(CryptoClassifyProcessor(none).processorClass, 4u);
}

TEST(CryptoProcessorTest, FeatureWordFromTheFeatureBits) {
  CryptoCpuidWords w{};
  w.maxLeaf = 1;
  w.vendorEdx = kOtherEdx;
  w.leaf1Eax = FamilyWord(6);
  // These five bits become the five set bits of 0xC700; the low byte holds the class.
  w.leaf1Edx = 1u << 4 | 1u << 15 | 1u << 23 | 1u << 25 | 1u << 26;
  EXPECT_EQ(CryptoClassifyProcessor(w).features, 0xC700u | 6);

  // The extended bits count for the second vendor only.
  w.maxExtendedLeaf = 0x80000001;
  w.extendedEdx = 1u << 22 | 1u << 30 | 1u << 31;
  EXPECT_EQ(CryptoClassifyProcessor(w).features, 0xC700u | 6);
  w.vendorEdx = kSecondEdx;
  EXPECT_EQ(CryptoClassifyProcessor(w).features, 0xC700u | 0x3800 | 23);
  // The extended bits are still set, but the highest extended leaf now lies below the one that
  // carries them, so they no longer count.
  w.maxExtendedLeaf = 0x80000000;
  EXPECT_EQ(CryptoClassifyProcessor(w).features, 0xC700u | 23);
}

TEST(CryptoProcessorTest, InstructionSetsNeedTheirHelpers) {
  CryptoCpuidWords w{};
  w.maxLeaf = 7;
  w.leaf1Ecx = 1u << 25;  // AES without SSSE3
  w.leaf7Ebx = 1u << 29;
  EXPECT_EQ(CryptoClassifyProcessor(w).accel, 0u);
  w.leaf1Ecx |= 1u << 9;
  EXPECT_EQ(CryptoClassifyProcessor(w).accel, uint32_t(kCryptoAccelAes));
  w.leaf1Ecx |= 1u << 19;
  EXPECT_EQ(CryptoClassifyProcessor(w).accel, uint32_t(kCryptoAccelAes | kCryptoAccelSha));
  // Leaf 7 is now out of range, so its SHA bit is ignored while AES, read from leaf 1, stays.
  w.maxLeaf = 6;
  EXPECT_EQ(CryptoClassifyProcessor(w).accel, uint32_t(kCryptoAccelAes));
}

TEST(CryptoProcessorTest, DetectedOnceAndSwitchable) {
  const CryptoProcessorInfo& info = CryptoProcessorDetected();
  EXPECT_EQ(&info, &CryptoProcessorDetected());
  EXPECT_EQ(CryptoProcessorClass(), info.processorClass);
  EXPECT_TRUE(CryptoProcessorHasFeatures(0));
  EXPECT_EQ(info.features & 0xFF, info.processorClass & 0xFF);
  CryptoSetAccelAllowed(false);
  EXPECT_EQ(CryptoAccelInUse(), 0u);
  CryptoSetAccelAllowed(true);
  EXPECT_EQ(CryptoAccelInUse(), info.accel);
}

}  // namespace
