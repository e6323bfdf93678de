// Lookups in compiled maps, and the identity and one-byte decoders that answer the same calls.
#include <cstring>

#include "fonts/model/cmap/cmap_private.h"

// The lookups below read a length byte at the returned address, followed by the bytes themselves.
const ASUns8* CMapStringAt(const CMapRec* cmap, ASUns32 ref);

namespace {

struct Lengths {
  ASInt32 min, max;
};

// Forces the stored lengths into 1 to 4 with min no greater than max, whatever the header holds. A
// header of 2 and 9 becomes 2 and 4, and one of 6 and 6 becomes 4 and 4. The lower bound of 1 lets
// Decode move forward on unmapped codes.
Lengths CodeLengths(const ASUns32* header) {
  ASInt32 min = static_cast<ASInt32>(header[kHdrMinLen]);
  ASInt32 max = static_cast<ASInt32>(header[kHdrMaxLen]);
  if (min < 1) min = 1;
  if (max < min) max = min;
  if (max > 4) max = 4;
  if (min > max) min = max;
  return {min, max};
}

// The entry of the list whose range holds the code at the key, or null.
const ASUns32* FindEntry(const CMapRec* cmap, const ASUns32* header, ASInt32 slot, ASUns32 key) {
  // Each list has two header words, its first page and its page count. A page starts with its
  // highest key and its entry count, followed by entries of three words: high key, value and
  // packed attributes. Both binary searches depend on ascending high keys.
  const ASUns32 first = header[kHdrFirst + 2 * slot], count = header[kHdrFirst + 2 * slot + 1];
  ASUns32 lo = 0, hi = count;  // first page whose highest key is not below the key
  while (lo < hi) {
    const ASUns32 mid = (lo + hi) / 2;
    if (CMapPage(cmap, first + mid)[0] < key) lo = mid + 1;
    else hi = mid;
  }
  // The key lies above the last page's highest key, or the list is empty.
  if (lo >= count) return nullptr;
  const ASUns32* page = CMapPage(cmap, first + lo);
  const ASUns32* entries = page + 2;
  ASUns32 a = 0, b = page[1];
  while (a < b) {
    const ASUns32 mid = (a + b) / 2;
    if (entries[3 * mid] < key) a = mid + 1;
    else b = mid;
  }
  if (a >= page[1]) return nullptr;
  const ASUns32* e = entries + 3 * a;
  const ASInt32 len = CMapCodeLen(e[2]);
  // An entry stores its high end and its span. A high code of 0x7E with a span of 0x5E starts at
  // 0x20.
  const ASUns32 low = CMapCodeOfKey(e[0], len) - CMapSpan(e[2]);
  // The search has settled the upper end, so only the lower one is tested; a code in the gap
  // between two entries gives null. The comparison uses the entry's own length because further
  // bytes in the key belong to the codes that follow.
  return CMapCodeOfKey(key, len) >= low ? e : nullptr;
}

// Length of an unmapped code, from the code-space ranges.
ASInt32 CodeSpaceLength(const CMapRec* cmap, const ASUns32* header, const ASUns8* bytes,
                        ASInt32 available, Lengths lengths) {
  // With one possible length there is nothing to choose, and the range pages need not be read.
  if (lengths.min == lengths.max) return lengths.min;
  ASInt32 best = 0, bestLen = lengths.min;
  // The third list holds the code-space ranges. Unlike the mapping entries, these keep plain
  // codes, with the high end in word 0 and the low end in word 1.
  const ASUns32 first = header[kHdrFirst + 4], count = header[kHdrFirst + 5];
  for (ASUns32 p = first; p < first + count; ++p) {
    const ASUns32* page = CMapPage(cmap, p);
    const ASUns32* e = page + 2;
    for (ASUns32 k = 0; k < page[1]; ++k, e += 3) {
      const ASInt32 len = CMapCodeLen(e[2]);
      ASInt32 score = 0;
      // The score is the number of leading bytes that lie within the range, each byte being tested
      // against its own bounds. Bytes past the end of the input count as 0.
      for (ASInt32 i = 0; i < len; ++i) {
        const ASUns32 shift = 8 * static_cast<ASUns32>(len - 1 - i);
        const ASUns32 byte = i < available ? bytes[i] : 0;
        if (byte < ((e[1] >> shift) & 0xFF) || byte > ((e[0] >> shift) & 0xFF)) break;
        ++score;
      }
      if (len == 4 && score == 0) continue;
      // The longest partial match wins, and a tie goes to the shorter code. For bytes 81 20 and
      // the ranges 00-80 and 8140-9FFC the scores are 0 and 1, so the length is 2 and the pair is
      // passed over as one code. With no match at all the minimum length stands.
      if (score > best || (score == best && score > 0 && len < bestLen)) {
        best = score;
        bestLen = len;
      }
    }
  }
  return bestLen;
}

// Finds the entry for the code at bytes without moving any cursor. Mappings are tried first, then
// the notdef ranges, and notdefOnly leaves out the first search. Because a string result may live
// in the map's scratch, it must be used or copied before the next lookup in the same map.
void Lookup(CMapRec* cmap, const ASUns8* bytes, ASInt32 available, ASInt32 notdefOnly,
            CMapLookupResult* result) {
  const ASUns32* header = CMapPage(cmap, 0);
  const Lengths lengths = CodeLengths(header);
  const ASInt32 n = available < lengths.max ? available : lengths.max;
  ASUns32 key = 0;
  // The key is the code aligned to the top of 32 bits with zeros behind it, so 81 40 in a two-byte
  // map gives 0x81400000. Codes of different lengths can then share one sorted list.
  for (ASInt32 i = 0; i < 4; ++i) key = key << 8 | (i < n ? bytes[i] : 0);
  const ASUns32* e = notdefOnly ? nullptr : FindEntry(cmap, header, kCMapListMappings, key);
  if (!e) e = FindEntry(cmap, header, kCMapListNotdefs, key);
  if (!e) {
    const ASInt32 len = CodeSpaceLength(cmap, header, bytes, available, lengths);
    *result = CMapLookupResult{CMapCodeOfKey(key, len), static_cast<ASUns16>(len), 0, nullptr, 0,
                               kCMapNotdef};
    return;
  }
  const ASInt32 len = CMapCodeLen(e[2]);
  const ASUns32 code = CMapCodeOfKey(key, len);
  // Position of the code within its range: 0x41 in 0x20 to 0x7E gives 0x21.
  const ASUns32 offset = code - (CMapCodeOfKey(e[0], len) - CMapSpan(e[2]));
  ASInt32 kind = CMapKind(e[2]);
  ASUns32 value = e[1];
  ASUns32 dstLength = static_cast<ASUns32>(CMapDstLen(e[2]));
  const void* address = nullptr;
  if (e[2] & kCMapArrayFlag) {
    // An array entry refers to a table of fixed-width values behind one leading byte. With a width
    // of 2 and an offset of 3, bytes 6 and 7 of the table form the value.
    const ASUns8* table = CMapStringAt(cmap, e[1]) + 1;
    value = 0;
    for (ASUns32 k = 0; k < dstLength; ++k) value = value << 8 | table[offset * dstLength + k];
    // Zero in a table marks a code within the range that has no value.
    if (value == 0) kind = kCMapNotdef;
  } else if (kind == kCMapString || kind == kCMapBFString) {
    const ASUns8* s = CMapStringAt(cmap, e[1]);
    dstLength = s[0];
    if (kind == kCMapBFString) {
      // The stored string belongs to the first code of the range, and later codes add their offset
      // to its last byte. The sum is made in scratch so that the stored pages stay unchanged, and
      // it wraps within that byte without a carry.
      std::memcpy(cmap->scratch, s + 1, dstLength);
      if (dstLength) cmap->scratch[dstLength - 1] = static_cast<ASUns8>(s[dstLength] + offset);
      address = cmap->scratch;
    } else {
      address = s + 1;
    }
  } else if (kind != kCMapNotdef) {
    value += offset;
  }
  // Numbers travel inside the address field itself, so that field must not be dereferenced unless
  // the kind is a string.
  if (!address) address = reinterpret_cast<const void*>(static_cast<uintptr_t>(value));
  *result = CMapLookupResult{code, static_cast<ASUns16>(len), static_cast<ASUns16>(CMapFont(e[2])),
                             address, dstLength, kind};
}

// Moves past a code without stepping beyond the bytes left.
void Step(const ASUns8** cursor, ASInt32* remaining, ASInt32 length) {
  // A two-byte code with one byte left moves by one, so remaining ends at 0 and not below it.
  const ASInt32 step = length < *remaining ? length : *remaining;
  *cursor += step;
  *remaining -= step;
}

// Empty input is answered with a zero-length notdef result, and both paths return 1. A caller has
// to watch remaining to know when to stop.
ASInt32 Decode(CMapRec* cmap, const ASUns8** cursor, ASInt32* remaining, ASInt32 notdefOnly,
               CMapLookupResult* result) {
  if (*remaining <= 0) {
    *result = CMapLookupResult{0, 0, 0, nullptr, 0, kCMapNotdef};
    return 1;
  }
  Lookup(cmap, *cursor, *remaining, notdefOnly, result);
  Step(cursor, remaining, result->codeLength);
  return 1;
}

// Writes a looked-up value; the count of its bytes whether or not it fitted.
ASInt32 WriteValue(const CMapLookupResult& r, ASUns8* out, ASInt32 outSize) {
  // Notdef counts as two bytes here, so each code yields output even when the map lacks it.
  if (r.valueKind == kCMapCID || r.valueKind == kCMapNotdef) {
    const ASUns32 v = CMapResultValue(r);
    if (out && outSize >= 2) {
      out[0] = static_cast<ASUns8>(v >> 8);
      out[1] = static_cast<ASUns8>(v);
    }
    return 2;
  }
  const ASInt32 length = static_cast<ASInt32>(r.valueLength);
  if (r.valueKind == kCMapString || r.valueKind == kCMapBFString) {
    if (out && outSize >= length && r.value) std::memcpy(out, r.value, static_cast<size_t>(length));
    return length;
  }
  if (out && outSize >= length) {
    const ASUns32 v = CMapResultValue(r);
    for (ASInt32 k = 0; k < length; ++k) out[k] = static_cast<ASUns8>(v >> (8 * (length - 1 - k)));
  }
  return length;
}

// The cursor moves past the code even when its value doesn't fit in out, so a caller wanting to
// retry must keep the old cursor.
ASInt32 CodeToBytes(CMapRec* cmap, const ASUns8** cursor, ASInt32* remaining, ASUns8* out,
                    ASInt32 outSize, ASInt32* fontNumber) {
  CMapLookupResult r;
  cmap->procs->DecodeCode(cmap, cursor, remaining, 0, &r);
  if (fontNumber) *fontNumber = r.flag;
  return WriteValue(r, out, outSize);
}

ASUns32 NextCode(CMapRec* cmap, const ASUns8** cursor, ASInt32* remaining) {
  CMapLookupResult r;
  cmap->procs->DecodeCode(cmap, cursor, remaining, 0, &r);
  return r.code;
}

ASInt32 CodeLength(CMapRec* cmap, const ASUns8* bytes, ASInt32 available) {
  if (available <= 0) return 0;
  CMapLookupResult r;
  // Asks for notdef ranges only, as the mapped value isn't wanted; the length comes from such a
  // range or else from the code space.
  Lookup(cmap, bytes, available, 1, &r);
  return r.codeLength;
}

void Release(CMapRec* cmap) {
  // Each holder gives up one use, and only the last one gets past this line. The page store goes
  // first because the record that points to it is given up right after.
  if (!cmap || --cmap->useCount > 0) return;
  if (cmap->pages) cmap->pages->procs->free(cmap->pages);
  cmap->pages = nullptr;
  CMapOwnerRelease(cmap);
}

// The entries are positional and must keep the order of the fields in CMapProcs.
const CMapProcs kCompiledProcs = {Decode, CodeToBytes, NextCode, CodeLength, Release};

// ---- Identity: two bytes per code ----

ASInt32 IdentityDecode(CMapRec*, const ASUns8** cursor, ASInt32* remaining, ASInt32,
                       CMapLookupResult* result) {
  *result = CMapLookupResult{0, 0, 0, nullptr, 0, kCMapCID};
  // The result still says CID 0 but has a codeLength of 0, and the cursor stays put. Loops over
  // this decoder must check for progress, as CMapConvert and Runs do.
  if (*remaining < 2) return 1;  // a lone last byte is left where it is
  const ASUns32 code = static_cast<ASUns32>((*cursor)[0]) << 8 | (*cursor)[1];
  *result = CMapLookupResult{code, 2, 0, reinterpret_cast<const void*>(static_cast<uintptr_t>(code)),
                             2, kCMapCID};
  *cursor += 2;
  *remaining -= 2;
  return 1;
}

ASInt32 IdentityToBytes(CMapRec*, const ASUns8** cursor, ASInt32* remaining, ASUns8* out,
                        ASInt32 outSize, ASInt32* fontNumber) {
  if (fontNumber) *fontNumber = 0;
  if (*remaining >= 2) {
    // Code and CID are the same number, so the source bytes can be copied as they are.
    if (out && outSize >= 2) std::memcpy(out, *cursor, 2);
    *cursor += 2;
    *remaining -= 2;
  }
  return 2;
}

ASUns32 IdentityNext(CMapRec* cmap, const ASUns8** cursor, ASInt32* remaining) {
  CMapLookupResult r;
  IdentityDecode(cmap, cursor, remaining, 0, &r);
  return r.code;
}

ASInt32 IdentityLength(CMapRec*, const ASUns8*, ASInt32) { return 2; }

void IdentityRelease(CMapRec* cmap) {
  if (cmap && --cmap->useCount <= 0) CMapOwnerRelease(cmap);
}

const CMapProcs kIdentityProcs = {IdentityDecode, IdentityToBytes, IdentityNext, IdentityLength,
                                  IdentityRelease};

// ---- One byte per code, named ----

struct ByteDecoder {
  // Must stay the first member: the procs receive a CMapRec pointer and ByteDecode casts it back
  // to the whole decoder.
  CMapRec base;
  const char* const* names;
};

ASInt32 ByteDecode(CMapRec* cmap, const ASUns8** cursor, ASInt32* remaining, ASInt32,
                   CMapLookupResult* result) {
  *result = CMapLookupResult{0, 0, 0, nullptr, 0, kCMapString};
  if (*remaining < 1) return 1;
  const ASUns8 byte = *(*cursor)++;
  --*remaining;
  result->code = byte;
  result->codeLength = 1;
  const char* const* names = reinterpret_cast<ByteDecoder*>(cmap)->names;
  // A byte without a name still counts as a code of length 1, with an empty string as its value.
  // Named bytes return a pointer into the caller's table.
  if (names && names[byte]) {
    result->value = names[byte];
    result->valueLength = static_cast<ASUns32>(std::strlen(names[byte]));
  }
  return 1;
}

ASInt32 ByteToBytes(CMapRec*, const ASUns8** cursor, ASInt32* remaining, ASUns8* out,
                    ASInt32 outSize, ASInt32* fontNumber) {
  if (fontNumber) *fontNumber = 0;
  if (*remaining >= 1) {
    // Gives back the code byte itself, whereas ByteDecode answers with its name.
    if (out && outSize >= 1) out[0] = **cursor;
    ++*cursor;
    --*remaining;
  }
  return 1;
}

ASUns32 ByteNext(CMapRec*, const ASUns8** cursor, ASInt32* remaining) {
  if (*remaining < 1) return 0;
  --*remaining;
  return *(*cursor)++;
}

ASInt32 ByteLength(CMapRec*, const ASUns8*, ASInt32) { return 1; }

void ByteRelease(CMapRec* cmap) {
  // Pairs with the ASCalloc in ByteCodeDecoderNew; the name table is left alone.
  if (cmap && --cmap->useCount <= 0) ASFree(cmap);
}

const CMapProcs kByteProcs = {ByteDecode, ByteToBytes, ByteNext, ByteLength, ByteRelease};

}  // namespace

