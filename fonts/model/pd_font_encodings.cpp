// Encoding tables: the thread's six predefined tables, the document's cache of custom tables,
// building a table from an Encoding entry or a CMap, glyph names and host-code helpers.
#include <cstddef>
#include <cstring>

#include "document/pd_doc.h"
#include "fonts/model/cmap/cmap.h"
#include "fonts/model/pd_font_helpers.h"
#include "fonts/model/pd_font_private.h"
#include "postscript/port/doc_resources.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

// Finds or builds the table that carries a font's glyph names, host codes and PDFDocEncoding
// codes, together with the decoder and scanner for its text. Predefined indexes select a table of
// the calling thread, built once; custom ones go through the document's cache, which may rebuild
// an unused slot for another encoding. Acquire and release count the users of a table, and a slot
// with users is not reused. Find calls count nothing, so their result holds only until a later
// lookup recycles the slot. Accessors hand out arrays inside a table, and their release functions
// work back from the array to the table.
constexpr ASInt32 kSmallCache = 3;

// Clears both pointers after releasing, so a second call on the same table does nothing.
void ReleaseParts(PDFontEncodingTable* t) {
  if (t->decoder) t->decoder->procs->Release(t->decoder);
  if (t->scanner) t->scanner->procs->Destroy(t->scanner);
  t->decoder = nullptr;
  t->scanner = nullptr;
}

// If the scanner cannot be made, the decoder is already in the table, where the caller's cleanup
// through ReleaseParts finds it.
void FinishSimple(PDFontEncodingTable* t) {
  t->decoder = ByteCodeDecoderNew(t->glyphNames);
  if (!t->decoder) ASRaise(kASErrNoMemory);
  t->scanner = ByteScannerNew(32);
}

// A lower stamp means a longer time since the table was built or found by the cache scan;
// LeastStampedUnused picks by it.
void Stamp(PDFontEncodingTable* t) { t->stamp = PDFontThreadState().encodingStamp++; }

void BuildEmpty(PDFontEncodingTable* t) {
  // This overwrites the decoder and scanner pointers too, so a reused table must have gone through
  // ReleaseParts first. The other builders begin the same way.
  std::memset(t, 0, sizeof *t);
  t->baseIndex = -1;
  t->codeKind = 1;
  FinishSimple(t);
}

// Places a Differences array's names; notes glyphs outside PDFDocEncoding.
void ApplyDifferences(PDFontEncodingTable* t, CosObj differences) {
  if (CosObjGetType(differences) != CosArray) return;
  const PDGlyphList* hostList = PDGlyphListShared(kPDGlyphNameStringList);
  const PDGlyphList* docList = PDGlyphListShared(kPDPDFDocEncodingList);
  const PDGlyphList* expertList = PDGlyphListShared(kPDHostExpertEncoding);
  const ASAtom notdef = PDFontNames().notdef;
  bool outside = false, expert = false, afterInteger = false;
  ASInt32 c = 0;
  const ASInt32 n = CosArrayLength(differences);
  for (ASInt32 i = 0; i < n; ++i) {
    CosObj e = CosArrayGet(differences, i);
    const CosType type = CosObjGetType(e);
    // An integer sets the code for the next name, and further names count up from it. In [65 /A /B
    // 97 /a], A goes to 65, B to 66 and a to 97. A second integer directly after the first is not
    // taken here and ends the array at the type test below.
    if (!afterInteger && type == CosInteger) {
      c = CosIntegerValue(e);
      afterInteger = true;
      continue;
    }
    if (type != CosName) break;
    if (!afterInteger) ++c;
    afterInteger = false;
    // Stops at the first code outside the table; names placed before it stay.
    if (c < 0 || c > 255) break;
    const ASAtom atom = CosNameValue(e);
    const char* name = ASAtomGetString(atom);
    t->glyphNames[c] = name;
    t->hostCodes[c] = static_cast<ASInt16>(PDEncodingLookupName(hostList, name));
    t->pdfDocCodes[c] = static_cast<ASInt16>(PDEncodingLookupName(docList, name));
    // A name without a PDFDocEncoding code marks the table as going outside that set; .notdef is
    // exempt because it stands for no character.
    if (t->pdfDocCodes[c] < 0 && atom != notdef) {
      outside = true;
      if (PDEncodingLookupName(expertList, name) >= 0) expert = true;
    }
  }
  // One expert name among the outside ones is enough for kind 2. With no outside name the kind
  // copied from the font stays.
  if (outside) t->charSetKind = expert ? 2 : 0;
}

