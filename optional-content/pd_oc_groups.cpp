// Operations on groups, OC entries, annotations' OC entries and configurations, and the walks over
// a document's optional content.
#include "optional-content/pd_oc_groups.h"

#include "annotations/pd_annot_entries.h"
#include "cos/cos_copy.h"
#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "document/pd_services.h"
#include "optional-content/pd_oc_enumerator.h"
#include "support/core/as_errors.h"
#include "support/text/as_text.h"

namespace {

ASAtom Atom(const char* name) { return ASAtomFromString(name); }

OCProperties* PropertiesOf(_t_PDDoc* doc) {
  if (!doc) ASRaise(kASErrBadParm);
  if (!doc->ocProperties) PDDocCreateOCProperties(doc);
  return PDDocGetOCProperties(doc);
}

PDOCG Group(PDOCG ocg) {
  if (!ocg) ASRaise(kASErrBadParm);
  return ocg;
}
PDOCConfig Config(PDOCConfig config) {
  if (!config) ASRaise(kASErrBadParm);
  return config;
}
PDOCMD Entry(PDOCMD ocmd) {
  if (!ocmd) ASRaise(kASErrBadParm);
  return ocmd;
}

// A group of another document would leave a reference into another file.
void CheckSameDoc(PDOCG* groups, _t_PDDoc* doc) {
  for (ASInt32 i = 0; groups && groups[i]; ++i)
    if (groups[i]->doc != doc) ASRaise(kPDOCErrOtherDoc);
}
void CheckSameDoc(PDOCG ocg, _t_PDDoc* doc) {
  if (ocg->doc != doc) ASRaise(kPDOCErrOtherDoc);
}

CosObj TextToString(ASTextRec* text, CosDoc cos) {
  if (!text) ASRaise(kASErrBadParm);
  ASInt32 length = 0;
  char* bytes = ASTextGetPDFTextCopy(text, &length);
  CosObj string = CosNewNull();
  const ASErrorCode code = ASCatchToCode([&] { string = CosNewString(cos, 0, bytes, length); });
  ASFree(bytes);
  if (code) ASRaise(code);
  return string;
}

ASTextRec* StringToText(CosObj string) {
  ASInt32 length = 0;
  const char* bytes = CosStringValue(string, &length);
  ASTextRec* text = ASTextFromPDFText(bytes, length);
  if (!text) ASRaise(kASErrNoMemory);
  return text;
}

// A configuration's change of one of its entries, in the kind-7 bracket with the guard first.
template <class Body>
void ConfigChange(PDOCConfig config, Body&& body) {
  Config(config);
  OCDocChange(config->doc, 7, config, [&]() -> void* {
    PDOCCheckModifyPerm(config->doc, 0);
    body();
    return config;
  });
}

template <class Body>
void GroupChange(PDOCG ocg, Body&& body) {
  Group(ocg);
  OCDocChange(ocg->doc, 1, ocg, [&]() -> void* {
    PDOCCheckModifyPerm(ocg->doc, 0);
    body();
    return ocg;
  });
}

template <class Body>
void GroupInConfigChange(PDOCG ocg, PDOCConfig config, Body&& body) {
  Group(ocg);
  Config(config);
  OCDocChangeGroupInConfig(config->doc, ocg, config, [&] {
    PDOCCheckModifyPerm(config->doc, 0);
    CheckSameDoc(ocg, config->doc);
    body();
  });
}

// The radio-button array a configuration reads: its own, else (non-default) the default's.
CosObj RBGroupsRead(PDOCConfig config) {
  const CosObj own = config->GetEntry(Atom("RBGroups"));
  if (CosObjIsArray(own) || config->IsDefault()) return own;
  PDOCConfig fallback = PDDocGetOCProperties(config->doc)->GetDefaultConfig();
  return fallback->GetEntry(Atom("RBGroups"));
}

// The first element array of the radio-button groups that holds the dictionary.
CosObj RBArrayHolding(PDOCConfig config, CosObj dict) {
  const CosObj groups = RBGroupsRead(config);
  if (!CosObjIsArray(groups)) return CosNewNull();
  const ASInt32 length = CosArrayLength(groups);
  for (ASInt32 i = 0; i < length; ++i) {
    const CosObj element = CosArrayGet(groups, i);
    if (CosObjIsArray(element) && OCArrayFind(dict, element, 0) >= 0) return element;
  }
  return CosNewNull();
}

struct FreeList {
  void* block;
  ~FreeList() { ASFree(block); }
};

}  // namespace

