// CID-keyed font data: CIDToGIDMap blocks, the collection's supplement, Lang, subset tags, the
// non-symbolic test and the CJK notes.
#include "fonts/model/pd_cid_data.h"

#include <cstring>

#include "cos/cos_streams.h"
#include "document/pd_doc.h"
#include "fonts/model/pd_font_private.h"
#include "fonts/model/pd_text_convert.h"
#include "postscript/port/doc_resources.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/text/as_text.h"

namespace {

// Answers questions about CID-keyed fonts from their dictionaries: a CID's glyph index, the
// collection's supplement, the language, a subset tag and the non-symbolic test. The first glyph
// lookup decodes the map stream into a sparse table kept on the Type 0 record; later lookups index
// that table until PDFontFreeTextParts drops it. The subset entries share one search through the
// nested font dictionaries. CJK warnings draw on the supplement query, and flag bits in the
// document's resources keep them from repeating.
constexpr ASUns16 kGIDBuckets = 523;
constexpr ASInt32 kBlockCIDs = 128;
constexpr ASInt32 kBlockBytes = 2 * kBlockCIDs;
// 16-bit CIDs fill blocks 0 to 511; data past them names no CID.
constexpr ASUns32 kLastBlock = 511;

enum : ASInt32 { kGIDNotRead = 0, kGIDIdentity = 1, kGIDTable = 2 };

struct GIDBlock {
  ASUns16 gids[kBlockCIDs];
};

// Returns a table the caller owns, keyed by block number, with 128 big-endian glyph indexes per
// block. Blocks holding only zeros are left out, since a failed lookup already means glyph 0.
ASHashTable* ReadGIDMap(CosObj map) {
  ASHashTable* table =
      ASHashTableNew(kGIDBuckets, sizeof(ASUns16), sizeof(GIDBlock), nullptr, nullptr);
  if (!table) ASRaise(kASErrNoMemory);
  // The read may raise, so the error is caught here and the table destroyed before the error goes
  // on.
  const ASErrorCode code = ASCatchToCode([&] {
    ASIOStm stm = CosStreamOpenIOStm(map, kCosOpenDecoded);
    for (ASUns32 number = 0; number <= kLastBlock; ++number) {
      // Zeroed for each block: a short last block then maps the CIDs past the data's end to glyph
      // 0.
      ASUns8 bytes[kBlockBytes] = {};
      stm->Read(bytes, kBlockBytes);
      // Decoders report damaged data in the status word rather than by raising.
      if (stm->status & kASIOStmFailed) ASRaise(kASErrStmIO);
      const ASInt32 n = stm->lastCount;
      if (n <= 0) break;
      GIDBlock block{};
      bool any = false;
      for (ASInt32 i = 0; i < kBlockCIDs; ++i) {
        block.gids[i] = static_cast<ASUns16>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
        any = any || block.gids[i] != 0;
      }
      if (any) {
        const auto key = static_cast<ASUns16>(number);
        ASHashTableAdd(table, &key, &block);
      }
      // A short block is the end of the data.
      if (n < kBlockBytes) break;
    }
  });
  if (code) {
    ASHashTableDestroy(table);
    ASRaise(code);
  }
  return table;
}

// Reads a name (BaseFont or FontName) of a dictionary; false when absent.
bool NameOf(CosObj dict, const char* key, CosObj* out) {
  return CosDictFindByString(dict, key, out) && CosObjGetType(*out) == CosName;
}

bool TaggedAtom(CosObj name, ASAtom* out) {
  const ASAtom atom = CosNameValue(name);
  if (!PDFontNameIsSubsetTagged(ASAtomGetString(atom))) return false;
  *out = atom;
  return true;
}

// Looks at BaseFont first, then goes down to the first descendant, or else to the descriptor's
// FontName. A dictionary without a BaseFont name ends the search, even when its descriptor has a
// FontName.
bool FindSubsetName(CosObj dict, ASAtom* out) {
  // Nested descendants are bounded: a font dictionary names at most one level below it.
  for (int depth = 0; depth < 4 && CosObjGetType(dict) == CosDict; ++depth) {
    CosObj base;
    if (!NameOf(dict, "BaseFont", &base)) return false;
    if (TaggedAtom(base, out)) return true;
    CosObj kids = CosDictGetByString(dict, "DescendantFonts");
    if (!CosObjIsNull(kids)) {
      if (CosObjGetType(kids) != CosArray || CosArrayLength(kids) < 1) return false;
      dict = CosArrayGet(kids, 0);
      continue;
    }
    CosObj descriptor = CosDictGetByString(dict, "FontDescriptor");
    CosObj fontName;
    if (CosObjGetType(descriptor) == CosDict && NameOf(descriptor, "FontName", &fontName))
      return TaggedAtom(fontName, out);
    return false;
  }
  return false;
}

const char* const kStandardLatin[] = {
    "Courier",     "Courier-Oblique",   "Courier-Bold",   "Courier-BoldOblique",
    "Helvetica",   "Helvetica-Oblique", "Helvetica-Bold", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Italic",      "Times-Bold",     "Times-BoldItalic"};

struct CollectionNote {
  const char* collection;
  ASErrorCode note;
  // Read for code 79 only: a font whose supplement is above this value gets no collection note.
  ASInt32 lastSupplementWithoutNote;
};
const CollectionNote kCollectionNotes[] = {
    {"Adobe-Japan1", 0x20030053, 6},
    {"Adobe-Korea1", 0x20030052, 2},
    {"Adobe-GB1", 0x20030051, 4},
    {"Adobe-CNS1", 0x20030050, 4},
};

}  // namespace

ASUns16 PDFontCIDToGID(PDFont font, ASUns16 cid) {
  if (!font || font->subtype != PDFontNames().type0) ASRaise(kASErrBadParm);
  if (font->cidToGIDState == kGIDNotRead) {
    // Set before the read, so a map that raises is not read again: later calls return the CID
    // itself. The same state serves fonts whose CIDToGIDMap is not a stream.
    font->cidToGIDState = kGIDIdentity;
    PDFont kid = PDFontGetDescendant(font, 0);
    CosObj map = kid ? CosDictGetByString(kid->fontDict, "CIDToGIDMap") : CosNewNull();
    if (CosObjGetType(map) == CosStream) {
      font->cidToGIDTable = ReadGIDMap(map);
      font->cidToGIDState = kGIDTable;
    }
  }
  if (font->cidToGIDState != kGIDTable) return cid;
  // The high nine bits pick the block and the low seven the entry. CID 300 is block 2, entry 44,
  // which is bytes 600 and 601 of the stream.
  const auto key = static_cast<ASUns16>((cid >> 7) & 0x1FF);
  const auto* block = static_cast<const GIDBlock*>(
      ASHashTableFind(static_cast<ASHashTable*>(font->cidToGIDTable), &key));
  return block ? block->gids[cid & 0x7F] : 0;
}

ASInt32 PDFontGetCIDSupplement(PDFont font) {
  if (!font) return 0;
  if (font->subtype == PDFontNames().type0) {
    // A Type 0 font counts only with exactly one descendant and an Encoding given by name; an
    // embedded CMap stream answers 0. A CID font passed directly skips this test. The answer 0 can
    // therefore mean either supplement 0 or none found.
    if (font->descendantCount != 1 || !font->descendants ||
        CosObjGetType(CosDictGet(font->fontDict, PDFontNames().encoding)) != CosName)
      return 0;
    font = font->descendants[0];
  }
  if (!font || !PDFontIsCIDSubtype(font->subtype) || CosObjGetType(font->fontDict) != CosDict)
    return 0;
  CosObj info = CosDictGet(font->fontDict, PDFontNames().cidSystemInfo);
  if (CosObjGetType(info) != CosDict) return 0;
  CosObj supplement = CosDictGetByString(info, "Supplement");
  return CosObjGetType(supplement) == CosInteger ? CosIntegerValue(supplement) : 0;
}

ASAtom PDFontGetLang(PDFont font) {
  if (!font) return ASAtomNull;
  CosObj descriptor = PDFontGetDescriptor(font);
  if (CosObjGetType(descriptor) != CosDict) return ASAtomNull;
  CosObj lang = CosDictGetByString(descriptor, "Lang");
  return CosObjGetType(lang) == CosName ? CosNameValue(lang) : ASAtomNull;
}

ASBool PDFontNameIsSubsetTagged(const char* name) {
  if (!name) return 0;
  // A shorter name fails at its terminating zero, so name[6] is read only after six capitals.
  // "ABCDEF+Times" passes, "ABCDE+Times" does not.
  for (int i = 0; i < 6; ++i)
    if (name[i] < 'A' || name[i] > 'Z') return 0;
  return name[6] == '+';
}

ASBool PDFontDictFindSubsetName(CosObj fontDict, ASAtom* nameAtomOut) {
  ASAtom found = ASAtomNull;
  bool tagged = false;
  // An error while reading the dictionary counts as no tag, so callers get 0 and ASAtomNull
  // instead of a raise.
  if (ASCatchToCode([&] { tagged = FindSubsetName(fontDict, &found); }) != 0) tagged = false;
  if (!tagged) found = ASAtomNull;
  if (nameAtomOut) *nameAtomOut = found;
  return tagged ? 1 : 0;
}

ASBool PDFontDictIsSubset(CosObj fontDict) { return PDFontDictFindSubsetName(fontDict, nullptr); }

ASBool PDFontIsSubset(PDFont font) { return font && PDFontDictIsSubset(font->fontDict); }

ASAtom PDFontGetSubsetNameAtom(PDFont font) {
  ASAtom atom = ASAtomNull;
  if (font) PDFontDictFindSubsetName(font->fontDict, &atom);
  return atom;
}

ASBool PDFontDictIsNonsymbolic(CosObj fontDict) {
  if (CosObjGetType(fontDict) != CosDict) return 0;
  CosObj base;
  if (!NameOf(fontDict, "BaseFont", &base)) return 0;
  CosObj descriptor = CosDictGetByString(fontDict, "FontDescriptor");
  // With a descriptor, its Flags alone decide, and a missing or non-integer Flags means no. The
  // standard names are tried only when there is no descriptor.
  if (CosObjGetType(descriptor) == CosDict) {
    CosObj flags = CosDictGetByString(descriptor, "Flags");
    return CosObjGetType(flags) == CosInteger && (CosIntegerValue(flags) & kPDFontNonsymbolic);
  }
  const char* name = ASAtomGetString(CosNameValue(base));
  for (const char* standard : kStandardLatin)
    if (name && std::strcmp(name, standard) == 0) return 1;
  return 0;
}

void PDFontRecordCJKWarning(PDFont font, ASErrorCode code) {
  if (!font || !font->doc) return;
  DocResourcesRec* resources = PDDocGetResourcesRec(font->doc);
  // One bit serves code 79 and the other is shared by the remaining codes, so a document gets at
  // most one warning of each kind. Later fonts return here without a collection note too.
  const ASUns32 bit = code == 79 ? 0x200 : 0x100;
  if (resources->warningFlags & bit) return;
  ASText name = ASTextNew();
  // Caught so that the text is destroyed on failure as well. The bit is set only after success, so
  // a failed attempt can be repeated.
  const ASErrorCode failed = ASCatchToCode([&] {
    PDFontGetNameAsText(font, 0, name);
    PDDocAddWarning(font->doc, 0x20030000u | (code & 0xFFFF), name);
  });
  ASTextDestroy(name);
  if (failed) ASRaise(failed);
  resources->warningFlags |= bit;
  if (code != 79 && code != 84 && code != 85) return;
  const char* collection = ASAtomGetString(font->registryOrdering);
  if (!collection) return;
  for (const CollectionNote& c : kCollectionNotes) {
    if (std::strcmp(collection, c.collection) != 0) continue;
    // With code 79, an Adobe-Japan1 font of supplement 6 still gets the note and one of supplement
    // 7 does not. Codes 84 and 85 ignore the supplement.
    if (code == 79 && PDFontGetCIDSupplement(font) > c.lastSupplementWithoutNote) return;
    PDDocAddWarning(font->doc, c.note, nullptr);
    return;
  }
}

void PDFontFreeTextParts(PDFont font) {
  if (!font) return;
  if (font->cidToGIDTable) ASHashTableDestroy(static_cast<ASHashTable*>(font->cidToGIDTable));
  font->cidToGIDTable = nullptr;
  // Back to the unread state along with the null table: a state left at kGIDTable would send the
  // next lookup into a table that is gone.
  font->cidToGIDState = kGIDNotRead;
  PDFontFreeToUnicodeTable(font);
}
