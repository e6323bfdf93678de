// The thread's maps by name, identity maps, stream maps, collection maps and map pairs.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "cos/cos_streams.h"
#include "fonts/model/cmap/cmap_private.h"
#include "support/cmaps/cmap_folders.h"
#include "support/text/as_text.h"

namespace {

// Hands out maps by name, from PDF objects, for character collections and as pairs. A name goes
// through CMapAcquireByName: first the thread's cache, then an identity map or a parse of the
// named text, and the result enters the cache with one use counted for the caller. Names that fail
// to load join a list of the thread and raise at once the next time. Maps parsed from streams skip
// the cache and carry kCMapUncached. The collection and named-pair functions pick names from
// kCollections and turn raised errors into null or a result code.
CMapResourceLoadProc gLoader = nullptr;
const CMapEncodingTableProcs* gEncodingProcs = nullptr;

// Row order matters: CodePageCollectionIndex returns a row's position, and
// CollectionRomanCIDRanges uses the same position in a table of its own.
struct Collection {
  const char* ordering;
  ASInt32 codePage;
  const char* host;
  const char* fromUnicode;
  const char* toUnicode;
};
// Names are the registry-ordering text of each standard collection.
const Collection kCollections[] = {
    {"Adobe-Japan1", 932, "90ms-RKSJ", "UCS2-90ms-RKSJ", "90ms-RKSJ-UCS2"},
    {"Adobe-CNS1", 950, "ETenms-B5", "UCS2-ETen-B5", "ETen-B5-UCS2"},
    {"Adobe-GB1", 936, "GBK-EUC", "UCS2-GBK-EUC", "GBK-EUC-UCS2"},
    {"Adobe-Korea1", 949, "KSCms-UHC", "UCS2-KSCms-UHC", "KSCms-UHC-UCS2"},
};

const Collection* FindCollection(const char* name) {
  if (!name) return nullptr;
  for (const Collection& c : kCollections)
    if (std::strcmp(c.ordering, name) == 0) return &c;
  return nullptr;
}

void* AtomItem(ASAtom atom) { return reinterpret_cast<void*>(static_cast<uintptr_t>(atom)); }

// A failed name stays listed until CMapCacheTeardown, so a resource that turns up later is not
// tried again on this thread before then.
[[noreturn]] void Missing(CMapThreadState& state, ASAtom atom) {
  if (ASListIndexOf(state.failed, AtomItem(atom)) < 0) ASListInsertAt(state.failed, 0, AtomItem(atom));
  ASRaise(kCMapErrMissing);
}

// Parses the named resource; the name counts as being parsed meanwhile.
CMapRec* LoadNamed(CMapThreadState& state, const char* name, ASAtom atom) {
  ASInt32 size = 0;
  char* bytes = gLoader ? gLoader(name, &size) : CMapTextLoad(name, &size);
  if (!bytes) Missing(state, atom);
  CMapRec* cmap = nullptr;
  // The catch lets the text be freed whether or not the parse raises. Any error, nesting beyond
  // the parsing array included, then comes out as kCMapErrMissing.
  const ASErrorCode code = ASCatchToCode([&] {
    if (state.parsingDepth >= static_cast<ASInt32>(sizeof state.parsing / sizeof(ASAtom)))
      ASRaise(kCMapErrCorrupt);
    state.parsing[state.parsingDepth++] = atom;
    // The destructor takes the name off even when CMapParse raises; otherwise a later request
    // would take it for one still being parsed.
    struct Pop {
      CMapThreadState& s;
      ~Pop() { --s.parsingDepth; }
    } pop{state};
    ASIOStm stream = ASIOMemRdStmNew(bytes, size);
    cmap = CMapParse(stream, nullptr, 0);
  });
  ASFree(bytes);
  if (code != 0 || !cmap) Missing(state, atom);
  return cmap;
}

}  // namespace

ASUns16 CMapHashAtom(const void* key, ASUns16, ASUns16 bucketCount) {
  ASAtom atom;
  std::memcpy(&atom, key, sizeof atom);
  return static_cast<ASUns16>(atom % bucketCount);
}

// Inverts memcmp: the result is 1 for equal keys and 0 for different ones.
ASInt32 CMapCompareAtom(const void* key, const void* stored, ASUns16) {
  return std::memcmp(key, stored, sizeof(ASAtom)) == 0;
}

