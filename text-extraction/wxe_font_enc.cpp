// The encoding record of a font met on a page (versions 3 and 4): its key, its CMap converters
// (a ToUnicode map, or a Type 0 font's encoding map and its collection's UCS-2 map; a missing
// CMap becomes document warnings), and for simple fonts the tables from its glyph names.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "document/pd_doc.h"
#include "fonts/model/cmap/cmap.h"
#include "fonts/model/pd_font.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "text-extraction/wxe_finder_private.h"

namespace {

constexpr ASErrorCode kMissingCMap = 0x55;
constexpr ASErrorCode kWarnMissingCMap = 0x20030055;
constexpr ASErrorCode kWarnBase = 0x20030000;
constexpr ASUns32 kWarningFlagsMissingCMap = 0x55;

ASAtom A(const char* name) { return ASAtomFromString(name); }

// A missing CMap narrowed by character collection.
ASErrorCode NarrowedByCollection(ASAtom registryOrdering) {
  const char* ro = ASAtomGetString(registryOrdering);
  if (!ro) return 0x55;
  if (std::strstr(ro, "Japan1")) return 0x53;
  if (std::strstr(ro, "Korea1")) return 0x52;
  if (std::strstr(ro, "GB1")) return 0x51;
  if (std::strstr(ro, "CNS1")) return 0x50;
  return 0x55;
}

ASAtom CollectionOf(PDFont font) {
  PDFont kid = PDFontGetFirstDescendant(font);
  return kid ? PDFontGetRegistryOrdering(kid) : PDFontGetRegistryOrdering(font);
}

void ReleaseMap(void*& map) {
  auto* cmap = static_cast<CMapRec*>(map);
  if (cmap) cmap->procs->Release(cmap);
  map = nullptr;
}

void BuildConverters(PDFont font, WXEFontEncRec* record) {
  const CosObj dict = font->fontDict;
  if (PDFontHasToUnicode(font)) {
    record->unicodeMap = CMapFromCosObj(CosDictGet(dict, A("ToUnicode")));
    return;
  }
  if (PDFontGetSubtype(font) != A("Type0")) return;
  const CosObj encoding = CosDictGet(dict, A("Encoding"));
  record->codeMap = CosObjGetType(encoding) == CosName
                        ? CMapAcquireByName(ASAtomGetString(CosNameValue(encoding)))
                        : CMapFromCosObj(encoding);
  record->unicodeMap = CMapAcquireForCollection(CollectionOf(font), 1);
}

// The names a simple font's codes have, by the first source that names each code; for a Type 3
// font also each code's built-in name, tried again for codes its own names leave unmatched.
void SimpleNames(PDWordFinder f, PDFont font, const char** out, const char** retry) {
  PDFontEncodingArray own(font, false);
  // An embedded font without an encoding of its dictionary names its codes in its own program.
  const char* const* program = nullptr;
  if (!own.names && PDFontIsEmbedded(font))
    ASCatchToCode([&] { program = EngineFontGlyphNames(PDFontGetEngineFont(font)); });
  const char* const* expert = WXEIsExpertFontName(font) ? f->glyphNameTables[2] : nullptr;
  const char* const* standard = PDFontGetCharSetKind(font) == 1 ? f->glyphNameTables[0] : nullptr;
  const char** builtIn = nullptr;
  ASInt32 first = 0, last = 255;
  const ASInt32 index = PDFontGetEncodingIndex(font);
  if (index >= 0 && index <= 4) {
    builtIn = PDAcquirePredefinedGlyphNames(index);
  } else if (f->config.standardCodeFallback) {
    builtIn = PDAcquirePredefinedGlyphNames(kPDEncodingStandard);
  } else if (!f->config.noCodeFallback && !PDFontHasToUnicode(font)) {
    const bool type3 = PDFontGetSubtype(font) == A("Type3");
    const CosObj firstChar = CosDictGet(font->fontDict, A("FirstChar"));
    const CosObj lastChar = CosDictGet(font->fontDict, A("LastChar"));
    if ((type3 || PDFontIsEmbedded(font)) && CosObjGetType(firstChar) == CosInteger &&
        CosObjGetType(lastChar) == CosInteger && CosIntegerValue(firstChar) <= 32 &&
        CosIntegerValue(lastChar) > 125) {
      builtIn = PDAcquirePredefinedGlyphNames(
          PDFontGetSubtype(font) == A("Type1") ? kPDEncodingMacRoman : kPDEncodingStandard);
      first = 32;
      last = 126;
    }
  }
  const bool type3 = PDFontGetSubtype(font) == A("Type3");
  for (ASInt32 i = 0; i < 256; ++i) {
    const char* builtInName = builtIn && i >= first && i <= last
                                  ? (builtIn[i] ? builtIn[i] : f->glyphNameTables[0][i])
                                  : nullptr;
    const char* name = own.names ? own.names[i] : nullptr;
    if (!name && program) name = program[i];
    if (!name && expert) name = expert[i];
    if (!name && standard) name = standard[i];
    if (!name) name = builtInName;
    out[i] = name;
    retry[i] = type3 ? builtInName : nullptr;
  }
  PDFontReleaseGlyphNames(builtIn);
}

constexpr ASInt32 kUnmapped = -3;

// What a simple font's ToUnicode map gives each one-byte code: one unit below 0xFFF0 as the
// value, -2 for a longer or special value (left to the map when text is decoded), kUnmapped for a
// code the map leaves out or sends to U+0000. Answers whether any code has a value.
bool MapValues(void* map, ASInt32* values) {
  auto* cmap = static_cast<CMapRec*>(map);
  bool any = false;
  for (ASInt32 i = 0; i < 256; ++i) {
    const ASUns8 code = static_cast<ASUns8>(i);
    ASUns8 out[8];
    ASInt32 status = 0, bytes = 0;
    const ASErrorCode failed = ASCatchToCode(
        [&] { bytes = CMapConvert(cmap, &code, 1, out, static_cast<ASInt32>(sizeof out), &status); });
    const ASInt32 value = bytes >= 2 ? out[0] << 8 | out[1] : 0;
    values[i] = failed || bytes < 2 || (bytes == 2 && value == 0) ? kUnmapped
                : bytes == 2 && value < 0xFFF0                    ? value
                                                                  : -2;
    if (values[i] != kUnmapped) any = true;
  }
  return any;
}

// Output bytes of the Unicode values below 256, for fonts read through their CMaps.
void FillUnitToOutput(PDWordFinder f, WXEFontEncRec* record) {
  record->unitToOutput = static_cast<ASInt16*>(ASMallocOrRaise(256 * sizeof(ASInt16)));
  const char** unicodeNames = PDAcquireLatin1GlyphNames();
  for (ASInt32 i = 0; i < 256; ++i) {
    const char* name = unicodeNames ? unicodeNames[i] : nullptr;
    record->unitToOutput[i] =
        name ? static_cast<ASInt16>(WXEGlyphNameToCode(f, record, name, f->encodingVector, i, 0))
             : ASInt16{-2};
  }
  PDFontReleaseGlyphNames(unicodeNames);
}

}  // namespace

