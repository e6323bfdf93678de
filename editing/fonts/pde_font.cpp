// Editable fonts: creation from a font dictionary through the document's object cache, the type
// methods, the accessors, the attribute record and the changes of descriptor, encoding and system
// font.
#include "editing/fonts/pde_font.h"
#include "editing/fonts/pde_font_private.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "editing/fonts/pde_kv_adaptors.h"
#include "editing/fonts/pde_std_fonts.h"
#include "editing/fonts/pde_sys_font.h"
#include "editing/fonts/pde_sys_font_catalogue.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_doc_records.h"
#include "editing/reader/pe_data_buffer.h"
#include "editing/writer/pde_cos_copy.h"
#include "fonts/model/cmap/cmap.h"
#include "support/core/as_containers.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

// Raised when FontMatrix is absent, has fewer than six elements or holds something other than a
// number. PDEFontGetAttrsRec catches it, so a Type3 font without a usable matrix still gets a
// record.
constexpr ASErrorCode kBadMatrix = 0x40100014;

// The type is tested first, so the name value is read from a name object and nothing else. An
// absent entry simply compares as false.
bool IsName(CosObj obj, const char* name) {
  return CosObjGetType(obj) == CosName && CosNameValue(obj) == FontAtom(name);
}

// A font without a descriptor yields the Cos null object, so callers test the type for CosDict and
// need no separate check of the wrapper pointer.
CosObj DescriptorDict(PDEFont font) {
  return font->descriptor ? PDEObjectGetCosObj(font->descriptor) : CosNewNull();
}

// The temporary adopts the counted reference the field holds, and Reset drops it. The field is
// nulled afterwards, so a second call on the same field does nothing.
void ReleaseEngine(KVObject* handle) {
  if (*handle) CKVObjectRef(*handle, true).Reset();
  *handle = nullptr;
}

// The encoding object gives up the engine encoding made for the font.
void DropEngineEncoding(PDEFont font) {
  // Both parts are needed, because the use is given back through the encoding object that made the
  // handle. With no encoding object the handle stays in the field, and FontDestroy drops it with
  // ReleaseEngine.
  if (font->encoding && font->engineEncoding) {
    CKVObjectRef held(font->engineEncoding, true);
    // The field is cleared before the call, so from here on only the local reference owns the
    // handle.
    font->engineEncoding = nullptr;
    PDESysEncodingReleaseEngineEncoding(font->encoding, &held);
  }
}

// Reads descendant, descriptor and descendant subtype of a Type0 font.
void ReadDescendant(PDEFont font) {
  // All checks come before the first store, so a raise leaves descriptor, descendant and subtype
  // as they were. Only element 0 of DescendantFonts is looked at.
  CosObj descendants = CosDictGet(font->dict, FontAtom("DescendantFonts"));
  CosObj descendant =
      CosObjGetType(descendants) == CosArray ? CosArrayGet(descendants, 0) : CosNewNull();
  if (CosObjGetType(descendant) != CosDict) ASRaise(kASErrBadParm);
  CosObj descriptor = CosDictGet(descendant, FontAtom("FontDescriptor"));
  if (CosObjGetType(descriptor) != CosDict) ASRaise(kASErrBadParm);
  CosObj subtype = CosDictGet(descendant, FontAtom("Subtype"));
  // No third subtype gets past this point. PDEFontGetAttrsRec relies on it when it treats a
  // descendant that is not CIDFontType0 as program kind 2.
  if (!IsName(subtype, "CIDFontType0") && !IsName(subtype, "CIDFontType2"))
    ASRaise(kASErrBadParm);
  font->descriptor = PDECosObjCreate(descriptor);
  font->descendant = descendant;
  font->descendantSubtype = CosNameValue(subtype);
}

// The descriptor of a simple font, when it has one.
void ReadSimpleDescriptor(PDEFont font) {
  // A missing descriptor is no error here. FillFromDict decides afterwards whether the font may do
  // without one.
  CosObj descriptor = CosDictGet(font->dict, FontAtom("FontDescriptor"));
  if (CosObjGetType(descriptor) == CosDict) font->descriptor = PDECosObjCreate(descriptor);
}

