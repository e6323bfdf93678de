// Crypt filters of the Encrypt dictionary: the key sets filled at open and at save, the Crypt
// stream filter's factories, the string hooks of handler-defined filters, readiness, the setters
// of the new key set and the preparation of a save's encryption.
#include <algorithm>
#include <cstring>

#include "cos/cos_crypt.h"
#include "document/pd_security.h"

// Embedded files: the walk of the EmbeddedFiles tree that gives each file the save's filter.
void PDDocApplyEFFToEmbeddedFiles(PDDoc doc, ASAtom filter, ASBool reencode);

namespace {

ASAtom Atom(const char* name) { return ASAtomFromString(name); }

// Handlers are kept in the document as untyped entry pointers. A null entry gives a null handler,
// so the slot macros that test the result have to cope with null.
PDSecurityHandlerRec* HandlerOf(void* entry) {
  return entry ? static_cast<PDSecurityHandlerEntryRec*>(entry)->handler : nullptr;
}

// The extension record is read only when the slot check passes; otherwise the handler counts as
// having none.
PDSecurityHandlerExtRec* ExtOf(PDSecurityHandlerRec* h) { return PD_SEC_SLOT(h, ext) ? h->ext : nullptr; }

// A missing dictionary or a V that is no integer counts as version 0, which the callers here treat
// as having no crypt filters.
ASInt32 VersionOf(CosObj encrypt) {
  if (CosObjGetType(encrypt) != CosDict) return 0;
  const CosObj v = CosDictGet(encrypt, Atom("V"));
  return CosObjGetType(v) == CosInteger ? CosIntegerValue(v) : 0;
}

ASAtom NameEntry(CosObj dict, const char* key, ASAtom fallback) {
  const CosObj value = CosDictGet(dict, Atom(key));
  return CosObjGetType(value) == CosName ? CosNameValue(value) : fallback;
}

// A record whose key bytes are wiped when it goes.
struct FilterData {
  // Value-initialised, so a record that no lookup has filled starts with no method and no key
  // length. The destructor uses explicit_bzero because a plain memset of a dying object may be
  // optimised away.
  CosCryptFilterInfoRec rec{};
  ~FilterData() { explicit_bzero(rec.key, sizeof rec.key); }
};

// Method and key-length class of a CFM name; false for names that are no method.
bool MethodOf(ASAtom cfm, ASInt32* method, ASInt32* keyClass) {
  // AESV2, for example, gives method 6 and key class 4. Method 0 leaves the work to the handler's
  // own streams, while 1 and above use the built-in ciphers in CryptFactory.
  static const struct {
    const char* name;
    ASInt32 method;
    ASInt32 keyClass;
  } kMethods[] = {{"None", 0, 0}, {"V2", 2, 2},    {"V3", 3, 3},
                  {"AESV1", 5, 4}, {"AESV2", 6, 4}, {"AESV3", 7, 5}};
  for (const auto& m : kMethods) {
    if (Atom(m.name) != cfm) continue;
    *method = m.method;
    *keyClass = m.keyClass;
    return true;
  }
  // The outputs are untouched on failure, which PDDocAcquireCryptFilterKeys relies on to keep the
  // values it already had.
  return false;
}

// Takes up to 32 bytes of the handler's key; false when it gives none.
bool TakeKey(PDSecurityHandlerExtRec* ext, CosDoc doc, ASAtom name, ASBool encrypt,
             CosCryptFilterInfoRec* rec) {
  if (!PD_SEC_EXT_SLOT(ext, getCryptFilterKey)) return false;
  const ASUns8* key = nullptr;
  const ASInt32 length = ext->getCryptFilterKey(doc, name, encrypt, &key);
  // The record is changed only after this test, so a refusal leaves it as it was.
  if (!key || length <= 0) return false;
  std::memcpy(rec->key, key, static_cast<size_t>(std::min(length, 32)));
  rec->keyLength = length;
  rec->masked = 0;
  return true;
}

// A handler without the defineCryptFilter slot counts as refusing the filter.
bool Defines(PDSecurityHandlerExtRec* ext, CosDoc doc, ASAtom name) {
  return PD_SEC_EXT_SLOT(ext, defineCryptFilter) && ext->defineCryptFilter(doc, name);
}

template <class Visit>
void EachFilter(CosObj cf, Visit visit) {
  // The visitor travels through the untyped data pointer as the address of the local copy, which
  // lives as long as the walk. Returning 1 for each entry keeps the walk going.
  CosObjEnum(
      cf,
      [](CosObj key, CosObj value, void* data) -> ASBool {
        (*static_cast<Visit*>(data))(key, value);
        return 1;
      },
      &visit);
}

// The record of a stream's crypt filter named by its DecodeParms; Identity or none: false.
bool FilterName(CosObj params, ASAtom* name) {
  const CosType kind = CosObjGetType(params);
  // No parameters mean no filter, and name is left unset; callers use it only after a true result.
  if (kind == CosNull) return false;
  if (kind == CosDict) {
    const CosObj value = CosDictGet(params, Atom("Name"));
    if (CosObjGetType(value) != CosName) ASRaise(kASErrBadParm);
    *name = CosNameValue(value);
  } else if (kind == CosName) {
    *name = CosNameValue(params);
  } else {
    ASRaise(kASErrBadParm);
  }
  // Identity means that the data passes through unchanged, so no record is looked up for it.
  return *name != Atom("Identity");
}

// Finds the record of a stream's filter, defining it through the handler when the key set
// lacks it, and makes sure it carries its key. Returns the key set it was found in.
ASBool StreamFilterRecord(PDDoc doc, ASAtom name, bool encrypt, CosCryptFilterInfoRec* rec) {
  CosDoc cosDoc = doc->cosDoc;
  // Set 1 is the new key set used for writing, set 0 the one the file was opened with.
  const ASBool set = encrypt ? 1 : 0;
  const ASErrorCode missing = encrypt ? kPDErrEncodeNoFilter : kPDErrDecodeNoFilter;
  // Writing prefers the new handler and reading the current one, each falling back to the other
  // when its own is missing.
  void* first = encrypt ? doc->newSecurityHandler : doc->securityHandler;
  void* second = encrypt ? doc->securityHandler : doc->newSecurityHandler;
  PDSecurityHandlerExtRec* ext = ExtOf(HandlerOf(first ? first : second));
  // A null record only asks whether the name exists. When it does not, the handler has to agree to
  // define the filter, even if the other set already holds it.
  if (!CosDocGetCryptFilterData(cosDoc, name, nullptr, set)) {
    if (!Defines(ext, cosDoc, name)) ASRaise(kPDErrOpNotPermitted);
  }
  ASBool found = set;
  // The lookup is repeated because defining the filter may have added the record. The other set is
  // the last resort, and found remembers which of the two answered.
  if (!CosDocGetCryptFilterData(cosDoc, name, rec, set)) {
    found = !set;
    if (!CosDocGetCryptFilterData(cosDoc, name, rec, found)) ASRaise(missing);
  }
  // Filters left without a key at open, such as those only for embedded files, get it here on
  // first use. Storing the record back in the set it came from spares the next stream another
  // request to the handler.
  if (rec->method >= 1 && rec->keyLength <= 0) {
    if (!TakeKey(ext, cosDoc, name, encrypt ? 1 : 0, rec)) ASRaise(kPDErrOpNotPermitted);
    CosDocSetCryptFilterData(cosDoc, name, rec, found);
  }
  return found;
}

ASStm CryptFactory(CosDoc cosDoc, ASStm stream, CosObj params, ASInt32 length, bool encrypt) {
  if (!stream) return nullptr;
  ASAtom name = ASAtomNull;
  // Without a filter the caller gets its own stream back, not a wrapper around it.
  if (!FilterName(params, &name)) return stream;
  PDDoc doc = PDDocFromCosDoc(cosDoc);
  if (!doc) ASRaise(encrypt ? kPDErrEncodeNoFilter : kPDErrDecodeNoFilter);
  FilterData data;
  StreamFilterRecord(doc, name, encrypt, &data.rec);
  // The key for the built-in ciphers is derived from the record by the read or write routine, not
  // taken from it directly. The length argument matters only for decryption.
  if (data.rec.method >= 1) {
    AS_vector<ASUns8> key;
    if (encrypt)
      CosCryptFilterKeyForWrite(data.rec, cosDoc, &key);
    else
      CosCryptFilterKeyForRead(data.rec, cosDoc, &key);
    const ASInt32 n = static_cast<ASInt32>(key.size());
    ASStm result = encrypt ? CosNewEncryptStm(stream, key.data(), n, data.rec.method)
                           : CosNewDecryptStm(stream, length, key.data(), n, data.rec.method);
    explicit_bzero(key.data(), key.size());
    return result;
  }
  // Method 0 has no built-in cipher, so the handler must open the stream itself. The choice of
  // handler has to match the one in StreamFilterRecord, or the filter would be defined by one
  // handler and opened by another.
  void* first = encrypt ? doc->newSecurityHandler : doc->securityHandler;
  void* second = encrypt ? doc->securityHandler : doc->newSecurityHandler;
  PDSecurityHandlerExtRec* ext = ExtOf(HandlerOf(first ? first : second));
  if (encrypt) {
    if (!PD_SEC_EXT_SLOT(ext, openEncryptStream)) ASRaise(kPDErrEncodeNoFilter);
    return CryptFilterOpenEncryptStm(ext, cosDoc, name, stream, nullptr, nullptr, nullptr, 1);
  }
  if (!PD_SEC_EXT_SLOT(ext, openDecryptStream)) ASRaise(kPDErrDecodeNoFilter);
  return CryptFilterOpenDecryptStm(ext, cosDoc, name, stream, nullptr, nullptr, nullptr, 1);
}

// CF of an Encrypt dictionary of version 4 and above, else null.
CosObj FiltersOf(CosObj encrypt) {
  // Versions below 4 give null even when a CF entry is present.
  if (VersionOf(encrypt) < 4) return CosNewNull();
  const CosObj cf = CosDictGet(encrypt, Atom("CF"));
  return CosObjGetType(cf) == CosDict ? cf : CosNewNull();
}

ASInt32 StringHook(CosDoc cosDoc, ASAtom filter, ASUns8* out, const ASUns8* in, ASInt32 outSize,
                   ASInt32 inLength, ASUns16 generation, ASUns32 number, bool encrypt) {
  PDDoc doc = PDDocFromCosDoc(cosDoc);
  void* entry = nullptr;
  // Writing falls back to the current handler when no new one is set, but reading never turns to
  // the new one.
  if (doc) entry = encrypt && doc->newSecurityHandler ? doc->newSecurityHandler : doc->securityHandler;
  PDSecurityHandlerExtRec* ext = ExtOf(HandlerOf(entry));
  if (encrypt) {
    // Handler-defined string filters have no built-in substitute, so a missing slot raises instead
    // of passing the bytes through. The handler's return value goes back to the caller unchanged.
    if (!PD_SEC_EXT_SLOT(ext, encryptString)) ASRaise(kPDErrEncodeNoFilter);
    return ext->encryptString(cosDoc, filter, out, in, outSize, inLength, generation, number);
  }
  if (!PD_SEC_EXT_SLOT(ext, decryptString)) ASRaise(kPDErrDecodeNoFilter);
  return ext->decryptString(cosDoc, filter, out, in, outSize, inLength, generation, number);
}

}  // namespace

