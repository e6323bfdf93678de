// The catalogue of installed fonts: built from the thread's system font set on first use, with
// every name a font is to be found under registered up front (PostScript name, family and style,
// full and native names, aliases, vertical variants), then answered by hashing.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "editing/fonts/pde_kv_adaptors.h"
#include "editing/fonts/pde_sys_font_catalogue.h"
#include "editing/fonts/pde_sys_font_list.h"
#include "editing/pde_doc_records.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "support/core/as_containers.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

using Tessel_NT_MT::CKVFontDict;

namespace {

constexpr ASUns16 kBuckets = 523;
constexpr ASAtom kNoAtom = static_cast<ASAtom>(-1);

// Rows with fewer than six aliases leave the rest null, and AddAliases skips those. The key must
// equal the PostScript name exactly, case included, while the aliases pass through NameAtomOf
// before they are registered.
struct AliasRow {
  const char* postScriptName;
  const char* aliases[6];
};

// Spelt as the catalogue must find them, family names included.
const AliasRow kAliases[] = {
    {"TimesNewRomanPSMT", {"Times-Roman", "TimesNewRoman", "TimesNewRomanPS"}},
    {"TimesNewRomanPS-BoldMT",
     {"Times-Bold", "TimesNewRoman,Bold", "TimesNewRomanPS-Bold", "TimesNewRoman-Bold"}},
    {"TimesNewRomanPS-ItalicMT",
     {"Times-Italic", "TimesNewRoman,Italic", "TimesNewRomanPS-Italic", "TimesNewRoman-Italic"}},
    {"TimesNewRomanPS-BoldItalicMT",
     {"Times-BoldItalic", "TimesNewRoman,BoldItalic", "TimesNewRomanPS-BoldItalic",
      "TimesNewRoman-BoldItalic"}},
    {"ArialMT", {"Helvetica", "Arial"}},
    {"Arial-BoldMT", {"Helvetica-Bold", "Arial,Bold", "Arial-Bold", "Helvetica,Bold"}},
    {"Arial-ItalicMT",
     {"Helvetica-Oblique", "Arial,Italic", "Arial-Italic", "Helvetica,Italic", "Helvetica-Italic"}},
    {"Arial-BoldItalicMT",
     {"Helvetica-BoldOblique", "Arial,BoldItalic", "Arial-BoldItalic", "Helvetica,BoldItalic",
      "Helvetica-BoldItalic"}},
    {"Quillmono", {"Courier", "CourierNew", "CourierNewPSMT"}},
    {"Quillmono-Bold",
     {"Courier-Bold", "CourierNew,Bold", "Courier,Bold", "CourierNewPS-BoldMT", "CourierNew-Bold"}},
    {"Quillmono-Oblique",
     {"Courier-Oblique", "CourierNew,Italic", "Courier,Italic", "CourierNewPS-ItalicMT",
      "CourierNew-Italic"}},
    {"Quillmono-BoldOblique",
     {"Courier-BoldOblique", "CourierNew,BoldItalic", "Courier,BoldItalic",
      "CourierNewPS-BoldItalicMT", "CourierNew-BoldItalic"}},
    {"Symbol", {}},
    {"ZapfDingbats", {}},
};

// WithoutCMapStem tries these in order, and the first one standing between hyphens decides where
// the name is cut.
const char* const kCMapStems[] = {"Identity", "90ms-RKSJ", "90pv-RKSJ", "83pv-RKSJ", "KSCms-UHC",
                                  "KSCpc-EUC", "GBK-EUC",  "GBpc-EUC",  "ETen-B5",   "B5pc"};

// The order in which LookupKey tries the kinds when the caller accepts any. Type 1 comes first,
// and aliases are registered under that kind, so an alias wins over a TrueType font of the same
// name.
const ASInt32 kAnyKindOrder[] = {kPDESysFontType1,    kPDESysFontMultipleMaster,
                                 kPDESysFontTrueType, kPDESysFontCID,
                                 kPDESysFontOther,    kPDESysFontComposite};

PDESysFontKey Key(ASAtom name, ASInt32 vertical, ASInt32 kind) {
  PDESysFontKey key;
  // Clearing the whole key first leaves no byte undefined, whatever the three assignments below do
  // not cover.
  std::memset(&key, 0, sizeof key);
  key.name = name;
  key.vertical = vertical;
  key.kind = kind;
  return key;
}

// Values follow the 12-byte keys unaligned: they are copied out.
PDESysFont Stored(const void* value) {
  PDESysFont font = nullptr;
  if (value) std::memcpy(&font, value, sizeof font);
  return font;
}

// A table that does not exist finds nothing, so callers need not test for one.
PDESysFont Find(ASHashTable* table, const PDESysFontKey& key) {
  return table ? Stored(ASHashTableFind(table, &key)) : nullptr;
}

// Decides two things in ListFont: whether a font of kind Other is listed at all, and whether a
// font gets a second, vertical entry.
bool IsCJKScript(ASInt32 script) { return script == 1 || script == 2 || script == 3 || script == 25; }

bool Is(const char* text, const char* word) { return strcasecmp(text, word) == 0; }

// Drops one leading "@" and removes spaces: the character after a space is copied unexamined,
// and a space at the very end ends the name.
void StripName(char* name) {
  // The text is rewritten in place; the output never gets ahead of the input because characters
  // are only dropped. "@Foo Bar" becomes "FooBar".
  const char* in = name;
  if (*in == '@') ++in;
  char* out = name;
  while (*in) {
    if (*in == ' ') {
      ++in;
      // After a final space the input already stands on the terminator; copying it would carry the
      // loop past the end of the string.
      if (!*in) break;
    }
    *out++ = *in++;
  }
  *out = 0;
}

// The atom of a name with a style word (null or empty: none); both texts are rewritten in place.
// -1 when the style is a word outside the known ones.
ASAtom NameAtom(char* style, char* name) {
  // Callers depend on the rewritten text: ListFont compares the stripped family with the stripped
  // style, and looks for aliases under the stripped PostScript name.
  StripName(name);
  char buffer[384];
  std::snprintf(buffer, sizeof buffer, "%s", name);
  if (!style || !*style) return ASAtomFromString(buffer);
  StripName(style);
  // Both replacements are one character shorter than the word they replace, so they fit wherever
  // the original did.
  if (Is(style, "Oblique")) std::strcpy(style, "Italic");
  if (Is(style, "BoldOblique")) std::strcpy(style, "BoldItalic");
  if (Is(style, "REGULAR") || Is(style, "ROMAN") || Is(style, "NORMAL") || Is(style, "PLAIN")) {
    // Emptying the style tells the caller that this is a plain face: ListFont then sees no bold or
    // italic and goes on to register the full and native names.
    style[0] = 0;
    return ASAtomFromString(buffer);
  }
  if (!Is(style, "BOLD") && !Is(style, "ITALIC") && !Is(style, "BOLDITALIC")) return kNoAtom;
  const size_t used = std::strlen(buffer);
  // Family "Arial" with style "Bold" gives "Arial,Bold", the comma form also used in the alias
  // table. The style keeps its own letter case, since only the comparisons above ignore case.
  std::snprintf(buffer + used, sizeof buffer - used, ",%s", style);
  return ASAtomFromString(buffer);
}

// Works on a copy, because NameAtom rewrites its argument and ListFont needs the full and native
// names a second time for the vertical font.
ASAtom NameAtomOf(const char* text) {
  char copy[384];
  std::snprintf(copy, sizeof copy, "%s", text);
  return NameAtom(nullptr, copy);
}

PDESysFontList* List() { return PDESysFontListOfThread(); }

// Registers a name for a font; the first font under a key keeps it.
void AddName(PDESysFontList* list, ASAtom name, PDESysFont font, ASInt32 kind) {
  // A name that yielded no atom is dropped here. The writing direction comes from the font but the
  // kind from the caller, so a name can be filed under a kind the font does not have, as aliases
  // are.
  if (name == kNoAtom) return;
  const PDESysFontKey key = Key(name, font->vertical, kind);
  if (Find(list->names, key)) return;
  ASHashTableAdd(list->names, &key, &font);
}

void AddAliases(PDESysFontList* list, PDESysFont font, const char* postScriptName) {
  for (const AliasRow& row : kAliases) {
    if (std::strcmp(row.postScriptName, postScriptName) != 0) continue;
    // Aliases go under Type 1 whatever the font's real kind. A request for any kind therefore
    // meets them on its first try, while a request limited to TrueType does not see them.
    for (const char* alias : row.aliases)
      if (alias) AddName(list, NameAtomOf(alias), font, kPDESysFontType1);
  }
}

// A new listed font under (name, vertical, kind); null when the key is taken.
PDESysFont AddNew(ASHashTable* table, ASAtom name, const CKVFontDict& engine, ASInt32 kind,
                  ASInt16 vertical) {
  // Name, direction and kind together identify a listed font, so a Type 1 and a TrueType font of
  // one name can both be listed.
  const PDESysFontKey key = Key(name, vertical, kind);
  if (Find(table, key)) return nullptr;
  PDESysFont font = PDESysFontNew(engine.Get(), name, kind, vertical);
  try {
    ASHashTableAdd(table, &key, &font);
  } catch (...) {
    // The table did not take the font, so its single reference is still held here and must be
    // given up before the error travels on.
    PDEObjectDestroy(&font->header);
    throw;
  }
  return font;
}

// Makes one horizontal font under the normalised PostScript name, files further names that lead to
// the same object, and for CJK scripts repeats this with a second object for vertical writing.
void ListFont(PDESysFontList* list, const CKVFontDict& engine) {
  const ASInt32 kind = PDESysFontKindOfEngineFont(engine);
  // Values between the composite kind and 55 have no constant here, and such fonts stay out of the
  // catalogue.
  if (kind >= 5 && kind <= 54) return;
  const ASInt32 script = pde_kv::WritingScript(engine);
  if (kind == kPDESysFontOther && !(pde_kv::HasOutlines(engine) && IsCJKScript(script))) return;
  char postScript[256];
  if (!KVFontDictCopyFontName(engine, postScript, sizeof postScript) || !postScript[0]) return;
  char normalised[256];
  // NameAtom changes its input, and the untouched PostScript name is still needed below for
  // comparison with the full and native names.
  std::memcpy(normalised, postScript, sizeof normalised);
  const ASAtom name = NameAtom(nullptr, normalised);
  PDESysFont font = AddNew(list->horizontal, name, engine, kind, 0);
  // A second engine font with the same name and kind adds nothing, not even its family or full
  // name.
  if (!font) return;
  // Only Type 1 fonts get their aliases now. The other kinds wait for AddAliasesForAll, so that
  // names and aliases of Type 1 fonts take the shared keys first.
  if (kind == kPDESysFontType1) AddAliases(list, font, normalised);
  AddName(list, name, font, kind);

  char family[256], style[128], full[256], native[256];
  ASAtom familyStyle = kNoAtom;
  bool fullRead = false, nativeRead = false, styled = false;
  if (KVFontDictCopyFamilyName(engine, family, sizeof family) &&
      KVFontDictCopyStyleName(engine, style, sizeof style)) {
    familyStyle = NameAtom(style, family);
    const size_t familyLength = std::strlen(family), styleLength = std::strlen(style);
    // Some families already carry the weight: "Foo Bold" with style "Bold" would become
    // "FooBold,Bold", so the combined name is given up. The length test makes sure something
    // precedes the four letters and keeps the pointer inside the string.
    if (Is(style, "Bold") && familyLength > 4 &&
        strcasecmp(family + familyLength - styleLength, style) == 0)
      familyStyle = kNoAtom;
    if (familyStyle != kNoAtom) {
      AddName(list, familyStyle, font, kind);
      // The family form, such as "Arial,Bold", replaces the base name of TrueType fonts. The
      // lookup key uses the name field, which stays as it was.
      if (kind == kPDESysFontTrueType) font->baseName = familyStyle;
    }
    // Tested on the style as NameAtom left it, so "Bold Oblique" counts as "BoldItalic". It holds
    // even where the combined name was given up above; such a font is then found by its PostScript
    // name and aliases alone.
    styled = Is(style, "Bold") || Is(style, "Italic") || Is(style, "BoldItalic");
  }
  // Plain faces and those with an unknown style word, such as "Condensed", are also filed under
  // their full and native names. For the latter NameAtom gave no atom, so these names are their
  // only further ones.
  if (!styled) {
    fullRead = KVFontDictCopyFullName(engine, full, sizeof full);
    if (fullRead && std::strcmp(full, postScript) != 0) AddName(list, NameAtomOf(full), font, kind);
    nativeRead = PDESysFontGetNativeName(engine, native, sizeof native);
    if (nativeRead && std::strcmp(native, postScript) != 0)
      AddName(list, NameAtomOf(native), font, kind);
  }
  if (!IsCJKScript(script)) return;
  // The vertical variant shares the engine font but is an object of its own, in its own table and
  // with direction 1 in its keys, so it never competes with the horizontal names.
  PDESysFont vertical = AddNew(list->vertical, name, engine, kind, 1);
  if (!vertical) return;
  AddName(list, name, vertical, kind);
  // The flags guard the buffers: full and native are filled only in the branch for unstyled faces.
  // Names equal to the PostScript name need no test, as AddName ignores a key that is taken.
  if (fullRead) AddName(list, NameAtomOf(full), vertical, kind);
  if (familyStyle != kNoAtom) {
    AddName(list, familyStyle, vertical, kind);
    if (kind == kPDESysFontTrueType) vertical->baseName = familyStyle;
  }
  if (nativeRead) AddName(list, NameAtomOf(native), vertical, kind);
}

PDESysFont LookupKey(PDESysFontList* list, ASHashTable* table, PDESysFontKey key);

// Must run after the last font is listed: it searches the finished names for each row's font and
// gives aliases only to kinds that ListFont passed over. Keys already taken stay with their first
// font.
void AddAliasesForAll(PDESysFontList* list) {
  for (const AliasRow& row : kAliases) {
    PDESysFont font =
        LookupKey(list, list->names, Key(ASAtomFromString(row.postScriptName), 0, kPDESysFontAnyKind));
    if (font && font->kind != kPDESysFontType1) AddAliases(list, font, row.postScriptName);
  }
}

// Without the engine's procedures or a family list the count is 0, and the loop in Build does not
// run.
ASInt32 FamilyCount(const CKVObjectRef& families) {
  int32_t count = 0;
  TesselProcs procs = GetKVFamilyListProcs();
  if (!procs || !families.IsSet()) return 0;
  if (TesselErr error = TesselSlot<KVFamilyListGetNumFamsProc>(
          procs, KVFamilyListSlot::GetNumFamilies)(families.Get(), &count))
    TesselErrorNote(error);
  return count;
}

ASInt32 FontCount(const CKVFamily& family) {
  int32_t count = 0;
  TesselProcs procs = GetKVFamilyProcs();
  if (!procs || !family.IsSet()) return 0;
  if (TesselErr error =
          TesselSlot<KVFamilyGetNumFontsProc>(procs, KVFamilySlot::GetNumFonts)(family.Get(), &count))
    TesselErrorNote(error);
  return count;
}

void DestroyTables(PDESysFontList* list) {
  // The names table only points at fonts that the other two tables own, so it goes before they are
  // destroyed.
  ASHashTableDestroy(list->names);
  list->names = nullptr;
  for (ASHashTable** table : {&list->horizontal, &list->vertical}) {
    if (!*table) continue;
    ASHashTableEnum(
        *table,
        [](void*, void*, void* value) -> ASInt32 {
          // Gives up the table's reference. Callers raise the rebuilding flag first, since the
          // destroy method would otherwise keep a font that is still listed.
          PDEObjectDestroy(&Stored(value)->header);
          return 1;
        },
        nullptr);
    ASHashTableDestroy(*table);
    *table = nullptr;
  }
}

void Build(PDESysFontList* list) {
  // The flag has two effects: Ensure does not start a second build from inside this one, and fonts
  // destroyed meanwhile are really released instead of being kept as listed.
  list->rebuilding = 1;
  try {
    list->horizontal = ASHashTableNew(kBuckets, sizeof(PDESysFontKey), sizeof(PDESysFont), nullptr,
                                      nullptr);
    list->vertical = ASHashTableNew(kBuckets, sizeof(PDESysFontKey), sizeof(PDESysFont), nullptr,
                                    nullptr);
    list->names = ASHashTableNew(kBuckets, sizeof(PDESysFontKey), sizeof(PDESysFont), nullptr,
                                 nullptr);
    const CKVFontSet& set = PDESysFontGetFontSet();
    // Without a font set the tables remain, but empty. Ensure then takes the catalogue as built,
    // and it stays empty until PDESysFontListDestroy removes it.
    if (set.IsSet() && GetKVFontDictProcs()) {
      list->enumerating = 1;
      const CKVObjectRef families = KVFamilyListNew(set, 0);
      const ASInt32 count = FamilyCount(families);
      for (ASInt32 i = 0; i < count; ++i) {
        const CKVFamily family = KVFamilyListGetNth(families, i);
        const ASInt32 fonts = FontCount(family);
        for (ASInt32 j = 0; j < fonts; ++j) {
          const CKVFontDict font = family.GetNthFont(j);
          if (font.IsSet()) ListFont(list, font);
        }
      }
      AddAliasesForAll(list);
      list->enumerating = 0;
    }
  } catch (...) {
    // A half-made catalogue goes, so that the next use starts over.
    list->enumerating = 0;
    list->rebuilding = 1;
    DestroyTables(list);
    list->rebuilding = 0;
    throw;
  }
  list->rebuilding = 0;
}

// The horizontal table doubles as the mark of a built catalogue. A call made while building gets
// the list as far as it has come, or null before that table exists.
PDESysFontList* Ensure() {
  PDESysFontList* list = List();
  if (list && !list->horizontal && !list->rebuilding) Build(list);
  return list && list->horizontal ? list : nullptr;
}

// The any-kind value is a request and not a stored kind, so it is replaced by each real kind in
// turn. The key is passed by value, which leaves the caller's copy unchanged.
PDESysFont LookupKey(PDESysFontList* list, ASHashTable* table, PDESysFontKey key) {
  if (!list || !table) return nullptr;
  if (key.kind != kPDESysFontAnyKind) return Find(table, key);
  for (ASInt32 kind : kAnyKindOrder) {
    key.kind = kind;
    if (PDESysFont found = Find(table, key)) return found;
  }
  return nullptr;
}

// The part before the first "_" of a multiple-master instance name, else the whole name.
std::string BaseOfInstanceName(const std::string& name) {
  // The accepted form is a number, "_", letters, "_", a second number, then only letters, digits
  // and underscores. "Foo_400_wt_600_wd" gives "Foo"; a name that departs from the form anywhere
  // is returned whole.
  const size_t underscore = name.find('_');
  if (underscore == std::string::npos) return name;
  const char* p = name.c_str() + underscore + 1;
  auto digits = [&](bool nonZero) {
    const char* start = p;
    bool any = false;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) any = any || *p != '0';
    return p != start && (!nonZero || any);
  };
  // The first number needs at least one digit other than 0; the second may be all zeros.
  if (!digits(true)) return name;
  if (*p == '_') {
    const char* q = p + 1;
    while (std::isalpha(static_cast<unsigned char>(*q))) ++q;
    // Steps over the letters between the numbers: with "_wt_600" ahead, p moves to the 6.
    if (*q == '_' && q > p + 1) p = q + 1;
  }
  if (!digits(false)) return name;
  for (; *p; ++p)
    if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_') return name;
  return name.substr(0, underscore);
}

