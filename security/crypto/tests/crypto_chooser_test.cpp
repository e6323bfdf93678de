/*
 * Checks how an algorithm object gets bound to a method table and what it permits before, during
 * and after that. An object is given an algorithm info, an init call searches a null-terminated
 * list of method records for one that suits, and update and final then run through the bound
 * handler. Toy methods stand in for real algorithms: they note certain callbacks in a global log
 * and can be told to fail their init, so the tests see which calls reached a method and in what
 * order. Refusals are told apart by their exact status.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "security/crypto/crypto.h"
#include "security/crypto/crypto_private.h"
#include "security/crypto/tests/toy_methods.h"
#include "support/core/tests/thread_env.h"

namespace {

// The toy log and init status are globals shared by all the tests, so the constructor resets them;
// otherwise a status set by one test could fail the next one's init.
class CryptoChooserTest : public ::testing::Test {
 protected:
  CryptoChooserTest() : env_(false, 0, false) {
    toy::gLog.clear();
    toy::gInitStatus = 0;
  }
  ~CryptoChooserTest() override {
    // Tests that never make a key arrive here with key_ still null, so destroying through a
    // pointer to a null handle has to work.
    CryptoDestroyAlgorithmObject(&object_);
    CryptoDestroyKeyObject(&key_);
  }
  // The result is also stored in object_, which the destructor releases. A second call overwrites
  // that handle, so a test must destroy the first object before it calls Make again.
  CryptoAlgorithmObject Make(CryptoInfoGetter getter) {
    EXPECT_EQ(CryptoCreateAlgorithmObject(&object_), kCryptoOK);
    EXPECT_EQ(CryptoSetAlgorithmInfo(object_, getter, nullptr), kCryptoOK);
    return object_;
  }
  // Every byte of the key is 0x5A, which lets the cipher test predict its output. The length may
  // be at most 32, the size of keyBytes_.
  CryptoKeyObject MakeKey(uint32_t length) {
    EXPECT_EQ(CryptoCreateKeyObject(&key_), kCryptoOK);
    std::memset(keyBytes_, 0x5A, sizeof keyBytes_);
    CryptoItem item{keyBytes_, length};
    EXPECT_EQ(CryptoSetKeyInfo(key_, CryptoKeyInfoItem, &item), kCryptoOK);
    return key_;
  }
  // Continues from whatever object_ has already been fed and then ends the digest. After an update
  // with "a", DigestOf("bc") is therefore the digest of "abc". The eight bytes are read as an
  // integer only to compare them.
  uint64_t DigestOf(const char* text) {
    uint8_t out[8];
    uint32_t outLen = 0;
    EXPECT_EQ(CryptoDigestUpdate(object_, reinterpret_cast<const uint8_t*>(text),
                                 static_cast<uint32_t>(std::strlen(text)), nullptr),
              kCryptoOK);
    EXPECT_EQ(CryptoDigestFinal(object_, out, &outLen, sizeof out, nullptr), kCryptoOK);
    EXPECT_EQ(outLen, 8u);
    uint64_t value;
    std::memcpy(&value, out, 8);
    return value;
  }

  ThreadEnv env_;
  CryptoAlgorithmObject object_ = nullptr;
  CryptoKeyObject key_ = nullptr;
  uint8_t keyBytes_[32];
};

TEST_F(CryptoChooserTest, DigestInitWithoutKeyTakesTheFastUpdate) {
  CryptoAlgorithmObject object = Make(CryptoInfoSHA256);
  uint8_t out[8];
  uint32_t outLen = 0;
  EXPECT_EQ(CryptoDigestUpdate(object, out, 1, nullptr), kCryptoErrNotInitialised);
  EXPECT_EQ(CryptoDigestFinal(object, out, &outLen, 8, nullptr), kCryptoErrNotInitialised);
  ASSERT_EQ(CryptoDigestInit(object, nullptr, toy::kDigestChooser, nullptr), kCryptoOK);
  // The type depends on whether a key was given: the same algorithm bound with a key has
  // 0x14000000 in the next test.
  EXPECT_EQ(object->type, 0x14000D00u);
  EXPECT_EQ(object->flags & kCryptoFlagInitialised, kCryptoFlagInitialised);
  // The context size must be asked for before init, since init writes into a context of that size.
  EXPECT_EQ(toy::gLog, "size init ");

  toy::gLog.clear();
  // Without a key, a null pointer is accepted as long as the length is 0. The keyed object in the
  // next test refuses the same call.
  EXPECT_EQ(CryptoDigestUpdate(object, nullptr, 0, nullptr), kCryptoOK);
  EXPECT_EQ(toy::gLog, "");
  EXPECT_EQ(CryptoDigestUpdate(object, nullptr, 5, nullptr), kCryptoErrNullData);
  const uint64_t whole = DigestOf("abc");
  ASSERT_EQ(CryptoDigestInit(object, nullptr, toy::kDigestChooser, nullptr), kCryptoOK);
  EXPECT_EQ(CryptoDigestUpdate(object, reinterpret_cast<const uint8_t*>("a"), 1, nullptr),
            kCryptoOK);
  EXPECT_EQ(DigestOf("bc"), whole);
}

TEST_F(CryptoChooserTest, DigestBoundWithAKeyChecksItsData) {
  CryptoAlgorithmObject object = Make(CryptoInfoSHA256);
  CryptoKeyObject key = MakeKey(16);
  ASSERT_EQ(CryptoDigestInit(object, key, toy::kDigestChooser, nullptr), kCryptoOK);
  EXPECT_EQ(object->type, 0x14000000u);
  EXPECT_EQ(CryptoDigestUpdate(object, nullptr, 0, nullptr), kCryptoErrNullData);
  EXPECT_EQ(CryptoDigestUpdate(object, nullptr, 3, nullptr), kCryptoErrNullData);
  EXPECT_NE(DigestOf("abc"), 0u);
  // A zeroed record was never set up by CryptoCreateKeyObject, so init has to reject it and not
  // read key data from it.
  CryptoKeyObjectRec notAKey{};
  EXPECT_EQ(CryptoDigestInit(object, &notAKey, toy::kDigestChooser, nullptr), kCryptoErrBadKey);
}

TEST_F(CryptoChooserTest, DigestFinalIntoTooLittleRoomWritesNothing) {
  CryptoAlgorithmObject object = Make(CryptoInfoSHA512);
  ASSERT_EQ(CryptoDigestInit(object, nullptr, toy::kDigestChooser, nullptr), kCryptoOK);
  ASSERT_EQ(CryptoDigestUpdate(object, reinterpret_cast<const uint8_t*>("xyz"), 3, nullptr),
            kCryptoOK);
  uint8_t out[8];
  std::memset(out, 0xEE, sizeof out);
  uint32_t outLen = 77;
  // The toy digest is eight bytes, so room for seven is one too few. The later call with enough
  // room succeeds, so the refusal has not ended the digest.
  EXPECT_EQ(CryptoDigestFinal(object, out, &outLen, 7, nullptr), kCryptoErrOutputTooSmall);
  EXPECT_EQ(outLen, 77u);
  for (uint8_t b : out) EXPECT_EQ(b, 0xEE);
  EXPECT_EQ(CryptoDigestFinal(object, out, &outLen, 8, nullptr), kCryptoOK);
  EXPECT_EQ(outLen, 8u);
}

TEST_F(CryptoChooserTest, SearchSkipsRecordsOfOtherInfoTypes) {
  // The chooser lists SHA-1 first; a SHA-256 object binds the SHA-256 record.
  CryptoAlgorithmObject object = Make(CryptoInfoSHA256);
  ASSERT_EQ(CryptoDigestInit(object, nullptr, toy::kDigestChooser, nullptr), kCryptoOK);
  // Comparing the table's address shows which record was bound, without relying on digest values.
  EXPECT_EQ(object->handler->binding.methods, &toy::kDigest);
  const uint64_t sha256 = DigestOf("abc");
  // Make overwrites object_, so the first object has to be released here.
  CryptoDestroyAlgorithmObject(&object_);
  object = Make(CryptoInfoSHA1);
  ASSERT_EQ(CryptoDigestInit(object, nullptr, toy::kDigestChooser, nullptr), kCryptoOK);
  EXPECT_EQ(object->handler->binding.methods, &toy::kDigestOther);
  EXPECT_NE(DigestOf("abc"), sha256);
}

TEST_F(CryptoChooserTest, NoRecordForTheTypeAndDirection) {
  CryptoAlgorithmObject object = Make(toy::CipherInfo);
  CryptoKeyObject key = MakeKey(32);
  const CryptoMethodRecord* const decryptOnly[] = {&toy::kDecrypt256, nullptr};
  // The only record is for decryption, so a search for encryption runs to the terminating null. An
  // unsuitable list and a null list give the same status.
  EXPECT_EQ(CryptoEncryptInit(object, key, decryptOnly, nullptr), kCryptoErrNoMethod);
  EXPECT_EQ(CryptoEncryptInit(object, key, toy::kDigestChooser, nullptr), kCryptoErrNoMethod);
  EXPECT_EQ(CryptoEncryptInit(object, key, nullptr, nullptr), kCryptoErrNoMethod);
  EXPECT_EQ(object->flags & kCryptoFlagInitialised, 0u);
  // A cipher object given to a digest init is refused for its kind and not reported as lacking a
  // method.
  EXPECT_EQ(CryptoDigestInit(object, nullptr, toy::kDigestChooser, nullptr), kCryptoErrWrongObject);
}

TEST_F(CryptoChooserTest, AKeyOfTheWrongLengthIsReportedNotNoMethod) {
  CryptoAlgorithmObject object = Make(toy::CipherInfo);
  CryptoKeyObject key = MakeKey(24);
  // A 24-byte key gets its own status, so a caller can tell a bad key length from an algorithm
  // that has no method. No key and a key object without info are told apart as well.
  EXPECT_EQ(CryptoEncryptInit(object, key, toy::kCipherChooser, nullptr), kCryptoErrKeyForm);
  EXPECT_EQ(CryptoEncryptInit(object, nullptr, toy::kCipherChooser, nullptr), kCryptoErrBadKey);
  CryptoKeyObject bare = nullptr;
  ASSERT_EQ(CryptoCreateKeyObject(&bare), kCryptoOK);
  EXPECT_EQ(CryptoEncryptInit(object, bare, toy::kCipherChooser, nullptr), kCryptoErrNoKeyInfo);
  CryptoDestroyKeyObject(&bare);
  // A successful cipher init logs "setup", so the empty log shows that no refused key got that
  // far.
  EXPECT_EQ(toy::gLog, "");
}

TEST_F(CryptoChooserTest, CipherRunsTheBoundModeInEitherDirection) {
  CryptoAlgorithmObject object = Make(toy::CipherInfo);
  CryptoKeyObject key = MakeKey(32);
  ASSERT_EQ(CryptoEncryptInit(object, key, toy::kCipherChooser, nullptr), kCryptoOK);
  // The key may go once init has copied what the method needs.
  CryptoDestroyKeyObject(&key_);
  const uint8_t in[3] = {1, 2, 3};
  uint8_t out[3];
  uint32_t outLen = 0;
  // Three input bytes need three bytes of output, and room for two is refused.
  EXPECT_EQ(CryptoEncryptUpdate(object, out, &outLen, 2, in, 3, nullptr, nullptr),
            kCryptoErrOutputTooSmall);
  ASSERT_EQ(CryptoEncryptUpdate(object, out, &outLen, 3, in, 3, nullptr, nullptr), kCryptoOK);
  EXPECT_EQ(outLen, 3u);
  // The toy cipher XORs with the key, so the first byte is 1 ^ 0x5A = 0x5B.
  EXPECT_EQ(out[0], 1 ^ 0x5A);
  EXPECT_EQ(CryptoEncryptFinal(object, out, &outLen, 3, nullptr, nullptr), kCryptoOK);
  EXPECT_EQ(outLen, 0u);
  uint32_t blockSize = 0;
  const auto* slots = static_cast<const CryptoCipherHandlerTable*>(object->handler->table);
  EXPECT_EQ(slots->blockSize(object->handler, &blockSize), kCryptoOK);
  EXPECT_EQ(blockSize, 1u);

  // Rebound for decryption, the same object undoes it.
  MakeKey(32);
  ASSERT_EQ(CryptoDecryptInit(object, key_, toy::kCipherChooser, nullptr), kCryptoOK);
  uint8_t back[3];
  ASSERT_EQ(CryptoDecryptUpdate(object, back, &outLen, 3, out, 3, nullptr, nullptr), kCryptoOK);
  EXPECT_EQ(std::memcmp(back, in, 3), 0);
  // One setup for each init; the second init binds the object again without its being destroyed
  // first.
  EXPECT_EQ(toy::gLog, "setup setup ");
}

TEST_F(CryptoChooserTest, AFailedRebindLeavesNoMethodOverTheReshapedContext) {
  CryptoAlgorithmObject object = Make(CryptoInfoSHA256);
  ASSERT_EQ(CryptoDigestInit(object, nullptr, toy::kDigestChooser, nullptr), kCryptoOK);
  toy::gInitStatus = 3;
  EXPECT_EQ(CryptoDigestInit(object, nullptr, toy::kDigestChooser, nullptr), kCryptoErrMethod3);
  toy::gInitStatus = 0;
  // The flag from the first init stays set after the failed one, so it does not prove that a
  // method is bound. Update and final must notice the missing method themselves.
  EXPECT_EQ(object->flags & kCryptoFlagInitialised, kCryptoFlagInitialised);
  EXPECT_EQ(CryptoDigestUpdate(object, reinterpret_cast<const uint8_t*>("a"), 1, nullptr),
            kCryptoErrNotInitialised);
  uint8_t out[8];
  uint32_t outLen = 0;
  EXPECT_EQ(CryptoDigestFinal(object, out, &outLen, 8, nullptr), kCryptoErrNotInitialised);
  ASSERT_EQ(CryptoDigestInit(object, nullptr, toy::kDigestChooser, nullptr), kCryptoOK);
  EXPECT_NE(DigestOf("abc"), 0u);
}

TEST_F(CryptoChooserTest, DigestStateExportsAndImportsWithItsPrefix) {
  CryptoAlgorithmObject object = Make(CryptoInfoSHA256);
  ASSERT_EQ(CryptoDigestInit(object, nullptr, toy::kDigestChooser, nullptr), kCryptoOK);
  ASSERT_EQ(CryptoDigestUpdate(object, reinterpret_cast<const uint8_t*>("ab"), 2, nullptr),
            kCryptoOK);
  CryptoItem state{};
  ASSERT_EQ(kCryptoInfoSHA256.exportState(object, &state), kCryptoOK);
  // The exported bytes are a 16-byte prefix followed by the raw context. The comparison below
  // looks at the first nine prefix bytes only.
  ASSERT_EQ(state.length, 16u + sizeof(toy::DigestContext));
  const uint8_t prefix[9] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
  EXPECT_EQ(std::memcmp(state.data, prefix, 9), 0);

  CryptoAlgorithmObject copy = nullptr;
  ASSERT_EQ(CryptoCreateAlgorithmObject(&copy), kCryptoOK);
  // Import binds a method through the chooser itself, so the copy goes straight to update without
  // a digest init.
  ASSERT_EQ(kCryptoInfoSHA256.importState(copy, &state, toy::kDigestChooser), kCryptoOK);
  const uint8_t c = 'c';
  ASSERT_EQ(CryptoDigestUpdate(copy, &c, 1, nullptr), kCryptoOK);
  uint8_t fromCopy[8];
  uint32_t outLen = 0;
  ASSERT_EQ(CryptoDigestFinal(copy, fromCopy, &outLen, 8, nullptr), kCryptoOK);
  CryptoDestroyAlgorithmObject(&copy);

  uint64_t fromCopyValue;
  std::memcpy(&fromCopyValue, fromCopy, 8);
  // Both objects have now taken "ab" and then "c". Equal results show that the state was carried
  // over and that exporting left the original able to continue.
  EXPECT_EQ(DigestOf("c"), fromCopyValue);

  ASSERT_EQ(CryptoCreateAlgorithmObject(&copy), kCryptoOK);
  // State exported for SHA-256 must not be loaded into a SHA-512 context.
  EXPECT_EQ(kCryptoInfoSHA512.importState(copy, &state, toy::kDigestChooser), kCryptoErrBadInfo);
  CryptoDestroyAlgorithmObject(&copy);
}

}  // namespace