ASBool PDDocSetupCryptFilters(PDDoc doc, CosObj encrypt, ASUns16 openMode, ASUns16 authorised) {
  (void)authorised;
  // Earlier versions have no crypt filters, so there is nothing to set up and that counts as
  // success.
  if (VersionOf(encrypt) < 4) return 1;
  const CosObj cf = CosDictGet(encrypt, Atom("CF"));
  if (CosObjGetType(cf) != CosDict) ASRaise(kPDErrBadEncrypt);
  if (CosObjGetType(CosDictGet(encrypt, Atom("Filter"))) != CosName) ASRaise(kPDErrBadEncrypt);
  CosDoc cosDoc = doc->cosDoc;
  const ASAtom identity = Atom("Identity");
  // A missing or wrongly typed StrF or StmF means Identity, so those strings or streams get no
  // filter.
  const ASAtom strF = NameEntry(encrypt, "StrF", identity);
  const ASAtom stmF = NameEntry(encrypt, "StmF", identity);
  PDSecurityHandlerExtRec* ext =
      ExtOf(HandlerOf(openMode ? doc->securityHandler : doc->newSecurityHandler));
  // Opening fills set 0 through the current handler, saving fills set 1 through the new one.
  const ASBool set = openMode ? 0 : 1;
  ASBool ok = 1;
  EachFilter(cf, [&](CosObj key, CosObj value) {
    if (CosObjGetType(key) != CosName) return;
    const ASAtom name = CosNameValue(key);
    // Identity is reserved for passing data through, so a CF entry of that name makes the
    // dictionary invalid.
    if (name == identity) ASRaise(kPDErrBadEncrypt);
    FilterData data;
    ASInt32 method = 0, keyClass = 0;
    if (CosObjGetType(value) == CosDict) {
      const CosObj cfm = CosDictGet(value, Atom("CFM"));
      // An unknown method name raises, whereas a missing CFM leaves method 0 and so a filter
      // handled by the handler.
      if (CosObjGetType(cfm) == CosName && !MethodOf(CosNameValue(cfm), &method, &keyClass))
        ASRaise(kPDErrUnsupportedCFM);
    }
    CosCryptFilterDataInit(&data.rec, method);
    data.rec.extra = keyClass;
    // A filter that neither strings nor streams use by default, and whose AuthEvent is EFOpen, is
    // not defined or keyed now. Its record is still stored, and the key is asked for when an
    // embedded file needs it.
    const bool embeddedOnly = name != strF && name != stmF &&
                              CosObjGetType(value) == CosDict &&
                              NameEntry(value, "AuthEvent", ASAtomNull) == Atom("EFOpen");
    if (!embeddedOnly) {
      bool refused = false;
      // The handler is asked to define filters only at open. A refusal turns the result to 0, but
      // the walk goes on so that the other filters still get their records.
      if (openMode && !Defines(ext, cosDoc, name)) {
        ok = 0;
        refused = true;
      }
      if (!refused && method >= 1) TakeKey(ext, cosDoc, name, openMode ? 0 : 1, &data.rec);
    }
    FilterData old;
    const bool exists = CosDocGetCryptFilterData(cosDoc, name, &old.rec, set) != 0;
    // An existing record stays when the new one brings no key, or when opening finds a key already
    // there. At save a record with a new key replaces the old one; at open a keyed record stays
    // even if the handler gave another key.
    const bool keep = exists && (data.rec.keyLength <= 0 || (openMode && old.rec.keyLength > 0));
    if (!keep) CosDocSetCryptFilterData(cosDoc, name, &data.rec, set);
    // Opening also seeds the new key set with names it lacks, so that a later save finds a record
    // for each filter. Names already in that set are left alone.
    if (openMode && !CosDocGetCryptFilterData(cosDoc, name, nullptr, 1))
      CosDocSetCryptFilterData(cosDoc, name, &data.rec, 1);
  });
  CosDocSetCryptFilterNames(cosDoc, stmF, strF, 4, set);
  return ok;
}

