// Engine encodings for PDF fonts.
#include "fonts/model/engine/engine_encodings.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "document/pd_doc.h"
#include "fonts/model/engine/engine_queries.h"
#include "fonts/model/engine/engine_thread.h"
#include "fonts/model/pd_font_engine.h"
#include "fonts/model/pd_font_names.h"
#include "fonts/model/pd_font_private.h"
#include "fonts/model/pd_font_programs.h"
#include "fonts/model/pd_font_services.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "support/core/as_atoms.h"

namespace fe = font_engine;

namespace {

constexpr ASErrorCode kWarnInvalidEncoding = 0x40030070;

// The glyph names KVFontCheckMacGlyphs looks for; only codes carrying one of them are compared.
const char* const kSpecialMacNames[] = {"Delta",       "Euro",         "Omega",    "apple",
                                        "approxequal", "greaterequal", "infinity", "integral",
                                        "lessequal",   "lozenge",      "notequal", "partialdiff",
                                        "pi",          "radical",      "summation"};

// A font without a name matches nothing.
bool NameIs(PDFont font, const char* name) {
  return font->name && std::strcmp(ASAtomGetString(font->name), name) == 0;
}

// The map key is the raw bytes of the struct, padding included. Two keys with equal fields match
// only because PDFontEncodingKeyMake clears the whole struct before filling it.
std::string KeyBytes(const PDFontEncodingKey& key) {
  return std::string(reinterpret_cast<const char*>(&key), sizeof key);
}

// A glyph-name table of 256 entries that outlives the engine call.
struct Names {
  std::vector<std::string> text = std::vector<std::string>(256);
  std::vector<const char*> pointers = std::vector<const char*>(256, nullptr);
  const char* const* Fill() {
    for (size_t i = 0; i < 256; ++i) pointers[i] = text[i].empty() ? nullptr : text[i].c_str();
    return pointers.data();
  }
};

CKVObjectRef FromNames(const char* const* names, ASBool trueType) {
  return KVEncodingNewFromGlyphNames(names, trueType);
}

CKVObjectRef Predefined() { return KVEncodingNewPredefined(kKVEncodingBuiltin); }

// Makes an instance at the identity matrix, which is enough for asking glyph numbers. An unset
// font gives an unset instance, and an engine error is noted rather than returned.
CKVObjectRef InstanceOf(const CKVFontDict& font, const CKVObjectRef& encoding) {
  TesselProcs procs = GetKVFontInstanceProcs();
  if (!procs || !font.IsSet()) return {};
  const float matrix[6] = {1, 0, 0, 1, 0, 0};
  KVObject made = nullptr;
  TesselErr error =
      TesselSlot<KVFontInstanceNewFontInstanceProcV2>(procs, KVFontInstanceSlot::NewFontInstance)(
          &made, font.Get(), matrix, encoding.Get(), nullptr);
  if (error) TesselErrorNote(error);
  return CKVObjectRef(made, true);
}

// Returns 0 when there is no instance, so two failed instances compare as equal in
// KVFontCheckMacGlyphs.
ASInt32 GlyphOf(const CKVObjectRef& instance, ASUns32 code) {
  TesselProcs procs = GetKVFontInstanceProcs();
  int32_t glyph = 0;
  if (!procs || !instance.IsSet()) return 0;
  TesselErr error = TesselSlot<KVFontInstanceGetGlyphIDProc>(procs, KVFontInstanceSlot::GetGlyphID)(
      instance.Get(), code, &glyph);
  if (error) TesselErrorNote(error);
  return glyph;
}

}  // namespace

