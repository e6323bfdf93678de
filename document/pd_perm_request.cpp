// Permission requests: the security handler, the Perms handlers and the per-document caches
// decide one (object type, operation) pair, with fallbacks for pairs the handler does not know.
#include <cstring>

#include "cos/cos_private.h"  // the current crypt-filter key set, for documents with crypt filters
#include "document/pd_doc.h"
#include "document/pd_perm.h"

namespace {

// Decides one permission pair by consulting a per-document cache, the Perms handlers and the
// security handler, and remembers most outcomes. PDDocPermRequest asks the Perms handlers first
// and uses the first cache; PDDocPermRequestWithoutRights asks the security handler first and uses
// the second. In both, a refusal by one party ends the request before the other is asked.
// SecurityAnswer can lead to PDDocPermFallback, which requests other pairs; this recursion ends
// because only the embedded-file branch does so, and it requests pairs of other object types.
ASAtom Atom(const char* name) { return ASAtomFromString(name); }

bool Granted(PDDoc doc, ASInt32 type, ASInt32 op, void* data) {
  return PDDocPermRequest(doc, type, op, data) == kPermGranted;
}

// Handler answers outside the known set are taken as refusals, never as grants.
ASInt16 KnownAnswer(ASInt16 answer) {
  // Relies on kPermDenied and kPermDeniedFinal being the lowest and highest known answers; a new
  // code outside them would become a refusal.
  return answer >= kPermDenied && answer <= kPermDeniedFinal ? answer : kPermDenied;
}

// The security handler's answer with the fallback for pairs it does not know.
ASInt16 SecurityAnswer(PDDoc doc, ASInt32 type, ASInt32 op, void* data) {
  ASInt16 answer = KnownAnswer(PDDocHandlerPermRequest(doc, type, op, data));
  if (answer == kPermBadObjectType || answer == kPermBadOperation || answer == kPermNotApplicable)
    answer = PDDocPermFallback(doc, type, op, data);
  return answer;
}

using CacheLookup = ASBool (*)(PDDoc, ASInt32, ASInt32, ASInt16*);
using CacheSet = ASInt16 (*)(PDDoc, ASInt32, ASInt32, ASBool);

// Step 3 of a request: true when the cache answers.
bool FromCache(PDDoc doc, CacheLookup lookup, ASInt32 type, ASInt32 op, void* data,
               ASInt16* answer) {
  ASInt16 cached = kPermDenied;
  if (lookup(doc, type, op, &cached)) {
    *answer = cached;
    // A cached grant stands, but a cached refusal is final only without `data`: with it the
    // request goes on, since the handlers may now decide otherwise.
    return cached == kPermGranted || !data;
  }
  *answer = cached;
  // An invalid pair ends the request with its own code, while kPermDenied here means undecided.
  return cached != kPermDenied;
}

ASInt16 Denied(PDDoc doc, CacheSet set, ASInt32 type, ASInt32 op) {
  // A refusal of every operation says nothing about any single one.
  if (op != kPermOpAll) set(doc, type, op, 0);
  return kPermDenied;
}

ASInt16 Store(PDDoc doc, CacheSet set, ASInt32 type, ASInt32 op, ASInt16 combined) {
  // Codes other than a grant become a plain refusal, so the caller and the cache get the same yes
  // or no.
  const ASInt16 result = combined == kPermGranted ? kPermGranted : kPermDenied;
  set(doc, type, op, result == kPermGranted);
  return result;
}

}  // namespace