ASStm PDCryptFilterDecodeFactory(CosDoc doc, ASStm source, ASUns16, CosObj params, ASInt32 length) {
  return CryptFactory(doc, source, params, length, false);
}

ASStm PDCryptFilterEncodeFactory(CosDoc doc, ASStm target, ASUns16, CosObj params, ASInt32 length) {
  return CryptFactory(doc, target, params, length, true);
}

ASInt32 PDDocStringDecryptHook(CosDoc doc, ASAtom filter, ASUns8* out, const ASUns8* in,
                               ASInt32 outSize, ASInt32 inLength, ASUns16 generation,
                               ASUns32 number) {
  return StringHook(doc, filter, out, in, outSize, inLength, generation, number, false);
}

ASInt32 PDDocStringEncryptHook(CosDoc doc, ASAtom filter, ASUns8* out, const ASUns8* in,
                               ASInt32 outSize, ASInt32 inLength, ASUns16 generation,
                               ASUns32 number) {
  return StringHook(doc, filter, out, in, outSize, inLength, generation, number, true);
}

// With keySet 0 this asks whether the file can be read, otherwise whether the new set can be
// written. No handler or no CF means there is nothing to wait for.
ASBool PDDocCryptFiltersReady(PDDoc doc, ASInt32 keySet) {
  if (!doc->securityHandler) return 1;
  const CosObj cf = FiltersOf(CosDocGetEncryptDict(doc->cosDoc));
  if (CosObjIsNull(cf)) return 1;
  ASBool ready = 1;
  EachFilter(cf, [&](CosObj key, CosObj) {
    ASCatchToCode([&] {
      if (CosObjGetType(key) != CosName) return;
      FilterData data;
      if (!CosDocGetCryptFilterData(doc->cosDoc, CosNameValue(key), &data.rec, keySet ? 1 : 0))
        ready = 0;
      else if (data.rec.method == 0 ? !keySet : data.rec.keyLength <= 0)
        ready = 0;
    });
  });
  return ready;
}

