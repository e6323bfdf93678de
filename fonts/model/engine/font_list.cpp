// The thread's font list over the font index cache, and finding engine fonts for PDF fonts.
#include "fonts/model/engine/font_list.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "document/pd_doc.h"
#include "fonts/model/engine/engine_queries.h"
#include "fonts/model/engine/engine_thread.h"
#include "fonts/model/engine/host_cjk.h"
#include "fonts/model/pd_font_engine.h"
#include "fonts/model/pd_font_names.h"
#include "fonts/model/pd_font_private.h"
#include "fonts/model/pd_font_services.h"
#include "support/core/as_fixed.h"
#include "support/fontcache/font_index_cache.h"

using Tessel_NT_MT::CTesselStringAtom;
namespace fe = font_engine;

namespace {

// Maps font names to engine fonts for the calling thread. Registration files a font's ID in the
// index cache under a name and a technology kind. Lookup goes from name and kind back to the ID
// and then asks the thread's font set for that font, so an entry can exist and still give nothing.
// The searches for PDF fonts build on this lookup and differ in the kinds they try and the fonts
// they refuse.
constexpr ASInt32 kNameSize = 256;

// The thread's font set with a reference of its own; empty without one.
CKVFontSet ThreadFontSet() { return CKVFontSet(PDThreadFontSetGet(), true); }

std::string IdText(const CTesselSharedBuffer& id) {
  if (!id.Get() || !id.Data()) return {};
  return std::string(static_cast<const char*>(id.Data()), id.Size());
}

// Two missing IDs count as equal, one missing ID as different. Sharing a buffer settles it without
// comparing bytes.
bool SameId(const CTesselSharedBuffer& a, const CTesselSharedBuffer& b) {
  if (!a.Get() || !b.Get()) return !a.Get() && !b.Get();
  return a.Get() == b.Get() || IdText(a) == IdText(b);
}

FontIndexCache& ListOrRaise() {
  FontIndexCache* cache = FontIndexCacheGet();
  return cache ? *cache : *FontIndexCacheCreate();
}

void Replace(const FontIndexEntry& entry, const CTesselSharedBuffer& id, ASUns8 flag) {
  // Name and kind are copied first, because the entry belongs to the cache and may be gone after
  // the removal.
  const CTesselStringAtom name = entry.name;
  const ASInt32 kind = entry.type;
  FontIndexCacheRemove(entry);
  FontIndexCacheAdd(name, kind, id, flag);
}

CKVFontDict FontOfId(const CTesselSharedBuffer& id) {
  const std::string text = IdText(id);
  if (text.empty()) return {};
  CKVFontSet set = ThreadFontSet();
  return set.IsSet() ? set.FindFontByID(text.c_str()) : CKVFontDict();
}

ASBool IsType1(PDFont font) {
  const PDFontAtoms& a = PDFontNames();
  return font->subtype == a.type1 || font->subtype == a.mmType1;
}

// A writing-script-2 font passes when the Big5 code AD C5 is one character with one glyph.
bool Big5CodeIsOneGlyph(const CKVFontDict& font) {
  ASInt32 glyph = 0, count = 0;
  return fe::CodeGlyphs(font, 0xADC5, &glyph, &count) && count == 1 && glyph != 0;
}

bool CoversAllFourCodePages(const CKVFontDict& font) {
  for (ASInt32 page : {932, 936, 949, 950})
    if (!fe::HasCodePage(font, page)) return false;
  return true;
}

bool Accept(const CKVFontDict& font, ASBool checkPermissions) {
  return !checkPermissions || fe::PermitsOutlines(font);
}

// Compared by prefix, so a longer name that starts with one of these is refused too.
const char* const kBitmapRefusedPrefixes[] = {"GothicBBB-Medium", "Ryumin-Light", "Osaka",
                                              "Osaka-Mono",       "Taipei",       "Beijing"};

}  // namespace

