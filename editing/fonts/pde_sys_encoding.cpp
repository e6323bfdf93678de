// System encodings: creation from names, CMaps, streams, code pages and Cos encodings; resolved
// glyph names; the Cos form; engine encodings for a system font.
#include "editing/fonts/pde_sys_encoding.h"

#include <cstring>
#include <string>

#include "editing/fonts/pde_kv_adaptors.h"
#include "editing/fonts/pde_sys_encoding_tables.h"
#include "editing/fonts/pde_sys_font.h"
#include "editing/pde_font_attrs.h"
#include "fonts/model/cmap/cmap.h"
#include "fonts/model/pd_font_private.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

// Builds encoding records from glyph names, CMaps, code pages or Cos objects, and turns them into
// glyph name tables, Cos objects or encodings for the font engine. The creating calls go through
// Build, which fixes the record's kind; that kind later decides which fields count and what each
// accessor answers. An unset atom, code page or supplement is -1. The glyph name table is worked
// out on first request and kept in the record. Engine encodings are made for one font at a time
// and counted in useCount, so each one made is to be handed back through
// PDESysEncodingReleaseEngineEncoding.
constexpr ASErrorCode kCMapMissing = 0x20030055;

// Frees what the record owns: its two name tables, its CMap reference and its inner simple
// encoding. The names inside the tables belong to the atom table and are not freed.
void SysEncodingDestroy(PDEObject object) {
  auto* e = reinterpret_cast<PDESysEncoding>(object);
  ASFree(e->differences);
  e->differences = nullptr;
  ASFree(e->glyphNames);
  e->glyphNames = nullptr;
  if (e->cmap) e->cmap->procs->Release(e->cmap);
  e->cmap = nullptr;
  PDERelease(e->simple);
  e->simple = nullptr;
  PDEObjectFree(object);
}

const PDETypeMethodTable kSysEncodingMethods = {.PDEMethodDestroy = SysEncodingDestroy};

PDESysEncoding NewRecord(ASInt32 kind) {
  auto* e = reinterpret_cast<PDESysEncoding>(
      PDENewObject(kPDESysEncoding, sizeof(_t_PDESysEncoding), &kSysEncodingMethods, nullptr));
  e->kind = kind;
  // Only the fields whose unset value is -1 are set here; 0 would be taken for a real atom, code
  // page or supplement.
  e->baseEncoding = e->cmapName = e->registry = e->ordering = static_cast<ASAtom>(-1);
  e->codePage = e->supplement = -1;
  return e;
}

// Runs the filling of a new record; a raise frees the record and goes on.
template <class Fill>
PDESysEncoding Build(ASInt32 kind, Fill&& fill) {
  PDESysEncoding e = NewRecord(kind);
  try {
    fill(e);
  } catch (...) {
    // Runs the type's cleanup on a half-filled record, so a filling function may raise at any
    // point as long as each field it has set is complete.
    PDEObjectDestroy(&e->header);
    throw;
  }
  return e;
}

ASAtom Atom(const char* text) { return ASAtomFromString(text); }

PDESysEncoding Checked(PDESysEncoding encoding) {
  return reinterpret_cast<PDESysEncoding>(PDECheckSysEncoding(encoding));
}

// Swaps a caller's string for the atom's own copy, so the record can keep the pointer after the
// caller's text is gone.
const char* Intern(const char* name) { return ASAtomGetString(ASAtomFromString(name)); }

// Empty text for an atom without one.
std::string TextOf(ASAtom atom) {
  const char* text = atom == static_cast<ASAtom>(-1) ? nullptr : ASAtomGetString(atom);
  return text ? text : "";
}

void SetCollection(PDESysEncoding e, const char* ordering, ASInt32 supplement) {
  e->registry = PDESysEncodingCJKRegistry();
  e->ordering = Atom(ordering);
  e->supplement = supplement;
}

// The atom of a Cos string's bytes, up to the first NUL.
ASAtom StringAtom(CosObj string) {
  if (CosObjGetType(string) != CosString) return static_cast<ASAtom>(-1);
  ASInt32 length = 0;
  const char* bytes = CosStringValue(string, &length);
  // The bytes are copied to a std::string first, because the length comes separately and Atom
  // needs terminated text.
  return Atom(std::string(bytes, static_cast<size_t>(length)).c_str());
}

