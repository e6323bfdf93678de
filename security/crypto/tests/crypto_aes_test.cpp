/*
 * Drives the AES records through algorithm and key objects and compares the results with known
 * vectors, one-call output and expected statuses. The fixture holds one algorithm object and one
 * key: Make replaces both and runs the init for a direction, then Run feeds updates and the final
 * to that object. Make therefore has to come before Run, while another Run without a Make starts a
 * further message under the same key. Some tests also call updates, finals or the method tables
 * directly. Every test runs twice, with the accelerated routines disallowed and then allowed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "security/crypto/crypto.h"
#include "security/crypto/crypto_methods.h"
#include "security/crypto/tests/crypto_test_util.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Hex;
using Buffer = std::vector<uint8_t>;

const char kSpKey128[] = "2b7e151628aed2a6abf7158809cf4f3c";
const char kSpKey256[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
// Four whole blocks, so the unpadded modes can take it as it stands.
const char kSpPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a5"
    "2eff69f2445df4f9b17ad2b417be66c3710";
const char kSpIV[] = "000102030405060708090a0b0c0d0e0f";

// The class-12 and class-10 records with the program's ECB feedback records.
const CryptoMethodRecord* const kAES192Chooser[] = {&kCryptoRecordAES192ECB[1],
                                                    &kCryptoRecordAES192ECB[0],
                                                    &kCryptoRecordAES192CBC[1],
                                                    &kCryptoRecordAES192CBC[0],
                                                    CryptoCipherChooser[8],
                                                    CryptoCipherChooser[9],
                                                    nullptr};
const CryptoMethodRecord* const kAnyLengthChooser[] = {&kCryptoRecordAESCBC[1],
                                                       &kCryptoRecordAESCBC[0],
                                                       &kCryptoRecordAESECB[1],
                                                       &kCryptoRecordAESECB[0],
                                                       CryptoCipherChooser[8],
                                                       CryptoCipherChooser[9],
                                                       nullptr};

// When an update fails, Run returns at once, so counts has no entry for that update or for the
// final. A failed final still adds its entry.
struct Result {
  CryptoStatus status = kCryptoOK;
  Buffer out;
  std::vector<uint32_t> counts;  // bytes released by each update, then by the final
};

class CipherTest : public crypto_test::AccelTest {
 protected:
  ~CipherTest() override { Reset(); }
  // Make calls this first, so one test can go through many keys and directions without leaking the
  // earlier objects.
  void Reset() {
    CryptoDestroyAlgorithmObject(&object_);
    CryptoDestroyKeyObject(&key_);
  }
  // The set-up steps are checked here, and the status of the init is returned, so tests of refused
  // keys can compare it. The chooser decides which records the init can find.
  CryptoStatus Make(CryptoInfoGetter type, const Buffer& key, const uint8_t* iv, bool encrypt,
                    CryptoChooser chooser = CryptoCipherChooser) {
    Reset();
    EXPECT_EQ(CryptoCreateAlgorithmObject(&object_), kCryptoOK);
    EXPECT_EQ(CryptoSetAlgorithmInfo(object_, type, iv), kCryptoOK);
    EXPECT_EQ(CryptoCreateKeyObject(&key_), kCryptoOK);
    // The item below points into this member and not into the caller's often temporary buffer, so
    // the key bytes stay valid after Make returns.
    keyBytes_ = key;
    CryptoItem item{keyBytes_.data(), static_cast<uint32_t>(keyBytes_.size())};
    EXPECT_EQ(CryptoSetKeyInfo(key_, CryptoKeyInfoItem, &item), kCryptoOK);
    encrypt_ = encrypt;
    return (encrypt ? CryptoEncryptInit : CryptoDecryptInit)(object_, key_, chooser, nullptr);
  }
  // Feeds input in pieces of the given sizes (the rest in one), then the final.
  Result Run(const Buffer& input, const std::vector<size_t>& pieces = {}) {
    Result r;
    size_t at = 0, piece = 0;
    // The end is tested after the update, so empty input still makes one update of zero bytes and
    // counts still gets an entry for it.
    while (true) {
      size_t n = piece < pieces.size() ? pieces[piece++] : input.size() - at;
      // Pieces may add up to more than the input, so each is cut to what is left. A piece of 0 is
      // passed on as an empty update.
      n = std::min(n, input.size() - at);
      // An update can release bytes held back from earlier ones, so the output may be longer than
      // n; the extra 48 bytes leave room for that.
      Buffer out(n + 48);
      uint32_t outLen = 0;
      r.status = (encrypt_ ? CryptoEncryptUpdate : CryptoDecryptUpdate)(
          object_, out.data(), &outLen, static_cast<uint32_t>(out.size()), input.data() + at,
          static_cast<uint32_t>(n), nullptr, nullptr);
      if (r.status != kCryptoOK) return r;
      r.out.insert(r.out.end(), out.begin(), out.begin() + outLen);
      r.counts.push_back(outLen);
      at += n;
      if (at == input.size()) break;
    }
    // The fill value lets a test see whether the final wrote anything.
    Buffer out(48, 0xEE);
    uint32_t outLen = 0;
    r.status = (encrypt_ ? CryptoEncryptFinal : CryptoDecryptFinal)(
        object_, out.data(), &outLen, static_cast<uint32_t>(out.size()), nullptr, nullptr);
    // Saved whatever the status, since the bad-padding test looks at it after a refused final.
    finalBytes_ = out;
    r.out.insert(r.out.end(), out.begin(), out.begin() + outLen);
    r.counts.push_back(outLen);
    return r;
  }

  CryptoAlgorithmObject object_ = nullptr;
  CryptoKeyObject key_ = nullptr;
  Buffer keyBytes_;
  Buffer finalBytes_;
  // Run picks its update and final by this flag. Make sets it, but a test that calls an init
  // itself must set it too.
  bool encrypt_ = true;
};

TEST_P(CipherTest, Fips197ExamplesThroughECBObjects) {
  const Buffer plain = Bytes("00112233445566778899aabbccddeeff");
  struct Case {
    CryptoInfoGetter type;
    const char* key;
    const char* cipher;
    CryptoChooser chooser;
  };
  // The last case repeats the 24-byte key through the any-length type and its own chooser, so it
  // must give the same ciphertext as the AES-192 type.
  const Case cases[] = {
      {CryptoInfoAES128ECB, "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a",
       CryptoCipherChooser},
      {CryptoInfoAES192ECB, "000102030405060708090a0b0c0d0e0f1011121314151617",
       "dda97ca4864cdfe06eaf70a0ec0d7191", kAES192Chooser},
      {CryptoInfoAES256ECB, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089", CryptoCipherChooser},
      {CryptoInfoAESECB, "000102030405060708090a0b0c0d0e0f1011121314151617",
       "dda97ca4864cdfe06eaf70a0ec0d7191", kAnyLengthChooser},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Make(c.type, Bytes(c.key), nullptr, true, c.chooser), kCryptoOK) << c.key;
    Result r = Run(plain);
    ASSERT_EQ(r.status, kCryptoOK);
    EXPECT_EQ(Hex(r.out), c.cipher);

    // In place, both ways.
    Buffer block = plain;
    uint32_t outLen = 0;
    // Reuses the object after the final in Run, without a new init, and passes one buffer as input
    // and output.
    ASSERT_EQ(
        CryptoEncryptUpdate(object_, block.data(), &outLen, 16, block.data(), 16, nullptr, nullptr),
        kCryptoOK);
    EXPECT_EQ(Hex(block), c.cipher);
    ASSERT_EQ(Make(c.type, Bytes(c.key), nullptr, false, c.chooser), kCryptoOK);
    ASSERT_EQ(
        CryptoDecryptUpdate(object_, block.data(), &outLen, 16, block.data(), 16, nullptr, nullptr),
        kCryptoOK);
    EXPECT_EQ(block, plain);
    // The in-place decryption above had no final, yet this Run on the same object must still give
    // the plain block: the unpadded mode had nothing held back.
    r = Run(Bytes(c.cipher));
    EXPECT_EQ(r.out, plain);
  }
}

TEST_P(CipherTest, Sp80038aExamples) {
  struct Case {
    CryptoInfoGetter type;
    const char* key;
    const char* cipher;
  };
  const Case cases[] = {
      {CryptoInfoAES128ECB, kSpKey128,
       "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf43b1cd7f598ece23881b00e3ed"
       "0306887b0c785e27e8ad3f8223207104725dd4"},
      {CryptoInfoAES256ECB, kSpKey256,
       "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870b6ed21b99ca6f4f9f153e7b1be"
       "afed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
      {CryptoInfoAES128CBC, kSpKey128,
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e22"
       "2295163ff1caa1681fac09120eca307586e1a7"},
      {CryptoInfoAES256CBC, kSpKey256,
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304"
       "231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
  };
  // The ECB cases are given the IV as well; their expected texts do not depend on it.
  const Buffer iv = Bytes(kSpIV);
  for (const Case& c : cases) {
    ASSERT_EQ(Make(c.type, Bytes(c.key), iv.data(), true), kCryptoOK);
    Result r = Run(Bytes(kSpPlain));
    ASSERT_EQ(r.status, kCryptoOK);
    EXPECT_EQ(Hex(r.out), c.cipher);
    ASSERT_EQ(Make(c.type, Bytes(c.key), iv.data(), false), kCryptoOK);
    r = Run(Bytes(c.cipher));
    ASSERT_EQ(r.status, kCryptoOK);
    EXPECT_EQ(Hex(r.out), kSpPlain);
  }
}

TEST_P(CipherTest, PaddedCbcReleasesWholeBlocksAndAPadBlock) {
  const Buffer key = Bytes("000102030405060708090a0b0c0d0e0f");
  // A null IV is all zeros.
  ASSERT_EQ(Make(CryptoInfoAES128CBCPad, key, nullptr, true), kCryptoOK);
  // An empty message still gets padding, a full block of sixteen 0x10 bytes, so the output is one
  // block.
  Result r = Run({});
  ASSERT_EQ(r.status, kCryptoOK);
  EXPECT_EQ(Hex(r.out), "954f64f2e4e86e9eee82d20216684899");

  const uint8_t zeroIV[16] = {};
  struct Case {
    size_t length;
    std::vector<uint32_t> counts;
  };
  // With 15 bytes the update has no whole block to release and the final adds one 0x01. With 16
  // the update releases that block and the final a block of padding. With 31 the first block comes
  // from the update, the other 15 bytes and one 0x01 from the final.
  for (const Case& c : {Case{15, {0, 16}}, Case{16, {16, 16}}, Case{31, {16, 16}}}) {
    ASSERT_EQ(Make(CryptoInfoAES128CBCPad, key, zeroIV, true), kCryptoOK);
    const Buffer plain = crypto_test::Filler(c.length, 3);
    r = Run(plain);
    ASSERT_EQ(r.status, kCryptoOK);
    EXPECT_EQ(r.counts, c.counts) << c.length;
    const Buffer cipher = r.out;

    // Decrypting holds the last block back for the final, which drops the padding.
    ASSERT_EQ(Make(CryptoInfoAES128CBCPad, key, zeroIV, false), kCryptoOK);
    r = Run(cipher);
    ASSERT_EQ(r.status, kCryptoOK);
    EXPECT_EQ(r.out, plain);
    // The ciphertexts are 16, 32 and 32 bytes, so the update gives 0, 16 and 16.
    EXPECT_EQ(r.counts.front(), cipher.size() - 16);
    // The bracket is the padding length, 1, 16 or 1, so the final gives 15, 0 or 15 bytes.
    EXPECT_EQ(r.counts.back(), 16 - (cipher.size() - c.length));
  }
}

TEST_P(CipherTest, BadPaddingIsRefusedAndNothingWritten) {
  const Buffer key = Bytes("000102030405060708090a0b0c0d0e0f");
  const uint8_t iv[16] = {};
  // Plain last blocks, encrypted without padding, then decrypted with the padding check.
  const char* lastBlocks[] = {"000102030405060708090a0b0c0d0e00",
                              "000102030405060708090a0b0c0d0e11",
                              "000102030405060708090a0b0c0d0203"};
  // The last byte is the padding count. 0x00 is below the smallest count and 0x11, 17, is more
  // than a block; 0x03 asks for three bytes of 0x03, but the one before it is 0x02.
  for (const char* last : lastBlocks) {
    ASSERT_EQ(Make(CryptoInfoAES128CBC, key, iv, true), kCryptoOK);
    // A good block goes in front, so the update has something to release before the final meets
    // the bad one.
    Buffer plain = crypto_test::Filler(16, 9);
    const Buffer tail = Bytes(last);
    plain.insert(plain.end(), tail.begin(), tail.end());
    const Buffer cipher = Run(plain).out;
    ASSERT_EQ(cipher.size(), 32u);

    ASSERT_EQ(Make(CryptoInfoAES128CBCPad, key, iv, false), kCryptoOK);
    Result r = Run(cipher);
    EXPECT_EQ(r.status, kCryptoErrBadData) << last;
    // These are the first block, released by the update before the padding could be checked.
    EXPECT_EQ(r.out.size(), 16u);
    EXPECT_EQ(finalBytes_, Buffer(48, 0xEE)) << "nothing written";
  }
  // A ciphertext that is not whole blocks, and none at all.
  ASSERT_EQ(Make(CryptoInfoAES128CBCPad, key, iv, false), kCryptoOK);
  EXPECT_EQ(Run(crypto_test::Filler(20, 1)).status, kCryptoErrBadLength);
  // Padding adds at least one byte, so no valid padded ciphertext is empty.
  EXPECT_EQ(Run({}).status, kCryptoErrBadLength);
}

TEST_P(CipherTest, UnpaddedModesRefuseAPartialBlockAtTheFinal) {
  const Buffer key = Bytes(kSpKey128);
  const uint8_t iv[16] = {};
  for (CryptoInfoGetter type : {CryptoInfoAES128CBC, CryptoInfoAES128ECB}) {
    for (bool encrypt : {true, false}) {
      ASSERT_EQ(Make(type, key, iv, encrypt), kCryptoOK);
      // The update takes the first 16 of the 20 bytes; the 4 left over make the final fail, in
      // both directions.
      Result r = Run(crypto_test::Filler(20, 4));
      EXPECT_EQ(r.counts.front(), 16u);
      EXPECT_EQ(r.status, kCryptoErrBadLength);
    }
  }
}

TEST_P(CipherTest, AnySplitGivesTheOneCallOutput) {
  const Buffer iv = Bytes(kSpIV);
  const Buffer plain = crypto_test::Filler(301, 11);
  struct Case {
    CryptoInfoGetter type;
    const char* key;
    size_t length;
  };
  // The padded types get lengths that are not whole blocks, 301 and 300; the unpadded ones get
  // 288, which is 18 blocks.
  const Case cases[] = {{CryptoInfoAES128CBCPad, kSpKey128, 301},
                        {CryptoInfoAES256CBCPad, kSpKey256, 300},
                        {CryptoInfoAES128CBC, kSpKey128, 288},
                        {CryptoInfoAES256ECB, kSpKey256, 288}};
  for (const Case& c : cases) {
    const Buffer input(plain.begin(), plain.begin() + c.length);
    ASSERT_EQ(Make(c.type, Bytes(c.key), iv.data(), true), kCryptoOK);
    const Result whole = Run(input);
    ASSERT_EQ(whole.status, kCryptoOK);
    for (uint32_t seed = 1; seed < 40; ++seed) {
      std::vector<size_t> pieces;
      const Buffer sizes = crypto_test::Filler(64, seed);
      // Sizes run from 0 to 39, which covers empty updates, pieces shorter than a block and pieces
      // that cross one or two block boundaries.
      for (uint8_t s : sizes) pieces.push_back(s % 40);
      ASSERT_EQ(Make(c.type, Bytes(c.key), iv.data(), true), kCryptoOK);
      Result split = Run(input, pieces);
      ASSERT_EQ(split.status, kCryptoOK);
      EXPECT_EQ(split.out, whole.out) << seed;
      ASSERT_EQ(Make(c.type, Bytes(c.key), iv.data(), false), kCryptoOK);
      // The ciphertext is cut by the same list. It can be longer than the input, 304 bytes for
      // 301, and Run sends what the list does not cover in one last piece.
      split = Run(whole.out, pieces);
      ASSERT_EQ(split.status, kCryptoOK);
      EXPECT_EQ(split.out, input) << seed;
    }
  }
}

// An update refused for room consumed nothing, the padding count included.
TEST_P(CipherTest, RefusedUpdateLeavesThePaddingCount) {
  const Buffer key = Bytes(kSpKey128);
  const uint8_t iv[16] = {};
  const Buffer plain = crypto_test::Filler(40, 2);
  ASSERT_EQ(Make(CryptoInfoAES128CBCPad, key, iv, true), kCryptoOK);
  const Buffer expected = Run(plain).out;

  ASSERT_EQ(Make(CryptoInfoAES128CBCPad, key, iv, true), kCryptoOK);
  Buffer out(64);
  uint32_t outLen = 0;
  // 40 bytes would release two blocks, 32 bytes, but the room given is 16.
  ASSERT_EQ(
      CryptoEncryptUpdate(object_, out.data(), &outLen, 16, plain.data(), 40, nullptr, nullptr),
      kCryptoErrOutputTooSmall);
  // No Make in between: had the refused call kept bytes, moved the chain or counted towards the
  // padding, this output would differ from the fresh one.
  EXPECT_EQ(Run(plain).out, expected);
  // The final in Run ended that message, so this one closes an empty message and owes a whole
  // block of padding, one byte more than the room given.
  EXPECT_EQ(CryptoEncryptFinal(object_, out.data(), &outLen, 15, nullptr, nullptr),
            kCryptoErrOutputTooSmall);
}

TEST_P(CipherTest, KeysThatNoRecordTakes) {
  const uint8_t iv[16] = {};
  // The class-10 records take a key item of 16, 24 or 32 bytes.
  EXPECT_EQ(Make(CryptoInfoAESCBC, Buffer(33, 1), iv, true, kAnyLengthChooser),
            kCryptoErrKeyLength);
  EXPECT_EQ(Make(CryptoInfoAESCBC, Buffer(20, 1), iv, true, kAnyLengthChooser),
            kCryptoErrKeyLength);
  EXPECT_EQ(Make(CryptoInfoAESCBC, Buffer(24, 1), iv, true, kAnyLengthChooser), kCryptoOK);
  // Here a fixed-size type gets a key length valid for another size, which is reported as a wrong
  // form rather than a wrong length.
  EXPECT_EQ(Make(CryptoInfoAES256CBC, Buffer(24, 1), iv, true), kCryptoErrKeyForm);
  // The digest chooser offers no record for a cipher type, so the search ends without a method.
  EXPECT_EQ(Make(CryptoInfoAES128CBC, Buffer(16, 1), iv, true, CryptoDigestChooser),
            kCryptoErrNoMethod);
}

// A key of 13 to 15 bytes rounds up to four words but is never read past its end: the
// routines are stubs and the first block reports 534.
TEST_P(CipherTest, PartWordKeysGiveStubs) {
  const uint8_t iv[16] = {};
  // 13 and 15 bytes round up to four words, 21 to six and 31 to eight, all of them AES sizes, so
  // the init succeeds and the refusal comes from the first block.
  for (size_t length : {13u, 15u, 21u, 31u}) {
    for (bool encrypt : {true, false}) {
      ASSERT_EQ(Make(CryptoInfoAESCBC, Buffer(length, 7), iv, encrypt, kAnyLengthChooser),
                kCryptoOK);
      Result r = Run(Buffer(32, 0));
      EXPECT_EQ(r.status, kCryptoErrNotAvailable) << length;
      ASSERT_EQ(Make(CryptoInfoAESECB, Buffer(length, 7), nullptr, encrypt, kAnyLengthChooser),
                kCryptoOK);
      EXPECT_EQ(Run(Buffer(32, 0)).status, kCryptoErrNotAvailable) << length;
    }
  }
  // A block table of the other direction answers "not supported".
  CryptoAesKey key;
  ASSERT_EQ(CryptoAesKeySetup(&key, Bytes(kSpKey128).data(), 16, kCryptoEncrypt), 0);
  uint8_t block[16] = {};
  // The first index of the table is the direction, 1 for encryption. Each entry is asked for the
  // opposite operation first, then the encrypting one for its own.
  EXPECT_EQ(kCryptoAesBlockMethods[0][1].encryptBlock(&key, block, block), 9);
  EXPECT_EQ(kCryptoAesBlockMethods[1][1].decryptBlock(&key, block, block), 9);
  EXPECT_EQ(kCryptoAesBlockMethods[1][1].encryptBlock(&key, block, block), 0);
}

TEST_P(CipherTest, EqualBlocksGiveEqualBlocksInECB) {
  // An ECB type takes any info pointer and stores the block size.
  const char anything[] = "x";
  // The string is two bytes long, so it could not serve as a 16-byte IV; the type must not read
  // one from it.
  ASSERT_EQ(
      Make(CryptoInfoAES256ECB, Bytes(kSpKey256), reinterpret_cast<const uint8_t*>(anything), true),
      kCryptoOK);
  void* info = nullptr;
  ASSERT_EQ(CryptoGetAlgorithmInfo(&info, object_, CryptoInfoAES256ECB), kCryptoOK);
  uint32_t blockSize = 0;
  // Copied out because info is an untyped pointer with no promise about alignment.
  std::memcpy(&blockSize, info, 4);
  EXPECT_EQ(blockSize, 16u);
  const Result r = Run(Buffer(32, 0x42));
  ASSERT_EQ(r.out.size(), 32u);
  // The first block of output is compared with the second; with chaining they would differ.
  EXPECT_TRUE(std::equal(r.out.begin(), r.out.begin() + 16, r.out.begin() + 16));
}

TEST_P(CipherTest, IVUpdateTakesEffectAtTheNextMessage) {
  const Buffer key = Bytes(kSpKey128);
  const Buffer plain = Bytes(kSpPlain);
  const Buffer iv = Bytes(kSpIV);
  const uint8_t zero[16] = {};
  ASSERT_EQ(Make(CryptoInfoAES128CBC, key, zero, true), kCryptoOK);
  // Mid-message the update waits for the final; the next message chains from the new IV.
  Buffer out(64);
  uint32_t outLen = 0;
  // Starts a message under the zero IV and leaves it open, so the IV update below arrives in the
  // middle.
  ASSERT_EQ(
      CryptoEncryptUpdate(object_, out.data(), &outLen, 64, plain.data(), 16, nullptr, nullptr),
      kCryptoOK);
  const Buffer firstBlock(out.begin(), out.begin() + 16);
  ASSERT_EQ(CryptoSetAlgorithmInfo(object_, CryptoInfoIVUpdate16, iv.data()), kCryptoOK);
  ASSERT_EQ(CryptoEncryptUpdate(object_, out.data(), &outLen, 64, plain.data() + 16, 48, nullptr,
                                nullptr),
            kCryptoOK);
  ASSERT_EQ(CryptoEncryptFinal(object_, out.data(), &outLen, 64, nullptr, nullptr), kCryptoOK);
  // The expected text is the known CBC result for kSpIV, so this message shows that the waiting IV
  // took over after the final.
  EXPECT_EQ(Hex(Run(plain).out),
            "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e6"
            "9e222295163ff1caa1681fac09120eca307586e1a7");
  // Before an init it is taken at once, and the object keeps the new IV as its info.
  ASSERT_EQ(Make(CryptoInfoAES128CBCPad, key, zero, false), kCryptoOK);
  ASSERT_EQ(CryptoSetAlgorithmInfo(object_, CryptoInfoIVUpdate16, iv.data()), kCryptoOK);
  ASSERT_EQ(CryptoEncryptInit(object_, key_, CryptoCipherChooser, nullptr), kCryptoOK);
  // The init was called directly, so the flag has to be set by hand or Run would call the
  // decrypting functions.
  encrypt_ = true;
  const Buffer padded = Run(plain).out;
  // Only the first block is compared, as it already depends on the IV; the known vector has no
  // padding block to compare with.
  EXPECT_EQ(Hex(padded).substr(0, 32), "7649abac8119b246cee98e9b12e9197d");
  void* info = nullptr;
  ASSERT_EQ(CryptoGetAlgorithmInfo(&info, object_, CryptoInfoAES128CBCPad), kCryptoOK);
  EXPECT_EQ(std::memcmp(info, iv.data(), 16), 0);

  // An ECB object has info but no IV to replace, which gives a different status from an object
  // with no info at all, tried next.
  ASSERT_EQ(Make(CryptoInfoAES128ECB, key, nullptr, true), kCryptoOK);
  EXPECT_EQ(CryptoSetAlgorithmInfo(object_, CryptoInfoIVUpdate16, iv.data()),
            kCryptoErrInfoAlreadySet);
  CryptoAlgorithmObject fresh = nullptr;
  ASSERT_EQ(CryptoCreateAlgorithmObject(&fresh), kCryptoOK);
  EXPECT_EQ(CryptoSetAlgorithmInfo(fresh, CryptoInfoIVUpdate16, iv.data()), kCryptoErrNoInfo);
  CryptoDestroyAlgorithmObject(&fresh);
}

TEST_P(CipherTest, ContextSizesAreOurs) {
  uint32_t size = 0;
  kCryptoAesCbcMethods[1][1].contextSize(&size, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(size, sizeof(CryptoCbcContext));
  kCryptoAesBlockMethods[1][3].contextSize(&size, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(size, sizeof(CryptoAesKey));
  EXPECT_EQ(kCryptoAesBlockMethods[0][2].keySizeClass, 12u);
  EXPECT_EQ(kCryptoAesCbcMethods[1][0].keySizeClass, 10u);
  // Output is counted in whole blocks, so 17 bytes round up to 32.
  kCryptoAesCbcMethods[1][0].outputSize(17, &size);
  EXPECT_EQ(size, 32u);
  // The routines follow the switch.
  CryptoAesKey key;
  ASSERT_EQ(CryptoAesKeySetup(&key, Bytes(kSpKey128).data(), 16, kCryptoDecrypt), 0);
  CryptoAesKey portable;
  // The second key is set up with acceleration off. The switch is put back to the test's own
  // parameter straight after, so later calls follow it again.
  CryptoSetAccelAllowed(false);
  ASSERT_EQ(CryptoAesKeySetup(&portable, Bytes(kSpKey128).data(), 16, kCryptoDecrypt), 0);
  CryptoSetAccelAllowed(GetParam());
  // Both set-ups must give the same decryption round keys byte for byte, whichever routine made
  // them.
  EXPECT_EQ(std::memcmp(key.roundKeys, portable.roundKeys, sizeof key.roundKeys), 0);
  // The routine pointers can differ only if acceleration is allowed and the processor has the AES
  // instructions; otherwise both keys get the portable ones.
  if (GetParam() && (CryptoProcessorDetected().accel & kCryptoAccelAes)) {
    EXPECT_NE(key.decrypt, portable.decrypt);
  }
}

INSTANTIATE_TEST_SUITE_P(Routines, CipherTest, ::testing::Bool(), crypto_test::AccelName);

}  // namespace