// Fills the missing keys of set 0 and returns 0 if the handler refused any of them. Filters that
// already have a key are skipped, so calling it again asks only for what is still missing.
ASBool PDDocAcquireCryptFilterKeys(PDDoc doc) {
  if (!doc->securityHandler) return 1;
  const CosObj cf = FiltersOf(CosDocGetEncryptDict(doc->cosDoc));
  if (CosObjIsNull(cf)) return 1;
  PDSecurityHandlerExtRec* ext = ExtOf(HandlerOf(doc->securityHandler));
  CosDoc cosDoc = doc->cosDoc;
  ASBool all = 1;
  EachFilter(cf, [&](CosObj key, CosObj value) {
    if (CosObjGetType(key) != CosName) return;
    const ASAtom name = CosNameValue(key);
    FilterData data;
    if (CosDocGetCryptFilterData(cosDoc, name, &data.rec, 0) && data.rec.keyLength > 0) return;
    // A refusal marks the whole result but ends only this entry, so the remaining filters still
    // get their chance.
    if (!Defines(ext, cosDoc, name)) {
      all = 0;
      return;
    }
    // Starts from the stored record and lets CFM override it; an absent or unknown CFM keeps the
    // stored values.
    ASInt32 method = data.rec.method, keyClass = data.rec.extra;
    if (CosObjGetType(value) == CosDict) {
      const CosObj cfm = CosDictGet(value, Atom("CFM"));
      if (CosObjGetType(cfm) == CosName) MethodOf(CosNameValue(cfm), &method, &keyClass);
    }
    // Method 0 needs no key, so the handler's agreement above was enough.
    if (method < 1) return;
    CosCryptFilterDataInit(&data.rec, method);
    data.rec.extra = keyClass;
    if (!TakeKey(ext, cosDoc, name, 0, &data.rec)) {
      all = 0;
      return;
    }
    CosDocSetCryptFilterData(cosDoc, name, &data.rec, 0);
  });
  return all;
}

