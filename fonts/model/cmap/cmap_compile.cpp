// Compiling a builder into paged, sorted range tables, and copying them back into a builder.
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <vector>

#include "fonts/model/cmap/cmap_private.h"

// Turns a builder's range lists into numbered pages of sorted tables, and reads such pages back
// into a builder. Among mappings, and likewise among notdefs, a later range wins over an earlier
// one; runs of single codes are then packed into value tables. Both steps can append to the
// builder's string pool, so they must be over before the string pages are counted and written.
// Strings are written ahead of the lists, whose entries refer to them by page and offset. The
// finished map keeps the page store.
const CMapProcs* CompiledCMapProcs();

namespace {

using RangeMap = std::map<ASUns32, CMapRange>;

// Narrows r to the given codes and recomputes the span in the low byte of the flags. The value is
// left alone, so a piece that starts later than r must also go through Advance.
CMapRange Piece(const CMapRange& r, ASUns32 firstCode, ASUns32 lastCode, ASInt32 len) {
  CMapRange p = r;
  p.low = CMapLeftKey(firstCode, len);
  p.high = CMapLeftKey(lastCode, len) | CMapFill(len);
  p.flags = (r.flags & ~0xFFu) | ((lastCode - firstCode) & 0xFF);
  return p;
}

// The codes of r from `cut` codes on: a value runs on, a notdef keeps its CID, and a running
// string gets its own copy with the last byte advanced.
bool Advance(CMapBuilderImpl* b, CMapRange& r, ASUns32 cut) {
  const ASInt32 kind = CMapKind(r.flags);
  if (kind == kCMapNotdef || kind == kCMapString || cut == 0) return true;
  if (kind != kCMapBFString) {
    r.value += cut;
    return true;
  }
  const ASUns8 length = b->pool.bytes[r.value];
  // The bytes are worked on in a local copy because CMapPoolAdd may move the pool. With a cut of
  // 3, the string 30 41 (hex) becomes 30 44; only the last byte changes, without a carry.
  ASUns8 copy[256];
  std::memcpy(copy, b->pool.bytes + r.value + 1, length);
  if (length) copy[length - 1] = static_cast<ASUns8>(copy[length - 1] + cut);
  ASUns32 offset = 0;
  if (CMapPoolAdd(b, copy, length, false, &offset) != kCMapOK) return false;
  r.value = offset;
  return true;
}

// Adds r over what is there; where they overlap (judged on their common leading bytes) r wins.
bool Insert(CMapBuilderImpl* b, RangeMap& map, const CMapRange& r) {
  // Stored ranges do not overlap, so of those that start before r.low only the direct predecessor
  // can reach into r.
  auto it = map.lower_bound(r.low);
  if (it != map.begin() && std::prev(it)->second.high >= r.low) --it;
  std::vector<CMapRange> keep;
  const ASInt32 newLen = CMapCodeLen(r.flags);
  while (it != map.end() && it->second.low <= r.high) {
    const CMapRange old = it->second;
    it = map.erase(it);
    const ASInt32 oldLen = CMapCodeLen(old.flags);
    if (oldLen > newLen) continue;  // its leading bytes lie inside r
    // From here the old range is no longer in code length than r, and both are compared at the old
    // length. If 0x20-0x2F maps from 100 and r covers 0x25-0x27, the front 0x20-0x24 keeps 100 and
    // the tail 0x28-0x2F is advanced by 8 to 108.
    const ASUns32 oLow = CMapCodeOfKey(old.low, oldLen), oHigh = CMapCodeOfKey(old.high, oldLen);
    const ASUns32 a = CMapCodeOfKey(r.low, oldLen), z = CMapCodeOfKey(r.high, oldLen);
    if (a > oLow) keep.push_back(Piece(old, oLow, a - 1, oldLen));
    if (z < oHigh) {
      CMapRange tail = Piece(old, z + 1, oHigh, oldLen);
      if (!Advance(b, tail, z + 1 - oLow)) return false;
      keep.push_back(tail);
    }
  }
  // The pieces go in only after the loop, which would otherwise run into them again.
  for (const CMapRange& k : keep) map.emplace(k.low, k);
  map.emplace(r.low, r);
  return true;
}

// Bytes one value takes in a packed table: two for a CID, else the range's own value length. A
// length of 0 makes the range unpackable.
ASInt32 EntrySize(ASUns32 flags) {
  return CMapKind(flags) == kCMapCID ? 2 : CMapDstLen(flags);
}

bool Packable(const CMapRange& r) {
  const ASInt32 kind = CMapKind(r.flags);
  return CMapSpan(r.flags) == 0 && (kind == kCMapBFValue || kind == kCMapCID) &&
         EntrySize(r.flags) > 0;
}

// Runs of single codes become one record over a table of their values.
bool Pack(CMapBuilderImpl* b, std::vector<CMapRange>& list) {
  std::vector<CMapRange> out;
  out.reserve(list.size());
  const ASUns32 sameMask = 0x00FFFF00u | 7u << 24;  // font, lengths, kind
  for (size_t i = 0; i < list.size();) {
    const CMapRange& first = list[i];
    size_t j = i + 1;
    if (Packable(first)) {
      const ASInt32 len = CMapCodeLen(first.flags);
      const ASUns32 firstCode = CMapCodeOfKey(first.low, len);
      const ASInt32 size = EntrySize(first.flags);
      ASUns32 prev = firstCode;
      while (j < list.size()) {
        const CMapRange& next = list[j];
        if (!Packable(next) || (next.flags & sameMask) != (first.flags & sameMask)) break;
        const ASUns32 code = CMapCodeOfKey(next.low, len);
        // A run must rise, stay under the same higher bytes and leave out at most three codes in a
        // row, which bounds the table space lost to gaps.
        if (code <= prev || code - prev > 4 || (code >> 8) != (firstCode >> 8)) break;
        // The table becomes one pool entry, whose length byte cannot exceed 255.
        if (static_cast<ASInt32>(code - firstCode + 1) * size > 255) break;
        prev = code;
        ++j;
      }
      // Codes 0x41, 0x43 and 0x44 with CIDs 10, 7 and 30 become one record for 0x41-0x44 over the
      // bytes 00 0A 00 00 00 07 00 1E, where the zeros at 0x42 fill the gap. A run of one stays as
      // it is.
      if (j - i >= 2) {
        const ASInt32 covered = static_cast<ASInt32>(prev - firstCode + 1);
        ASUns8 table[255] = {};
        for (size_t k = i; k < j; ++k) {
          const ASUns32 at = (CMapCodeOfKey(list[k].low, len) - firstCode) * size;
          for (ASInt32 n = 0; n < size; ++n)
            table[at + n] = static_cast<ASUns8>(list[k].value >> (8 * (size - 1 - n)));
        }
        ASUns32 offset = 0;
        if (CMapPoolAdd(b, table, covered * size, false, &offset) != kCMapOK) return false;
        CMapRange packed = first;
        packed.high = CMapLeftKey(prev, len) | CMapFill(len);
        packed.value = offset;
        packed.flags = CMapFlags(prev - firstCode, CMapFont(first.flags), len, size,
                                 CMapKind(first.flags)) |
                       kCMapArrayFlag;
        out.push_back(packed);
        i = j;
        continue;
      }
    }
    out.push_back(first);
    ++i;
  }
  list.swap(out);
  return true;
}

// A copy shares the store and the header page but counts its own page numbers, which lets lists
// and strings be written to separate stretches of the store.
struct Writer {
  CMapPageStore* pages;
  ASInt32 next;
  ASUns32* header;
};

ASUns32* NewPage(Writer& w, ASSize size) {
  auto* page = static_cast<ASUns32*>(w.pages->procs->alloc(w.pages, size, w.next));
  if (page) {
    std::memset(page, 0, size);
    ++w.next;
  }
  return page;
}

// Even an empty list gets a page, since its closing entry has to stand somewhere.
ASInt32 ListPages(size_t records) {
  const ASInt32 n = static_cast<ASInt32>((records + kCMapEntriesPerPage - 1) / kCMapEntriesPerPage);
  return n < 1 ? 1 : n;
}

// Each page holds a word for its highest key, a word for its entry count, the three-word entries
// and one closing entry. The list's first page and page count go into the header pair of its slot.
bool WriteList(Writer& w, const std::vector<CMapRange>& list, ASInt32 slot, ASInt32 maxLen,
               bool codeSpace, const std::vector<ASUns32>* remap) {
  const ASInt32 pageCount = ListPages(list.size());
  w.header[kHdrFirst + 2 * slot] = static_cast<ASUns32>(w.next);
  w.header[kHdrFirst + 2 * slot + 1] = static_cast<ASUns32>(pageCount);
  size_t at = 0;
  for (ASInt32 p = 0; p < pageCount; ++p) {
    const size_t n = std::min<size_t>(kCMapEntriesPerPage, list.size() - at);
    ASUns32* page = NewPage(w, 8 + (n + 1) * 12);
    if (!page) return false;
    page[1] = static_cast<ASUns32>(n);
    ASUns32* e = page + 2;
    for (size_t k = 0; k < n; ++k, e += 3) {
      const CMapRange& r = list[at + k];
      const ASInt32 len = CMapCodeLen(r.flags);
      if (codeSpace) {
        // Code space entries hold plain codes, high then low, in place of a key and a value, and
        // their kind is overwritten with notdef. A reader must therefore tell them by their slot,
        // as CMapCopyInto does.
        e[0] = CMapCodeOfKey(r.high, len);
        e[1] = CMapCodeOfKey(r.low, len);
        e[2] = (r.flags & ~(7u << 24)) | static_cast<ASUns32>(kCMapNotdef) << 24;
        continue;
      }
      e[0] = r.high;
      e[1] = r.value;
      e[2] = r.flags;
      const ASInt32 kind = CMapKind(r.flags);
      if ((r.flags & kCMapArrayFlag) || kind == kCMapString || kind == kCMapBFString)
        e[1] = (*remap)[r.value];
    }
    at += n;
    // e now stands just past the last entry, so e[-3] is that entry's first word. The last page
    // takes the largest value, so no key lies beyond the list.
    page[0] = p == pageCount - 1 ? 0xFFFFFFFFu : (n ? e[-3] : 0xFFFFFFFFu);
    // The closing entry has the highest possible key and is left out of the count in page[1], so
    // code that goes by the count does not see it.
    e[0] = 0xFFFFFFFFu;
    e[1] = 0;
    e[2] = CMapFlags(0, 0, maxLen, 0, kCMapNotdef);
  }
  return true;
}

// Lays the pool's entries into string pages, entries never straddling a page; remap gives the
// compiled reference of each pool offset.
bool WriteStrings(Writer& w, const CMapStringPool& pool, std::vector<ASUns32>& remap) {
  w.header[kHdrFirst + 6] = static_cast<ASUns32>(w.next);
  ASInt32 pageCount = 0;
  ASInt32 at = 0;
  while (at < pool.used) {
    // Takes as many whole entries as fit. CompileInto counts string pages by the same rule, and
    // the two must stay in step or the page numbers no longer match the total.
    ASInt32 end = at;
    while (end < pool.used && end + 1 + pool.bytes[end] - at <= kCMapStringPageData)
      end += 1 + pool.bytes[end];
    auto* page = NewPage(w, static_cast<ASSize>(4 + end - at));
    if (!page) return false;
    page[0] = static_cast<ASUns32>(end - at);
    std::memcpy(page + 1, pool.bytes + at, static_cast<size_t>(end - at));
    // Page numbers count from the first string page, and the 4 steps over the page's leading size
    // word. Only offsets where an entry starts are filled in.
    for (ASInt32 k = at; k < end; k += 1 + pool.bytes[k])
      remap[static_cast<size_t>(k)] = CMapStringRef(static_cast<ASUns32>(pageCount),
                                                    static_cast<ASUns32>(4 + k - at));
    ++pageCount;
    at = end;
  }
  w.header[kHdrFirst + 7] = static_cast<ASUns32>(pageCount);
  return true;
}

CMapRec* CompileInto(CMapBuilderImpl* b, CMapPageStore* pageStore, ASAllocatorObj* allocator) {
  std::vector<CMapRange> lists[3];
  for (ASInt32 l = 0; l < 2; ++l) {
    RangeMap map;
    const CMapRangeList& src = b->lists[l];
    for (ASInt32 i = 0; i < src.count; ++i) {
      const CMapRange& r = src.records[i];
      // A range that starts beyond the last stored key goes straight to the end, so input in
      // rising order avoids the overlap handling of Insert.
      if (map.empty() || std::prev(map.end())->second.high < r.low)
        map.emplace_hint(map.end(), r.low, r);
      else if (!Insert(b, map, r))
        return nullptr;
    }
    lists[l].reserve(map.size());
    for (const auto& [key, r] : map) lists[l].push_back(r);
  }
  if (!Pack(b, lists[kCMapListMappings])) return nullptr;
  const CMapRangeList& cs = b->lists[kCMapListCodeSpace];
  // Code space is copied as it was added, neither sorted nor merged.
  lists[2].assign(cs.records, cs.records + cs.count);

  // Without code space the lengths are 0 and 4. Otherwise the search starts from the opposite
  // extremes, so one-byte and two-byte ranges together give 1 and 2.
  ASInt32 minLen = 0, maxLen = 4;
  if (cs.count > 0) {
    minLen = 4;
    maxLen = 1;
    for (const CMapRange& r : lists[2]) {
      const ASInt32 len = CMapCodeLen(r.flags);
      if (len < minLen) minLen = len;
      if (len > maxLen) maxLen = len;
    }
  }
  ASInt32 stringPages = 0;
  for (ASInt32 at = 0, used = 0; at < b->pool.used; at += 1 + b->pool.bytes[at]) {
    if (used == 0 || used + 1 + b->pool.bytes[at] > kCMapStringPageData) {
      ++stringPages;
      used = 0;
    }
    used += 1 + b->pool.bytes[at];
  }
  // One header page, then the lists, then the strings. With one page per list and two of strings
  // the total is 6: lists take pages 1 to 3, and strings start at 6 - 2 = 4.
  const ASInt64 total = 1 + static_cast<ASInt64>(ListPages(lists[0].size())) +
                        ListPages(lists[1].size()) + ListPages(lists[2].size()) + stringPages;
  if (total > 0x7FFFFFFF || pageStore->procs->init(pageStore, static_cast<ASInt32>(total)) != 0)
    return nullptr;
  Writer w{pageStore, 0, nullptr};
  w.header = NewPage(w, 10 * sizeof(ASUns32));
  if (!w.header) return nullptr;
  w.header[kHdrMinLen] = static_cast<ASUns32>(minLen);
  w.header[kHdrMaxLen] = static_cast<ASUns32>(maxLen);
  std::vector<ASUns32> remap(static_cast<size_t>(b->pool.used), 0);
  // Lists take the pages after the header and strings the last ones; strings are laid first so
  // that list entries can name them.
  Writer strings = w;
  strings.next = static_cast<ASInt32>(total - stringPages);
  if (!WriteStrings(strings, b->pool, remap)) return nullptr;
  if (!WriteList(w, lists[0], 0, maxLen, false, &remap) ||
      !WriteList(w, lists[1], 1, maxLen, false, &remap) ||
      !WriteList(w, lists[2], 2, maxLen, true, nullptr))
    return nullptr;
  // The record is allocated last, so no earlier failure has one to give back. Zeroing leaves use
  // count, name and flags for the caller to set.
  auto* cmap = static_cast<CMapRec*>(allocator->procs->alloc(allocator, sizeof(CMapRec)));
  if (!cmap) return nullptr;
  std::memset(static_cast<void*>(cmap), 0, sizeof(*cmap));
  cmap->procs = CompiledCMapProcs();
  cmap->pages = pageStore;
  cmap->allocator = allocator;
  return cmap;
}

}  // namespace

