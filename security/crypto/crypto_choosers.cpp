// The program's method records and its three choosers.
#include "security/crypto/crypto_methods.h"

namespace {

// Ties each algorithm's info type, direction and key info type to its method table, and lists the
// records in null-terminated chooser arrays. Digest and random records use direction 0 and no key
// type. The cipher chooser offers AES-128 and AES-256 in CBC and ECB plus the ECB feedback
// records, while the records for AES-192 and for item keys stand outside the choosers as exported
// pairs. A record's direction must equal the first index into its method table.
constexpr CryptoMethodRecord Record(const CryptoAlgInfo* type, uint32_t direction,
                                    const CryptoKeyInfoType* key, const void* methods) {
  return CryptoMethodRecord{type, direction, key, methods};
}

const CryptoMethodRecord kSHA1 = Record(&kCryptoInfoSHA1, 0, nullptr, &kCryptoSHA1Methods);
const CryptoMethodRecord kSHA256 = Record(&kCryptoInfoSHA256, 0, nullptr, &kCryptoSHA256Methods);
const CryptoMethodRecord kSHA384 = Record(&kCryptoInfoSHA384, 0, nullptr, &kCryptoSHA384Methods);
const CryptoMethodRecord kSHA512 = Record(&kCryptoInfoSHA512, 0, nullptr, &kCryptoSHA512Methods);
const CryptoMethodRecord kRandom =
    Record(&kCryptoInfoMD5Random, 0, nullptr, &kCryptoMD5RandomMethods);

// Here direction 1 comes before direction 0 in each pair, so the position is not the direction.
// The second table index is the key column, 1 for AES-128 and 3 for AES-256: kCipher[5] is AES-256
// CBC in direction 0 and uses [0][3].
const CryptoMethodRecord kCipher[10] = {
    Record(&kCryptoInfoAES128CBC, 1, &kCryptoKeyInfoAES128, &kCryptoAesCbcMethods[1][1]),
    Record(&kCryptoInfoAES128CBC, 0, &kCryptoKeyInfoAES128, &kCryptoAesCbcMethods[0][1]),
    Record(&kCryptoInfoAES128ECB, 1, &kCryptoKeyInfoAES128, &kCryptoAesBlockMethods[1][1]),
    Record(&kCryptoInfoAES128ECB, 0, &kCryptoKeyInfoAES128, &kCryptoAesBlockMethods[0][1]),
    Record(&kCryptoInfoAES256CBC, 1, &kCryptoKeyInfoAES256, &kCryptoAesCbcMethods[1][3]),
    Record(&kCryptoInfoAES256CBC, 0, &kCryptoKeyInfoAES256, &kCryptoAesCbcMethods[0][3]),
    Record(&kCryptoInfoAES256ECB, 1, &kCryptoKeyInfoAES256, &kCryptoAesBlockMethods[1][3]),
    Record(&kCryptoInfoAES256ECB, 0, &kCryptoKeyInfoAES256, &kCryptoAesBlockMethods[0][3]),
    Record(&kCryptoInfoECBFeedback, 1, nullptr, &kCryptoECBFeedbackMethods[1]),
    Record(&kCryptoInfoECBFeedback, 0, nullptr, &kCryptoECBFeedbackMethods[0])};

}  // namespace

// Unlike kCipher, these pairs are ordered so that the array index is the direction. Column 0 goes
// with the item key type, column 2 with AES-192.
const CryptoMethodRecord kCryptoRecordAESCBC[2] = {
    Record(&kCryptoInfoAESCBC, 0, &kCryptoKeyInfoItem, &kCryptoAesCbcMethods[0][0]),
    Record(&kCryptoInfoAESCBC, 1, &kCryptoKeyInfoItem, &kCryptoAesCbcMethods[1][0])};
const CryptoMethodRecord kCryptoRecordAES192CBC[2] = {
    Record(&kCryptoInfoAES192CBC, 0, &kCryptoKeyInfoAES192, &kCryptoAesCbcMethods[0][2]),
    Record(&kCryptoInfoAES192CBC, 1, &kCryptoKeyInfoAES192, &kCryptoAesCbcMethods[1][2])};
const CryptoMethodRecord kCryptoRecordAESECB[2] = {
    Record(&kCryptoInfoAESECB, 0, &kCryptoKeyInfoItem, &kCryptoAesBlockMethods[0][0]),
    Record(&kCryptoInfoAESECB, 1, &kCryptoKeyInfoItem, &kCryptoAesBlockMethods[1][0])};
const CryptoMethodRecord kCryptoRecordAES192ECB[2] = {
    Record(&kCryptoInfoAES192ECB, 0, &kCryptoKeyInfoAES192, &kCryptoAesBlockMethods[0][2]),
    Record(&kCryptoInfoAES192ECB, 1, &kCryptoKeyInfoAES192, &kCryptoAesBlockMethods[1][2])};

// The bound counts the closing null, so a new digest record needs both an entry and a larger
// bound.
const CryptoMethodRecord* const CryptoDigestChooser[5] = {&kSHA1, &kSHA256, &kSHA384, &kSHA512,
                                                          nullptr};
const CryptoMethodRecord* const CryptoRandomChooser[2] = {&kRandom, nullptr};
// A record added to kCipher is not offered until it is also listed here, ahead of the null.
const CryptoMethodRecord* const CryptoCipherChooser[11] = {
    &kCipher[0], &kCipher[1], &kCipher[2], &kCipher[3], &kCipher[4], &kCipher[5],
    &kCipher[6], &kCipher[7], &kCipher[8], &kCipher[9], nullptr};