// The base table of a base encoding name, laid over StandardEncoding; null entries are empty.
void FillBase(ASAtom base, const char** out) {
  const char* const* standard = kPDPredefinedEncodings[kPDEncodingStandard].names;
  for (int i = 0; i < 256; ++i) out[i] = standard[i];
  const std::string name = TextOf(base);
  const PDEEncodingDifference* ours = nullptr;
  ASInt32 index = -1;
  if (name == "MacRomanEncoding") {
    index = kPDEncodingMacRoman;
    ours = kPDEMacRomanDifferences;
  } else if (name == "MacExpertEncoding") {
    index = kPDEncodingMacExpert;
  } else if (name == "WinAnsiEncoding") {
    index = kPDEncodingWinAnsi;
    ours = kPDEWinAnsiDifferences;
  }
  if (index < 0) return;
  // Replaces all 256 entries, nulls included, so StandardEncoding does not show through here.
  // PDESysEncodingGetGlyphNames later turns the nulls into .notdef.
  for (int i = 0; i < 256; ++i) out[i] = kPDPredefinedEncodings[index].names[i];
  // The difference list ends at a negative code and has the last word over the predefined table.
  for (; ours && ours->code >= 0; ++ours) out[ours->code] = ours->name;
}

const char** NewNameTable() {
  return static_cast<const char**>(ASCallocOrRaise(256, sizeof(const char*)));
}

// Reads a Differences array into 256 names; stops at the end, at a code outside 0..255 or where a
// name is needed and something else stands.
void ReadDifferences(CosObj array, const char** names) {
  ASInt32 code = 0;
  bool needName = false;
  const ASInt32 length = CosArrayLength(array);
  for (ASInt32 i = 0; i < length; ++i) {
    CosObj entry = CosArrayGet(array, i);
    const CosType type = CosObjGetType(entry);
    if (type == CosInteger) {
      // Two integers in a row end the reading; the names gathered so far are kept.
      if (needName) return;
      code = CosIntegerValue(entry);
      if (code < 0 || code > 255) return;
      needName = true;
    } else if (type == CosName) {
      // The name right after an integer takes that code, and each further name the next one: [65
      // /A /B 70 /F] sets 65, 66 and 70.
      if (!needName) ++code;
      if (code > 255) return;
      names[code] = ASAtomGetString(CosNameValue(entry));
      needName = false;
    } else if (needName) {
      return;
    }
  }
}

ASBool IsTrueType(PDESysFont font) { return font && PDESysFontGetKind(font) == 1; }

}  // namespace

ASAtom PDESysEncodingCJKRegistry() { return Atom("Adobe"); }

// The ordering alone is not enough: a known ordering under another registry is not CJK.
ASBool PDEOrderingIsCJK(ASAtom registry, ASAtom ordering) {
  if (registry != PDESysEncodingCJKRegistry()) return false;
  return PDEOrderingScript(ordering) > 0;
}

// Answers -1 for an unknown or unset ordering, which is why callers test for a value above 0.
ASInt32 PDEOrderingScript(ASAtom ordering) {
  const std::string o = TextOf(ordering);
  if (o == "Japan1") return 1;
  if (o == "GB1") return 25;
  if (o == "Korea1") return 3;
  if (o == "CNS1") return 2;
  return -1;
}

// ---- Creation ----

PDESysEncoding PDESysEncodingNewFromNames(ASAtom baseEncoding, const char* const* names) {
  // The kind records whether a base was given, and PDESysEncodingGetGlyphNames later chooses the
  // base table by it.
  const bool noBase = baseEncoding == static_cast<ASAtom>(-1);
  return Build(noBase ? kPDESysEncodingNames : kPDESysEncodingBaseAndNames,
               [&](PDESysEncoding e) {
                 e->baseEncoding = baseEncoding;
                 // Leaves differences null when no array was given. That differs from an array of
                 // nulls, which makes a table: PDESysEncodingGetCosObj then writes a dictionary in
                 // place of a plain name.
                 if (!names) return;
                 e->differences = NewNameTable();
                 for (int i = 0; i < 256; ++i)
                   if (names[i]) e->differences[i] = Intern(names[i]);
               });
}