void PDDocSetCryptFilterMethod(PDDoc doc, ASAtom filter, ASAtom method) {
  PDDocCheckPermOrRaise(doc, kPermObjDocument, kPermOpSecure);
  // Only the new key set can be changed, and it has no meaning without a new handler.
  if (!doc->newSecurityHandler) ASRaise(kASErrBadParm);
  ASInt32 value = 0, keyClass = 0;
  if (!MethodOf(method, &value, &keyClass)) ASRaise(kASErrBadParm);
  FilterData data;
  // Setting the method a filter already has returns early, so a key set before stays in place.
  if (CosDocGetCryptFilterData(doc->cosDoc, filter, &data.rec, 1) && data.rec.method == value)
    return;
  CosCryptFilterDataInit(&data.rec, value);
  data.rec.extra = keyClass;
  CosDocSetCryptFilterData(doc->cosDoc, filter, &data.rec, 1);
}

void PDDocSetCryptFilterNames(PDDoc doc, ASAtom streamFilter, ASAtom stringFilter) {
  PDDocCheckPermOrRaise(doc, kPermObjDocument, kPermOpSecure);
  // Changes only the default names of set 1; it does not check that records exist under them.
  CosDocSetCryptFilterNames(doc->cosDoc, streamFilter, stringFilter, 4, 1);
}

