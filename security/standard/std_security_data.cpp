// The standard handler's security data: read from an Encrypt dictionary, prepared for a save and
// written back into one.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "document/pd_doc.h"
#include "security/standard/std_security_private.h"

namespace {

// Reads an Encrypt dictionary by dispatching on its R entry to a chain of readers, where revision
// 4 builds on 3 and 3 on 2, then probes the new record without a password to learn which passwords
// exist. Before a save, StdSecurityDataPrepare settles revision, key length, permissions and
// passwords and has the key functions compute the check values. StdFillEncryptDict then writes the
// record out, recomputing U for the RC4 revisions on the way. The record is the shared state: the
// key functions read passwords and permissions from it and leave the file key in it.
ASAtom Atom(const char* name) { return ASAtomFromString(name); }

CosObj Get(CosObj dict, const char* key) { return CosDictGet(dict, Atom(key)); }

// Copies a string entry into a field, cut to room bytes; false when the entry is no string.
bool CopyString(CosObj dict, const char* key, ASUns8* field, size_t room) {
  CosObj value = Get(dict, key);
  if (CosObjGetType(value) != CosString) return false;
  ASInt32 length = 0;
  const char* bytes = CosStringValue(value, &length);
  std::memcpy(field, bytes, std::min(static_cast<size_t>(std::max(length, 0)), room));
  return true;
}

// The type of Perms, not R, tells the two oldest forms apart: an integer means revision 0, a
// string of exactly 16 bytes revision 1, and anything else raises.
void ReadOldest(CosObj dict, StdSecurityData data) {
  CopyString(dict, "Owner", data->oValue, sizeof data->oValue);
  CopyString(dict, "User", data->uValue, sizeof data->uValue);
  CosObj perms = Get(dict, "Perms");
  if (CosObjGetType(perms) == CosInteger) {
    data->revision = 0;
    data->oldPerms = CosIntegerValue(perms);
  } else {
    data->revision = 1;
    ASInt32 length = 0;
    if (CosObjGetType(perms) != CosString) ASRaise(kStdErrCannotDecrypt);
    const char* bytes = CosStringValue(perms, &length);
    if (length != 16) ASRaise(kStdErrCannotDecrypt);
    std::memcpy(data->permsBlock, bytes, 16);
  }
  std::memcpy(data->userPassword, kStdPasswordPadding, 32);
  data->version = 1;
  data->keyLength = 5;
}

void ReadRevision2(CosObj dict, StdSecurityData data) {
  data->revision = 2;
  CopyString(dict, "O", data->oValue, sizeof data->oValue);
  CopyString(dict, "U", data->uValue, sizeof data->uValue);
  CosObj p = Get(dict, "P");
  // Reading 64 bits and cutting to 32 makes the signed and unsigned spellings equal: -4 and
  // 4294967292 both become 0xFFFFFFFC. Without an integer P the field stays 0.
  if (CosObjGetType(p) == CosInteger) data->pValue = static_cast<ASUns32>(CosInteger64Value(p));
  data->keyLength = 5;
  data->version = 1;
}

void ReadRevision3(CosObj dict, StdSecurityData data) {
  // Takes O, U and P from the older reader; the revision, version and key length it sets are
  // replaced below.
  ReadRevision2(dict, data);
  data->revision = 3;
  CosObj v = Get(dict, "V");
  data->version = CosObjGetType(v) == CosInteger ? CosIntegerValue(v) : 0;
  CosObj length = Get(dict, "Length");
  // Length counts bits, so 128 becomes 16 bytes; a missing entry means 5 bytes.
  data->keyLength = CosObjGetType(length) == CosInteger ? CosIntegerValue(length) / 8 : 5;
  if (data->version >= 6) ASRaise(kStdErrNewerVersion);
  // Versions up to 1 allow 5 key bytes, versions 2 to 4 allow 16 and version 5 allows 32. A Length
  // of 128 thus passes with V 2 but raises with V 1.
  if (data->version <= 1) {
    if (data->keyLength > 5) ASRaise(kStdErrCannotDecrypt);
  } else if (data->keyLength > (data->version == 5 ? 32 : 16)) {
    ASRaise(kStdErrKeyTooLong);
  }
  // A key of no bytes cannot decrypt anything.
  if (data->keyLength < 1) ASRaise(kStdErrCannotDecrypt);
}

void ReadRevision4(CosObj dict, StdSecurityData data) {
  ReadRevision3(dict, data);
  data->revision = 4;
  // Stays 0 when no StdCF filter names a method; StdFillEncryptDict writes 0 back as "V2".
  data->cryptMethod = 0;
  CosObj cf = Get(dict, "CF");
  if (CosObjGetType(cf) == CosDict) {
    CosObj stdcf = Get(cf, "StdCF");
    if (CosObjGetType(stdcf) == CosDict && CosDictKnown(stdcf, Atom("CFM"))) {
      CosObj cfm = Get(stdcf, "CFM");
      const ASAtom name = CosObjGetType(cfm) == CosName ? CosNameValue(cfm) : ASAtomNull;
      if (name == Atom("AESV1"))
        data->cryptMethod = 5;
      else if (name == Atom("AESV2"))
        data->cryptMethod = 6;
      else if (name == Atom("AESV3"))
        data->cryptMethod = 7;
      else if (name == Atom("V2"))
        data->cryptMethod = 2;
      else
        ASRaise(kStdErrUnknownCFM);
    }
  }
  data->embeddedFilesOnly = CosObjGetType(Get(dict, "EFF")) == CosName ? 1 : 0;
  CosObj metadata = Get(dict, "EncryptMetadata");
  // A missing entry counts as true, which is why the writer stores the entry just for false.
  data->encryptMetadata = CosObjGetType(metadata) == CosBoolean ? CosBooleanValue(metadata) : 1;
  if (data->version >= 5) {
    // At version 5 these two fields hold the encrypted file key; the RC4 revisions use the same
    // fields for keys derived from passwords.
    CopyString(dict, "OE", data->ownerKey, sizeof data->ownerKey);
    CopyString(dict, "UE", data->userKey, sizeof data->userKey);
    CopyString(dict, "Perms", data->permsBlock, sizeof data->permsBlock);
  }
}

// Frees a half-built record when the read fails.
struct DataGuard {
  StdSecurityData data;
  // After Release the pointer is null and the free does nothing, so the record is freed here just
  // when a read raises.
  ~DataGuard() { StdSecurityDataFree(data); }
  StdSecurityData Release() { return std::exchange(data, nullptr); }
};

// Types other than integer and string compare as different, so such values are put again even when
// equal.
bool SameValue(CosObj a, CosObj b) {
  const CosType kind = CosObjGetType(a);
  if (kind != CosObjGetType(b)) return false;
  if (kind == CosInteger) return CosInteger64Value(a) == CosInteger64Value(b);
  if (kind == CosString) {
    ASInt32 la = 0;
    ASInt32 lb = 0;
    const char* sa = CosStringValue(a, &la);
    const char* sb = CosStringValue(b, &lb);
    return la == lb && std::memcmp(sa, sb, static_cast<size_t>(la)) == 0;
  }
  return false;
}

void PutString(CosObj dict, const char* key, const ASUns8* bytes, ASInt32 length) {
  CosDoc doc = CosObjGetDoc(dict);
  StdDictPutIfDifferent(dict, Atom(key),
                        CosNewString(doc, 0, reinterpret_cast<const char*>(bytes), length));
}

void PutInteger(CosObj dict, const char* key, ASInt32 value) {
  StdDictPutIfDifferent(dict, Atom(key), CosNewInteger(CosObjGetDoc(dict), 0, value));
}

void PutName(CosObj dict, const char* key, const char* name) {
  CosDictPut(dict, Atom(key), CosNewName(CosObjGetDoc(dict), 0, Atom(name)));
}

// R, O, U, P, V and Length; revision 5 adds OE, UE and Perms, earlier revisions drop them.
void WriteKeys(PDDoc doc, StdSecurityData data, CosObj dict) {
  const bool r5 = data->revision >= 5;
  // U depends on the file key, which is hashed from O, P and the file identifier, so both are
  // computed again right before writing. This also refreshes docKey in the record.
  if (!r5) StdComputeUValue(data, doc);
  // A revision 5 value is a 32-byte hash followed by two 8-byte salts, 48 bytes in all; the RC4
  // revisions use 32.
  const ASInt32 valueLength = r5 ? 48 : 32;
  PutInteger(dict, "R", data->revision);
  PutString(dict, "O", data->oValue, valueLength);
  PutString(dict, "U", data->uValue, valueLength);
  // Written as a signed number: 0xFFFFF0C0 goes out as -3904.
  PutInteger(dict, "P", static_cast<ASInt32>(data->pValue));
  if (r5) {
    PutString(dict, "OE", data->ownerKey, 32);
    PutString(dict, "UE", data->userKey, 32);
    PutString(dict, "Perms", data->permsBlock, 16);
  } else {
    for (const char* key : {"Perms", "OE", "UE"}) CosDictRemove(dict, Atom(key));
  }
  PutInteger(dict, "V", data->version);
  // The record counts bytes and this entry bits, so 16 is written as 128.
  PutInteger(dict, "Length", data->keyLength * 8);
}

bool HandlerName(void* entry, ASAtom* name) {
  if (!entry) return false;
  *name = static_cast<PDSecurityHandlerEntryRec*>(entry)->name;
  return true;
}

}  // namespace

