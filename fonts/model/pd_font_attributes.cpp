/*
 * Builds a style description of a font by layering sources, each able to replace what the earlier
 * ones gave: the analyzed font name with the record's flags, then the engine font of a system
 * font, then the document font's descriptor. The result is gathered in a local record and copied
 * out at the end, within the size the caller set. Fonts of the editing layer are reached only
 * through a process-wide table of procedures, which must be filled before attributes are asked
 * for, since its default entries raise for records and dictionaries. Smaller queries for family
 * name and style go to the engine font directly.
 */
#include "fonts/model/pd_font_attributes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "cos/cos.h"
#include "fonts/model/engine/engine_queries.h"
#include "fonts/model/engine/host_fonts.h"
#include "fonts/model/pd_font.h"
#include "fonts/model/pd_font_engine.h"
#include "fonts/model/pd_font_name_analyze.h"
#include "fonts/model/pd_font_names.h"
#include "fonts/model/pd_text_convert.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/core/as_proc_slots.h"
#include "support/core/as_strings.h"

using Tessel_NT_MT::CKVFontDict;

namespace {

// Descriptor flag bits and the parser's name flags the family class and style read.
constexpr ASUns32 kFixedPitch = 0x1, kSerif = 0x2, kScript = 0x8, kItalic = 0x40,
                  kSmallCap = 0x20000;
// kNameItalics covers three bits, and one of them is enough to count as italic.
constexpr ASUns32 kNameItalics = 0x7, kNameMonospace = 0x40, kNameSymbolic = 0x100,
                  kNameScript = 0x200, kNameSmallCaps = 0x400, kNameSerif = 0x4000;

// Ordered by stretch value less one, so the default value 5 picks "Normal". The same table decides
// which FontStretch names a descriptor may set.
constexpr const char* kStretchNames[] = {"UltraCondensed", "ExtraCondensed", "Condensed",
                                         "SemiCondensed",  "Normal",         "SemiExpanded",
                                         "Expanded",       "ExtraExpanded",  "UltraExpanded"};

ASAtom Atom(const char* text) { return ASAtomFromString(text); }

// The seven predefined CJK fonts map to their writing scripts.
constexpr ASInt32 kCJKBaseScripts[] = {1, 1, 2, 2, 25, 3, 3};

// Fills the record from the name and the record's flags; either source alone is enough to set a
// trait. A Type0 font reports its CID font type as subtype instead of "Type0".
void FromName(PDFontAttributes& attrs, ASAtom nameAtom, const PDEFontAttrsRec& record) {
  const char* name = ASAtomGetString(nameAtom);
  if (!name) name = "";
  char stripped[128];
  // The tag is removed before the analysis so that its six letters do not end up in the family
  // name.
  if (PDFontStripSubsetTag(name, sizeof stripped, stripped)) name = stripped;
  std::vector<char> spaced(1024), family(1024);
  // Normal stretch and regular weight stand unless the analysis finds something else in the name.
  ASInt32 stretch = 5, weight = 400;
  ASUns32 nameFlags = 0;
  PDFontNameAnalyze(name, spaced.data(), spaced.size(), family.data(), family.size(), &stretch,
                    &weight, &nameFlags);
  attrs.weight = weight;
  attrs.subtype = record.type == Atom("Type0") ? record.cidFontType : record.type;
  attrs.familyName = Atom(spaced.data());
  attrs.baseFamilyName = Atom(family.data());

  const ASUns32 flags = record.flags;
  // The order sets the priority: a symbolic name beats script, script beats serif, and sans-serif
  // is what remains.
  if (nameFlags & kNameSymbolic)
    attrs.familyClass = Atom("Symbol");
  else if ((flags & kScript) || (nameFlags & kNameScript))
    attrs.familyClass = Atom("cursive");
  else if ((flags & kSerif) || (nameFlags & kNameSerif))
    attrs.familyClass = Atom("serif");
  else
    attrs.familyClass = Atom("sans-serif");
  // Runs after the choice above because fixed pitch replaces whichever class was picked, Symbol
  // included.
  if ((flags & kFixedPitch) || (nameFlags & kNameMonospace)) {
    attrs.pitch = 1;
    attrs.familyClass = Atom("monospace");
  } else {
    attrs.pitch = 2;
  }
  attrs.italic = ((flags & kItalic) || (nameFlags & kNameItalics)) ? 1 : 0;
  attrs.smallCaps = ((flags & kSmallCap) || (nameFlags & kNameSmallCaps)) ? 1 : 0;
  if (stretch >= 1 && stretch <= 9) attrs.stretch = Atom(kStretchNames[stretch - 1]);
}

ASAtom NameOf(const PDEFontAttrsRec& record) {
  return record.name != ASAtomNull ? record.name : record.psName;
}

// A null font or a missing handle gives an unset dictionary, which callers must test with IsSet
// before use.
CKVFontDict EngineFontOf(PDESysFont font) {
  KVObject handle = font ? PDFontEditing().sysFontGetEngineFont(font) : nullptr;
  return handle ? CKVFontDict(handle, false) : CKVFontDict();
}

void AddEngineAttributes(PDFontAttributes& attrs, PDESysFont font) {
  const CKVFontDict engine = EngineFontOf(font);
  if (!engine.IsSet()) return;
  // The host record starts with the current values, so a field that HostFontFillAttributes leaves
  // alone comes back unchanged.
  HostFontAttributes host{attrs.weight, 0, static_cast<ASUns8>(attrs.italic), attrs.script,
                          attrs.familyClass, attrs.familyName};
  HostFontFillAttributes(engine, &host);
  attrs.weight = host.weight;
  attrs.italic = host.italic;
  attrs.script = host.script;
  attrs.familyClass = host.genericFamily;
  attrs.familyName = host.family;
}

// Replaces family, stretch and weight with the descriptor's entries where these are present and of
// a usable type; other fields keep their values.
void ApplyDescriptor(PDFontAttributes& attrs, PDFont font) {
  PDFont described = font;
  // A Type0 font is described by its descendant. PDFontGetFirstDescendant raises if there is none,
  // so the null test below covers only an empty entry.
  if (PDFontGetSubtype(font) == Atom("Type0")) described = PDFontGetFirstDescendant(font);
  if (!described) return;
  const CosObj descriptor = PDFontGetDescriptor(described);
  if (CosObjGetType(descriptor) != CosDict) return;

  const CosObj family = CosDictGet(descriptor, Atom("FontFamily"));
  if (CosObjGetType(family) == CosName) {
    attrs.familyName = attrs.baseFamilyName = CosNameValue(family);
  } else if (CosObjGetType(family) == CosString) {
    ASInt32 length = 0;
    const char* bytes = CosStringValue(family, &length);
    ASText text = ASTextFromPDFText(bytes, length);
    char* utf8 = static_cast<char*>(ASTextGetUnicodeCopy(text, kUTF8));
    ASTextDestroy(text);
    // If the conversion gives nothing, the family names found earlier stay. The UTF-8 copy belongs
    // to this function and is freed once the atom is made.
    if (utf8) attrs.familyName = attrs.baseFamilyName = Atom(utf8);
    ASFree(utf8);
  }

  const CosObj stretch = CosDictGet(descriptor, Atom("FontStretch"));
  if (CosObjGetType(stretch) == CosName) {
    const ASAtom value = CosNameValue(stretch);
    // A name outside the nine leaves the null atom, whereas an entry that is missing or not a name
    // keeps the earlier stretch.
    attrs.stretch = ASAtomNull;
    for (const char* name : kStretchNames)
      if (value == Atom(name)) attrs.stretch = value;
  }

  const CosObj weight = CosDictGet(descriptor, Atom("FontWeight"));
  const CosType kind = CosObjGetType(weight);
  if (kind == CosInteger || kind == CosReal) {
    const double number = kind == CosInteger ? CosIntegerValue(weight) : CosFloatValue(weight);
    // Negative weights count as large.
    const double clamped = number < 0 ? 900.0 : std::clamp(std::trunc(number), 100.0, 900.0);
    // Rounds down to whole hundreds after the clamp: 650.7 becomes 650 and then 600, 50 becomes
    // 100, and 1200 becomes 900.
    attrs.weight = static_cast<ASInt32>(clamped) / 100 * 100;
  }
}

// The caller's size limits the copy, so a size of 24 receives the fields up to stretch, and bytes
// beyond the full record are zeroed. Size is saved first and written back last because both the
// clear and the copy overwrite it.
void CopyOut(const PDFontAttributes& attrs, PDFontAttributes* out) {
  if (!out) return;
  const ASUns32 size = out->size;
  std::memset(out, 0, size);
  std::memcpy(out, &attrs, std::min<size_t>(size, sizeof attrs));
  out->size = size;
}

// Base-14 indices 0 to 11 give script 0; higher ones go on to the CJK table and end at -1 if they
// are not found there.
ASInt32 ScriptFromName(ASAtom name) {
  const ASInt32 latin = FontNameBase14Index(name);
  if (latin >= 0 && latin <= 11) return 0;
  const ASInt32 cjk = FontNameCJKBaseIndex(name);
  if (cjk >= 0 && cjk < 7) return kCJKBaseScripts[cjk];
  return -1;
}

PDFont DocumentFont(CosObj dict) {
  return CosObjGetType(dict) == CosDict ? PDFontFromCosObj(dict) : nullptr;
}

// A UTF-16 name of the engine, terminated; empty when it gives none.
std::vector<ASUns16> EngineName(const CKVFontDict& font,
                                bool (CKVFontDict::*get)(char*, int32_t, uint8_t) const) {
  // The engine is offered 510 of the 512 bytes, so the last unit stays zero as terminator. On
  // failure one zero unit remains, which lets callers test the first unit without checking the
  // size.
  std::vector<ASUns16> units(256, 0);
  if (!(font.*get)(reinterpret_cast<char*>(units.data()),
                   static_cast<int32_t>(units.size() * 2 - 2), 0))
    units.assign(1, 0);
  return units;
}

}  // namespace