// A negative argument matches any value: (3, 1, -1, -1) asks for platform 3, encoding 1 in
// whatever format and language. An entry the engine cannot report is skipped, and a font that is
// not set has no cmap.
ASBool KVFontHasCmap(const CKVFontDict& engineFont, ASInt32 platform, ASInt32 encoding,
                     ASInt32 format, ASInt32 language) {
  TesselProcs dict = GetKVFontDictProcs();
  if (!dict || !engineFont.IsSet()) return false;
  int32_t count = 0;
  TesselSlot<KVFontDictGetInt32Proc>(dict, KVFontDictSlot::GetNumAvailablecmaps)(engineFont.Get(),
                                                                                 &count);
  for (int32_t i = 0; i < count; ++i) {
    int32_t p = -1, e = -1, f = -1, l = -1;
    if (TesselSlot<KVFontDictGetNthAvailablecmapProc>(dict, KVFontDictSlot::GetNthAvailablecmap)(
            engineFont.Get(), i, &p, &e, &f, &l))
      continue;
    if ((platform < 0 || p == platform) && (encoding < 0 || e == encoding) &&
        (format < 0 || f == format) && (language < 0 || l == language))
      return true;
  }
  return false;
}

// The key must hold whatever can change the result of PDFontBuildEngineEncoding for a shareable
// encoding, because a match in the thread's table is used without building again. A new input to
// the build needs a field here too.
void PDFontEncodingKeyMake(const CKVFontDict& engineFont, ASInt32 mode, PDFont font,
                           PDFontEncodingKey* key) {
  // Clears the padding as well as the fields, since KeyBytes compares every byte.
  std::memset(key, 0, sizeof *key);
  key->serial = font->doc ? PDDocGetSerial(font->doc) : 0;
  key->encodingIndex = PDFontGetEncodingIndex(font);
  key->mode = mode;
  // Follows the order PDFontBuildEngineEncoding uses without an encoding: (3, 0) first, then (1,
  // 0). A font with only a (1, 0) cmap gets kCmapChoiceMac, so it never shares with one read
  // through (3, 0).
  if (mode == kKVTechTrueType && key->encodingIndex == -1 && font->charSetKind == 0) {
    key->cmapChoice = KVFontHasCmap(engineFont, 3, 0, -1, -1)   ? kCmapChoiceSymbol
                      : KVFontHasCmap(engineFont, 1, 0, -1, -1) ? kCmapChoiceMac
                                                                : kCmapChoiceNone;
  } else if (mode == kKVTechTrueType && key->encodingIndex != -1 && engineFont.IsSet()) {
    // This is the same cmap test by which KVEncodingFromGlyphNames picks its path, so fonts with
    // and without a (3, 1) cmap get different keys.
    if (KVFontHasCmap(engineFont, 3, 1, -1, -1))
      key->cmapChoice = kCmapChoiceUnicode;
    else if (font->charSetKind == 1 && NameIs(font, "Symbol"))
      key->cmapChoice = PDFontIsEmbedded(font) ? kCmapChoiceNone : kCmapChoiceSymbolFont;
  }
  const ASInt32 standard = FontNameBase14Index(font->name);
  key->latin = (standard < 12 && !PDFontIsEmbedded(font)) ? 1 : 0;
  // Kept apart because PDFontBuildPiEncoding translates the names when the engine font is the pi
  // font and not otherwise.
  key->pi = NameIs(font, "ZapfDingbats") && fe::Name(engineFont) == kPDFontPiFontName ? 1 : 0;
}

// A TrueType font with a (3, 1) cmap has its names resolved through that cmap; other fonts are
// looked up by glyph name alone.
CKVObjectRef KVEncodingFromGlyphNames(PDFont, const CKVFontDict& engineFont,
                                      const char* const* names) {
  if (fe::Technology(engineFont) == kKVTechTrueType && KVFontHasCmap(engineFont, 3, 1, -1, -1))
    return KVEncodingNewInstance(CKVObjectRef(), false, names, true, 3, 1, -1, -1, false);
  return FromNames(names, false);
}

