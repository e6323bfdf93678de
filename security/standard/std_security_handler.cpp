// The standard handler's record: its procedure slots over the document's security data, and its
// crypt-filter extension.
#include <algorithm>
#include <cstring>
#include <new>

#include "document/pd_doc.h"
#include "security/standard/std_security_private.h"

namespace {

// Adapts the procedure slots of a security handler record to the standard handler's functions.
// Requests and writes go through StdDataInUse, which prefers the data set for the next save and
// falls back to the current data, while decryption asks for the current data first. Since a
// document may carry another handler's data, the lookups compare the handler name before they cast
// the pointer. The record and its crypt-filter extension are made, linked and freed as one block.
ASAtom StandardAtom() { return ASAtomFromString("Standard"); }
ASAtom StdCFAtom() { return ASAtomFromString("StdCF"); }

bool IsStandard(void* entry) {
  return entry && static_cast<PDSecurityHandlerEntryRec*>(entry)->name == StandardAtom();
}

// The name is checked before the cast because newSecurityData belongs to whichever handler is set
// and may have another layout.
StdSecurityData NewData(PDDoc doc) {
  return IsStandard(doc->newSecurityHandler) ? static_cast<StdSecurityData>(doc->newSecurityData)
                                             : nullptr;
}

// A flat copy is enough because the record holds no pointers. A null source gives a zeroed record.
StdSecurityData CopyData(StdSecurityData from) {
  StdSecurityData copy = StdSecurityDataNew();
  if (from) std::memcpy(copy, from, sizeof *copy);
  return copy;
}

ASUns32 Authorize(PDDoc doc, void* password, ASInt32 wanted) {
  StdSecurityData data = static_cast<StdSecurityData>(doc->newSecurityData);
  ASUns32 answer = StdAuthorize(data, static_cast<const char*>(password), doc, wanted);
  if (data && (data->revision == 4 || data->revision == 5)) answer |= 0xF00;
  return answer;
}

void* NewSecurityData(PDDoc doc, CosObj encrypt) {
  return StdSecurityDataFromEncryptDict(doc, encrypt);
}

// Passing the current data lets the prepare step carry over passwords the caller did not change.
void Validate(PDDoc doc, void* data) {
  StdSecurityDataPrepare(doc, static_cast<StdSecurityData>(data), StdCurrentData(doc));
}

// Returns 1 with a prepared copy that passes to the caller, or 0 when there is no place for it or
// no current standard data. The current record stays unchanged, and the copy is freed if preparing
// raises.
ASBool Update(PDDoc doc, void*, void** out) {
  StdSecurityData current = StdCurrentData(doc);
  if (!out) return 0;
  *out = nullptr;
  if (!current) return 0;
  StdSecurityData copy = CopyData(current);
  try {
    // The prepare step derives pValue from perms, so the existing permissions are put there first.
    copy->perms = current->pValue;
    // Must be decided before the prepare step, which turns an oldest-form record with its 5-byte
    // key into revision 2.
    const bool emptyOldestUser = copy->revision <= 1 && copy->hasUserPassword &&
                                 std::memcmp(copy->userPassword, kStdPasswordPadding, 32) == 0;
    StdSecurityDataPrepare(doc, copy, current);
    // The copy is handed out in this case too; its empty user password needs none.
    if (emptyOldestUser) copy->hasUserPassword = 0;
  } catch (...) {
    StdSecurityDataFree(copy);
    throw;
  }
  *out = copy;
  return 1;
}

// Hands out a heap copy of the key, not a pointer into the record. The method it reports is the
// version field, not cryptMethod. Without data the key is null and the length 0, but the method is
// left as it was.
void GetDocKeyAndMethod(PDDoc doc, ASUns8** key, ASInt32* length, ASInt32* method) {
  StdSecurityData data = StdDataInUse(doc);
  if (key) *key = nullptr;
  if (length) *length = 0;
  if (!data || !key) return;
  const ASInt32 n = std::min<ASInt32>(std::max(data->keyLength, 0), 32);
  // A key of no bytes still allocates one byte, so the caller gets a real pointer with length 0.
  auto* copy = static_cast<ASUns8*>(ASMallocOrRaise(static_cast<ASSize>(n > 0 ? n : 1)));
  std::memcpy(copy, data->docKey, static_cast<size_t>(n));
  *key = copy;
  if (length) *length = n;
  if (method) *method = data->version;
}

void GetDocKey(PDDoc doc, ASUns8** key, ASInt32* length) {
  GetDocKeyAndMethod(doc, key, length, nullptr);
}

void FillEncryptDict(PDDoc doc, CosObj encrypt) {
  StdFillEncryptDict(doc, StdDataInUse(doc), encrypt);
}

void FreeData(PDDoc, void* data) { StdSecurityDataFree(static_cast<StdSecurityData>(data)); }

ASBool IsMetadataEncrypted(PDDoc doc) {
  StdSecurityData data = StdDataInUse(doc);
  // The flag counts from version 4 on; older records and documents without standard data answer 1.
  return !data || data->version < 4 || data->encryptMetadata ? 1 : 0;
}

// A source without new standard data still yields a record, zeroed, and the answer is still 1. If
// the caller gives no place for the copy, it is freed at once.
ASBool CopySecurityData(PDDoc, CosObj, PDDoc source, CosObj, void** out) {
  StdSecurityData copy = CopyData(source ? NewData(source) : nullptr);
  if (out)
    *out = copy;
  else
    StdSecurityDataFree(copy);
  return 1;
}

// ---- Extension ----

ASBool DefineCryptFilter(CosDoc cosDoc, ASAtom name) {
  if (name != StdCFAtom()) return 0;
  PDDoc doc = PDDocFromCosDoc(cosDoc);
  // The filter is defined only once the document grants its open permission.
  return doc && PDDocPermRequest(doc, kPermObjDocument, kPermOpOpen, nullptr) == kPermGranted ? 1
                                                                                              : 0;
}

// Returns the key length and points key into the record itself, so the pointer holds only while
// that record lives and must not be freed.
ASInt32 GetCryptFilterKey(CosDoc cosDoc, ASAtom name, ASBool encrypt, const ASUns8** key) {
  if (key) *key = nullptr;
  PDDoc doc = PDDocFromCosDoc(cosDoc);
  if (name != StdCFAtom() || !doc || !key) return 0;
  // Encryption takes the key of the coming save; decryption takes the current one, under which the
  // existing content was encrypted.
  StdSecurityData data = encrypt ? StdDataInUse(doc) : StdCurrentData(doc);
  if (!data) data = NewData(doc);
  if (!data) return 0;
  *key = data->docKey;
  return data->keyLength;
}

// Clears the view and ignores the key and the other arguments.
void UseBuiltInStreams(ASAtom, CosDoc, PDCryptStmViewRec* view, void*, void*, void*, ASInt32) {
  if (view) *view = PDCryptStmViewRec{};
}

}  // namespace

