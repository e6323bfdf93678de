// Output encodings of the word finder: the default name vectors of creation, the per-font
// encoding records kept on the finder's list, and the matching of glyph names to output codes
// (ligatures, suffixes, synonyms).
#include <algorithm>
#include <cstring>
#include <iterator>

#include "fonts/model/cmap/cmap.h"
#include "fonts/model/pd_font.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/text/as_text.h"
#include "text-extraction/wxe_finder_private.h"

namespace {

constexpr ASSize kVectorBytes = 256 * sizeof(const char*);
// WXELigatureHit::name has six bytes, so five characters leave room for the terminating zero.
constexpr size_t kMaxLigatureName = 5;
constexpr size_t kShortNameCapacity = 32;

// Copies the 256 pointers, not the strings, so the names must outlive the copy. A null source
// gives a vector of null entries.
const char** CopyVector(const char* const* names) {
  auto* copy = static_cast<const char**>(ASMallocOrRaise(kVectorBytes));
  for (int i = 0; i < 256; ++i) copy[i] = names ? names[i] : nullptr;
  return copy;
}

const char** CopyPredefined(ASInt32 index) {
  const char** names = PDAcquirePredefinedGlyphNames(index);
  if (!names) ASRaise(kASErrNoMemory);
  const char** copy = nullptr;
  // The raise is held back so that the acquired vector is released before the error goes on.
  const ASErrorCode code = ASCatchToCode([&] { copy = CopyVector(names); });
  PDFontReleaseGlyphNames(names);
  if (code) ASRaise(code);
  return copy;
}

// A null matches nothing, not even another null, so an empty vector slot is no match for a missing
// name.
bool Same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

struct SynonymGroup {
  const char* names[5];
  ASInt32 code;
};
// In table order; a group's code is what a fixed-code caller gets.
constexpr SynonymGroup kSynonyms[] = {
    {{"quotesingle", "quoteright", "quoteleft"}, 39},
    {{"quotedbl", "quotedblright", "quotedblleft"}, 34},
    {{"tilde", "asciitilde"}, 126},
    {{"dotlessi", "i"}, 105},
    {{"hungarumlaut", "dieresis"}, 168},
    {{"ring", "degree", "bullet", "period", "periodcentered"}, 176},
    {{"dagger", "asterisk", "daggerdbl"}, 42},
    {{"hyphen"}, 173},
};

// List order decides, not the place in the name: "acutesmall" loses "small" before "acute" is
// looked at.
constexpr const char* kSuffixes[] = {"superior", "inferior", "small", "oldstyle",
                                     "swash",    "alt",      "grave", "acute",
                                     "circumflex", "tilde",  "macron", "breve"};

// The lowest matching index wins. A null vector gives the same -2 as a name that is not there.
ASInt32 FindInVector(const char* const* names, const char* name) {
  if (!names) return -2;
  for (ASInt32 i = 0; i < 256; ++i)
    if (Same(names[i], name)) return i;
  return -2;
}

// The first group holding the name decides. With fixed set its code comes back without a look at
// names; otherwise its members are tried in group order. For "quoteleft" and a vector that has
// "quotesingle" at 39, the answer is 39.
ASInt32 Synonym(const char* const* names, const char* name, ASBool fixed) {
  for (const SynonymGroup& group : kSynonyms) {
    bool member = false;
    for (const char* n : group.names) member = member || Same(n, name);
    if (!member) continue;
    if (fixed) return group.code;
    for (const char* n : group.names) {
      if (!n) break;
      const ASInt32 at = FindInVector(names, n);
      if (at >= 0) return at;
    }
    return -2;
  }
  return -2;
}

void AddLigatureHit(WXEFontEncRec* record, const char* name, ASInt32 index) {
  if (!record) return;
  auto* hit = static_cast<WXELigatureHit*>(ASCallocOrRaise(1, sizeof(WXELigatureHit)));
  // The record was allocated zeroed, so the sixth byte stays zero and ends even a five-character
  // name.
  std::strncpy(hit->name, name, kMaxLigatureName);
  hit->code = static_cast<ASInt16>(index);
  hit->next = record->ligatureHits;
  record->ligatureHits = hit;
}

bool IsLigature(PDWordFinder f, const char* name) {
  if (std::strlen(name) > kMaxLigatureName) return false;
  for (int i = 0; i < 16 && f->ligatures; ++i)
    if (Same(f->ligatures[i], name)) return true;
  return false;
}

// Tries the ligature list, the code's own slot, the whole vector, the name without a suffix, and
// last the synonyms. The ligature test comes first, so a listed ligature gives -1 even when names
// has a slot for it.
ASInt32 NameToCode(PDWordFinder f, WXEFontEncRec* record, const char* name,
                   const char* const* names, ASInt32 index, ASBool fixed) {
  if (!name) return -2;
  if (IsLigature(f, name)) {
    AddLigatureHit(record, name, index);
    return -1;
  }
  // Keeps a code on itself when its name occurs twice: with "space" at 32 and 160, code 160 stays
  // 160, where the search below would give 32.
  if (names && index >= 0 && index < 256 && Same(names[index], name)) return index;
  const ASInt32 at = FindInVector(names, name);
  if (at >= 0) return at;
  for (const char* suffix : kSuffixes) {
    const char* found = std::strstr(name, suffix);
    // A name that starts with the suffix is left whole, since cutting it would leave nothing.
    // "Agrave" becomes "A", while "grave" goes on to the synonyms.
    if (!found || found == name) continue;
    // The part before the suffix (cut to 31 characters), matched again from the ligature test on;
    // it is shorter each time, so this ends.
    char shorter[kShortNameCapacity] = {};
    const size_t length =
        std::min<size_t>(static_cast<size_t>(found - name), kShortNameCapacity - 1);
    std::memcpy(shorter, name, length);
    return NameToCode(f, record, shorter, names, 0, fixed);
  }
  return Synonym(names, name, fixed);
}

// The 1-based place of a ligature name in the finder's list, 0 when absent.
ASUns8 LigatureSlot(PDWordFinder f, const char* name) {
  for (int i = 0; i < 16 && f->ligatures; ++i)
    if (Same(f->ligatures[i], name)) return static_cast<ASUns8>(i + 1);
  return 0;
}

// A code through the thread's Roman host conversion; -2 when it has none. The byte is a place
// in the host name vector, so it converts through that vector's character set (ANSI), not
// through PDFDocEncoding, whose upper half orders the quotes and the trademark differently.
ASInt16 HostByteToUnicode(ASUns8 byte) {
  constexpr ASInt32 kHostRomanCharSet = 0;
  ASUns16 unitBE = 0;
  const char host = static_cast<char>(byte);
  if (ASHostEncodingToUCS2(kHostRomanCharSet, &host, 1, &unitBE, 2, nullptr) < 2) return -2;
  // The unit arrives high byte first: bytes 0x20 0xAC read on a little-endian host as 0xAC20, and
  // the swap gives 0x20AC.
  const auto unit = static_cast<ASUns16>((unitBE >> 8) | (unitBE << 8));
  // As a signed 16-bit value 0xFFFF would be -1, the ligature mark, and 0xFFFE would be -2, so the
  // top sixteen units are refused.
  return unit >= 0xFFF0 ? -2 : static_cast<ASInt16>(unit);
}

}  // namespace