void BuildFromEncoding(PDFont font, PDFontEncodingTable* t) {
  const PDFontAtoms& a = PDFontNames();
  std::memset(t, 0, sizeof *t);
  t->baseIndex = -1;
  t->codeKind = font->codeKind;
  CosObj encoding = CosDictGet(font->fontDict, a.encoding);
  const bool isDict = CosObjGetType(encoding) == CosDict;
  CosObj baseName = isDict ? CosDictGet(encoding, a.baseEncoding) : CosNewNull();
  // A BaseEncoding name decides first; without one, a standard Latin font starts from the standard
  // encoding and others have no base.
  ASInt32 base;
  if (CosObjGetType(baseName) == CosName)
    base = PDFontEncodingNameIndex(CosNameValue(baseName));
  else
    base = PDFontIsStandardLatin(font) ? kPDEncodingStandard : -1;
  if (base < 0) {
    // Without a base each code stands for itself, 65 for 65, and the glyph names stay null.
    for (ASInt32 c = 0; c < 256; ++c) t->hostCodes[c] = t->pdfDocCodes[c] = static_cast<ASInt16>(c);
  } else {
    const PDFontEncodingTable& from = PDFontPredefinedTables()[base];
    // Copied rather than shared, because the Differences are written over these arrays and the
    // predefined table serves other fonts.
    std::memcpy(t->hostCodes, from.hostCodes, sizeof t->hostCodes);
    std::memcpy(t->pdfDocCodes, from.pdfDocCodes, sizeof t->pdfDocCodes);
    std::memcpy(t->glyphNames, from.glyphNames, sizeof t->glyphNames);
    t->baseIndex = static_cast<ASInt16>(base);
  }
  t->charSetKind = font->charSetKind;
  if (isDict) ApplyDifferences(t, CosDictGet(encoding, a.differences));
  // Symbol takes its host codes from its own glyph codes. This runs after the Differences so that
  // it sees the final names: codes without a name map to themselves, and names not in the Symbol
  // table give -1.
  if (font->name == a.symbol && font->encodingIndex != -1) {
    for (ASInt32 c = 0; c < 256; ++c) {
      if (!t->glyphNames[c]) {
        t->hostCodes[c] = static_cast<ASInt16>(c);
        continue;
      }
      const ASInt32 code = SymbolGlyphCode(t->glyphNames[c]);
      t->hostCodes[c] = static_cast<ASInt16>(code >= 0 && code <= 256 ? code : -1);
    }
  }
  t->encodingObj = encoding;
  FinishSimple(t);
}

// Chooses the second warning, which tells which collection lacks its CMap; an unlisted or null
// collection gives the general code.
ASErrorCode CollectionNote(ASAtom registryOrdering) {
  const char* text = ASAtomGetString(registryOrdering);
  if (!text) return kPDErrCMapMissing;
  if (std::strcmp(text, "Adobe-Japan1") == 0) return 0x20030053;
  if (std::strcmp(text, "Adobe-Korea1") == 0) return 0x20030052;
  if (std::strcmp(text, "Adobe-GB1") == 0) return 0x20030051;
  if (std::strcmp(text, "Adobe-CNS1") == 0) return 0x20030050;
  return kPDErrCMapMissing;
}