PDESysFont LookupName(PDESysFontList* list, const std::string& name, ASInt32 vertical,
                      ASInt32 kind) {
  return LookupKey(list, list->names,
                   Key(ASAtomFromString(BaseOfInstanceName(name).c_str()), vertical, kind));
}

// The name without a CMap suffix ("-90ms-RKSJ-H" and the like), or empty when it has none.
std::string WithoutCMapStem(const std::string& name) {
  for (const char* stem : kCMapStems) {
    const size_t at = name.find(stem);
    if (at == std::string::npos) continue;
    // At least two characters must stand before the hyphen, and another hyphen must follow the
    // stem. In "Foo-90ms-RKSJ-H" the stem is at 4, the cut falls at 3, and "Foo" remains.
    if (at < 3 || name[at - 1] != '-' || name.compare(at + std::strlen(stem), 1, "-") != 0) continue;
    // Takes further hyphens away too, so "Foo--90ms-RKSJ-H" also gives "Foo".
    size_t cut = at - 1;
    while (cut > 0 && name[cut - 1] == '-') --cut;
    return name.substr(0, cut);
  }
  return "";
}

// A missing or unlisted subtype widens the search to any kind instead of failing it.
ASInt32 KindOfSubtype(ASAtom subtype) {
  const char* text = subtype == kNoAtom ? nullptr : ASAtomGetString(subtype);
  if (!text) return kPDESysFontAnyKind;
  if (!std::strcmp(text, "Type1")) return kPDESysFontType1;
  if (!std::strcmp(text, "MMType1")) return kPDESysFontMultipleMaster;
  if (!std::strcmp(text, "TrueType")) return kPDESysFontTrueType;
  if (!std::strcmp(text, "ComposedFont")) return kPDESysFontComposite;
  return kPDESysFontAnyKind;
}

}  // namespace

