// The two-way cache between Cos objects and editable objects, per document record; the font
// usage of a document's writes; the graphic-state dictionaries held for the writer.
#include <cstring>

#include "editing/pde_doc_records.h"
#include "editing/pde_private.h"
#include "editing/pde_resource_ops.h"
#include "support/core/as_containers.h"

namespace {

// Pairs Cos objects with the editable objects made for them, in two maps held by each document's
// record, and stores what the writer needs per document: codes used by fonts, held graphic states
// and line-free dictionary copies. The document is usually found from the Cos object itself, so a
// direct scalar, or an object whose document has no cache, is simply not cached. An add that fails
// halfway is undone, which keeps the two directions in step. The maps take no references, so an
// object must be forgotten here before it is freed; the held list does take them.
constexpr ASUns16 kCacheBuckets = 523;
constexpr ASUns16 kFontBuckets = 37;

// Must agree with CosKeyEqual: two keys that compare equal have to land in the same bucket, or a
// find would miss a stored entry.
ASUns16 CosKeyHash(const void* key, ASUns16, ASUns16 buckets) {
  return static_cast<ASUns16>(CosObjHashBucket(*static_cast<const CosObj*>(key), buckets));
}
// A composite is known by its record and the record's generation, which a purge that frees the
// record changes and never gives back (the object layer retires a record before its generation
// wraps): an entry whose object was purged matches no handle of the object now in its record,
// and two stale handles of one record never match each other (both read as null).
ASInt32 CosKeyEqual(const void* key, const void* stored, ASUns16) {
  const CosObj& a = *static_cast<const CosObj*>(key);
  const CosObj& b = *static_cast<const CosObj*>(stored);
  // A direct scalar has no record whose generation could be compared, so it is matched through the
  // hash key comparison instead.
  if (CosObjIsDirectScalar(a) || CosObjIsDirectScalar(b)) return CosObjHashKeyEqual(a, b);
  return a.value == b.value && a.indirect == b.indirect && a.generation == b.generation;
}

PDEObjectCacheRecord* CacheOf(CosDoc doc) {
  if (!doc) return nullptr;
  return PDEDocRecordGetCache(PDEDocRegistryFind(doc));
}

// Each usage entry owns its table of codes, so those go first; destroying the outer table first
// would lose the pointers to them.
void FreeFontUsage(ASHashTable* fontUsage) {
  if (!fontUsage) return;
  ASHashTableEnum(
      fontUsage,
      [](void*, void*, void* value) -> ASInt32 {
        ASHashTableDestroy(static_cast<PDEFontUsage*>(value)->codes);
        return 1;
      },
      nullptr);
  ASHashTableDestroy(fontUsage);
}

void FreeMaps(PDEObjectCacheRecord* cache) {
  ASHashTableDestroy(cache->objToCos);
  ASHashTableDestroy(cache->cosToObj);
  FreeFontUsage(cache->fontUsage);
  // Leaves the record itself usable, which PDEObjectCacheRecordRenew relies on when it puts new
  // maps in.
  cache->objToCos = cache->cosToObj = cache->fontUsage = nullptr;
}

// Removes the pair (obj, object) from both maps of one cache.
void RemovePair(PDEObjectCacheRecord* cache, CosObj obj, PDEObject object) {
  // Each direction is removed only while it still names the given partner. If obj maps to x, a
  // call with obj and y leaves that entry alone.
  auto* mapped = static_cast<PDEObject*>(ASHashTableFind(cache->cosToObj, &obj));
  if (mapped && *mapped == object) ASHashTableRemove(cache->cosToObj, &obj);
  auto* stored = static_cast<CosObj*>(ASHashTableFind(cache->objToCos, &object));
  if (stored && *stored == obj) ASHashTableRemove(cache->objToCos, &object);
}

}  // namespace