PDESysEncoding PDESysEncodingNewFromCMapName(ASAtom cmapName) {
  if (cmapName == static_cast<ASAtom>(-1)) ASRaise(kASErrBadParm);
  return Build(kPDESysEncodingCMapName, [&](PDESysEncoding e) {
    const std::string name = TextOf(cmapName).substr(0, 255);
    // Serves as a test that the engine's font set knows the CMap; the object is let go at the end
    // of the filling, and the CMap that is kept comes from CMapAcquireByName.
    CKVObjectRef found(PDESysFontGetFontSet().FindCMap(name.c_str()), true);
    if (!found.IsSet()) ASRaise(kCMapMissing);
    e->cmapName = cmapName;
    const size_t n = name.size();
    // Vertical writing is read from the name alone: "Identity-V" and the bare "V" give 1,
    // "Identity-H" gives 0.
    e->wMode = (n > 2 && name.compare(n - 2, 2, "-V") == 0) || name == "V" ? 1 : 0;
    PDECMapCollection collection;
    // A CMap without a known collection keeps registry, ordering and supplement at -1 but still
    // counts as a CID encoding.
    if (PDENamedCMapCollection(name.c_str(), &collection)) {
      SetCollection(e, collection.ordering, collection.supplement);
      e->unicodeFlag = collection.unicode;
    }
    e->cidFlag = 1;
    e->cmap = CMapAcquireByName(name.c_str());
  });
}

PDESysEncoding PDESysEncodingNewFromCMapStream(CosObj stream) {
  // A null object is answered with a null encoding, not a raise, so the caller has to test the
  // result.
  if (CosObjGetType(stream) == CosNull) return nullptr;
  CosObj dict = CosStreamDict(stream);
  if (CosObjGetType(CosDictGet(dict, Atom("Type"))) != CosName ||
      CosNameValue(CosDictGet(dict, Atom("Type"))) != Atom("CMap"))
    ASRaise(kCMapMissing);
  return Build(kPDESysEncodingCMapStream, [&](PDESysEncoding e) {
    CosObj name = CosDictGet(dict, Atom("CMapName"));
    if (CosObjGetType(name) == CosName) e->cmapName = CosNameValue(name);
    CosObj info = CosDictGet(dict, Atom("CIDSystemInfo"));
    // When several collections are listed, only the first is used.
    if (CosObjGetType(info) == CosArray) info = CosArrayGet(info, 0);
    if (CosObjGetType(info) == CosDict) {
      e->registry = StringAtom(CosDictGet(info, Atom("Registry")));
      e->ordering = StringAtom(CosDictGet(info, Atom("Ordering")));
      CosObj supplement = CosDictGet(info, Atom("Supplement"));
      if (CosObjGetType(supplement) == CosInteger) e->supplement = CosIntegerValue(supplement);
    }
    CosObj wMode = CosDictGet(dict, Atom("WMode"));
    if (CosObjGetType(wMode) == CosInteger) e->wMode = CosIntegerValue(wMode) ? 1 : 0;
    e->cmap = CMapAcquireFromCosObj(0, stream, nullptr);
    // The Build wrapper frees the record on this raise, including the atoms and numbers already
    // read.
    if (!e->cmap) ASRaise(kASErrNoMemory);
  });
}

