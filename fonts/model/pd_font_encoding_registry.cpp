// Glyph-code lists, encoding names, the document's registry of custom encodings and the Symbol
// font's glyph codes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "document/pd_doc.h"
#include "fonts/model/pd_font_helpers.h"
#include "postscript/port/doc_resources.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/core/as_resources.h"

namespace {

// Turns glyph names into codes and a font's Encoding object into an encoding index. Glyph lists
// are text resources whose parsed entries point into the text and are searched by bisection. A
// caller either owns a list it loads and later frees, or borrows a shared one that is parsed once
// and kept. An Encoding object resolves to a predefined index where a name suffices; otherwise it
// joins the document's registry, and its position there plus kPDEncodingFirstCustom is its index.
ASInt32 CompareName(const char* a, ASInt32 aLength, const char* b, ASInt32 bLength) {
  const ASInt32 n = aLength < bLength ? aLength : bLength;
  const int c = std::memcmp(a, b, static_cast<size_t>(n));
  if (c != 0) return c;
  // When one name is a prefix of the other, the shorter sorts first: "A" against "AE" gives 1 - 2
  // = -1. The lists must be in this order for the bisection to work.
  return aLength - bLength;
}

bool IsNumberObj(CosObj obj) {
  const CosType t = CosObjGetType(obj);
  return t == CosInteger;
}

// A CMap stream: Type CMap, a CIDSystemInfo dictionary or array and an integer Length.
bool IsCMapStream(CosObj obj) {
  if (CosObjGetType(obj) != CosStream) return false;
  CosObj dict = CosStreamDict(obj);
  CosObj type = CosDictGetByString(dict, "Type");
  if (CosObjGetType(type) != CosName || CosNameValue(type) != ASAtomFromString("CMap"))
    return false;
  const CosType info = CosObjGetType(CosDictGetByString(dict, "CIDSystemInfo"));
  return (info == CosDict || info == CosArray) && IsNumberObj(CosDictGetByString(dict, "Length"));
}

// Appends without looking for an equal entry; the caller does that search first, for indirect
// objects. The first entry gets kPDEncodingFirstCustom itself.
ASInt32 Register(PDDoc doc, CosObj encoding) {
  auto* resources = static_cast<DocResourcesRec*>(doc->resources);
  if (!resources) ASRaise(kASErrBadParm);
  const ASUns32 index = ASArrayAppend(resources->encodingRegistry, &encoding);
  return static_cast<ASInt32>(index) + kPDEncodingFirstCustom;
}

}  // namespace

namespace {

// Lines "name code", sorted by name, into at most `capacity` entries that point into `text`.
ASInt32 ParseGlyphList(char* text, ASInt32 size, PDGlyphListEntry* entries, ASInt32 capacity) {
  ASInt32 count = 0;
  ASInt32 at = 0;
  while (at < size && count < capacity) {
    const ASInt32 start = at;
    while (at < size && text[at] != ' ' && text[at] != '\n') ++at;
    // The entry is filled in place but kept only when count advances. In "A 65\nB\n" the first
    // line gives name A, length 1, code 65; the second has no digits, so its entry is left for the
    // next line to overwrite.
    PDGlyphListEntry& e = entries[count];
    e.name = text + start;
    e.nameLength = at - start;
    ASInt32 code = 0;
    bool digits = false;
    if (at < size && text[at] == ' ') ++at;
    // The bound on code stops long numbers before they overflow: after 65535 one more digit is
    // taken, after 65536 none, and the rest of the line is skipped.
    while (at < size && text[at] >= '0' && text[at] <= '9' && code < 0x10000) {
      code = code * 10 + (text[at++] - '0');
      digits = true;
    }
    while (at < size && text[at] != '\n') ++at;
    ++at;
    if (!digits || e.nameLength == 0) continue;
    e.code = code;
    ++count;
  }
  return count;
}

// Both loaders pass this count to the parser as its capacity, so a last line is counted only if it
// ends in a newline.
ASInt32 CountLines(const char* text, ASInt32 size) {
  ASInt32 lines = 0;
  for (ASInt32 i = 0; i < size; ++i)
    if (text[i] == '\n') ++lines;
  return lines;
}

// A list parsed once for the process: process memory, since a thread's heap goes with its thread.
struct SharedGlyphList {
  // The names in entries point into this string, so it must not change once the list is parsed.
  std::string text;
  std::vector<PDGlyphListEntry> entries;
  PDGlyphList list{};
};

constexpr ASInt32 kFirstSharedList = kPDGlyphNameStringList;
constexpr ASInt32 kSharedLists = kPDPDFDocEncodingList - kPDGlyphNameStringList + 1;

SharedGlyphList* MakeSharedList(ASInt32 index) {
  PDStdFontResourcesEnsure();
  ASInt32 size = 0;
  char* loaded = ASLoadModuleResource(index, &size);
  auto shared = std::make_unique<SharedGlyphList>();
  // Caught so that the loaded resource is freed before the error is raised again.
  const ASErrorCode code = ASCatchToCode([&] {
    shared->text.assign(loaded, static_cast<size_t>(size));
    shared->entries.resize(static_cast<size_t>(CountLines(loaded, size)) + 1);
  });
  ASFree(loaded);
  if (code) ASRaise(code);
  // The pointers are taken only after text and entries have their final size, since resizing
  // either could move its storage.
  PDGlyphList& list = shared->list;
  list.text = shared->text.data();
  list.entries = shared->entries.data();
  list.count = ParseGlyphList(list.text, size, list.entries,
                              static_cast<ASInt32>(shared->entries.size()) - 1);
  // Ownership passes to the static array in PDGlyphListShared, which keeps the list for the life
  // of the process.
  return shared.release();
}

}  // namespace