void PDDocSetCryptFilterKey(PDDoc doc, ASAtom filter, const ASUns8* key, ASInt32 length) {
  if (!doc->newSecurityHandler || length < 0) ASRaise(kASErrBadParm);
  FilterData data;
  // The filter must already have a record with a method of 1 or more, so PDDocSetCryptFilterMethod
  // comes before this call for a new filter.
  if (!CosDocGetCryptFilterData(doc->cosDoc, filter, &data.rec, 1)) ASRaise(kPDErrNoCryptFilter);
  if (data.rec.method == 0) ASRaise(kASErrBadParm);
  // The old bytes are cleared first so that a shorter key leaves none behind: after a 32-byte key,
  // a 16-byte one has zeros from byte 16 on.
  std::memset(data.rec.key, 0, sizeof data.rec.key);
  if (key) std::memcpy(data.rec.key, key, static_cast<size_t>(std::min(length, 32)));
  data.rec.keyLength = length;
  data.rec.masked = 0;
  CosDocSetCryptFilterData(doc->cosDoc, filter, &data.rec, 1);
}

void PDDocApplyEmbeddedFileFilter(PDDoc doc, CosObj encrypt) {
  ASAtom filter = ASAtomNull;
  if (CosObjGetType(encrypt) == CosDict && doc->newSecurityHandler)
    filter = NameEntry(encrypt, "EFF", ASAtomNull);
  // Identity and a missing EFF are treated alike: the embedded files get a null filter and are
  // always encoded again.
  if (filter == Atom("Identity")) filter = ASAtomNull;
  ASBool reencode = 1;
  if (filter != ASAtomNull) {
    // The record has to be in set 1 already. The check runs before the search for embedded files,
    // so an unknown EFF raises even in a document without them.
    if (!CosDocGetCryptFilterData(doc->cosDoc, filter, nullptr, 1)) ASRaise(kPDErrDecodeNoFilter);
    // A named filter asks for new encoding only when CosDocCryptFilterChanges reports a change.
    reencode = CosDocCryptFilterChanges(doc->cosDoc, filter);
  }
  // Only a document with embedded files has streams to give the filter.
  const CosObj names = CosDictGet(CosDocGetRoot(doc->cosDoc), Atom("Names"));
  if (CosObjGetType(names) != CosDict ||
      CosObjGetType(CosDictGet(names, Atom("EmbeddedFiles"))) != CosDict)
    return;
  PDDocApplyEFFToEmbeddedFiles(doc, filter, reencode);
}