// "ABCDEF+Arial" gives "Arial"; a '-' works like the '+'. The length test makes the seventh
// character readable. A null out only asks whether a tag is there. Since out is cleared before the
// copy, it must not overlap name.
ASBool PDFontStripSubsetTag(const char* name, ASSize size, char* out) {
  if (!name || std::strlen(name) <= 6) return false;
  for (int i = 0; i < 6; ++i)
    if (name[i] < 'A' || name[i] > 'Z') return false;
  if (name[6] != '+' && name[6] != '-') return false;
  if (out && size > 0) {
    std::memset(out, 0, size);
    ASStrLCopy(out, name + 7, size);
  }
  return true;
}

void PDEFontGetAttributes(PDEFont font, PDFontAttributes* out, ASBool useSystemFont) {
  PDFontAttributes attrs{};
  PDEFontAttrsRec record{};
  PDFontEditing().fontGetAttrRecord(font, &record, sizeof record);
  const ASAtom name = NameOf(record);
  FromName(attrs, name, record);

  const CosObj dict = PDFontEditing().fontGetCosObj(font);
  PDFont pdFont = DocumentFont(dict);
  attrs.script = pdFont ? PDFontFindScript(pdFont) : -1;
  // The font name is consulted only when the document font is absent or yields no script.
  if (attrs.script == -1) attrs.script = ScriptFromName(name);

  if (useSystemFont) {
    // The kinds are tried in this order and the first system font found ends the search, even if
    // it has no engine font to add anything.
    for (ASInt32 kind : {7, 3, 1, 0}) {
      if (PDESysFont system = PDFontEditing().fontGetSysFont(font, kind)) {
        AddEngineAttributes(attrs, system);
        break;
      }
    }
  }
  // Applied last so that the descriptor wins over both the name and the engine font.
  if (pdFont) ApplyDescriptor(attrs, pdFont);
  CopyOut(attrs, out);
}