// Only the decoder and scanner are set up here; the glyph names and code arrays stay zero. The
// toUnicode case also writes the script it finds to the font.
void BuildFromCMap(PDFont font, PDFontEncodingTable* t, bool toUnicode) {
  const PDFontAtoms& a = PDFontNames();
  std::memset(t, 0, sizeof *t);
  t->baseIndex = -1;
  t->codeKind = font->codeKind;
  CosObj source = CosDictGet(font->fontDict, toUnicode ? a.toUnicode : a.encoding);
  const ASErrorCode code = ASCatchToCode([&] {
    if (toUnicode) {
      // Kept in a local so that font->script changes only when the CMap was read without an error.
      ASInt32 script = 0;
      t->decoder = CMapScriptFromToUnicode(source, &script);
      font->script = script;
    } else {
      t->decoder = CMapFromCosObj(source);
    }
  });
  // Only the low 16 bits pick this case. The document then gets two warnings and a flag, and the
  // error raised is kPDErrCMapMissing rather than the caught code.
  if ((code & 0xFFFF) == 0x55 && code != 0) {
    DocResourcesRec* resources = PDDocGetResourcesRec(font->doc);
    PDDocAddWarning(font->doc, kPDErrCMapMissing, nullptr);
    PDDocAddWarning(font->doc, CollectionNote(font->registryOrdering), nullptr);
    resources->warningFlags |= 0x55;
    ASRaise(kPDErrCMapMissing);
  }
  if (code != 0) ASRaise(code);
  // A null decoder without an error counts as a corrupt CMap, so the scanner below is made only
  // from a real decoder.
  if (!t->decoder) ASRaise(kPDErrCMapCorrupt);
  t->encodingObj = source;
  t->scanner =
      TextScannerNew(t->decoder, source, toUnicode ? ASAtomNull : font->registryOrdering, nullptr);
}

// Returns null when every table has users, which tells CacheLookup to add one.
PDFontEncodingTable* LeastStampedUnused(ASArray* tables) {
  PDFontEncodingTable* best = nullptr;
  for (ASUns32 i = 0; i < tables->count; ++i) {
    auto* t = static_cast<PDFontEncodingTable*>(ASPtrArrayGet(tables, i));
    if (t->useCount == 0 && (!best || t->stamp < best->stamp)) best = t;
  }
  return best;
}

// CacheLookup calls ReleaseParts on the new entry before building it, so entries must start with
// null decoder and scanner pointers.
PDFontEncodingTable* AddTable(ASArray* tables) {
  return static_cast<PDFontEncodingTable*>(
      ASPtrArrayGet(tables, ASPtrArrayAddNew(tables, nullptr)));
}

PDFontEncodingTable* CacheLookup(PDFont font) {
  DocResourcesRec* r = font->owner;
  const ASInt32 e = font->encodingIndex;
  // Runs of text in one font ask for the same index again and again, so the last answer is tried
  // before the scan. This path leaves the stamp as it was.
  if (e == r->lastEncodingIndex && r->lastEncodingTable)
    return static_cast<PDFontEncodingTable*>(r->lastEncodingTable);
  r->lastEncodingIndex = e;
  if (!r->encodingTables) r->encodingTables = ASPtrArrayNew(sizeof(PDFontEncodingTable), 0);
  ASArray* tables = r->encodingTables;
  for (ASUns32 i = 0; i < tables->count; ++i) {
    auto* t = static_cast<PDFontEncodingTable*>(ASPtrArrayGet(tables, i));
    if (t->encodingIndex == e) {
      Stamp(t);
      r->lastEncodingTable = t;
      return t;
    }
  }
  PDFontEncodingTable* chosen = nullptr;
  // Up to four tables are added freely, as counts 0 to 3 pass the test below. From four on, the
  // longest unused table is rebuilt, and the array grows only if all are in use.
  if (static_cast<ASInt32>(tables->count) > kSmallCache) chosen = LeastStampedUnused(tables);
  if (!chosen) {
    if (static_cast<ASInt32>(tables->count) <= kSmallCache) {
      // If adding fails, an unused table is taken instead; with none to take, the second attempt
      // lets the error reach the caller.
      if (ASCatchToCode([&] { chosen = AddTable(tables); }) != 0) {
        chosen = LeastStampedUnused(tables);
        if (!chosen) chosen = AddTable(tables);
      }
    } else {
      chosen = AddTable(tables);
    }
  }
  // Until the build succeeds, neither the quick test above nor the scan should find this slot, so
  // both traces of its old contents are removed first.
  r->lastEncodingTable = nullptr;
  chosen->encodingIndex = -1;
  ReleaseParts(chosen);
  chosen->baseIndex = -1;
  const ASErrorCode code = ASCatchToCode([&] { PDFontBuildEncodingTable(font, chosen, 0); });
  if (code != 0) {
    // Leave the slot consistent and empty for a later build.
    ReleaseParts(chosen);
    std::memset(chosen, 0, sizeof *chosen);
    chosen->encodingIndex = -1;
    chosen->baseIndex = -1;
    // Matches neither a registered index nor the -1 of a font without an encoding, so the next
    // lookup scans again.
    r->lastEncodingIndex = -2;
    ASRaise(code);
  }
  // Set after the build because the builders zero the whole table, this field included.
  chosen->encodingIndex = e;
  Stamp(chosen);
  r->lastEncodingTable = chosen;
  return chosen;
}