// Takes over a non-null page store whatever the outcome: the new map holds it, or it is freed
// here, also when the builder is null. Memory failures of the standard containers are caught and
// end in null like the others. The builder's range lists are not changed, though its pool may have
// grown.
CMapRec* CMapCompile(CMapBuilder* builder, CMapPageStore* pageStore, ASAllocatorObj* allocator) {
  if (!allocator) allocator = CMapAllocator();
  if (!pageStore) return nullptr;
  CMapRec* cmap = nullptr;
  try {
    if (builder) cmap = CompileInto(reinterpret_cast<CMapBuilderImpl*>(builder), pageStore, allocator);
  } catch (const std::bad_alloc&) {
    cmap = nullptr;
  }
  if (!cmap) pageStore->procs->free(pageStore);
  return cmap;
}

// ---- Copying back ----

const ASUns8* CMapStringAt(const CMapRec* cmap, ASUns32 ref) {
  // The upper half of ref is the page within the string pages, the lower half a byte offset in it:
  // 0x0001000A is byte 10 of the second string page.
  const ASUns32* header = CMapPage(cmap, 0);
  const auto* page =
      reinterpret_cast<const ASUns8*>(CMapPage(cmap, header[kHdrFirst + 6] + (ref >> 16)));
  return page + (ref & 0xFFFF);  // the length byte, then the bytes
}

