// Keys and passwords of the standard handler: the file key, the O and U values, the Perms blocks
// and the authorisation of a password for each revision.
#include <algorithm>
#include <cstring>

#include "document/pd_doc.h"
#include "security/contexts/as_crypto_contexts.h"
#include "security/md5.h"
#include "security/rc4.h"
#include "security/standard/std_security_private.h"

namespace {

using Block32 = ASUns8[32];

// Derives file keys and checks passwords, with StdAuthorize choosing the scheme by revision. In
// revisions 2 to 4 a padded password is hashed with O, P and the file identifier into the file
// key, which U then confirms; an owner password first recovers the user password from O. Revision
// 5 instead checks salted SHA-256 hashes and decrypts a random file key with AES-256. The methods
// work in place on the shared record, so even a failed attempt can change its keys, and RC4
// attempts save and restore fields for that reason. When writing, O must be computed before U.
size_t PasswordLength(const char* password, size_t limit) {
  return password ? strnlen(password, limit) : 0;
}

// Used on docKey to mean "no file key known yet" and on ownerPassword to mean "nothing stored".
bool IsZero(const ASUns8* bytes, size_t length) {
  return std::all_of(bytes, bytes + length, [](ASUns8 b) { return b == 0; });
}

// RC4 with a key no longer than the method allows (5 bytes V1 and others, 16 for V2-V4, 32 for V5).
void RC4Under(ASInt32 method, const ASUns8* key, ASInt32 keyLength, const ASUns8* in, ASUns8* out,
              size_t length) {
  const ASInt32 limit = method == 5 ? 32 : (method >= 2 && method <= 4 ? 16 : 5);
  // A key too long for the version raises instead of being cut, so the two must agree: 16 bytes
  // under version 1 raises.
  if (!key || keyLength <= 0 || keyLength > limit) ASRaise(3);  // the bare code 3
  ASRC4State* rc4 = ASRC4New(ASDefaultAllocatorObj(), key, keyLength);
  if (!rc4) ASRaise(kASErrNoMemory);
  ASRC4Crypt(rc4, in, out, length);
  ASRC4Free(rc4);
}

// Twenty RC4 passes, pass i under the key XORed with i; decryption runs them backwards.
void TwentyPass(const ASUns8* key, ASInt32 keyLength, ASUns8* data, size_t length, bool encrypt) {
  ASUns8 passKey[20];
  keyLength = std::min<ASInt32>(keyLength, 20);
  for (int step = 0; step < 20; ++step) {
    const int i = encrypt ? step : 19 - step;
    // Pass 0 uses the key unchanged and pass 19 has 0x13 XORed into each key byte. The data is
    // rewritten in place, so a pass works on the result of the one before.
    for (ASInt32 k = 0; k < keyLength; ++k) passKey[k] = static_cast<ASUns8>(key[k] ^ i);
    RC4Under(2, passKey, std::min<ASInt32>(keyLength, 16), data, data, length);
  }
  StdWipe(passKey, sizeof passKey);
}

// Without a document or an identifier nothing is added, so the same password gives a different key
// than it does with one.
void MD5FirstID(ASMD5Context* md5, PDDoc doc) {
  const ASUns8* id = nullptr;
  ASUns32 length = 0;
  if (doc && CosDocGetID(PDDocGetCosDoc(doc), nullptr, &id, nullptr, &length) && id)
    ASMD5Update(md5, id, length);
}

// An MD5 digest has 16 bytes, so the clamp keeps copies out of it in range, and a length of 0
// still uses one byte.
ASInt32 DigestKeyLength(StdSecurityData data) {
  return std::clamp<ASInt32>(data->keyLength, 1, 16);
}

// The key's first n bytes replaced 50 times by the first n bytes of their MD5 (revision 3 and up).
void Stretch(StdSecurityData data, ASUns8* key, ASInt32 n) {
  // Revision 2 keeps the plain first digest.
  if (data->revision < 3) return;
  for (int round = 0; round < 50; ++round) {
    ASMD5Context md5;
    ASMD5Init(&md5, false);
    ASMD5Update(&md5, key, static_cast<size_t>(n));
    ASMD5Final(&md5);
    std::memcpy(key, md5.digest, static_cast<size_t>(n));
    StdWipe(&md5, sizeof md5);
  }
}

// Expects ownerPassword already padded, as it hashes 32 bytes whatever the password's length. The
// result goes to ownerKey with the rest zeroed.
void ComputeOwnerKey(StdSecurityData data) {
  const ASInt32 n = DigestKeyLength(data);
  ASMD5Context md5;
  ASMD5Init(&md5, false);
  ASMD5Update(&md5, data->ownerPassword, 32);
  ASMD5Final(&md5);
  std::memset(data->ownerKey, 0, sizeof data->ownerKey);
  std::memcpy(data->ownerKey, md5.digest, static_cast<size_t>(n));
  StdWipe(&md5, sizeof md5);
  Stretch(data, data->ownerKey, n);
}

// MD5 of the padding and the first file identifier (revisions 3 and 4).
void UserHash(PDDoc doc, ASUns8 out[16]) {
  ASMD5Context md5;
  ASMD5Init(&md5, false);
  ASMD5Update(&md5, kStdPasswordPadding, 32);
  MD5FirstID(&md5, doc);
  ASMD5Final(&md5);
  std::memcpy(out, md5.digest, 16);
}

// ---- Revision 5 ----

void Sha256(const ASUns8* password, size_t length, const ASUns8* salt, const ASUns8* u48,
            ASUns8 out[32]) {
  ASDigestContext sha(ASDigestContext::kSHA256);
  if (sha.IsEmpty()) ASRaise(kASErrNoMemory);
  sha.Update(password, std::min<size_t>(length, kStdR5PasswordLimit));
  sha.Update(salt, 8);
  if (u48) sha.Update(u48, 48);
  if (sha.Final(out, 32) != 32) ASRaise(kASErrNoMemory);
}

// AES-256 without padding: CBC with a zero IV (mode 1) or ECB (mode 2), in and out of n bytes.
void Aes256(const ASUns8 key[32], const ASUns8* in, ASUns8* out, size_t n, bool encrypt, int mode) {
  ASCipherContext cipher(key, 32, nullptr, 0, encrypt, mode);
  if (cipher.IsEmpty()) ASRaise(kASErrNoMemory);
  // The result is built in this buffer and copied out only when its size is right, so a failure
  // leaves the output untouched. The 64 bytes cover the 16 and 32 used by the callers here.
  ASUns8 buffer[64];
  uint64_t done = encrypt ? cipher.Encrypt(in, n, buffer, sizeof buffer)
                          : cipher.Decrypt(in, n, buffer, sizeof buffer);
  done += cipher.Finish(buffer + done, sizeof buffer - done);
  if (done != n) {
    StdWipe(buffer, sizeof buffer);
    ASRaise(kASErrNoMemory);
  }
  std::memcpy(out, buffer, n);
  StdWipe(buffer, sizeof buffer);
}

// The owner (O, OE) or user (U, UE) check of a revision-5 password; a decrypted file key is kept
// when none is known, else it must match.
bool R5Check(StdSecurityData data, const ASUns8* p, size_t length, bool owner) {
  const ASUns8* value = owner ? data->oValue : data->uValue;
  const ASUns8* u48 = owner ? data->uValue : nullptr;
  ASUns8 hash[32];
  // A value holds the hash in bytes 0-31, the salt for checking in 32-39 and the salt for the key
  // in 40-47. The first salt proves the password, and the second gives the key that unwraps the
  // file key.
  Sha256(p, length, value + 32, u48, hash);
  const bool match = std::memcmp(hash, value, 32) == 0;
  if (!match) return false;
  ASUns8 key[32];
  ASUns8 fileKey[32];
  Sha256(p, length, value + 40, u48, key);
  Aes256(key, owner ? data->ownerKey : data->userKey, fileKey, 32, false, 1);
  bool ok = true;
  // A successful check thus has a lasting effect: the first one sets docKey, and later ones must
  // unwrap the same key to succeed.
  if (IsZero(data->docKey, 32))
    std::memcpy(data->docKey, fileKey, 32);
  else
    ok = std::memcmp(data->docKey, fileKey, 32) == 0;
  StdWipe(key, sizeof key);
  StdWipe(fileKey, sizeof fileKey);
  return ok;
}

// Keeps at most 255 bytes, so a NUL remains for the strnlen calls that later measure the password.
void StorePassword(ASUns8 buffer[256], const ASUns8* p, size_t length) {
  std::memset(buffer, 0, 256);
  std::memcpy(buffer, p, std::min<size_t>(length, 255));
}

// Reads the revision-5 Perms block: sets pValue and encryptMetadata.
void CheckR5Perms(StdSecurityData data) {
  ASUns8 plain[16];
  Aes256(data->docKey, data->permsBlock, plain, 16, false, 2);
  // The marker and the flag show that docKey decrypted the block properly; otherwise the record is
  // left unchanged and the call raises.
  const bool marker = std::memcmp(plain + 9, kStdR5PermsMarker, 3) == 0;
  const ASUns8 flag = plain[8];
  // The low byte comes first: C4 F0 FF FF reads as 0xFFFFF0C4.
  const ASUns32 p = static_cast<ASUns32>(plain[0]) | static_cast<ASUns32>(plain[1]) << 8 |
                    static_cast<ASUns32>(plain[2]) << 16 | static_cast<ASUns32>(plain[3]) << 24;
  StdWipe(plain, sizeof plain);
  if (!marker || (flag != 'T' && flag != 'F')) ASRaise(kStdErrCannotDecrypt);
  data->encryptMetadata = flag == 'T' ? 1 : 0;
  data->pValue = p;
}

ASUns32 AuthorizeR5(StdSecurityData data, const char* password, ASInt32 wanted) {
  ASUns8 p[256] = {};
  size_t length = PasswordLength(password, 256);
  if (password) {
    std::memcpy(p, password, length);
  } else {
    // With a null password the one kept from an earlier success is tried, user before owner.
    const ASUns8* stored = nullptr;
    if (data->hasUserPassword && data->userPassword[0])
      stored = data->userPassword;
    else if (data->hasOwnerPassword && data->ownerPassword[0])
      stored = data->ownerPassword;
    if (stored) {
      length = strnlen(reinterpret_cast<const char*>(stored), 256);
      std::memcpy(p, stored, length);
    }
  }
  ASUns32 answer = 0;
  // An owner request with an empty password earns nothing, even if the owner password is empty.
  if (wanted == 2) {
    if (length > 0) {
      if (R5Check(data, p, length, true)) {
        StorePassword(data->ownerPassword, p, length);
        data->hasOwnerPassword = 1;
        // The same password also opens as user, so the file has one password and not a separate
        // owner one.
        if (R5Check(data, p, length, false)) {
          std::memcpy(data->userPassword, data->ownerPassword, 256);
          data->hasUserPassword = 1;
          data->hasOwnerPassword = 0;
        }
        answer = 0x8002;
      } else if (R5Check(data, p, 0, true) && R5Check(data, p, length, false)) {
        // Here the empty password opens as owner and the given one as user, so the user password
        // carries owner rights.
        StorePassword(data->userPassword, p, length);
        std::memcpy(data->ownerPassword, data->userPassword, 256);
        data->hasUserPassword = 1;
        data->hasOwnerPassword = 0;
        answer = 0x8002;
      }
    }
  } else if (R5Check(data, p, length, false)) {
    StorePassword(data->userPassword, p, length);
    data->hasUserPassword = length > 0 ? 1 : 0;
    // The user password earns owner bits as well when it, or the empty password, passes the owner
    // check. With wanted 1 that answers 0x8003, otherwise plain 1.
    if (R5Check(data, p, length, true) || R5Check(data, p, 0, true)) {
      data->hasOwnerPassword = 0;
      answer = static_cast<ASUns32>(wanted) | 0x8003;
    } else {
      data->hasOwnerPassword = 1;
      answer = 1;
    }
  } else if (length > 0 && R5Check(data, p, length, true)) {
    // The password failed as user but passed as owner, so two different passwords exist.
    StorePassword(data->ownerPassword, p, length);
    data->hasUserPassword = 1;
    data->hasOwnerPassword = 1;
    answer = static_cast<ASUns32>(wanted) | 0x8002;
  }
  StdWipe(p, sizeof p);
  // Must come before the Perms check, since without a successful password there may be no file key
  // to decrypt the block with.
  if (answer == 0) return 0;
  CheckR5Perms(data);
  // Bits 0x2 and 0x8000 mark an owner in the answer, so they are cleared from P before the two are
  // merged.
  data->perms = data->pValue & ~0x8002u;
  return answer | data->perms;
}

// ---- Revisions 0 and 1 ----

ASUns32 LoadLE(const ASUns8* b) {
  return static_cast<ASUns32>(b[0]) | static_cast<ASUns32>(b[1]) << 8 |
         static_cast<ASUns32>(b[2]) << 16 | static_cast<ASUns32>(b[3]) << 24;
}
// Writes the low byte first on any machine: 0xFFFFFFFC becomes FC FF FF FF.
void StoreLE(ASUns8* b, ASUns32 v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<ASUns8>(v >> (8 * i));
}

ASInt32 OldKeyLength(StdSecurityData data) { return std::clamp<ASInt32>(data->keyLength, 1, 5); }

// Builds the block that AuthorizeOld checks: a byte sum, the letters "rc", the permissions and
// zeros, all encrypted under docKey. For 0xFFFFFFFC the sum is 252 + 3 * 255 = 1017, or 0x3F9, so
// the block starts F9 03.
void BuildR1Perms(StdSecurityData data, ASUns32 perms) {
  ASUns8 block[16] = {};
  StoreLE(block + 4, perms);
  const ASUns32 sum = block[4] + block[5] + block[6] + block[7];
  block[0] = static_cast<ASUns8>(sum);
  block[1] = static_cast<ASUns8>(sum >> 8);
  block[2] = 'r';
  block[3] = 'c';
  RC4Under(data->version, data->docKey, OldKeyLength(data), block, data->permsBlock, 16);
}

ASUns32 AuthorizeOld(StdSecurityData data, const char* password, ASInt32 wanted) {
  const size_t length = PasswordLength(password, 256);
  const ASInt32 n = OldKeyLength(data);
  ASMD5Context md5;
  ASMD5Init(&md5, false);
  // The oldest revisions hash the password as it is, without padding.
  ASMD5Update(&md5, password ? password : "", length);
  ASMD5Final(&md5);
  std::memcpy(data->docKey, md5.digest, static_cast<size_t>(n));
  StdWipe(&md5, sizeof md5);
  ASUns32 answer = 0;
  bool owner = false;
  if (length > 0 || wanted == 2) {
    Block32 t;
    Block32 check;
    // The password's hash decrypts O into a candidate file key, and that key must turn U back into
    // the padding string.
    RC4Under(data->version, data->docKey, n, data->oValue, t, 32);
    RC4Under(data->version, t, n, data->uValue, check, 32);
    if (std::memcmp(check, kStdPasswordPadding, 32) == 0) {
      std::memcpy(data->ownerKey, data->userKey, 32);
      std::memcpy(data->userKey, t, 32);
      StdPadPassword(data->ownerPassword, password, length);
      std::memcpy(data->docKey, t, 32);
      answer = wanted == 2 ? 2 : 0xFFFFFFFFu;
      owner = true;
    }
    StdWipe(t, sizeof t);
    // A failed owner request ends here; other requests go on to the user check.
    if (!owner && wanted == 2) return 0;
  }
  if (!owner) {
    Block32 check;
    RC4Under(data->version, data->userKey, n, data->uValue, check, 32);
    if (std::memcmp(check, kStdPasswordPadding, 32) != 0) return 0;
    StdPadPassword(data->userPassword, password, length);
    answer = 1;
  }
  ASUns32 perms = 0;
  if (data->revision == 0) {
    ASUns8 bytes[4];
    StoreLE(bytes, static_cast<ASUns32>(data->oldPerms));
    RC4Under(data->version, data->userKey, n, bytes, bytes, 4);
    perms = LoadLE(bytes);
    // StdFillEncryptDict writes permsBlock for revision 0 as well as 1, so the block is built from
    // the decrypted integer.
    BuildR1Perms(data, perms);
  } else {
    ASUns8 plain[16];
    RC4Under(data->version, data->docKey, n, data->permsBlock, plain, 16);
    // The stored sum and the letters must match the decrypted permissions. A mismatch raises,
    // since the password has already been accepted by then.
    const ASUns32 sum = plain[4] + plain[5] + plain[6] + plain[7];
    const bool good = plain[2] == 'r' && plain[3] == 'c' &&
                      (static_cast<ASUns32>(plain[0]) | static_cast<ASUns32>(plain[1]) << 8) == sum;
    perms = LoadLE(plain + 4);
    StdWipe(plain, sizeof plain);
    if (!good) ASRaise(kStdErrCannotDecrypt);
  }
  data->pValue = perms;
  data->perms = perms & ~0x8000u;
  return answer | data->perms;
}

// ---- Revisions 2 to 4 ----

// The fields an RC4-revision attempt may change, restored when it fails.
struct SavedFields {
  explicit SavedFields(StdSecurityData d) : data(d) {
    std::memcpy(userPassword, d->userPassword, 32);
    std::memcpy(ownerPassword, d->ownerPassword, 32);
    std::memcpy(userKey, d->userKey, 32);
    std::memcpy(docKey, d->docKey, 32);
  }
  // Wipes the copies but puts nothing back; a failed attempt has to call Restore itself.
  ~SavedFields() {
    StdWipe(userPassword, sizeof userPassword);
    StdWipe(ownerPassword, sizeof ownerPassword);
    StdWipe(userKey, sizeof userKey);
    StdWipe(docKey, sizeof docKey);
  }
  // Puts back 32 bytes per field, the padded length these revisions use. ownerKey is not covered,
  // as OwnerAttempt computes it afresh.
  void Restore() const {
    std::memcpy(data->userPassword, userPassword, 32);
    std::memcpy(data->ownerPassword, ownerPassword, 32);
    std::memcpy(data->userKey, userKey, 32);
    std::memcpy(data->docKey, docKey, 32);
  }
  StdSecurityData data;
  Block32 userPassword;
  Block32 ownerPassword;
  Block32 userKey;
  Block32 docKey;
};

// Recovers the user password from O under the owner password in place and checks it.
bool OwnerAttempt(StdSecurityData data, PDDoc doc) {
  ComputeOwnerKey(data);
  const ASInt32 n = DigestKeyLength(data);
  if (data->revision == 2)
    RC4Under(data->version, data->ownerKey, n, data->oValue, data->userPassword, 32);
  else {
    std::memcpy(data->userPassword, data->oValue, 32);
    TwentyPass(data->ownerKey, n, data->userPassword, 32, false);
  }
  return StdCheckUserPassword(doc, data) != 0;
}

ASUns32 AuthorizeRC4(StdSecurityData data, const char* password, PDDoc doc, ASInt32 wanted) {
  const size_t length = PasswordLength(password, 256);
  const SavedFields before(data);
  ASUns32 earned = 0;
  bool skipOwner = false;
  if (wanted != 2) {
    // A null password reuses the stored user password, already padded; if that succeeds, the owner
    // attempt is skipped.
    if (!password && data->hasUserPassword && StdCheckUserPassword(doc, data)) {
      earned |= kStdAuthUser;
      skipOwner = true;
    } else {
      StdPadPassword(data->userPassword, password, length);
      if (StdCheckUserPassword(doc, data)) earned |= kStdAuthUser;
    }
  }
  if (!skipOwner && (length > 0 || wanted == 2)) {
    // Taken after the user attempt, so a failed owner attempt goes back to the user's success and
    // not to the state before both.
    const SavedFields beforeOwner(data);
    bool fromUser = false;
    const bool storedEmpty = IsZero(data->ownerPassword, 32);
    const bool storedIsPadding = std::memcmp(data->ownerPassword, kStdPasswordPadding, 32) == 0;
    // StdSecurityDataPrepare puts the user password in place of a missing owner password, so
    // stored padding is first replaced by the user password. A stored password other than padding
    // is tried as it is, and the remaining cases pad the given one.
    if (wanted == 2 && !password && !storedEmpty && storedIsPadding) {
      std::memcpy(data->ownerPassword, data->userPassword, 32);
      fromUser = true;
    } else if (!(wanted == 2 && !password && !storedEmpty)) {
      StdPadPassword(data->ownerPassword, password, length);
    }
    bool ok = OwnerAttempt(data, doc);
    if (!ok && data->revision == 2 && fromUser && !password) {
      // Revision 2 gets a second try with bare padding. The first try's changes do no harm, since
      // OwnerAttempt recovers userPassword from O again.
      std::memcpy(data->ownerPassword, kStdPasswordPadding, 32);
      ok = OwnerAttempt(data, doc);
    }
    if (ok) {
      // One password opened both roles, so there is no separate owner password.
      if (earned & kStdAuthUser) data->hasOwnerPassword = 0;
      earned |= static_cast<ASUns32>(wanted);
    } else {
      beforeOwner.Restore();
    }
  }
  if (earned == 0) {
    before.Restore();
    return 0;
  }
  data->perms = data->pValue & ~0x8000u;
  // The owner bit may come only from the attempt, so P is masked first. With P 0xFFFFF0C4 and a
  // user success the answer is 0xFFFF70C5.
  return earned | (data->pValue & ~0x8002u);
}

}  // namespace

