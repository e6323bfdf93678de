/*
 * Tests the digest, cipher and random wrappers against fixed digests, their own round trips and
 * the openssl program. Most cipher cases go through RunAll, which feeds a whole message and then
 * finishes it, so a context can be reused for a second message. The rest call the update and
 * finish steps separately to pin down refusals, room limits and held-back bytes. The last test
 * runs outside the fixture and has threads draw random bytes while another keeps destroying the
 * shared generator.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "security/contexts/as_crypto_contexts.h"
#include "security/crypto/tests/crypto_test_util.h"
#include "support/core/tests/thread_env.h"
#include "testing/test_support.h"

namespace {

using Buffer = std::vector<uint8_t>;
using crypto_test::Filler;
using crypto_test::Hex;

// The environment is a member, so it is there before a test body starts and outlasts the contexts
// the body declares.
class ContextsTest : public ::testing::Test {
 protected:
  ContextsTest() : env_(false, 0, false) {}
  ThreadEnv env_;
};

// Encrypts or decrypts all of input through a context, then finishes it.
Buffer RunAll(ASCipherContext& cipher, bool encrypt, const Buffer& input) {
  // Large enough both ways: even empty input gets 16 bytes, which the pad block needs.
  Buffer out(AESPaddedSize(input.size()));
  uint64_t n = encrypt ? cipher.Encrypt(input.data(), input.size(), out.data(), out.size())
                       : cipher.Decrypt(input.data(), input.size(), out.data(), out.size());
  // The final bytes go directly behind those of the update, within the room that is left.
  n += cipher.Finish(out.data() + n, out.size() - n);
  out.resize(n);
  return out;
}

TEST_F(ContextsTest, PaddedSizes) {
  EXPECT_EQ(AESPaddedSize(0), 16u);
  EXPECT_EQ(AESPaddedSize(16), 32u);
  EXPECT_EQ(AESPaddedSize(17), 48u);
  // UINT64_MAX makes 2^60 + 1 blocks, whose byte count does not fit in 64 bits.
  EXPECT_EQ(AESPaddedSize(UINT64_MAX), 0u);
}

TEST_F(ContextsTest, DigestsByKind) {
  struct Case {
    int kind;
    const char* digest;
  };
  const Case cases[] = {
      {1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {2, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {3,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
       "34c825a7"},
      {4,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
       "a3feebbd454d4423643ce80e2a9ac94fa54ca49f"}};
  for (const Case& c : cases) {
    ASDigestContext digest(c.kind);
    ASSERT_FALSE(digest.IsEmpty());
    digest.Update("a", 1);
    // A null pointer is skipped whatever its length, so the digest is still that of "abc".
    digest.Update(nullptr, 5);
    digest.Update("bc", 2);
    uint8_t out[64];
    const size_t length = std::strlen(c.digest) / 2;
    // The refused call must leave the digest unfinished, because the next line takes the full
    // result from the same context.
    EXPECT_EQ(digest.Final(out, length - 1), 0u) << "room bounds the copy";
    ASSERT_EQ(digest.Final(out, sizeof out), length);
    EXPECT_EQ(Hex(out, length), c.digest);
  }
  // The values just outside the range on both sides, and a negative one.
  for (int kind : {0, 5, -1}) {
    ASDigestContext digest(kind);
    EXPECT_TRUE(digest.IsEmpty());
    uint8_t out[64];
    EXPECT_EQ(digest.Final(out, sizeof out), 0u);
  }
}

TEST_F(ContextsTest, EmptyCipherContexts) {
  const Buffer key(24, 1);
  // 24 bytes would be an AES-192 key, which the wrapper refuses.
  ASCipherContext wide(key.data(), 24, nullptr, 0, true, 0);
  EXPECT_TRUE(wide.IsEmpty());
  ASCipherContext badMode(key.data(), 16, nullptr, 0, true, 3);
  EXPECT_TRUE(badMode.IsEmpty());
  ASCipherContext noKey(nullptr, 16, nullptr, 0, true, 0);
  EXPECT_TRUE(noKey.IsEmpty());
  uint8_t out[32];
  // out is not initialised here, which does no harm: an empty context returns before reading its
  // input.
  EXPECT_EQ(wide.Encrypt(out, 16, out, sizeof out), 0u);
  EXPECT_EQ(wide.Finish(out, sizeof out), 0u);
}

TEST_F(ContextsTest, DirectionIsTheContexts) {
  const Buffer key(16, 7);
  ASCipherContextAESV1 decrypting(key.data(), 16, false);
  ASSERT_FALSE(decrypting.IsEmpty());
  uint8_t out[64];
  const Buffer in(32, 1);
  EXPECT_EQ(decrypting.Encrypt(in.data(), 32, out, sizeof out), 0u);
  // Returns 0 but also clears the initialised state, which sets up the next check.
  EXPECT_EQ(decrypting.Finish(out, sizeof out), 0u) << "nothing was fed";
  // The direction is compared before Run() would start a new message.
  EXPECT_EQ(decrypting.Encrypt(in.data(), 32, out, sizeof out), 0u) << "even when not initialised";
}

TEST_F(ContextsTest, UnpaddedModeFillsTheIVWithRandomBytes) {
  const Buffer key(16, 3);
  uint8_t iv[16];
  // A known pattern, so that a buffer left alone would show.
  std::memset(iv, 0xAB, sizeof iv);
  ASCipherContext cipher(key.data(), 16, iv, sizeof iv, true, 1);
  ASSERT_FALSE(cipher.IsEmpty());
  EXPECT_NE(Hex(iv, 16), "abababababababababababababababab");
  const Buffer plain = Filler(32, 5);
  uint8_t out[64];
  EXPECT_EQ(cipher.Encrypt(plain.data(), 32, out, sizeof out), 32u);
  // 32 bytes are two whole blocks and this mode adds no padding, so 0 here means nothing was left
  // to write.
  EXPECT_EQ(cipher.Finish(out + 32, sizeof out - 32), 0u);
  const Buffer cipherText(out, out + 32);

  // iv now holds the random bytes the encrypting context drew, which this one reads.
  ASCipherContext decrypt(key.data(), 16, iv, sizeof iv, false, 1);
  EXPECT_EQ(RunAll(decrypt, false, cipherText), plain);
  // A partial block is refused at the finish.
  ASCipherContext partial(key.data(), 16, nullptr, 0, true, 1);
  // 20 bytes give one block of 16 and leave 4 waiting.
  EXPECT_EQ(partial.Encrypt(plain.data(), 20, out, sizeof out), 16u);
  EXPECT_EQ(partial.Finish(out, sizeof out), 0u);
}

TEST_F(ContextsTest, RoomBoundsEveryCopy) {
  const Buffer key(32, 9);
  const Buffer plain = Filler(5000, 1);
  ASCipherContextAESV1 cipher(key.data(), 32, true);
  Buffer out(8192, 0xEE);
  // 5000 bytes go in as 4096 and 904. The first chunk yields 4096 bytes, one more than the room,
  // so nothing is copied.
  EXPECT_EQ(cipher.Encrypt(plain.data(), plain.size(), out.data(), 4095), 0u);
  EXPECT_TRUE(std::all_of(out.begin() + 4095, out.end(), [](uint8_t b) { return b == 0xEE; }));
  ASCipherContextAESV1 counted(key.data(), 32, true);
  // The second chunk completes 56 blocks: 4096 + 896 = 4992, with 8 bytes held for the finish.
  EXPECT_EQ(counted.Encrypt(plain.data(), plain.size(), nullptr, 0), 4992u);
  // The last 8 bytes are padded to a block of 16, one more than the room.
  EXPECT_EQ(counted.Finish(out.data(), 15), 0u);
}

TEST_F(ContextsTest, ModesRoundTripAcrossChunks) {
  for (size_t keyLength : {16u, 32u}) {
    const Buffer key = Filler(keyLength, 21);
    for (int mode : {0, 1, 2}) {
      // Around the 4096-byte chunk: none, one block, exactly one chunk, a chunk and a block, three
      // chunks, and 9000, which ends in a partial block and so runs only in mode 0.
      for (size_t length : {0u, 16u, 4096u, 4112u, 12288u, 9000u}) {
        if (mode != 0 && length % 16) continue;
        const Buffer plain = Filler(length, static_cast<uint32_t>(length));
        uint8_t iv[16];
        ASCipherContext enc(key.data(), keyLength, iv, 16, true, mode);
        ASSERT_FALSE(enc.IsEmpty());
        const Buffer sealed = RunAll(enc, true, plain);
        // Padding always adds 1 to 16 bytes: 16 become 32 and 9000 become 9008.
        EXPECT_EQ(sealed.size(), mode == 0 ? (length / 16 + 1) * 16 : length);
        ASCipherContext dec(key.data(), keyLength, iv, 16, false, mode);
        EXPECT_EQ(RunAll(dec, false, sealed), plain) << mode << " " << length;
        // After a finish the context starts a new message with the same key and IV.
        EXPECT_EQ(RunAll(dec, false, sealed), plain) << mode << " " << length;
      }
    }
  }
}

TEST_F(ContextsTest, PaddedCbcAgreesWithOpenssl) {
  if (!lark_testing::HaveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
  lark_testing::TempDir dir;
  for (size_t keyLength : {16u, 32u}) {
    const Buffer key = Filler(keyLength, 99);
    const std::string cipherName = keyLength == 16 ? "-aes-128-cbc" : "-aes-256-cbc";
    // Covers each remainder modulo 16 several times, from an empty message to four blocks and 6
    // bytes.
    for (size_t length = 0; length <= 70; ++length) {
      const Buffer plain = Filler(length, static_cast<uint32_t>(length + 7));
      uint8_t iv[16];
      ASCipherContext enc(key.data(), keyLength, iv, 16, true, 0);
      const Buffer sealed = RunAll(enc, true, plain);
      std::string out;
      // openssl strips the padding itself, so this checks the pad bytes as well as the cipher
      // text.
      ASSERT_EQ(lark_testing::RunProcess({"openssl", "enc", "-d", cipherName.c_str(), "-K",
                                          Hex(key), "-iv", Hex(iv, 16)},
                                         std::string(sealed.begin(), sealed.end()), &out),
                0)
          << length;
      EXPECT_EQ(out, std::string(plain.begin(), plain.end())) << length;

      // The other direction: openssl encrypts under the IV that enc drew, and the wrapper must
      // decrypt it.
      ASSERT_EQ(lark_testing::RunProcess(
                    {"openssl", "enc", cipherName.c_str(), "-K", Hex(key), "-iv", Hex(iv, 16)},
                    std::string(plain.begin(), plain.end()), &out),
                0);
      ASCipherContext dec(key.data(), keyLength, iv, 16, false, 0);
      EXPECT_EQ(RunAll(dec, false, Buffer(out.begin(), out.end())), plain) << length;
    }
  }
}

TEST_F(ContextsTest, RandomBytes) {
  uint8_t a[40], b[40];
  ASSERT_EQ(ASRandomBytes(a, sizeof a), 1);
  ASSERT_EQ(ASRandomBytes(b, sizeof b), 1);
  EXPECT_NE(Hex(a, 40), Hex(b, 40));
  EXPECT_EQ(ASRandomBytes(nullptr, 4), 0);
  // A null buffer is accepted when no bytes are asked for.
  EXPECT_EQ(ASRandomBytes(nullptr, 0), 1);
  ASRandomTerminate();
  // The second call finds no generator and must do nothing.
  ASRandomTerminate();
  ASSERT_EQ(ASRandomBytes(a, sizeof a), 1) << "a draw after a terminate makes a new generator";
  EXPECT_THROW(ASRandomBytesOrThrow(nullptr, 4), ASCryptoStatusError);
  uint8_t system[32] = {};
  ASGetSystemRandomBytes(system, sizeof system);
  EXPECT_NE(Hex(system, 32), std::string(64, '0'));
  try {
    ASGetSystemRandomBytes(nullptr, 1);
    // Reached only if the call above did not throw.
    ADD_FAILURE();
  } catch (const ASCryptoStatusError& e) {
    EXPECT_EQ(e.Code(), 534u);
  }
  ASRandomTerminate();
}

// Eight threads draw while another destroys the generator again and again; the sanitizers watch
// the shared object, and no 16-byte draw comes twice.
TEST(ContextsThreadTest, DrawsWhileTerminating) {
  constexpr int kThreads = 8, kDraws = 400;
  // Sized before the threads start and with one list per thread, so the pushes need no lock.
  std::vector<std::vector<std::string>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < kDraws; ++i) {
        uint8_t block[16];
        try {
          ASRandomBytesOrThrow(block, sizeof block);
          drawn[t].push_back(Hex(block, 16));
        } catch (const ASCryptoStatusError& e) {
          ADD_FAILURE() << "draw failed with " << e.status();
        }
      }
    });
  }
  std::thread terminator([] {
    for (int i = 0; i < 200; ++i) ASRandomTerminate();
  });
  // The lists are read only after every drawing thread has ended.
  for (auto& thread : threads) thread.join();
  terminator.join();
  std::set<std::string> seen;
  size_t total = 0;
  for (const auto& list : drawn) {
    total += list.size();
    seen.insert(list.begin(), list.end());
  }
  // 8 x 400 = 3200 draws. Checking the total first tells a lost draw from a repeated one, which
  // would make the set smaller.
  EXPECT_EQ(total, size_t(kThreads) * kDraws);
  EXPECT_EQ(seen.size(), total);
  ASRandomTerminate();
}

}  // namespace