// The caller owns the result and gives it back with PDGlyphListFree. The list keeps the loaded
// text, because its entries point into it.
PDGlyphList* PDGlyphListLoad(ASInt32 index) {
  PDStdFontResourcesEnsure();
  // The library registers its lists, so a failure to load one is an error, not an absence.
  ASInt32 size = 0;
  char* text = ASLoadModuleResource(index, &size);
  auto* list = static_cast<PDGlyphList*>(ASCalloc(1, sizeof(PDGlyphList)));
  const ASInt32 lines = CountLines(text, size);
  if (list)
    list->entries = static_cast<PDGlyphListEntry*>(ASCalloc(lines + 1, sizeof(PDGlyphListEntry)));
  if (!list || !list->entries) {
    if (list) ASFree(list);
    ASFree(text);
    ASRaise(kASErrNoMemory);
  }
  list->text = text;
  list->count = ParseGlyphList(text, size, list->entries, lines);
  return list;
}

const PDGlyphList* PDGlyphListShared(ASInt32 index) {
  // Slots run from kPDGlyphNameStringList to kPDPDFDocEncodingList; an index outside that range
  // raises instead of reading past the arrays.
  const ASInt32 slot = index - kFirstSharedList;
  if (slot < 0 || slot >= kSharedLists) ASRaise(kASErrNoResource);
  static std::once_flag once[kSharedLists];
  static SharedGlyphList* lists[kSharedLists];
  // A raise leaves the flag unset, so a later call tries again.
  std::call_once(once[slot], [&] { lists[slot] = MakeSharedList(index); });
  return &lists[slot]->list;
}

void PDGlyphListFree(PDGlyphList* list) {
  if (!list) return;
  ASFree(list->text);
  ASFree(list->entries);
  ASFree(list);
}

// Returns -1 for a null argument or an unlisted name, so callers can test for a negative code.
ASInt32 PDEncodingLookupName(const PDGlyphList* list, const char* glyphName) {
  if (!list || !glyphName) return -1;
  const ASInt32 length = static_cast<ASInt32>(std::strlen(glyphName));
  const PDGlyphListEntry* begin = list->entries;
  const PDGlyphListEntry* end = begin + list->count;
  const PDGlyphListEntry* at = std::lower_bound(
      begin, end, glyphName, [length](const PDGlyphListEntry& e, const char* name) {
        return CompareName(e.name, e.nameLength, name, length) < 0;
      });
  return at != end && CompareName(at->name, at->nameLength, glyphName, length) == 0 ? at->code : -1;
}

ASInt32 PDEncodingIndexFromName(ASAtom name) {
  if (name == ASAtomFromString("MacRomanEncoding")) return kPDEncodingMacRoman;
  if (name == ASAtomFromString("MacExpertEncoding")) return kPDEncodingMacExpert;
  if (name == ASAtomFromString("WinAnsiEncoding")) return kPDEncodingWinAnsi;
  return -1;
}

ASInt32 PDDocRegisterFontEncoding(PDDoc doc, CosObj encoding, ASBool standardLatin,
                                  ASAtom subtype) {
  auto* resources = static_cast<DocResourcesRec*>(doc->resources);
  // Fonts that share one indirect Encoding object get the same index, and so can share one cached
  // table. Direct objects are not searched for.
  if (resources && CosObjIsIndirect(encoding)) {
    const ASInt32 count = static_cast<ASInt32>(resources->encodingRegistry->count);
    for (ASInt32 i = 0; i < count; ++i)
      if (CosObjEqual(*static_cast<CosObj*>(ASArrayAt(resources->encodingRegistry, i)), encoding))
        return i + kPDEncodingFirstCustom;
  }
  switch (CosObjGetType(encoding)) {
    case CosName: {
      const ASInt32 index = PDEncodingIndexFromName(CosNameValue(encoding));
      // A Type0 font may name a CMap here, so a name that is no predefined encoding is registered
      // for it; for other subtypes it gives -1.
      if (index >= 0 || subtype != ASAtomFromString("Type0")) return index;
      return Register(doc, encoding);
    }
    case CosStream:
      return IsCMapStream(encoding) ? Register(doc, encoding) : -1;
    case CosDict: {
      CosObj differences = CosDictGetByString(encoding, "Differences");
      CosObj base = CosDictGetByString(encoding, "BaseEncoding");
      const bool hasDifferences = CosObjGetType(differences) == CosArray;
      const bool hasBase = CosObjGetType(base) == CosName;
      // An empty Differences array counts only together with a BaseEncoding name; without one the
      // dictionary is treated as having neither.
      if (hasDifferences && (CosArrayLength(differences) > 0 || hasBase))
        return Register(doc, encoding);
      // A dictionary with just a base adds nothing to it: BaseEncoding WinAnsiEncoding alone gives
      // kPDEncodingWinAnsi and no registry entry.
      if (hasBase) return PDEncodingIndexFromName(CosNameValue(base));
      return standardLatin ? kPDEncodingStandard : -1;
    }
    default:
      return -1;
  }
}

// Bisects with strcmp, so kPDSymbolGlyphCodes must stay in strcmp order; a name added out of place
// could be missed.
ASInt32 SymbolGlyphCode(const char* glyphName) {
  if (!glyphName) return -1;
  const PDSymbolGlyphCode* end = kPDSymbolGlyphCodes + kPDSymbolGlyphCodeCount;
  const PDSymbolGlyphCode* at = std::lower_bound(
      kPDSymbolGlyphCodes, end, glyphName,
      [](const PDSymbolGlyphCode& e, const char* name) { return std::strcmp(e.name, name) < 0; });
  return at != end && std::strcmp(at->name, glyphName) == 0 ? at->code : -1;
}
