// Usage rights and DocMDP: finding the rights dictionaries, the rights version, turning rights
// lists into granted (object type, operation) pairs, and removing the rights.
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "document/pd_doc.h"
#include "document/pd_perm.h"
#include "document/pd_perm_private.h"
#include "support/cabinets/as_cabinet.h"

namespace {

ASAtom Atom(const char* name) { return ASAtomFromString(name); }

// Operations per object type, the row width of the rights table: the pair {7, 12} lands in cell 7
// * 29 + 12 = 215.
constexpr ASInt32 kOps = 29;

CosObj CatalogDict(PDDoc doc) {
  const CosObj root = CosDocGetRoot(doc->cosDoc);
  return CosObjGetType(root) == CosDict ? root : CosNewNull();
}

CosObj DictEntry(CosObj dict, const char* key) {
  return CosObjGetType(dict) == CosDict ? CosDictGet(dict, Atom(key)) : CosNewNull();
}

bool IsDict(CosObj obj) { return CosObjGetType(obj) == CosDict; }

CosObj ViewerRights(PDDoc doc) {
  const CosObj prefs = DictEntry(CatalogDict(doc), "ViewerPreferences");
  return IsDict(prefs) && CosDictKnown(prefs, Atom("Rights")) ? CosDictGet(prefs, Atom("Rights"))
                                                              : CosNewNull();
}

bool HasViewerRights(PDDoc doc) {
  const CosObj prefs = DictEntry(CatalogDict(doc), "ViewerPreferences");
  return IsDict(prefs) && CosDictKnown(prefs, Atom("Rights"));
}

CosObj PermsDict(PDDoc doc) {
  const CosObj perms = DictEntry(CatalogDict(doc), "Perms");
  return IsDict(perms) ? perms : CosNewNull();
}

// Leading decimal digits, held to 16 bits.
ASUns32 ReadPart(const char* text, const char* end) {
  ASUns32 value = 0;
  for (; text < end && *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + static_cast<ASUns32>(*text - '0');
    // Checked after each digit, so value is at most 65535 before the next multiplication and
    // cannot overflow 32 bits. It also keeps a long minor part out of the major half: 70000 reads
    // as 65535.
    if (value > 0xFFFF) return 0xFFFF;
  }
  return value;
}

// ---- Rights groups ----
struct Pair {
  ASInt8 type;
  ASInt8 op;
};
// How a right affects the unsignedRights mark of the walk: not at all, only when UR3 is not
// signed, or in both cases. The mark adds the pair {1, 19} at the end of PDUsageRightsApply.
enum class Unsigned { kNo, kWhenUnsigned, kAlways };
struct Right {
  const char* name;
  std::vector<Pair> pairs;
  std::vector<Pair> whenUnsigned;  // granted only when the UR3 dictionary is not signed
  Unsigned flag;
  bool exportRule = false;
};
struct Group {
  const char* name;
  std::vector<Right> rights;
};

// A group name is a key of the rights cabinet; a right name is matched against the atoms in that
// group's list. Several rights may name the same pair, such as {7, 4} under Form Add and Delete: a
// grant sets a cell to 1, so repeats change nothing.
const std::vector<Group>& Groups() {
  using U = Unsigned;
  static const std::vector<Group> groups = {
      {"Document", {{"FullSave", {{1, 19}}, {}, U::kNo}}},
      {"Form",
       {{"FillIn", {{7, 12}}, {}, U::kWhenUnsigned},
        {"Import", {{7, 20}}, {}, U::kWhenUnsigned},
        {"Export", {{7, 21}}, {}, U::kNo, true},
        {"SubmitStandalone", {{7, 24}}, {}, U::kWhenUnsigned},
        {"SpawnTemplate", {{7, 25}}, {}, U::kWhenUnsigned},
        {"Add", {{7, 2}, {7, 4}}, {}, U::kWhenUnsigned},
        {"Delete", {{7, 3}, {7, 4}}, {{9, 3}}, U::kWhenUnsigned},
        {"Online", {{7, 26}}, {}, U::kWhenUnsigned},
        {"BarcodePlaintext", {{7, 28}}, {{7, 12}}, U::kNo}}},
      {"FormEx",
       {{"Online", {{7, 26}}, {}, U::kWhenUnsigned},
        {"BarcodePlaintext", {{7, 28}}, {{7, 12}}, U::kNo}}},
      {"Annots",
       {{"Create", {{6, 2}}, {}, U::kAlways},
        {"Delete", {{6, 3}}, {}, U::kAlways},
        {"Modify", {{6, 4}}, {}, U::kAlways},
        {"Copy", {{6, 5}}, {}, U::kAlways},
        {"Import", {{6, 20}}, {}, U::kAlways},
        {"Export", {{6, 21}, {6, 15}}, {}, U::kAlways},
        {"Online", {{6, 26}}, {}, U::kWhenUnsigned}}},
      {"AnnotsEx", {{"Online", {{6, 26}}, {}, U::kWhenUnsigned}}},
      {"Signature", {{"Modify", {{8, 12}}, {}, U::kWhenUnsigned}}},
      {"EF",
       {{"Create", {{9, 2}}, {}, U::kWhenUnsigned},
        {"Delete", {{9, 3}}, {}, U::kWhenUnsigned},
        {"Modify", {{9, 4}}, {}, U::kWhenUnsigned},
        {"Import", {{9, 20}}, {}, U::kWhenUnsigned}}},
  };
  return groups;
}

// State of one PDUsageRightsApply run. Grants gather in this table and reach the caller's array
// after the walk has ended, so an error on the way leaves that array unwritten.
struct Walk {
  PDDoc doc;
  ASUns16 table[kPDRightsStateCount];
  bool unsignedRights;
  bool signedUR3;
  ASUns32 major;
  ASCab applied;
};

// No bounds are checked here: a new pair needs an op below 29, or it falls into the next type's
// row, and a cell below kPDRightsStateCount.
void Grant(Walk& walk, Pair pair) { walk.table[pair.type * kOps + pair.op] = 1; }

void Apply(Walk& walk, const Group& group, const Right& right) {
  for (Pair pair : right.pairs) Grant(walk, pair);
  if (!walk.signedUR3)
    for (Pair pair : right.whenUnsigned) Grant(walk, pair);
  // Form Export grants more depending on the version: {7, 26} for major version 2 without a signed
  // UR3, and four operations of type 9 for major version 1, signed or not.
  if (right.exportRule) {
    if (walk.major == 2 && !walk.signedUR3) Grant(walk, {7, 26});
    if (walk.major == 1)
      for (Pair pair : {Pair{9, 3}, Pair{9, 20}, Pair{9, 4}, Pair{9, 2}}) Grant(walk, pair);
  }
  if (right.flag == Unsigned::kAlways || (right.flag == Unsigned::kWhenUnsigned && !walk.signedUR3))
    walk.unsignedRights = true;
  const std::string key = std::string(group.name) + ":" + right.name;
  ASCab_PutBool(walk.applied, key.c_str(), 1);
}

void WalkGroup(Walk& walk, const Group& group, ASCab list) {
  std::vector<std::string> keys;
  ASCab_Enum(
      list,
      [](ASCab, const char* key, ASInt16 type, void* data) -> ASBool {
        if (type == kASValueAtom) static_cast<std::vector<std::string>*>(data)->push_back(key);
        return 1;
      },
      &keys);
  for (const std::string& key : keys) {
    const ASAtom element = ASCab_GetAtom(list, key.c_str(), ASAtomNull);
    for (const Right& right : group.rights) {
      // The key is just the position in the list; the atom stored there names the right. A name
      // unknown to the group grants nothing.
      if (Atom(right.name) != element) continue;
      const std::string mark = std::string(group.name) + ":" + right.name;
      // A right listed twice is applied once.
      if (!ASCab_KeyExists(walk.applied, mark.c_str())) Apply(walk, group, right);
      break;
    }
  }
}

// Cabinet keys are paths: names that cannot be one key are left out.
bool CabinetKey(const char* name) { return name && *name && !std::strchr(name, ':'); }

char* CopyBytes(const char* bytes, ASInt32 length) {
  auto* copy = static_cast<char*>(ASMallocOrRaise(static_cast<ASSize>(length) + 1));
  if (length > 0) std::memcpy(copy, bytes, static_cast<size_t>(length));
  copy[length] = 0;
  return copy;
}

// The cabinet takes the copy over when the put succeeds, so it is freed here only when the put
// raises.
void PutString(ASCab cab, const char* key, CosObj string) {
  ASInt32 length = 0;
  const char* bytes = CosStringValue(string, &length);
  char* copy = CopyBytes(bytes, length);
  try {
    ASCab_PutString(cab, key, copy);
  } catch (...) {
    ASFree(copy);
    throw;
  }
}

// Keys are the array positions in decimal, and elements other than names and strings leave gaps:
// [/FillIn 5 (x)] becomes an atom under 0 and a string under 2. WalkGroup later reads just the
// atoms.
ASCab ArrayToCabinet(CosObj array) {
  ASCab cab = ASCab_New();
  try {
    const ASInt32 length = CosArrayLength(array);
    for (ASInt32 i = 0; i < length; ++i) {
      char key[24];
      std::snprintf(key, sizeof key, "%ld", static_cast<long>(i));
      const CosObj element = CosArrayGet(array, i);
      if (CosObjGetType(element) == CosName)
        ASCab_PutAtom(cab, key, CosNameValue(element));
      else if (CosObjGetType(element) == CosString)
        PutString(cab, key, element);
    }
  } catch (...) {
    ASCab_Destroy(cab);
    throw;
  }
  return cab;
}

void RemoveEntryAndRewrite(PDDoc doc, const char* name) {
  PDDocRemovePermEntry(doc, Atom(name));
  PDDocWritePermsWithout(doc, Atom(name));
}

}  // namespace