// Zero means a handler is set but the key is not at hand; requests then go straight to the
// security handler, past the cache lookup and the Perms handlers. With V below 4, or not an
// integer, the document key decides. From 4 on it is the filter named by StrF, and a missing name
// or Identity needs no key.
ASBool PDDocUsesPermCache(PDDoc doc) {
  if (!doc->securityHandler) return 1;
  const CosObj encrypt = CosDocGetEncryptDict(doc->cosDoc);
  if (CosObjGetType(encrypt) != CosDict) return 1;
  const CosObj v = CosDictGet(encrypt, Atom("V"));
  const ASInt32 version = CosObjGetType(v) == CosInteger ? CosIntegerValue(v) : 0;
  if (version < 4) return CosDocHasCryptKey(doc->cosDoc);
  const CosObj strF = CosDictGet(encrypt, Atom("StrF"));
  if (CosObjGetType(strF) != CosName || CosNameValue(strF) == Atom("Identity")) return 1;
  CosCryptFilterInfoRec filter{};
  // A raise while the filter is fetched counts as having no usable key.
  const ASErrorCode code = ASCatchToCode([&] {
    if (!CosDocGetCryptFilterData(doc->cosDoc, CosNameValue(strF), &filter, 0))
      filter.keyLength = 0;
  });
  const bool usable = code == 0 && filter.keyLength > 0;
  // Clears the key bytes from the stack; unlike a plain memset, this call is not optimised away.
  explicit_bzero(filter.key, sizeof filter.key);
  return usable;
}

// No handler, or one with neither slot, means no restriction. requestPermission takes precedence
// over the old-style authorize, and its answer comes back unfiltered, so callers compare it with
// kPermGranted or pass it through KnownAnswer.
ASInt16 PDDocHandlerPermRequest(PDDoc doc, ASInt32 objType, ASInt32 operation, void* data) {
  PDSecurityHandlerRec* handler = PDDocGetSecurityHandlerRec(doc);
  if (!handler) return kPermGranted;
  if (PD_SEC_SLOT(handler, requestPermission))
    return handler->requestPermission(doc, objType, operation, data);
  if (PD_SEC_SLOT(handler, authorize))
    return PermRequestThroughHandler(doc, objType, operation, handler, 1, data);
  return kPermGranted;
}

ASInt16 PDDocPermRequest(PDDoc doc, ASInt32 objType, ASInt32 operation, void* data) {
  if (!doc) return kPermGranted;
  if (!PDDocUsesPermCache(doc))
    return PDDocHandlerPermRequest(doc, objType, operation, data) == kPermGranted ? kPermGranted
                                                                                  : kPermDenied;
  ASInt16 answer = kPermDenied;
  if (FromCache(doc, PDDocPermCacheLookup, objType, operation, data, &answer)) return answer;
  const ASInt16 handlers = KnownAnswer(PDDocAskPermHandlers(doc, objType, operation));
  if (handlers == kPermDenied) return Denied(doc, PermCacheSet, objType, operation);
  // A final refusal is not cached, so the next request asks again.
  if (handlers == kPermDeniedFinal) return kPermDenied;
  const ASInt16 security = SecurityAnswer(doc, objType, operation, data);
  if (security == kPermDenied) return Denied(doc, PermCacheSet, objType, operation);
  // This refusal keeps its code, so callers should test for kPermGranted rather than for
  // kPermDenied.
  if (security == kPermDeniedFinal) return security;
  return Store(doc, PermCacheSet, objType, operation, PermResultCombine(handlers, security));
}

ASInt16 PDDocPermRequestWithoutRights(PDDoc doc, ASInt32 objType, ASInt32 operation, void* data) {
  if (!doc) return kPermGranted;
  if (!PDDocUsesPermCache(doc))
    return PDDocHandlerPermRequest(doc, objType, operation, data) == kPermGranted ? kPermGranted
                                                                                  : kPermDenied;
  ASInt16 answer = kPermDenied;
  if (FromCache(doc, PDDocPermCacheLookupWithoutRights, objType, operation, data, &answer))
    return answer;
  const ASInt16 security = SecurityAnswer(doc, objType, operation, data);
  if (security == kPermDenied) return Denied(doc, PermCacheSetWithoutRights, objType, operation);
  if (security == kPermDeniedFinal) return security;
  const ASInt16 handlers = KnownAnswer(PDDocAskPermHandlersNoUR(doc, objType, operation));
  if (handlers == kPermDenied) return Denied(doc, PermCacheSetWithoutRights, objType, operation);
  if (handlers == kPermDeniedFinal) return kPermDenied;
  return Store(doc, PermCacheSetWithoutRights, objType, operation,
               PermResultCombine(handlers, security));
}