// ---- The catalogue's side of the font objects ----

ASBool PDESysFontListHolds(PDESysFontList* list, PDESysFont font) {
  ASHashTable* table = font->vertical ? list->vertical : list->horizontal;
  // Compares the pointer as well as the key: a separate font object with the same name, direction
  // and kind does not count as listed. Name, direction and kind must not change once a font is
  // listed, or it would no longer be found here.
  return table && Find(table, Key(font->name, font->vertical, font->kind)) == font;
}

void PDESysFontListDestroy() {
  PDESysFontList* list = List();
  if (!list || !list->horizontal) return;
  list->rebuilding = 1;
  // The error is held back so that the flag can be cleared first; left at 1, it would stop Ensure
  // from ever building again. After a normal end the next use builds a new catalogue.
  const ASErrorCode code = ASCatchToCode([&] { DestroyTables(list); });
  list->rebuilding = 0;
  if (code) ASRaise(code);
}

// ---- Finding ----

PDESysFont PDESysFontFindWithDesignVector(const PDEFontAttrsRec* record, ASUns32 size,
                                          ASUns32 flags, ASFixed* vector, ASInt32* count) {
  PDESysFontList* list = Ensure();
  if (!list || !record) return nullptr;
  PDEFontAttrsRec attrs;
  PDECopySized(&attrs, sizeof attrs, record, size);
  // Flag 2 makes the record's subtype count; without it fonts of any kind may answer.
  const ASInt32 kind = (flags & 2) ? KindOfSubtype(attrs.type) : kPDESysFontAnyKind;
  const char* given = attrs.name == kNoAtom ? nullptr : ASAtomGetString(attrs.name);
  if (!given) return nullptr;
  char text[256];
  std::snprintf(text, sizeof text, "%s", given);
  ASInt32 vertical = 0;
  const char* start = text;
  if (*start == '@') vertical = 1, ++start;
  // Skips a subset tag of six characters and "+": "ABCDEF+Arial" is searched as "Arial". The
  // length test demands at least one character after the tag. An "@" is accepted on either side of
  // it.
  if (std::strlen(start) > 7 && start[6] == '+') start += 7;
  if (*start == '@') vertical = 1, ++start;
  char name[256];
  std::snprintf(name, sizeof name, "%s", start);
  StripName(name);
  // With flag 4 the record's writing mode decides alone and overrides an "@" in the name, in both
  // directions.
  if (flags & 4) vertical = attrs.wMode ? 1 : 0;
  PDESysFont found = LookupName(list, name, vertical, kind);
  if (!found) {
    // The shortened name is tried only after the whole one has failed, so a font whose own name
    // contains such a suffix is preferred.
    const std::string cut = WithoutCMapStem(name);
    if (!cut.empty()) found = LookupName(list, cut, vertical, kind);
  }
  if (!found || found->kind != kPDESysFontMultipleMaster) return found;
  // A multiple-master font is not returned without a place for its design vector, so
  // PDESysFontFind, which passes none, gives null for one.
  if (!vector || !count) return nullptr;
  const float* defaults = nullptr;
  ASInt32 length = 0;
  PDESysFontGetDesignVector(found, &defaults, &length, nullptr);
  const CKVFontSet& set = PDESysFontGetFontSet();
  if (!set.IsSet() || !found->engine) return nullptr;
  // Asks with the name as it was given, instance numbers included, whether the engine settles on
  // the same font as the catalogue did.
  const Tessel_NT_MT::CKVFontMatch match = set.FindFontSimple(given, kKVAnyKind);
  if (!match.font.IsSet()) return nullptr;
  // The engine's lookup gives no design vector of its own here: its font's default stands.
  if (match.font.Get() != found->engine) {
    *count = 0;
    return found;
  }
  // Converts to 16.16 fixed point: 400.0 becomes 26214400. The incoming count is not read, so the
  // caller's array must have room for the font's whole vector.
  for (ASInt32 i = 0; i < length; ++i) vector[i] = static_cast<ASFixed>(defaults[i] * 65536.0f);
  *count = length;
  return found;
}

