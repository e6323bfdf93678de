// The builder of compiled maps: range lists and the string pool.
#include <cstring>

#include "fonts/model/cmap/cmap_private.h"

namespace {

// Collects code ranges for a character map in growable arrays, one list each for mappings, notdefs
// and code space, with string values kept in one shared pool. Callers work through the procedure
// table: UseFont sets the font number stamped on the ranges added after it, and AddRange and
// AddStringRange check a range, turn its codes into keys and append it. Nothing is sorted or
// merged here, so ranges stay in the order they were added and may overlap. Lists, pool and
// builder come from one allocator and live until Destroy.
void* Alloc(ASAllocatorObj* a, ASSize size) { return a->procs->alloc(a, size); }
void Free(ASAllocatorObj* a, void* block) {
  if (block) a->procs->free(a, block);
}

// Grows a block of elements to hold at least need of them; false without memory.
bool Grow(ASAllocatorObj* a, void** block, ASInt32* capacity, ASInt32 need, ASSize elementSize) {
  if (need <= *capacity) return true;
  // Capacity starts at 64 and doubles, so a 65th element takes a full block of 64 to 128; a need
  // beyond the double is used as it is. The 64-bit type keeps the doubling from overflowing before
  // the size check.
  ASInt64 next = *capacity ? static_cast<ASInt64>(*capacity) * 2 : 64;
  if (next < need) next = need;
  if (next > 0x7FFFFFFF / static_cast<ASInt64>(elementSize)) return false;
  // The caller's block and capacity change only after this succeeds, so a failed call leaves the
  // old data in place.
  void* grown = Alloc(a, static_cast<ASSize>(next) * elementSize);
  if (!grown) return false;
  if (*block) std::memcpy(grown, *block, static_cast<ASSize>(*capacity) * elementSize);
  Free(a, *block);
  *block = grown;
  *capacity = static_cast<ASInt32>(next);
  return true;
}

bool Append(CMapBuilderImpl* b, CMapRangeList& list, const CMapRange& r) {
  void* block = list.records;
  if (!Grow(b->allocator, &block, &list.capacity, list.count + 1, sizeof(CMapRange)))
    return false;
  list.records = static_cast<CMapRange*>(block);
  list.records[list.count++] = r;
  // The total runs over the lists together, because kCMapMaxRecords limits the builder as a whole.
  ++b->total;
  return true;
}

// Numbers and strings share the mapping list, so on compiling a later range can override an
// earlier one of another kind.
CMapRangeList& ListOf(CMapBuilderImpl* b, ASInt32 kind) {
  if (kind == kCMapNotdef) return b->lists[kCMapListNotdefs];
  if (kind == kCMapCodeSpace) return b->lists[kCMapListCodeSpace];
  return b->lists[kCMapListMappings];
}

ASInt32 Destroy(CMapBuilder* builder) {
  auto* b = reinterpret_cast<CMapBuilderImpl*>(builder);
  if (!b) return 0;
  // Read out first, because the builder that holds the allocator is itself freed last.
  ASAllocatorObj* a = b->allocator;
  for (CMapRangeList& list : b->lists) Free(a, list.records);
  Free(a, b->pool.bytes);
  Free(a, b);
  return 0;
}

// Puts the bytes in the pool once and appends one record for the whole range, with the pool offset
// as its value. The codes may differ only in their last byte: 0x2041 to 0x205A is taken, 0x20F0 to
// 0x2110 gives kCMapBadRange.
ASInt32 AddStringRange(CMapBuilder* builder, ASUns32 low, ASUns32 high, ASInt32 codeLength,
                       const ASUns8* bytes, ASInt32 byteCount, ASInt32 kind) {
  auto* b = reinterpret_cast<CMapBuilderImpl*>(builder);
  if (codeLength < 1 || codeLength > 4 || byteCount < 0 || byteCount > 255) return kCMapBadRange;
  if ((high & 0xFF) < (low & 0xFF) || (high >> 8) != (low >> 8)) return kCMapBadRange;
  if (b->total >= kCMapMaxRecords) return kCMapNoMemory;
  ASUns32 offset = 0;
  const ASInt32 added = CMapPoolAdd(b, bytes, byteCount, kind == kCMapString, &offset);
  if (added != kCMapOK) return added;
  CMapRange r{};
  r.low = CMapLeftKey(low, codeLength);
  r.high = CMapLeftKey(high, codeLength) | CMapFill(codeLength);
  r.value = offset;
  r.flags = CMapFlags((high & 0xFF) - (low & 0xFF), b->fontNumber, codeLength, 0, kind);
  return Append(b, ListOf(b, kind), r) ? kCMapOK : kCMapNoMemory;
}

// Appends one record when the codes differ only in their last byte; otherwise it splits the range
// into one record per combination of higher bytes, each byte running between its own limits.
// Two-byte codes 0x1020 to 0x1130 from CID 5 become 0x1020-0x1030 from 5 and 0x1120-0x1130 from
// 22, while 0x1031-0x111F get nothing.
ASInt32 AddRange(CMapBuilder* builder, ASUns32 low, ASUns32 high, ASInt32 codeLength,
                 ASUns32 value, ASInt32 valueLength, ASInt32 kind) {
  auto* b = reinterpret_cast<CMapBuilderImpl*>(builder);
  if (codeLength < 1 || codeLength > 4 || kind < 0 || kind > kCMapBFString) return kCMapBadRange;
  if (codeLength < 4) {
    const ASUns32 limit = (1u << (8 * codeLength)) - 1;
    low &= limit;
    high &= limit;
  }
  if (valueLength < 0 || valueLength > 15) valueLength = valueLength < 0 ? 0 : 15;
  CMapRangeList& list = ListOf(b, kind);
  const ASUns32 fill = CMapFill(codeLength);
  // Code space stays one record even across higher bytes; its span is stored as 0, so the two keys
  // alone give its ends.
  if (kind == kCMapCodeSpace || (low >> 8) == (high >> 8)) {
    if (kind != kCMapCodeSpace && (high & 0xFF) < (low & 0xFF)) return kCMapBadRange;
    if (b->total >= kCMapMaxRecords) return kCMapNoMemory;
    CMapRange r{};
    r.low = CMapLeftKey(low, codeLength);
    r.high = CMapLeftKey(high, codeLength) | fill;
    r.value = value;
    const ASUns32 span = kind == kCMapCodeSpace ? 0 : (high & 0xFF) - (low & 0xFF);
    r.flags = CMapFlags(span, b->fontNumber, codeLength, valueLength, kind);
    return Append(b, list, r) ? kCMapOK : kCMapNoMemory;
  }
  const ASUns32 lowLast = low & 0xFF, highLast = high & 0xFF;
  if (highLast < lowLast) return kCMapBadRange;
  // Higher bytes, most significant first; positions a code does not have iterate once over 0.
  ASUns32 from[3] = {0, 0, 0}, to[3] = {0, 0, 0};
  for (ASInt32 i = 0; i < codeLength - 1; ++i) {
    const ASInt32 shift = 8 * (codeLength - 1 - i);
    from[3 - (codeLength - 1) + i] = (low >> shift) & 0xFF;
    to[3 - (codeLength - 1) + i] = (high >> shift) & 0xFF;
  }
  ASInt64 count = 1;
  for (ASInt32 i = 0; i < 3; ++i) count *= from[i] <= to[i] ? to[i] - from[i] + 1 : 0;
  // A higher byte that runs backwards, as in 0x1200 to 0x1105, makes the product 0: the call
  // succeeds and adds nothing.
  if (count == 0) return kCMapOK;
  if (count > kCMapMaxSplit || b->total + count > kCMapMaxRecords) return kCMapNoMemory;
  {
    void* block = list.records;
    // Room for all the pieces is made before the first is written, so lack of memory cannot leave
    // half a range in the list.
    if (!Grow(b->allocator, &block, &list.capacity, list.count + static_cast<ASInt32>(count),
              sizeof(CMapRange)))
      return kCMapNoMemory;
    list.records = static_cast<CMapRange*>(block);
  }
  const ASUns32 span = highLast - lowLast;
  ASUns32 v = value;
  for (ASUns32 x = from[0]; x <= to[0]; ++x)
    for (ASUns32 y = from[1]; y <= to[1]; ++y)
      for (ASUns32 z = from[2]; z <= to[2]; ++z) {
        // For four-byte codes the two shifts give 0, and 0 - 1 is a mask of all ones; a single
        // shift by 32 would be undefined.
        const ASUns32 prefix = (x << 24 | y << 16 | z << 8) & ((1u << (8 * (codeLength - 1)) << 8) - 1);
        CMapRange r{};
        r.low = CMapLeftKey(prefix | lowLast, codeLength);
        r.high = CMapLeftKey(prefix | highLast, codeLength) | fill;
        r.value = v;
        r.flags = CMapFlags(span, b->fontNumber, codeLength, valueLength, kind);
        Append(b, list, r);  // room was made above
        // A notdef range names one CID for all its codes.
        if (kind != kCMapNotdef) v += span + 1;
      }
  return kCMapOK;
}

ASInt32 UseFont(CMapBuilder* builder, ASInt32 fontNumber) {
  reinterpret_cast<CMapBuilderImpl*>(builder)->fontNumber = fontNumber & 0xFF;
  return kCMapOK;
}

ASInt32 Unused(CMapBuilder*) { return kCMapBadRange; }

// The initialisers are positional and must keep the field order of CMapBuilderProcs.
const CMapBuilderProcs kBuilderProcs = {Destroy, AddStringRange, AddRange, UseFont, Unused};

}  // namespace