// Derives an answer from related rights when the security handler does not know the pair. What no
// rule covers is refused.
ASInt16 PDDocPermFallback(PDDoc doc, ASInt32 objType, ASInt32 operation, void* data) {
  if (objType > kPermObjEmbeddedFile || operation > 28) return kPermDenied;
  if (objType == kPermObjEmbeddedFile) {
    switch (operation) {
      case kPermOpAll:
        // Create is derived by a direct call, without asking the handler or the cache about it.
        return PDDocPermFallback(doc, objType, kPermOpCreate, data) == kPermGranted &&
                       Granted(doc, kPermObjDocument, kPermOpExport, data)
                   ? kPermGranted
                   : kPermDenied;
      case kPermOpCreate:
      case kPermOpDelete:
      case kPermOpModify:
      case kPermOpImport:
      case kPermOpAny:
        if (Granted(doc, kPermObjAnnot, kPermOpCreate, data) &&
            Granted(doc, kPermObjAnnot, kPermOpDelete, data) &&
            Granted(doc, kPermObjAnnot, kPermOpModify, data))
          return kPermGranted;
        // The second way to qualify: without all three annotation rights, the document and page
        // rights must all be granted together.
        if (Granted(doc, kPermObjDocument, kPermOpModify, data) &&
            Granted(doc, kPermObjDocument, kPermOpImport, data) &&
            Granted(doc, kPermObjPage, kPermOpCreate, data) &&
            Granted(doc, kPermObjPage, kPermOpDelete, data) &&
            Granted(doc, kPermObjPage, kPermOpModify, data) && Granted(doc, kPermObjPage, 16, data))
          return kPermGranted;
        // Filling in form or signature fields is enough for Modify and Any, but not for Create,
        // Delete or Import.
        if ((operation == kPermOpModify || operation == kPermOpAny) &&
            (Granted(doc, kPermObjFormField, kPermOpFillIn, data) ||
             Granted(doc, kPermObjSignature, kPermOpFillIn, data)))
          return kPermGranted;
        // Export is itself an operation on embedded files, so it alone can satisfy Any.
        if (operation == kPermOpAny)
          return PDDocPermRequest(doc, kPermObjDocument, kPermOpExport, data);
        return kPermDenied;
      case kPermOpExport:
        return PDDocPermRequest(doc, kPermObjDocument, kPermOpExport, data);
      default:
        return kPermDenied;
    }
  }
  if (objType == kPermObjFormField && (operation == kPermOpOnline || operation == 28))
    return kPermGranted;
  if (objType == kPermObjAnnot && (operation == kPermOpOnline || operation == 27))
    return kPermGranted;
  return kPermDenied;
}

ASBool PDDocAnyChangeAllowed(PDDoc doc) {
  static constexpr ASInt32 kPairs[][2] = {
      {2, 2},  {2, 3}, {2, 4}, {2, 13}, {2, 14}, {2, 16}, {2, 17}, {2, 18}, {1, 9},  {1, 4},
      {1, 20}, {3, 2}, {3, 3}, {3, 4},  {3, 20}, {4, 2},  {4, 3},  {4, 4},  {5, 2},  {5, 3},
      {5, 4},  {6, 2}, {6, 3}, {6, 4},  {6, 20}, {7, 2},  {7, 3},  {7, 4},  {7, 12}, {7, 20},
      {7, 25}, {8, 2}, {8, 3}, {8, 4},  {8, 12}, {9, 2},  {9, 3},  {9, 20}, {9, 4}};
  // Stops at the first grant, so the order of kPairs sets how many requests are made. Passing null
  // data lets cached refusals stand without asking again.
  for (const auto& pair : kPairs)
    if (Granted(doc, pair[0], pair[1], nullptr)) return 1;
  return 0;
}

ASBool PDDocDefaultAuthProc(PDDoc doc) {
  // With null data the handler gets nothing to authorise with, and a cached refusal is final.
  return Granted(doc, kPermObjDocument, kPermOpOpen, nullptr);
}
