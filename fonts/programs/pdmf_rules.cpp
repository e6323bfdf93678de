// Whether a later font or font descriptor of one base name can be merged into an earlier one,
// and the merge itself on the earlier one's objects: widths, CharSet, descriptor and program.
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "fonts/model/pd_font.h"
#include "fonts/programs/pdmf_records.h"

namespace {


// Compares two records and, when they are compatible, writes their union into the Cos objects of
// the first. PDMFFont::MergeWith runs the comparisons of encoding, widths and CID entries first,
// then the descriptor merge, which may still refuse, and last the width and ToUnicode updates.
// Width arrays are expanded into hash tables and copied into maps sorted by CID; from there they
// are either compared entry by entry or written back as new arrays. The records are passed as
// const, yet the dictionaries behind their handles change.
bool IsCIDSubtype(ASAtom subtype) {
  return subtype == PDMFAtom("CIDFontType0") || subtype == PDMFAtom("CIDFontType2");
}

// A CID width table and its owner.
struct WidthTable {
  ASHashTable* table;
  explicit WidthTable(ASAtom key) : table(PDCIDWidthMapNew(key)) {}
  // Frees the table on every way out of a scope, early returns included. Copying is deleted
  // because two owners would destroy one table twice.
  ~WidthTable() { ASHashTableDestroy(table); }
  WidthTable(const WidthTable&) = delete;
  WidthTable& operator=(const WidthTable&) = delete;
};

using Triple = std::array<ASFixed, 3>;

// The table's entries by ascending CID (one value used for W, three for W2).
std::map<ASUns16, Triple> Sorted(ASHashTable* table, bool triple) {
  // The enumeration callback captures nothing, so its output map and entry size travel through the
  // data pointer.
  struct Walk {
    std::map<ASUns16, Triple>* out;
    bool triple;
  };
  std::map<ASUns16, Triple> out;
  Walk walk{&out, triple};
  ASHashTableEnum(
      table,
      [](void* data, void* key, void* value) -> ASInt32 {
        auto* w = static_cast<Walk*>(data);
        ASUns16 cid;
        std::memcpy(&cid, key, sizeof cid);
        // Zeroed first, so the two values a W entry does not have are equal in every triple and
        // whole triples can be compared.
        Triple v{};
        std::memcpy(v.data(), value, (w->triple ? 3 : 1) * sizeof(ASFixed));
        (*w->out)[cid] = v;
        return 1;
      },
      &walk);
  return out;
}

// Drops a fraction below one hundredth: 500.004 gives 50000 on both sides and is written as the
// integer 500, while 500.25 gives 50025 against 50000 and stays a fixed number.
CosObj WidthNumber(CosDoc doc, ASFixed w) {
  const double value = ASFixedToFloat(w);
  if (std::floor(value * 100.0) == std::floor(value) * 100.0)
    return CosNewInteger(doc, 0, static_cast<ASInt32>(std::floor(value)));
  return CosNewFixed(doc, 0, w);
}

// Writes each run of consecutive CIDs as its first CID and an array of widths: {1: 500, 2: 600, 5:
// 700} becomes [1 [500 600] 5 [700]].
CosObj BuildW(CosDoc doc, const std::map<ASUns16, Triple>& widths) {
  CosObj array = CosNewArray(doc, 0, 0);
  CosObj group = CosObj{};
  bool started = false;
  ASUns16 previous = 0;
  for (const auto& [cid, v] : widths) {
    if (!started || cid == 0 || cid != previous + 1) {
      CosArrayInsert(array, CosArrayLength(array), CosNewInteger(doc, 0, cid));
      group = CosNewArray(doc, 0, 0);
      CosArrayInsert(array, CosArrayLength(array), group);
      started = true;
    }
    CosArrayInsert(group, CosArrayLength(group), WidthNumber(doc, v[0]));
    previous = cid;
  }
  return array;
}

// Groups span consecutive CIDs only: a CID between two equal entries that has none of its own
// must not take their metrics.
CosObj BuildW2(CosDoc doc, const std::map<ASUns16, Triple>& metrics) {
  CosObj array = CosNewArray(doc, 0, 0);
  auto put = [&](ASInt32 v) { CosArrayInsert(array, CosArrayLength(array), CosNewInteger(doc, 0, v)); };
  auto flush = [&](ASUns16 first, ASUns16 last, const Triple& v) {
    put(first);
    put(last);
    // Metrics are written as whole numbers rounded down, so -0.5 becomes -1.
    for (ASFixed f : v) put(static_cast<ASInt32>(std::floor(ASFixedToFloat(f))));
  };
  bool open = false;
  ASUns16 first = 0, last = 0;
  Triple value{};
  for (const auto& [cid, v] : metrics) {
    // The run grows only while both the CID and the metrics follow on. With equal metrics on 5, 6,
    // 7 and 9 the output holds one group for 5 to 7 and another for 9 to 9.
    if (open && cid == last + 1 && v == value) {
      last = cid;
      continue;
    }
    if (open) flush(first, last, value);
    first = last = cid;
    value = v;
    open = true;
  }
  // The last run has no successor to close it; an empty map opened none and gives an empty array.
  if (open) flush(first, last, value);
  return array;
}

// Only CIDs found in both tables can disagree: {1: 500, 2: 600} agrees with {2: 600, 3: 700} but
// not with {2: 650}. A table that cannot be filled counts as agreeing.
bool TablesAgree(ASAtom key, CosObj r, CosObj d) {
  WidthTable tr(key), td(key);
  if (!PDCIDWidthMapFill(r, key, tr.table) || !PDCIDWidthMapFill(d, key, td.table)) return true;
  const bool triple = key == PDMFAtom("W2");
  const auto mr = Sorted(tr.table, triple);
  const auto md = Sorted(td.table, triple);
  for (const auto& [cid, v] : mr) {
    auto at = md.find(cid);
    if (at != md.end() && at->second != v) return false;
  }
  return true;
}

// Both fonts fill one table, which then replaces R's entry: {1: 500} and {2: 600} give [1 [500
// 600]]. It expects WidthsAgree to have passed, as it does not look for conflicts itself. When
// neither array can be read, R's entry is left alone.
void MergeTable(ASAtom key, CosObj r, CosObj d) {
  if (!CosDictKnown(r, key) && !CosDictKnown(d, key)) return;
  WidthTable table(key);
  const bool fromD = PDCIDWidthMapFill(d, key, table.table) != 0;
  const bool fromR = PDCIDWidthMapFill(r, key, table.table) != 0;
  if (!fromD && !fromR) return;
  const bool triple = key == PDMFAtom("W2");
  const auto sorted = Sorted(table.table, triple);
  CosDoc doc = CosObjGetDoc(r);
  CosDictPut(r, key, triple ? BuildW2(doc, sorted) : BuildW(doc, sorted));
}

// The names of a CharSet string; empty when there is none.
std::set<std::string> CharSetNames(CosObj descriptor) {
  // Each name keeps its leading slash, so "/A/B" gives "/A" and "/B" and the names can later be
  // joined without a separator. A string that does not start with a slash yields no names.
  std::set<std::string> names;
  CosObj value = CosDictGet(descriptor, PDMFAtom("CharSet"));
  if (CosObjGetType(value) != CosString) return names;
  ASInt32 n = 0;
  const char* s = CosStringValue(value, &n);
  ASInt32 i = 0;
  while (i < n && s[i] == '/') {
    ASInt32 j = i + 1;
    while (j < n && s[j] != '/') ++j;
    names.emplace(s + i, static_cast<size_t>(j - i));
    i = j;
  }
  return names;
}

}  // namespace

