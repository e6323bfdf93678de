// Internal records of the map builder, the compiled layout and the thread's registry state.
#pragma once

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/model/cmap/cmap.h"

// Builder record: keys left-justified; flags as below.
struct CMapRange {
  ASUns32 low;
  ASUns32 high;
  ASUns32 value;
  ASUns32 flags;
};

// Flag fields of a range record and of a compiled entry.
inline ASUns32 CMapFlags(ASUns32 span, ASInt32 font, ASInt32 codeLength, ASInt32 dstLength,
                         ASInt32 kind) {
  return (span & 0xFF) | (static_cast<ASUns32>(font) & 0xFF) << 8 |
         (static_cast<ASUns32>(codeLength) & 0xF) << 16 |
         (static_cast<ASUns32>(dstLength) & 0xF) << 20 | (static_cast<ASUns32>(kind) & 7) << 24;
}
inline ASUns32 CMapSpan(ASUns32 f) { return f & 0xFF; }
inline ASInt32 CMapFont(ASUns32 f) { return (f >> 8) & 0xFF; }
inline ASInt32 CMapCodeLen(ASUns32 f) { return (f >> 16) & 0xF; }
inline ASInt32 CMapDstLen(ASUns32 f) { return (f >> 20) & 0xF; }
inline ASInt32 CMapKind(ASUns32 f) { return (f >> 24) & 7; }
constexpr ASUns32 kCMapArrayFlag = 1u << 27;

inline ASUns32 CMapShift(ASInt32 codeLength) { return 32 - 8 * static_cast<ASUns32>(codeLength); }
inline ASUns32 CMapLeftKey(ASUns32 code, ASInt32 codeLength) {
  return codeLength >= 4 ? code : code << CMapShift(codeLength);
}
inline ASUns32 CMapFill(ASInt32 codeLength) {
  return codeLength >= 4 ? 0 : 0xFFFFFFFFu >> (8 * codeLength);
}
inline ASUns32 CMapCodeOfKey(ASUns32 key, ASInt32 codeLength) {
  return codeLength >= 4 ? key : key >> CMapShift(codeLength);
}

enum : ASInt32 { kCMapListMappings = 0, kCMapListNotdefs = 1, kCMapListCodeSpace = 2 };

struct CMapRangeList {
  CMapRange* records;  // in definition order
  ASInt32 count;
  ASInt32 capacity;
};

// Entries: one length byte, then the bytes.
struct CMapStringPool {
  ASUns8* bytes;
  ASInt32 used;
  ASInt32 capacity;
  ASInt32 longest;
  ASInt32 entries;
};

struct CMapBuilderImpl {
  CMapBuilder base;
  CMapRangeList lists[3];
  CMapStringPool pool;
  ASInt32 fontNumber;
  ASInt32 total;
  ASAllocatorObj* allocator;
};

ASInt32 CMapPoolAdd(CMapBuilderImpl* b, const ASUns8* bytes, ASInt32 length, bool dedupe,
                    ASUns32* offset);

// Compiled layout.
constexpr ASInt32 kCMapEntriesPerPage = 665;
constexpr ASInt32 kCMapStringPageData = 7996;
// Header words of page 0.
enum : ASInt32 {
  kHdrMinLen = 0, kHdrMaxLen = 1, kHdrFirst = 2,  // then first/count pairs per list and strings
};
// A compiled string or array is named by its string page (high 16 bits) and offset there.
inline ASUns32 CMapStringRef(ASUns32 page, ASUns32 offset) { return page << 16 | offset; }

// A page of a compiled map; the compile wrote every page the header names.
inline const ASUns32* CMapPage(const CMapRec* cmap, ASUns32 index) {
  return static_cast<const ASUns32*>(cmap->pages->blocks[index]);
}

// The thread's registry state (FontThreadState::cmap).
struct CMapClassEntry;
struct CMapThreadState {
  ASHashTable* cache;  // name atom -> CMapRec*
  ASList* failed;      // name atoms
  bool teardown;
  ASUns32 installedCodePages;
  ASHashTable* classTables;  // collection atom -> CMapClassEntry
  ASAtom parsing[16];        // names whose text is being parsed, innermost last
  ASInt32 parsingDepth;
};
// Between host order and big-endian 16-bit units.
inline ASUns16 CMapBE16(ASUns16 v) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap16(v);
  return v;
}

// A map pointer held in a table value, which need not be aligned.
inline CMapRec* CMapHeld(const void* value) {
  CMapRec* cmap;
  std::memcpy(&cmap, value, sizeof cmap);
  return cmap;
}
// Atom keys of the thread's tables.
ASUns16 CMapHashAtom(const void* key, ASUns16 keySize, ASUns16 bucketCount);
ASInt32 CMapCompareAtom(const void* key, const void* stored, ASUns16 keySize);
CMapThreadState* CMapThreadStateGet();
CMapThreadState& CMapThreadStateEnsure();

// The scanner that classes codes by the Unicode values they map to (decoder borrowed).
TextScanner* UnicodeScannerNew(CMapRec* decoder);

// Test hook: the loader of map resources (null restores the folder scan). A test loader stands
// alone: the system's CMaps are not looked at behind it.
using CMapResourceLoadProc = char* (*)(const char* name, ASInt32* size);
void CMapSetResourceLoaderForTest(CMapResourceLoadProc proc);

// Test hook: the system folders in place of the default (null restores it; an empty list has
// none).
void CMapSetSystemFoldersForTest(const std::vector<std::string>* roots);
