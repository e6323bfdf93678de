// Unicode character tables: upper case, class flags, mirrors, Greek look-alikes,
// Thai glyph codes and compatibility fallbacks, with per-thread lookup caches.
#include <algorithm>
#include <new>

#include "support/text/as_text.h"
#include "support/text/text_private.h"

namespace {

// Answers questions about single characters from constant, mostly sorted rows. The class, mirror,
// Greek and fallback lookups first ask ASUCSTablesGet for the thread's caches, which fill as they
// are used; if it returns null they search the rows directly and give the same answers more
// slowly. Class flags take a further step, FinishFlags, which adds direction bits to what the rows
// hold. Upper case, coarse flags and Thai glyph codes need no thread state.
struct UCSPair {
  ASUns16 from;
  ASUns16 to;
};
// Rows must be sorted by cp, as FallbackSearch does a binary search on them.
struct UCSFallbackRow {
  ASUns16 cp;
  ASUns16 offset;  // into kFallbackUnits
};
// Both ends of a range belong to it.
struct UCSClassRow {
  ASUns32 first;
  ASUns32 last;
  ASUns32 flags;
};

constexpr ASUns16 BE(ASUns16 v) { return ASHostToBE16(v); }

#include "support/text/ucs_tables_data.inc"

// Lookups walk these rows in order; the repeated 003A-003B row and the
// 2190-212D row (last below first) are kept as the library always had them.
const UCSClassRow kClassRows[134] = {
    {0x0001, 0x001F, 0x00008100}, {0x0020, 0x0020, 0x00008100}, {0x0021, 0x0022, 0x00008010},
    {0x0023, 0x0025, 0x00108010}, {0x0026, 0x0027, 0x00008010}, {0x0028, 0x0029, 0x00808010},
    {0x002A, 0x002A, 0x00008010}, {0x002B, 0x002B, 0x00108010}, {0x002C, 0x002C, 0x00208210},
    {0x002D, 0x002D, 0x00108030}, {0x002E, 0x002E, 0x00208410}, {0x002F, 0x002F, 0x00008010},
    {0x0030, 0x0039, 0x00000008}, {0x003A, 0x003B, 0x00208010}, {0x003A, 0x003B, 0x00008010},
    {0x003C, 0x003C, 0x00808010}, {0x003D, 0x003D, 0x00008010}, {0x003E, 0x003E, 0x00808010},
    {0x003F, 0x0040, 0x00008010}, {0x0041, 0x005A, 0x00000006}, {0x005B, 0x005B, 0x00808010},
    {0x005C, 0x005C, 0x00008010}, {0x005D, 0x005D, 0x00808010}, {0x005E, 0x0060, 0x00008010},
    {0x0061, 0x007A, 0x00000002}, {0x007B, 0x007B, 0x00808010}, {0x007C, 0x007C, 0x00008010},
    {0x007D, 0x007D, 0x00808010}, {0x007E, 0x007E, 0x00008010}, {0x00A0, 0x00A0, 0x00200100},
    {0x00A1, 0x00A1, 0x00008010}, {0x00A2, 0x00A5, 0x00108010}, {0x00AD, 0x00AD, 0x00000050},
    {0x00B0, 0x00B1, 0x00108010}, {0x00C0, 0x02B8, 0x00000002}, {0x0300, 0x036F, 0x00400002},
    {0x0370, 0x0588, 0x00000002}, {0x0591, 0x05BD, 0x00440002}, {0x05BE, 0x05BE, 0x00048010},
    {0x05BF, 0x05BF, 0x00440002}, {0x05C0, 0x05C0, 0x00048010}, {0x05C1, 0x05C2, 0x00440002},
    {0x05C3, 0x05C3, 0x00048010}, {0x05C4, 0x05C4, 0x00440002}, {0x05D0, 0x05FF, 0x00040002},
    {0x0600, 0x0603, 0x00080002}, {0x060C, 0x060C, 0x00288210}, {0x060D, 0x060D, 0x00088010},
    {0x060E, 0x060F, 0x00080002}, {0x0610, 0x0615, 0x00480002}, {0x061B, 0x061B, 0x00088010},
    {0x061F, 0x061F, 0x00088010}, {0x0621, 0x063F, 0x00080002}, {0x0640, 0x0640, 0x01080002},
    {0x0641, 0x064A, 0x00080002}, {0x064B, 0x0658, 0x00480002}, {0x0660, 0x0669, 0x00080008},
    {0x066A, 0x066A, 0x00188010}, {0x066B, 0x066C, 0x00088008}, {0x066D, 0x066D, 0x00088010},
    {0x0670, 0x0670, 0x00480002}, {0x0671, 0x06D5, 0x00080002}, {0x06D6, 0x06DC, 0x00480002},
    {0x06DF, 0x06E8, 0x00480002}, {0x06EA, 0x06ED, 0x00480002}, {0x06EE, 0x06EF, 0x00080002},
    {0x06F0, 0x06F9, 0x00080008}, {0x06FA, 0x06FF, 0x00080002}, {0x0900, 0x09F1, 0x00000002},
    {0x09F2, 0x09F3, 0x00108010}, {0x09F4, 0x0DFF, 0x00000002}, {0x0E01, 0x0E2F, 0x40008002},
    {0x0E30, 0x0E3A, 0x00008002}, {0x0E3F, 0x0E3F, 0x00108010}, {0x0E40, 0x0E45, 0x00000002},
    {0x0E46, 0x0E46, 0x00008010}, {0x0E47, 0x0E4E, 0x00008002}, {0x0E4F, 0x0E4F, 0x00008010},
    {0x0E50, 0x0E59, 0x00000008}, {0x0E5A, 0x0E5B, 0x00008010}, {0x0E80, 0x1FFF, 0x00000002},
    {0x2000, 0x200F, 0x00008100}, {0x2010, 0x2010, 0x00008030}, {0x2011, 0x2011, 0x00000030},
    {0x2012, 0x2027, 0x00008010}, {0x2028, 0x202F, 0x00008100}, {0x2030, 0x2034, 0x00108010},
    {0x2035, 0x2057, 0x00008010}, {0x206A, 0x206F, 0x00008100}, {0x2070, 0x209F, 0x00000002},
    {0x20A0, 0x20BF, 0x00108010}, {0x20D0, 0x20FF, 0x00000002}, {0x2100, 0x2109, 0x00108010},
    {0x2190, 0x212D, 0x00008010}, {0x212E, 0x212E, 0x00108010}, {0x212F, 0x2211, 0x00008010},
    {0x2212, 0x2213, 0x00108010}, {0x2214, 0x23FF, 0x00008010}, {0x3021, 0x3029, 0x00000008},
    {0x302A, 0x302F, 0x00000002}, {0x3031, 0x3035, 0x00000002}, {0x3099, 0x309C, 0x00000010},
    {0x3100, 0x318F, 0x00000002}, {0x3371, 0x337A, 0x00000082}, {0x3380, 0x33DF, 0x00000082},
    {0xAC00, 0xD7AF, 0x00000002}, {0xFB00, 0xFB06, 0x00000082}, {0xFB1D, 0xFB1D, 0x80040082},
    {0xFB1E, 0xFB1E, 0x80440002}, {0xFB1F, 0xFB28, 0x80040082}, {0xFB29, 0xFB29, 0x80108010},
    {0xFB2A, 0xFB4F, 0x80040082}, {0xFB50, 0xFBE9, 0x80080002}, {0xFBEA, 0xFC5D, 0x80080082},
    {0xFC5E, 0xFC63, 0x80480082}, {0xFC64, 0xFD3D, 0x80080082}, {0xFD3E, 0xFD3F, 0x80088010},
    {0xFD40, 0xFDCF, 0x80080082}, {0xFDF0, 0xFDFB, 0x80080082}, {0xFDFC, 0xFDFC, 0x80088010},
    {0xFDFD, 0xFDFF, 0x80080082}, {0xFE70, 0xFEF4, 0x80080002}, {0xFEF5, 0xFEFE, 0x80080082},
    {0xFF01, 0xFF0B, 0x00008010}, {0xFF0C, 0xFF0C, 0x00008210}, {0xFF0D, 0xFF0D, 0x00008030},
    {0xFF0E, 0xFF0E, 0x00008410}, {0xFF0F, 0xFF0F, 0x00008010}, {0xFF10, 0xFF19, 0x00000008},
    {0xFF1A, 0xFF20, 0x00008010}, {0xFF21, 0xFF3A, 0x00000006}, {0xFF40, 0xFF40, 0x00008010},
    {0xFF41, 0xFF5A, 0x00000002}, {0xFF5B, 0xFF5E, 0x00008010},
};

// Sorted and without overlaps, as the binary search in ASUCSClassFlagsCoarseBE needs. Flags must
// fit in 16 bits because that function returns ASUns16, so no direction bits can appear here.
const UCSClassRow kCoarseRows[58] = {

    {0x0001, 0x001F, 0x8100}, {0x0020, 0x0020, 0x0100}, {0x0021, 0x002B, 0x8010},
    {0x002C, 0x002C, 0x8210}, {0x002D, 0x002D, 0x8030}, {0x002E, 0x002E, 0x8410},
    {0x002F, 0x002F, 0x8010}, {0x0030, 0x0039, 0x0008}, {0x003A, 0x0040, 0x8010},
    {0x0041, 0x005A, 0x0006}, {0x005B, 0x0060, 0x8010}, {0x0061, 0x007A, 0x0002},
    {0x007B, 0x007E, 0x8010}, {0x00A0, 0x00A0, 0x0100}, {0x00AD, 0x00AD, 0x0050},
    {0x00C0, 0x00D6, 0x0002}, {0x00D8, 0x00F6, 0x0002}, {0x00F8, 0x02B8, 0x0002},
    {0x0300, 0x036F, 0x0002}, {0x0391, 0x0588, 0x0002}, {0x0590, 0x0652, 0x0002},
    {0x0660, 0x0669, 0x0008}, {0x066A, 0x066D, 0x8010}, {0x0671, 0x06F9, 0x0002},
    {0x0900, 0x1FFF, 0x0002}, {0x2000, 0x200F, 0x8100}, {0x2016, 0x2027, 0x8010},
    {0x2028, 0x202F, 0x8100}, {0x2030, 0x204D, 0x8010}, {0x206A, 0x206F, 0x8100},
    {0x2070, 0x209F, 0x0002}, {0x20A0, 0x20CF, 0x0008}, {0x20D0, 0x20FF, 0x0002},
    {0x2190, 0x23FF, 0x8010}, {0x3021, 0x3029, 0x0008}, {0x302A, 0x302F, 0x0002},
    {0x3031, 0x3035, 0x0002}, {0x3099, 0x309C, 0x0010}, {0x3100, 0x318F, 0x0002},
    {0xAC00, 0xD7AF, 0x0002}, {0xFB1F, 0xFB1F, 0x0082}, {0xFB20, 0xFBE7, 0x0002},
    {0xFBEA, 0xFBF8, 0x0082}, {0xFBFC, 0xFBFF, 0x0002}, {0xFC00, 0xFDFD, 0x0082},
    {0xFE70, 0xFEF4, 0x0002}, {0xFEF5, 0xFEFC, 0x0082}, {0xFF01, 0xFF0B, 0x8010},
    {0xFF0C, 0xFF0C, 0x8210}, {0xFF0D, 0xFF0D, 0x8030}, {0xFF0E, 0xFF0E, 0x8210},
    {0xFF0F, 0xFF0F, 0x8010}, {0xFF10, 0xFF19, 0x0008}, {0xFF1A, 0xFF20, 0x8010},
    {0xFF21, 0xFF3A, 0x0006}, {0xFF40, 0xFF40, 0x8010}, {0xFF41, 0xFF5A, 0x0002},
    {0xFF5B, 0xFF5E, 0x8010},
};

// U+2126 stands after U+2211, so these rows must not be given to FindPair.
const UCSPair kGreekPairs[6] = {{0x00B5, 0x03BC}, {0x2206, 0x0394}, {0x220A, 0x03B5},
                                {0x220F, 0x03A0}, {0x2211, 0x03A3}, {0x2126, 0x03A9}};

// Private-use glyph codes U+F700.. of Windows Thai fonts.
const ASUns16 kThaiGlyphs[27] = {0x0E10, 0x0E34, 0x0E35, 0x0E36, 0x0E37, 0x0E48, 0x0E49,
                                 0x0E4A, 0x0E4B, 0x0E4C, 0x0E48, 0x0E49, 0x0E4A, 0x0E4B,
                                 0x0E4C, 0x0E0D, 0x0E31, 0x0E4D, 0x0E47, 0x0E48, 0x0E49,
                                 0x0E4A, 0x0E4B, 0x0E4C, 0x0E38, 0x0E39, 0x0E3A};

// Marks a code point that no row covers; no row uses this bit itself, and it fits the 16-bit
// coarse result too.
constexpr ASUns32 kNoClass = 0x1000;
// Covers exactly the four direction bits below.
constexpr ASUns32 kDirMask = 0xF0000;
constexpr ASUns32 kDirNeutral = 0x10000;
constexpr ASUns32 kDirLTR = 0x20000;
constexpr ASUns32 kDirRTL = 0x40000;
constexpr ASUns32 kDirArabic = 0x80000;
constexpr int kClassRowCount = 134;

// Adds direction bits to raw row flags and clears none, so a character can be both neutral and
// right-to-left: U+05BE goes from 0x48010 to 0x58010. 'A' goes from 0x6 to 0x20006 and '!' from
// 0x8010 to 0x18010.
ASUns32 FinishFlags(ASUns32 f, ASUns32 c) {
  // Must come before the left-to-right default, which would otherwise claim the gaps between the
  // rows of this range. U+0590 has no row and ends as 0x41000.
  if (c >= 0x0590 && c <= 0x06FF && (f & kDirMask) == 0) f |= kDirRTL;
  if ((c >= 0xE004 && c <= 0xE83B) || (c >= 0xF89A && c <= 0xF89F)) f |= kDirNeutral;
  if (f & 0x110)
    f |= kDirNeutral;
  else if (!(f & (kDirNeutral | kDirRTL | kDirArabic)))
    f |= kDirLTR;
  return f;
}

// Binary search from row lo to the last row; lo is the first high row, so the rows answered by the
// class cache are not probed.
ASUns32 SearchHighRows(int lo, ASUns32 cp) {
  int hi = kClassRowCount - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (cp < kClassRows[mid].first)
      hi = mid - 1;
    else if (kClassRows[mid].last >= cp)
      return kClassRows[mid].flags;
    else
      lo = mid + 1;
  }
  return kNoClass;
}