// ---- Groups ----

PDOCG PDOCGCreate(_t_PDDoc* doc, ASTextRec* name) {
  OCProperties* properties = PropertiesOf(doc);
  if (!name) ASRaise(kASErrBadParm);
  PDOCG made = nullptr;
  OCDocChange(doc, 0, nullptr, [&]() -> void* {
    PDOCCheckModifyPerm(doc, 0);
    CosDoc cos = PDDocGetCosDoc(doc);
    const CosObj string = TextToString(name, cos);
    const CosObj dict = CosNewDict(cos, 1);
    CosDictPut(dict, Atom("Type"), CosNewName(cos, 0, Atom("OCG")));
    CosDictPut(dict, Atom("Name"), string);
    made = properties->AddOCG(dict);
    return made;
  });
  return made;
}

PDOCG PDOCGFromCosObjCreate(CosObj dict) {
  if (!CosObjIsDictOrStream(dict)) return nullptr;
  _t_PDDoc* doc = OCCosObjGetPDDoc(dict);
  if (!doc) return nullptr;
  if (PDOCG known = PropertiesOf(doc)->FindOCG(dict)) return known;
  PDOCG made = nullptr;
  OCDocChange(doc, 0, nullptr, [&]() -> void* {
    PDOCCheckModifyPerm(doc, 0);
    made = OCGRecordFromCosObj(dict, 1);
    return made;
  });
  return made;
}

PDOCG PDOCGFind(CosObj dict) { return OCGRecordFromCosObj(dict, 0); }

void PDOCGDestroy(PDOCG ocg) {
  Group(ocg);
  _t_PDDoc* doc = ocg->doc;
  OCDocChange(doc, 3, ocg, [&]() -> void* {
    PDOCCheckModifyPerm(doc, 0);
    PropertiesOf(doc)->DestroyOCG(ocg);
    return nullptr;
  });
}

CosObj PDOCGetCosObj(PDOCG ocg) { return Group(ocg)->obj; }
CosObj PDOCGetCosObj(PDOCMD ocmd) { return Entry(ocmd)->obj; }
_t_PDDoc* PDOCGetDoc(PDOCG ocg) { return Group(ocg)->doc; }
_t_PDDoc* PDOCGetDoc(PDOCMD ocmd) { return OCCosObjGetPDDoc(Entry(ocmd)->obj); }

void PDOCGSetName(PDOCG ocg, ASTextRec* name) {
  GroupChange(ocg, [&] { ocg->SetNameObj(TextToString(name, PDDocGetCosDoc(ocg->doc))); });
}

ASTextRec* PDOCGGetName(PDOCG ocg) {
  const CosObj name = Group(ocg)->GetNameObj();
  if (!CosObjIsString(name)) ASRaise(kPDOCErrNotAllowed);
  return StringToText(name);
}

void PDOCGSetIntent(PDOCG ocg, const ASAtom* intents) {
  GroupChange(ocg, [&] { ocg->SetIntents(intents); });
}

ASAtom* PDOCGGetIntent(PDOCG ocg) { return Group(ocg)->GetIntents(); }

ASBool PDOCGHasUsage(PDOCG ocg) {
  return CosObjIsDictOrStream(Group(ocg)->obj) && CosDictKnown(ocg->obj, Atom("Usage"));
}

