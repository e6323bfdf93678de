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
    // getrandom may deliver fewer bytes than asked, so the loop goes on from where it stopped
    // until all 16 are filled. The key must not change afterwards, or bytes masked earlier could
    // not be unmasked.
    while (filled < sizeof key) {
      const ssize_t n = getrandom(key + filled, sizeof key - filled, 0);
      if (n > 0) filled += static_cast<size_t>(n);
    }
  });
  return key;
}

// Unknown methods get 5 here, where CosCryptVersionMaxKeyLength gives -1, so CosDocSetCryptKey
// shortens a key instead of refusing it: 16 bytes given with method 1 are kept as 5.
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

// RC4 both encrypts and decrypts, and input and output may be the same buffer, as in
// CosMaskKeyBytes. Bad arguments raise before any output is written. Method 5 is refused although
// it has a key limit, because it is not an RC4 method.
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
  // Method 2 is passed because it admits the 16-byte masking key; method 1 would stop at 5. The
  // same call masks and unmasks.
  if (length) CosCryptBuffer(bytes, length, bytes, nullptr, MaskingKey(), 16, 2);
}

// Leaves the method alone and may be called again on an erased key. The length must still be that
// of the buffer, since it sets how much is wiped.
void CosCryptKeyErase(CosCryptKey* key) {
  if (key->bytes) {
    explicit_bzero(key->bytes, static_cast<size_t>(key->length));
    ASFree(key->bytes);
  }
  key->bytes = nullptr;
  key->length = 0;
}

void CosDocSetCryptKey(CosDoc doc, ASInt32 method, const ASUns8* key, ASInt32 keyLength) {
  // The old key is gone before anything can raise, so a failure leaves the new method with no key
  // bytes. The key argument must not point at the bytes held here.
  CosCryptKeyErase(&doc->currentKey);
  doc->currentKey.method = method;
  if (!key || keyLength <= 0) return;
  const ASInt32 length = std::min(keyLength, StoredKeyLimit(method));
  auto* bytes = static_cast<ASUns8*>(ASMallocOrRaise(static_cast<ASSize>(length)));
  std::memcpy(bytes, key, static_cast<size_t>(length));
  try {
    CosMaskKeyBytes(bytes, static_cast<ASUns32>(length));
  } catch (...) {
    // The document does not own the buffer yet, so the clear key has to be wiped and freed here
    // before the error goes on.
    explicit_bzero(bytes, static_cast<size_t>(length));
    ASFree(bytes);
    throw;
  }
  doc->currentKey.bytes = bytes;
  doc->currentKey.length = length;
}

ASBool CosDocCryptFiltersInUse(CosDoc doc, ASBool forSave) {
  const ASInt32 version = forSave ? doc->pendingKey.method : doc->currentKey.method;
  const ASAtom strF = forSave ? doc->cryptFilters->pendingStrF : doc->cryptFilters->currentStrF;
  // Only the string filter's name is tested; a pending set without one counts as not using
  // filters.
  return version >= 4 && strF != ASAtomNull ? 1 : 0;
}

// Takes the key at whatever length it has, without the per-method limit of CosCryptBuffer.
void CosRC4Crypt(const ASUns8* input, ASUns32 length, ASUns8* output,
                 const AS_vector<ASUns8>& key) {
  if (length == 0) return;
  if (!input || !output) ASRaise(kASErrBadParm);
  ASRC4State* rc4 = ASRC4New(ASDefaultAllocatorObj(), key.data(), static_cast<ASInt32>(key.size()));
  if (!rc4) ASRaise(kASErrNoMemory);
  ASRC4Crypt(rc4, input, output, length);
  ASRC4Free(rc4);
}

