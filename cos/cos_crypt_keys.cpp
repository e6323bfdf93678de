// Keys of a document's encryption as the object layer holds them: the buffer cipher, the
// in-memory masking of stored keys, the key-length rule and the object keys of reading.
#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "cos/cos_private.h"
#include "security/md5.h"
#include "security/rc4.h"

namespace {

// Masking only hides keys from a casual look at memory; it never protects anything written out.
// A fresh key per process, so no fixed key is built into the library.
const ASUns8* MaskingKey() {
  static ASUns8 key[16];
  static std::once_flag once;
  std::call_once(once, [] {
    size_t filled = 0;
    while (filled < sizeof key) {
      const ssize_t n = getrandom(key + filled, sizeof key - filled, 0);
      if (n > 0) filled += static_cast<size_t>(n);
    }
  });
  return key;
}

ASInt32 StoredKeyLimit(ASInt32 method) {
  if (method == 5) return 32;
  if (method >= 2 && method <= 4) return 16;
  return 5;
}

}  // namespace

ASInt32 CosCryptVersionMaxKeyLength(ASInt32 version) {
  if (version == 1) return 5;
  if (version >= 2 && version <= 4) return 16;
  if (version == 5) return 32;
  return -1;
}

ASInt32 CosCryptMaxKeyLength(ASInt32 method) { return CosCryptVersionMaxKeyLength(method); }

void CosCryptBuffer(const ASUns8* input, ASUns32 inputLength, ASUns8* output, ASUns32* outputLength,
                    const ASUns8* key, ASInt32 keyLength, ASInt32 method) {
  const ASInt32 limit = CosCryptMaxKeyLength(method);
  if (method < 1 || method > 4 || !key || keyLength <= 0 || keyLength > limit)
    ASRaise(kASErrBadParm);
  if (inputLength > 0 && (!input || !output)) ASRaise(kASErrBadParm);
  ASRC4State* rc4 = ASRC4New(ASDefaultAllocatorObj(), key, keyLength);
  if (!rc4) ASRaise(kASErrNoMemory);
  ASRC4Crypt(rc4, input, output, inputLength);
  ASRC4Free(rc4);
  if (outputLength) *outputLength = inputLength;
}

void CosMaskKeyBytes(ASUns8* bytes, ASUns32 length) {
  if (length) CosCryptBuffer(bytes, length, bytes, nullptr, MaskingKey(), 16, 2);
}

void CosCryptKeyErase(CosCryptKey* key) {
  if (key->bytes) {
    explicit_bzero(key->bytes, static_cast<size_t>(key->length));
    ASFree(key->bytes);
  }
  key->bytes = nullptr;
  key->length = 0;
}

void CosDocSetCryptKey(CosDoc doc, ASInt32 method, const ASUns8* key, ASInt32 keyLength) {
  CosCryptKeyErase(&doc->currentKey);
  doc->currentKey.method = method;
  if (!key || keyLength <= 0) return;
  const ASInt32 length = std::min(keyLength, StoredKeyLimit(method));
  auto* bytes = static_cast<ASUns8*>(ASMallocOrRaise(static_cast<ASSize>(length)));
  std::memcpy(bytes, key, static_cast<size_t>(length));
  try {
    CosMaskKeyBytes(bytes, static_cast<ASUns32>(length));
  } catch (...) {
    explicit_bzero(bytes, static_cast<size_t>(length));
    ASFree(bytes);
    throw;
  }
  doc->currentKey.bytes = bytes;
  doc->currentKey.length = length;
}

ASBool CosDocUsesCryptFilters(CosDoc doc, ASBool forSave) {
  const ASInt32 version = forSave ? doc->pendingKey.method : doc->currentKey.method;
  const ASAtom strF = forSave ? doc->cryptFilters->pendingStrF : doc->cryptFilters->currentStrF;
  return version >= 4 && strF != ASAtomNull ? 1 : 0;
}

void CosCryptObjectKeyForRead(CosDoc doc, AS_vector<ASUns8>* key) {
  key->clear();
  const CosCryptKey& held = doc->currentKey;
  if (held.method >= 4 || held.length == 0 || !held.bytes) return;
  ASUns8 material[32 + 5];
  std::memcpy(material, held.bytes, static_cast<size_t>(held.length));
  CosMaskKeyBytes(material, static_cast<ASUns32>(held.length));
  ASUns32 number = 0;
  ASUns16 generation = 0;
  if (doc->decrypting && doc->decrypting->IsIndirectMaster()) {
    auto* master = static_cast<IndirectMaster*>(doc->decrypting);
    number = master->fileNumber;
    generation = master->fileGeneration;
  }
  ASUns8* tail = material + held.length;
  tail[0] = static_cast<ASUns8>(number);
  tail[1] = static_cast<ASUns8>(number >> 8);
  tail[2] = static_cast<ASUns8>(number >> 16);
  tail[3] = static_cast<ASUns8>(generation);
  tail[4] = static_cast<ASUns8>(generation >> 8);
  ASMD5Context md5;
  ASMD5Init(&md5, false);
  ASMD5Update(&md5, material, static_cast<size_t>(held.length) + 5);
  ASMD5Final(&md5);
  explicit_bzero(material, sizeof material);
  const size_t length = std::min<size_t>(static_cast<size_t>(held.length) + 5, 16);
  key->assign(md5.digest, md5.digest + length);
  explicit_bzero(&md5, sizeof md5);
}