// Valid only for a pointer to the start of a glyphNames array inside a table, as the acquire
// functions return it; other arrays would give a wrong address.
PDFontEncodingTable* TableOfNames(const char** names) {
  return reinterpret_cast<PDFontEncodingTable*>(reinterpret_cast<char*>(names) -
                                                offsetof(PDFontEncodingTable, glyphNames));
}

// Tests for -1 first because PDFontAcquireEncodingTable does not, and would send that index to the
// cache.
void* CMapTableAcquire(PDFontRec* font) {
  return font->encodingIndex == -1 ? nullptr : PDFontAcquireEncodingTable(font);
}
CMapRec* CMapTableDecoder(void* table) { return static_cast<PDFontEncodingTable*>(table)->decoder; }
void CMapTableRelease(void* table) {
  PDFontReleaseEncodingTable(static_cast<PDFontEncodingTable*>(table));
}
const CMapEncodingTableProcs kCMapTableProcs = {CMapTableAcquire, CMapTableDecoder,
                                                CMapTableRelease};

}  // namespace

// ---- Thread tables ----

PDFontEncodingTable* PDFontPredefinedTables() {
  FontThreadState& state = PDFontThreadState();
  if (state.predefined) return state.predefined;
  // Zeroed memory matters for the cleanup below: it runs over every table, including those the
  // loop never reached.
  auto* tables = static_cast<PDFontEncodingTable*>(
      ASCallocOrRaise(kPDPredefinedEncodingCount, sizeof(PDFontEncodingTable)));
  const ASErrorCode code = ASCatchToCode([&] {
    for (ASInt32 i = 0; i < kPDPredefinedEncodingCount; ++i) {
      PDFontEncodingTable& t = tables[i];
      const PDPredefinedEncoding& data = kPDPredefinedEncodings[i];
      t.baseIndex = static_cast<ASInt16>(i);
      t.encodingIndex = i;
      t.codeKind = 1;
      std::memcpy(t.glyphNames, data.names, sizeof t.glyphNames);
      std::memcpy(t.hostCodes, data.hostCodes, sizeof t.hostCodes);
      std::memcpy(t.pdfDocCodes, data.pdfDocCodes, sizeof t.pdfDocCodes);
      FinishSimple(&t);
    }
  });
  if (code != 0) {
    for (ASInt32 i = 0; i < kPDPredefinedEncodingCount; ++i) ReleaseParts(&tables[i]);
    ASFree(tables);
    ASRaise(code);
  }
  // Stored only once all tables are complete, so after a failure the next call on this thread
  // starts afresh.
  state.predefined = tables;
  return tables;
}

ASBool PDEncodingInitThreadTables() {
  const ASErrorCode code = ASCatchToCode([] { PDFontPredefinedTables(); });
  // Running out of memory is reported as such, not as tables that could not be made.
  if (code == kASErrNoMemory || code == kASErrPoolExhausted) ASRaise(code);
  return code == 0;
}

ASBool PDFontEncodingsInit() {
  CMapSetEncodingTableProcs(&kCMapTableProcs);
  return PDEncodingInitThreadTables();
}

// ---- Tables of fonts ----

void PDFontBuildEncodingTable(PDFont font, PDFontEncodingTable* table, ASBool toUnicode) {
  // ToUnicode is tested before the subtype, so such a request reads the ToUnicode entry even for a
  // Type0 font. With a null font dictionary it leaves the table untouched, while other requests
  // get an empty table.
  if (!CosObjIsNull(font->fontDict)) {
    if (toUnicode)
      BuildFromCMap(font, table, true);
    else if (font->subtype == PDFontNames().type0)
      BuildFromCMap(font, table, false);
    else if (font->encodingIndex != -1)
      BuildFromEncoding(font, table);
    else
      BuildEmpty(table);
    return;
  }
  if (!toUnicode) BuildEmpty(table);
}