StdSecurityData StdSecurityDataNew() {
  void* block = ASCallocOrRaise(1, sizeof(StdSecurityDataRec));
  return new (block) StdSecurityDataRec{};
}

void StdSecurityDataFree(StdSecurityData data) {
  if (!data) return;
  StdWipe(data, sizeof *data);
  ASFree(data);
}

StdSecurityData StdSecurityDataFromEncryptDict(PDDoc doc, CosObj encrypt) {
  DataGuard guard{StdSecurityDataNew()};
  StdSecurityData data = guard.data;
  data->embeddedFilesOnly = 0;
  data->size = kStdSecurityDataSize;
  data->encryptMetadata = 1;
  if (CosObjGetType(encrypt) != CosDict) {
    // Bare padding stands for "no password". Both buffers must be filled before StdComputeOValue,
    // which hashes one and encrypts the other.
    std::memcpy(data->userPassword, kStdPasswordPadding, 32);
    std::memcpy(data->ownerPassword, kStdPasswordPadding, 32);
    data->revision = 3;
    data->version = 2;
    data->keyLength = 16;
    data->pValue = 0xFFFFFFFC;
    StdComputeOValue(data);
    return guard.Release();
  }
  CosObj r = Get(encrypt, "R");
  if (CosObjGetType(r) != CosInteger) ASRaise(kStdErrCannotDecrypt);
  const ASInt64 revision = CosInteger64Value(r);
  if (revision == 1 || revision == -4)
    ReadOldest(encrypt, data);
  else if (revision == 2)
    ReadRevision2(encrypt, data);
  else if (revision == 3)
    ReadRevision3(encrypt, data);
  else if (revision == 4 || revision == 5) {
    // Revision 5 shares the layout of revision 4; with version 5 that reader also takes OE, UE and
    // Perms.
    ReadRevision4(encrypt, data);
    if (revision == 5) {
      data->revision = 5;
      // The AES-256 file key has 32 bytes whatever Length says.
      data->keyLength = 32;
    }
  } else if (revision >= 6)
    ASRaise(kStdErrNewerVersion);
  else
    ASRaise(kStdErrCannotDecrypt);
  // Tries to open the file as owner without a password; failure means an owner password exists.
  // This try and the next also change the record: a successful one leaves the file key and the
  // permissions in it. The owner try is skipped when only embedded files are encrypted.
  if (!data->embeddedFilesOnly && !(StdAuthorize(data, nullptr, doc, 2) & kStdAuthOwner))
    data->hasOwnerPassword = 1;
  if (!(StdAuthorize(data, nullptr, doc, 1) & kStdAuthUser)) data->hasUserPassword = 1;
  std::memset(data->grantedOps, 0, sizeof data->grantedOps);
  data->answersCached = 0;
  data->useStoredPerms = 0;
  return guard.Release();
}