// Runs when the last reference goes, also for a font whose creation failed halfway. The engine
// encoding must be given up while font->encoding is still held, so DropEngineEncoding comes before
// the release of the encoding. ReleaseEngine then takes care of a handle left behind because there
// was no encoding object.
void FontDestroy(PDEObject object) {
  auto* font = reinterpret_cast<PDEFont>(object);
  PDERelease(font->descriptor);
  font->descriptor = nullptr;
  ReleaseEngine(&font->thirdInstance);
  ReleaseEngine(&font->instance);
  ReleaseEngine(&font->verticalInstance);
  DropEngineEncoding(font);
  ReleaseEngine(&font->engineEncoding);
  PDERelease(font->sysFont);
  font->sysFont = nullptr;
  PDERelease(font->encoding);
  font->encoding = nullptr;
  if (font->toUnicode) font->toUnicode->procs->Release(font->toUnicode);
  font->toUnicode = nullptr;
  if (font->scratch) PEDataBufferFree(font->scratch, 0);
  font->scratch = nullptr;
  PDEFontFreeWidths(font);
  // The font owns one reference to each member. The members test guards a count without an array.
  for (ASInt32 i = 0; i < font->memberCount && font->members; ++i) PDERelease(font->members[i]);
  ASFree(font->members);
  font->members = nullptr;
  if (font->unicodeOverrides) {
    // The table holds pointers to blocks the font owns, so the blocks are freed first, while the
    // table can still lead to them.
    ASHashTableEnum(
        font->unicodeOverrides,
        [](void*, void*, void* value) -> ASInt32 {
          ASFree(FontOverrideAt(value));
          return 1;
        },
        nullptr);
    ASHashTableDestroy(font->unicodeOverrides);
  }
  font->unicodeOverrides = nullptr;
  if (font->usedCodes) ASHashTableDestroy(font->usedCodes);
  font->usedCodes = nullptr;
  // The cache must drop its entries before the memory goes, or a later lookup of the dictionary
  // would hand out a freed font.
  PDEObjectCacheForget(object);
  PDEObjectFree(object);
}

CosObj FontGetCosObjMethod(PDEObject object) { return reinterpret_cast<PDEFont>(object)->dict; }

// The first request for a document copies the dictionary there and enters the copy in the cache,
// so later requests get the same copy. If flags still has pending bits, the copy is also recorded
// in the document's font usage, since its dictionary is not complete yet.
CosObj FontGetCosObjForDoc(PDEObject object, CosDoc doc) {
  PDEFont font = FontChecked(object);
  CosObj result;
  if (!PDEObjectCacheGetCosObj(doc, object, &result)) {
    result = PDECosObjCopy(doc, font->dict, 1);
    PDEObjectCache(result, object);
    if (font->flags & kPDEFontPendingWrites) PDEDocFontUsageAdd(result, font);
  }
  // Done for cached results as well as new copies. Type3 fonts keep the entry because FillFromDict
  // takes their name from it.
  if (!FontIsType3(font) && CosObjGetType(result) == CosDict) CosDictRemove(result, FontAtom("Name"));
  return result;
}

// The null atom is tested before its text is asked for, and a null text becomes an empty string,
// so the std::string is never built from a null pointer.
std::string AtomText(ASAtom atom) {
  const char* text = atom == ASAtomNull ? nullptr : ASAtomGetString(atom);
  return text ? text : "";
}

ASBool FontDump(PDEObject object, ASInt32, PDEDumpProc proc, void* clientData) {
  PDEFont font = FontChecked(object);
  if (!proc) return 0;
  const std::string name = AtomText(font->name), subtype = AtomText(font->subtype);
  // The 3 covers the comma, the space and the terminator: a name of 9 characters with the subtype
  // Type1 needs 9 + 5 + 3 = 17 bytes and fits the local buffer. Only a result over 256 bytes goes
  // to the heap.
  const size_t needed = name.size() + subtype.size() + 3;
  char local[256];
  char* text = local;
  if (needed > sizeof local) text = static_cast<char*>(ASMallocOrRaise(needed));
  std::snprintf(text, needed > sizeof local ? needed : sizeof local, "%s, %s", name.c_str(),
                subtype.c_str());
  ASBool result = 0;
  // The callback is the caller's code and may raise, so a heap buffer is freed on that way out too
  // before the error passes on.
  try {
    result = proc(object, text, clientData);
  } catch (...) {
    if (text != local) ASFree(text);
    throw;
  }
  if (text != local) ASFree(text);
  return result;
}

// Moves the font to another dictionary. Descendant and descriptor are read again, but name,
// subtype and encoding are not, so the new dictionary has to describe the same kind of font.
void FontSetCosObj(PDEObject object, CosObj dict) {
  PDEFont font = FontChecked(object);
  if (CosObjGetType(dict) != CosDict) ASRaise(kASErrBadParm);
  PDEObject registered = nullptr;
  // The old dictionary is the cache key, so its entry goes before font->dict changes. An entry
  // that belongs to a different object is left alone.
  if (PDEObjectCacheLookup(font->dict, &registered) && registered == object)
    PDEObjectCacheRemove(font->dict, object);
  PDERelease(font->descriptor);
  font->descriptor = nullptr;
  font->dict = dict;
  font->descendant = CosNewNull();
  font->descendantSubtype = ASAtomNull;
  if (FontIsType0(font))
    ReadDescendant(font);
  else if (!FontIsComposed(font))
    ReadSimpleDescriptor(font);
  PDEObjectCache(dict, object);
}

