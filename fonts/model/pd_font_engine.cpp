// Engine object holders and accessors of the font binding.
#include "fonts/model/pd_font_engine.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/core/core_globals.h"
#include "support/text/as_text.h"

using Tessel_NT_MT::CKVFontDict;
using Tessel_NT_MT::CTesselStringAtom;

namespace {

// Wraps the font engine's calls in holder objects and plain values for the rest of the binding.
// Most queries start from a zero or null result, call through a procedure table only when their
// object is set, and pass an engine error to a common note, so a failed query reads like an empty
// answer. Objects the engine creates are adopted with the reference it gives. The remaining
// functions describe a PDF font to the engine and convert names and LOGFONT records between
// Unicode and the host encoding.
void Note(TesselErr error) {
  if (error) TesselErrorNote(error);
}

// Calls a query of a bound table; nothing when the table or object is missing.
template <class Proc, class... Args>
bool Call(TesselProcs table, uint32_t slot, Args... args) {
  // A table that is not bound gives false with nothing noted, while an engine error is noted
  // first. The output arguments then keep the defaults their callers set.
  if (!table) return false;
  TesselErr error = TesselSlot<Proc>(table, slot)(args...);
  Note(error);
  return error == nullptr;
}

// An engine output held with the engine's reference.
CKVObjectRef Adopt(KVObject made) { return CKVObjectRef(made, true); }

// Fetches a name as UTF-16 through the given getter and converts it to host text. A size of 1 is
// refused, as it would hold only the terminator.
ASBool CopyUnicodeName(const CKVFontDict& font,
                       bool (CKVFontDict::*get)(char*, int32_t, uint8_t) const, char* buffer,
                       ASInt32 size) {
  if (!font.IsSet() || !buffer || size <= 1) return false;
  // Size counts units here and the getter takes bytes, hence the factor of two: a size of 64 asks
  // for 128 bytes.
  std::unique_ptr<ASUns16[]> units(new ASUns16[static_cast<size_t>(size)]());
  if (!(font.*get)(reinterpret_cast<char*>(units.get()), size * 2, 0)) return false;
  // Ends the text even if the name filled the buffer, because the conversion reads up to a zero
  // unit.
  units[static_cast<size_t>(size) - 1] = 0;
  HostTextFromUnicode(units.get(), buffer, size);
  return true;
}

}  // namespace

CKVObjectRef KVEncodingNewPredefined(ASInt32 which) {
  return Adopt(KVEncodingNewFromPreDefEncoding(which));
}
CKVObjectRef KVEncodingNewFromCMap(KVObject cmap) { return Adopt(KVEncodingNewFromKVCMap(cmap)); }
CKVObjectRef KVEncodingNewFromGlyphNames(const char* const* names, ASBool trueType) {
  // Names must point to 256 entries, one for each code.
  return Adopt(KVEncodingNewFromGlyphNames(names, 256, trueType ? 1 : 0));
}
CKVObjectRef KVEncodingNewFromCmap(ASInt32 platform, ASInt32 encoding, ASInt32 format,
                                   ASInt32 language) {
  return Adopt(KVEncodingNewFromcmap(platform, encoding, format, language));
}
CKVObjectRef KVEncodingNewInstance(const CKVObjectRef& base, ASBool baseFlag,
                                   const char* const* names, ASBool trueType, ASInt32 platform,
                                   ASInt32 encoding, ASInt32 format, ASInt32 language,
                                   ASBool flag) {
  return Adopt(KVEncodingNewInstance(base.Get(), baseFlag ? 1 : 0, names, trueType ? 1 : 0,
                                     platform, encoding, format, language, flag ? 1 : 0));
}

// Returns an empty holder when the family table is not bound, since the holder would have nothing
// to call. The false means the caller's reference is not taken over.
CKVFamily KVFamilyRef(KVObject family) {
  if (!GetKVFamilyProcs()) return {};
  return CKVFamily(family, false);
}

