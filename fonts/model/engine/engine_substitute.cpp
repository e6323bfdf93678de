// Substitute engine fonts: faux fonts shaped by a Latin font's metrics, host CJK fonts for Type 0
// fonts of the standard collections, hashed unique names and the CMaps that want a faux font.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "fonts/model/engine/cjk_host_font.h"
#include "fonts/model/engine/engine_encodings.h"
#include "fonts/model/engine/engine_resolve.h"
#include "fonts/model/engine/font_list.h"
#include "fonts/model/engine/host_cjk.h"
#include "fonts/model/pd_cid_data.h"
#include "fonts/model/pd_font_engine.h"
#include "fonts/model/pd_font_names.h"
#include "fonts/model/pd_font_private.h"
#include "fonts/model/pd_font_services.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"

namespace {

constexpr ASInt32 kNameSize = 129;
constexpr ASErrorCode kWarnNoDefaultHostFont = 84;
constexpr ASErrorCode kWarnNoComponentList = 85;

// Predefined CJK CMaps that want a faux font besides the host font, and those that do not; any
// other CMap name wants one.
constexpr const char* kFauxCMaps[] = {"GBK-EUC-H",    "GBK-EUC-V",   "GBpc-EUC-H",  "B5pc-H",
                                      "B5pc-V",       "83pv-RKSJ-H", "90pv-RKSJ-H", "90msp-RKSJ-H",
                                      "90msp-RKSJ-V", "Hojo-EUC-H",  "Hojo-EUC-V",  "KSCms-UHC-H",
                                      "KSCms-UHC-V",  "KSCpc-EUC-H", "KSCpc-EUC-V"};
constexpr const char* kPlainCMaps[] = {
    "GB-EUC-H",    "GB-EUC-V",    "ETen-B5-H",  "ETen-B5-V",  "CNS-EUC-H",   "CNS-EUC-V",
    "90ms-RKSJ-H", "90ms-RKSJ-V", "Add-RKSJ-H", "Add-RKSJ-V", "Ext-RKSJ-H",  "Ext-RKSJ-V",
    "RKSJ-H",      "RKSJ-V",      "KSC-EUC-H",  "KSC-EUC-V",  "KSC-Johab-H", "KSC-Johab-V"};

template <size_t N>
bool Listed(const char* const (&names)[N], const char* name) {
  for (const char* n : names)
    if (std::strcmp(n, name) == 0) return true;
  return false;
}

bool IsCJKCollection(ASAtom collection) {
  const char* text = collection ? ASAtomGetString(collection) : nullptr;
  if (!text) return false;
  for (const char* c : {"Adobe-Japan1", "Adobe-Korea1", "Adobe-GB1", "Adobe-CNS1"})
    if (std::strcmp(text, c) == 0) return true;
  return false;
}

// New font values named name with the description and writing script; empty on failure.
CKVObjectRef NamedValues(const char* name, const KVFontDesc& desc, ASInt32 script) {
  TesselProcs dict = GetKVFontDictProcs();
  KVObject made = nullptr;
  if (!dict) return {};
  if (TesselErr e = TesselSlot<KVFontValuesNewProc>(dict, KVFontDictSlot::FontValuesNew)(&made)) {
    TesselErrorNote(e);
    return {};
  }
  CKVObjectRef values(made, true);
  if (TesselErr e = TesselSlot<KVFontValuesSetFontNameProc>(
          dict, KVFontDictSlot::FontValuesSetFontName)(made, name)) {
    TesselErrorNote(e);
    return {};
  }
  EngineFontValuesSetDesc(values, desc);
  KVFontValuesSetWritingScript(values, script);
  return values;
}

const EngineFontCompositeProcs* g_composite = nullptr;

// The composite font of the conversion layer's components; empty (with warning 85 when there is
// no list) when a component or Identity-H is missing.
CKVFontDict CompositeOf(PDFont font, PDFont descendant, const char* name, const CKVFontSet& set) {
  const EngineFontCompositeProcs* procs = g_composite ? g_composite : CJKHostCompositeProcs();
  const CompositeComponents* list = procs->list ? procs->list(font, name) : nullptr;
  if (!list) {
    PDFontRecordCJKWarning(font, kWarnNoComponentList);
    return {};
  }
  CKVFontDict made;
  CKVObjectRef components = KVComponentFontsNew();
  bool all = components.IsSet() && set.IsSet() && list->count > 0 && list->names;
  for (ASInt32 i = 0; all && i < list->count; ++i) {
    const char* component = list->names[i];
    Tessel_NT_MT::CKVFontMatch match = set.FindFontSimple(component, kKVAnyKind);
    if (!component || !match.font.IsSet()) {
      all = false;
      break;
    }
    // A component named "<font>-<CMap>" reads its codes through that CMap, any other through the
    // list's encoding.
    CKVObjectRef encoding = list->encodings ? list->encodings[i] : CKVObjectRef();
    const char* matched = match.name.Text();
    const size_t length = matched ? std::strlen(matched) : 0;
    if (length && std::strncmp(component, matched, length) == 0 && component[length] == '-') {
      CKVObjectRef cmap(set.FindCMap(component + length + 1), true);
      if (!cmap.IsSet()) {
        all = false;
        break;
      }
      encoding = KVEncodingNewFromCMap(cmap.Get());
    }
    const float* matrix = list->matrices ? list->matrices[i] : nullptr;
    KVComponentFontsAdd(components.Get(), match.font, matrix, encoding.Get());
  }
  CKVObjectRef identity = all ? CKVObjectRef(set.FindCMap("Identity-H"), true) : CKVObjectRef();
  if (all && identity.IsSet()) {
    char unique[kNameSize] = {};
    FontNameMakeUnique(unique, name, sizeof unique);
    KVFontDesc desc{};
    EngineFontDescribe(descendant, &desc);
    CKVObjectRef values = NamedValues(unique, desc, OrderingToScript(font->registryOrdering));
    if (values.IsSet()) made = KVFontNewComposite(components, values);
    if (!made.IsSet()) FontNameForget(unique);
  }
  if (procs->release) procs->release(list);
  return made;
}

}  // namespace