ASBool PDDocHasUsageRights(PDDoc doc) {
  if (HasViewerRights(doc)) return 1;
  const CosObj perms = PermsDict(doc);
  return IsDict(perms) && (CosDictKnown(perms, Atom("UR3")) || CosDictKnown(perms, Atom("UR")));
}

CosObj PDDocGetUsageRightsParams(PDDoc doc) {
  const CosObj perms = PermsDict(doc);
  if (!IsDict(perms)) return CosNewNull();
  // UR3 wins when both keys exist. The chosen name serves twice, as the key in Perms and as the
  // TransformMethod to look for in Reference.
  const char* method = CosDictKnown(perms, Atom("UR3")) ? "UR3" : "UR";
  const CosObj rights = CosDictGet(perms, Atom(method));
  const CosObj reference = DictEntry(rights, "Reference");
  if (CosObjGetType(reference) != CosArray) return CosNewNull();
  const ASInt32 length = CosArrayLength(reference);
  for (ASInt32 i = 0; i < length; ++i) {
    const CosObj item = CosArrayGet(reference, i);
    const CosObj transform = DictEntry(item, "TransformMethod");
    if (CosObjGetType(transform) != CosName || CosNameValue(transform) != Atom(method)) continue;
    const CosObj params = CosDictGet(item, Atom("TransformParams"));
    // The first matching reference settles the answer; later ones are not tried even when its
    // TransformParams is no dictionary.
    return IsDict(params) ? params : CosNewNull();
  }
  return CosNewNull();
}

