// The document's crypt filter cache: current and pending filters with masked keys, their
// comparisons, and the scope that suspends decryption.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "cos/cos_private.h"

namespace {

// Stores crypt filters by name in a current and a pending map, with their key bytes masked in
// memory. Setting a record masks a clear key, reading one hands back an unmasked copy that the
// caller has to wipe, and comparing brings both keys into the same state first. CryptPreservedData
// takes the current key and default names out of the document for its lifetime and returns them in
// its destructor.
ASAtom Identity() { return ASAtomFromString("Identity"); }

// The masked flag is not compared, so both keys must already be in the same state. Bytes past
// keyLength are ignored: with length 16 only the first 16 count.
bool SameRecord(const CosCryptFilterInfoRec& a, const CosCryptFilterInfoRec& b) {
  if (a.method != b.method || a.keyLength != b.keyLength || a.extra != b.extra) return false;
  const size_t n = static_cast<size_t>(std::clamp(a.keyLength, 0, 32));
  return std::memcmp(a.key, b.key, n) == 0;
}

AS_map<ASAtom, CosCryptFilterInfoRec>& Filters(CosDoc doc, ASBool pending) {
  return pending ? doc->cryptFilters->pending : doc->cryptFilters->current;
}

// Key bytes that masking or unmasking covers for a record's method.
ASUns32 UnmaskLength(const CosCryptFilterInfoRec& rec) {
  // RC4 restarts its key stream on each call, so a key masked over 32 bytes can be unmasked in
  // part: with keyLength 16 the first 16 bytes come out clear and the rest stay masked.
  return rec.method == 3 ? 32 : static_cast<ASUns32>(std::clamp(rec.keyLength, 0, 32));
}

}  // namespace

void CosCryptFilterDataInit(CosCryptFilterInfoRec* rec, ASInt32 method) {
  explicit_bzero(rec, sizeof *rec);
  rec->method = method;
}

// currentStrF copies currentStmF, so the class must declare currentStmF first: members are
// initialized in order of declaration.
CryptFilterDataCacheRec::CryptFilterDataCacheRec()
    : currentStmF(ASAtomFromString("Identity")), currentStrF(currentStmF) {}

CryptFilterDataCacheRec::~CryptFilterDataCacheRec() {
  for (auto& entry : current) explicit_bzero(entry.second.key, sizeof entry.second.key);
  for (auto& entry : pending) explicit_bzero(entry.second.key, sizeof entry.second.key);
}

// A null rec only asks whether the filter exists. For an unknown name the result is 0 and rec is
// left zeroed, with no stale key in it.
ASBool CosDocGetCryptFilterData(CosDoc doc, ASAtom name, CosCryptFilterInfoRec* rec,
                                ASBool pending) {
  auto& filters = Filters(doc, pending);
  auto it = filters.find(name);
  if (it == filters.end()) {
    if (rec) CosCryptFilterDataInit(rec, 0);
    return 0;
  }
  if (!rec) return 1;
  const CosCryptFilterInfoRec& stored = it->second;
  CosCryptFilterDataInit(rec, stored.method);
  rec->keyLength = stored.keyLength;
  rec->extra = stored.extra;
  if (stored.method == 0) {
    rec->keyLength = 0;
    rec->extra = 4;
    return 1;
  }
  std::memcpy(rec->key, stored.key, sizeof rec->key);
  if (stored.masked && stored.keyLength > 0) CosMaskKeyBytes(rec->key, UnmaskLength(stored));
  rec->masked = 0;
  return 1;
}

void CosDocSetCryptFilterData(CosDoc doc, ASAtom name, const CosCryptFilterInfoRec* rec,
                              ASBool pending) {
  if (!rec) ASRaise(kASErrBadParm);
  CosCryptFilterInfoRec copy;
  CosCryptFilterDataInit(&copy, rec->method);
  if (rec->method != 0) {
    copy.keyLength = std::clamp(rec->keyLength, 0, 32);
    copy.extra = rec->extra;
    // Masking is its own inverse: a second pass over a masked key would store it in the clear with
    // the flag set. Only clear keys are masked here, and masked ones are copied as they are.
    if (copy.keyLength > 0 && !rec->masked) {
      std::memcpy(copy.key, rec->key, sizeof copy.key);
      CosMaskKeyBytes(copy.key, sizeof copy.key);
      copy.masked = 1;
    } else if (rec->masked) {
      std::memcpy(copy.key, rec->key, static_cast<size_t>(copy.keyLength));
      copy.masked = 1;
    }
  }
  auto& filters = Filters(doc, pending);
  auto it = filters.find(name);
  if (it != filters.end()) explicit_bzero(it->second.key, sizeof it->second.key);
  filters[name] = copy;
  explicit_bzero(copy.key, sizeof copy.key);
  // Crypt filters belong to version 4 and up, and CosDocCryptFiltersInUse tests the pending method
  // for that.
  if (pending) doc->pendingKey.method = 4;
}

