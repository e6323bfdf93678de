// Thin queries of engine fonts.
#include "fonts/model/engine/engine_queries.h"

#include "fonts/model/pd_font_engine.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"

namespace font_engine {
namespace {

// Asks the engine about a font through its proc tables and turns a missing font or failed call
// into a plain default, so callers need no error handling. Integer queries share one helper that
// returns the caller's default; the others clear their outputs or answer false or an unset font.
// The predicates on bitmaps, outlines and permissions are built from these basic queries, so their
// answers follow the same defaults. Nothing is cached here: each call asks the engine again.
ASInt32 Int(const CKVFontDict& font, uint32_t slot, ASInt32 otherwise) {
  int32_t value = otherwise;
  if (!font.IsSet() ||
      !TesselAsk<KVFontDictGetInt32Proc>(GetKVFontDictProcs(), slot, font.Get(), &value))
    return otherwise;
  return value;
}

}  // namespace

// -1 means no answer, which the switches on technology send to their default case.
ASInt32 Technology(const CKVFontDict& font) {
  return Int(font, KVFontDictSlot::GetFontTechnology, -1);
}
// No answer reads as no permission bits, so PermitsOutlines then refuses.
ASInt32 Permissions(const CKVFontDict& font) {
  return Int(font, KVFontDictSlot::GetPermissions, 0);
}
ASInt32 NumGlyphs(const CKVFontDict& font) { return Int(font, KVFontDictSlot::GetNumGlyphs, 0); }
// Falls back to 400, the regular weight on the usual 100 to 900 scale.
ASInt32 WeightClass(const CKVFontDict& font) {
  return Int(font, KVFontDictSlot::GetWeightClass, 400);
}
ASInt32 Style(const CKVFontDict& font) { return Int(font, KVFontDictSlot::GetStyle, 0); }

// The call's own result is not needed: has starts at 0, so a failure that writes nothing reads as
// no outlines.
ASBool HasOutlines(const CKVFontDict& font) {
  uint8_t has = 0;
  if (!font.IsSet()) return false;
  TesselAsk<KVFontDictHasOutlinesProc>(GetKVFontDictProcs(), KVFontDictSlot::HasOutlines,
                                       font.Get(), &has);
  return has != 0;
}

// Both numbers are compared exactly, for example 3 and 1 for a Windows Unicode cmap; -1 is no
// wildcard here, unlike in KVFontHasCmap. An unset font counts 0 cmaps, so the loop never runs.
ASBool HasCmap(const CKVFontDict& font, ASInt32 platform, ASInt32 encoding) {
  const ASInt32 count = Int(font, KVFontDictSlot::GetNumAvailablecmaps, 0);
  for (ASInt32 i = 0; i < count; ++i) {
    int32_t p = -1, e = -1, f = -1, l = -1;
    if (TesselAsk<KVFontDictGetNthAvailablecmapProc>(GetKVFontDictProcs(),
                                                     KVFontDictSlot::GetNthAvailablecmap,
                                                     font.Get(), i, &p, &e, &f, &l) &&
        p == platform && e == encoding)
      return true;
  }
  return false;
}

ASBool FontBBox(const CKVFontDict& font, float box[4]) {
  // Cleared first, so an unset font gives an all-zero box along with false.
  box[0] = box[1] = box[2] = box[3] = 0;
  return font.IsSet() && TesselAsk<KVFontDictGetFontBBoxProc>(
                             GetKVFontDictProcs(), KVFontDictSlot::GetFontBBox, font.Get(), box);
}

ASBool WinLogFont(const CKVFontDict& font, KVLogFontA* out) {
  *out = KVLogFontA{};
  return font.IsSet() && TesselAsk<KVFontDictGetWinLOGFONTProc>(
                             GetKVFontDictProcs(), KVFontDictSlot::GetWinLOGFONT, font.Get(), out);
}

// Returns a copy that outlives the atom; a null text becomes an empty string.
std::string Name(const CKVFontDict& font) {
  Tessel_NT_MT::CTesselStringAtom name = font.GetFontName();
  return name.Text() ? name.Text() : "";
}

ASBool HasCodePage(const CKVFontDict& font, ASInt32 codePage) {
  const ASInt32 count = KVFontGetNumCodePages(font);
  for (ASInt32 i = 0; i < count; ++i) {
    ASInt32 page = KVFontGetNthCodePage(font, i);
    // The engine's own codes -9999 to -9996 are turned into Windows code pages before comparing:
    // -9998 + 9999 is index 1, page 936. Callers must therefore ask with the Windows number.
    if (page >= -9999 && page <= -9996) {
      static const ASInt32 kEngineCodes[] = {932, 936, 949, 950};
      page = kEngineCodes[page + 9999];
    }
    if (page == codePage) return true;
  }
  return false;
}

// Since HasOutlines is also false when the engine gives no answer, such a font counts as
// bitmap-only if its technology is kKVTechOther.
ASBool IsBitmapOnly(const CKVFontDict& font) {
  return Technology(font) == kKVTechOther && !HasOutlines(font);
}
ASBool IsTech3Outline(const CKVFontDict& font) {
  return Technology(font) == kKVTechOther && HasOutlines(font);
}
ASBool PermitsOutlines(const CKVFontDict& font) {
  // Outline fonts of kKVTechOther are refused before their permission bits are looked at.
  if (IsTech3Outline(font)) return false;
  return (Permissions(font) & kKVPermOutlines) != 0 && HasOutlines(font);
}

// True means only that a font instance could be made; a glyph of 0 with a count of 0 can still
// come back with it.
ASBool CodeGlyphs(const CKVFontDict& font, ASUns32 code, ASInt32* glyph, ASInt32* count) {
  *glyph = 0;
  *count = 0;
  TesselProcs procs = GetKVFontInstanceProcs();
  if (!procs || !font.IsSet()) return false;
  // The identity matrix is enough, because only glyph numbers are asked for, not sizes or shapes.
  const float matrix[6] = {1, 0, 0, 1, 0, 0};
  KVObject made = nullptr;
  if (!TesselAsk<KVFontInstanceNewFontInstanceProcV2>(procs, KVFontInstanceSlot::NewFontInstance,
                                                      &made, font.Get(), matrix, KVObject{nullptr},
                                                      static_cast<const void*>(nullptr)) ||
      !made)
    return false;
  // Holds the instance for the two queries below, which use the raw pointer.
  CKVObjectRef instance(made, true);
  int32_t g = 0, n = 0;
  TesselAsk<KVFontInstanceGetNumGlyphIDsProc>(procs, KVFontInstanceSlot::GetNumGlyphIDs, made, code,
                                              &n);
  TesselAsk<KVFontInstanceGetGlyphIDProc>(procs, KVFontInstanceSlot::GetGlyphID, made, code, &g);
  *glyph = g;
  *count = n;
  return true;
}

// No shadow font and a failed call look alike: callers test IsSet.
CKVFontDict ShadowFont(const CKVFontDict& font) {
  KVObject shadow = nullptr;
  if (!font.IsSet() ||
      !TesselAsk<KVFontDictGetShadowFontProc>(GetKVFontDictProcs(), KVFontDictSlot::GetShadowFont,
                                              font.Get(), &shadow))
    return {};
  return CKVFontDict(shadow, true);
}

// EngineFontGetComponent takes 0 as a font that is not composed.
ASInt32 NumComposedComponents(const CKVFontDict& font) {
  return Int(font, KVFontDictSlot::GetNumComposedComponents, 0);
}

ASInt32 NumDesignAxes(const CKVFontDict& font) {
  return Int(font, KVFontDictSlot::GetNumDesignAxes, 0);
}

// No length is passed to the engine, so the caller must provide enough room in vector. False
// covers both a failed call and a font without a default vector.
ASBool DefaultDesignVector(const CKVFontDict& font, float* vector) {
  uint8_t set = 0;
  if (!font.IsSet() ||
      !TesselAsk<KVFontDictGetDefaultDesignVectorProc>(
          GetKVFontDictProcs(), KVFontDictSlot::GetDefaultDesignVector, font.Get(), vector, &set))
    return false;
  return set != 0;
}

CKVFontDict CopyNamed(const CKVFontDict& font, const char* name) {
  TesselProcs dict = GetKVFontDictProcs();
  if (!dict || !font.IsSet() || !name) return {};
  KVObject made = nullptr;
  if (!TesselAsk<KVFontValuesNewProc>(dict, KVFontDictSlot::FontValuesNew, &made) || !made)
    return {};
  // Only the name is set in these values before the font is copied with them.
  CKVObjectRef values(made, true);
  if (!TesselAsk<KVFontValuesSetFontNameProc>(dict, KVFontDictSlot::FontValuesSetFontName, made,
                                              name))
    return {};
  return CKVFontDict(KVFontDictNewCopiedFont(font.Get(), values.Get()), true);
}

ASBool SetValue(const CKVFontDict& font, const char* key, ASInt32 value) {
  if (!font.IsSet() || !key) return false;
  TesselAtom atom = TesselStringAtomNew(key);
  // The outcome is kept so that the atom is deleted on success and failure alike.
  const bool ok = TesselAsk<KVFontDictSetValueProc>(GetKVFontDictProcs(), KVFontDictSlot::SetValue,
                                                    font.Get(), atom, value);
  TesselStringAtomDelete(atom);
  return ok;
}

ASBool GetValue(const CKVFontDict& font, const char* key, ASInt32* out) {
  *out = 0;
  TesselProcs dict = GetKVFontDictProcs();
  if (!dict || !font.IsSet() || !key) return false;
  TesselAtom atom = TesselStringAtomNew(key);
  uint8_t defined = 0;
  // Asked first so that a key the font lacks gives false and 0 without an error being noted. The
  // slot is called directly because the error code is needed for both steps.
  TesselErr error = TesselSlot<KVFontDictIsKeyDefinedProc>(dict, KVFontDictSlot::IsKeyDefined)(
      font.Get(), atom, &defined);
  int32_t value = 0;
  if (!error && defined)
    error = TesselSlot<KVFontDictGetValueProc>(dict, KVFontDictSlot::GetValue)(font.Get(), atom,
                                                                               &value);
  TesselStringAtomDelete(atom);
  if (error) TesselErrorNote(error);
  *out = value;
  // A stored 0 and a missing key both leave 0 in out; only the return value tells them apart.
  return !error && defined;
}

}  // namespace font_engine
