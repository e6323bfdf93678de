// The font index cache: the font engine's font blocks, each stored once, and an ordered index from
// (font name, type) to a block, kept per thread and saved in a versioned text form.
#pragma once

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frame/binder/tessel_holders.h"
#include "frame/binder/tessel_string_atom.h"
#include "support/files/as_files.h"
#include "support/streams/as_stm_record.h"

// In a lookup, the type that matches any type of the name.
constexpr ASInt32 kFontIndexAnyType = 0x40000000;

struct FontIndexEntry {
  Tessel_NT_MT::CTesselStringAtom name;
  ASInt32 type = 0;
  ASUns32 blockNumber = 0;
  ASUns8 flag = 0;
};

// A lookup's key: an atom's handle and a type, so that a lookup takes no reference to the atom.
struct FontIndexKey {
  const void* atom = nullptr;
  ASInt32 type = 0;
};

// By (atom handle, type): equal atoms share their text.
struct FontIndexEntryOrder {
  using is_transparent = void;
  bool operator()(const FontIndexEntry& a, const FontIndexEntry& b) const;
  bool operator()(const FontIndexEntry& a, const FontIndexKey& b) const;
  bool operator()(const FontIndexKey& a, const FontIndexEntry& b) const;
};

struct FontIndexFree {
  void operator()(void* data) const { std::free(data); }
};
struct FontIndexExtraBlock {
  ASUns32 size = 0;
  std::unique_ptr<ASUns8, FontIndexFree> data;  // malloc bytes
};

struct FontIndexCache {
  std::vector<std::unique_ptr<CTesselSharedBuffer>> blocks;  // never null pointers
  std::set<FontIndexEntry, FontIndexEntryOrder> entries;
  std::array<FontIndexExtraBlock, 3> extra;
  // The first block of each content among blocks [0, indexedBlocks), so that adding a block looks
  // it up rather than comparing it with every block before it (a rebuild adds one per font name).
  // Emptied with the table; blocks appended otherwise are indexed at the next add.
  std::unordered_map<std::string_view, ASUns32> blockNumbers;
  std::optional<ASUns32> emptyBlockNumber;
  size_t indexedBlocks = 0;
  ASPathName cacheFile = nullptr;  // owned by fileSys
  ASFileSys fileSys = nullptr;
  ASUns8 scanned = 0;
  ASUns8 loaded = 0;
};

// Limits of the text form.
constexpr ASInt32 kFontIndexMaxName = 511;
constexpr ASInt32 kFontIndexMaxBlock = 0x10000000;  // 256 MiB

// The calling thread's cache, or null. Borrowed.
FontIndexCache* FontIndexCacheGet();
// Makes the thread's cache empty (raises 0x40000002 without memory; an existing one stays).
FontIndexCache* FontIndexCacheCreate();
// Releases the cache file's path and frees the thread's cache.
void FontIndexCacheDestroy();

// On the calling thread's cache; borrowed results, valid until the cache changes.
const FontIndexEntry* FontIndexCacheFind(const Tessel_NT_MT::CTesselStringAtom& name, ASInt32 type);
const CTesselSharedBuffer* FontIndexCacheFindBlock(const Tessel_NT_MT::CTesselStringAtom& name,
                                                   ASInt32 type);
// Stores the block once and inserts the entry unless its (name, type) is present.
void FontIndexCacheAdd(const Tessel_NT_MT::CTesselStringAtom& name, ASInt32 type,
                       const CTesselSharedBuffer& block, ASUns8 flag);
ASInt32 FontIndexCacheRemove(const FontIndexEntry& entry);
// Empties the block table and the entry set.
void FontIndexCacheClear(FontIndexCache& cache);

// The text form.
void FontIndexCacheWrite(const FontIndexCache& cache, ASStm out);
ASBool FontIndexCacheRead(FontIndexCache& cache, ASStm in);
// Writes the thread's cache to its file, when it names one; an unopenable file is skipped.
void FontIndexCacheSave();
// Names the thread's cache file (the path is copied) and reads it; sets and returns the loaded
// flag.
ASBool FontIndexCacheLoad(ASFileSys fileSys, ASPathName path);