StdSecurityData StdCurrentData(PDDoc doc) {
  return doc && IsStandard(doc->securityHandler) ? static_cast<StdSecurityData>(doc->securityData)
                                                 : nullptr;
}

StdSecurityData StdDataInUse(PDDoc doc) {
  if (!doc) return nullptr;
  // NewData is null both for another handler and for a standard one without data yet; in either
  // case the current data answers.
  if (StdSecurityData data = NewData(doc)) return data;
  return StdCurrentData(doc);
}

// The record must stay the first member: PDSecurityHandlerRecFree casts its address back to this
// block.
struct StdHandlerRecords {
  PDSecurityHandlerRec record;
  PDSecurityHandlerExtRec ext;
};

void* PDSecurityHandlerRecNew() {
  void* block = ASCallocOrRaise(1, sizeof(StdHandlerRecords));
  auto* both = new (block) StdHandlerRecords{};
  PDSecurityHandlerRec& r = both->record;
  r.size = sizeof(PDSecurityHandlerRec);
  r.authorize = Authorize;
  r.newSecurityDataFromEncryptDict = NewSecurityData;
  r.validateSecurityData = Validate;
  r.updateSecurityData = Update;
  r.getDocKey = GetDocKey;
  r.fillEncryptDict = FillEncryptDict;
  // Filled so that the passwords and keys in the data are wiped when it is freed.
  r.freeSecurityData = FreeData;
  r.getDocKeyAndMethod = GetDocKeyAndMethod;
  r.requestPermission = StdRequestPermission;
  // Points into the same block, so the extension must not be freed on its own and ends with the
  // record.
  r.ext = &both->ext;
  r.getPermissionTable = StdGetPermissionTable;
  r.isMetadataEncrypted = IsMetadataEncrypted;
  r.copySecurityData = reinterpret_cast<void*>(CopySecurityData);
  PDSecurityHandlerExtRec& e = both->ext;
  e.size = sizeof(PDSecurityHandlerExtRec);
  e.defineCryptFilter = DefineCryptFilter;
  e.getCryptFilterKey = GetCryptFilterKey;
  e.openDecryptStream = UseBuiltInStreams;
  return &both->record;
}

void PDSecurityHandlerRecFree(void* record) {
  if (!record) return;
  // The extension lives in the same block, right after the record.
  ASFree(reinterpret_cast<StdHandlerRecords*>(record));
}

void StdSetEmbeddedFilesKey(PDDoc doc, StdSecurityData data, ASAtom method) {
  // Setting a crypt filter asks for change security, which this save is entitled to.
  PermCacheSet(doc, kPermObjDocument, kPermOpSecure, 1);
  // The grant set above must not outlive this call, so it is withdrawn both after success and
  // before an exception passes on.
  try {
    PDDocSetCryptFilterMethod(doc, StdCFAtom(), method);
    PDDocSetCryptFilterKey(doc, StdCFAtom(), data->docKey, data->keyLength);
  } catch (...) {
    PermCacheSet(doc, kPermObjDocument, kPermOpSecure, 0);
    throw;
  }
  PermCacheSet(doc, kPermObjDocument, kPermOpSecure, 0);
}
