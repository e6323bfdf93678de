// Character classes of the word finder: the Unicode class with the finder's rules on top, the
// configuration's override table and substitution maps (and the built-in map), and the small
// fixed lists the assembly stages consult.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "fonts/model/pd_font.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/text/as_text.h"
#include "text-extraction/wxe_finder_private.h"

namespace {

constexpr ASUns16 kMapBuckets = 523;

bool IsHigh(ASUns16 u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(ASUns16 u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Reads one code point (a unit, or a surrogate pair packed high << 16 | low) at *i; false for an
// unpaired surrogate or the end of the data.
bool ReadCodePoint(const ASUns16* data, ASUns32 count, ASUns32* i, ASUns32* cp) {
  if (*i >= count) return false;
  // The index moves even when the unit is then refused; the callers stop at a refusal and do not
  // read on.
  const ASUns16 u = data[(*i)++];
  if (IsLow(u)) return false;
  if (!IsHigh(u)) {
    *cp = u;
    return true;
  }
  // The packed form is not the code point's number: U+1F600, stored as D83D DE00, becomes
  // 0xD83DDE00. Lookups must pass keys in the same form.
  if (*i >= count || !IsLow(data[*i])) return false;
  *cp = (static_cast<ASUns32>(u) << 16) | data[(*i)++];
  return true;
}

void MapFree(WXESubstitutionMap& map) {
  if (map.table) ASHashTableDestroy(map.table);
  map = WXESubstitutionMap{};
}

// Pairs of a key and a zero-terminated replacement; the map points into the data, which must
// outlive it. Raises 0x40000003, leaving the map empty, unless the data ends after a whole pair.
void MapBuild(WXESubstitutionMap& map, const ASUns16* data, ASUns32 count) {
  // Clearing first means that a raise for empty data also leaves the map empty.
  MapFree(map);
  if (count == 0) ASRaise(kASErrBadParm);
  map.table = ASHashTableNew(kMapBuckets, sizeof(ASUns32), sizeof(const ASUns16*), nullptr,
                             nullptr);
  // The bounds start inverted, so the first key sets both.
  map.smallestKey = 0xFFFFFFFF;
  map.largestKey = 0;
  ASUns32 i = 0;
  bool whole = true;
  while (i < count) {
    ASUns32 key = 0;
    if (!ReadCodePoint(data, count, &i, &key)) {
      whole = false;
      break;
    }
    // An empty replacement is accepted: a key followed directly by 0 yields a pointer to that
    // zero, which differs from the null of a missing key.
    const ASUns16* replacement = data + i;
    while (i < count && data[i] != 0) ++i;
    // The replacement ran to the end of the data without its zero, so the last pair is not whole.
    if (i >= count) {
      whole = false;
      break;
    }
    ++i;  // the terminating zero
    ASHashTableAdd(map.table, &key, &replacement);
    map.smallestKey = std::min(map.smallestKey, key);
    map.largestKey = std::max(map.largestKey, key);
  }
  if (!whole) {
    // Pairs already added are dropped too; a damaged map is not used in part.
    MapFree(map);
    ASRaise(kASErrBadParm);
  }
}

const ASUns16* MapLookup(const WXESubstitutionMap& map, ASUns32 cp) {
  // The key bounds turn away most characters without a hash lookup when the map covers a narrow
  // range.
  if (!map.table || cp < map.smallestKey || cp > map.largestKey) return nullptr;
  // Values follow 4-byte keys, so a stored pointer may sit unaligned.
  const void* found = ASHashTableFind(map.table, &cp);
  const ASUns16* replacement = nullptr;
  if (found) std::memcpy(&replacement, found, sizeof replacement);
  return replacement;
}

void OverrideFree(WXEClassOverrideTable& table) {
  ASFree(table.entries);
  table = WXEClassOverrideTable{};
}

// Triples (first, last, class value); raises 0x40000003 unless the data ends after a whole
// triple, and 0x40000002 when the entries cannot be had, leaving the table empty either way.
void OverrideBuild(WXEClassOverrideTable& table, const ASUns16* data, ASUns32 count) {
  OverrideFree(table);
  // An upper bound, as a triple takes at least three units. One with two surrogate pairs takes
  // five, so ten units reserve three entries and fill two.
  const ASUns32 most = count / 3;
  ASInt32 n = 0;
  bool whole = count > 0;
  WXEClassOverrideEntry* entries = nullptr;
  if (whole) {
    entries = static_cast<WXEClassOverrideEntry*>(ASMalloc(most * sizeof(WXEClassOverrideEntry)));
    if (!entries) ASRaise(kASErrNoMemory);
  }
  ASUns32 i = 0;
  while (whole && i < count) {
    WXEClassOverrideEntry e{};
    // The end of the data is checked again after both code points, since the value is read without
    // a check of its own.
    if (!ReadCodePoint(data, count, &i, &e.first) || !ReadCodePoint(data, count, &i, &e.last) ||
        i >= count) {
      whole = false;
      break;
    }
    e.value = data[i++];
    entries[n++] = e;
  }
  if (!whole || n == 0) {
    ASFree(entries);
    ASRaise(kASErrBadParm);
  }
  // Sorted by start alone, because ranges may overlap; OverrideFind relies on this order for its
  // binary search.
  std::sort(entries, entries + n, [](const WXEClassOverrideEntry& a,
                                     const WXEClassOverrideEntry& b) { return a.first < b.first; });
  table.entries = entries;
  table.count = n;
  table.first = 0xFFFFFFFF;
  table.last = 0;
  // The largest end need not belong to the last entry: for 10-100 and 20-30 it is 100, so every
  // entry is looked at.
  for (ASInt32 k = 0; k < n; ++k) {
    table.first = std::min(table.first, entries[k].first);
    table.last = std::max(table.last, entries[k].last);
  }
}

const WXEClassOverrideEntry* OverrideFind(const WXEClassOverrideTable& table, ASUns32 cp) {
  if (table.count == 0 || cp < table.first || cp > table.last) return nullptr;
  // The last entry that starts at or before cp; earlier ones may still hold it when ranges nest.
  const WXEClassOverrideEntry* begin = table.entries;
  const WXEClassOverrideEntry* at =
      std::upper_bound(begin, begin + table.count, cp,
                       [](ASUns32 v, const WXEClassOverrideEntry& e) { return v < e.first; });
  // Walks back until a range reaches cp. With 10-100 and 20-30, cp 25 finds 20-30 first, so the
  // range that starts later wins; cp 50 fails there and falls back to 10-100.
  while (at != begin) {
    --at;
    if (cp <= at->last) return at;
  }
  return nullptr;
}

// A private copy of caller data of `bytes` bytes (a block of at least one unit).
ASUns16* CopyData(const ASUns16* data, ASUns32 bytes) {
  // The minimum of two bytes keeps a zero length from asking for an empty block.
  auto* copy = static_cast<ASUns16*>(ASMalloc(std::max<ASUns32>(bytes, 2)));
  if (!copy) ASRaise(kASErrNoMemory);
  if (bytes) std::memcpy(copy, data, bytes);
  return copy;
}

// Same layout as caller data: key, replacement units, 0. The built-in map keeps pointers into this
// array, which lasts as long as the program.
constexpr ASUns16 kBuiltInSubstitutions[] = {
    0xFB00, 'f', 'f', 0,      0xFB01, 'f', 'i', 0,   0xFB02, 'f', 'l', 0,
    0xFB03, 'f', 'f', 'i', 0, 0xFB04, 'f', 'f', 'l', 0, 0xFB06, 's', 't', 0,
    0x0152, 'O', 'E', 0,      0x0153, 'o', 'e', 0,
};

// Ranges must stay sorted and apart, because WXEIsCJK searches them by their ends.
constexpr ASUns32 kCJKRanges[][2] = {
    {0x2E80, 0x2EF3}, {0x2F00, 0x2FD5}, {0x3000, 0x312F}, {0x3190, 0x319F},
    {0x3220, 0x325F}, {0x3280, 0x4DFF}, {0x4E00, 0x9FFF}, {0xF900, 0xFAFF},
    {0xFF61, 0xFF9F}, {0xFFE0, 0xFFE5}, {0xFFE7, 0xFFEF},
};

}  // namespace

// The order carries no meaning, but the count does: a name too few would leave a null entry that
// WXEPunctAtomsFill hands to ASAtomFromString.
const char* const kWXEPunctGlyphNames[kWXEPunctNameCount] = {
    "space",          "exclam",        "quotedbl",     "numbersign",    "dollar",
    "percent",        "ampersand",     "parenleft",    "parenright",    "plus",
    "comma",          "period",        "slash",        "colon",         "semicolon",
    "less",           "equal",         "greater",      "question",      "at",
    "bracketleft",    "braceright",    "bar",          "bullet",        "florin",
    "quotedblbase",   "ellipsis",      "perthousand",  "quotedblleft",  "emdash",
    "quotedblright",  "endash",        "trademark",    "tilda",         "exclamdown",
    "cent",           "sterling",      "currency",     "yen",           "brokenbar",
    "section",        "copyright",     "ordfeminine",  "registered",    "guillemotleft",
    "logicalnot",     "degree",        "plusminus",    "twosuperior",   "threesuperior",
    "paragraph",      "periodcentered", "onesuperior", "ordmasculine",  "onequarter",
    "guillemotright", "onehalf",       "threequarters", "questiondown", "multiply",
    "hyphen",         "divide",        "tilde",        "asciitilde",    "circumflex",
    "asciicircum",    "quoteleft",     "underscore",   "guilsinglleft", "quotesinglbase",
    "guilsinglright", "fraction",      "asterisk",     "backslash",     "dagger",
    "braceleft",      "bracketright",  "daggerdbl",    "Euro",
};

// The closing 0 in these lists is what stops WXEUnitInList.
const ASUns16 kWXEApostrophes[] = {0x0027, 0x2019, 0};
const ASUns16 kWXELineEnds[] = {0x000A, 0x000D, 0};
// Marks that bidi resolution leaves as records of their own when no neighbour covers their middle,
// instead of giving them to the preceding letter.
const ASUns16 kWXEDetachedHebrewMarks[] = {0x0599, 0x05A1, 0x05A9, 0x05AE, 0x05B9, 0x05C2, 0};

// An override replaces only the low 16 bits: 0x00020008 with value 0x0001 gives 0x00020001. Of the
// bits that WXEBidiClass reads, only the digit bit 0x8 lies there, so an override can change a
// character's direction class through that bit alone.
ASUns32 WXEGlyphClassify(PDWordFinder f, ASUns32 cp) {
  ASUns32 cls;
  if (const WXEClassOverrideEntry* e = OverrideFind(f->overrides, cp))
    cls = (ASUCSClassFlags(cp) & 0xFFFF0000u) | (e->value & 0xFFFF);
  else if (cp > 0xFFFF)
    cls = kUCSNoClass;
  else
    cls = ASUCSClassFlags(cp);
  // Has to come before the space bit is removed below, or with noWhiteSpaceClass set spaces would
  // no longer gain the break bit.
  if ((cls & kUCSSpace) && !f->structureMode && !f->config.keepWhiteSpaceJoined)
    cls |= kUCSBreak;
  if (f->config.noWhiteSpaceClass) cls &= ~kUCSSpace;
  return cls;
}

ASUns32 WXEGlyphClassifyCached(PDWordFinder f, ASUns32* cache, ASUns8 code, ASUns32 cp) {
  if (!cache) return WXEGlyphClassify(f, cp);
  // 0 stands for a slot not yet filled; a class that really is 0 is worked out again on each call,
  // with the same result. A cache is indexed by code alone, so it may serve only one mapping from
  // codes to characters.
  if (cache[code] == 0) cache[code] = WXEGlyphClassify(f, cp);
  return cache[code];
}

ASBool WXEIsLatinLetter(const WXEGlyphRec* glyph) {
  if (!glyph) return false;
  if (glyph->charClass & kUCSUpper) return true;
  // The class test comes before the ranges, because U+00C0 to U+02B8 also holds signs such as
  // U+00D7.
  if (!(glyph->charClass & kUCSLetter)) return false;
  const ASUns16 u = glyph->unit;
  return (u >= 'a' && u <= 'z') || (u >= 0x00C0 && u <= 0x02B8) || (u >= 0xFF41 && u <= 0xFF5A);
}

ASBool WXEIsCJK(ASUns32 unit) {
  const auto* end = std::end(kCJKRanges);
  // Finds the first range that ends at or after the unit, leaving only its start to check. U+3130
  // lands on 3190-319F and fails, as it lies before that start.
  const auto* at = std::lower_bound(std::begin(kCJKRanges), end, unit,
                                    [](const ASUns32(&r)[2], ASUns32 v) { return r[1] < v; });
  return at != end && unit >= (*at)[0];
}

// The unit 0 is not found in a list, since the loop ends there.
ASBool WXEUnitInList(const ASUns16* list, ASUns32 unit) {
  if (!list) return false;
  for (; *list; ++list)
    if (*list == unit) return true;
  return false;
}

ASBool WXEIsSpaceCode(const WXERunRec* run, ASUns8 code) {
  if (!run || !run->spaceCodes) return false;
  // The list ends at its first 0 or when full, so code 0 does not count as a space code.
  for (ASInt32 i = 0; i < kWXESpaceCodeCount && run->spaceCodes[i]; ++i)
    if (run->spaceCodes[i] == code) return true;
  return false;
}

ASBool WXEIsPunctGlyphName(PDWordFinder f, const char* name) {
  if (!name) return false;
  ASAtom atom = ASAtomNull;
  // Asks whether the name already has an atom instead of making one. WXEPunctAtomsFill must have
  // run before, since it creates the atoms compared here.
  if (!ASAtomExistsForString(name, &atom)) return false;
  for (ASAtom a : f->punctAtoms)
    if (a != 0 && a == atom) return true;
  return false;
}

ASBool WXEIsExpertFontNameText(const char* name) {
  const char* at = name ? std::strstr(name, "Exp") : nullptr;
  if (!at) return false;
  // "Exp" counts at the end of the name or before a letter other than "a", so "SansExp" passes and
  // "SansExpanded" does not. Only the first "Exp" is examined.
  return std::strlen(at) < 4 || at[3] != 'a';
}

ASBool WXEIsExpertFontName(PDFont font) {
  char name[256] = {};
  PDFontGetName(font, name, sizeof name);
  return WXEIsExpertFontNameText(name);
}

// The caller's map is asked first and so overrides a built-in pair with the same key; the option
// switches off only the built-in map.
const ASUns16* WXESubstitutionLookup(PDWordFinder f, ASUns32 cp) {
  if (const ASUns16* s = MapLookup(f->substitutions[0], cp)) return s;
  if (f->config.noBuiltInSubstitution) return nullptr;
  return MapLookup(f->substitutions[1], cp);
}

void WXEPunctAtomsFill(PDWordFinder f) {
  for (ASInt32 i = 0; i < kWXEPunctNameCount; ++i)
    f->punctAtoms[i] = ASAtomFromString(kWXEPunctGlyphNames[i]);
}

void WXESubstitutionMapBuildBuiltIn(PDWordFinder f) {
  MapBuild(f->substitutions[1], kBuiltInSubstitutions, std::size(kBuiltInSubstitutions));
}

void WXEConfigSet(PDWordFinder f, const PDWordFinderConfigRec* config) {
  // Read from the copy, whose bytes past the caller's record are 0; from here on its data fields
  // name the finder's own blocks.
  const PDWordFinderConfigRec given = *config;
  // Set to null before the first allocation. If a copy or build raises, the configuration does not
  // name the caller's memory, which WXEConfigFree would otherwise free.
  f->config.substitutionData = nullptr;
  f->config.substitutionLength = 0;
  f->config.overrideData = nullptr;
  f->config.overrideLength = 0;
  if (given.substitutionData) {
    f->config.substitutionData = CopyData(given.substitutionData, given.substitutionLength);
    f->config.substitutionLength = given.substitutionLength;
    // Lengths are given in bytes, while the builders count 16-bit units. The map is built on the
    // copy because it keeps pointers into its data.
    MapBuild(f->substitutions[0], f->config.substitutionData, given.substitutionLength / 2);
  }
  if (given.overrideData) {
    f->config.overrideData = CopyData(given.overrideData, given.overrideLength);
    f->config.overrideLength = given.overrideLength;
    OverrideBuild(f->overrides, f->config.overrideData, given.overrideLength / 2);
  }
}

void WXEConfigFree(PDWordFinder f) {
  MapFree(f->substitutions[1]);
  // The map goes before the data block its entries point into.
  MapFree(f->substitutions[0]);
  OverrideFree(f->overrides);
  ASFree(const_cast<ASUns16*>(f->config.substitutionData));
  ASFree(const_cast<ASUns16*>(f->config.overrideData));
  // Zeroing clears the freed pointers, so a second call finds nothing left to free.
  std::memset(&f->config, 0, sizeof f->config);
}