void PDEFontGetAttributesNoSysFont(PDEFont font, PDFontAttributes* out) {
  PDEFontGetAttributes(font, out, 0);
}

void PDESysFontGetAttributes(PDESysFont font, PDFontAttributes* out) {
  PDFontAttributes attrs{};
  PDEFontAttrsRec record{};
  PDFontEditing().sysFontGetAttrRecord(font, &record, sizeof record);
  FromName(attrs, NameOf(record), record);
  // There is no document font to ask here, so the script stays unknown unless the engine font
  // supplies one.
  attrs.script = -1;
  AddEngineAttributes(attrs, font);
  CopyOut(attrs, out);
}

// Tries the engine's family name, then its PostScript name, then its full name, and stops at the
// first that is not empty. Without an engine font, or when all three are empty, the family is
// analyzed out of the record's name.
ASAtom PDESysFontGetFamilyNameAtom(PDESysFont font) {
  const CKVFontDict engine = EngineFontOf(font);
  if (engine.IsSet()) {
    const std::vector<ASUns16> family = EngineName(engine, &CKVFontDict::GetFamilyName);
    if (family[0]) return HostFontFaceNameAtom(family.data());
    const std::string postScript = font_engine::Name(engine);
    if (!postScript.empty()) return Atom(postScript.c_str());
    const std::vector<ASUns16> full = EngineName(engine, &CKVFontDict::GetFullName);
    if (full[0]) return HostFontFaceNameAtom(full.data());
  }
  PDEFontAttrsRec record{};
  PDFontEditing().sysFontGetAttrRecord(font, &record, sizeof record);
  const char* name = ASAtomGetString(NameOf(record));
  std::vector<char> spaced(1024);
  PDFontNameAnalyze(name ? name : "", spaced.data(), spaced.size(), nullptr, 0, nullptr, nullptr,
                    nullptr);
  return Atom(spaced.data());
}