void FontListRegisterName(const char* name, const CKVFontDict& font, ASUns8 flag, ASInt32 kind) {
  if (!name || !*name || !font.IsSet()) return;
  FontListRegisterName(name, font, KVFontGetFontID(font), flag, kind);
}

// A new (name, kind) is simply added. For a name already held, flag 0 takes over an entry with
// flag 1. In other conflicts the given ID is not used: the font set is asked which font it finds
// for the name, and that font's ID replaces the held one if they differ. Without a font set or a
// match the entry stays.
void FontListRegisterName(const char* name, const CKVFontDict& font, const CTesselSharedBuffer& id,
                          ASUns8 flag, ASInt32 kind) {
  if (!name || !*name || !font.IsSet()) return;
  ListOrRaise();
  const CTesselStringAtom key(name);
  // A Type 1 font pushes out the TrueType entry of the same name. The reverse does not hold: a
  // TrueType font registered later gets an entry beside the Type 1 one.
  if (kind == kKVTechType1) {
    if (const FontIndexEntry* trueType = FontIndexCacheFind(key, kKVTechTrueType))
      FontIndexCacheRemove(*trueType);
  }
  const FontIndexEntry* entry = FontIndexCacheFind(key, kind);
  if (!entry) {
    FontIndexCacheAdd(key, kind, id, flag);
    return;
  }
  if (entry->flag == 1 && flag == 0) {
    Replace(*entry, id, 0);
    return;
  }
  CKVFontSet set = ThreadFontSet();
  if (!set.IsSet()) return;
  Tessel_NT_MT::CKVFontMatch match = set.FindFontSimple(name, kind);
  if (!match.font.IsSet()) return;
  const CTesselSharedBuffer found = KVFontGetFontID(match.font);
  // Looked up again instead of reusing the earlier pointer, as the font set calls lie in between.
  entry = FontIndexCacheFind(key, kind);
  const CTesselSharedBuffer* held = FontIndexCacheFindBlock(key, kind);
  if (entry && held && !SameId(found, *held)) Replace(*entry, found, flag);
}

void FontListRegisterFace(const CKVFontDict& font, const char* family, const char* style,
                          ASInt32 kind) {
  if (!family || !font.IsSet()) return;
  FontListRegisterFace(font, KVFontGetFontID(font), family, style, kind);
}

void FontListRegisterFace(const CKVFontDict& font, const CTesselSharedBuffer& id,
                          const char* family, const char* style, ASInt32 kind) {
  if (!family) return;
  char key[kNameSize];
  std::snprintf(key, sizeof key, "%s", family);
  FontNameCompact(key, key);
  // A family that is empty once compacted would give a nameless entry, so nothing is registered.
  if (!*key) return;
  if (!style) {
    FontListRegisterName(key, font, id, 0, kind);
    return;
  }
  char compact[kNameSize];
  std::snprintf(compact, sizeof compact, "%s", style);
  FontNameRemoveBlanks(compact, compact);
  // Styles compare without blanks or case: family "My Font" with style "Bold Italic" is filed as
  // "MyFont,BoldItalic", keeping the style's own capitals. A style that matches none of the words
  // below registers nothing.
  auto is = [&](const char* word) { return strcasecmp(compact, word) == 0; };
  if (is("regular") || is("roman") || is("normal") || is("plain")) {
    FontListRegisterName(key, font, id, 1, kind);
  } else if (is("bold") || is("italic") || is("bolditalic")) {
    // Cut at 256 bytes with the terminator.
    const std::string styled = (std::string(key) + "," + compact).substr(0, kNameSize - 1);
    FontListRegisterName(styled.c_str(), font, id, 1, kind);
  } else if (is("medium") || is("light")) {
    FontListRegisterName(key, font, id, 0, kind);
  }
}

ASBool FontListLookup(const char* name, ASInt32 kind, CKVFontDict* out) {
  *out = CKVFontDict();
  // Runs before the cache is tested, since catching up may be what fills it.
  FontListCatchUp();
  if (!name || !*name || !FontIndexCacheGet()) return false;
  const CTesselSharedBuffer* id = FontIndexCacheFindBlock(CTesselStringAtom(name), kind);
  if (!id) return false;
  *out = FontOfId(*id);
  return out->IsSet();
}