CosObj PDOCGGetUsageEntry(PDOCG ocg, ASAtom category) {
  if (!CosObjIsDictOrStream(Group(ocg)->obj)) return CosNewNull();
  const CosObj usage = CosDictGet(ocg->obj, Atom("Usage"));
  return CosObjIsDictOrStream(usage) ? CosDictGet(usage, category) : CosNewNull();
}

namespace {
struct UsageCopy {
  CosObj target;
  CosDoc cos;
};
ASBool CopyUsageEntry(CosObj key, CosObj value, void* data) {
  auto* copy = static_cast<UsageCopy*>(data);
  CosDictPut(copy->target, CosNameValue(key), CosObjCopy(value, copy->cos, 0));
  return 1;
}
}  // namespace

void PDOCGSetUsageEntry(PDOCG ocg, ASAtom category, CosObj value) {
  GroupChange(ocg, [&] {
    if (!CosObjIsDictOrStream(ocg->obj)) ASRaise(kASErrBadParm);
    CosDoc cos = PDDocGetCosDoc(ocg->doc);
    const ASAtom usageKey = Atom("Usage");
    CosObj usage = CosDictGet(ocg->obj, usageKey);
    if (CosObjIsDictOrStream(usage) && CosObjIsIndirect(usage)) {
      // Other groups may share the dictionary: this group gets its own copy.
      UsageCopy copy{CosNewDict(cos, 0), cos};
      CosObjEnum(usage, CopyUsageEntry, &copy);
      CosDictPut(ocg->obj, usageKey, copy.target);
      usage = CosDictGet(ocg->obj, usageKey);
    }
    if (CosObjIsNull(value)) {
      if (CosObjIsDictOrStream(usage)) CosDictRemove(usage, category);
      return;
    }
    if (!CosObjIsDictOrStream(usage)) {
      CosDictPut(ocg->obj, usageKey, CosNewDict(cos, 0));
      usage = CosDictGet(ocg->obj, usageKey);
    }
    CosDictPut(usage, category, value);
  });
}

void PDOCGSetInitState(PDOCG ocg, PDOCConfig config, ASBool state) {
  GroupInConfigChange(ocg, config, [&] { config->SetInitState(ocg, state ? 1 : 0); });
}

ASBool PDOCGGetInitState(PDOCG ocg, PDOCConfig config, ASBool* state) {
  ASUns16 found = 1;
  const ASBool listed = Config(config)->GetInitState(Group(ocg), &found);
  if (state) *state = found;
  return listed;
}

void PDOCGClearInitState(PDOCG ocg, PDOCConfig config) {
  GroupInConfigChange(ocg, config, [&] { config->ClearInitState(ocg); });
}

ASBool PDOCGIsLocked(PDOCG ocg, PDOCConfig config) {
  return Config(config)->IsLocked(Group(ocg));
}

void PDOCGSetLocked(PDOCG ocg, PDOCConfig config, ASBool locked) {
  GroupInConfigChange(ocg, config, [&] { config->SetLocked(ocg, locked); });
}

ASBool PDOCGIntentMatchesContext(PDOCG ocg, PDOCContext context) {
  if (context) context->Sync();
  return Group(ocg)->MatchesContextIntent(context);
}

ASBool PDOCGIntentMatchesConfig(PDOCG ocg, PDOCConfig config) {
  return Group(ocg)->MatchesConfigIntent(config);
}

// ---- OC entries ----

PDOCMD PDOCMDCreate(PDOCG* groups, _t_PDDoc* doc, ASInt32 policy) {
  return PDOCMDCreateEx(groups, doc, policy, CosNewNull());
}