PDESysEncoding PDESysEncodingNewFromCodePage(ASInt32 codePage, ASInt16 wMode) {
  // Both values are refused; -1 would also look the same as a record without a code page.
  if (codePage == 0 || codePage == -1) ASRaise(kASErrBadParm);
  PDESysEncoding made = Build(kPDESysEncodingCodePage, [&](PDESysEncoding e) {
    e->codePage = codePage;
    const PDECodePageEntry entry = PDECodePageLookup(codePage);
    switch (entry.kind) {
      // A page with a known character collection becomes a CID encoding with that collection;
      // kCIDOnly sets just the flag and leaves the collection unset. Neither gets an inner simple
      // encoding.
      case PDECodePageEntry::kCollection:
        SetCollection(e, entry.ordering, entry.supplement);
        e->cidFlag = 1;
        break;
      case PDECodePageEntry::kCIDOnly:
        e->cidFlag = 1;
        break;
      case PDECodePageEntry::kWinAnsi:
        // Single-byte pages hold an inner names encoding, which the record owns and
        // PDESysEncodingGetCosObj writes in its place.
        e->simple = PDESysEncodingNewFromNames(Atom("WinAnsiEncoding"), nullptr);
        break;
      case PDECodePageEntry::kMacRomanEuro: {
        const char* names[256] = {};
        // MacRomanEncoding with a single difference: code 219 becomes Euro.
        names[219] = "Euro";
        e->simple = PDESysEncodingNewFromNames(Atom("MacRomanEncoding"), names);
        break;
      }
      case PDECodePageEntry::kEmptySimple:
        e->simple = PDESysEncodingNewFromNames(static_cast<ASAtom>(-1), nullptr);
        break;
      case PDECodePageEntry::kNothing:
        break;
    }
  });
  made->wMode = wMode;
  return made;
}

// A name is used as the base, null gives an encoding without base, and a dictionary gives base and
// differences. Any other type raises, as does a BaseEncoding that is neither a name nor absent.
PDESysEncoding PDESysEncodingFromCosEncoding(CosObj encoding) {
  const CosType type = CosObjGetType(encoding);
  if (type == CosName) return PDESysEncodingNewFromNames(CosNameValue(encoding), nullptr);
  if (type == CosNull) return PDESysEncodingNewFromNames(static_cast<ASAtom>(-1), nullptr);
  if (type != CosDict) ASRaise(kASErrBadParm);
  ASAtom base = static_cast<ASAtom>(-1);
  CosObj baseObj = CosDictGet(encoding, Atom("BaseEncoding"));
  if (CosObjGetType(baseObj) == CosName)
    base = CosNameValue(baseObj);
  else if (CosObjGetType(baseObj) != CosNull)
    ASRaise(kASErrBadParm);
  CosObj differences = CosDictGet(encoding, Atom("Differences"));
  // A Differences entry that is not an array is passed over, leaving the base alone.
  if (CosObjGetType(differences) != CosArray) return PDESysEncodingNewFromNames(base, nullptr);
  const char* names[256] = {};
  // The local array may go out of scope afterwards, since the new record makes its own table of
  // interned names.
  ReadDifferences(differences, names);
  return PDESysEncodingNewFromNames(base, names);
}

PDESysEncoding PDESysEncodingFromFont(PDEFont font) {
  CosObj dict = PDEFontGetCosObj(font);
  CosObj encoding = CosDictGet(dict, Atom("Encoding"));
  // Only a Type0 font has a CMap as its Encoding, given by name or as a stream. For all others the
  // entry is a simple encoding and may be missing; for Type0 a missing one raises.
  if (CosObjGetType(CosDictGet(dict, Atom("Subtype"))) != CosName ||
      CosNameValue(CosDictGet(dict, Atom("Subtype"))) != Atom("Type0"))
    return PDESysEncodingFromCosEncoding(encoding);
  switch (CosObjGetType(encoding)) {
    case CosName:
      return PDESysEncodingNewFromCMapName(CosNameValue(encoding));
    case CosStream:
      return PDESysEncodingNewFromCMapStream(encoding);
    default:
      ASRaise(kASErrBadParm);
  }
}

// ---- Accessors ----

ASInt16 PDESysEncodingGetWMode(PDESysEncoding encoding) { return Checked(encoding)->wMode; }

ASBool PDESysEncodingIsIdentity(PDESysEncoding encoding) {
  PDESysEncoding e = Checked(encoding);
  // A base encoding or code page cannot be identity; for a stream the answer rests on its
  // CMapName, not on its content.
  if (e->kind != kPDESysEncodingCMapName && e->kind != kPDESysEncodingCMapStream) return false;
  return e->cmapName == Atom("Identity-H") || e->cmapName == Atom("Identity-V");
}

ASInt16 PDESysEncodingGetCIDFlag(PDESysEncoding encoding) { return Checked(encoding)->cidFlag; }
ASInt16 PDESysEncodingIsUnicodeCMap(PDESysEncoding encoding) {
  return Checked(encoding)->unicodeFlag;
}