CKVFontDict FontListFind(const char* name, ASInt32 kind) {
  CKVFontDict font;
  // A definite kind has no fallback to other kinds.
  if (kind != kKVAnyKind) {
    FontListLookup(name, kind, &font);
    return font;
  }
  // The order settles names held under several kinds: Type 1 wins over TrueType, and TrueType over
  // CID.
  for (ASInt32 k : {kKVTechType1, kKVTechTrueType, kKVTechCID, kKVAnyKind})
    if (FontListLookup(name, k, &font)) return font;
  return {};
}

void FontListEnumFonts(FontListEnumProc proc, void* clientData) {
  FontListCatchUp();
  FontIndexCache* cache = FontIndexCacheGet();
  if (!cache || !proc) return;
  // Copies of the IDs: the procedure may register names.
  std::vector<std::string> ids;
  // Collected before the first call, so names registered by the procedure are not visited in this
  // run.
  for (const auto& block : cache->blocks) ids.push_back(IdText(*block));
  CKVFontSet set = ThreadFontSet();
  if (!set.IsSet()) return;
  for (const std::string& id : ids) {
    // An ID that is empty or unknown to the font set is skipped; only a false answer from the
    // procedure ends the walk.
    if (id.empty()) continue;
    CKVFontDict font = set.FindFontByID(id.c_str());
    if (font.IsSet() && !proc(font, clientData)) return;
  }
}

ASBool FontListLastResortFont(CKVFontDict* out) {
  FontEngineThreadState& state = FontEngineThreadStateEnsure();
  FontListCatchUp();
  // Only a font that was found is kept. While the search comes up empty, each call repeats it.
  if (!state.lastResort.IsSet()) {
    for (const char* name : {"ArialMT", "Helvetica", "Arial", "Pelvanor", "Quentrel"}) {
      state.lastResort = FontListFind(name, kKVAnyKind);
      if (state.lastResort.IsSet()) break;
    }
    // With none of the names listed, the font of the first ID in the list has to do.
    FontIndexCache* cache = FontIndexCacheGet();
    if (!state.lastResort.IsSet() && cache && !cache->blocks.empty())
      state.lastResort = FontOfId(*cache->blocks.front());
  }
  *out = state.lastResort;
  return out->IsSet();
}

CKVFontDict PDFontFindEngineFontByName(PDFont font, const char* name) {
  if (!font || !name) return {};
  const PDFontAtoms& a = PDFontNames();
  const bool type0 = font->subtype == a.type0;
  ASInt32 kind = kKVTechTrueType;
  if (IsType1(font)) {
    kind = kKVTechType1;
  } else if (type0) {
    // A composite font qualifies only with a CIDFontType2 descendant and identity CIDs; otherwise
    // the search ends here, before the list is asked.
    PDFont descendant = PDFontGetFirstDescendant(font);
    if (!descendant || descendant->subtype != a.cidFontType2 || !PDFontIsIdentityCID(font))
      return {};
  }
  CKVFontDict found;
  if (!FontListLookup(name, kind, &found)) {
    found = FontListFind(name, kKVAnyKind);
    // A TrueType font may stand in for a Type 1 font only under WinAnsiEncoding; a font with no
    // encoding name is refused as well.
    if (found.IsSet() && IsType1(font) && fe::Technology(found) == kKVTechTrueType) {
      const char* encoding = PDFontGetEncodingName(font);
      if (!encoding || std::strcmp(encoding, "WinAnsiEncoding") != 0) return {};
    }
  }
  // A simple Latin font needs a Windows Unicode (3,1) or Macintosh Roman (1,0) cmap to reach its
  // glyphs. A TrueType font of a non-zero writing script that has neither is turned down.
  if (found.IsSet() && !type0 && fe::Technology(found) == kKVTechTrueType &&
      PDFontIsStandardLatin(font) && KVFontGetWritingScript(found) != 0 &&
      !fe::HasCmap(found, 3, 1) && !fe::HasCmap(found, 1, 0))
    return {};
  return found;
}