// Finds the first row that reaches U+1000 or beyond. Row 0 ends at U+001F, so the result is never
// 0, which lets a firstHighRow of 0 mean that the cache is not filled yet.
int FirstHighRow() {
  int j = 0;
  while (j < kClassRowCount && kClassRows[j].last < 4096) ++j;
  return j;
}

// U+FF5E is the end of the last row, so anything above it skips the search. Uncovered code points
// still pass through FinishFlags: U+4E00 gives 0x1000 and then 0x21000.
ASUns32 HighFlags(int firstHigh, ASUns32 cp) {
  if (cp < kClassRows[firstHigh].first || cp > 0xFF5E) return FinishFlags(kNoClass, cp);
  return FinishFlags(SearchHighRows(firstHigh, cp), cp);
}

// Fills all 4096 entries in one walk: j only moves forward as i rises, which relies on row ends
// not decreasing in this part of the table. Where two rows cover the same code point the earlier
// one wins, so U+003A takes 0x208010 from the first of its rows.
void FillClassCache(ASUCSTables* t) {
  int j = 0;
  for (ASUns32 i = 0; i < 4096; ++i) {
    while (j < kClassRowCount && kClassRows[j].last < i) ++j;
    // Row j ends at or after i but may start later. For U+007F, j already stands on the U+00A0
    // row, so the code point lies in a gap.
    ASUns32 raw = (j == kClassRowCount || i < kClassRows[j].first) ? kNoClass : kClassRows[j].flags;
    t->classCache[i] = FinishFlags(raw, i);
  }
  // Set last, because ASUCSClassFlags takes a nonzero value as the sign that the cache is ready.
  t->firstHighRow = FirstHighRow();
}

