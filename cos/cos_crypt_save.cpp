// The write side of a document's encryption: object keys of the object being written, from the
// key the file was opened with or the pending key of the file being saved, and the encryption of
// the strings the writer puts out; with the two RC4 helpers of the function table.
#include <algorithm>
#include <cstring>

#include "cos/cos_crypt.h"
#include "cos/cos_private.h"
#include "security/rc4.h"

namespace {

// Unmasked key material on the stack, wiped when it goes.
class ClearKey {
 public:
  ClearKey(const ASUns8* masked, ASInt32 length, bool isMasked)
      : length_(std::clamp<ASInt32>(length, 0, sizeof bytes_)) {
    std::memcpy(bytes_, masked, static_cast<size_t>(length_));
    if (isMasked) CosMaskKeyBytes(bytes_, static_cast<ASUns32>(length_));
  }
  ~ClearKey() { explicit_bzero(bytes_, sizeof bytes_); }
  ClearKey(const ClearKey&) = delete;
  ClearKey& operator=(const ClearKey&) = delete;
  const ASUns8* data() const { return bytes_; }
  ASInt32 length() const { return length_; }

 private:
  ASUns8 bytes_[32];
  ASInt32 length_;
};

// The per-object key rule of a crypt filter's data when its record names none.
ASInt32 RuleOfMethod(ASInt32 method) {
  switch (method) {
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

void CosCryptObjectKeyForWrite(CosDoc doc, ASBool pending, AS_vector<ASUns8>* key) {
  key->clear();
  const CosCryptKey& held = pending ? doc->pendingKey : doc->currentKey;
  if (held.method >= 4 || held.method <= 0 || held.length <= 0 || !held.bytes) return;
  const ClearKey clear(held.bytes, held.length, true);
  CosObjCryptKey(doc, key, 1, clear.data(), clear.length(), held.method);
}

void CosCryptFilterKeyForWrite(const CosCryptFilterInfoRec& rec, CosDoc doc,
                               AS_vector<ASUns8>* key) {
  key->clear();
  if (rec.method <= 0 || rec.keyLength <= 0) return;
  const ClearKey clear(rec.key, rec.keyLength, rec.masked != 0);
  const ASInt32 rule = rec.extra >= 1 && rec.extra <= 5 ? rec.extra : RuleOfMethod(rec.method);
  CosObjCryptKey(doc, key, 1, clear.data(), clear.length(), rule);
}

void CosCryptBufferRC4(const ASUns8* input, ASUns32 length, ASUns8* output, const ASUns8* key,
                       ASInt32 keyLength) {
  CosCryptBuffer(input, length, output, nullptr, key, std::min<ASInt32>(keyLength, 5), 1);
}

ASInt32 CosCryptMaxVersion() { return 5; }

namespace {

ASAtom Atom(const char* text) { return ASAtomFromString(text); }

bool PlainFilter(ASAtom name) { return name == ASAtomNull || name == Atom("Identity"); }

// A save in progress writes under its own key set when it has one.
bool WritesPending(CosDoc doc) { return doc->currentOutput && doc->pendingKey.method != 0; }

// The key data of a crypt filter in the key set being written, else in the current one.
bool WriteFilterData(CosDoc doc, ASAtom name, bool pending, CosCryptFilterInfoRec* rec) {
  if (pending && CosDocGetCryptFilterData(doc, name, rec, 1)) return true;
  return CosDocGetCryptFilterData(doc, name, rec, 0) != 0;
}

// The default crypt filter of the key set being written, for strings or streams.
ASAtom WriteFilterName(CosDoc doc, bool pending, bool strings) {
  const CryptFilterDataCacheRec& cache = *doc->cryptFilters;
  const ASAtom fresh = strings ? cache.pendingStrF : cache.pendingStmF;
  if (pending && fresh != ASAtomNull) return fresh;
  return strings ? cache.currentStrF : cache.currentStmF;
}

struct WipedRecord {
  CosCryptFilterInfoRec rec{};
  ~WipedRecord() { explicit_bzero(rec.key, sizeof rec.key); }
};

}  // namespace

ASBool CosStringEncryptForWrite(CosDoc doc, const ASUns8* plain, ASInt32 length,
                                AS_vector<ASUns8>* out) {
  out->clear();
  if (doc->decryptFlags[0] || !doc->decrypting || length < 0) return 0;
  const bool pending = WritesPending(doc);
  const ASInt32 version = pending ? doc->pendingKey.method : doc->currentKey.method;
  AS_vector<ASUns8> key;
  if (version >= 1 && version <= 3) {
    CosCryptObjectKeyForWrite(doc, pending, &key);
    if (key.empty()) return 0;
    *out = CosCryptEncryptBytes(plain, static_cast<size_t>(length), key, 2);
    return 1;
  }
  if (version < 4) return 0;
  const ASAtom name = WriteFilterName(doc, pending, true);
  if (PlainFilter(name)) return 0;
  WipedRecord data;
  if (!WriteFilterData(doc, name, pending, &data.rec)) ASRaise(CosError(kCosErrUnknownFilter));
  if (data.rec.method > 0) {
    CosCryptFilterKeyForWrite(data.rec, doc, &key);
    if (key.empty()) ASRaise(CosError(kCosErrUnknownFilter));
    *out = CosCryptEncryptBytes(plain, static_cast<size_t>(length), key, data.rec.method);
    return 1;
  }
  // The security handler encrypts strings of its own filters.
  const CosCryptProc encrypt = doc->cryptFilters->encrypt;
  if (!encrypt) ASRaise(CosRecoverable(kCosErrNoEncodeFilter));
  ASUns32 number = doc->decrypting->Index();
  ASUns16 generation = 0;
  if ((!doc->translating || doc->sourceNumbers) && doc->decrypting->IsIndirectMaster()) {
    auto* master = static_cast<IndirectMaster*>(doc->decrypting);
    number = master->fileNumber;
    generation = master->fileGeneration;
  }
  const ASInt32 size = encrypt(doc, name, nullptr, plain, 0, length, generation, number);
  if (size < 1) return 0;
  out->resize(static_cast<size_t>(size));
  const ASInt32 got = encrypt(doc, name, out->data(), plain, size, length, generation, number);
  out->resize(static_cast<size_t>(std::clamp(got, 0, size)));
  return 1;
}
