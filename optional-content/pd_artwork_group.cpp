// The artwork group: found by name, usage states and PageElement Subtype, or made with them.
#include "optional-content/pd_artwork_group.h"

#include <vector>

#include "cos/cos.h"
#include "document/pd_doc.h"
#include "optional-content/pd_oc_enumerator.h"
#include "optional-content/pd_oc_groups.h"
#include "support/core/as_memory.h"
#include "support/notify/as_notify.h"
#include "support/text/as_text.h"

namespace {

// Finds the optional-content group that fits a name, View, Print and Export states and a
// PageElement subtype, and makes one when none fits. The search tests the document's groups
// against their usage dictionaries; creation writes those same dictionaries, so that a later
// search can find the group. For each requested state it also sees that the AS array of the
// document's configuration lists the group, between a will-change and a did-change notice. Errors
// are held in a code where a list, a half-made group or a notice has to be dealt with before
// raising them again.
ASAtom ArtworkAtom(const char* name) { return ASAtomFromString(name); }

constexpr ASInt32 kConfigChange = 7;

// The usage categories in the order requests list them, with their state keys.
struct Usage {
  const char* category;
  const char* stateKey;
};
constexpr Usage kView{"View", "ViewState"};
constexpr Usage kPrint{"Print", "PrintState"};
constexpr Usage kExport{"Export", "ExportState"};

// Whether the group's usage dictionary for the category holds the wanted state name.
bool StateMatches(PDOCG ocg, const Usage& usage, const ASUns16* flag) {
  // A null flag leaves the state out of the match. A given flag needs an explicit state name, so a
  // group without ViewState fails even when OFF is wanted.
  if (!flag) return true;
  const CosObj dict = PDOCGGetUsageEntry(ocg, ArtworkAtom(usage.category));
  if (CosObjGetType(dict) != CosDict) return false;
  const CosObj state = CosDictGet(dict, ArtworkAtom(usage.stateKey));
  if (CosObjGetType(state) != CosName) return false;
  return CosNameValue(state) == ArtworkAtom(*flag ? "ON" : "OFF");
}

// The usage dictionary with its state key set: the group's own when it has one, else a new
// direct dictionary.
void WriteUsage(PDOCG ocg, const char* category, const char* key, ASAtom value) {
  const CosObj existing = PDOCGGetUsageEntry(ocg, ArtworkAtom(category));
  CosDoc cos = PDDocGetCosDoc(PDOCGetDoc(ocg));
  const CosObj dict = CosObjGetType(existing) == CosDict ? existing : CosNewDict(cos, 0);
  CosDictPut(dict, ArtworkAtom(key), CosNewName(cos, 0, value));
  PDOCGSetUsageEntry(ocg, ArtworkAtom(category), dict);
}

bool NameIsIn(CosObj array, ASAtom name) {
  if (CosObjGetType(array) != CosArray) return false;
  const ASInt32 n = CosArrayLength(array);
  for (ASInt32 i = 0; i < n; ++i) {
    const CosObj item = CosArrayGet(array, i);
    if (CosObjGetType(item) == CosName && CosNameValue(item) == name) return true;
  }
  return false;
}

// Whether the OCGs array of an AS entry holds the group's dictionary.
bool EntryListsGroup(CosObj ocgs, PDOCG ocg) {
  if (CosObjGetType(ocgs) != CosArray) return false;
  const ASInt32 n = CosArrayLength(ocgs);
  for (ASInt32 i = 0; i < n; ++i) {
    const CosObj item = CosArrayGet(ocgs, i);
    if (CosObjGetType(item) != CosDict) continue;
    PDOCG found = nullptr;
    // A dictionary that cannot be looked up lists nothing.
    if (ASCatchToCode([&] { found = PDOCGFind(item); }) == 0 && found == ocg) return true;
  }
  return false;
}

// Event, category and group have to meet in one entry: a group listed under Print does not count
// for View because some other entry has that category.
bool Listed(CosObj as, ASInt32 n, PDOCG ocg, ASAtom event, ASAtom category) {
  for (ASInt32 i = 0; i < n; ++i) {
    const CosObj entry = CosArrayGet(as, i);
    if (CosObjGetType(entry) != CosDict) continue;
    const CosObj e = CosDictGet(entry, ArtworkAtom("Event"));
    if (CosObjGetType(e) != CosName || CosNameValue(e) != event) continue;
    if (!NameIsIn(CosDictGet(entry, ArtworkAtom("Category")), category)) continue;
    if (EntryListsGroup(CosDictGet(entry, ArtworkAtom("OCGs")), ocg)) return true;
  }
  return false;
}

}  // namespace