void StdSecurityDataPrepare(PDDoc doc, StdSecurityData data, StdSecurityData current) {
  if (data->revision >= 5) {
    // Kept at AES-256: a revision-5 key and values that a reader can open again.
    data->revision = 5;
    data->keyLength = 32;
    data->version = 5;
    data->cryptMethod = 7;
  } else if (data->revision > 3) {
    data->keyLength = std::min(data->keyLength, 16);
    data->version = 4;
  } else if (data->keyLength < 6) {
    // Below revision 4 the key length picks the form: 5 bytes gives R 2 with V 1, while 7 bytes
    // gives R 3 with V 2.
    data->revision = 2;
    data->version = 1;
  } else {
    data->keyLength = std::min(data->keyLength, 16);
    data->revision = 3;
    data->version = 2;
  }
  // A key below 40 bits is not a key.
  data->keyLength = std::max(data->keyLength, 5);
  const bool r5 = data->revision == 5;
  // Clears the two lowest bits and forces the reserved ones on. With perms 0x4, revision 3 gives
  // 0xFFFFF0C4; revision 2 gives 0xFFFFFFC4, as it also forces the bits 0xF00 that later revisions
  // let the caller choose. Must precede the key computations below, which take pValue in.
  data->pValue = (data->perms & ~3u) | (data->revision >= 3 ? 0xFFFFF0C0u : 0xFFFFFFC0u);
  // The RC4 revisions work on 32 padded bytes, revision 5 on a NUL-terminated password that may
  // fill the buffer.
  const size_t kept = r5 ? 256 : 32;
  auto length = [](const ASUns8* buffer) {
    return strnlen(reinterpret_cast<const char*>(buffer), 256);
  };
  if (data->newUserPassword) {
    // A new user password without hasUserPassword means the password is being removed: the buffer
    // is cleared and, before revision 5, becomes pure padding.
    if (!data->hasUserPassword) std::memset(data->userPassword, 0, sizeof data->userPassword);
    if (!r5 && (!data->hasUserPassword || length(data->userPassword) < 32))
      StdPadPassword(data->userPassword, reinterpret_cast<const char*>(data->userPassword),
                     data->hasUserPassword ? length(data->userPassword) : 0);
  } else if (current && current != data) {
    // An unchanged password comes from the current record. When data is that record itself, it is
    // already in place.
    data->hasUserPassword = current->hasUserPassword;
    std::memcpy(data->userPassword, current->userPassword, kept);
  }
  if (data->newOwnerPassword) {
    if (!r5 && data->hasOwnerPassword && length(data->ownerPassword) < 32)
      StdPadPassword(data->ownerPassword, reinterpret_cast<const char*>(data->ownerPassword),
                     length(data->ownerPassword));
  } else if (current && current != data) {
    data->hasOwnerPassword = current->hasOwnerPassword;
    std::memcpy(data->ownerPassword, current->ownerPassword, kept);
  }
  // Without an owner password the user password takes its place, so the user password then opens
  // the file as owner too. The user password must be final by this point.
  if (!data->hasOwnerPassword) std::memcpy(data->ownerPassword, data->userPassword, kept);
  if (r5) {
    StdComputeR5Values(data);
  } else {
    // O comes first because the file key behind U is hashed over O.
    StdComputeOValue(data);
    StdComputeUValue(data, doc);
  }
  // The new passwords are now worked into the values, so a later call must not take them for new
  // again. Cached answers are dropped because the permissions may have changed.
  data->newOwnerPassword = 0;
  data->newUserPassword = 0;
  data->answersCached = 0;
}