void CosDocSetCryptProcs(CosDoc doc, CosCryptProc decrypt, CosCryptProc encrypt) {
  if (!doc) return;
  doc->cryptFilters->decrypt = decrypt;
  doc->cryptFilters->encrypt = encrypt;
}

ASBool CosDocPendingFilterDiffers(CosDoc doc, ASAtom name, const CosCryptFilterInfoRec* rec) {
  auto& pending = doc->cryptFilters->pending;
  auto it = pending.find(name);
  // Without a pending record the commit leaves the filter alone, so nothing differs.
  if (it == pending.end()) return 0;
  // Records of method 0 are stored without key or length, so there is nothing to compare and they
  // count as different.
  if (it->second.method != rec->method || rec->method == 0) return 1;
  CosCryptFilterInfoRec theirs = it->second;
  if (theirs.masked != rec->masked) {
    // Compare both keys in the state the given record is in.
    if (theirs.masked)
      CosMaskKeyBytes(theirs.key, UnmaskLength(theirs));
    else
      CosMaskKeyBytes(theirs.key, sizeof theirs.key);
    theirs.masked = rec->masked;
  }
  const bool same = SameRecord(theirs, *rec);
  // The copy may have been unmasked above, so it is wiped before the result is returned.
  explicit_bzero(theirs.key, sizeof theirs.key);
  return same ? 0 : 1;
}

ASBool CosDocCryptFilterChanges(CosDoc doc, ASAtom name) {
  auto& current = doc->cryptFilters->current;
  auto it = current.find(name);
  if (it != current.end()) return CosDocPendingFilterDiffers(doc, name, &it->second);
  return doc->cryptFilters->pending.count(name) ? 1 : 0;
}

ASBool CosDocCryptFiltersChanged(CosDoc doc) {
  const CryptFilterDataCacheRec& cache = *doc->cryptFilters;
  // A null pending name means none was set, which is no change.
  if (cache.pendingStmF != ASAtomNull && cache.pendingStmF != cache.currentStmF) return 1;
  if (cache.pendingStrF != ASAtomNull && cache.pendingStrF != cache.currentStrF) return 1;
  for (const auto& entry : cache.current)
    if (CosDocPendingFilterDiffers(doc, entry.first, &entry.second)) return 1;
  return 0;
}

CryptPreservedData::CryptPreservedData(CosDoc doc, ASBool preserve)
    : doc_(doc), preserve_(preserve) {
  if (!preserve_) return;
  key_ = doc->currentKey.bytes;
  keyLength_ = doc->currentKey.length;
  method_ = doc->currentKey.method;
  stmF_ = doc->cryptFilters->currentStmF;
  strF_ = doc->cryptFilters->currentStrF;
  // The key bytes now belong to this object. Were the pointer left in the document, a key set
  // meanwhile would free them. Method 0 also makes CosDocGetObjKey return an empty key.
  doc->currentKey = {nullptr, 0, 0};
  doc->cryptFilters->currentStmF = Identity();
  doc->cryptFilters->currentStrF = Identity();
}

CryptPreservedData::~CryptPreservedData() {
  // The document must still be alive here, and nested scopes must end innermost first; otherwise
  // the inner one erases the key the outer one has just restored.
  if (!preserve_) return;
  // A key set meanwhile gives way to the one saved.
  CosCryptKeyErase(&doc_->currentKey);
  doc_->currentKey = {key_, keyLength_, method_};
  doc_->cryptFilters->currentStmF = stmF_;
  doc_->cryptFilters->currentStrF = strF_;
}