// Major version in the high 16 bits, minor in the low 16: a V of /2.2 gives 0x20002 and /3 gives
// 0x30000. Rights in ViewerPreferences count as 1.0, and a V that is missing or no name gives 0.
ASUns32 PDDocGetUsageRightsVersion(PDDoc doc) {
  if (HasViewerRights(doc)) return 0x10000;
  const CosObj v = DictEntry(PDDocGetUsageRightsParams(doc), "V");
  if (CosObjGetType(v) != CosName) return 0;
  const std::string text = CosNameValueAsString(v);
  const char* begin = text.c_str();
  const char* end = begin + text.size();
  const char* dot = std::strchr(begin, '.');
  // A version without a minor part is that major version .0.
  if (!dot) return ReadPart(begin, end) << 16;
  // The minor part is read as a whole number, not as a fraction: 2.10 gives 0x2000A, above 2.9.
  return (ReadPart(begin, dot) << 16) + ReadPart(dot + 1, end);
}

ASBool PDDocIsUR3Signed(PDDoc doc) {
  const CosObj ur3 = DictEntry(PermsDict(doc), "UR3");
  return IsDict(ur3) && CosDictKnown(ur3, Atom("ByteRange"));
}

// Null when dict is no dictionary, else a new cabinet for the caller to destroy. Value types
// without a case below, such as nested dictionaries, are left out.
ASCab PDCosDictToCabinet(CosObj dict) {
  if (!IsDict(dict)) return nullptr;
  const auto pairs = PDCosDictPairs(dict);
  ASCab cab = ASCab_New();
  try {
    for (const auto& [key, value] : pairs) {
      if (CosObjGetType(key) != CosName) continue;
      const std::string name = CosNameValueAsString(key);
      if (!CabinetKey(name.c_str())) continue;
      switch (CosObjGetType(value)) {
        case CosInteger:
          ASCab_PutInt(cab, name.c_str(), CosIntegerValue(value));
          break;
        case CosReal:
          // Stored as the raw 16.16 number under an integer type: 1.5 becomes 98304.
          ASCab_PutInt(cab, name.c_str(), CosFixedValue(value));
          break;
        case CosString:
          PutString(cab, name.c_str(), value);
          break;
        case CosArray:
          ASCab_PutCab(cab, name.c_str(), ArrayToCabinet(value));
          break;
        default:
          break;
      }
    }
  } catch (...) {
    ASCab_Destroy(cab);
    throw;
  }
  return cab;
}