PDOCMD PDOCMDCreateEx(PDOCG* groups, _t_PDDoc* doc, ASInt32 policy, CosObj ve) {
  if (!groups || !groups[0]) return nullptr;
  PropertiesOf(doc);
  PDOCCheckModifyPerm(doc, 0);
  // The groups are written into this document's dictionary, so they must be its own.
  CheckSameDoc(groups, doc);
  if (!CosObjIsNull(ve) && CosObjGetDoc(ve) != PDDocGetCosDoc(doc)) ASRaise(kPDOCErrOtherDoc);
  if (policy < 0 || policy > 3) ASRaise(kASErrBadParm);
  return OCMDMakeFromOCGs(groups, policy, ve, doc, 1);
}

namespace {
struct FindData {
  PDOCG* groups;
  ASInt32 count;
  ASInt32 policy;
  PDOCMD found;
  CosObj ve;
};
ASBool MatchEntry(PDOCMD record, CosObj, ASAtom, CosObj, void* data) {
  auto* find = static_cast<FindData*>(data);
  if (record->GetPolicy() != find->policy) return 1;
  ASInt32 count = 0;
  FreeList known{record->TakeOCGs(&count)};
  if (count != find->count) return 1;
  auto** list = static_cast<PDOCG*>(known.block);
  for (ASInt32 i = 0; i < find->count; ++i) {
    bool among = false;
    for (ASInt32 j = 0; j < count && !among; ++j) among = list[j] == find->groups[i];
    if (!among) return 1;
  }
  CosObj ve = CosNewNull();
  const bool hasVE = record->GetVE(&ve);
  if (hasVE != static_cast<bool>(CosObjIsArray(find->ve))) return 1;
  if (hasVE && !CosObjEqual(ve, find->ve)) return 1;
  find->found = record;
  return 0;
}
}  // namespace

PDOCMD PDOCMDFindOrCreate(PDOCG* groups, _t_PDDoc* doc, ASInt32 policy) {
  return PDOCMDFindOrCreateEx(groups, doc, policy, CosNewNull());
}

PDOCMD PDOCMDFindOrCreateEx(PDOCG* groups, _t_PDDoc* doc, ASInt32 policy, CosObj ve) {
  if (!groups || !groups[0]) return nullptr;
  PropertiesOf(doc);
  PDOCCheckModifyPerm(doc, 0);
  FindData find{groups, OCListCount(groups), policy, nullptr, ve};
  PDDocEnumOCEntries(doc, MatchEntry, &find);
  return find.found ? find.found : PDOCMDCreateEx(groups, doc, policy, ve);
}

PDOCMD PDOCMDFromCosObj(CosObj dict) { return OCMDRecordFromCosObj(dict, 1); }

PDOCG* PDOCMDGetOCGs(PDOCMD ocmd) { return Entry(ocmd)->GetAllOCGs(); }

ASInt32 PDOCMDGetPolicy(PDOCMD ocmd) { return Entry(ocmd)->GetPolicy(); }

ASBool PDOCMDGetVEObj(PDOCMD ocmd, CosObj* ve) {
  if (!CosObjIsDictOrStream(Entry(ocmd)->obj)) return 0;
  const CosObj value = CosDictGet(ocmd->obj, Atom("VE"));
  if (CosObjIsNull(value)) return 0;
  if (ve) *ve = value;
  return 1;
}

// ---- Annotations ----

namespace {
template <class Body>
void AnnotChange(CosObj annot, Body&& body) {
  if (!CosObjIsDictOrStream(annot)) ASRaise(kASErrBadParm);
  const ASAtom key = Atom("OC");
  PDAnnotNotifyWillChange(annot, key);
  const ASErrorCode code = ASCatchToCode(body);
  PDAnnotNotifyDidChange(annot, key, code);
  if (code) ASRaise(code);
}
}  // namespace

void PDAnnotSetOC(CosObj annot, PDOCMD ocmd) {
  Entry(ocmd);
  AnnotChange(annot, [&] {
    _t_PDDoc* doc = OCCosObjGetPDDoc(annot);
    PDOCCheckModifyPerm(doc, 1);
    if (CosObjGetDoc(ocmd->obj) != CosObjGetDoc(annot)) ASRaise(kPDOCErrOtherDoc);
    PDOCCheckModifyPerm(doc, 1);
    CosDictPut(annot, Atom("OC"), ocmd->obj);
  });
}