// DW and DW2 are compared as objects, W and W2 by their expanded tables, because the same widths
// can be grouped in more than one way.
bool PDMFFont::WidthsAgree(const PDMFFont& r, const PDMFFont& d) {
  for (const char* key : {"DW", "DW2"}) {
    CosObj a = CosDictGet(r.object, PDMFAtom(key));
    CosObj b = CosDictGet(d.object, PDMFAtom(key));
    if (!CosObjIsNull(a) && !CosObjIsNull(b) && !CosObjDeepEqual(a, b)) return false;
  }
  for (const char* key : {"W", "W2"}) {
    if (CosDictKnown(r.object, PDMFAtom(key)) && CosDictKnown(d.object, PDMFAtom(key)) &&
        !TablesAgree(PDMFAtom(key), r.object, d.object))
      return false;
  }
  return true;
}

void PDMFFont::MergeWidths(const PDMFFont& r, const PDMFFont& d) {
  MergeTable(PDMFAtom("W"), r.object, d.object);
  MergeTable(PDMFAtom("W2"), r.object, d.object);
}

bool PDMFFont::MergeWith(const PDMFFont& r, const PDMFFont& d) {
  if (!r.valid || !d.valid || r.subtype != d.subtype) return false;
  const CosType er = CosObjGetType(r.encoding);
  if (er != CosObjGetType(d.encoding)) return false;
  if (er == CosDict) {
    const PDMFEncoding a(r.encoding), b(d.encoding);
    if (!a.SameAs(b)) return false;
  } else if (er == CosName && CosNameValue(r.encoding) != CosNameValue(d.encoding)) {
    return false;
  }
  if (!WidthsAgree(r, d)) return false;
  if (IsCIDSubtype(r.subtype)) {
    CosObj ir = CosDictGet(r.object, PDMFAtom("CIDSystemInfo"));
    CosObj id = CosDictGet(d.object, PDMFAtom("CIDSystemInfo"));
    if (CosObjIsNull(ir) || CosObjIsNull(id) || !CosObjDeepEqual(ir, id)) return false;
    // The map may be absent from both fonts; otherwise the two must compare equal, since R's map
    // selects the glyphs for D's CIDs after the merge.
    CosObj mr = CosDictGet(r.object, PDMFAtom("CIDToGIDMap"));
    CosObj md = CosDictGet(d.object, PDMFAtom("CIDToGIDMap"));
    if (!(CosObjIsNull(mr) && CosObjIsNull(md)) && !CosObjDeepEqual(mr, md)) return false;
  }
  const ASAtom fd = PDMFAtom("FontDescriptor");
  CosObj dd = CosDictGet(d.object, fd);
  CosObj rd = CosDictGet(r.object, fd);
  if (!CosObjIsNull(dd)) {
    if (!CosObjIsNull(rd)) {
      // Without an owner both subtypes are null, so the descriptor rule refuses a pair in which
      // just one side has a program.
      const PDMFDesc a(rd, CosObj{}), b(dd, CosObj{});
      if (!PDMFDesc::MergeWith(a, b)) return false;
    } else {
      CopyKeyFrom(r, d, fd);
    }
  }
  // Nothing below can refuse, so R's widths and ToUnicode stay untouched in a pair that was turned
  // down above.
  MergeWidths(r, d);
  const ASAtom toUnicode = PDMFAtom("ToUnicode");
  if (!CosDictKnown(r.object, toUnicode) && CosDictKnown(d.object, toUnicode))
    CopyKeyFrom(r, d, toUnicode);
  return true;
}