// Answers whether the special names reach the same glyphs with the TrueType flag of the encoding
// on and off. It returns true when the question does not arise: other subtypes or modes, encoding
// index up to 4, a (3, 1) cmap present, no (1, 0) cmap, or no names.
ASBool KVFontCheckMacGlyphs(const CKVFontDict& engineFont, ASInt32 mode, PDFont font) {
  if (font->subtype != PDFontNames().trueType || mode != kKVTechTrueType ||
      PDFontGetEncodingIndex(font) <= 4 || font->charSetKind != 1 ||
      KVFontHasCmap(engineFont, 3, 1, -1, -1) || !KVFontHasCmap(engineFont, 1, 0, -1, -1))
    return true;
  const char** names = PDFontAcquireGlyphNames(font);
  if (!names) return true;
  std::vector<ASUns32> codes;
  for (ASUns32 code = 0; code < 256; ++code) {
    if (!names[code]) continue;
    for (const char* special : kSpecialMacNames)
      if (std::strcmp(names[code], special) == 0) codes.push_back(code);
  }
  bool same = true;
  // The two instances are made only when a special name is in use, as they are the costly part.
  if (!codes.empty()) {
    CKVObjectRef byCmaps = FromNames(names, true), byNames = FromNames(names, false);
    CKVObjectRef a = InstanceOf(engineFont, byCmaps), b = InstanceOf(engineFont, byNames);
    for (ASUns32 code : codes)
      if (GlyphOf(a, code) != GlyphOf(b, code)) same = false;
  }
  PDFontReleaseGlyphNames(names);
  return same;
}

// Picks the encoding in order: ZapfDingbats, fonts without an encoding, Type 0 fonts through a
// CMap, then fonts with glyph names. shareable turns true only where the result may go into the
// thread's table; predefined results and failures leave it false.
CKVObjectRef PDFontBuildEngineEncoding(PDFont font, const CKVFontDict& engineFont, ASInt32 mode,
                                       ASBool* shareable) {
  *shareable = false;
  const PDFontAtoms& a = PDFontNames();
  const ASInt32 index = PDFontGetEncodingIndex(font);
  const bool embedded = PDFontIsEmbedded(font) != 0;
  if (NameIs(font, "ZapfDingbats")) return PDFontBuildPiEncoding(font, engineFont, shareable);
  if (index == -1) {
    // Only TrueType fonts with charSetKind 0 go on to the cmaps; the others take the predefined
    // encoding.
    if (!(mode == kKVTechTrueType && font->charSetKind == 0)) return Predefined();
    // The symbol (3, 0) cmap, else the Mac Roman (1, 0) one.
    for (ASInt32 platform : {3, 1}) {
      if (KVFontHasCmap(engineFont, platform, 0, -1, -1)) {
        *shareable = true;
        return KVEncodingNewFromCmap(platform, 0, -1, -1);
      }
    }
    return Predefined();
  }
  // Type 0 fonts continue to the CMap look-up. Simple fonts with a non-zero mode and charSetKind
  // other than 1 end here with the predefined encoding.
  if (font->subtype == a.type0 || (mode != 0 && font->charSetKind != 1)) {
    if (font->subtype != a.type0) return Predefined();
    char name[255] = {};
    if (const char* encoding = PDFontGetEncodingName(font))
      std::snprintf(name, sizeof name, "%s", encoding);
    const size_t length = std::strlen(name);
    // For TrueType the horizontal CMap stands in for the vertical one: "Identity-V" becomes
    // "Identity-H". The length test requires at least one character before the suffix.
    if (mode == kKVTechTrueType && length >= 3 && std::strcmp(name + length - 2, "-V") == 0)
      name[length - 1] = 'H';
    CKVFontSet set(PDThreadFontSetGet(), true);
    // Without a font set or a CMap of this name the result is unset and not shareable, so a later
    // call tries again.
    if (!set.IsSet()) return {};
    CKVObjectRef cmap(set.FindCMap(name), true);
    if (!cmap.IsSet()) return {};
    *shareable = true;
    return KVEncodingNewInstance(cmap, true, nullptr, false, 3, 1, -1, -1, false);
  }
  // These names stay acquired until the encoding is made, because use may point straight at them.
  const char** names = PDFontAcquireGlyphNames(font);
  Names built;
  const char* const* use = names;
  const ASInt32 baseIndex = PDFontGetBaseEncodingIndex(font);
  // In these cases a complete table of 256 names is built, so no code is left without a name.
  // Otherwise the font's own names are passed on as they are.
  if (font->charSetKind == 1 || (index >= 0 && index <= 4) || (baseIndex >= 0 && baseIndex <= 2)) {
    // A mismatch only records a warning; the encoding is built all the same. The catch keeps a
    // raised error from skipping the release of the names below.
    if (!KVFontCheckMacGlyphs(engineFont, mode, font)) {
      const char* fontName = font->name ? ASAtomGetString(font->name) : "";
      ASCatchToCode([&] { PDDocRecordFontWarning(font->doc, kWarnInvalidEncoding, fontName); });
    }
    // For Symbol, ZapfDingbats and embedded fonts a code without a name stays ".notdef"; for other
    // fonts it shows as a space.
    const bool notdef = NameIs(font, "Symbol") || NameIs(font, "ZapfDingbats") || embedded;
    const char* placeholder = notdef ? ".notdef" : "space";
    const char* const* standard = PDGetStandardGlyphNames();
    for (size_t code = 0; code < 256; ++code) {
      // The font's name comes first, then the standard name, then the placeholder. In a font that
      // is not embedded, a code whose only name is ".notdef" therefore ends up as "space".
      const char* n = names && names[code] ? names[code] : standard ? standard[code] : nullptr;
      if (!n || !*n || (!notdef && std::strcmp(n, ".notdef") == 0)) n = placeholder;
      built.text[code] = n;
    }
    use = built.Fill();
  }
  CKVObjectRef encoding;
  // A Symbol font that is TrueType and not embedded skips the filled table and uses its own names
  // with the TrueType flag set.
  if (!engineFont.IsSet() || mode != kKVTechTrueType || !NameIs(font, "Symbol") || embedded)
    encoding = KVEncodingFromGlyphNames(font, engineFont, use);
  else
    encoding = FromNames(names, true);
  PDFontReleaseGlyphNames(names);
  *shareable = true;
  return encoding;
}