PDOCMD PDAnnotGetOC(CosObj annot) { return PDOCDictGetOCMD(annot); }

void PDAnnotRemoveOC(CosObj annot) {
  AnnotChange(annot, [&] {
    PDOCCheckModifyPerm(OCCosObjGetPDDoc(annot), 1);
    CosDictRemove(annot, Atom("OC"));
  });
}

// ---- Configurations ----

PDOCConfig PDOCConfigCreate(_t_PDDoc* doc) {
  OCProperties* properties = PropertiesOf(doc);
  PDOCConfig made = nullptr;
  OCDocChange(doc, 6, nullptr, [&]() -> void* {
    PDOCCheckModifyPerm(doc, 0);
    made = properties->NewConfig();
    return made;
  });
  return made;
}

void PDOCConfigDestroy(PDOCConfig config) {
  if (Config(config)->IsDefault()) return;
  _t_PDDoc* doc = config->doc;
  OCDocChange(doc, 8, config, [&]() -> void* {
    PDOCCheckModifyPerm(doc, 0);
    PropertiesOf(doc)->DestroyConfig(config);
    return nullptr;
  });
}

_t_PDDoc* PDOCConfigGetDoc(PDOCConfig config) { return Config(config)->doc; }

CosObj PDOCConfigGetCosObj(PDOCConfig config) { return Config(config)->GetDict(0); }

namespace {
void SetTextEntry(PDOCConfig config, const char* key, ASTextRec* text) {
  ConfigChange(config,
               [&] { config->PutEntry(Atom(key), TextToString(text, PDDocGetCosDoc(config->doc))); });
}
ASTextRec* GetTextEntry(PDOCConfig config, const char* key) {
  const CosObj value = Config(config)->GetEntry(Atom(key));
  return CosObjIsString(value) ? StringToText(value) : nullptr;
}
}  // namespace

void PDOCConfigSetName(PDOCConfig config, ASTextRec* name) { SetTextEntry(config, "Name", name); }
ASTextRec* PDOCConfigGetName(PDOCConfig config) { return GetTextEntry(config, "Name"); }
void PDOCConfigSetCreator(PDOCConfig config, ASTextRec* creator) {
  SetTextEntry(config, "Creator", creator);
}
ASTextRec* PDOCConfigGetCreator(PDOCConfig config) { return GetTextEntry(config, "Creator"); }

void PDOCConfigSetIntent(PDOCConfig config, const ASAtom* intents) {
  ConfigChange(config, [&] { config->SetIntents(intents); });
}

ASAtom* PDOCConfigGetIntent(PDOCConfig config) { return Config(config)->GetIntents(); }

void PDOCConfigSetOrder(PDOCConfig config, CosObj order) {
  ConfigChange(config, [&] {
    if (CosObjIsArray(order))
      config->PutEntry(Atom("Order"), order);
    else if (CosObjIsNull(order))
      config->RemoveEntry(Atom("Order"));
    else
      ASRaise(kPDOCErrNotAllowed);
  });
}

ASBool PDOCConfigGetOrder(PDOCConfig config, CosObj* order) {
  const CosObj own = Config(config)->GetEntry(Atom("Order"));
  if (CosObjIsNull(own) && !config->IsDefault()) {
    if (order)
      *order =
          PDDocGetOCProperties(config->doc)->GetDefaultConfig()->GetEntry(Atom("Order"));
    return 0;
  }
  if (order) *order = own;
  return 1;
}

void PDOCConfigSetInitStates(PDOCConfig config, ASInt32 base, PDOCG* on, PDOCG* off) {
  ConfigChange(config, [&] {
    CheckSameDoc(on, config->doc);
    CheckSameDoc(off, config->doc);
    config->SetInitStates(base, on, OCListCount(on), off, OCListCount(off));
  });
}