ASBool PDOCGMatchesWatermarkSpec(PDOCG ocg, ASTextRec* name, const char* subtype,
                                 const ASUns16* view, const ASUns16* print,
                                 const ASUns16* exportFlag) {
  if (!ocg) return 0;
  // A null or empty name skips this test. A wanted name does not match a group whose own name
  // comes back null, since order is then 1.
  if (name && !ASTextIsEmpty(name)) {
    ASTextRec* own = PDOCGGetName(ocg);
    const ASInt32 order = own ? ASTextCompare(own, name) : 1;
    if (own) ASTextDestroy(own);
    if (order != 0) return 0;
  }
  if (!StateMatches(ocg, kView, view) || !StateMatches(ocg, kPrint, print) ||
      !StateMatches(ocg, kExport, exportFlag))
    return 0;
  if (subtype) {
    const CosObj element = PDOCGGetUsageEntry(ocg, ArtworkAtom("PageElement"));
    if (CosObjGetType(element) != CosDict) return 0;
    const CosObj value = CosDictGet(element, ArtworkAtom("Subtype"));
    if (CosObjGetType(value) != CosName || CosNameValue(value) != ArtworkAtom(subtype)) return 0;
  }
  return 1;
}

PDOCG PDDocFindWatermarkOCG(_t_PDDoc* doc, ASTextRec* name, const char* subtype,
                            const ASUns16* view, const ASUns16* print, const ASUns16* exportFlag) {
  if (!PDDocHasOC(doc)) return nullptr;
  PDOCG* groups = PDDocGetOCGs(doc);
  PDOCG found = nullptr;
  // The loop stops at the first match in list order. An error is held until the list is freed,
  // then raised.
  const ASErrorCode code = ASCatchToCode([&] {
    for (PDOCG* g = groups; g && *g && !found; ++g)
      if (PDOCGMatchesWatermarkSpec(*g, name, subtype, view, print, exportFlag)) found = *g;
  });
  ASFreeIfNotNull(groups);
  if (code) ASRaise(code);
  return found;
}