// The result points into the constant units table, so callers must not free it, and it stays valid
// after the thread's caches are released.
const ASUns16* FallbackSearch(ASUns32 cp) {
  auto end = kFallbackRows + std::size(kFallbackRows);
  auto it = std::lower_bound(kFallbackRows, end, cp,
                             [](const UCSFallbackRow& r, ASUns32 v) { return r.cp < v; });
  if (it == end || it->cp != cp) return nullptr;
  return kFallbackUnits + it->offset;
}

// Needs rows sorted by from; returns null when key has no row.
const UCSPair* FindPair(const UCSPair* rows, size_t n, ASUns32 key) {
  auto end = rows + n;
  auto it =
      std::lower_bound(rows, end, key, [](const UCSPair& r, ASUns32 v) { return r.from < v; });
  return (it != end && it->from == key) ? it : nullptr;
}

// Builds a map on first use; a map that cannot be made leaves the caller
// answering from the rows.
template <class Map>
Map* EnsureMap(std::unique_ptr<Map>& slot, const UCSPair* rows, size_t n) {
  if (!slot) {
    try {
      // Filled as a local and moved into the slot only when complete. If memory runs out halfway,
      // the slot stays empty and a later call tries again, so no lookup sees a partial map.
      auto m = std::make_unique<Map>();
      // emplace keeps the first of two rows with the same key, as the row scan in MapLookup does.
      for (size_t i = 0; i < n; ++i) m->emplace(rows[i].from, rows[i].to);
      slot = std::move(m);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return slot.get();
}

// slot is null when the thread has no tables; then, as when the map cannot be built, the rows are
// scanned instead. out may be null to ask only whether a pair exists, and it is left untouched
// when there is none.
bool MapLookup(std::unique_ptr<ASUCSTables::PairMap>* slot, const UCSPair* rows, size_t n,
               ASUns32 cp, ASUns16* out) {
  ASUns32 found = 0;
  bool ok = false;
  if (auto* m = slot ? EnsureMap(*slot, rows, n) : nullptr) {
    auto it = m->find(cp);
    ok = it != m->end();
    if (ok) found = it->second;
  } else {
    // The Greek rows are not sorted, so search them all.
    for (size_t i = 0; i < n; ++i)
      if (rows[i].from == cp) {
        ok = true;
        found = rows[i].to;
        break;
      }
  }
  if (ok && out) *out = static_cast<ASUns16>(found);
  return ok;
}

}  // namespace

ASUns16 ASUCS2ToUpperBE(ASUns16 unitBE) {
  ASUns32 b = ASBEToHost16(unitBE);
  ASUns32 r = b;
  if (b <= 0xFE) {
    // Lower and upper case lie 0x20 apart here, so 0xE9 becomes 0xC9. 0xF7 is the division sign
    // and has no case; 0xFF does not follow the rule and goes on to the table search below.
    if ((b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7)) r = b - 0x20;
  } else if (b >= 0xFF00) {
    // Fullwidth letters keep the same distance: U+FF41 becomes U+FF21.
    if (b >= 0xFF41 && b <= 0xFF5A) r = b - 0x20;
  } else if (b <= 0x24E9) {
    // A unit without a pair keeps its value, since r starts out as b.
    if (const UCSPair* p = FindPair(kCasePairs, std::size(kCasePairs), b)) r = p->to;
  }
  return ASHostToBE16(static_cast<ASUns16>(r));
}

ASUns32 ASUCSClassFlags(ASUns32 cp) {
  ASUCSTables* t = ASUCSTablesGet();
  if (!t) {
    // Without tables, walks the rows for this one code point just as FillClassCache would, so both
    // paths agree.
    if (cp < 4096) {
      int j = 0;
      while (j < kClassRowCount && kClassRows[j].last < cp) ++j;
      ASUns32 raw =
          (j == kClassRowCount || cp < kClassRows[j].first) ? kNoClass : kClassRows[j].flags;
      return FinishFlags(raw, cp);
    }
    return HighFlags(FirstHighRow(), cp);
  }
  // The low cache is filled on the first query, not when the tables are made. The call also sets
  // firstHighRow, which the search further down needs.
  if (t->firstHighRow == 0) FillClassCache(t);
  if (cp < 4096) return t->classCache[cp];
  if (const ASUns32* hit = t->highClassCache.Find(cp)) return *hit;
  ASUns32 f = HighFlags(t->firstHighRow, cp);
  // Results for uncovered code points are stored too, so they are not searched for again.
  t->highClassCache.Insert(cp, f);
  return f;
}

// Returns row flags as they are, without FinishFlags: a space gives 0x0100 here but 0x18100 from
// ASUCSClassFlags.
ASUns16 ASUCSClassFlagsCoarseBE(ASUns16 unitBE) {
  ASUns32 u = ASBEToHost16(unitBE);
  if (u == 0 || u > 0xFF5E) return kNoClass;
  int lo = 0, hi = static_cast<int>(std::size(kCoarseRows)) - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (u < kCoarseRows[mid].first)
      hi = mid - 1;
    else if (u > kCoarseRows[mid].last)
      lo = mid + 1;
    else
      return static_cast<ASUns16>(kCoarseRows[mid].flags);
  }
  return kNoClass;
}