// Derives the key of the object in doc->decrypting: MD5 over the document key, the object's number
// and generation and, for some versions, a salt. An empty result means that there is no key to
// apply.
void CosObjCryptKey(CosDoc doc, AS_vector<ASUns8>* out, ASBool writing, const ASUns8* key,
                    ASInt32 length, ASInt32 version) {
  out->clear();
  ObjMaster* object = doc->decrypting;
  if (!object) {
    if (writing) ASRaise(3);  // the bare code 3, as the other pieces expect
    return;
  }
  // The encryption dictionary must be readable before any key exists, so its own strings get no
  // key.
  if (!CosObjIsDirectScalar(doc->encrypt) && object->id == doc->encrypt.value) return;
  if (!key || length <= 0) return;
  // These versions use the key as it is, with no object number mixed in.
  if (version == 0 || version == 5) {
    out->assign(key, key + length);
    return;
  }
  ASUns32 number = object->Index();
  ASUns16 generation = object->generation;
  if (object->IsIndirectMaster()) {
    auto* indirect = static_cast<IndirectMaster*>(object);
    number = indirect->fileNumber;
    generation = indirect->fileGeneration;
  }
  if (doc->sourceNumbers && object->IsIndirectMaster()) {
    // A save writing under new numbers: the data in the file is under the old ones.
    if (!writing) {
      // The binary search needs the sources sorted by index. An object not listed keeps its file
      // number.
      const auto& sources = *doc->sourceNumbers;
      const ASUns32 index = object->Index();
      const auto at = std::lower_bound(
          sources.begin(), sources.end(), index,
          [](const CosSourceNumber& s, ASUns32 i) { return s.index < i; });
      if (at != sources.end() && at->index == index) {
        number = at->number;
        generation = at->generation;
      }
    }
  } else if (writing && doc->translating) {
    // A translating save numbers objects by index with generation 0, and the key must match what
    // the file will say.
    number = object->Index();
    generation = 0;
  }
  ASUns8 tail[9];
  if (version == 3) {
    // Number and generation are XORed and then interleaved: number 1, generation 0 gives n
    // 0x3569AD and g 0xCA96, hence the bytes AD 96 69 CA 35.
    const ASUns32 n = number ^ 0x3569ACu;
    const ASUns16 g = static_cast<ASUns16>(generation ^ 0xCA96u);
    const ASUns8 scrambled[5] = {static_cast<ASUns8>(n), static_cast<ASUns8>(g),
                                 static_cast<ASUns8>(n >> 8), static_cast<ASUns8>(g >> 8),
                                 static_cast<ASUns8>(n >> 16)};
    std::memcpy(tail, scrambled, 5);
  } else {
    // Low bytes come first, three of the number and two of the generation: object 258, generation
    // 0 gives 02 01 00 00 00.
    const ASUns8 plain[5] = {static_cast<ASUns8>(number), static_cast<ASUns8>(number >> 8),
                             static_cast<ASUns8>(number >> 16), static_cast<ASUns8>(generation),
                             static_cast<ASUns8>(generation >> 8)};
    std::memcpy(tail, plain, 5);
  }
  size_t tailLength = 5;
  if (version >= 3) {
    std::memcpy(tail + 5, "sAlT", 4);
    tailLength = 9;
  }
  ASMD5Context md5;
  ASMD5Init(&md5, false);
  ASMD5Update(&md5, key, static_cast<size_t>(length));
  ASMD5Update(&md5, tail, tailLength);
  ASMD5Final(&md5);
  // Five bytes more than the document key, up to the whole digest: a 5-byte key gives 10 bytes, a
  // 16-byte key gives 16 and not 21.
  const size_t take = std::min<size_t>(static_cast<size_t>(length) + 5, 16);
  out->assign(md5.digest, md5.digest + take);
  explicit_bzero(&md5, sizeof md5);
}

void CosDocGetObjKey(CosDoc doc, AS_vector<ASUns8>* key) {
  key->clear();
  const CosCryptKey& held = doc->currentKey;
  // From method 4 on, keys come from the crypt filters through CosCryptFilterKeyForRead, so the
  // result stays empty.
  if (held.method >= 4 || held.method <= 0 || held.length <= 0 || !held.bytes) return;
  ASUns8 material[32];
  const ASInt32 length = std::min<ASInt32>(held.length, sizeof material);
  std::memcpy(material, held.bytes, static_cast<size_t>(length));
  CosMaskKeyBytes(material, static_cast<ASUns32>(length));
  // The destructor wipes the unmasked key even when CosObjCryptKey raises.
  struct Wipe {
    ASUns8* p;
    ~Wipe() { explicit_bzero(p, 32); }
  } wipe{material};
  CosObjCryptKey(doc, key, 0, material, length, held.method);
}

namespace {

// The per-object key rule of a crypt filter: its version word, else the one its method implies.
ASInt32 FilterVersion(const CosCryptFilterInfoRec& rec) {
  // A version word from 1 to 5 wins over the method: method 5 with extra 0 follows rule 4 and is
  // salted, while with extra 5 the key is used unchanged.
  if (rec.extra >= 1 && rec.extra <= 5) return rec.extra;
  switch (rec.method) {
    case 3:
      return 3;
    case 5:
    case 6:
      return 4;
    case 7:
      return 5;
    default:
      return 2;
  }
}

}  // namespace

void CosCryptFilterKeyForRead(const CosCryptFilterInfoRec& rec, CosDoc doc,
                              AS_vector<ASUns8>* key) {
  key->clear();
  if (rec.method <= 0 || rec.keyLength <= 0) return;
  ASUns8 material[32];
  const ASInt32 length = std::min<ASInt32>(rec.keyLength, sizeof material);
  std::memcpy(material, rec.key, static_cast<size_t>(length));
  // Records from CosDocGetCryptFilterData are already clear, and another pass would scramble them.
  if (rec.masked) CosMaskKeyBytes(material, static_cast<ASUns32>(length));
  struct Wipe {
    ASUns8* p;
    ~Wipe() { explicit_bzero(p, 32); }
  } wipe{material};
  CosObjCryptKey(doc, key, 0, material, length, FilterVersion(rec));
}