// Hands back the cabinet it was given and does not free it, even when it raises, so the caller
// keeps ownership. A null or empty cabinet leaves the rights array untouched; otherwise the array,
// when given, is overwritten whole, not merged.
ASCab PDUsageRightsApply(PDDoc doc, ASCab cab, ASUns16* rights) {
  if (!cab || ASCabNumEntries(cab) == 0) return cab;
  Walk walk{
      doc,        {}, false, PDDocIsUR3Signed(doc) != 0, PDDocGetUsageRightsVersion(doc) >> 16,
      ASCab_New()};
  try {
    for (const Group& group : Groups()) {
      if (ASCab_GetType(cab, group.name) != kASValueCabinet) continue;
      if (ASCab_KeyExists(walk.applied, group.name)) continue;
      WalkGroup(walk, group, ASCab_GetCab(cab, group.name));
    }
  } catch (...) {
    ASCab_Destroy(walk.applied);
    throw;
  }
  ASCab_Destroy(walk.applied);
  if (walk.unsignedRights) Grant(walk, {1, 19});
  if (rights) std::memcpy(rights, walk.table, sizeof walk.table);
  return cab;
}

// Major version 1 is worked out here from the ViewerPreferences dictionary; other versions go to
// the rights slot of the permission handler found under UR3 or UR. The caller gets a cabinet,
// perhaps empty, but not null. Without usage rights the rights array is left as it was, not
// cleared.
ASCab PDDocGetUsageRights(PDDoc doc, ASUns16 mode, ASUns16* rights) {
  if (PDDocHasUsageRights(doc)) {
    const ASUns32 version = PDDocGetUsageRightsVersion(doc);
    if (rights) std::memset(rights, 0, sizeof(ASUns16) * kPDRightsStateCount);
    if ((version >> 16) == 1) {
      const CosObj dict = ViewerRights(doc);
      doc->rights = dict;
      ASCab cab = PDCosDictToCabinet(dict);
      if (!cab) cab = ASCab_New();
      try {
        return PDUsageRightsApply(doc, cab, rights);
      } catch (...) {
        ASCab_Destroy(cab);
        throw;
      }
    }
    const ASAtom name = Atom(PDDocIsUR3Signed(doc) ? "UR3" : "UR");
    const PDPermHandlerRec* handler = PDFindPermHandler(name);
    ASInt32 count = 0;
    PDPermEntryRec* entries = PDDocGetPermEntries(doc, &count);
    // Without a usable rights slot the loop body does not run, and the result is the empty cabinet
    // below. The first entry of that name is the one tried, and a null answer ends the search.
    for (ASInt32 i = 0; i < count && PD_PERM_SLOT(handler, rights); ++i) {
      if (entries[i].name != name) continue;
      if (ASCab cab = handler->rights(doc, mode, rights, entries[i].value)) return cab;
      break;
    }
  }
  return ASCab_New();
}

ASBool PDDocRemoveUsageRights(PDDoc doc) {
  const CosObj root = CatalogDict(doc);
  if (!IsDict(root)) return 0;
  ASBool removed = 0;
  const CosObj prefs = CosDictGet(root, Atom("ViewerPreferences"));
  if (IsDict(prefs) && CosDictKnown(prefs, Atom("Rights"))) {
    CosDictRemove(prefs, Atom("Rights"));
    removed = 1;
  }
  const CosObj perms = CosDictGet(root, Atom("Perms"));
  if (CosObjGetType(perms) == CosNull) return removed;
  if (!IsDict(perms)) return removed;
  if (CosDictKnown(perms, Atom("UR3"))) {
    const PDPermHandlerRec* handler = PDFindPermHandler(Atom("UR3"));
    if (PD_PERM_SLOT(handler, remove)) handler->remove(doc, nullptr);
    RemoveEntryAndRewrite(doc, "UR3");
  }
  // Fetched again because the rewrite for UR3 may have replaced or dropped the Perms dictionary,
  // leaving perms out of date.
  const CosObj rewritten = CosDictGet(root, Atom("Perms"));
  if (IsDict(rewritten) && CosDictKnown(rewritten, Atom("UR"))) RemoveEntryAndRewrite(doc, "UR");
  return 1;
}

ASInt16 PDUsageRightsHandlerCall(PDDoc doc, ASInt32 a, ASInt32 b, ASInt32 c, ASInt32 d, ASInt32 e,
                                 ...) {
  const PDPermHandlerRec* handler = PDFindPermHandler(Atom("UR3"));
  if (!PD_PERM_SLOT(handler, call)) return 0;
  va_list more;
  va_start(more, e);
  // Calls va_end when the function is left, by return or by an exception from the handler alike.
  struct End {
    va_list* list;
    ~End() { va_end(*list); }
  } end{&more};
  return handler->call(doc, a, b, c, d, e, more);
}

ASBool PDDocHasDocMDP(PDDoc doc) { return IsDict(DictEntry(PermsDict(doc), "DocMDP")); }