// The generic object layer reaches fonts through this table. The methods cast PDEObject to PDEFont
// and back, which works only while header stays the first member of _t_PDEFont.
const PDETypeMethodTable kFontMethods = {.PDEMethodDestroy = FontDestroy,
                                         .PDEMethodGetCosObj = FontGetCosObjMethod,
                                         .PDEMethodGetCosObjForDoc = FontGetCosObjForDoc,
                                         .PDEMethodDump = FontDump,
                                         .PDEMethodSetCosObj = FontSetCosObj};

// Steps 3 to 8 of creation on a new font.
void FillFromDict(PDEFont font, CosObj dict) {
  // The subtype is stored first because the FontIs... tests that choose the branches below depend
  // on it.
  CosObj subtype = CosDictGet(dict, FontAtom("Subtype"));
  if (CosObjGetType(subtype) != CosName) ASRaise(kASErrBadParm);
  font->subtype = CosNameValue(subtype);
  if (FontIsType3(font)) {
    CosObj name = CosDictGet(dict, FontAtom("Name"));
    font->name = CosObjGetType(name) == CosName ? CosNameValue(name) : ASAtomNull;
  } else {
    // A leading @ is not part of the stored name: @Example becomes Example. Without a BaseFont
    // name the atom stays at the ASAtomNull set by PDEFontNewFromCosDict.
    CosObj base = CosDictGet(dict, FontAtom("BaseFont"));
    if (CosObjGetType(base) == CosName) {
      const char* text = ASAtomGetString(CosNameValue(base));
      font->name = FontAtom(text && text[0] == '@' ? text + 1 : (text ? text : ""));
    }
  }
  if (FontIsType0(font)) {
    ReadDescendant(font);
  } else if (!FontIsComposed(font)) {
    ReadSimpleDescriptor(font);
    if (!FontIsType3(font)) {
      // A simple font may lack a descriptor only if its name is a standard font name or alias.
      // With any other name the missing descriptor raises kASErrBadParm.
      if (PDEFontNameIsStandard(font->name, 1)) font->stdFlags |= 1;
      if (!(font->stdFlags & 1) && !font->descriptor) ASRaise(kASErrBadParm);
    }
  }
  // Fonts made for writing leave here with a null encoding. Their creators in pde_font_create.cpp
  // store the encoding object and the writing mode themselves.
  if (!(font->flags & kPDEFontForWriting)) {
    font->encoding = PDESysEncodingFromFont(font);
    font->wMode = PDESysEncodingGetWMode(font->encoding);
  }
}

// Makes the engine encoding and instances for the font's system font and encoding.
void MakeEngineInstances(PDEFont font) {
  // Old instances and the old engine encoding go first, so a font without a system font ends up
  // with none. The horizontal instance is the only one rebuilt here; verticalInstance stays null
  // and hasVertFeature is reset to match.
  ReleaseEngine(&font->instance);
  ReleaseEngine(&font->verticalInstance);
  DropEngineEncoding(font);
  if (!font->sysFont) return;
  CKVObjectRef encoding;
  if (font->encoding) PDESysEncodingNewEngineEncoding(&encoding, font->encoding, font->sysFont);
  // The system font keeps its engine font. Passing false makes this wrapper take a reference of
  // its own, which it drops at the end of the function.
  const Tessel_NT_MT::CKVFontDict engine(PDESysFontGetEngineFont(font->sysFont), false);
  font->instance = pde_kv::NewInstance1000(engine, encoding).Detach();
  // The encoding is detached only after the instance has been made from it. Until then the local
  // reference owns it.
  font->engineEncoding = encoding.Detach();
  font->hasVertFeature = 0;
}

}  // namespace

// ---- Creation ----

PDEFont PDEFontNewFromCosDict(CosObj dict, ASUns32 flags) {
  if (CosObjGetType(dict) != CosDict) ASRaise(kASErrBadParm);
  // A dictionary already in the cache gives back the same font with one more reference, and the
  // flags argument then has no effect on it.
  PDEObject cached = nullptr;
  if (PDEObjectCacheLookup(dict, &cached)) {
    // The dictionary already stands for another kind of object in this document.
    if (cached->type != kPDEFont) ASRaise(kASErrBadParm);
    PDEAddRef(cached);
    return reinterpret_cast<PDEFont>(cached);
  }
  auto* font = reinterpret_cast<PDEFont>(
      PDENewObject(kPDEFont, sizeof(_t_PDEFont), &kFontMethods, PDECosObjGetDocOrNull(dict)));
  font->flags = flags;
  // These values are set before anything can raise, so the release in the handler works on defined
  // fields. The metrics 1000, 880 and -1000 are the PDF defaults for DW and DW2.
  font->dict = dict;
  font->name = ASAtomNull;
  font->descendant = CosNewNull();
  font->descendantSubtype = ASAtomNull;
  font->defaultWidth = 1000;
  font->verticalOrigin = 880;
  font->verticalAdvance = -1000;
  try {
    FillFromDict(font, dict);
    // Entering the cache comes last, so no lookup can find a font that is only half filled.
    PDEObjectCache(dict, &font->header);
  } catch (...) {
    // Not yet in the cache under the dictionary: the release must not remove another's entry.
    font->dict = CosNewNull();
    PDERelease(font);
    throw;
  }
  return font;
}