void PDDocPrepareEncryptionForSave(PDDoc doc, ASUns8** key, ASInt32* length, ASInt32* version) {
  if (!key || !length || !version) ASRaise(kASErrBadParm);
  CosDoc cosDoc = doc->cosDoc;
  // Preparing a save edits the Encrypt dictionary, which must not count as a change by the user,
  // so the dirty flag is kept here and put back afterwards.
  const ASBool dirty = CosDocIsDirty(cosDoc);
  *key = nullptr;
  *length = 0;
  *version = 0;
  auto* entry = static_cast<PDSecurityHandlerEntryRec*>(doc->newSecurityHandler);
  // No new handler means that the file is saved without encryption: the dictionary goes and the
  // outputs stay null and 0. If the document was encrypted before, its embedded files also lose
  // their filter.
  if (!entry) {
    const ASErrorCode code = ASCatchToCode([&] {
      if (!CosObjIsNull(CosDocGetEncryptDict(cosDoc))) CosDocSetEncryptDict(cosDoc, CosNewNull());
      if (doc->securityHandler) PDDocApplyEmbeddedFileFilter(doc, CosNewNull());
    });
    CosDocSetDirty(cosDoc, dirty);
    if (code) ASRaise(code);
    return;
  }
  PDSecurityHandlerRec* h = entry->handler;
  CosObj encrypt = CosDocGetEncryptDict(cosDoc);
  // The dictionary is built anew when the handler changes or none exists; otherwise the current
  // one is updated in place.
  const bool fresh = entry != doc->securityHandler || CosObjGetType(encrypt) != CosDict;
  if (fresh) {
    encrypt = CosNewDict(cosDoc, 1);
    CosDictPut(encrypt, Atom("Filter"), CosNewName(cosDoc, 0, entry->name));
  }
  // New data of the same handler must reach the dictionary the file keeps, or its key and its
  // Encrypt entries would disagree.
  if ((fresh || doc->newSecurityData != doc->securityData) && PD_SEC_SLOT(h, fillEncryptDict))
    h->fillEncryptDict(doc, encrypt);
  PDDocSaveKeyRec made{nullptr, 0, 0};
  const ASErrorCode kept = ASCatchToCode([&] {
    PDDocApplyEmbeddedFileFilter(doc, encrypt);
    // The slot that also reports a version is preferred, and its version must lie between 1 and
    // the highest supported. A handler with only getDocKey gets version 1.
    if (PD_SEC_SLOT(h, getDocKeyAndMethod)) {
      h->getDocKeyAndMethod(doc, &made.key, &made.length, &made.version);
      if (made.version < 1 || made.version > CosCryptMaxVersion()) ASRaise(3);
    } else if (PD_SEC_SLOT(h, getDocKey)) {
      h->getDocKey(doc, &made.key, &made.length);
      made.version = 1;
    }
    ASInt32 v = made.version;
    const CosObj oldV = CosDictGet(encrypt, Atom("V"));
    // V and Length are written only when they differ, so a matching dictionary is left as it is.
    if (CosObjGetType(oldV) != CosInteger || CosIntegerValue(oldV) != v)
      CosDictPut(encrypt, Atom("V"), CosNewInteger(cosDoc, 0, v));
    if (v >= 2) {
      v = std::min(v, CosCryptMaxVersion());
      if (made.length > CosCryptVersionMaxKeyLength(v)) ASRaise(3);
      const CosObj oldLength = CosDictGet(encrypt, Atom("Length"));
      // Length is stored in bits while the key is measured in bytes, so 16 bytes are written as
      // 128.
      if (CosObjGetType(oldLength) != CosInteger || CosIntegerValue(oldLength) != made.length * 8)
        CosDictPut(encrypt, Atom("Length"), CosNewInteger(cosDoc, 0, made.length * 8));
      made.version = v;
    }
    CosDocSetEncryptDict(cosDoc, encrypt);
    // Runs with openMode 0, so it fills set 1 from CF and raises when a version of 4 or more comes
    // without one.
    if (v >= 4) PDDocSetupCryptFilters(doc, encrypt, 0, 0);
  });
  // The flag is restored before the error is looked at, so a failed preparation does not leave the
  // document marked as changed by these steps.
  CosDocSetDirty(cosDoc, dirty);
  if (kept) {
    // On failure the key is released here and the outputs stay empty; on success its pointer is
    // handed to the caller.
    PDDocFreeSaveKey(doc, &made);
    ASRaise(kept);
  }
  *key = made.key;
  *length = made.length;
  *version = made.version;
}