// Feeds each stored range back through the builder's procedures, after whatever the builder
// already holds, so on compiling the copied ranges win where they overlap. The font number stored
// in an entry is not passed on; this builder stamps its current one. On a failure the ranges added
// so far remain.
ASInt32 CMapCopyInto(CMapRec* cmap, CMapBuilder* builder, ASInt32 codeSpaceOnly) {
  if (!cmap || !builder || !cmap->pages) return kCMapBadRange;
  const ASUns32* header = CMapPage(cmap, 0);
  const CMapBuilderProcs* procs = builder->procs;
  for (ASInt32 slot = codeSpaceOnly ? 2 : 0; slot < 3; ++slot) {
    const ASUns32 first = header[kHdrFirst + 2 * slot], count = header[kHdrFirst + 2 * slot + 1];
    for (ASUns32 p = first; p < first + count; ++p) {
      const ASUns32* page = CMapPage(cmap, p);
      const ASUns32* e = page + 2;
      for (ASUns32 k = 0; k < page[1]; ++k, e += 3) {
        const ASInt32 len = CMapCodeLen(e[2]);
        ASInt32 result = 0;
        if (slot == 2) {
          result = procs->AddRange(builder, e[1], e[0], len, 0, 0, kCMapCodeSpace);
        } else {
          // Entries store only their high end; the low end follows from the span, as the codes of
          // a range differ only in their last byte.
          const ASUns32 high = CMapCodeOfKey(e[0], len), low = high - CMapSpan(e[2]);
          const ASInt32 kind = CMapKind(e[2]);
          if (e[2] & kCMapArrayFlag) {
            // Steps over the length byte to the packed values; Pack wrote the size of one value
            // into the flags.
            const ASUns8* table = CMapStringAt(cmap, e[1]) + 1;
            const ASInt32 size = CMapDstLen(e[2]);
            for (ASUns32 code = low; code <= high && result == 0; ++code) {
              ASUns32 v = 0;
              // Values are stored with the highest byte first: 01 2C gives 300.
              for (ASInt32 n = 0; n < size; ++n) v = v << 8 | table[(code - low) * size + n];
              // Zero values, which Pack leaves in the gaps, are not added. The others return as
              // single codes that a later compile can pack again.
              if (v)
                result = procs->AddRange(builder, code, code, len, v,
                                         kind == kCMapCID ? 0 : size, kind);
            }
          } else if (kind == kCMapString || kind == kCMapBFString) {
            const ASUns8* s = CMapStringAt(cmap, e[1]);
            result = procs->AddStringRange(builder, low, high, len, s + 1, s[0], kind);
          } else {
            result = procs->AddRange(builder, low, high, len, e[1], CMapDstLen(e[2]), kind);
          }
        }
        if (result != 0) return result;
      }
    }
  }
  return 0;
}