PDEFont PDEFontFromCosObj(const CosObj* dict) {
  if (!dict) ASRaise(kASErrBadParm);
  return PDEFontNewFromCosDict(*dict, kPDEFontFromDict);
}

// ---- Checked accessors ----

void PDEFontGetCosObj(PDEFont font, CosObj* out) {
  PDEFont f = FontChecked(font);
  if (out) *out = f->dict;
}

CosObj PDEFontGetCosObj(PDEFont font) { return FontChecked(font)->dict; }

ASBool PDEFontIsType0(PDEFont font) { return FontIsType0(FontChecked(font)); }
ASAtom PDEFontGetNameAtom(PDEFont font) { return FontChecked(font)->name; }
ASBool PDEFontIsStandardFont(PDEFont font) { return (FontChecked(font)->stdFlags & 1) ? 1 : 0; }
ASAtom PDEFontGetSubtype(PDEFont font) { return FontChecked(font)->subtype; }
PDESysEncoding PDEFontGetEncodingObj(PDEFont font) { return FontChecked(font)->encoding; }

ASAtom PDEFontGetDescendantSubtype(PDEFont font) {
  PDEFont f = FontChecked(font);
  if (!FontIsType0(f)) ASRaise(kASErrBadParm);
  return f->descendantSubtype;
}

// The result is a mask, not a yes or no: 0x30000 means that widths (0x10000) and ToUnicode
// (0x20000) are still to be written and the program (0x40000) is not.
ASUns32 PDEFontGetPendingWrites(PDEFont font) {
  return FontChecked(font)->flags & kPDEFontPendingWrites;
}

// ---- Unchecked accessors ----

ASUns32 PDEFontGetFlags(PDEFont font) { return font->flags; }
CosObj PDEFontGetDescendantCosObj(PDEFont font) { return font->descendant; }
CosObj PDEFontGetDescriptorCosObj(PDEFont font) { return DescriptorDict(font); }

PDEFont PDEFontGetSubFont(PDEFont font, ASInt32 index) {
  // Without a members array each index is refused, so fonts that are not composed raise here too.
  if (!font->members || index < 0 || index >= font->memberCount) ASRaise(kASErrBadParm);
  return font->members[index];
}

ASBool PDEFontUsesTwoByteCodes(PDEFont font) {
  if (font->flags & kPDEFontTwoByteCodes) return 1;
  return font->encoding && PDESysEncodingIsIdentity(font->encoding) ? 1 : 0;
}

ASInt16 PDEFontGetWMode(PDEFont font) { return font->wMode; }
// The field is in thousandths of text space: the default 880 gives 0.88.
double PDEFontGetVerticalOriginY(PDEFont font) { return font->verticalOrigin / 1000.0; }

// The first of the three keys with a value other than null wins, in the order listed. Without a
// descriptor the answer is the Cos null object, which PDEFontHasFontFile tests for.
CosObj PDEFontGetFontFile(PDEFont font) {
  CosObj descriptor = DescriptorDict(font);
  if (CosObjGetType(descriptor) != CosDict) return CosNewNull();
  for (const char* key : {"FontFile", "FontFile2", "FontFile3"}) {
    CosObj file = CosDictGet(descriptor, FontAtom(key));
    if (CosObjGetType(file) != CosNull) return file;
  }
  return CosNewNull();
}

ASBool PDEFontHasFontFile(PDEFont font) {
  return CosObjGetType(PDEFontGetFontFile(font)) != CosNull ? 1 : 0;
}

// Elements are stored as they are checked. If element 3 is not a number, matrix[0] to matrix[2]
// already hold the new values when the error is raised.
void PDEFontGetFontMatrix(PDEFont font, double matrix[6]) {
  CosObj array = CosDictGet(font->dict, FontAtom("FontMatrix"));
  if (CosObjGetType(array) != CosArray || CosArrayLength(array) < 6) ASRaise(kBadMatrix);
  for (ASInt32 i = 0; i < 6; ++i) {
    CosObj v = CosArrayGet(array, i);
    const CosType type = CosObjGetType(v);
    if (type != CosInteger && type != CosReal) ASRaise(kBadMatrix);
    matrix[i] = type == CosInteger ? CosIntegerValue(v) : CosFloatValue(v);
  }
}

void PDEFontGetEngineInstance(KVObject* out, PDEFont font) {
  *out = font->instance ? CKVObjectRef(font->instance, false).Detach() : nullptr;
}

void PDEFontGetEngineAltInstance(KVObject* out, PDEFont font) {
  *out = font->thirdInstance ? CKVObjectRef(font->thirdInstance, false).Detach() : nullptr;
}

