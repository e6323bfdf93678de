// Strings: their bodies, making and reading them, the written-form flag, and the decryption of
// strings read from an encrypted document.
#include <algorithm>
#include <cstring>

#include "cos/cos_bodies_private.h"

// Keeps string bytes in bodies held by object masters, and decrypts strings read from an encrypted
// document. CosNewString copies the caller's bytes into a body and gives it to a new master; the
// readers go from handle to master through StringMaster, and the hex flag sits in the master's
// kindByte, not in the body. SpillWrite and SpillRead must agree on one layout, a length word
// followed by the bytes. CosStringDecryptForRead settles the key and method, then hands over to
// CosCryptDecryptBytes or to the document's own decrypt procedure.
StringBody::StringBody(CosDoc owner, const char* bytes, ASInt32 length) : CosBody(owner) {
  if (length < 0) ASRaise(kASErrOverflow);
  bytes_.resize(static_cast<size_t>(length) + 1);
  if (length > 0) std::memcpy(bytes_.data(), bytes, static_cast<size_t>(length));
  Charge();
}

void StringBody::SpillWrite(const ASIOStm& out) {
  const ASUns32 length = Length();
  CosSpillWriteWord(out, length);
  if (length > 0) out->Write(bytes_.data(), static_cast<ASInt32>(length));
}

void StringBody::SpillRead(const ASIOStm& in) {
  const ASUns32 length = CosSpillReadWord(in);
  // The word is unsigned but the read takes an ASInt32, so a larger length would turn negative in
  // the cast below.
  if (length > INT32_MAX) ASRaise(CosError(kCosErrMemoryManager));
  SizeTracker tracker(this);
  // Filled before the swap, so a read that fails leaves bytes_ as it was; the extra zero byte is
  // not counted in the stored length.
  AS_vector<char> fresh(static_cast<size_t>(length) + 1, '\0');
  if (length > 0) CosSpillReadExactly(in, fresh.data(), static_cast<ASInt32>(length));
  bytes_.swap(fresh);
}

CosObj CosNewString(CosDoc doc, ASUns16 indirect, const char* bytes, ASInt32 length) {
  if (length < 0) ASRaise(kASErrOverflow);
  // Null bytes are accepted only with length 0, which makes an empty string.
  if (!doc || (length > 0 && !bytes)) ASRaise(kASErrBadParm);
  auto* body = new StringBody(doc, bytes, length);
  return CosDocNewMasterWithBody(doc, indirect ? 1 : 0, body, CosString)->GetCosObj();
}

namespace {

ObjMaster* StringMaster(CosObj& string) {
  CosObjectRec view(&string, CosString, true);
  if (!view.master) ASRaise(CosRecoverable(kCosErrExpectedString));
  return view.master;
}

}  // namespace

const char* CosStringValue(CosObj string, ASInt32* length) {
  if (!length) ASRaise(kASErrBadParm);
  auto* body = static_cast<StringBody*>(StringMaster(string)->GetBody());
  *length = static_cast<ASInt32>(body->Length());
  return body->Data();
}

ASUns16 CosStringSetHexFlag(CosObj string, ASUns16 flag) {
  ObjMaster* master = StringMaster(string);
  if (flag)
    master->kindByte |= kCosKindHexString;
  else
    master->kindByte &= static_cast<ASUns8>(~kCosKindHexString);
  return flag;
}

ASBool CosStringGetHexFlag(CosObj string) {
  return (StringMaster(string)->kindByte & kCosKindHexString) ? 1 : 0;
}

// ---- Decryption while reading ---------------------------------------------------------

AS_vector<ASUns8> CosCryptDecryptBytes(const AS_vector<ASUns8>& cipher,
                                       const AS_vector<ASUns8>& key, ASInt32 method) {
  // Method 5 takes the AES-128 routine, 6 and 7 the AES-256 one; any other value falls through to
  // RC4.
  if (method == 5 || method == 6 || method == 7) {
    ASUns8* plain = nullptr;
    const ASInt64 length = method == 5
                               ? CosAES128Decrypt(cipher.data(), cipher.size(), key, &plain)
                               : CosAES256Decrypt(cipher.data(), cipher.size(), key, &plain);
    // Frees the routine's buffer on every way out, including the overflow raise and a failed copy
    // into the result.
    struct Owner {
      ASUns8* p;
      ~Owner() { ASFree(p); }
    } owner{plain};
    if (length < 0 || length > INT32_MAX) ASRaise(kASErrOverflow);
    if (length == 0) return {};
    return AS_vector<ASUns8>(plain, plain + length);
  }
  // RC4 keeps the length, so the output is sized from the input.
  AS_vector<ASUns8> plain(cipher.size());
  CosRC4Crypt(cipher.data(), static_cast<ASUns32>(cipher.size()), plain.data(), key);
  return plain;
}

AS_vector<ASUns8> CosStringDecryptForRead(const AS_vector<ASUns8>& bytes, CosDoc doc) {
  if (doc->decryptFlags[0]) return bytes;
  AS_vector<ASUns8> key;
  if (!CosDocCryptFiltersInUse(doc, 0)) {
    CosDocGetObjKey(doc, &key);
    if (key.empty()) return bytes;
    // Method 2 is none of the AES values, so this path always ends in RC4.
    return CosCryptDecryptBytes(bytes, key, 2);
  }
  const ASAtom filter = doc->cryptFilters->currentStrF;
  if (filter == ASAtomNull || filter == ASAtomFromString("Identity")) return bytes;
  CosCryptFilterInfoRec rec;
  if (!CosDocGetCryptFilterData(doc, filter, &rec, 0)) ASRaise(CosError(kCosErrUnknownFilter));
  // Clears the key in rec on each exit from here on, raises included.
  struct Wipe {
    CosCryptFilterInfoRec* rec;
    ~Wipe() { explicit_bzero(rec->key, sizeof rec->key); }
  } wipe{&rec};
  // Methods below 1 go to the document's decrypt procedure, called twice: with a null buffer to
  // learn the size, then to fill a buffer of that size.
  if (rec.method < 1) {
    CosCryptProc decrypt = doc->cryptFilters->decrypt;
    if (!decrypt) ASRaise(CosError(kCosErrNoDecodeFilter));
    if (bytes.size() > INT32_MAX) ASRaise(kASErrOverflow);
    // Both stay 0 unless the object being decrypted is an indirect one.
    ASUns32 number = 0;
    ASUns16 generation = 0;
    if (doc->decrypting && doc->decrypting->IsIndirectMaster()) {
      auto* master = static_cast<IndirectMaster*>(doc->decrypting);
      number = master->fileNumber;
      generation = master->fileGeneration;
    }
    const ASInt32 inLength = static_cast<ASInt32>(bytes.size());
    const ASInt32 size =
        decrypt(doc, filter, nullptr, bytes.data(), 0, inLength, generation, number);
    // With no size to allocate, the input bytes are returned unchanged.
    if (size < 1) return bytes;
    AS_vector<ASUns8> plain(static_cast<size_t>(size));
    const ASInt32 got =
        decrypt(doc, filter, plain.data(), bytes.data(), size, inLength, generation, number);
    // The handler cannot report more bytes than the buffer it was given.
    plain.resize(static_cast<size_t>(std::clamp(got, 0, size)));
    return plain;
  }
  CosCryptFilterKeyForRead(rec, doc, &key);
  if (key.empty()) return bytes;
  return CosCryptDecryptBytes(bytes, key, rec.method);
}
