/*
 * Pins the MD5 random generator to exact output, both through the object entries and by stepping a
 * bare context. The fixture creates, binds and initialises the object in that order; the sequence
 * of seeds and draws alone then decides the bytes. Expected strings recur between tests, so a
 * changed value in one can be compared with the others.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "security/crypto/crypto.h"
#include "security/crypto/crypto_methods.h"
#include "security/crypto/tests/crypto_test_util.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Hex;

class RandomTest : public ::testing::Test {
 protected:
  RandomTest() : env_(false, 0, false) {
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor. Draw has the same limit, as it returns a string.
    EXPECT_EQ(CryptoCreateAlgorithmObject(&object_), kCryptoOK);
    EXPECT_EQ(CryptoSetAlgorithmInfo(object_, CryptoInfoMD5Random, nullptr), kCryptoOK);
    EXPECT_EQ(CryptoRandomInit(object_, CryptoRandomChooser, nullptr), kCryptoOK);
  }
  // Members are destroyed after this body, so the object goes while env_ still exists.
  ~RandomTest() override { CryptoDestroyAlgorithmObject(&object_); }
  void Seed(const std::vector<uint8_t>& seed) {
    ASSERT_EQ(CryptoRandomUpdate(object_, seed.data(), static_cast<uint32_t>(seed.size()), nullptr),
              kCryptoOK);
  }
  std::string Draw(uint32_t length) {
    std::vector<uint8_t> out(length);
    EXPECT_EQ(CryptoGenerateRandomBytes(object_, out.data(), length, nullptr), kCryptoOK);
    return Hex(out);
  }

  ThreadEnv env_;
  CryptoAlgorithmObject object_ = nullptr;
};

const std::vector<uint8_t> kCounting = Bytes("000102030405060708090a0b0c0d0e0f");
const std::vector<uint8_t> kOnes(16, 0xFF);

TEST_F(RandomTest, UnseededOutputIsTheDigestOfAStepwiseState) {
  // An initialised generator draws even without a seed, and the 48 bytes span three 16-byte
  // digests, so the state has to step between them.
  EXPECT_EQ(
      Draw(48),
      "4ae71336e44bf9bf79d2752e234818a524311d9abc4077123c2c9a167afbe7541cc08ab0e99fd08dfd89e0f1"
      "bcfe0b01");
}

TEST_F(RandomTest, SeededOutput) {
  Seed(kCounting);
  EXPECT_EQ(Draw(16), "e0542db5418c43d256a6a643afa553fe");
  EXPECT_EQ(Draw(16), "1c671a12170d476a4dbd19d8ebdc3361");
}

TEST_F(RandomTest, SecondSeedAfterADrawChainsTheOldState) {
  Seed(kCounting);
  EXPECT_EQ(Draw(16), "e0542db5418c43d256a6a643afa553fe");
  Seed(kOnes);
  EXPECT_EQ(Draw(32), "4e0b8b9e514f207383a4661d243b239190f949b7a259898da30be090d1df4730");
}

TEST_F(RandomTest, TwoSeedsBeforeAnyDraw) {
  Seed(kCounting);
  Seed(kOnes);
  // These are the two seeds of the test above without the draw between them, and the bytes differ:
  // a draw changes what the second seed acts on.
  EXPECT_EQ(Draw(16), "21405ee175e044f89e28f664e2b9b417");
}

TEST_F(RandomTest, DrawsContinueAcrossCalls) {
  Seed(kCounting);
  const std::string first = Draw(10);
  // An empty draw uses up nothing, so 10 + 0 + 6 bytes still make up the first block.
  EXPECT_EQ(Draw(0), "");
  EXPECT_EQ(first + Draw(6), "e0542db5418c43d256a6a643afa553fe");
  // Kept in a variable since the operands of + may be evaluated in either order. The 3 bytes plus
  // 13 more, which are 26 hex digits, complete the second block.
  const std::string next = Draw(3);
  EXPECT_EQ(next + Draw(29).substr(0, 26), "1c671a12170d476a4dbd19d8ebdc3361");
}

// The process shares one generator: a thread that did not make it draws the same bytes.
TEST_F(RandomTest, DrawnOnAnotherThread) {
  Seed(kCounting);
  std::string drawn;
  std::thread other([&] {
    uint8_t out[16];
    EXPECT_EQ(CryptoGenerateRandomBytes(object_, out, sizeof out, nullptr), kCryptoOK);
    drawn = Hex(out, sizeof out);
  });
  // The join must come before the comparison: the thread writes drawn by reference.
  other.join();
  EXPECT_EQ(drawn, "e0542db5418c43d256a6a643afa553fe");
}

TEST(CryptoRandomStepTest, CarryPassesOnlyOverBytesThatWereZero) {
  struct Case {
    const char* before;
    const char* after;
  };
  // Stepping starts at the last byte and moves left only past bytes that were zero beforehand. In
  // the second case both zeros become 01 and 11 becomes 12, which ends it; in the third, ff wraps
  // to 00 but was not zero, so 05 stays.
  const Case cases[] = {{"00000000000000000000000000000000", "01010101010101010101010101010101"},
                        {"11111111111111111111111111110000", "11111111111111111111111111120101"},
                        {"111111111111111111111111111105ff", "11111111111111111111111111110500"}};
  for (const Case& c : cases) {
    CryptoMD5RandomContext context{};
    context.countdown = 1;
    std::memcpy(context.state, Bytes(c.before).data(), 16);
    CryptoMD5RandomStep(&context);
    EXPECT_EQ(Hex(context.state, 16), c.after);
  }
  // After the second seed the state gains the odd increment, as 128-bit numbers.
  CryptoMD5RandomContext context{};
  // The last byte is the lowest: all ones plus 3 is 2^128 + 2, and the carry out of the top is
  // dropped, leaving 2.
  std::memset(context.state, 0xFF, 16);
  context.increment[15] = 3;
  CryptoMD5RandomStep(&context);
  EXPECT_EQ(Hex(context.state, 16), "00000000000000000000000000000002");
}

TEST(CryptoRandomEntriesTest, ObjectChecks) {
  ThreadEnv env(false, 0, false);
  uint8_t out[4];
  EXPECT_EQ(CryptoGenerateRandomBytes(nullptr, out, 4, nullptr), kCryptoErrBadRandom);
  CryptoAlgorithmObject object = nullptr;
  ASSERT_EQ(CryptoCreateAlgorithmObject(&object), kCryptoOK);
  ASSERT_EQ(CryptoSetAlgorithmInfo(object, CryptoInfoMD5Random, nullptr), kCryptoOK);
  EXPECT_EQ(CryptoGenerateRandomBytes(object, out, 4, nullptr), kCryptoErrRandomNotInitialised);
  EXPECT_EQ(CryptoRandomInit(object, CryptoDigestChooser, nullptr), kCryptoErrNoMethod);
  uint32_t size = 0;
  // The size must match the struct that the step function works on, or a context allocated from it
  // would not fit.
  kCryptoMD5RandomMethods.contextSize(&size, nullptr, nullptr, nullptr);
  EXPECT_EQ(size, sizeof(CryptoMD5RandomContext));
  CryptoDestroyAlgorithmObject(&object);
}

}  // namespace