// ---- The attribute record ----

void PDEFontGetAttrsRec(PDEFont font, PDEFontAttrsRec* out, ASUns32 size) {
  PDEFont f = FontChecked(font);
  if (!out) ASRaise(kASErrBadParm);
  // The record is built here and copied out at the very end, so a raise on the way leaves the
  // caller's buffer untouched. Zeroing it also settles the fields no branch below fills in.
  PDEFontAttrsRec rec;
  std::memset(&rec, 0, sizeof rec);
  rec.name = f->name;
  rec.type = f->subtype;
  rec.encoding = ASAtomNull;
  // Kind 1 is for Type1 and MMType1, 2 for TrueType and CIDFontType2, 3 for CIDFontType0 and 4 for
  // composed fonts. A Type3 font matches no branch and keeps 0.
  if (FontIsType0(f))
    rec.programKind = f->descendantSubtype == FontAtom("CIDFontType0") ? 3 : 2;
  else if (f->subtype == FontAtom("Type1") || f->subtype == FontAtom("MMType1"))
    rec.programKind = 1;
  else if (f->subtype == FontAtom("TrueType"))
    rec.programKind = 2;
  else if (FontIsComposed(f))
    rec.programKind = 4;
  CosObj descriptor = DescriptorDict(f);
  // No descriptor is read for a composed font, so its metrics come from the descriptor of its
  // first member.
  if (FontIsComposed(f) && f->memberCount > 0 && f->members && f->members[0])
    descriptor = DescriptorDict(f->members[0]);
  if (f->encoding) {
    ASAtom base = ASAtomNull;
    // A base encoding is optional in the record. If asking for it raises, the field stays
    // ASAtomNull and the rest is still filled in.
    if (ASCatchToCode([&] { PDESysEncodingGetBase(f->encoding, &base, nullptr); }) == 0)
      rec.encoding = base;
  }
  const bool hasDescriptor = CosObjGetType(descriptor) == CosDict;
  // The built-in figures are used only for a standard font without a descriptor; a descriptor in
  // the dictionary takes precedence over them.
  if (!hasDescriptor && (f->stdFlags & 1)) {
    PDEStdFontFillAttrs(f->name, &rec);
  } else {
    // A Type3 font has its box in the font dictionary itself, the others have it in the
    // descriptor.
    const CosObj source = FontIsType3(f) ? f->dict : descriptor;
    const CosObj box = CosObjGetType(source) == CosDict ? CosDictGet(source, FontAtom("FontBBox"))
                                                        : CosNewNull();
    ASInt32 left = 0, bottom = 0, right = 0, top = 0;
    if (CosObjGetType(box) == CosArray) {
      left = FontIntOf(CosArrayGet(box, 0));
      bottom = FontIntOf(CosArrayGet(box, 1));
      right = FontIntOf(CosArrayGet(box, 2));
      top = FontIntOf(CosArrayGet(box, 3));
    }
    // An absent, empty or inverted box fails this test, since all four values start at 0.
    // Horizontal fonts then get 0, -500, 1000, 1000 and vertical ones -600, -1200, 600, 100 as
    // left, bottom, right and top.
    if (!(left < right && bottom < top)) {
      const bool vertical = f->encoding && PDESysEncodingGetWMode(f->encoding) != 0;
      left = vertical ? -600 : 0;
      bottom = vertical ? -1200 : -500;
      right = vertical ? 600 : 1000;
      top = vertical ? 100 : 1000;
    }
    if (FontIsType3(f)) {
      // A Type3 box is in glyph space, so it goes through FontMatrix and is scaled to thousandths.
      // With m[0] = 0.01 and the rest of the row 0, x = 50 becomes 0.01 * 50 * 1000 = 500. The
      // default matrix leaves the numbers unchanged.
      double m[6] = {0.001, 0, 0, 0.001, 0, 0};
      ASCatchToCode([&] { PDEFontGetFontMatrix(f, m); });
      auto x = [&](double px, double py) { return (m[0] * px + m[2] * py + m[4]) * 1000; };
      auto y = [&](double px, double py) { return (m[1] * px + m[3] * py + m[5]) * 1000; };
      // Converting a double outside the integer range is undefined, so values are held to plus or
      // minus 2e9 and NaN becomes 0.
      auto clamp = [](double v) {
        return static_cast<ASInt32>(v > 2e9 ? 2e9 : (v < -2e9 ? -2e9 : (std::isnan(v) ? 0 : v)));
      };
      // All four results are computed before any is stored, because each needs both coordinates of
      // an original corner.
      const double l = x(left, bottom), b = y(left, bottom), r = x(right, top), t = y(right, top);
      left = clamp(l);
      bottom = clamp(b);
      right = clamp(r);
      top = clamp(t);
    } else if (hasDescriptor) {
      auto get = [&](const char* key) { return CosDictGet(descriptor, FontAtom(key)); };
      auto present = [&](const char* key) { return CosObjGetType(get(key)) != CosNull; };
      rec.flags = static_cast<ASUns32>(FontIntOf(get("Flags")));
      rec.ascent = static_cast<ASInt16>(FontIntOf(get("Ascent")));
      rec.capHeight = static_cast<ASInt16>(FontIntOf(get("CapHeight")));
      rec.descent = static_cast<ASInt16>(FontIntOf(get("Descent")));
      rec.italicAngle = static_cast<ASInt16>(FontIntOf(get("ItalicAngle")));
      rec.stemV = static_cast<ASInt16>(FontIntOf(get("StemV")));
      // These entries are stored only when present, so an absent one keeps the zero from the
      // memset.
      for (auto [key, field] : {std::pair{"AvgWidth", &rec.avgWidth}, {"Leading", &rec.leading},
                                {"MaxWidth", &rec.maxWidth}, {"MissingWidth", &rec.missingWidth},
                                {"StemH", &rec.stemH}, {"XHeight", &rec.xHeight}})
        if (present(key)) *field = static_cast<ASInt16>(FontIntOf(get(key)));
    }
    // The record's order is left, top, right, bottom, unlike the PDF array: [-100 -200 1000 900]
    // is stored as -100, 900, 1000, -200.
    rec.fontBBox[0] = left;
    rec.fontBBox[1] = top;
    rec.fontBBox[2] = right;
    rec.fontBBox[3] = bottom;
  }
  rec.cidFontType = ASAtomNull;
  rec.registry = rec.ordering = rec.lang = ASAtomNull;
  if (FontIsType0(f)) {
    rec.wMode = f->wMode;
    rec.cidFontType = f->descendantSubtype;
    CosObj info = CosDictGet(f->descendant, FontAtom("CIDSystemInfo"));
    if (CosObjGetType(info) == CosDict) {
      auto text = [&](const char* key) {
        CosObj s = CosDictGet(info, FontAtom(key));
        if (CosObjGetType(s) != CosString) return ASAtomNull;
        ASInt32 length = 0;
        const char* bytes = CosStringValue(s, &length);
        // At most 127 bytes are kept, and the text is then cut at its first zero byte. A value
        // that is not a string gives ASAtomNull.
        std::string value(bytes, static_cast<size_t>(length < 127 ? length : 127));
        value.resize(std::strlen(value.c_str()));
        return FontAtom(value.c_str());
      };
      rec.registry = text("Registry");
      rec.ordering = text("Ordering");
      rec.supplement = FontIntOf(CosDictGet(info, FontAtom("Supplement")));
    }
    CosObj lang = CosDictGet(descriptor, FontAtom("Lang"));
    if (hasDescriptor && CosObjGetType(lang) == CosName) rec.lang = CosNameValue(lang);
  }
  rec.charSet = (rec.flags & 0x20) ? FontAtom("Roman") : ASAtomNull;
  rec.cantEmbed = 0;
  rec.psName = rec.nativeName = ASAtomNull;
  rec.reserved = -1;
  // For vertical writing the box is moved from the horizontal to the vertical origin: up by v,
  // sideways by half the box width. With v = 880, the box 0, 880, 1000, -120 (left, top, right,
  // bottom) becomes -500, 0, 500, -1000.
  if (rec.wMode != 0) {
    ASInt32 v = 880;
    const CosObj dw2 = CosObjGetType(f->descendant) == CosDict
                           ? CosDictGet(f->descendant, FontAtom("DW2"))
                           : CosNewNull();
    // DW2 replaces the default only as an array of exactly two numbers, of which the first is the
    // origin's height: [900 -1000] gives v = 900.
    if (CosObjGetType(dw2) == CosArray && CosArrayLength(dw2) == 2) {
      const CosType a = CosObjGetType(CosArrayGet(dw2, 0)), b = CosObjGetType(CosArrayGet(dw2, 1));
      if ((a == CosInteger || a == CosReal) && (b == CosInteger || b == CosReal))
        v = FontIntOf(CosArrayGet(dw2, 0));
    }
    // The difference of two 32-bit values may need 33 bits, so it is taken in 64. The shift rounds
    // down: a width of 1001 gives 500.
    const ASInt64 h = (static_cast<ASInt64>(rec.fontBBox[2]) - rec.fontBBox[0]) >> 1;
    rec.fontBBox[1] = static_cast<ASInt32>(static_cast<ASInt64>(rec.fontBBox[1]) - v);
    rec.fontBBox[3] = static_cast<ASInt32>(static_cast<ASInt64>(rec.fontBBox[3]) - v);
    rec.fontBBox[0] = static_cast<ASInt32>(rec.fontBBox[0] - h);
    rec.fontBBox[2] = static_cast<ASInt32>(rec.fontBBox[2] - h);
  }
  PDECopySized(out, size, &rec, sizeof rec);
}