ASUns8 WXELigatureSlot(PDWordFinder f, const char* name) { return LigatureSlot(f, name); }

void WXEFontEncFillSimple(PDWordFinder f, WXEFontEncRec* record, const char* const* names,
                          const char* const* retry, bool outputTable) {
  const char** unicodeNames = PDAcquireLatin1GlyphNames();
  if (!unicodeNames) ASRaise(kASErrNoMemory);
  const char* const* hostNames = f->glyphNameTables[1];
  // Both passes run inside the catch because the acquired Latin-1 vector must be released even
  // when an allocation raises.
  const ASErrorCode code = ASCatchToCode([&] {
    for (ASInt32 i = 0; i < 256; ++i) {
      const char* name = names ? names[i] : nullptr;
      record->codeToHost[i] = -2;
      // The place in the Latin-1 vector is itself the Unicode value: "A" at 65 gives U+0041.
      ASInt32 value = FindInVector(unicodeNames, name);
      if (value < 0) {
        const ASInt32 host = FindInVector(hostNames, name);
        if (host >= 0) {
          // Set only when the Latin-1 vector lacks the name; for the other codes codeToHost keeps
          // -2.
          record->codeToHost[i] = static_cast<ASInt16>(host);
          value = HostByteToUnicode(static_cast<ASUns8>(host));
        }
      }
      if (value < 0 && value != -1) value = WXEGlyphNameToCode(f, record, name, unicodeNames, i, 0);
      // A Type 3 font's own names may be private; its built-in name is the last try.
      if (value == -2 && retry && retry[i]) {
        // The name is replaced as well, so that the ligature slot below is looked up under the
        // name that matched.
        name = retry[i];
        value = WXEGlyphNameToCode(f, record, name, unicodeNames, i, 0);
      }
      if (value == -1) record->ligatureIndex[i] = LigatureSlot(f, name);
      record->codeToUnicode[i] = static_cast<ASInt16>(value);
    }
    // Leaves only the lambda, so the release after it still runs; codeToOutput is then not
    // touched.
    if (f->outputMode == kWXEOutputUnicode || !outputTable) return;
    // Stored in the record at once, so WXEFontEncRecFree can free it if a later step raises.
    record->codeToOutput = static_cast<ASInt16*>(ASMallocOrRaise(256 * sizeof(ASInt16)));
    for (ASInt32 i = 0; i < 256; ++i) {
      const char* name = names ? names[i] : nullptr;
      ASInt32 out = WXEGlyphNameToCode(f, record, name, f->encodingVector, i, 0);
      if (out == -2 && retry && retry[i]) {
        name = retry[i];
        out = WXEGlyphNameToCode(f, record, name, f->encodingVector, i, 0);
      }
      if (out == -1) record->ligatureIndex[i] = LigatureSlot(f, name);
      record->codeToOutput[i] = static_cast<ASInt16>(out);
    }
  });
  PDFontReleaseGlyphNames(unicodeNames);
  if (code) ASRaise(code);
}