// Two things decide the result: whether the engine font is the pi font, whose glyphs have their
// own names, and whether the PDF font brings an encoding beyond index 3.
CKVObjectRef PDFontBuildPiEncoding(PDFont font, const CKVFontDict& engineFont, ASBool* shareable) {
  *shareable = false;
  const bool pi = engineFont.IsSet() && fe::Name(engineFont) == kPDFontPiFontName;
  const ASInt32 index = PDFontGetEncodingIndex(font);
  Names built;
  if (index >= -1 && index <= 3) {
    // Another engine font keeps its predefined encoding here, which is not shared.
    if (!pi) return Predefined();
    for (ASInt32 code = 0; code < 256; ++code) built.text[code] = PDFontPiGlyphName(code);
  } else {
    const char** names = PDFontAcquireGlyphNames(font);
    const char** base = PDFontGetBaseGlyphNames(font);
    for (ASInt32 code = 0; code < 256; ++code) {
      const char* n = names && names[code] ? names[code] : base ? base[code] : nullptr;
      if (pi) {
        // The name is turned into its Dingbats code and then into the pi font's name for that
        // code. If code 0x41 carries the name that belongs to 0x21, it gets the pi name of 0x21; a
        // name without a Dingbats code falls back to the code itself.
        const ASInt32 at = PDFontDingbatCode(n);
        n = PDFontPiGlyphName(at >= 0 ? at : code);
      }
      // A code with no name stays empty, which Fill turns into null.
      if (n) built.text[code] = n;
    }
    PDFontReleaseGlyphNames(names);
  }
  *shareable = true;
  return KVEncodingFromGlyphNames(font, engineFont, built.Fill());
}

// On a hit the count goes up and the stored encoding is returned without looking at font, mode or
// engineFont, so the key must have been made from the same ones. On a miss only a shareable, set
// encoding is stored, with a count of 1; others belong to the caller alone.
CKVObjectRef PDFontAcquireEngineEncoding(const PDFontEncodingKey& key, PDFont font, ASInt32 mode,
                                         const CKVFontDict& engineFont) {
  FontEngineThreadState& state = FontEngineThreadStateEnsure();
  auto it = state.encodings.find(KeyBytes(key));
  if (it != state.encodings.end()) {
    ++it->second.useCount;
    return it->second.encoding;
  }
  ASBool shareable = false;
  CKVObjectRef encoding = PDFontBuildEngineEncoding(font, engineFont, mode, &shareable);
  if (shareable && encoding.IsSet())
    state.encodings[KeyBytes(key)] = FontEngineThreadState::EncodingEntry{1, encoding};
  return encoding;
}