ASBool CMapNeedsFauxFont(const char* cmapName) {
  if (!cmapName) return false;
  if (Listed(kFauxCMaps, cmapName)) return true;
  return !Listed(kPlainCMaps, cmapName);
}

void FontNameHashTag(const char* name, char* dst, ASInt32 size) {
  ASUns8 sums[8] = {};
  int at = 0;
  for (const char* p = name; p && *p; ++p) {
    if (*p == ' ') continue;
    sums[at % 8] = static_cast<ASUns8>(sums[at % 8] + static_cast<ASUns8>(*p));
    ++at;
  }
  char hashed[25] = {};
  for (int i = 0; i < 8; ++i) std::snprintf(hashed + 3 * i, 4, "#%02x", sums[i]);
  FontNameMakeUnique(dst, hashed, size);
}

void EncodingCollapseGlyphCodes(PDFont font, ASInt32* values) {
  if (!font || !values) return;
  const char** names = PDFontAcquireGlyphNames(font);
  const char** base = PDFontGetBaseGlyphNames(font);
  const char* nameOf[256];
  std::map<std::string, ASInt32> first;
  for (size_t code = 0; code < 256; ++code) {
    nameOf[code] = names && names[code] ? names[code] : base ? base[code] : nullptr;
    if (nameOf[code] && values[code] != 0) first.emplace(nameOf[code], values[code]);
  }
  for (size_t code = 0; code < 256; ++code) {
    if (!nameOf[code]) continue;
    auto it = first.find(nameOf[code]);
    if (it != first.end()) values[code] = it->second;
  }
  PDFontReleaseGlyphNames(names);
}

CKVFontDict FauxEngineFont(PDFont font, ASBool, const char* name) {
  if (!font || !name) return {};
  const bool type0 = font->subtype == PDFontNames().type0;
  if (!type0 && !PDFontIsStandardLatin(font)) return {};
  // 1. The encoding the faux font's codes go through.
  CKVObjectRef encoding;
  PDFontEncodingKey key;
  std::memset(&key, 0, sizeof key);
  if (!type0) {
    PDFontEncodingKeyMake(CKVFontDict(), kKVTechType1, font, &key);
    encoding = PDFontAcquireEngineEncoding(key, font, kKVTechType1, CKVFontDict());
  } else {
    if (g_composite && g_composite->substituteEncoding)
      encoding = g_composite->substituteEncoding(font);
    if (!encoding.IsSet()) encoding = KVEncodingNewPredefined(kKVEncodingBuiltin);
  }
  // 2. The description: the font's metrics and its advances, codes of one glyph name sharing
  // the first one's.
  KVFontDesc desc{};
  EngineFontDescribe(font, &desc);
  desc.encoding = encoding.Get();
  ASInt16 widths[256] = {};
  if (ASCatchToCode([&] { PDFontGetWidths(font, widths); }) == 0) {
    for (size_t code = 0; code < 256; ++code) desc.widths[code] = widths[code];
    if (!type0) ASCatchToCode([&] { EncodingCollapseGlyphCodes(font, desc.widths); });
  }
  CKVFontDict made;
  CKVObjectRef values = NamedValues(name, desc, 0);
  if (values.IsSet()) {
    CKVFontSet set(PDThreadFontSetGet(), true);
    made = CKVFontDict(KVFontDictNewFauxFont(values.Get(), set.Get()), true);
  }
  // 3. The font's cached encoding goes back; the faux font holds its own reference.
  if (!type0) PDFontReleaseEngineEncoding(key);
  return made;
}

void EngineFontSetCompositeProcs(const EngineFontCompositeProcs* procs) { g_composite = procs; }