// Appends a length byte and then the bytes, and returns the offset of the length byte; null bytes
// give zeros. With dedupe, an equal entry is looked for first by walking the whole pool. The bytes
// must not lie in the pool itself, since growing frees the old block before they are copied.
ASInt32 CMapPoolAdd(CMapBuilderImpl* b, const ASUns8* bytes, ASInt32 length, bool dedupe,
                    ASUns32* offset) {
  CMapStringPool& pool = b->pool;
  if (dedupe && bytes) {
    for (ASInt32 at = 0; at < pool.used; at += 1 + pool.bytes[at]) {
      if (pool.bytes[at] == length && std::memcmp(pool.bytes + at + 1, bytes, length) == 0) {
        *offset = static_cast<ASUns32>(at);
        return kCMapOK;
      }
    }
  }
  void* block = pool.bytes;
  if (pool.used > 0x7FFFFFFF - 256 ||
      !Grow(b->allocator, &block, &pool.capacity, pool.used + 1 + length, 1))
    return kCMapNoMemory;
  pool.bytes = static_cast<ASUns8*>(block);
  *offset = static_cast<ASUns32>(pool.used);
  pool.bytes[pool.used] = static_cast<ASUns8>(length);
  if (bytes && length) std::memcpy(pool.bytes + pool.used + 1, bytes, length);
  else if (length) std::memset(pool.bytes + pool.used + 1, 0, length);
  pool.used += 1 + length;
  if (length > pool.longest) pool.longest = length;
  ++pool.entries;
  return kCMapOK;
}

// Zeroed memory is a valid empty builder: no records, font 0, no pool. The methods cast the
// returned pointer straight back to CMapBuilderImpl, so base has to stay at the start of that
// struct.
CMapBuilder* CMapBuilderNew(ASAllocatorObj* allocator) {
  if (!allocator) allocator = CMapAllocator();
  auto* b = static_cast<CMapBuilderImpl*>(allocator->procs->alloc(allocator, sizeof(CMapBuilderImpl)));
  if (!b) return nullptr;
  std::memset(static_cast<void*>(b), 0, sizeof(*b));
  b->base.procs = &kBuilderProcs;
  b->allocator = allocator;
  return &b->base;
}

ASAllocatorObj* CMapAllocator() { return ASDefaultAllocatorObj(); }