// The font model's names for these operations.
void PDEFontGetAttrRecord(PDEFont font, PDEFontAttrsRec* out, ASUns32 size) {
  PDEFontGetAttrsRec(font, out, size);
}

PDESysFont PDEFontGetSysFont(PDEFont font, ASInt32 kind) {
  PDEFont f = FontChecked(font);
  // A kind that does not match gives null, not an error. Unlike PDEFontGetAttachedSysFont, this
  // never makes a system font from the embedded program.
  if (!f->sysFont) return nullptr;
  return kind == kPDESysFontAnyKind || PDESysFontGetKind(f->sysFont) == kind ? f->sysFont : nullptr;
}

// ---- Helpers on font dictionaries ----

void PDEFontCopyNameAndSubtype(PDEFont font, PDEFont other) {
  // Entries go from other to font. Each name is created anew in the font's own document, and an
  // entry that is missing or not a name leaves the font's entry alone. The name and subtype held
  // in the font object do not change.
  PDEFont f = FontChecked(font), o = FontChecked(other);
  const CosDoc doc = CosObjGetDoc(f->dict);
  for (const char* key : {"BaseFont", "Subtype"}) {
    CosObj value = CosDictGet(o->dict, FontAtom(key));
    if (CosObjGetType(value) == CosName)
      CosDictPut(f->dict, FontAtom(key), CosNewName(doc, 0, CosNameValue(value)));
  }
}