// Fills up short passwords and is itself the text that U proves in revision 2, so a changed byte
// would stop existing files from opening.
const ASUns8 kStdPasswordPadding[32] = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
// Three bytes without a terminating NUL, so it must be compared and copied by length.
const char kStdR5PermsMarker[3] = {'a', 'd', 'b'};

// Unlike a plain memset, explicit_bzero is not optimised away when the memory is not read again.
void StdWipe(void* bytes, size_t length) { explicit_bzero(bytes, length); }

// "abc" becomes its 3 bytes and the first 29 of the padding, an empty password becomes the whole
// padding, and from 32 bytes on nothing is added. A null password is fine with length 0.
void StdPadPassword(ASUns8* out32, const char* password, size_t length) {
  const size_t n = std::min<size_t>(length, 32);
  if (n) std::memcpy(out32, password, n);
  std::memcpy(out32 + n, kStdPasswordPadding, 32 - n);
}

// The order of the hashed parts is part of the format. userPassword must be padded, and oValue and
// pValue final, because a change to one of them gives another key.
void StdComputeFileKey(PDDoc doc, StdSecurityData data) {
  const ASInt32 n = DigestKeyLength(data);
  ASMD5Context md5;
  ASMD5Init(&md5, false);
  ASMD5Update(&md5, data->userPassword, 32);
  ASMD5Update(&md5, data->oValue, 32);
  ASUns8 p[4];
  StoreLE(p, data->pValue);
  ASMD5Update(&md5, p, 4);
  MD5FirstID(&md5, doc);
  // Unencrypted metadata changes the key from version 4 on, so encryptMetadata must also be
  // settled before this runs.
  if (data->version >= 4 && !data->encryptMetadata) {
    static const ASUns8 kNoMetadata[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ASMD5Update(&md5, kNoMetadata, 4);
  }
  ASMD5Final(&md5);
  ASUns8 key[16];
  std::memcpy(key, md5.digest, 16);
  StdWipe(&md5, sizeof md5);
  Stretch(data, key, n);
  // Both fields receive the same key, with the bytes after the first n zeroed.
  std::memset(data->userKey, 0, sizeof data->userKey);
  std::memset(data->docKey, 0, sizeof data->docKey);
  std::memcpy(data->userKey, key, static_cast<size_t>(n));
  std::memcpy(data->docKey, key, static_cast<size_t>(n));
  StdWipe(key, sizeof key);
}

void StdComputeOValue(StdSecurityData data) {
  // At revision 5 the values depend on each other, so the whole set is made at once.
  if (data->revision >= 5) {
    StdComputeR5Values(data);
    return;
  }
  ComputeOwnerKey(data);
  const ASInt32 n = DigestKeyLength(data);
  if (data->revision <= 2) {
    // Encrypts the padded user password under the owner's key; OwnerAttempt reverses this step.
    RC4Under(data->version, data->ownerKey, n, data->userPassword, data->oValue, 32);
  } else {
    std::memcpy(data->oValue, data->userPassword, 32);
    TwentyPass(data->ownerKey, n, data->oValue, 32, true);
  }
}

void StdComputeUValue(StdSecurityData data, PDDoc doc) {
  if (data->revision >= 5) return;  // U is made with O, OE, UE and Perms
  StdComputeFileKey(doc, data);
  const ASInt32 n = DigestKeyLength(data);
  if (data->revision <= 2) {
    RC4Under(data->version, data->docKey, n, kStdPasswordPadding, data->uValue, 32);
  } else {
    // From revision 3 on U has 16 meaningful bytes; the rest of the field stays as it was.
    UserHash(doc, data->uValue);
    TwentyPass(data->docKey, n, data->uValue, 16, true);
  }
}

// Recomputes the file key from the stored password, so userKey and docKey are replaced even when
// the answer is 0.
ASBool StdCheckUserPassword(PDDoc doc, StdSecurityData data) {
  StdComputeFileKey(doc, data);
  const ASInt32 n = DigestKeyLength(data);
  Block32 plain;
  bool ok;
  if (data->revision <= 2) {
    RC4Under(data->version, data->docKey, n, data->uValue, plain, 32);
    ok = std::memcmp(plain, kStdPasswordPadding, 32) == 0;
  } else {
    std::memcpy(plain, data->uValue, 32);
    TwentyPass(data->docKey, n, plain, 32, false);
    ASUns8 expected[16];
    UserHash(doc, expected);
    // Just the first 16 bytes are compared, since the remaining 16 of U are filler.
    ok = std::memcmp(plain, expected, 16) == 0;
  }
  return ok ? 1 : 0;
}

void StdComputeR5Values(StdSecurityData data) {
  // A known file key is kept, so content already encrypted under it stays readable; a zero key is
  // replaced by a random one.
  if (IsZero(data->docKey, 32)) ASRandomBytesOrThrow(data->docKey, 32);
  const auto* user = data->userPassword;
  const auto* owner = data->ownerPassword;
  const size_t userLength = strnlen(reinterpret_cast<const char*>(user), 256);
  const size_t ownerLength = strnlen(reinterpret_cast<const char*>(owner), 256);
  ASUns8 key[32];
  // User variant first: the owner's hashes cover the finished U.
  ASRandomBytesOrThrow(data->uValue + 32, 16);
  // The 16 random bytes are two salts, at 32 for checking the password and at 40 for the key that
  // encrypts docKey into UE.
  Sha256(user, userLength, data->uValue + 32, nullptr, data->uValue);
  Sha256(user, userLength, data->uValue + 40, nullptr, key);
  Aes256(key, data->docKey, data->userKey, 32, true, 1);
  ASRandomBytesOrThrow(data->oValue + 32, 16);
  Sha256(owner, ownerLength, data->oValue + 32, data->uValue, data->oValue);
  Sha256(owner, ownerLength, data->oValue + 40, data->uValue, key);
  Aes256(key, data->docKey, data->ownerKey, 32, true, 1);
  StdWipe(key, sizeof key);
  ASUns8 block[16];
  // Lays out what CheckR5Perms reads back: P in bytes 0-3, the metadata flag in 8 and the marker
  // in 9-11. The last four bytes are random. pValue must be final by now.
  StoreLE(block, data->pValue);
  std::memset(block + 4, 0xFF, 4);
  block[8] = data->encryptMetadata ? 'T' : 'F';
  std::memcpy(block + 9, kStdR5PermsMarker, 3);
  ASRandomBytesOrThrow(block + 12, 4);
  Aes256(data->docKey, block, data->permsBlock, 16, true, 2);
  StdWipe(block, sizeof block);
}

// Returns 0 on failure, for null data and for an unknown revision. A success carries permission
// bits too, so callers test the answer bits instead of comparing the whole value. Damaged
// permission blocks raise.
ASUns32 StdAuthorize(StdSecurityData data, const char* password, PDDoc doc, ASInt32 wanted) {
  if (!data) return 0;
  switch (data->revision) {
    case 0:
    case 1:
      return AuthorizeOld(data, password, wanted);
    case 2:
    case 3:
    case 4:
      return AuthorizeRC4(data, password, doc, wanted);
    case 5:
      return AuthorizeR5(data, password, wanted);
    default:
      return 0;
  }
}