void PDOCConfigGetInitStates(PDOCConfig config, ASInt32* base, PDOCG** on, PDOCG** off) {
  Config(config)->GetInitStates(base, on, off);
}

void PDOCConfigSetLockedOCGs(PDOCConfig config, PDOCG* groups) {
  ConfigChange(config, [&] {
    CheckSameDoc(groups, config->doc);
    config->SetLockedList(groups, OCListCount(groups));
  });
}

PDOCG* PDOCConfigGetLockedOCGs(PDOCConfig config) { return Config(config)->GetLockedOCGs(); }

void PDOCConfigMakeRadioButtonGroup(PDOCConfig config, PDOCG* groups) {
  Config(config);
  if (!groups || !groups[0]) return;
  // A group of another document would leave a reference into another file.
  ConfigChange(config, [&] {
    CheckSameDoc(groups, config->doc);
    for (ASInt32 i = 0; groups[i]; ++i) {
      for (CosObj holder = RBArrayHolding(config, groups[i]->obj); !CosObjIsNull(holder);
           holder = RBArrayHolding(config, groups[i]->obj))
        OCArrayRemoveAll(holder, groups[i]->obj);
    }
    CosDoc cos = PDDocGetCosDoc(config->doc);
    const CosObj own = OCDictGetOrNewArray(config->GetDict(1), Atom("RBGroups"));
    OCArrayAppend(own, OCListToCosArray(groups, OCListCount(groups), cos));
  });
}

PDOCG* PDOCConfigGetOCGRadioButtonGroup(PDOCConfig config, PDOCG ocg) {
  const CosObj holder = RBArrayHolding(Config(config), Group(ocg)->obj);
  return CosObjIsNull(holder) ? nullptr : OCRecordListFromCosArray(holder);
}

PDOCG** PDOCConfigGetRadioButtonGroups(PDOCConfig config) {
  const CosObj groups = RBGroupsRead(Config(config));
  const ASInt32 length = CosObjIsArray(groups) ? CosArrayLength(groups) : 0;
  auto** lists = static_cast<PDOCG**>(
      ASMallocOrRaise(ASMulSizeOrRaise(static_cast<ASSize>(length) + 1, sizeof(PDOCG*))));
  ASInt32 n = 0;
  lists[0] = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    for (ASInt32 i = 0; i < length; ++i) {
      if (PDOCG* list = OCRecordListFromCosArray(CosArrayGet(groups, i))) {
        lists[n++] = list;
        lists[n] = nullptr;
      }
    }
  });
  if (code) {
    for (ASInt32 i = 0; i < n; ++i) ASFree(lists[i]);
    ASFree(lists);
    ASRaise(code);
  }
  return lists;
}

// ---- Document-level queries and walks ----

ASInt32 PDDocGetNumOCGs(_t_PDDoc* doc) { return PropertiesOf(doc)->GetOCGCount(); }

PDOCG* PDDocGetOCGs(_t_PDDoc* doc) { return PropertiesOf(doc)->GetOCGs(); }

void PDDocEnumOCGs(_t_PDDoc* doc, PDOCGProc proc, void* clientData) {
  if (!proc) ASRaise(kASErrBadParm);
  FreeList list{PDDocGetOCGs(doc)};
  auto** groups = static_cast<PDOCG*>(list.block);
  for (ASInt32 i = 0; groups[i]; ++i)
    if (!proc(groups[i], clientData)) return;
}

void PDDocEnumOCConfigs(_t_PDDoc* doc, PDOCConfigProc proc, void* clientData) {
  OCProperties* properties = PropertiesOf(doc);
  if (!proc) ASRaise(kASErrBadParm);
  if (!proc(properties->GetDefaultConfig(), clientData)) return;
  const CosObj dict = properties->GetOCPropertiesDict(0);
  const CosObj configs = OCDictGetArray(dict, Atom("Configs"));
  if (CosObjIsNull(configs)) return;
  for (ASInt32 i = 0; i < CosArrayLength(configs); ++i)
    if (PDOCConfig config = properties->FindConfig(CosArrayGet(configs, i)))
      if (!proc(config, clientData)) return;
}