void WXEGlyphNameTablesBuild(PDWordFinder f) {
  if (f->glyphNameTables[0]) return;
  f->glyphNameTables[0] = CopyVector(PDGetStandardGlyphNames());
  f->glyphNameTables[1] = CopyVector(PDGetHostGlyphNames());
  f->glyphNameTables[2] = CopyPredefined(kPDEncodingMacExpert);
}

// Needs WXEGlyphNameTablesBuild to have run: the Unicode branch reads table 0 entry by entry, and
// the other branch copies table 1.
const char** WXEDefaultEncodingVector(PDWordFinder f) {
  if (f->outputMode != kWXEOutputUnicode) return CopyVector(f->glyphNameTables[1]);
  const char** vector = CopyVector(PDGetPDFDocGlyphNames());
  for (int i = 0; i < 256; ++i)
    if (!vector[i]) vector[i] = f->glyphNameTables[0][i];
  return vector;
}

// With a null record a ligature still answers -1 but is not noted. A null name gives -2.
ASInt32 WXEGlyphNameToCode(PDWordFinder f, WXEFontEncRec* record, const char* name,
                           const char* const* names, ASInt32 index, ASBool fixed) {
  return NameToCode(f, record, name, names, index, fixed);
}

WXEFontEncRec* WXEFontEncFind(PDWordFinder f, ASInt32 key) {
  for (WXEFontEncRec* r = f->fontEncodings; r; r = r->next)
    if (r->key == key) return r;
  return nullptr;
}

// Does not look for an existing key; with duplicates, WXEFontEncFind returns the one added first.
void WXEFontEncAdd(PDWordFinder f, WXEFontEncRec* record) {
  record->next = nullptr;
  WXEFontEncRec** at = &f->fontEncodings;
  while (*at) at = &(*at)->next;
  *at = record;
}

// Does not unlink the record, so the caller must read its next field beforehand and drop it from
// the list.
void WXEFontEncRecFree(WXEFontEncRec* record) {
  for (WXELigatureHit* hit = record->ligatureHits; hit;) {
    WXELigatureHit* next = hit->next;
    ASFree(hit);
    hit = next;
  }
  // The maps are converters released through their own procedures, unlike the plain blocks freed
  // below.
  for (void* map : {record->unicodeMap, record->codeMap, record->collectionMap}) {
    auto* cmap = static_cast<CMapRec*>(map);
    if (cmap) cmap->procs->Release(cmap);
  }
  ASFree(record->codeToOutput);
  ASFree(record->unitToOutput);
  ASFree(record);
}

ASInt32 WXEFontEncCount(PDWordFinder f) {
  ASInt32 n = 0;
  for (WXEFontEncRec* r = f->fontEncodings; r; r = r->next) ++n;
  return n;
}

// All or nothing: 256 records stay, and with 257 the whole list goes. Runs keep a fontEncoding
// pointer, so no run still in use may refer to a record when this empties the list.
void WXEFontEncTrim(PDWordFinder f, ASBool force) {
  if (!force && WXEFontEncCount(f) <= kWXEMaxFontEncodings) return;
  for (WXEFontEncRec* r = f->fontEncodings; r;) {
    WXEFontEncRec* next = r->next;
    WXEFontEncRecFree(r);
    r = next;
  }
  f->fontEncodings = nullptr;
}