CosDoc PDECosObjGetDocOrNull(CosObj obj) {
  if (CosObjIsDirectScalar(obj)) return nullptr;
  CosDoc doc = nullptr;
  // An error while asking for the document becomes null, so cache callers treat the object as
  // uncached instead of failing.
  if (ASCatchToCode([&] { doc = CosObjGetDoc(obj); })) return nullptr;
  return doc;
}

PDEObjectCacheRecord* PDEObjectCacheRecordNew(CosDoc doc) {
  // Zeroed, so that after a failure partway the maps not yet made are null and not stray pointers
  // when the record is freed.
  auto* cache =
      static_cast<PDEObjectCacheRecord*>(ASCallocOrRaise(1, sizeof(PDEObjectCacheRecord)));
  cache->doc = doc;
  try {
    cache->cosToObj =
        ASHashTableNew(kCacheBuckets, sizeof(CosObj), sizeof(PDEObject), CosKeyHash, CosKeyEqual);
    cache->objToCos =
        ASHashTableNew(kCacheBuckets, sizeof(PDEObject), sizeof(CosObj), nullptr, nullptr);
    cache->fontUsage =
        ASHashTableNew(kFontBuckets, sizeof(PDEFont), sizeof(PDEFontUsage), nullptr, nullptr);
  } catch (...) {
    PDEObjectCacheRecordFree(cache);
    throw;
  }
  return cache;
}

void PDEObjectCacheRecordFree(PDEObjectCacheRecord* cache) {
  if (!cache) return;
  FreeMaps(cache);
  ASFree(cache);
}

void PDEObjectCacheRecordRenew(PDEObjectCacheRecord* cache) {
  if (!cache) return;
  // Built before the old maps are freed, so running out of memory leaves the cache as it was. The
  // record keeps its address, and at the end only the emptied shell of the new one is freed.
  PDEObjectCacheRecord* fresh = PDEObjectCacheRecordNew(cache->doc);
  FreeMaps(cache);
  cache->objToCos = fresh->objToCos;
  cache->cosToObj = fresh->cosToObj;
  cache->fontUsage = fresh->fontUsage;
  ASFree(fresh);
}

// The answer points into the table, so copy the value before removing the entry.
CosObj* PDEObjectCacheFindCosObjEntry(PDEObjectCacheRecord* cache, PDEObject object) {
  if (!cache) return nullptr;
  return static_cast<CosObj*>(ASHashTableFind(cache->objToCos, &object));
}

PDEObject PDEObjectCacheFindObject(PDEObjectCacheRecord* cache, CosObj obj) {
  if (!cache) return nullptr;
  auto* found = static_cast<PDEObject*>(ASHashTableFind(cache->cosToObj, &obj));
  return found ? *found : nullptr;
}

ASBool PDEObjectCacheLookup(CosObj obj, PDEObject* out) {
  PDEObject found = PDEObjectCacheFindObject(CacheOf(PDECosObjGetDocOrNull(obj)), obj);
  // The map may still name an object that is no longer live on this thread; such an entry counts
  // as a miss.
  if (!found || !PDEObjectIsValid(found)) return 0;
  if (out) *out = found;
  return 1;
}

// The first object stored for a Cos object wins. Callers must go on with the returned object,
// which may differ from the one passed in, and no reference is added to it.
PDEObject PDEObjectCache(CosObj obj, PDEObject object) {
  PDEObjectCacheRecord* cache = CacheOf(PDECosObjGetDocOrNull(obj));
  if (!cache) return object;
  if (PDEObject existing = PDEObjectCacheFindObject(cache, obj)) return existing;
  ASHashTableAdd(cache->cosToObj, &obj, &object);
  try {
    ASHashTableAdd(cache->objToCos, &object, &obj);
  } catch (...) {
    ASHashTableRemove(cache->cosToObj, &obj);
    throw;
  }
  return object;
}

void PDEObjectCacheRemove(CosObj obj, PDEObject object) {
  if (PDEObjectCacheRecord* cache = CacheOf(PDECosObjGetDocOrNull(obj)))
    RemovePair(cache, obj, object);
}