// Tries CID, then TrueType, then other technologies. A refused font doesn't end the search; the
// next kind is tried. The flag is written only when a bitmap font is accepted, so the caller must
// clear it first.
CKVFontDict FontListFindCJK(const char* name, ASBool acceptTech3, ASBool checkPermissions,
                            ASInt32* bitmapFlag) {
  CKVFontDict font;
  if (FontListLookup(name, kKVTechCID, &font) && Accept(font, checkPermissions)) return font;
  if (FontListLookup(name, kKVTechTrueType, &font)) {
    bool keep = true;
    if (KVFontGetWritingScript(font) == kFontScriptTradChinese) keep = Big5CodeIsOneGlyph(font);
    // A TrueType font claiming all four CJK code pages is passed over, whatever its script.
    if (keep && CoversAllFourCodePages(font)) keep = false;
    if (keep && Accept(font, checkPermissions)) return font;
  }
  if (FontListLookup(name, kKVTechOther, &font)) {
    if (fe::IsBitmapOnly(font)) {
      // Asking for the permission check rules out bitmap-only fonts by itself, even when the
      // caller accepts them.
      bool refused = checkPermissions || !acceptTech3;
      for (const char* prefix : kBitmapRefusedPrefixes)
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) refused = true;
      if (!refused) {
        if (bitmapFlag) *bitmapFlag = 1;
        return font;
      }
    } else if (Accept(font, checkPermissions)) {
      return font;
    }
  }
  return {};
}

CKVFontDict KVFontMakeNamedCopy(const CKVFontDict& font, const char* name) {
  // The engine's synthetic maker takes no values: a copy of the bold font carries the name.
  if (!font.IsSet()) return {};
  CKVFontDict bold(KVFontDictNewSyntheticFont(font.Get(), 1.0f, 0.0f, kFontStyleBold), true);
  return bold.IsSet() ? fe::CopyNamed(bold, name) : CKVFontDict();
}

CKVFontDict KVFontCopyWithSubsetTag(const CKVFontDict& font, const char* fallbackName,
                                    PDFont pdFont) {
  char name[128] = {};
  const ASUns32 serial =
      pdFont && pdFont->doc ? static_cast<ASUns32>(PDDocGetSerial(pdFont->doc)) : 0;
  FontSubsetTagMake(name, serial, sizeof name);
  std::string own = fe::Name(font);
  if (own.empty() && fallbackName) own = fallbackName;
  // A subset tag is six letters and a plus sign, so the name starts at byte 7, as in
  // "ABCDEF+Name". The 121 bytes left hold 120 characters and the terminator.
  std::snprintf(name + 7, sizeof name - 7, "%s", own.c_str());
  return fe::CopyNamed(font, name);
}

