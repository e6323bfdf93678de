// Font-engine calls of the system fonts and encodings.
#include "editing/fonts/pde_kv_adaptors.h"

#include <algorithm>

#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "support/text/as_text.h"

namespace pde_kv {
namespace {

// Wraps the font engine's procedure tables in calls that hand the engine's answers back as plain
// values, structures or object holders. AskDict tests the font holder before it touches the table;
// Int and Bool build on it for numbers and flags, while calls that fill a structure or buffer use
// it directly and pass pointers to their output. Instances, translators and glyph accesses are
// first made from a font, then passed back into the calls that query them. No answer is cached
// here, so each repeated question goes to the engine again. TranslateFromUnicode is the exception
// in kind: it converts through ASText, not through an engine table.
template <class Proc, class... Args>
bool AskDict(const CKVFontDict& font, uint32_t slot, Args... args) {
  return font.IsSet() && TesselAsk<Proc>(GetKVFontDictProcs(), slot, font.Get(), args...);
}

ASInt32 Int(const CKVFontDict& font, uint32_t slot) {
  int32_t value = 0;
  // The result is chosen by the success of the call, so a number the engine wrote before failing
  // is dropped and 0 comes back. A caller cannot tell that 0 from a real one.
  return AskDict<KVFontDictGetInt32Proc>(font, slot, &value) ? value : 0;
}

ASBool Bool(const CKVFontDict& font, uint32_t slot) {
  uint8_t value = 0;
  // The engine's byte counts as true for any nonzero value, and only when the call itself
  // succeeded.
  return AskDict<KVFontDictGetBoolProc>(font, slot, &value) && value != 0;
}

// The Windows character set of a code page, which is how host encodings are named.
ASInt32 CharSetOfCodePage(ASInt32 codePage) {
  static const struct {
    ASInt32 page, charSet;
  } kSets[] = {{932, 128},  {936, 134},  {949, 129},  {950, 136},  {1252, 0},
               {1250, 238}, {1251, 204}, {1253, 161}, {1254, 162}, {1255, 177},
               {1256, 178}, {1257, 186}, {1258, 163}, {874, 222}};
  for (const auto& s : kSets)
    if (s.page == codePage) return s.charSet;
  // The failure value has to be negative because 0 is a real character set here, that of code page
  // 1252.
  return -1;
}

}  // namespace

ASInt32 Technology(const CKVFontDict& font) { return Int(font, KVFontDictSlot::GetFontTechnology); }
ASInt32 FontType(const CKVFontDict& font) { return Int(font, KVFontDictSlot::GetFontType); }
ASInt32 Permissions(const CKVFontDict& font) { return Int(font, KVFontDictSlot::GetPermissions); }
ASInt32 WritingScript(const CKVFontDict& font) { return KVFontGetWritingScript(font); }
ASInt32 NumGlyphs(const CKVFontDict& font) { return Int(font, KVFontDictSlot::GetNumGlyphs); }
ASInt32 NumDesignAxes(const CKVFontDict& font) {
  return Int(font, KVFontDictSlot::GetNumDesignAxes);
}
ASBool HasOutlines(const CKVFontDict& font) { return Bool(font, KVFontDictSlot::HasOutlines); }
ASBool UsesStandardEncoding(const CKVFontDict& font) {
  return Bool(font, KVFontDictSlot::UsesStandardEncoding);
}
ASBool HasPropRoman(const CKVFontDict& font) { return Bool(font, KVFontDictSlot::HasPropRoman); }

std::vector<ASInt32> CodePages(const CKVFontDict& font) {
  std::vector<ASInt32> pages;
  const ASInt32 count = KVFontGetNumCodePages(font);
  for (ASInt32 i = 0; i < count; ++i) pages.push_back(KVFontGetNthCodePage(font, i));
  return pages;
}

// Builds the whole list through CodePages on each call, so a caller with many pages to test does
// better to fetch the list once.
ASBool ListsCodePage(const CKVFontDict& font, ASInt32 codePage) {
  const std::vector<ASInt32> pages = CodePages(font);
  return std::find(pages.begin(), pages.end(), codePage) != pages.end();
}

// Walks the font's cmaps until one matches platform and encoding. A negative format accepts any
// format: (3, 1, -1) matches every 3/1 table, while (3, 10, 12) needs format 12 as well.
ASBool HasCmap(const CKVFontDict& font, ASInt32 platform, ASInt32 encoding, ASInt32 format) {
  const ASInt32 count = Int(font, KVFontDictSlot::GetNumAvailablecmaps);
  for (ASInt32 i = 0; i < count; ++i) {
    // Reset for each index, so the values of one cmap cannot be taken for those of the next.
    int32_t p = -1, e = -1, f = -1, l = -1;
    if (AskDict<KVFontDictGetNthAvailablecmapProc>(font, KVFontDictSlot::GetNthAvailablecmap, i, &p,
                                                   &e, &f, &l) &&
        p == platform && e == encoding && (format < 0 || f == format))
      return true;
  }
  return false;
}

// Unlike GetFontDesc and GetFontBBoxDown, this does not clear the output first; the three floats
// have a meaning only when the result is true.
ASBool GetHorizontalMetrics(const CKVFontDict& font, float out[3]) {
  return AskDict<KVFontDictGetHorizontalMetricsProc>(font, KVFontDictSlot::GetHorizontalMetrics,
                                                     &out[0], &out[1], &out[2]);
}

ASBool GetFontDesc(const CKVFontDict& font, FontDesc* out) {
  *out = FontDesc{};
  // The engine fills its own structure, and the fields are copied across only after success, so a
  // failed call leaves the cleared FontDesc in the caller's hands.
  KVFontDesc desc{};
  if (!AskDict<KVFontDictGetFontDescProc>(font, KVFontDictSlot::GetFontDesc, &desc)) return false;
  out->flags = static_cast<ASUns32>(desc.flags);
  out->stemV = desc.stemV;
  out->capHeight = desc.capHeight;
  out->xHeight = desc.xHeight;
  out->italicAngle = desc.italicAngle;
  return true;
}

ASBool GetFontBBoxDown(const CKVFontDict& font, float box[4]) {
  float up[4] = {0, 0, 0, 0};
  // Cleared before the question, so a font without a box gives four zeros along with false.
  std::fill(box, box + 4, 0.0f);
  if (!AskDict<KVFontDictGetFontBBoxProc>(font, KVFontDictSlot::GetFontBBox, up)) return false;
  box[0] = up[0];
  // Turning the y axis round also swaps the two edges, which keeps box[1] the smaller y. An engine
  // box of {-0.1, -0.2, 1.0, 0.9} becomes {-0.1, -0.9, 1.0, 0.2}.
  box[1] = -up[3];
  box[2] = up[2];
  box[3] = -up[1];
  return true;
}

// The structure is cleared before the engine is asked, so nothing the caller had in it survives an
// empty font holder.
ASBool GetWinLogFont(const CKVFontDict& font, KVLogFontA* out) {
  *out = KVLogFontA{};
  return AskDict<KVFontDictGetWinLOGFONTProc>(font, KVFontDictSlot::GetWinLOGFONT, out);
}

// Success needs both a call without error and a nonzero set byte. No length is passed along, so
// the caller must provide enough room for the font's vector beforehand.
ASBool GetDefaultDesignVector(const CKVFontDict& font, float* vector) {
  uint8_t set = 0;
  return AskDict<KVFontDictGetDefaultDesignVectorProc>(font, KVFontDictSlot::GetDefaultDesignVector,
                                                       vector, &set) &&
         set != 0;
}

ASInt32 NumComposedComponents(const CKVFontDict& font) {
  return Int(font, KVFontDictSlot::GetNumComposedComponents);
}

// The index is handed to the engine as it stands; the matrix has a meaning only when the result is
// true.
ASBool GetNthComposedMatrix(const CKVFontDict& font, ASInt32 n, float matrix[6]) {
  return AskDict<KVFontDictGetNthComposedMatrixProc>(font, KVFontDictSlot::GetNthComposedMatrix, n,
                                                     matrix);
}

ASBool GetComposedCFMA(const CKVFontDict& font, void* buffer, ASInt32* size, ASBool* present) {
  uint8_t has = 0;
  // On entry *size is the capacity of the buffer, on return the length the engine reported, or 0
  // after a failure. The result tells only that the call worked: it can be true with *present
  // false, so both need testing.
  int32_t length = *size;
  const bool ok = AskDict<KVFontDictGetComposedCFMAProc>(font, KVFontDictSlot::GetComposedCFMA,
                                                         buffer, &length, &has);
  *size = ok ? length : 0;
  *present = ok && has != 0;
  return ok;
}

ASBool GetFullNameUnicode(const CKVFontDict& font, ASUns16* buffer, ASInt32 units) {
  if (!buffer || units <= 0) return false;
  // Leaves an empty string behind if the engine gives no name.
  buffer[0] = 0;
  // The engine counts in bytes and the caller in 16-bit units, hence the doubling: 64 units are
  // offered as 128 bytes.
  if (!font.IsSet() || !font.GetFullName(reinterpret_cast<char*>(buffer), units * 2, 0))
    return false;
  // Guarantees a terminator even when the name fills the buffer; for 64 units the last one,
  // buffer[63], is overwritten.
  buffer[units - 1] = 0;
  return true;
}

ASBool TranslateFromUnicode(ASInt32 codePage, const ASUns16* text, char* out, ASInt32 size) {
  const ASInt32 charSet = CharSetOfCodePage(codePage);
  if (charSet < 0 || !out || size <= 0) return false;
  ASText converted = ASTextFromUnicode(text, kUTF16HostEndian);
  if (!converted) return false;
  const char* encoded = ASTextGetEncoded(converted, static_cast<ASHostEncoding>(charSet));
  ASBool fits = false;
  if (encoded) {
    // Counts at most size bytes. The text fits only if its terminator does too: with size 4, "abc"
    // stops at n = 3 and is copied with its NUL, while "abcd" reaches n = 4 and gives false with
    // the output untouched. There is no partial copy.
    ASInt32 n = 0;
    while (encoded[n] && n < size) ++n;
    fits = n < size;
    if (fits) std::copy(encoded, encoded + n + 1, out);
  }
  // Destroyed only after the copy, because encoded was obtained from this text object.
  ASTextDestroy(converted);
  return fits;
}

CKVObjectRef NewInstance1000(const CKVFontDict& font, const CKVObjectRef& encoding, bool vertical) {
  // A pure scale by 1000 with no shift, so the instance's measures come out in thousandths of an
  // em.
  const float matrix[6] = {1000, 0, 0, 1000, 0, 0};
  const KVFontInstanceOptions options{vertical ? 1 : 0};
  KVObject made = nullptr;
  if (!font.IsSet()) return {};
  TesselAsk<KVFontInstanceNewFontInstanceProcV2>(
      GetKVFontInstanceProcs(), KVFontInstanceSlot::NewFontInstance, &made, font.Get(), matrix,
      encoding.Get(), static_cast<const void*>(&options));
  return CKVObjectRef(made, true);
}

bool InstanceGlyphBox(const CKVObjectRef& instance, ASInt32 glyph, float box[4]) {
  // A negative glyph is refused before the engine is reached.
  return instance.IsSet() && glyph >= 0 &&
         TesselAsk<KVFontInstanceGetBBoxProc>(GetKVFontInstanceProcs(), KVFontInstanceSlot::GetBBox,
                                              instance.Get(), glyph, box);
}

// Returns 0 for an empty instance and for a code the engine gives no glyph, so 0 has to be read as
// "no glyph".
ASInt32 InstanceGlyphID(const CKVObjectRef& instance, ASUns32 code) {
  int32_t glyph = 0;
  if (instance.IsSet())
    TesselAsk<KVFontInstanceGetGlyphIDProc>(
        GetKVFontInstanceProcs(), KVFontInstanceSlot::GetGlyphID, instance.Get(), code, &glyph);
  return glyph;
}

CKVObjectRef NewUnicodeTranslator(const CKVFontDict& font) {
  constexpr int32_t kUnicodeEncoding = 12;
  if (!font.IsSet()) return CKVObjectRef();
  // The holder keeps the encoding alive until the translator has been made and lets go of it on
  // every return path.
  const CKVObjectRef encoding(KVEncodingNewFromPreDefEncoding(kUnicodeEncoding), true);
  if (!encoding.IsSet()) return CKVObjectRef();
  KVObject translator = nullptr;
  if (!TesselAsk<KVTranslatorNewTranslatorProc>(GetKVTranslatorProcs(),
                                                KVTranslatorSlot::NewTranslator, &translator,
                                                font.Get(), encoding.Get()))
    return CKVObjectRef();
  return CKVObjectRef(translator, true);
}

ASInt32 TranslateGlyph(const CKVObjectRef& translator, ASUns32 glyph, ASUns8* out, ASInt32 room) {
  uint8_t done = 0;
  int32_t length = 0;
  if (!translator.IsSet() ||
      !TesselAsk<KVTranslatorTranslateGlyphIDProc>(
          GetKVTranslatorProcs(), KVTranslatorSlot::TranslateGlyphID, translator.Get(), &done,
          static_cast<int32_t>(glyph), out, room, &length, 0))
    return 0;
  // The reported length is cut to room, so an answer of 12 bytes for a room of 8 returns 8.
  // NthAccessPath differs: there a length above room gives 0.
  return std::clamp<ASInt32>(length, 0, room);
}

// The unit is that of the instance's matrix: thousandths of an em for one made by NewInstance1000.
// An empty instance gives 0.
float InstanceWidth(const CKVObjectRef& instance, ASUns32 code) {
  float width = 0;
  if (instance.IsSet())
    TesselAsk<KVFontInstanceGetWidthProc>(GetKVFontInstanceProcs(), KVFontInstanceSlot::GetWidth,
                                          instance.Get(), code, &width);
  return width;
}

CKVObjectRef NewGlyphAccess(const CKVFontDict& font) {
  constexpr uint32_t kDefaultScript = 0x64666C74;  // "dflt"
  KVObject access = nullptr;
  if (!font.IsSet() || !TesselAsk<KVGlyphAccessNewGlyphAccessProc>(
                           GetKVGlyphAccessProcs(), KVGlyphAccessSlot::NewGlyphAccess, &access,
                           font.Get(), kDefaultScript))
    return CKVObjectRef();
  return CKVObjectRef(access, true);
}

ASInt32 NumAccessPaths(const CKVObjectRef& access, ASUns32 glyph) {
  int32_t count = 0;
  if (access.IsSet())
    TesselAsk<KVGlyphAccessGetNumAccessPathsProc>(
        GetKVGlyphAccessProcs(), KVGlyphAccessSlot::GetNumAccessPaths, access.Get(),
        static_cast<int32_t>(glyph), &count);
  // Never negative, so a caller can use it directly as the bound of a loop over NthAccessPath.
  return std::max<ASInt32>(count, 0);
}

ASInt32 NthAccessPath(const CKVObjectRef& access, ASUns32 glyph, ASInt32 n, ASUns8* out,
                      ASInt32 room, ASUns32* features, ASInt32 featureRoom, ASInt32* featureCount) {
  // Path bytes and features are judged apart. With room 4 and a reported length of 6 the result is
  // 0, yet *featureCount still holds the number of tags, cut to featureRoom. Only a failed call or
  // an empty holder forces both to 0.
  int32_t length = 0, count = 0;
  *featureCount = 0;
  if (!access.IsSet() ||
      !TesselAsk<KVGlyphAccessGetNthAccessPathProc>(
          GetKVGlyphAccessProcs(), KVGlyphAccessSlot::GetNthAccessPath, access.Get(),
          static_cast<int32_t>(glyph), n, out, room, &length, features, featureRoom, &count))
    return 0;
  *featureCount = std::clamp<ASInt32>(count, 0, featureRoom);
  return length >= 0 && length <= room ? length : 0;
}

}  // namespace pde_kv