const CMapProcs* CompiledCMapProcs() { return &kCompiledProcs; }
const CMapProcs* IdentityCMapProcs() { return &kIdentityProcs; }

CMapRec* IdentityCMapNew(ASAllocatorObj* allocator) {
  if (!allocator) allocator = CMapAllocator();
  auto* cmap = static_cast<CMapRec*>(allocator->procs->alloc(allocator, sizeof(CMapRec)));
  if (!cmap) return nullptr;
  // Clearing leaves useCount at 0, whereas ByteCodeDecoderNew hands out its record with a count of
  // 1.
  std::memset(static_cast<void*>(cmap), 0, sizeof(*cmap));
  cmap->procs = &kIdentityProcs;
  cmap->allocator = allocator;
  return cmap;
}

// The table is kept by pointer, so it must outlive the decoder, and it needs 256 entries because
// any byte value can index it. A null table is allowed and leaves every code unnamed.
CMapRec* ByteCodeDecoderNew(const char* const* glyphNames) {
  auto* decoder = static_cast<ByteDecoder*>(ASCalloc(1, sizeof(ByteDecoder)));
  if (!decoder) return nullptr;
  decoder->base.procs = &kByteProcs;
  decoder->base.useCount = 1;
  decoder->base.flags = kCMapUncached;
  decoder->names = glyphNames;
  return &decoder->base;
}