PDESysFont PDESysFontFind(const PDEFontAttrsRec* record, ASUns32 size, ASUns32 flags) {
  return PDESysFontFindWithDesignVector(record, size, flags, nullptr, nullptr);
}

PDESysFont PDESysFontFindForFont(PDEFont font, ASUns32 flags) {
  Ensure();
  // A system font already attached to the font wins, and the flags play no part then.
  if (PDESysFont own = PDEFontGetSysFont(font, kPDESysFontAnyKind)) return own;
  PDEFontAttrsRec attrs;
  PDEFontGetAttrRecord(font, &attrs, sizeof attrs);
  PDEFontAttrsRec query;
  std::memset(&query, 0, sizeof query);
  query.name = attrs.name;
  query.type = attrs.type;
  query.wMode = attrs.wMode;
  return PDESysFontFind(&query, sizeof query, flags);
}

// The engine font is not part of any key, so this walks the horizontal table from entry to entry.
// The result is borrowed.
PDESysFont PDESysFontFindListed(KVObject engine, ASAtom name) {
  PDESysFontList* list = Ensure();
  if (!list) return nullptr;
  if (!GetKVFontDictProcs()) engine = nullptr;
  struct Search {
    KVObject engine;
    ASAtom name;
    PDESysFont found;
  } search{engine, name, nullptr};
  ASHashTableEnum(
      list->horizontal,
      [](void* data, void*, void* value) -> ASInt32 {
        auto* s = static_cast<Search*>(data);
        PDESysFont font = Stored(value);
        // Returning 1 continues the walk and 0 ends it at the first match. A name of -1 accepts
        // any listed name for this engine font.
        if (font->engine != s->engine || (s->name != kNoAtom && font->name != s->name)) return 1;
        s->found = font;
        return 0;
      },
      &search);
  return search.found;
}