PDFontEncodingTable* PDFontFindEncodingTable(PDFont font) {
  if (font->encodingIndex == -1) return nullptr;
  if (font->encodingIndex >= 0 && font->encodingIndex < kPDEncodingFirstCustom)
    return &PDFontPredefinedTables()[font->encodingIndex];
  return CacheLookup(font);
}

// Counts a use that keeps the cache from rebuilding the table until PDFontReleaseEncodingTable.
// Callers must rule out index -1 themselves.
PDFontEncodingTable* PDFontAcquireEncodingTable(PDFont font) {
  PDFontEncodingTable* t = font->encodingIndex >= 0 && font->encodingIndex < kPDEncodingFirstCustom
                               ? &PDFontPredefinedTables()[font->encodingIndex]
                               : CacheLookup(font);
  ++t->useCount;
  return t;
}

void PDFontReleaseEncodingTable(PDFontEncodingTable* table) {
  if (table && table->useCount > 0) --table->useCount;
}

ASInt32 PDFontGetBaseEncodingIndex(PDFont font) {
  if (CosObjIsNull(font->fontDict)) return -1;
  CosObj encoding = CosDictGet(font->fontDict, PDFontNames().encoding);
  if (CosObjGetType(encoding) != CosDict) return -1;
  CosObj base = CosDictGet(encoding, PDFontNames().baseEncoding);
  return CosObjGetType(base) == CosName ? PDFontEncodingNameIndex(CosNameValue(base)) : -1;
}

// Releases the decoders and scanners but keeps the array and its entries. The last-table pair is
// reset so that the quick test in CacheLookup no longer answers from it.
void PDFontEncodingTablesFree(DocResourcesRec* resources) {
  ASArray* tables = resources->encodingTables;
  if (!tables) return;
  for (ASUns32 i = 0; i < tables->count; ++i)
    ReleaseParts(static_cast<PDFontEncodingTable*>(ASPtrArrayGet(tables, i)));
  resources->lastEncodingTable = nullptr;
  resources->lastEncodingIndex = -1;
}

// ---- Glyph names ----

const char** PDFontAcquireGlyphNames(PDFont font) {
  if (font->encodingIndex == -1) return nullptr;
  return PDFontAcquireEncodingTable(font)->glyphNames;
}

void PDFontReleaseGlyphNames(const char** names) {
  if (names) PDFontReleaseEncodingTable(TableOfNames(names));
}

// Returns null for an index out of range or when the tables cannot be made, rather than raising. A
// non-null result counts a use, to be given back with PDFontReleaseGlyphNames.
const char** PDAcquirePredefinedGlyphNames(ASInt32 index) {
  if (index < 0 || index >= kPDPredefinedEncodingCount) return nullptr;
  PDFontEncodingTable* tables = nullptr;
  if (ASCatchToCode([&] { tables = PDFontPredefinedTables(); }) != 0) return nullptr;
  ++tables[index].useCount;
  return tables[index].glyphNames;
}

const char** PDAcquireLatin1GlyphNames() {
  return PDAcquirePredefinedGlyphNames(kPDEncodingLatin1);
}

// Borrowed from the calling thread's table without counting a use, so there is nothing to release;
// the next two functions do the same.
const char* const* PDGetStandardGlyphNames() {
  return PDFontPredefinedTables()[kPDEncodingStandard].glyphNames;
}

const char* const* PDGetHostGlyphNames() {
  return PDFontPredefinedTables()[kPDEncodingWinAnsi].glyphNames;
}

const char** PDGetPDFDocGlyphNames() {
  return PDFontPredefinedTables()[kPDEncodingPDFDoc].glyphNames;
}

void PDTextBytesToHost(const ASUns8* data, ASUns8* out, ASInt32 length) {
  const ASInt16* codes = PDFontPredefinedTables()[kPDEncodingPDFDoc].hostCodes;
  for (ASInt32 i = 0; i < length; ++i) {
    const ASInt16 code = codes[data[i]];
    // A byte without a host code becomes a space, which keeps the output as long as the input.
    out[i] = code == -1 ? 0x20 : static_cast<ASUns8>(code);
  }
}