void StdDictPutIfDifferent(CosObj dict, ASAtom key, CosObj value) {
  if (SameValue(CosDictGet(dict, key), value)) return;
  CosDictPut(dict, key, value);
}

void StdFillEncryptDict(PDDoc doc, StdSecurityData data, CosObj dict) {
  if (!data) ASRaise(kASErrBadParm);
  // An oldest-form record with the owner bit set moves to revision 3. The revision is set before O
  // is computed, since it selects the algorithm, and the record then goes on to WriteKeys below.
  if (data->revision <= 1 && (data->perms & kStdAuthOwner)) {
    data->revision = 3;
    StdComputeOValue(data);
    for (const char* key : {"Owner", "User", "Perms"}) CosDictRemove(dict, Atom(key));
  }
  if (data->revision <= 1) {
    PutInteger(dict, "R", data->revision);
    PutString(dict, "Owner", data->oValue, 32);
    PutString(dict, "User", data->uValue, 32);
    PutString(dict, "Perms", data->permsBlock, 16);
    return;
  }
  if (data->revision <= 3) {
    WriteKeys(doc, data, dict);
    return;
  }
  ASAtom newName = ASAtomNull;
  ASAtom currentName = ASAtomNull;
  const bool sameHandler = HandlerName(doc->newSecurityHandler, &newName) &&
                           HandlerName(doc->securityHandler, &currentName) &&
                           newName == currentName;
  // Here the user password is still bare padding and the handler stays the same, so the existing
  // entries are left untouched. At revision 4 the file key is hashed from the file identifier, so
  // a changed identifier raises instead.
  if (data->embeddedFilesOnly && sameHandler &&
      std::memcmp(data->userPassword, kStdPasswordPadding, 32) == 0) {
    if (CosDocIDChanged(PDDocGetCosDoc(doc))) ASRaise(kStdErrNeedsAuth);
    return;
  }
  WriteKeys(doc, data, dict);
  CosDoc cosDoc = CosObjGetDoc(dict);
  // Identity leaves ordinary streams and strings unencrypted, so StdCF applies to embedded files
  // alone.
  if (data->embeddedFilesOnly) {
    PutName(dict, "EFF", "StdCF");
    PutName(dict, "StmF", "Identity");
    PutName(dict, "StrF", "Identity");
  } else {
    if (CosObjGetType(Get(dict, "EFF")) == CosName) CosDictRemove(dict, Atom("EFF"));
    PutName(dict, "StmF", "StdCF");
    PutName(dict, "StrF", "StdCF");
  }
  // An absent entry reads back as true, so a true value is expressed by removing the entry.
  if (data->encryptMetadata) {
    if (CosObjGetType(Get(dict, "EncryptMetadata")) == CosBoolean)
      CosDictRemove(dict, Atom("EncryptMetadata"));
  } else {
    CosDictPut(dict, Atom("EncryptMetadata"), CosNewBoolean(cosDoc, 0, 0));
  }
  const char* cfm = data->cryptMethod == 5   ? "AESV1"
                    : data->cryptMethod == 6 ? "AESV2"
                    : data->cryptMethod == 7 ? "AESV3"
                                             : "V2";
  CosObj stdcf = CosNewDict(cosDoc, 0);
  PutName(stdcf, "CFM", cfm);
  PutName(stdcf, "AuthEvent", data->embeddedFilesOnly ? "EFOpen" : "DocOpen");
  // This Length counts bytes, unlike the one WriteKeys puts in the outer dictionary: a 16-byte key
  // gives 16 here and 128 there.
  CosDictPut(stdcf, Atom("Length"), CosNewInteger(cosDoc, 0, data->keyLength));
  CosObj cf = CosNewDict(cosDoc, 0);
  CosDictPut(cf, Atom("StdCF"), stdcf);
  CosDictPut(dict, Atom("CF"), cf);
  // Must follow WriteKeys, which at revision 4 recomputes the docKey handed over here.
  if (data->embeddedFilesOnly) StdSetEmbeddedFilesKey(doc, data, Atom(cfm));
}