void PDPageEnumOCGs(_t_PDPage* page, PDOCGProc proc, void* clientData) {
  if (!page || !proc) ASRaise(kASErrBadParm);
  OCEnumerator walker(proc, clientData, 1);
  walker.OnPage(PDPageGetCosObj(page));
}

namespace {
class CollectPDOCGData : public LarkStdBase {
 public:
  explicit CollectPDOCGData(ASInt32 room)
      : room_(room),
        list_(static_cast<PDOCG*>(
            ASMallocOrRaise(ASMulSizeOrRaise(static_cast<ASSize>(room) + 1, sizeof(PDOCG))))) {
    list_[0] = nullptr;
  }
  ~CollectPDOCGData() override { ASFree(list_); }
  virtual void Add(PDOCG ocg) {
    // Only live groups are reported, once each, so the room is never short; a count past it is
    // left out rather than written beyond the list.
    if (count_ >= room_) return;
    list_[count_++] = ocg;
    list_[count_] = nullptr;
  }
  PDOCG* Take() {
    PDOCG* list = count_ ? list_ : nullptr;
    if (list) list_ = nullptr;
    return list;
  }

 private:
  ASInt32 room_;
  ASInt32 count_ = 0;
  PDOCG* list_;
};
ASBool CollectGroup(PDOCG ocg, void* data) {
  static_cast<CollectPDOCGData*>(data)->Add(ocg);
  return 1;
}
}  // namespace

PDOCG* PDPageGetOCGs(_t_PDPage* page) {
  if (!page) ASRaise(kASErrBadParm);
  CollectPDOCGData collect(PropertiesOf(PDPageGetDoc(page))->GetOCGCount());
  PDPageEnumOCGs(page, CollectGroup, &collect);
  return collect.Take();
}

namespace {
struct HolderLess {
  bool operator()(const std::pair<CosObj, ASAtom>& a, const std::pair<CosObj, ASAtom>& b) const {
    if (OCCosObjLess()(a.first, b.first)) return true;
    if (OCCosObjLess()(b.first, a.first)) return false;
    return a.second < b.second;
  }
};
struct EntriesWalk {
  OCEntryProc proc;
  void* clientData;
  // Pages sharing resources reach the same holder again: each (holder, key) is reported once.
  OCSetOf<std::pair<CosObj, ASAtom>, HolderLess> seen;
  bool ended = false;
};
ASBool ReportOnce(PDOCMD record, CosObj container, ASAtom key, CosObj entry, void* data) {
  auto* walk = static_cast<EntriesWalk*>(data);
  if (!walk->seen.insert({container, key}).second) return 1;
  if (walk->proc(record, container, key, entry, walk->clientData)) return 1;
  walk->ended = true;
  return 0;
}
}  // namespace

void PDDocEnumOCEntries(_t_PDDoc* doc, OCEntryProc proc, void* clientData) {
  OCProperties* properties = PropertiesOf(doc);
  if (!proc) ASRaise(kASErrBadParm);
  EntriesWalk walk{proc, clientData, {}, false};
  // One pass for the whole document, also when it has no page.
  const ASUns32 serial = OCNextPassSerial();
  const ASInt32 pages = PDDocGetNumPages(doc);
  for (ASInt32 i = 0; i < pages && !walk.ended; ++i) {
    PDPageRef page(doc, i);
    OCEnumerator walker(ReportOnce, &walk, 0);
    // The proc may start walks of its own; the document's pass stays this one.
    walker.passSerial = serial;
    walker.OnPage(PDPageGetCosObj(page.Get()));
  }
  if (!walk.ended) properties->ForEachOCMDNotVisited(proc, clientData, serial);
}