// Either output may be null if the caller does not want it. The differences are borrowed and last
// as long as the encoding; a code page encoding answers -1 and null.
void PDESysEncodingGetBase(PDESysEncoding encoding, ASAtom* name, const char* const** differences) {
  PDESysEncoding e = Checked(encoding);
  ASAtom n = static_cast<ASAtom>(-1);
  const char* const* d = nullptr;
  switch (e->kind) {
    case kPDESysEncodingNames:
    case kPDESysEncodingBaseAndNames:
      n = e->baseEncoding;
      d = e->differences;
      break;
    case kPDESysEncodingCMapName:
    case kPDESysEncodingCMapStream:
      n = e->cmapName;
      break;
    default:
      break;
  }
  if (name) *name = n;
  if (differences) *differences = d;
}

void PDESysEncodingGetROS(PDESysEncoding encoding, ASAtom* registry, ASAtom* ordering,
                          ASInt32* supplement) {
  if (!encoding || !registry || !ordering || !supplement) ASRaise(kASErrBadParm);
  *registry = encoding->registry;
  *ordering = encoding->ordering;
  *supplement = encoding->supplement;
}

ASBool PDESysEncodingIsCJK(PDESysEncoding encoding) {
  PDESysEncoding e = Checked(encoding);
  return PDEOrderingIsCJK(e->registry, e->ordering);
}

// The CMap is borrowed: no reference is added, so it must not be used after the encoding is
// destroyed. Other kinds raise instead of giving null.
CMapRec* PDESysEncodingGetCMap(PDESysEncoding encoding) {
  PDESysEncoding e = Checked(encoding);
  if (e->kind != kPDESysEncodingCMapName && e->kind != kPDESysEncodingCMapStream)
    ASRaise(kASErrBadParm);
  return e->cmap;
}

const char* const* PDESysEncodingGetGlyphNames(PDESysEncoding encoding) {
  PDESysEncoding e = Checked(encoding);
  if (e->kind != kPDESysEncodingNames && e->kind != kPDESysEncodingBaseAndNames) return nullptr;
  // Worked out once, then kept and lent to every caller; it is freed with the encoding. Code page
  // and CMap encodings have no such table and got null above.
  if (!e->glyphNames) {
    const char** names = NewNameTable();
    FillBase(e->kind == kPDESysEncodingNames ? static_cast<ASAtom>(-1) : e->baseEncoding, names);
    for (int i = 0; i < 256; ++i) {
      // Order matters: a difference wins over the base name, and .notdef comes last, only where
      // both are missing. Callers can therefore use every entry as a string without testing for
      // null.
      if (e->differences && e->differences[i]) names[i] = e->differences[i];
      if (!names[i]) names[i] = ".notdef";
    }
    e->glyphNames = names;
  }
  return e->glyphNames;
}

CosObj PDESysEncodingGetCosObj(PDESysEncoding encoding, CosDoc doc) {
  PDESysEncoding e = Checked(encoding);
  switch (e->kind) {
    case kPDESysEncodingCMapName:
      return CosNewName(doc, false, e->cmapName);
    case kPDESysEncodingCMapStream:
      return CosNewNull();
    case kPDESysEncodingCodePage:
      // Pages without an inner simple encoding, such as those with a character collection, are
      // written as the two-byte identity CMap.
      return e->simple ? PDESysEncodingGetCosObj(e->simple, doc)
                       : CosNewName(doc, false, Atom("Identity-H"));
    case kPDESysEncodingNames:
    case kPDESysEncodingBaseAndNames:
      break;
    default:
      ASRaise(kASErrBadParm);
  }
  const bool hasBase = e->baseEncoding != static_cast<ASAtom>(-1);
  // Without differences the base name is enough, and with neither there is nothing to write but
  // null.
  if (!e->differences)
    return hasBase ? CosNewName(doc, false, e->baseEncoding) : CosNewNull();
  CosObj dict = CosNewDict(doc, false);
  CosDictPut(dict, Atom("Type"), CosNewName(doc, false, Atom("Encoding")));
  if (hasBase) CosDictPut(dict, Atom("BaseEncoding"), CosNewName(doc, false, e->baseEncoding));
  CosObj array = CosNewArray(doc, false, 16);
  ASInt32 at = 0;
  for (int code = 0; code < 256; ++code) {
    if (!e->differences[code]) continue;
    // An integer is written only where a run of names starts. Names at 65, 66 and 70 give [65 /A
    // /B 70 /F]. The test for code 0 comes first, as there is no entry before it to look at.
    if (code == 0 || !e->differences[code - 1])
      CosArrayPut(array, at++, CosNewInteger(doc, false, code));
    CosArrayPut(array, at++, CosNewName(doc, false, Atom(e->differences[code])));
  }
  CosDictPut(dict, Atom("Differences"), array);
  return dict;
}