void CMapSetResourceLoaderForTest(CMapResourceLoadProc proc) { gLoader = proc; }

CMapRec* CMapAcquireByName(const char* name) {
  if (!name) ASRaise(kCMapErrMissing);
  CMapThreadState& state = CMapThreadStateEnsure();
  if (!state.cache) {
    state.cache = ASHashTableNew(7, sizeof(ASAtom), sizeof(CMapRec*), CMapHashAtom, CMapCompareAtom);
    if (!state.cache) ASRaise(kASErrNoMemory);
  }
  if (!state.failed) state.failed = ASListNew(5);
  const ASAtom atom = ASAtomFromString(name);
  if (void* held = ASHashTableFind(state.cache, &atom)) {
    CMapRec* cached = CMapHeld(held);
    ++cached->useCount;
    return cached;
  }
  CMapRec* cmap = nullptr;
  // Case and the text after the prefix are ignored, so Identity-H and identity-v both get an
  // identity map, each cached under its own spelling.
  if (strncasecmp(name, "Identity-", 9) == 0) {
    cmap = IdentityCMapNew(CMapAllocator());
    if (!cmap) return nullptr;
  } else {
    if (ASListIndexOf(state.failed, AtomItem(atom)) >= 0) ASRaise(kCMapErrMissing);
    // A map enters the cache only after its parse, so the cache cannot catch a map that leads back
    // to itself. With A using B and B using A, the second request for A finds it at index 0 of the
    // parsing array.
    for (ASInt32 i = 0; i < state.parsingDepth; ++i)
      if (state.parsing[i] == atom) ASRaise(kCMapErrCorrupt);  // a usecmap chain came back
    cmap = LoadNamed(state, name, atom);
  }
  // CMapOwnerRelease finds the cache entry through this name.
  cmap->name = atom;
  cmap->useCount = 0;
  cmap->flags = 0;
  const ASErrorCode code = ASCatchToCode([&] { ASHashTableAdd(state.cache, &atom, &cmap); });
  if (code != 0) {
    // The map never got into the table; the flag sends CMapOwnerRelease straight to the free,
    // without a cache lookup.
    cmap->flags = kCMapUncached;
    cmap->useCount = 1;
    cmap->procs->Release(cmap);
    ASRaise(code);
  }
  ++cmap->useCount;
  return cmap;
}

// A name object gives the shared cached map and leaves collection untouched. A stream is parsed
// anew on each call and gives a map of its own; other types give null.
CMapRec* CMapAcquireFromCosObj(ASInt32 capacity, CosObj obj, ASUns16* collection) {
  const CosType type = CosObjGetType(obj);
  if (type == CosName) return CMapAcquireByName(ASAtomGetString(CosNameValue(obj)));
  if (type != CosStream) return nullptr;
  if (collection && capacity > 0) std::memset(collection, 0, static_cast<size_t>(capacity) * 2);
  ASIOStm stream = CosStreamOpenIOStm(obj, 2);
  CMapRec* cmap = CMapParse(stream, collection, collection ? capacity : 0);
  if (cmap) {
    cmap->useCount = 1;
    cmap->flags = kCMapUncached;
  }
  return cmap;
}

CMapRec* CMapFromCosObj(CosObj obj) { return CMapAcquireFromCosObj(0, obj, nullptr); }

CMapRec* CMapScriptFromToUnicode(CosObj obj, ASInt32* value) {
  // The units start as zeros, so a name object, which fills none of them, gives a count of 0.
  ASUns16 units[257] = {};
  CMapRec* cmap = CMapAcquireFromCosObj(256, obj, units);
  ASInt32 count = 0;
  while (count < 256 && units[count]) ++count;
  const ASInt32 charSet = ASUCS2BestCharSetForBE(units, count * 2, value ? *value : 0);
  if (value) *value = ASWinCharSetToScript(charSet);
  return cmap;
}

// For Adobe-Japan1 this asks for Adobe-Japan1-UCS2 when toUnicode is set, otherwise for
// Adobe-Japan1-90ms-RKSJ. An unknown collection without toUnicode, or a map that cannot be loaded,
// gives null.
CMapRec* CMapAcquireForCollection(ASAtom ordering, ASInt32 toUnicode) {
  const char* text = ASAtomGetString(ordering);
  if (!text) return nullptr;
  char name[65];
  if (toUnicode) {
    std::snprintf(name, sizeof name, "%s-UCS2", text);
  } else {
    const char* host = CollectionHostCMapName(text);
    if (!host) return nullptr;
    std::snprintf(name, sizeof name, "%s-%s", text, host);
  }
  CMapRec* cmap = nullptr;
  if (ASCatchToCode([&] { cmap = CMapAcquireByName(name); }) != 0) return nullptr;
  return cmap;
}