CosObj PDEFontReadWidthsEntries(PDEFont font, ASInt32* firstChar, ASInt32* lastChar) {
  PDEFont f = FontChecked(font);
  if (firstChar) *firstChar = FontIntOf(CosDictGet(f->dict, FontAtom("FirstChar")));
  if (lastChar) *lastChar = FontIntOf(CosDictGet(f->dict, FontAtom("LastChar")));
  return CosDictGet(f->dict, FontAtom("Widths"));
}

void PDEFontWriteWidthsEntries(PDEFont font, CosObj widths, ASInt32 firstChar, ASInt32 lastChar) {
  PDEFont f = FontChecked(font);
  const CosDoc doc = CosObjGetDoc(f->dict);
  // The array may come from another document, so a copy made for the font's document is stored.
  CosDictPut(f->dict, FontAtom("Widths"), PDECosObjCopy(doc, widths, 0));
  CosDictPut(f->dict, FontAtom("FirstChar"), CosNewInteger(doc, 0, firstChar));
  CosDictPut(f->dict, FontAtom("LastChar"), CosNewInteger(doc, 0, lastChar));
}

// ---- Changes ----

void PDEFontSetDescriptor(PDEFont font, CosObj descriptor) {
  PDEFont f = FontChecked(font);
  // A Type0 font has its descriptor on the descendant and a composed font has none of its own, so
  // neither can take one here. Fonts with writes still pending are refused as well.
  if (FontIsType0(f) || FontIsComposed(f) || (f->flags & kPDEFontPendingWrites))
    ASRaise(kASErrBadParm);
  if (CosObjGetType(descriptor) != CosDict) ASRaise(kASErrBadParm);
  const CosDoc doc = CosObjGetDoc(f->dict);
  CosObj put = descriptor;
  // A descriptor of the same document is used as it is and shared with the caller; one from
  // elsewhere is copied first.
  if (PDECosObjGetDocOrNull(descriptor) != doc) put = PDECosObjCopy(doc, descriptor, 1);
  PDEObject wrapper = PDECosObjCreate(put);
  try {
    PDEObjectCache(f->dict, &f->header);
    CosDictPut(f->dict, FontAtom("FontDescriptor"), put);
  } catch (...) {
    PDERelease(wrapper);
    throw;
  }
  // The old wrapper goes only after the dictionary has been changed, so a raise above leaves the
  // font with its former wrapper.
  PDERelease(f->descriptor);
  f->descriptor = wrapper;
}