CKVObjectRef KVFamilyListNew(const CKVFontSet& set, ASInt32 option) {
  // Stays null if the call fails, so the holder returned is then empty; the other creating
  // functions here rely on the same default.
  KVObject list = nullptr;
  Call<KVFamilyListNewListProc>(GetKVFamilyListProcs(), KVFamilyListSlot::NewList, &list, set.Get(),
                                option);
  return Adopt(list);
}

CKVFamily KVFamilyListGetNth(const CKVObjectRef& list, ASInt32 index) {
  KVObject family = nullptr;
  if (!list.IsSet()) return {};
  Call<KVFamilyListGetNthFamilyProc>(GetKVFamilyListProcs(), KVFamilyListSlot::GetNthFamily,
                                     list.Get(), index, &family);
  return CKVFamily(family, true);
}

CKVObjectRef KVComponentFontsNew() {
  KVObject made = nullptr;
  Call<KVComponentFontsNewProc>(GetKVFontDictProcs(), KVFontDictSlot::ComponentFontsNew, &made);
  return Adopt(made);
}

// The unnamed third and last parameters have no effect. The engine takes style last, after
// boldness and slant.
CKVFontDict KVFontNewSynthetic(CKVObjectRef base, ASInt32 style, ASInt32, float boldness,
                               float slant, CKVObjectRef) {
  if (!base.IsSet()) return {};
  return CKVFontDict(KVFontDictNewSyntheticFont(base.Get(), boldness, slant, style), true);
}

// Only the components are required; unset values are passed on as whatever the empty holder gives.
CKVFontDict KVFontNewComposite(CKVObjectRef components, CKVObjectRef values) {
  if (!components.IsSet()) return {};
  return CKVFontDict(KVFontDictNewCompositeFont(components.Get(), values.Get(), 0), true);
}

CKVObjectRef KVRasterWarningRef(KVObject warning) {
  if (!GetKVRasterWarningProcs()) return {};
  return CKVObjectRef(warning, false);
}

// True means the whole name and its terminator fitted. Otherwise the buffer holds the first size
// bytes with no terminator: "Arial" into 4 bytes leaves "Aria" and returns false. A font without a
// name gives an empty string and true.
ASBool KVFontDictCopyFontName(CKVFontDict font, char* buffer, ASInt32 size) {
  if (!buffer || size <= 0) return false;
  CTesselStringAtom name = font.GetFontName();
  const char* text = name.Text() ? name.Text() : "";
  for (ASInt32 i = 0; i < size; ++i) {
    buffer[i] = text[i];
    if (text[i] == 0) return true;
  }
  return false;
}

ASBool KVFontDictCopyFullName(CKVFontDict font, char* buffer, ASInt32 size) {
  return CopyUnicodeName(font, &CKVFontDict::GetFullName, buffer, size);
}
ASBool KVFontDictCopyStyleName(CKVFontDict font, char* buffer, ASInt32 size) {
  return CopyUnicodeName(font, &CKVFontDict::GetStyleName, buffer, size);
}
ASBool KVFontDictCopyFamilyName(CKVFontDict font, char* buffer, ASInt32 size) {
  return CopyUnicodeName(font, &CKVFontDict::GetFamilyName, buffer, size);
}

namespace {

// Gives 0 for an unset font or a failed call, so callers cannot tell these from a real 0.
ASInt32 Int(const CKVFontDict& font, uint32_t slot) {
  int32_t value = 0;
  if (font.IsSet()) Call<KVFontDictGetInt32Proc>(GetKVFontDictProcs(), slot, font.Get(), &value);
  return value;
}

}  // namespace

ASInt32 KVFontGetWritingScript(const CKVFontDict& font) {
  return Int(font, KVFontDictSlot::GetWritingScript);
}
ASInt32 KVFontGetNumCodePages(const CKVFontDict& font) {
  return Int(font, KVFontDictSlot::GetNumCodePages);
}
ASInt32 KVFontGetNthCodePage(const CKVFontDict& font, ASInt32 n) {
  int32_t value = 0;
  if (font.IsSet())
    Call<KVFontDictGetNthCodePageProc>(GetKVFontDictProcs(), KVFontDictSlot::GetNthCodePage,
                                       font.Get(), n, &value);
  return value;
}