CKVFontDict CJKHostEngineFont(PDFont font, EngineSubstitute* out) {
  PDFont descendant = PDFontGetFirstDescendant(font);
  if (!descendant || !IsCJKCollection(font->registryOrdering)) return {};
  // 1. A descendant of another collection cannot be served by the collection's fonts.
  if (descendant->registryOrdering != font->registryOrdering) {
    char name[kNameSize] = {};
    PDFontGetName(font, name, sizeof name);
    PDDocRecordFontWarning(font->doc, kEngineWarnCollectionMismatch, name);
    return {};
  }
  // 2. The collection's default host font.
  const bool serif = (EngineFontDescFlags(descendant) & 2) != 0;
  const char* defaultName = HostCJKDefaultFontName(font->registryOrdering, !serif);
  if (!defaultName) {
    PDFontRecordCJKWarning(font, kWarnNoDefaultHostFont);
    return {};
  }
  // 3. A CJK font for the descendant's name.
  PDFontCJKFindResult found{};
  CKVFontDict host = PDFontFindCJKEngineFont(descendant, false, false, &found);
  if (!host.IsSet()) return {};
  CKVFontSet set(PDThreadFontSetGet(), true);
  char descendantName[65] = {};
  PDFontGetName(descendant, descendantName, sizeof descendantName);
  char styleFree[kNameSize] = {};
  ASInt32 style = kFontStyleNone;
  FontNameSplitStyle(descendantName, styleFree, &style);
  // 4. Bold styles: a bold copy of the default host font, found in the set by its bold name
  // while the composite is made.
  CKVFontDict bold;
  if (style == kFontStyleBold || style == kFontStyleBoldItalic) {
    CKVFontDict plain =
        set.IsSet() ? set.FindFontSimple(defaultName, kKVAnyKind).font : CKVFontDict();
    char boldName[kNameSize] = {};
    std::snprintf(boldName, sizeof boldName, "%s,Bold", defaultName);
    if (plain.IsSet()) bold = KVFontMakeNamedCopy(plain, boldName);
    if (!bold.IsSet()) return {};
    set.AddFont(bold, 0);
  }
  // 7. Some CMaps also want a faux font under a hashed name; it stays in the set only while the
  // composite is made.
  CKVFontDict faux;
  const char* cmap = ASAtomGetString(PDFontGetEncodingNameAtom(font));
  if (CMapNeedsFauxFont(cmap)) {
    char hashed[kNameSize] = {};
    FontNameHashTag(descendantName, hashed, sizeof hashed);
    faux = FauxEngineFont(font, false, hashed);
    if (faux.IsSet() && set.IsSet()) set.AddFont(faux, 0);
  }
  // 8. A composite of the conversion layer's component fonts over Identity-H.
  CKVFontDict made = CompositeOf(font, descendant, descendantName, set);
  if (faux.IsSet() && set.IsSet()) set.RemoveFont(faux);
  if (bold.IsSet()) set.RemoveFont(bold);
  if (!made.IsSet()) return {};
  if (out) {
    out->supplement = PDFontGetCIDSupplement(font);
    if (font->registryOrdering == ASAtomFromString("Adobe-Japan1") && out->supplement == 4 &&
        FontNameIsExtendedJapan1(descendantName))
      out->supplement = 5;
    out->style = static_cast<ASUns8>(style);
    if (style == kFontStyleItalic || style == kFontStyleBoldItalic)
      out->slant = PDFontGetSlant(descendant);
  }
  return made;
}

CKVFontDict SubstituteEngineFont(PDFont font, ASUns32* flags, ASBool allowHost,
                                 const char* aliasName, EngineSubstitute* out) {
  *out = EngineSubstitute{};
  if (PDFontIsStandardLatin(font) && font->subtype != PDFontNames().type0) {
    char name[kNameSize] = {};
    PDFontGetName(font, name, sizeof name);
    if (std::strchr(name, '_')) {
      for (char* p = name; *p; ++p) {
        if (*p == '_')
          *p = '.';
        else if (*p >= '0' && *p <= '9')
          *p = static_cast<char>('A' + (*p - '0'));
      }
    }
    if (std::strchr(name, ' ')) FontNameRemoveBlanks(name, name);
    if (!allowHost && std::strlen(name) < sizeof name - 1) std::strcat(name, "$");
    char escaped[kNameSize] = {};
    PSNameEscape(sizeof escaped, name, escaped);
    char unique[65] = {};
    FontNameMakeUnique(unique, escaped, sizeof unique);
    CKVFontDict made =
        FauxEngineFont(font, allowHost, aliasName && *aliasName ? aliasName : unique);
    if (!made.IsSet()) {
      FontNameForget(unique);
      return {};
    }
    *flags |= kEngineFontSynthetic;
    std::snprintf(out->name, sizeof out->name, "%s", unique);
    return made;
  }
  if (font->subtype != PDFontNames().type0) return {};
  CKVFontDict made = CJKHostEngineFont(font, out);
  if (!made.IsSet()) return {};
  *flags |= kEngineFontSynthetic | kEngineFontCJKHost;
  if (out->style != kFontStyleNone) *flags |= kEngineFontStyleSplit;
  if (out->slant != 0) out->style = kFontStyleItalic;
  return made;
}