ASInt32 WXEFontEncKey(PDFont font) {
  const CosObj dict = font->fontDict;
  const ASInt32 id = CosObjIsIndirect(dict) ? static_cast<ASInt32>(CosObjGetID(dict)) : -1;
  if (id == -1 || PDFontHasToUnicode(font)) return -static_cast<ASInt32>(PDFontGetListIndex(font)) - 2;
  return id;
}

WXEFontEncRec* WXEFontEncGet(PDWordFinder f, PDFont font) {
  const ASInt32 key = WXEFontEncKey(font);
  if (WXEFontEncRec* found = WXEFontEncFind(f, key)) return found;
  auto* record = static_cast<WXEFontEncRec*>(ASCallocOrRaise(1, sizeof(WXEFontEncRec)));
  record->key = key;
  // Codes no table fills have no value (a zero would read as U+0000).
  std::fill(std::begin(record->codeToUnicode), std::end(record->codeToUnicode), ASInt16{-2});
  std::fill(std::begin(record->codeToHost), std::end(record->codeToHost), ASInt16{-2});
  const ASErrorCode code = ASCatchToCode([&] {
    const ASErrorCode built = ASCatchToCode([&] { BuildConverters(font, record); });
    if (built && ASErrorNumber(built) == kMissingCMap) {
      ReleaseMap(record->unicodeMap);
      ReleaseMap(record->codeMap);
      PDDoc doc = f->doc ? f->doc : PDFontGetDoc(font);
      if (doc) {
        PDDocAddWarningCString(doc, kWarnMissingCMap, nullptr);
        PDDocAddWarningCString(doc, kWarnBase + NarrowedByCollection(CollectionOf(font)), nullptr);
        doc->warningFlags |= kWarningFlagsMissingCMap;
      }
    } else if (built) {
      ASRaise(built);
    }
    // A simple font's codes take their names' values, and those its ToUnicode map gives a
    // value take the map's: producers write maps for some codes only. A map that converts no
    // one-byte code at all (its code space has none) is dropped.
    const bool type0 = PDFontGetSubtype(font) == A("Type0");
    if (!type0) {
      ASInt32 mapped[256];
      if (record->unicodeMap && !MapValues(record->unicodeMap, mapped))
        ReleaseMap(record->unicodeMap);
      const char* names[256] = {};
      const char* retry[256] = {};
      SimpleNames(f, font, names, retry);
      WXEFontEncFillSimple(f, record, names, retry, !record->unicodeMap);
      for (ASInt32 i = 0; record->unicodeMap && i < 256; ++i)
        if (mapped[i] != kUnmapped) record->codeToUnicode[i] = static_cast<ASInt16>(mapped[i]);
    }
    if ((type0 || record->unicodeMap) && f->outputMode != kWXEOutputUnicode)
      FillUnitToOutput(f, record);
  });
  if (code) {
    WXEFontEncRecFree(record);
    ASRaise(code);
  }
  WXEFontEncAdd(f, record);
  return record;
}