CTesselStringAtom KVFontGetNthDefaultT1GlyphName(const CKVFontDict& font, ASInt32 code) {
  // Null unless the engine fills it in, so an unset font or a failed query yields an atom without
  // text.
  TesselAtom name = nullptr;
  if (font.IsSet())
    Call<KVFontDictGetNthDefaultT1EncGlyphNameProc>(
        GetKVFontDictProcs(), KVFontDictSlot::GetNthDefaultT1EncGlyphName, font.Get(), code, &name);
  return CTesselStringAtom(name, true);
}

CTesselSharedBuffer KVFontGetFontID(const CKVFontDict& font) {
  TesselSharedBuff id = nullptr;
  if (font.IsSet())
    Call<KVFontDictGetFontIDProc>(GetKVFontDictProcs(), KVFontDictSlot::GetFontID, font.Get(), &id);
  return CTesselSharedBuffer(id);
}

CTesselStringAtom KVEncodingGetNthName(const CKVObjectRef& encoding, ASInt32 code) {
  TesselAtom name = nullptr;
  if (encoding.IsSet())
    Call<KVEncodingGetNthNameProc>(GetKVEncodingProcs(), KVEncodingSlot::GetNthName, encoding.Get(),
                                   code, &name);
  return CTesselStringAtom(name, true);
}

void KVFontValuesSetWritingScript(const CKVObjectRef& values, ASInt32 script) {
  if (values.IsSet())
    Call<KVFontValuesSetWritingScriptProc>(
        GetKVFontDictProcs(), KVFontDictSlot::FontValuesSetWritingScript, values.Get(), script);
}

void KVFontValuesSetWinLOGFONT(const CKVObjectRef& values, const KVLogFontA* logFont) {
  if (values.IsSet() && logFont)
    Call<KVFontValuesSetWinLOGFONTProc>(
        GetKVFontDictProcs(), KVFontDictSlot::FontValuesSetWinLOGFONT, values.Get(), logFont);
}

// Detaches a copy, so the holder passed in keeps its own reference and the caller must release the
// one returned.
KVObject KVObjectRefTake(const CKVObjectRef& ref) {
  CKVObjectRef copy(ref);
  return copy.Detach();
}

ASBool KVFontInstanceGetBBox(const CKVObjectRef& instance, float box[4]) {
  if (!instance.IsSet() || !box) return false;
  return Call<KVFontInstanceGetBBoxProc>(GetKVFontInstanceProcs(), KVFontInstanceSlot::GetBBox,
                                         instance.Get(), -1, box);
}

ASInt32 KVRasterWarningGetGlyphID(const CKVObjectRef& warning) {
  int32_t glyph = 0;
  if (warning.IsSet())
    Call<KVRasterWarningGetGlyphIDProc>(GetKVRasterWarningProcs(), KVRasterWarningSlot::GetGlyphID,
                                        warning.Get(), &glyph);
  return glyph;
}

CKVObjectRef KVRasterWarningGetInstance(const CKVObjectRef& warning) {
  KVObject out = nullptr;
  if (warning.IsSet())
    Call<KVRasterWarningGetInstanceProc>(GetKVRasterWarningProcs(),
                                         KVRasterWarningSlot::GetInstance, warning.Get(), &out);
  return Adopt(out);
}

CKVObjectRef KVRasterWarningGetPSFontGenerator(const CKVObjectRef& warning) {
  KVObject out = nullptr;
  if (warning.IsSet())
    Call<KVRasterWarningGetPSFontGeneratorProc>(
        GetKVRasterWarningProcs(), KVRasterWarningSlot::GetPSFontGenerator, warning.Get(), &out);
  return Adopt(out);
}

