// The document's key sets as the security layer sets them: the current key with the catalog read
// again under it, the default crypt filter names of either set, and the commit after a save.
#include <cstring>

#include "cos/cos_crypt.h"

// Keeps what a CosDoc holds about its encryption: the key in use, the handler's own bytes, and the
// default filter names of a current and a pending set. Setters with newSet true fill the pending
// set, and the commit moves its names and filter records over the current ones. Here the new key
// goes in before the catalog is dropped, so the next read decrypts under it. The dirty flag is put
// back on success and on failure alike, since a change of key is no edit.
void CosDocSetCryptKeyAndRoot(CosDoc doc, ASInt32 version, const ASUns8* key, ASInt32 length) {
  const ASBool dirty = CosDocIsDirty(doc);
  try {
    ASExceptionScope scope;
    CosDocSetCryptKey(doc, version, key, length);
    CosDocForgetEncryptedCatalog(doc);
  } catch (...) {
    const ASErrorCode code = ASErrorFromCurrentException();
    CosDocSetDirty(doc, dirty);
    ASRaise(code);
  }
  CosDocSetDirty(doc, dirty);
}

void CosDocFreeSecurityHandlerInfo(CosDoc doc) {
  if (doc->securityHandlerData) {
    explicit_bzero(doc->securityHandlerData, doc->securityHandlerDataWord);
    ASFree(doc->securityHandlerData);
  }
  doc->securityHandlerData = nullptr;
  doc->securityHandlerDataWord = 0;
}

void CosDocSetSecurityHandlerInfo(CosDoc doc, const CosSecurityHandlerInfo* info, ASUns32 number) {
  // Releasing first means that every early return below leaves no bytes of an earlier handler.
  // info->bytes must therefore not point into the document's own buffer.
  CosDocFreeSecurityHandlerInfo(doc);
  doc->securityHandlerWord = number;
  doc->securityHandler = info ? info->name : ASAtomNull;
  if (!info || !info->bytes || info->length <= 0) return;
  // Without memory the document simply has no material; the handler's own checks then fail.
  void* copy = ASMalloc(static_cast<ASSize>(info->length));
  if (!copy) return;
  std::memcpy(copy, info->bytes, static_cast<size_t>(info->length));
  doc->securityHandlerData = copy;
  doc->securityHandlerDataWord = static_cast<ASUns32>(info->length);
}

void CosDocFreeCryptKey(CosDoc doc) {
  // The method outlives the key bytes, so CosDocGetCryptFilterNames still reports the version
  // afterwards.
  const ASInt32 method = doc->currentKey.method;
  CosCryptKeyErase(&doc->currentKey);
  doc->currentKey.method = method;
}

void CosDocSetCryptFilterNames(CosDoc doc, ASAtom streamFilter, ASAtom stringFilter,
                               ASInt32 version, ASBool newSet) {
  CryptFilterDataCacheRec& cache = *doc->cryptFilters;
  if (newSet) {
    cache.pendingStmF = streamFilter;
    cache.pendingStrF = stringFilter;
    // This is the field a pending CosDocSetCryptFilterData sets to 4, so the later of the two
    // calls decides the version.
    doc->pendingKey.method = version;
  } else {
    cache.currentStmF = streamFilter;
    cache.currentStrF = stringFilter;
    doc->currentKey.method = version;
  }
}

void CosDocGetCryptFilterNames(CosDoc doc, ASAtom* streamFilter, ASAtom* stringFilter,
                               ASInt32* version, ASBool newSet) {
  const CryptFilterDataCacheRec& cache = *doc->cryptFilters;
  if (streamFilter) *streamFilter = newSet ? cache.pendingStmF : cache.currentStmF;
  if (stringFilter) *stringFilter = newSet ? cache.pendingStrF : cache.currentStrF;
  if (version) *version = newSet ? doc->pendingKey.method : doc->currentKey.method;
}

void CosDocCommitCryptFilters(CosDoc doc) {
  CryptFilterDataCacheRec& cache = *doc->cryptFilters;
  const ASAtom identity = ASAtomFromString("Identity");
  // A pending name left null commits as Identity; it does not keep the old current name.
  cache.currentStmF = cache.pendingStmF == ASAtomNull ? identity : cache.pendingStmF;
  cache.currentStrF = cache.pendingStrF == ASAtomNull ? identity : cache.pendingStrF;
  cache.pendingStmF = cache.pendingStrF = ASAtomNull;
  // Pending records replace current ones of the same name, and current filters without a pending
  // twin stay. Neither key record of the document is touched here.
  for (auto& [name, rec] : cache.pending) {
    auto it = cache.current.find(name);
    if (it != cache.current.end()) explicit_bzero(it->second.key, sizeof it->second.key);
    cache.current[name] = rec;
    // Clearing the map frees its records without wiping them, so the key goes first.
    explicit_bzero(rec.key, sizeof rec.key);
  }
  cache.pending.clear();
}

ASBool CosDocFirstIDChanged(CosDoc doc) { return CosDocIDChanged(doc); }