// The text is emptied first, so a font without an engine font or family name leaves it empty
// rather than with its old content.
void PDESysFontGetNameText(PDESysFont font, ASText text) {
  ASTextMakeEmpty(text);
  const CKVFontDict engine = EngineFontOf(font);
  if (!engine.IsSet()) return;
  const std::vector<ASUns16> name = EngineName(engine, &CKVFontDict::GetFamilyName);
  if (name[0]) ASTextSetUnicode(text, name.data(), kUTF16HostEndian);
}

// The engine numbers two of the styles the other way round, so its 1 becomes 2 and its 2 becomes
// 1. No engine font counts as regular.
ASInt32 PDESysFontGetStyleCode(PDESysFont font) {
  const CKVFontDict engine = EngineFontOf(font);
  if (!engine.IsSet()) return 0;
  switch (font_engine::Style(engine)) {
    case 1: return 2;
    case 2: return 1;
    case 3: return 3;
    default: return 0;
  }
}

namespace {

// Stands in for unfilled slots. Records and dictionaries have no neutral answer and raise, while a
// null system font or engine font is a result the callers here already handle.
const PDFontEditingProcs kNoEditing = {
    [](PDEFont, PDEFontAttrsRec*, ASUns32) { ASRaise(kASErrGeneral); },
    [](PDESysFont, PDEFontAttrsRec*, ASUns32) { ASRaise(kASErrGeneral); },
    [](PDEFont) -> CosObj { ASRaise(kASErrGeneral); },
    [](PDEFont, ASInt32) -> PDESysFont { return nullptr; },
    [](PDESysFont) -> KVObject { return nullptr; },
};

// Allocated once and not deleted, so the table stays usable while static objects are destroyed at
// exit.
ASProcSlots<PDFontEditingProcs>& EditingSlots() {
  static auto* slots = new ASProcSlots<PDFontEditingProcs>(&kNoEditing);  // lives for the process
  return *slots;
}

}  // namespace

void PDFontSetEditingProcs(const PDFontEditingProcs* procs) {
  EditingSlots().Set(procs, [](PDFontEditingProcs& t, const PDFontEditingProcs& n) {
    // Each slot is filled on its own and the results are joined with |=, which does not
    // short-circuit; with || the first filled slot would keep the rest from being set.
    bool filled = ASFillSlot(t.fontGetAttrRecord, n.fontGetAttrRecord);
    filled |= ASFillSlot(t.sysFontGetAttrRecord, n.sysFontGetAttrRecord);
    filled |= ASFillSlot(t.fontGetCosObj, n.fontGetCosObj);
    filled |= ASFillSlot(t.fontGetSysFont, n.fontGetSysFont);
    filled |= ASFillSlot(t.sysFontGetEngineFont, n.sysFontGetEngineFont);
    return filled;
  });
}

const PDFontEditingProcs& PDFontEditing() { return EditingSlots().Get(); }