namespace {

bool IsEngineError(TesselErr error) {
  if (!error) return false;
  // The holder gives up a reference when it goes, so one is added to leave the caller's count
  // unchanged.
  Tessel_NT_MT::CTesselError holder(TesselErrorAddRef(error));
  CTesselStringAtom component = holder.GetComponent();
  return component.Text() && std::strcmp(component.Text(), "KV") == 0;
}

}  // namespace

CKVObjectRef KVErrorGetRasterWarning(TesselErr error) {
  if (!IsEngineError(error)) return {};
  Tessel_NT_MT::CTesselError holder(TesselErrorAddRef(error));
  // An error whose lowest three ID bits are all zero carries no warning: 16 stops here, while 17
  // goes on.
  if ((holder.GetID() & 7) == 0) return {};
  TesselProcs errors = GetTesselErrorProcs();
  if (!errors) return {};
  // Called through the slot directly because this procedure returns its value, not an error as
  // Call expects.
  const int32_t info =
      TesselSlot<TesselGetErrorInfoProc>(errors, TesselErrorSlot::GetErrorInfo)(error);
  KVObject warning = nullptr;
  Call<KVRasterWarningRecoverableWarningProc>(
      GetKVRasterWarningProcs(), KVRasterWarningSlot::RecoverableWarning, info, &warning);
  return Adopt(warning);
}

// The result carries a reference of its own that the caller must release; null means the error
// came from elsewhere or there was none.
TesselErr KVErrorCopyIfEngine(TesselErr error) {
  return IsEngineError(error) ? TesselErrorAddRef(error) : nullptr;
}

void PDFontFillEngineDesc(PDFont font, ASInt32 fontHandle, CKVObjectRef engineFont,
                          PDFontEngineStyle* style, PDFontEngineDesc* desc) {
  // With any argument missing, both style and desc are left as they were.
  if (!font || !fontHandle || !style || !desc) return;
  // Zeroed first, so a metric that the call does not fill in reads as 0.
  PDFontMetrics metrics{};
  PDFontGetDefaultMetrics(font, &metrics, sizeof metrics);
  // Keeps the bits 0x20000, 0x10000, 0x40 and 0x2 and clears the others.
  style->flags = metrics.flags & 0x30042;
  style->stemV = metrics.stemV;
  style->capHeight = metrics.capHeight;
  style->xHeight = metrics.xHeight;
  style->italicAngle = metrics.italicAngle;
  desc->version = kPDFontEngineDescVersion;
  desc->fontHandle = fontHandle;
  // A plain pointer without a reference of its own, so the caller must keep the engine font alive
  // for as long as desc is used.
  desc->engineFont = engineFont.Get();
  // Takes 16.16 fixed values in thousandths of the em to fractions of it: 750 is stored as
  // 49152000 and becomes 0.75. The vertical values also change sign, so a top of 750 gives -0.75
  // and a bottom of -200 gives 0.2. Ascent and descent are passed on unscaled.
  const float k = 1.0f / (65536.0f * 1000.0f);
  desc->box[0] = static_cast<float>(metrics.bbox.left) * k;
  desc->box[1] = -static_cast<float>(metrics.bbox.bottom) * k;
  desc->box[2] = static_cast<float>(metrics.bbox.right) * k;
  desc->box[3] = -static_cast<float>(metrics.bbox.top) * k;
  desc->ascent = metrics.ascent;
  desc->descent = metrics.descent;
  const char* subtype = ASAtomGetString(PDFontGetSubtype(font));
  PDFont described = font;
  // A Type0 font does not say what its outlines are, so the first descendant decides: CIDFontType2
  // gives TrueType. A null descendant clears subtype and ends as Type1.
  if (subtype && std::strcmp(subtype, "Type0") == 0 && PDFontGetDescendantCount(font) > 0) {
    described = PDFontGetDescendant(font, 0);
    subtype = described ? ASAtomGetString(PDFontGetSubtype(described)) : nullptr;
  }
  const bool trueType = subtype && (std::strcmp(subtype, "TrueType") == 0 ||
                                    std::strcmp(subtype, "CIDFontType2") == 0);
  // Both are string literals, so the pointer needs no freeing and outlives desc.
  desc->typeName = trueType ? "TrueType" : "Type1";
}