CMapPair* CMapPairNew() {
  auto* pair = static_cast<CMapPair*>(ASCalloc(1, sizeof(CMapPair)));
  if (!pair) ASRaise(kASErrNoMemory);
  return pair;
}

// Gives back the maps but not the pair's own memory, and clears both pointers so that a second
// call does nothing.
void CMapPairRelease(CMapPair* pair) {
  if (!pair) return;
  if (pair->first) pair->first->procs->Release(pair->first);
  if (pair->second) pair->second->procs->Release(pair->second);
  pair->first = pair->second = nullptr;
}

// Returns 1 when the first map and, if named, the second were acquired. Maps still in the pair are
// overwritten without a release, so the caller releases them beforehand. If the second raises, the
// first is given back.
ASInt32 CMapPairAcquire(const char* firstName, CMapPair* pair, const char* secondName) {
  pair->first = pair->second = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    if (firstName && *firstName) pair->first = CMapAcquireByName(firstName);
    if (pair->first && secondName && *secondName) pair->second = CMapAcquireByName(secondName);
  });
  if (code != 0) {
    CMapPairRelease(pair);
    return 0;
  }
  return pair->first && (!secondName || !*secondName || pair->second) ? 1 : 0;
}

// Here 0 means success, the reverse of CMapPairAcquire. Page 936 asks for UCS2-GBK-EUC; a page
// outside the table falls to index 0, the Adobe-Japan1 row.
ASInt32 CMapPairForUnicodeToCodePage(CMapPair* pair, ASInt32 codePage) {
  return CMapPairAcquire(kCollections[CodePageCollectionIndex(codePage)].fromUnicode, pair,
                         nullptr)
             ? 0
             : 1;
}

ASInt32 CMapPairForCodePageToUnicode(CMapPair* pair, ASInt32 codePage) {
  return CMapPairAcquire(kCollections[CodePageCollectionIndex(codePage)].toUnicode, pair, nullptr)
             ? 0
             : 1;
}

void CMapSetEncodingTableProcs(const CMapEncodingTableProcs* procs) { gEncodingProcs = procs; }

// Returns 1 when the font has no table, otherwise 0, even if the table has no decoder and first
// stays null.
ASInt32 CMapPairFromFontEncoding(CMapPair* pair, PDFontRec* font) {
  pair->first = pair->second = nullptr;
  if (!gEncodingProcs) ASRaise(kASErrGeneral);
  void* table = gEncodingProcs->acquire(font);
  if (!table) return 1;
  struct Release {
    void* table;
    ~Release() { gEncodingProcs->release(table); }
  } release{table};
  pair->first = gEncodingProcs->decoder(table);
  // Counted before the table is given back at the end of the scope, so the pair holds a use of its
  // own by then.
  if (pair->first) ++pair->first->useCount;
  return 0;
}

const char* CollectionHostCMapName(const char* collection) {
  const Collection* c = FindCollection(collection);
  return c ? c->host : nullptr;
}

ASInt32 CollectionCodePage(const char* collection) {
  const Collection* c = FindCollection(collection);
  return c ? c->codePage : 1252;
}

ASInt32 CodePageCollectionIndex(ASInt32 codePage) {
  for (ASInt32 i = 0; i < 4; ++i)
    if (kCollections[i].codePage == codePage) return i;
  return 0;
}

const CMapRomanRange* CollectionRomanCIDRanges(const char* collection, ASInt32* count) {
  static const CMapRomanRange kRows[4][2] = {
      {{0x20, 0x7E, 1}, {0xA5, 0xA5, 61}},
      {{0x20, 0x7E, 1}, {0xA5, 0xA5, 13652}},
      {{0x20, 0x7E, 1}, {0xA5, 0xA5, 817}},
      {{0x20, 0x7E, 1}, {0xA5, 0xA5, 145}},
  };
  const Collection* c = FindCollection(collection);
  if (count) *count = c ? 2 : 0;
  return c ? kRows[c - kCollections] : nullptr;
}