bool PDMFDesc::MergeWith(const PDMFDesc& r, const PDMFDesc& d) {
  if (!r.valid || !d.valid || r.ownerSubtype != d.ownerSubtype) return false;
  if (!r.HasProgram()) {
    if (!d.HasProgram()) return true;
    // A tag marks a subset, whose program may lack glyphs that R's text needs; only an untagged
    // program with a known owner subtype is taken over.
    if (d.ownerSubtype == ASAtomNull || !d.subsetTag.empty()) return false;
    CopyKeyFrom(r, d, d.programKey);
    return true;
  }
  if (!d.HasProgram()) return r.ownerSubtype != ASAtomNull && r.subsetTag.empty();
  // The programs are merged first, so a refusal there leaves R's CharSet as it was.
  if (r.programKey != d.programKey || !MergeFontFile(r, d)) return false;
  MergeCharSet(r, d);
  return true;
}

void PDMFDesc::MergeCharSet(const PDMFDesc& r, const PDMFDesc& d) {
  std::set<std::string> names = CharSetNames(r.object);
  const std::set<std::string> more = CharSetNames(d.object);
  // If either side lists no names, the union would be incomplete for the merged program, so the
  // entry is removed instead.
  if (names.empty() || more.empty()) {
    CosDictRemove(r.object, PDMFAtom("CharSet"));
    return;
  }
  names.insert(more.begin(), more.end());
  std::string text;
  // The set is sorted and free of duplicates: "/A/C" and "/B/C" give "/A/B/C".
  for (const std::string& name : names) text += name;
  if (text.size() > 0x7FFFFFFF) ASRaise(kASErrNoMemory);
  CosDictPut(r.object, PDMFAtom("CharSet"),
             CosNewString(CosObjGetDoc(r.object), 0, text.data(), static_cast<ASInt32>(text.size())));
}
