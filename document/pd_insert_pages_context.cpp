// The working record of a page insertion: its tables, their hash and equality rules, and its
// release on every path.
#include <cstring>

#include "document/pd_insert_pages_private.h"
#include "document/pd_page_copy.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

// Builds and frees the tables that one insertion shares between page copy and merges. Most are
// keyed by Cos objects, with values that are either copies or small set marks; the ID tables are
// keyed by strings whose bytes they own. The hash and equality functions are handed to
// ASHashTableNew in pairs and must agree: keys that compare equal have to land in the same bucket.
// Destroy also serves as the cleanup for a construction that broke off.
ASUns16 ObjHash(const void* key, ASUns16, ASUns16 buckets) {
  return static_cast<ASUns16>(CosObjHash(*static_cast<const CosObj*>(key)) % buckets);
}

ASInt32 ObjEqual(const void* key, const void* stored, ASUns16) {
  return CosObjHashKeyEqual(*static_cast<const CosObj*>(key), *static_cast<const CosObj*>(stored))
             ? 1
             : 0;
}

// Hashes the holder alone, so references held by the same object share a bucket and PendingEqual
// tells them apart by index and key. That stays consistent, since equal keys have equal holders.
ASUns16 PendingHash(const void* key, ASUns16, ASUns16 buckets) {
  return static_cast<ASUns16>(CosObjHash(static_cast<const PDPendingRefKey*>(key)->holder) %
                              buckets);
}

ASInt32 PendingEqual(const void* key, const void* stored, ASUns16) {
  const auto* a = static_cast<const PDPendingRefKey*>(key);
  const auto* b = static_cast<const PDPendingRefKey*>(stored);
  return a->index == b->index && CosObjEqual(a->key, b->key) && CosObjEqual(a->holder, b->holder)
             ? 1
             : 0;
}

ASUns16 StringHash(const void* key, ASUns16, ASUns16 buckets) {
  const auto* s = static_cast<const PDInsertString*>(key);
  return InsertPagesStringHash(s->bytes, s->length, buckets);
}

ASInt32 StringEqual(const void* key, const void* stored, ASUns16) {
  const auto* a = static_cast<const PDInsertString*>(key);
  const auto* b = static_cast<const PDInsertString*>(stored);
  if (a->length != b->length) return 0;
  // Two empty strings are equal without looking at their bytes, which may then be null.
  return a->length == 0 || std::memcmp(a->bytes, b->bytes, static_cast<size_t>(a->length)) == 0;
}

ASInt32 FreeStrings(void*, void* key, void* value) {
  ASFree(static_cast<PDInsertString*>(key)->bytes);
  if (value) ASFree(static_cast<PDInsertString*>(value)->bytes);
  return 1;
}

// For idSet, whose values are 16-bit marks: FreeStrings would read such a mark as a PDInsertString
// and free a meaningless pointer.
ASInt32 FreeKeyStrings(void*, void* key, void*) {
  ASFree(static_cast<PDInsertString*>(key)->bytes);
  return 1;
}

ASHashTable* ObjTable(ASUns16 valueSize) {
  return ASHashTableNew(kInsertPagesBuckets, sizeof(CosObj), valueSize, ObjHash, ObjEqual);
}

}  // namespace

ASUns16 InsertPagesStringHash(const ASUns8* bytes, ASInt32 length, ASUns16 buckets) {
  ASUns32 value = 0;
  for (ASInt32 remaining = length; remaining > 0; --remaining) {
    const ASUns8 byte = bytes[length - remaining];
    // Bytes are added or multiplied by their distance from the end; a zero is always added, as
    // multiplying would wipe out the value so far. For 5, 6, 7, 8 the steps give 5, 30, 210 and
    // 218, so bucket 218 of 523. Overflow wraps harmlessly in unsigned arithmetic, and an empty
    // string gives bucket 0.
    if ((remaining & 2) != 0 && byte != 0)
      value *= byte;
    else
      value += byte;
  }
  return static_cast<ASUns16>(value % buckets);
}

InsertPagesContext* InsertPagesContextNew(PDDoc target) {
  // The zero fill matters for the catch below: tables not made yet are null when Destroy runs.
  auto* context = static_cast<InsertPagesContext*>(ASCallocOrRaise(1, sizeof(InsertPagesContext)));
  try {
    context->target = target;
    context->outlineItem = CosNewNull();
    context->threadsArray = CosNewNull();
    context->count = kInsertPagesUnset;
    context->insertAfter = kInsertPagesUnset;
    context->firstSourcePage = kInsertPagesUnset;
    context->outlineSE = ObjTable(sizeof(CosObj));
    context->structMap = ObjTable(sizeof(CosObj));
    context->structVisited = ObjTable(sizeof(ASUns16));
    context->objrTargets = ObjTable(sizeof(ASUns16));
    context->objectMap = ObjTable(sizeof(CosObj));
    context->pendingRefs = ASHashTableNew(kInsertPagesBuckets, sizeof(PDPendingRefKey),
                                          sizeof(PDPendingRef), PendingHash, PendingEqual);
    context->roleRenames =
        ASHashTableNew(kInsertPagesBuckets, sizeof(ASAtom), sizeof(ASAtom), nullptr, nullptr);
    context->classRenames =
        ASHashTableNew(kInsertPagesBuckets, sizeof(ASAtom), sizeof(ASAtom), nullptr, nullptr);
    context->idMap = ASHashTableNew(kInsertPagesBuckets, sizeof(PDInsertString),
                                    sizeof(PDInsertString), StringHash, StringEqual);
    context->idSet = ASHashTableNew(kInsertPagesBuckets, sizeof(PDInsertString), sizeof(ASUns16),
                                    StringHash, StringEqual);
  } catch (...) {
    InsertPagesContextDestroy(context);
    throw;
  }
  return context;
}

void InsertPagesContextDestroy(InsertPagesContext* context) {
  if (!context) return;
  PDInsertDestRenamesDestroy(context->destRenames);
  // The tables store just the pointers to the bytes, so the strings must be freed while the
  // entries can still be enumerated.
  if (context->idMap) ASHashTableEnum(context->idMap, FreeStrings, nullptr);
  if (context->idSet) ASHashTableEnum(context->idSet, FreeKeyStrings, nullptr);
  for (ASHashTable* table :
       {context->outlineSE, context->structMap, context->structVisited, context->objrTargets,
        context->objectMap, context->pendingRefs, context->roleRenames, context->classRenames,
        context->idMap, context->idSet})
    ASHashTableDestroy(table);
  ASFree(context);
}

CosObj InsertPagesMapGet(InsertPagesContext* context, CosObj source) {
  const auto* copy = static_cast<const CosObj*>(ASHashTableFind(context->objectMap, &source));
  return copy ? *copy : CosNewNull();
}

void InsertPagesMapPut(InsertPagesContext* context, CosObj source, CosObj copy) {
  // The first copy wins, so references already pointed at it stay in step with later lookups.
  if (!ASHashTableFind(context->objectMap, &source))
    ASHashTableAdd(context->objectMap, &source, &copy);
}