void PDEFontSetEncodingObj(PDEFont font, PDESysEncoding encoding) {
  PDEFont f = FontChecked(font);
  PDECheckSysEncoding(encoding);
  if (encoding == f->encoding) return;
  // The font cannot switch between single-byte and multi-byte encodings, as that would need
  // another dictionary structure. A font without an encoding counts as single-byte.
  const bool oldMulti = f->encoding && PDESysEncodingGetCIDFlag(f->encoding);
  const bool newMulti = PDESysEncodingGetCIDFlag(encoding) != 0;
  if (oldMulti != newMulti) ASRaise(kASErrBadParm);
  const CosDoc doc = CosObjGetDoc(f->dict);
  // The form is fetched and checked before the first change, so an encoding that cannot be written
  // leaves the font as it was.
  CosObj form = PDESysEncodingGetCosObj(encoding, doc);
  if (CosObjGetType(form) == CosNull) ASRaise(kASErrBadParm);
  CosDictPut(f->dict, FontAtom("Encoding"), form);
  // This must run while f->encoding is still the old object, because that object made the engine
  // encoding.
  DropEngineEncoding(f);
  PDEAddRef(encoding);
  PDERelease(f->encoding);
  f->encoding = encoding;
  f->wMode = PDESysEncodingGetWMode(encoding);
  // The cached widths were found under the old encoding and have to be read again on next use. The
  // engine instances follow, and they need the new f->encoding already in place.
  PDEFontFreeWidths(f);
  if (f->sysFont) MakeEngineInstances(f);
  struct Visit {
    PDEFont font;
    PDESysEncoding encoding;
  } visit{f, encoding};
  // Copies of the dictionary made for other documents by FontGetCosObjForDoc must get the new
  // encoding too. Each document receives the form made for it, and the font's own dictionary is
  // skipped because it was changed above.
  PDEDocRegistryEnum(
      [](PDEDocRecord record, void* data) -> ASBool {
        auto* v = static_cast<Visit*>(data);
        CosObj* copy = PDEObjectCacheFindCosObjEntry(record->cache, &v->font->header);
        if (!copy || CosObjEqual(*copy, v->font->dict) || CosObjGetType(*copy) != CosDict)
          return 1;
        CosObj target = *copy;
        CosDictPut(target, FontAtom("Encoding"), PDESysEncodingGetCosObj(v->encoding, record->doc));
        return 1;
      },
      &visit);
}

void PDEFontAttachSysFont(PDEFont font, PDESysFont sysFont) {
  PDEFont f = FontChecked(font);
  PDECheckSysFont(sysFont);
  // The flags must equal kPDEFontFromDict exactly, so a font made for writing is refused, as are a
  // Type3 font and one that already has a system font.
  if (f->flags != kPDEFontFromDict || f->sysFont || FontIsType3(f)) ASRaise(kASErrBadParm);
  PDEAddRef(sysFont);
  f->sysFont = sysFont;
  MakeEngineInstances(f);
  // Possible for a standard font, which may come without a descriptor. The one made from the
  // system font goes into both the object and the dictionary, so the two agree.
  if (!f->descriptor) {
    const CosDoc doc = CosObjGetDoc(f->dict);
    CosObj descriptor = PDESysFontNewDescriptorDict(sysFont, doc);
    f->descriptor = PDECosObjCreate(descriptor);
    CosDictPut(f->dict, FontAtom("FontDescriptor"), descriptor);
  }
}

PDESysFont PDEFontGetAttachedSysFont(PDEFont font) {
  PDEFont f = FontChecked(font);
  // Only the first call makes a system font; later calls return the attached one. Without an
  // embedded program the answer is null.
  if (!f->sysFont && PDEFontHasFontFile(f)) {
    PDESysFont made = PDESysFontNewFromStream(PDEFontGetFontFile(f));
    try {
      PDEFontAttachSysFont(f, made);
    } catch (...) {
      PDERelease(made);
      throw;
    }
    // Attaching took a reference of the font's own, so the one from creation is dropped on success
    // and failure alike.
    PDERelease(made);
  }
  return f->sysFont;
}

void PDEFontUnsupported(PDEFont font) {
  FontChecked(font);
  ASRaise(kASErrBadParm);
}

KVObject PDEFontGetEngineEncodingRef(PDEFont font) {
  PDEFont f = FontChecked(font);
  if (!f->encoding) return nullptr;
  // The handle goes straight to the caller and font->engineEncoding is not touched.
  CKVObjectRef encoding;
  PDESysEncodingNewEngineEncoding(&encoding, f->encoding, f->sysFont);
  return encoding.Detach();
}

// The handle's reference came with it from PDEFontGetEngineEncodingRef: it is adopted, not taken
// again, so the pair leaves the engine's counts as they were.
void PDEFontReleaseEncodingHandle(PDEFont font, KVObject handle) {
  PDEFont f = FontChecked(font);
  CKVObjectRef encoding(handle, true);
  // Without an encoding object there is no use to give back, and the local reference drops the
  // handle when it goes out of scope.
  if (f->encoding) PDESysEncodingReleaseEngineEncoding(f->encoding, &encoding);
}

void PDEFreeBlockPair(void* block) {
  if (!block) return;
  ASFree(*static_cast<void**>(block));
  ASFree(block);
}

// PDEFontNewFromSysFontAndEncoding saves the flags once the font is finished. Restoring them makes
// writes due again whose pending bits have been cleared since, so the font can be completed once
// more.
void PDEFontRearmPendingWrites(PDEFont font) {
  // Fonts read from documents never saved any flags; theirs stay as they are.
  if (font->savedFlags) font->flags = font->savedFlags;
}

// ---- Start and end ----

void PDEFontInit() { PDESysFontServerNew(); }

void PDEFontTerm() { PDESysFontServerDestroy(); }