// Drops one use and removes the entry at the last. A key whose encoding was not shareable has no
// entry, so releasing it does nothing.
void PDFontReleaseEngineEncoding(const PDFontEncodingKey& key) {
  FontEngineThreadState* state = FontEngineThreadStateGet();
  if (!state) return;
  auto it = state->encodings.find(KeyBytes(key));
  if (it == state->encodings.end()) return;
  if (--it->second.useCount <= 0) state->encodings.erase(it);
}

ASInt32 PDFontEngineEncodingUseCount(const PDFontEncodingKey& key) {
  FontEngineThreadState* state = FontEngineThreadStateGet();
  if (!state) return 0;
  auto it = state->encodings.find(KeyBytes(key));
  return it == state->encodings.end() ? 0 : it->second.useCount;
}

// Fails at the first byte that maps to the notdef glyph; an empty list passes.
ASBool KVFontInstanceMapsAll(const CKVObjectRef& instance, const ASUns8* bytes, ASInt32 count,
                             ASInt32 notdefGlyph) {
  for (ASInt32 i = 0; i < count; ++i)
    if (GlyphOf(instance, bytes[i]) == notdefGlyph) return false;
  return true;
}

// Tests the engine font against a fixed table of default names, not against the PDF font's own
// encoding. The encoding name only selects the lists: WinAnsiEncoding checks the first,
// MacRomanEncoding the second, and any other name or none checks all three, 17 + 10 + 3 = 30
// codes.
ASBool KVFontHasTextGlyphs(const CKVFontDict& engineFont, PDFont font) {
  static const ASUns8 kWinAnsi[] = {0xD0, 0xA0, 0x97, 0xDE, 0xDD, 0x99, 0xF0, 0xD7, 0xBD,
                                    0xBC, 0xB9, 0xFE, 0xBE, 0xB3, 0xB2, 0xFD, 0x9E};
  static const ASUns8 kMacRoman[] = {0x18, 0x19, 0x1B, 0x9A, 0x93, 0x94, 0x87, 0x1C, 0x1D, 0x1E};
  static const ASUns8 kOther[] = {0x95, 0x9B, 0x8A};
  // The default names: PDFDocEncoding's, else StandardEncoding's, else ".notdef".
  Names defaults;
  const char** pdfDoc = PDGetPDFDocGlyphNames();
  const char* const* standard = PDGetStandardGlyphNames();
  for (size_t code = 0; code < 256; ++code) {
    const char* n = pdfDoc && pdfDoc[code] ? pdfDoc[code] : standard ? standard[code] : nullptr;
    defaults.text[code] = n && *n ? n : ".notdef";
  }
  CKVObjectRef encoding = FromNames(defaults.Fill(), false);
  CKVObjectRef instance = InstanceOf(engineFont, encoding);
  // A set instance also implies that the engine font is set, which the notdef query below relies
  // on.
  if (!instance.IsSet()) return false;
  int32_t notdef = 0;
  TesselSlot<KVFontDictGetInt32Proc>(GetKVFontDictProcs(), KVFontDictSlot::GetNotdefGlyphID)(
      engineFont.Get(), &notdef);
  const char* name = PDFontGetEncodingName(font);
  const bool winAnsi = name && std::strcmp(name, "WinAnsiEncoding") == 0;
  const bool macRoman = name && std::strcmp(name, "MacRomanEncoding") == 0;
  if (!macRoman && !KVFontInstanceMapsAll(instance, kWinAnsi, sizeof kWinAnsi, notdef))
    return false;
  if (!winAnsi && !KVFontInstanceMapsAll(instance, kMacRoman, sizeof kMacRoman, notdef))
    return false;
  if (!winAnsi && !macRoman && !KVFontInstanceMapsAll(instance, kOther, sizeof kOther, notdef))
    return false;
  return true;
}

// Empties the thread's table whatever the use counts; a later release of one of those keys finds
// no entry and returns.
void PDFontEngineEncodingsFree() {
  if (FontEngineThreadState* state = FontEngineThreadStateGet()) state->encodings.clear();
}