// The object alone does not tell which documents cached it, so every registered record is
// searched.
void PDEObjectCacheForget(PDEObject object) {
  PDEDocRegistryEnum(
      [](PDEDocRecord record, void* data) -> ASBool {
        auto* object = static_cast<PDEObject>(data);
        PDEObjectCacheRecord* cache = record->cache;
        if (!cache) return 1;
        while (CosObj* stored = PDEObjectCacheFindCosObjEntry(cache, object)) {
          // Copied because removing the entry on the next line ends the life of what stored points
          // to, and obj is still needed for the other map.
          const CosObj obj = *stored;
          ASHashTableRemove(cache->objToCos, &object);
          auto* mapped = static_cast<PDEObject*>(ASHashTableFind(cache->cosToObj, &obj));
          if (mapped && *mapped == object) ASHashTableRemove(cache->cosToObj, &obj);
        }
        return 1;
      },
      object);
}

ASBool PDEObjectCacheGetCosObj(CosDoc doc, PDEObject object, CosObj* out) {
  CosObj* stored = PDEObjectCacheFindCosObjEntry(CacheOf(doc), object);
  if (!stored) return 0;
  if (out) *out = *stored;
  return 1;
}

// ---- Font usage ----

void PDEDocFontUsageAdd(CosObj fontObj, PDEFont font) {
  PDEObjectCacheRecord* cache = CacheOf(PDECosObjGetDocOrNull(fontObj));
  // The first call for a font sets up its entry; later calls leave the codes gathered so far
  // untouched.
  if (!cache || ASHashTableFind(cache->fontUsage, &font)) return;
  PDEFontUsage usage{};
  usage.type0 = PDEFontIsType0(font) ? 1 : 0;
  usage.twoByte = (PDEFontGetFlags(font) & (1u << 5)) ? 1 : 0;
  usage.codes = ASHashTableNew(kCacheBuckets, 4, sizeof(ASUns16), nullptr, nullptr);
  try {
    ASHashTableAdd(cache->fontUsage, &font, &usage);
  } catch (...) {
    // The entry was not stored, so the table of codes has no other owner yet.
    ASHashTableDestroy(usage.codes);
    throw;
  }
}

PDEFontUsage* PDEDocFontUsageFind(CosDoc doc, PDEFont font) {
  PDEObjectCacheRecord* cache = CacheOf(doc);
  if (!cache) return nullptr;
  return static_cast<PDEFontUsage*>(ASHashTableFind(cache->fontUsage, &font));
}

// Splits the bytes into codes and notes each one not seen before. With twoByte set, the bytes 00
// 41 00 42 00 give the codes 0041 and 0042; the last byte is too short for a code and is not
// recorded.
void PDEDocFontUsageRecordCodes(CosDoc doc, PDEFont font, const ASUns8* bytes, ASInt32 length) {
  if (!bytes || length <= 0) return;
  PDEFontUsage* usage = PDEDocFontUsageFind(doc, font);
  if (!usage) return;
  ASInt32 at = 0;
  while (at < length) {
    ASInt32 size = 1;
    if (usage->type0)
      size = usage->twoByte ? 2 : PDEFontGetNextCodeLength(font, bytes + at, length - at);
    // A code of no bytes, of more than a key holds, or running past the end ends the scan.
    if (size <= 0 || size > 4 || size > length - at) break;
    ASUns8 key[4] = {};
    // The code is right-aligned in a zero-filled key, so the one-byte code 41 is stored as 00 00
    // 00 41 and the two-byte code 01 41 as 00 00 01 41.
    std::memcpy(key + 4 - size, bytes + at, static_cast<size_t>(size));
    if (!ASHashTableFind(usage->codes, key)) {
      const ASUns16 value = static_cast<ASUns16>(size);
      ASHashTableAdd(usage->codes, key, &value);
      // Runs only for a new code; text that repeats known codes does not rearm the font's writes.
      PDEFontRearmPendingWrites(font);
    }
    at += size;
  }
}

