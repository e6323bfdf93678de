/*
 * Drives the algorithm and key objects through their entries, with toy methods standing behind the
 * init calls, and checks the status each entry returns. The tests take an object through create,
 * set info, init, use and destroy, and try steps too early, twice or on the wrong kind of object.
 * Where several things are wrong at once, the expected status also fixes which check comes first.
 * The toy log and toy init status are globals, which the fixture resets for each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "security/crypto/crypto.h"
#include "security/crypto/crypto_private.h"
#include "security/crypto/tests/toy_methods.h"
#include "support/core/tests/thread_env.h"

namespace {

// Blocks come from the process tier so the sanitizer sees every one.
class CryptoTest : public ::testing::Test {
 protected:
  CryptoTest() : env_(false, 0, false) {
    // RandomEntriesCheckTheObjectThenItsState compares the whole log, so entries left by an
    // earlier test in the same process would make it fail.
    toy::gLog.clear();
    toy::gInitStatus = 0;
  }
  // As a member it exists before a test body makes its first object and outlives the destroy calls
  // at the end of that body.
  ThreadEnv env_;
};

// A getter returns its kind and hands out its record through the pointer. This record is a single
// static byte, so an entry has to refuse the getter by its kind alone, without reading the record
// as a key info type.
int32_t DeviceGetter(const void** record) {
  static const char kDeviceTable = 0;
  *record = &kDeviceTable;
  return kCryptoInfoKindDevice;
}

TEST_F(CryptoTest, ObjectsCarryTheirTypeWordsAndDestroyNullsTheHandle) {
  CryptoAlgorithmObject object = nullptr;
  CryptoKeyObject key = nullptr;
  ASSERT_EQ(CryptoCreateAlgorithmObject(&object), kCryptoOK);
  ASSERT_EQ(CryptoCreateKeyObject(&key), kCryptoOK);
  EXPECT_EQ(object->type, 0x14000000u);
  // The self pointer holds the object's own address. Later entries compare it along with the type
  // word, so a bitwise copy at another address does not pass for the object.
  EXPECT_EQ(object->self, object);
  EXPECT_EQ(object->handler, nullptr);
  EXPECT_EQ(object->flags, 0u);
  EXPECT_EQ(key->type, 0x00150000u);
  EXPECT_EQ(key->self, key);

  EXPECT_EQ(CryptoDestroyAlgorithmObject(&object), kCryptoOK);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CryptoDestroyKeyObject(&key), kCryptoOK);
  EXPECT_EQ(key, nullptr);
  // A handle that holds null stays null and nothing else happens.
  EXPECT_EQ(CryptoDestroyAlgorithmObject(&object), kCryptoOK);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CryptoDestroyKeyObject(&key), kCryptoOK);
  EXPECT_EQ(key, nullptr);
}

TEST_F(CryptoTest, ObjectChecksRefuseForeignAndDeadObjects) {
  // The record starts all zero, so each check can be failed alone: first the right type with a
  // null self, then the right self with a wrong type.
  CryptoAlgorithmObjectRec fake{};
  fake.type = kCryptoAlgorithmType;  // no self pointer
  EXPECT_EQ(CryptoSetAlgorithmInfo(&fake, CryptoInfoSHA256, nullptr), kCryptoErrBadAlgorithm);
  fake.self = &fake;
  fake.type = 0x15000000;  // outside the algorithm type range
  EXPECT_EQ(CryptoSetAlgorithmInfo(&fake, CryptoInfoSHA256, nullptr), kCryptoErrBadAlgorithm);
  EXPECT_EQ(CryptoRandomInit(&fake, toy::kRandomChooser, nullptr), kCryptoErrBadRandom);
  // Destroy refuses the fake, which lives on the stack and must not be freed, yet still nulls the
  // handle. Callers therefore lose the pointer even when the status is an error.
  CryptoAlgorithmObject handle = &fake;
  EXPECT_EQ(CryptoDestroyAlgorithmObject(&handle), kCryptoErrBadAlgorithm);
  EXPECT_EQ(handle, nullptr);

  CryptoKeyObjectRec fakeKey{};
  fakeKey.self = &fakeKey;
  // Self is right here, so only the type word, 0x00140000 instead of 0x00150000, can cause the
  // refusal.
  fakeKey.type = 0x00140000;
  EXPECT_EQ(CryptoSetKeyInfo(&fakeKey, CryptoKeyInfoItem, nullptr), kCryptoErrBadKey);
  EXPECT_EQ(CryptoSetKeyInfo(nullptr, CryptoKeyInfoItem, nullptr), kCryptoErrBadKey);
}

TEST_F(CryptoTest, InfoIsSetOnceAndKeptWithItsHandler) {
  CryptoAlgorithmObject object = nullptr;
  ASSERT_EQ(CryptoCreateAlgorithmObject(&object), kCryptoOK);
  // Starts non-null so that the null read back further down, from an info that was set as null,
  // cannot be just the initial value.
  void* info = reinterpret_cast<void*>(1);
  EXPECT_EQ(CryptoGetAlgorithmInfo(&info, object, CryptoInfoSHA256), kCryptoErrNoInfo);
  // A key getter is refused by kind and leaves the object unbound, which the successful set on the
  // next line depends on.
  EXPECT_EQ(CryptoSetAlgorithmInfo(object, CryptoKeyInfoItem, nullptr), kCryptoErrGetterKind);
  ASSERT_EQ(CryptoSetAlgorithmInfo(object, CryptoInfoSHA256, nullptr), kCryptoOK);
  CryptoHandler* handler = object->handler;
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler->kind, CryptoDigestHandlerKind);

  // Once bound, an object refuses another digest just as it refuses a random algorithm. Neither
  // attempt may touch the handler or add to the cache, which keeps its one SHA256 pair.
  EXPECT_EQ(CryptoSetAlgorithmInfo(object, CryptoInfoSHA1, nullptr), kCryptoErrInfoAlreadySet);
  EXPECT_EQ(CryptoSetAlgorithmInfo(object, CryptoInfoMD5Random, nullptr), kCryptoErrInfoAlreadySet);
  EXPECT_EQ(object->handler, handler);
  ASSERT_EQ(object->infoCache.count, 1u);
  EXPECT_EQ(object->infoCache.pairs[0].type, &kCryptoInfoSHA256);

  EXPECT_EQ(CryptoGetAlgorithmInfo(&info, object, CryptoInfoSHA256), kCryptoOK);
  EXPECT_EQ(info, nullptr);
  // Another algorithm's type fails as a conversion, while a key getter is refused by its kind.
  EXPECT_EQ(CryptoGetAlgorithmInfo(&info, object, CryptoInfoSHA1), kCryptoErrCannotConvert);
  EXPECT_EQ(CryptoGetAlgorithmInfo(&info, object, CryptoKeyInfoAES128), kCryptoErrGetterKind);
  CryptoDestroyAlgorithmObject(&object);
}

TEST_F(CryptoTest, UpdateInfoTypesPassOnlyWithTheirFlag) {
  // Both objects are made anew in each pass, so a bind from one pass cannot change the status
  // expected in the next.
  for (CryptoInfoGetter getter :
       {CryptoInfoIVUpdate8, CryptoInfoECKeyUpdate, CryptoInfoDeviceProc}) {
    CryptoAlgorithmObject fresh = nullptr, bound = nullptr;
    ASSERT_EQ(CryptoCreateAlgorithmObject(&fresh), kCryptoOK);
    ASSERT_EQ(CryptoCreateAlgorithmObject(&bound), kCryptoOK);
    ASSERT_EQ(CryptoSetAlgorithmInfo(bound, CryptoInfoSHA1, nullptr), kCryptoOK);
    uint8_t iv[8] = {};
    // Nothing here sets their flag bits: refused on a fresh object, not let through on a bound one.
    EXPECT_EQ(CryptoSetAlgorithmInfo(fresh, getter, iv), kCryptoErrNoInfo);
    EXPECT_EQ(fresh->handler, nullptr);
    EXPECT_EQ(CryptoSetAlgorithmInfo(bound, getter, iv), kCryptoErrInfoAlreadySet);
    CryptoDestroyAlgorithmObject(&fresh);
    CryptoDestroyAlgorithmObject(&bound);
  }
}

TEST_F(CryptoTest, KeyInfoIsSetOnceAndConvertedOnRequest) {
  CryptoKeyObject key = nullptr;
  ASSERT_EQ(CryptoCreateKeyObject(&key), kCryptoOK);
  void* info = nullptr;
  EXPECT_EQ(CryptoGetKeyInfo(&info, key, CryptoKeyInfoAES256), kCryptoErrNoKeyInfo);
  // An empty key and a null key give different codes: the object check comes before the look for
  // info.
  EXPECT_EQ(CryptoGetKeyInfo(&info, nullptr, CryptoKeyInfoAES256), kCryptoErrBadKey);
  EXPECT_EQ(CryptoSetKeyInfo(key, CryptoInfoSHA1, nullptr), kCryptoErrWrongObject);
  // A null item is refused without marking the key as set, or the real set below would fail.
  EXPECT_EQ(CryptoSetKeyInfo(key, CryptoKeyInfoItem, nullptr), kCryptoErrBadInfo);

  uint8_t bytes[32];
  // The values 1 to 32 are distinct and non-zero, so a short or shifted copy shows up in the
  // comparison.
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  CryptoItem item{bytes, 32};
  ASSERT_EQ(CryptoSetKeyInfo(key, CryptoKeyInfoItem, &item), kCryptoOK);
  EXPECT_EQ(CryptoSetKeyInfo(key, CryptoKeyInfoItem, &item), kCryptoErrKeyInfoSet);
  EXPECT_EQ(CryptoSetKeyInfo(key, CryptoKeyInfoAES256, bytes), kCryptoErrKeyInfoSet);
  // The set-once rule covers a repeat of the same form, a different form, and the direct apply
  // call that bypasses the getter.
  EXPECT_EQ(CryptoKeyApplyInfoType(key, &kCryptoKeyInfoAES256, bytes), kCryptoErrKeyInfoSet);
  EXPECT_EQ(CryptoKeyApplyInfoType(nullptr, &kCryptoKeyInfoAES256, bytes), kCryptoErrBadKey);

  // The item holds a copy; the 32-byte form converts from it and is then cached.
  ASSERT_EQ(CryptoGetKeyInfo(&info, key, CryptoKeyInfoItem), kCryptoOK);
  const auto* stored = static_cast<const CryptoItem*>(info);
  EXPECT_NE(stored->data, bytes);
  EXPECT_EQ(stored->length, 32u);
  EXPECT_EQ(std::memcmp(stored->data, bytes, 32), 0);
  ASSERT_EQ(CryptoGetKeyInfo(&info, key, CryptoKeyInfoAES256), kCryptoOK);
  // The converted form is the address of the stored item's own bytes, not another copy, so it is
  // valid no longer than that item.
  EXPECT_EQ(info, stored->data);
  const uint32_t pairs = key->infoCache.count;
  ASSERT_EQ(CryptoGetKeyInfo(&info, key, CryptoKeyInfoAES256), kCryptoOK);
  EXPECT_EQ(key->infoCache.count, pairs);
  // AES128 needs 16 bytes and the item holds 32; the request fails rather than taking the first
  // half.
  EXPECT_EQ(CryptoGetKeyInfo(&info, key, CryptoKeyInfoAES128), kCryptoErrKeyForm);
  EXPECT_EQ(CryptoGetKeyInfo(&info, key, CryptoInfoSHA1), kCryptoErrWrongObject);
  EXPECT_EQ(CryptoGetKeyInfo(&info, key, DeviceGetter), kCryptoErrWrongObject);
  CryptoDestroyKeyObject(&key);

  // A fixed-length key info type stores the item as well.
  ASSERT_EQ(CryptoCreateKeyObject(&key), kCryptoOK);
  // No length is passed: the info type supplies it, so 16 of the 32 bytes end up in the stored
  // item.
  ASSERT_EQ(CryptoKeyApplyInfoType(key, &kCryptoKeyInfoAES128, bytes), kCryptoOK);
  ASSERT_EQ(CryptoGetKeyInfo(&info, key, CryptoKeyInfoItem), kCryptoOK);
  EXPECT_EQ(static_cast<const CryptoItem*>(info)->length, 16u);
  ASSERT_EQ(CryptoGetKeyInfo(&info, key, CryptoKeyInfoAES128), kCryptoOK);
  EXPECT_EQ(std::memcmp(info, bytes, 16), 0);
  CryptoDestroyKeyObject(&key);
}

TEST_F(CryptoTest, RandomEntriesCheckTheObjectThenItsState) {
  uint8_t out[4] = {};
  EXPECT_EQ(CryptoGenerateRandomBytes(nullptr, out, 4, nullptr), kCryptoErrBadRandom);
  EXPECT_EQ(CryptoRandomUpdate(nullptr, out, 4, nullptr), kCryptoErrBadRandom);
  CryptoAlgorithmObject random = nullptr;
  ASSERT_EQ(CryptoCreateAlgorithmObject(&random), kCryptoOK);
  // With no info bound there is no algorithm to look up, so the missing info is reported whatever
  // the chooser holds.
  EXPECT_EQ(CryptoRandomInit(random, toy::kRandomChooser, nullptr), kCryptoErrNoInfo);
  ASSERT_EQ(CryptoSetAlgorithmInfo(random, CryptoInfoMD5Random, nullptr), kCryptoOK);
  EXPECT_EQ(CryptoGenerateRandomBytes(random, out, 4, nullptr), kCryptoErrRandomNotInitialised);
  EXPECT_EQ(CryptoRandomUpdate(random, out, 4, nullptr), kCryptoErrRandomNotInitialised);
  // Two different mismatches: a digest entry on an object bound to a random algorithm, then the
  // right entry with a chooser that lists no method for it. Neither prevents the proper init that
  // follows.
  EXPECT_EQ(CryptoDigestInit(random, nullptr, toy::kDigestChooser, nullptr), kCryptoErrWrongObject);
  EXPECT_EQ(CryptoRandomInit(random, toy::kDigestChooser, nullptr), kCryptoErrNoMethod);

  ASSERT_EQ(CryptoRandomInit(random, toy::kRandomChooser, nullptr), kCryptoOK);
  const uint8_t seed[2] = {3, 4};
  EXPECT_EQ(CryptoRandomUpdate(random, seed, 2, nullptr), kCryptoOK);
  EXPECT_EQ(CryptoRandomUpdate(random, nullptr, 2, nullptr), kCryptoErrBadInfo);
  EXPECT_EQ(CryptoGenerateRandomBytes(random, out, 4, nullptr), kCryptoOK);
  // The seed bytes 3 and 4 add up to 7, the first output byte, and the fourth is three higher, 10.
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[3], 10);
  // One entry for each accepted call: the early calls and the update with a null seed were refused
  // before reaching a toy method.
  EXPECT_EQ(toy::gLog, "rinit seed generate ");
  CryptoDestroyAlgorithmObject(&random);
}

TEST_F(CryptoTest, CipherEntriesCheckTheRandomArgumentBeforeTheirState) {
  CryptoAlgorithmObject object = nullptr, notInitialised = nullptr;
  ASSERT_EQ(CryptoCreateAlgorithmObject(&object), kCryptoOK);
  ASSERT_EQ(CryptoCreateAlgorithmObject(&notInitialised), kCryptoOK);
  ASSERT_EQ(CryptoSetAlgorithmInfo(object, toy::CipherInfo, nullptr), kCryptoOK);
  uint8_t in[4] = {1, 2, 3, 4}, out[4];
  uint32_t outLen = 0;
  CryptoAlgorithmObjectRec notAnObject{};
  // A null random argument is allowed, so the call gets as far as the state check.
  EXPECT_EQ(CryptoEncryptUpdate(object, out, &outLen, 4, in, 4, nullptr, nullptr),
            kCryptoErrNotInitialised);
  // Same object, same state, but now the zeroed record fails the random check, and that is what
  // gets reported.
  EXPECT_EQ(CryptoEncryptUpdate(object, out, &outLen, 4, in, 4, &notAnObject, nullptr),
            kCryptoErrBadRandom);
  EXPECT_EQ(CryptoDecryptFinal(object, out, &outLen, 4, &notAnObject, nullptr),
            kCryptoErrBadRandom);
  EXPECT_EQ(CryptoEncryptFinal(object, out, &outLen, 4, nullptr, nullptr),
            kCryptoErrNotInitialised);
  // Despite its name, this object lacks even its info, which is reported ahead of the missing
  // init.
  EXPECT_EQ(CryptoEncryptUpdate(notInitialised, out, &outLen, 4, in, 4, nullptr, nullptr),
            kCryptoErrNoInfo);
  CryptoDestroyAlgorithmObject(&object);
  CryptoDestroyAlgorithmObject(&notInitialised);
}

TEST_F(CryptoTest, MethodStatusesMapToEntryCodes) {
  // The mapping is not a fixed offset: 4 gives 522 but 5 gives 524. Values outside 0 to 20, here
  // 21, -1 and 512, fall back to 520, the code that 2 also gets.
  const std::vector<std::pair<int32_t, CryptoStatus>> table = {
      {0, 0},    {1, 519},  {2, 520},  {3, 521},  {4, 522},  {5, 524},  {6, 525},  {7, 533},
      {8, 520},  {9, 535},  {10, 536}, {11, 534}, {12, 528}, {13, 527}, {14, 520}, {15, 513},
      {16, 518}, {17, 547}, {18, 523}, {19, 550}, {20, 551}, {21, 520}, {-1, 520}, {512, 520}};
  for (const auto& [method, entry] : table)
    EXPECT_EQ(CryptoMapMethodStatus(method), entry) << "method status " << method;
}

TEST_F(CryptoTest, SignificantBitsSkipLeadingZeros) {
  // The count runs from the highest set bit down: 01 00 has one bit in its first byte plus eight
  // below, so 9. All-zero and empty input both give 0.
  const struct {
    std::vector<uint8_t> bytes;
    uint32_t bits;
  } cases[] = {{{0x00, 0x00}, 0},  {{0x00, 0x01}, 1}, {{0x00, 0x80}, 8},      {{0x01, 0x00}, 9},
               {{0xFF, 0xFF}, 16}, {{}, 0},           {{0x00, 0x00, 0x7F}, 7}};
  for (const auto& c : cases)
    EXPECT_EQ(CryptoSignificantBits(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.bits);
}

}  // namespace