// A null name returns null and leaves created as it was. An empty name skips the name test, so the
// first group with fitting states and subtype is returned.
PDOCG PDDocFindOrCreateWatermarkOCG(_t_PDDoc* doc, ASTextRec* name, const char* subtype,
                                    const ASUns16* view, const ASUns16* print,
                                    const ASUns16* exportFlag, ASAtom subtypeAtom,
                                    ASUns16* created) {
  if (!name) return nullptr;
  if (created) *created = 0;
  if (PDOCG found = PDDocFindWatermarkOCG(doc, name, subtype, view, print, exportFlag))
    return found;
  PDOCG ocg = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    ocg = PDOCGCreate(doc, name);
    // Print decides the initial state, else export, else view: with view 0 and print 1 the value
    // is 1. Without flags it is 1 too.
    const ASUns16* initial = print ? print : exportFlag ? exportFlag : view;
    PDOCGSetInitState(ocg, PDDocGetOCConfig(doc), initial ? *initial != 0 : 1);
    const struct {
      const Usage& usage;
      const ASUns16* flag;
    } requested[] = {{kView, view}, {kPrint, print}, {kExport, exportFlag}};
    for (const auto& r : requested) {
      if (!r.flag) continue;
      WriteUsage(ocg, r.usage.category, r.usage.stateKey, ArtworkAtom(*r.flag ? "ON" : "OFF"));
      // PDOCConfigAddASEntry counts groups up to a null, so even a single one needs the
      // terminator.
      PDOCG one[2] = {ocg, nullptr};
      PDOCConfigAddASEntry(one, ArtworkAtom(r.usage.category), ArtworkAtom(r.usage.category));
    }
    // An atom of -1 means no PageElement entry. The search compares subtype while this writes
    // subtypeAtom, so both have to name the same value for a later call to find this group.
    if (subtypeAtom != static_cast<ASAtom>(-1))
      WriteUsage(ocg, "PageElement", "Subtype", subtypeAtom);
  });
  if (code) {
    // An error from PDOCGDestroy is dropped here, so the caller gets the one that stopped the
    // creation.
    if (ocg) ASCatchToCode([&] { PDOCGDestroy(ocg); });
    ASRaise(code);
  }
  if (created) *created = 1;
  return ocg;
}

// Adds at most one entry, holding the groups not yet listed for the event and category, and
// returns whether the configuration changed. The document comes from the first group, so the
// others have to belong to it too.
ASBool PDOCConfigAddASEntry(PDOCG* groups, ASAtom event, ASAtom category) {
  ASInt32 count = 0;
  while (groups && groups[count]) ++count;
  if (count == 0) return 0;
  _t_PDDoc* doc = PDOCGetDoc(groups[0]);
  PDOCConfig config = PDDocGetOCConfig(doc);
  Notify_OCGWillChange(doc, kConfigChange, config);
  ASBool changed = 0;
  // A return inside the lambda ends only the lambda, so the did-change notice below still goes
  // out, with the error code if one was caught.
  const ASErrorCode code = ASCatchToCode([&] {
    const CosObj dict = PDOCConfigGetCosObj(config);
    if (CosObjGetType(dict) != CosDict) return;
    CosDoc cos = PDDocGetCosDoc(doc);
    CosObj as = CosDictGet(dict, ArtworkAtom("AS"));
    if (CosObjGetType(as) != CosArray) {
      as = CosNewArray(cos, 0, 1);
      CosDictPut(dict, ArtworkAtom("AS"), as);
      changed = 1;
    }
    // This length is both the scan limit and the index at which the new entry is appended, so the
    // array must not grow in between.
    const ASInt32 n = CosArrayLength(as);
    std::vector<PDOCG> missing;
    // If A and B are passed and A is already listed, the new entry holds B alone and A's entry
    // stays as it is.
    for (ASInt32 i = 0; i < count; ++i)
      if (!Listed(as, n, groups[i], event, category)) missing.push_back(groups[i]);
    if (missing.empty()) return;
    const CosObj entry = CosNewDict(cos, 0);
    const CosObj ocgs = CosNewArray(cos, 0, static_cast<ASInt32>(missing.size()));
    for (PDOCG g : missing) CosArrayInsert(ocgs, CosArrayLength(ocgs), PDOCGetCosObj(g));
    const CosObj categories = CosNewArray(cos, 0, 1);
    CosArrayInsert(categories, 0, CosNewName(cos, 0, category));
    CosDictPut(entry, ArtworkAtom("OCGs"), ocgs);
    CosDictPut(entry, ArtworkAtom("Event"), CosNewName(cos, 0, event));
    CosDictPut(entry, ArtworkAtom("Category"), categories);
    // The entry goes in only once it is complete, so an error while building it leaves no
    // half-filled entry in AS.
    CosArrayInsert(as, n, entry);
    changed = 1;
  });
  Notify_OCGDidChange(doc, kConfigChange, config, code);
  if (code) ASRaise(code);
  return changed;
}