ASBool ASUCSMirror(ASUns32 cp, ASUns16* out) {
  ASUCSTables* t = ASUCSTablesGet();
  if (!t) {
    // The binary search requires kMirrorPairs to be sorted by from.
    const UCSPair* p = FindPair(kMirrorPairs, std::size(kMirrorPairs), cp);
    if (p && out) *out = p->to;
    return p != nullptr;
  }
  return MapLookup(&t->mirrorMap, kMirrorPairs, std::size(kMirrorPairs), cp, out);
}

ASBool ASUCSGreekLetter(ASUns32 cp, ASUns16* out) {
  ASUCSTables* t = ASUCSTablesGet();
  // With no tables the null slot sends MapLookup to its linear scan, which suits the unsorted
  // Greek rows.
  return MapLookup(t ? &t->greekMap : nullptr, kGreekPairs, std::size(kGreekPairs), cp, out);
}

// Accepts a glyph code only when base lies in the Thai block, since other fonts may use the same
// private-use codes for something else.
ASBool ASUCSThaiFromGlyphCode(ASUns32 base, ASUns32 cp, ASUns16* out) {
  if (cp < 0xE000 || cp > 0xF8FF || base < 0x0E00 || base > 0x0E7F) return false;
  if (cp < 0xF700 || cp > 0xF71A) return false;
  // The 27 entries match U+F700 to U+F71A one to one. U+F70A takes index 10 and gives U+0E48, as
  // U+F705 does, because several glyph codes can stand for one character.
  if (out) *out = kThaiGlyphs[cp - 0xF700];
  return true;
}

const ASUns16* ASUCSFallback(ASUns32 cp) {
  // Rejects code points outside the covered ranges before any thread state is made or the cache
  // grows.
  if (cp < 0xA0 || cp > 0xFFEE || (cp > 0x33FE && cp < 0xFB00)) return nullptr;
  ASUCSTables* t = ASUCSTablesGet();
  if (!t) return FallbackSearch(cp);
  // A hit may hold a null pointer, meaning the code point is known to have no fallback; hit itself
  // is null only when it has not been looked up yet.
  if (const ASUns16* const* hit = t->fallbackCache.Find(cp)) return *hit;
  const ASUns16* s = FallbackSearch(cp);
  t->fallbackCache.Insert(cp, s);
  return s;
}

const ASUns16* ASUCSFallbackBE(ASUns16 unitBE) { return ASUCSFallback(ASBEToHost16(unitBE)); }

// Makes the tables ahead of the first lookup. The result can be ignored because each lookup asks
// for them again and copes without them.
void ASUCSTablesInit() { ASUCSTablesGet(); }

// Drops only the calling thread's caches; a later lookup can make them anew.
void ASUCSTablesFree() { ASUCSTablesRelease(); }