PDESysFont PDESysFontFromEngineFont(KVObject engine, ASAtom name) {
  if (PDESysFont listed = PDESysFontFindListed(engine, name)) {
    // The caller gets a reference of its own either way: one added to a listed font here, or the
    // initial count of a new font below.
    PDEAddRef(listed);
    return listed;
  }
  const CKVFontDict font(engine, false);
  if (name == kNoAtom) {
    char postScript[256];
    if (KVFontDictCopyFontName(font, postScript, sizeof postScript) && postScript[0])
      name = ASAtomFromString(postScript);
  }
  // The new font is horizontal and is not entered in the catalogue. If no PostScript name could be
  // read, its name stays -1.
  return PDESysFontNew(engine, name, PDESysFontKindOfEngineFont(font), 0);
}

void PDESysFontEnumerate(PDESysFontEnumProc proc, void* clientData) {
  PDESysFontList* list = Ensure();
  if (!list || !proc) return;
  struct Walk {
    PDESysFontEnumProc proc;
    void* clientData;
  } walk{proc, clientData};
  // Marks the walk while the caller's procedure runs. An error from that procedure is caught, so
  // that the mark is removed before it is raised again.
  list->enumerating = 1;
  const ASErrorCode code = ASCatchToCode([&] {
    ASHashTableEnum(
        list->horizontal,
        [](void* data, void*, void* value) -> ASInt32 {
          auto* w = static_cast<Walk*>(data);
          // The procedure ends the walk by returning false. Vertical variants are not reported, as
          // only the horizontal table is visited.
          return w->proc(Stored(value), w->clientData) ? 1 : 0;
        },
        &walk);
  });
  list->enumerating = 0;
  if (code) ASRaise(code);
}

ASInt32 PDESysFontGetWritingScript(PDESysFont font) {
  PDESysFont f = reinterpret_cast<PDESysFont>(PDECheckSysFont(font));
  if (!f->engine) return -1;
  const ASInt32 script = pde_kv::WritingScript(CKVFontDict(f->engine, false));
  // Codes outside 0 to 31 are reported as -1, the same answer as for a font without an engine
  // font.
  return script >= 0 && script <= 31 ? script : -1;
}

void PDESysFontServerDestroy() {
  PDESysFontServerTableDestroy();
  PDESysFontListDestroy();
}