ASHashTable* PDEDocFontUsageCodes(CosDoc doc, PDEFont font) {
  PDEFontUsage* usage = PDEDocFontUsageFind(doc, font);
  return usage ? usage->codes : nullptr;
}

ASBool PDEDocFontUsageGetCosObj(CosDoc doc, PDEFont font, CosObj* out) {
  // A font cached for the document but without a usage entry answers 0 here, even though its Cos
  // object could be found.
  if (!PDEDocFontUsageFind(doc, font)) return 0;
  return PDEObjectCacheGetCosObj(doc, reinterpret_cast<PDEObject>(font), out);
}

// ---- Held graphic-state dictionaries ----

void PDEDocHoldObject(PDEObject object, PDEDocRecord record) {
  // Taken before the insert, so the list does not hold an object without a reference; a failed
  // insert gives it back.
  PDEAddRef(object);
  try {
    ASListInsertAt(record->held, 0, object);
  } catch (...) {
    PDERelease(object);
    throw;
  }
}

// Matches by comparing the dictionaries, not the pointers, and starts with the newest entry, since
// PDEDocHoldObject inserts at the front. The result is borrowed from the list.
PDEExtGState PDEDocFindHeldObject(PDEExtGState gstate, PDEDocRecord record) {
  const ASInt32 count = ASListCount(record->held);
  for (ASInt32 i = 0; i < count; ++i) {
    auto held = static_cast<PDEExtGState>(ASListGetItem(record->held, i));
    if (PDEExtGStateDictsEqual(held, gstate)) return held;
  }
  return nullptr;
}

void PDEDocHeldListReset(PDEDocRecord record) {
  ASList* held = record->held;
  if (!held) return;
  // Taken out before each release, so a release that reaches the list again finds it consistent.
  while (ASListCount(held) > 0) {
    void* object = ASListGetItem(held, 0);
    ASListRemoveAt(held, 0);
    // An error from one release is swallowed so that the remaining objects are still released.
    ASCatchToCode([&] { PDERelease(object); });
  }
}

// Made on first use in the scratch document and kept in the record, so later calls get the same
// object.
PDEExtGState PDEDocGetDefaultExtGState(PDEDocRecord record) {
  if (!record->defaultExtGState)
    record->defaultExtGState = PDEExtGStateNewDefault(PDEGetScratchCosDoc());
  return record->defaultExtGState;
}

// ---- Copies of graphic-state dictionaries without line parameters ----

ASBool PDEDocFindLineFreeCopy(CosObj dict, CosObj* copy) {
  PDEDocRecord record = PDEDocRegistryFind(PDECosObjGetDocOrNull(dict));
  if (!record || !record->lineFreeCopies) return 0;
  auto* found = static_cast<CosObj*>(ASHashTableFind(record->lineFreeCopies, &dict));
  if (!found) return 0;
  *copy = *found;
  return 1;
}

void PDEDocRememberLineFreeCopy(CosObj dict, CosObj copy) {
  PDEDocRecord record = PDEDocRegistryFind(PDECosObjGetDocOrNull(dict));
  if (!record) return;
  if (!record->lineFreeCopies)
    record->lineFreeCopies =
        ASHashTableNew(kFontBuckets, sizeof(CosObj), sizeof(CosObj), CosKeyHash, CosKeyEqual);
  ASHashTableAdd(record->lineFreeCopies, &dict, &copy);
}

// The map holds Cos handles and no counted references, so destroying the table is enough. The next
// remembered copy creates a new one.
void PDEDocForgetLineFreeCopies(PDEDocRecord record) {
  if (!record || !record->lineFreeCopies) return;
  ASHashTableDestroy(record->lineFreeCopies);
  record->lineFreeCopies = nullptr;
}