const char** PDFontGetBaseGlyphNames(PDFont font) {
  PDFontEncodingTable* t = PDFontFindEncodingTable(font);
  if (!t) return nullptr;
  // These four Latin bases all yield the host names, whichever of them the font uses; other bases,
  // and tables without one, yield null.
  switch (t->baseIndex) {
    case kPDEncodingMacRoman:
    case kPDEncodingWinAnsi:
    case kPDEncodingStandard:
    case kPDEncodingPDFDoc:
      return const_cast<const char**>(PDGetHostGlyphNames());
    default:
      return nullptr;
  }
}

// The object holds a use of the names for its lifetime, and the destructor gives it back. The base
// names are only borrowed.
PDFontEncodingArray::PDFontEncodingArray(PDFont font, ASBool withBase) {
  names = PDFontAcquireGlyphNames(font);
  if (withBase) base = PDFontGetBaseGlyphNames(font);
}

PDFontEncodingArray::PDFontEncodingArray(PDFont font, ASInt32 engineFont, ASBool useEngine) {
  names = PDFontAcquireGlyphNames(font);
  base = PDFontGetBaseGlyphNames(font);
  if (!base && useEngine) base = EngineFontGlyphNames(engineFont);
  // For this alias the names must not be used. Their use is released before the pointer is
  // cleared, since the destructor could no longer do it.
  if (names && font->name == PDFontNames().zapfDingbats && font->aliasName &&
      std::strcmp(font->aliasName, "Vorlinth") == 0) {
    PDFontReleaseGlyphNames(names);
    names = nullptr;
  }
}

PDFontEncodingArray::~PDFontEncodingArray() { PDFontReleaseGlyphNames(names); }

// ---- Host and PDFDocEncoding codes ----

void PDFontCodeArrayToHost(PDFont font, const ASInt16* perCode, ASInt16* out) {
  PDFontEncodingTable* t = PDFontFindEncodingTable(font);
  if (!t) {
    for (ASInt32 c = 0; c < 256; ++c) out[c] = perCode ? perCode[c] : 0;
    return;
  }
  // Reorders values from font codes to host codes: with hostCodes[200] equal to 228, perCode[200]
  // lands in out[228]. Host codes that nothing maps to stay 0, and if two codes share one, the
  // higher font code wins.
  std::memset(out, 0, 256 * sizeof(ASInt16));
  for (ASInt32 c = 0; c < 256; ++c) {
    const ASInt16 h = t->hostCodes[c];
    if (h >= 0 && h < 256) out[h] = perCode ? perCode[c] : 0;
  }
}

ASBool PDFontTranslateToHost(PDFont font, const ASUns8* codes, ASUns8* out, ASInt32 n) {
  PDFontEncodingTable* t = PDFontFindEncodingTable(font);
  // Returns 0 with out untouched, so the caller must look at the result before using the bytes.
  if (!t) return 0;
  for (ASInt32 i = 0; i < n; ++i) {
    const ASInt16 h = t->hostCodes[codes[i]];
    out[i] = static_cast<ASUns8>(h < 0 ? 32 : h);
  }
  return 1;
}

// Counts a use like PDFontAcquireGlyphNames, but the pointer must go back through
// PDFontReleaseHostCodes, which subtracts a different offset.
ASInt16* PDFontAcquireHostCodes(PDFont font) {
  if (font->encodingIndex == -1) return nullptr;
  return PDFontAcquireEncodingTable(font)->hostCodes;
}

void PDFontReleaseHostCodes(ASInt16* codes) {
  if (!codes) return;
  PDFontReleaseEncodingTable(reinterpret_cast<PDFontEncodingTable*>(
      reinterpret_cast<char*>(codes) - offsetof(PDFontEncodingTable, hostCodes)));
}

void PDFontTranslateToPDFDoc(PDFont font, const ASUns8* codes, ASUns8* out, ASInt32 n) {
  PDFontEncodingTable* t = PDFontFindEncodingTable(font);
  // Having no result to report a missing table with, this raises where PDFontTranslateToHost
  // returns 0.
  if (!t) ASRaise(kASErrBadParm);
  for (ASInt32 i = 0; i < n; ++i) {
    const ASInt16 p = t->pdfDocCodes[codes[i]];
    out[i] = static_cast<ASUns8>(p < 0 ? 32 : p);
  }
}