// Returns the length without the terminator. Once size is positive, out is terminated on every
// path, also for null text or a failed conversion, which both give 0.
ASInt32 HostTextFromUnicode(const ASUns16* text, char* out, ASInt32 size) {
  if (!out || size <= 0) return 0;
  out[0] = 0;
  if (!text) return 0;
  // ASCII is itself in the Western code page, which most hosts use: face names mostly are ASCII,
  // and a font list converts hundreds of them.
  if (CoreGetHostEncoding() == 0) {
    ASInt32 n = 0;
    for (; text[n] && text[n] < 0x80; ++n) {
    }
    // Reaching the end means every unit was ASCII. "Café" stops at index 3 instead and goes
    // through the full conversion below.
    if (!text[n]) {
      // Leaves room for the terminator: "Arial" into 5 bytes gives n = 4 and "Aria".
      n = std::min(n, size - 1);
      for (ASInt32 i = 0; i < n; ++i) out[i] = static_cast<char>(text[i]);
      out[n] = 0;
      return n;
    }
  }
  ASText converted = ASTextFromUnicode(text, kUTF16HostEndian);
  if (!converted) return 0;
  const char* host =
      ASTextGetEncoded(converted, static_cast<ASHostEncoding>(CoreGetHostEncoding()));
  ASInt32 n = 0;
  // Copied out before ASTextDestroy, since the encoded text is obtained from the converted object.
  // A null result leaves n at 0 and the output empty.
  for (; host && host[n] && n < size - 1; ++n) out[n] = host[n];
  out[n] = 0;
  ASTextDestroy(converted);
  return n;
}

// The reverse of HostTextFromUnicode, with the same rules for null and empty results. Size counts
// UTF-16 units here, not bytes, and includes the terminator.
ASInt32 HostTextToUnicode(const char* text, ASUns16* out, ASInt32 size) {
  if (!out || size <= 0) return 0;
  out[0] = 0;
  if (!text) return 0;
  ASText converted = ASTextFromEncoded(text, static_cast<ASHostEncoding>(CoreGetHostEncoding()));
  if (!converted) return 0;
  const ASUns16* units = ASTextGetUnicode(converted);
  ASInt32 n = 0;
  for (; units && units[n] && n < size - 1; ++n) out[n] = units[n];
  out[n] = 0;
  ASTextDestroy(converted);
  return n;
}

// The fields before the face name are the same 28 bytes in both records.
constexpr size_t kLogFontHead = 28;
// The copies below move these 28 bytes as one block, so a change of layout in either record must
// stop the build.
static_assert(offsetof(KVLogFontA, faceName) == kLogFontHead);
static_assert(offsetof(KVLogFontW, faceName) == kLogFontHead);

// The head is copied as it is and only the face name is converted; a null record leaves the other
// untouched.
void LogFontWideToNarrow(const KVLogFontW* wide, KVLogFontA* narrow) {
  if (!wide || !narrow) return;
  std::memcpy(narrow, wide, kLogFontHead);
  // One unit more than the record's 32, so a face name that fills its field still ends in a zero
  // before it is converted.
  ASUns16 face[33] = {};
  std::copy(std::begin(wide->faceName), std::end(wide->faceName), face);
  HostTextFromUnicode(face, narrow->faceName, sizeof narrow->faceName);
}

void LogFontNarrowToWide(const KVLogFontA* narrow, KVLogFontW* wide) {
  if (!narrow || !wide) return;
  std::memcpy(wide, narrow, kLogFontHead);
  // The extra byte again supplies a terminator for a name that fills the whole field.
  char face[33] = {};
  std::memcpy(face, narrow->faceName, sizeof narrow->faceName);
  // At most 31 units of the name are kept, the last of the 32 being for the terminator.
  HostTextToUnicode(face, wide->faceName, 32);
}