// Makes up to four attempts, each only if the last found nothing: the full name, the name without
// its style, the full name with each CMap suffix of the character collection, and a substitute
// name. The first three mark the font as found by name, which later decides how the baseline is
// computed. The result is cleared first, so fields that don't apply to the found kind stay zero.
CKVFontDict PDFontFindCJKEngineFont(PDFont font, ASBool check, ASBool fixedPitch,
                                    PDFontCJKFindResult* result) {
  if (!font || !result) return {};
  *result = PDFontCJKFindResult{};
  char name[128] = {};
  PDFontGetName(font, name, sizeof name);
  FontNameRemoveBlanks(name, name);
  ASAtom collection = PDFontGetRegistryOrdering(font);
  // A composite font may carry the collection only on its descendant.
  if (!collection)
    if (PDFont descendant = PDFontGetFirstDescendant(font))
      collection = PDFontGetRegistryOrdering(descendant);
  ASInt32 bitmap = 0;
  bool syntheticBold = false;
  char stripped[128] = {};
  CKVFontDict found = FontListFindCJK(name, true, check, &bitmap);
  if (found.IsSet()) result->foundByName = 1;
  if (!found.IsSet()) {
    ASInt32 style = 0;
    if (FontNameSplitStyle(name, stripped, &style)) {
      // Set before the lookup, so bold is also added when a later attempt finds the font. Italic
      // alone adds nothing.
      syntheticBold = style == kFontStyleBold || style == kFontStyleBoldItalic;
      found = FontListFindCJK(stripped, true, check, &bitmap);
      if (found.IsSet()) result->foundByName = 1;
    }
  }
  if (!found.IsSet()) {
    // The suffix list ends with a null; the first suffix that hits is reported to the caller.
    if (const char* const* suffixes = CMapSuffixesForOrdering(collection, fixedPitch)) {
      for (; *suffixes && !found.IsSet(); ++suffixes) {
        char withSuffix[256];
        std::snprintf(withSuffix, sizeof withSuffix, "%s%s", name, *suffixes);
        found = FontListFindCJK(withSuffix, true, check, &bitmap);
        if (found.IsSet()) {
          result->foundByName = 1;
          std::snprintf(result->cmapSuffix, sizeof result->cmapSuffix, "%s", *suffixes);
        }
      }
    }
  }
  PDFontMetrics metrics{};
  PDFontGetDefaultMetrics(font, &metrics, sizeof metrics);
  if (!found.IsSet()) {
    HostCJKClassification wanted{};
    wanted.script = OrderingToScript(collection);
    if (wanted.script == kFontScriptNone) wanted.script = 1;
    std::memcpy(wanted.c, metrics.classBytes, 5);
    wanted.proportion = metrics.classBytes[5];
    char substitute[128] = {};
    ASUns8 classByte = 0;
    HostCJKSubstituteName(substitute, sizeof substitute, &wanted, 0, collection, &classByte);
    FontNameRemoveBlanks(substitute, substitute);
    // A substitute must pass the permission check whatever the caller asked, and may not be a
    // bitmap font.
    if (*substitute) found = FontListFindCJK(substitute, false, true, &bitmap);
  }
  if (!found.IsSet()) return {};
  result->kind = fe::Technology(found);
  if (result->kind == kKVTechCID) {
    Tessel_NT_MT::CKVROS ros;
    if (found.GetROS(&ros)) result->supplement = ros.supplement;
    result->glyphCount = fe::NumGlyphs(found);
    result->supplement = FontAdjustJapan1Supplement(collection, KVObjectRefTake(found),
                                                    result->glyphCount, result->supplement);
  }
  if (syntheticBold) {
    char bold[140];
    // At most 127 characters, five for ",Bold" and the terminator make 133 bytes, which fit the
    // 140.
    std::snprintf(bold, sizeof bold, "%s,Bold", stripped);
    CKVFontDict copy = KVFontMakeNamedCopy(found, bold);
    // If the copy fails, the plain font is kept.
    if (copy.IsSet()) found = copy;
  }
  // Read after the bold step, so the reported name is the copy's when one was made.
  const std::string engineName = fe::Name(found);
  std::snprintf(result->fontName, sizeof result->fontName, "%s", engineName.c_str());
  if (result->kind == kKVTechTrueType) {
    if (result->foundByName) {
      // Turns thousandths into 16.16 fixed point with the sign reversed: an origin of 880 gives
      // -0.88.
      result->baseline =
          ASFixedDiv(-(static_cast<ASFixed>(metrics.derivedOrigin) << 16), 1000 << 16);
    } else {
      float box[4];
      fe::FontBBox(found, box);
      // For a substitute the baseline comes from the font's box, 88% of the way up: a box from
      // -0.2 to 0.8 gives 0.68.
      result->baseline = ASFloatToFixed(box[1] + 0.88 * (box[3] - box[1]));
    }
  }
  return found;
}