namespace {

// The names a font's codes have for the records of versions 1 and 2.
void V12Names(PDWordFinder f, PDFont font, ASInt32 key, const char** out) {
  PDFontEncodingArray own(font, true);
  const char* const* standard = f->glyphNameTables[0];
  const bool latin = PDFontGetCharSetKind(font) == 1;
  const char** unicodeNames = nullptr;
  if (key == -1 && !latin && PDFontHasToUnicode(font) && !WXEIsExpertFontName(font)) {
    unicodeNames = PDAcquireLatin1GlyphNames();
    if (!unicodeNames) ASRaise(kASErrNoMemory);
  }
  for (ASInt32 i = 0; i < 256; ++i) {
    const char* name = own.names ? own.names[i] : nullptr;
    if (WXEIsExpertFontName(font)) {
      if (!name && own.base) name = own.base[i];
      if (!name) name = f->glyphNameTables[2][i];
    } else if (key == -1 && latin) {
      name = standard[i];
    } else if (unicodeNames) {
      name = unicodeNames[i];
    } else if (!name && latin && key != -1) {
      name = standard[i];
    }
    out[i] = name;
  }
  PDFontReleaseGlyphNames(unicodeNames);
}

bool V12IsPunctuation(const char* name) {
  for (const char* p : kWXEPunctGlyphNames)
    if (std::strcmp(p, name) == 0) return true;
  return false;
}

}  // namespace

WXEFontEncRec* WXEFontEncGetV12(PDWordFinder f, PDFont font) {
  const CosObj dict = font->fontDict;
  const ASInt32 key = CosObjIsIndirect(dict) ? static_cast<ASInt32>(CosObjGetID(dict)) : -1;
  if (WXEFontEncRec* found = WXEFontEncFind(f, key)) return found;
  WXEGlyphNameTablesBuild(f);
  auto* record = static_cast<WXEFontEncRec*>(ASCallocOrRaise(1, sizeof(WXEFontEncRec)));
  record->key = key;
  record->spaceCodes[0] = 0x20;
  const ASErrorCode code = ASCatchToCode([&] {
    const bool type0 = PDFontGetSubtype(font) == A("Type0");
    const bool toUnicode = PDFontHasToUnicode(font);
    const char* names[256] = {};
    V12Names(f, font, key, names);
    if (type0 && !toUnicode) record->collectionMap = CMapAcquireForCollection(CollectionOf(font), 0);
    const bool output = type0 ? f->outputMode == kWXEOutput8Bit
                              : !(f->outputMode == kWXEOutputUnicode && toUnicode);
    if (output) {
      record->codeToOutput = static_cast<ASInt16*>(ASMallocOrRaise(256 * sizeof(ASInt16)));
      for (ASInt32 i = 0; i < 256; ++i) {
        const ASInt32 out = WXEGlyphNameToCode(f, record, names[i], f->encodingVector, i, 0);
        if (out == -1) record->ligatureIndex[i] = WXELigatureSlot(f, names[i]);
        record->codeToOutput[i] = static_cast<ASInt16>(out);
      }
    }
    for (ASInt32 i = 0; i < 256; ++i) {
      if (!names[i]) continue;
      if (std::strcmp(names[i], "space") == 0) {
        // At the first free place; a code already there is added again.
        for (ASUns8& slot : record->spaceCodes) {
          if (slot != 0) continue;
          slot = static_cast<ASUns8>(i);
          break;
        }
      }
      if (V12IsPunctuation(names[i])) record->punctuation[i] = 1;
    }
    if (PDFontGetCharSetKind(font) != 1) record->punctuation[0x20] = 1;
  });
  if (code) {
    WXEFontEncRecFree(record);
    ASRaise(code);
  }
  WXEFontEncAdd(f, record);
  return record;
}