// ---- Engine encodings ----

void PDESysEncodingNewEngineEncoding(CKVObjectRef* out, PDESysEncoding encoding, PDESysFont font) {
  PDESysEncoding e = Checked(encoding);
  out->Reset();
  // Counted before the kind is looked at, so a call that leaves the holder empty counts as well
  // and needs its release too.
  ++e->useCount;
  switch (e->kind) {
    case kPDESysEncodingCMapStream:
      return;
    case kPDESysEncodingNames:
    case kPDESysEncodingBaseAndNames:
      // With neither base nor differences the engine's predefined encoding 0 is enough; the others
      // pass their full table of 256 names.
      if (e->kind == kPDESysEncodingNames && !e->differences) {
        *out = KVEncodingNewPredefined(0);
        return;
      }
      *out = KVEncodingNewInstance(CKVObjectRef(), false, PDESysEncodingGetGlyphNames(e),
                                   IsTrueType(font), -1, -1, -1, -1, false);
      return;
    case kPDESysEncodingCMapName: {
      std::string name = TextOf(e->cmapName).substr(0, 255);
      // A Unicode CMap needs the font, because the choice below depends on which cmaps that font
      // holds.
      if (e->unicodeFlag && !font) ASRaise(kASErrBadParm);
      const size_t n = name.size();
      // For a TrueType font the horizontal CMap is looked up in place of the vertical one:
      // "UniJIS-UCS2-V" becomes "UniJIS-UCS2-H". The record keeps its own name and wMode.
      if (IsTrueType(font) && n >= 2 && name.compare(n - 2, 2, "-V") == 0) name[n - 1] = 'H';
      if (e->unicodeFlag && IsTrueType(font)) {
        const Tessel_NT_MT::CKVFontDict engine(PDESysFontGetEngineFont(font), false);
        // A TrueType font with a Windows Unicode cmap (3/1) is read through that table directly,
        // with no CMap object. Without one, control falls through to the lookup by name.
        if (pde_kv::HasCmap(engine, 3, 1, -1)) {
          *out = KVEncodingNewFromCmap(3, 1, -1, -1);
          // The 3/10 table in format 12 also reaches characters above U+FFFF, so it replaces the
          // 3/1 choice when the font has both.
          if (pde_kv::HasCmap(engine, 3, 10, 12)) *out = KVEncodingNewFromCmap(3, 10, 12, -1);
          return;
        }
      }
      CKVObjectRef cmap(PDESysFontGetFontSet().FindCMap(name.c_str()), true);
      // A CMap the font set does not know leaves the holder empty without a raise, so callers have
      // to test it.
      if (cmap.IsSet())
        *out = KVEncodingNewInstance(cmap, true, nullptr, false, -1, -1, -1, -1, false);
      return;
    }
    case kPDESysEncodingCodePage: {
      if (!font) ASRaise(kASErrBadParm);
      const Tessel_NT_MT::CKVFontDict engine(PDESysFontGetEngineFont(font), false);
      // The page must be one the font itself lists; otherwise the call raises instead of making an
      // encoding for it.
      if (!pde_kv::ListsCodePage(engine, e->codePage)) ASRaise(kASErrBadParm);
      *out = CKVObjectRef(KVEncodingNewFromCodePage(e->codePage), true);
      return;
    }
    default:
      return;
  }
}

void PDESysEncodingReleaseEngineEncoding(PDESysEncoding encoding, CKVObjectRef* engineEncoding) {
  PDESysEncoding e = Checked(encoding);
  // The count stops at 0, so an extra release does not take it below.
  if (e->useCount > 0) --e->useCount;
  if (engineEncoding) engineEncoding->Reset();
}
