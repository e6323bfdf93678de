// Optional content that comes along with pages inserted from another document: the groups and
// their states, the default configuration merged into the target's, the other configurations
// matched or copied; and the replacement of one group by another throughout a document.
#include "optional-content/pd_oc_doc_copy.h"

#include <algorithm>
#include <cstring>

#include "cos/cos_copy.h"
#include "document/pd_doc.h"
#include "optional-content/pd_oc_enumerator.h"
#include "optional-content/pd_oc_services.h"
#include "support/core/as_errors.h"
#include "support/text/as_text.h"

namespace oc_doc_copy {

ASAtom CopyKey(const char* name) { return ASAtomFromString(name); }

bool IsArray(CosObj obj) { return CosObjGetType(obj) == CosArray; }

// A copy answered by the proc counts only when it is a dictionary of the target: anything else
// would leave the target pointing into another file.
CosObj MapDict(CosObj source, PDOCCopyProc proc, void* clientData, CosDoc target) {
  // Without a proc the source stands for itself, which passes the check below only if it already
  // belongs to the target.
  CosObj copy = source;
  if (proc) {
    // Starts as null, so a proc that reports success without setting a copy is still refused
    // below.
    copy = CosNewNull();
    if (!proc(source, &copy, clientData)) return CosNewNull();
  }
  if (!CosObjIsDictOrStream(copy) || CosObjGetDoc(copy) != target) return CosNewNull();
  return copy;
}

// A label string naming the document's file.
CosObj PathLabel(_t_PDDoc* doc, CosDoc target) {
  ASText text = ASTextNew();
  char* bytes = nullptr;
  CosObj label = CosNewNull();
  // Caught so that the text object and the byte buffer are released on failure too, before the
  // error is raised again.
  const ASErrorCode code = ASCatchToCode([&] {
    PDDocGetPathText(doc, text);
    ASInt32 length = 0;
    bytes = ASTextGetPDFTextCopy(text, &length);
    label = CosNewString(target, 0, bytes ? bytes : "", bytes ? length : 0);
  });
  ASFree(bytes);
  ASTextDestroy(text);
  if (code) ASRaise(code);
  return label;
}

// A direct array holding the array's elements: nested direct values copied, references kept.
CosObj DirectCopy(CosObj array, CosDoc target) {
  const ASInt32 length = CosArrayLength(array);
  CosObj copy = CosNewArray(target, 0, length);
  for (ASInt32 i = 0; i < length; ++i) {
    const CosObj element = CosArrayGet(array, i);
    OCArrayAppend(copy, CosObjIsIndirect(element) ? element : CosObjCopy(element, target, 0));
  }
  return copy;
}

// Every element an array headed by a label string (vacuously true for an empty array).
bool AllLabelled(CosObj array) {
  const ASInt32 length = CosArrayLength(array);
  for (ASInt32 i = 0; i < length; ++i) {
    const CosObj element = CosArrayGet(array, i);
    if (!IsArray(element) || CosArrayLength(element) < 1 ||
        CosObjGetType(CosArrayGet(element, 0)) != CosString)
      return false;
  }
  return true;
}

// Off and On double as the state asked of GroupsInState, where they are compared directly with the
// base state.
enum Base : ASInt32 { kBaseOff = 0, kBaseOn = 1, kBaseUnchanged = 2 };

// Missing or unknown base states count as ON here, also for configurations other than D.
Base BaseOf(PDOCConfig config) {
  const CosObj base = config->GetEntry(CopyKey("BaseState"));
  if (CosObjGetType(base) != CosName) return kBaseOn;
  const ASAtom name = CosNameValue(base);
  if (name == CopyKey("OFF")) return kBaseOff;
  if (name == CopyKey("Unchanged")) return kBaseUnchanged;
  return kBaseOn;
}

using DictList = OCVectorOf<CosObj>;
using DictSet = OCSetOf<CosObj, OCCosObjLess>;

// The dictionaries of a configuration in state ON or OFF: its own array, and under that base state
// every group of the document that neither array lists (but those left out); each once.
DictList GroupsInState(PDOCConfig config, Base state, Base base, const DictSet* leftOut = nullptr) {
  // With groups [A, B, C], ON [A], OFF [B] and base state ON, asking for ON gives A and C, and
  // asking for OFF gives B alone. Under Unchanged each state gives just its own array, and C
  // appears in neither.
  DictList list;
  // Keeps the list free of duplicates while the vector keeps the order in which the groups were
  // met.
  DictSet seen;
  auto add = [&](CosObj dict) {
    if (CosObjIsDictOrStream(dict) && seen.insert(dict).second) list.push_back(dict);
  };
  CosObj on = CosNewNull();
  CosObj off = CosNewNull();
  config->GetStateArrays(&on, &off, nullptr);
  const CosObj own = state == kBaseOn ? on : off;
  if (IsArray(own))
    for (ASInt32 i = 0; i < CosArrayLength(own); ++i) add(CosArrayGet(own, i));
  // Unlisted groups take the base state, so they belong to the answer only when that is the state
  // asked for.
  if (base != state) return list;
  OCProperties* properties = PDDocGetOCProperties(config->doc);
  const CosObj ocgs =
      properties ? OCDictGetArray(properties->GetOCPropertiesDict(0), CopyKey("OCGs")) : CosNewNull();
  if (!IsArray(ocgs)) return list;
  for (ASInt32 i = 0; i < CosArrayLength(ocgs); ++i) {
    const CosObj dict = CosArrayGet(ocgs, i);
    if (OCArrayFind(dict, on, 0) < 0 && OCArrayFind(dict, off, 0) < 0 &&
        !(leftOut && leftOut->count(dict)))
      add(dict);
  }
  return list;
}

CosObj BaseName(Base base, CosDoc cos) {
  return CosNewName(cos, 0, CopyKey(base == kBaseOff ? "OFF" : base == kBaseOn ? "ON" : "Unchanged"));
}

// The configuration's array under key, made when missing or not an array.
CosObj ArrayEntry(PDOCConfig config, ASAtom key) {
  // The array is read back through GetEntry after it is put, so callers append to what the
  // configuration holds. A value of another kind under the key is replaced.
  if (!IsArray(config->GetEntry(key)))
    config->PutEntry(key, CosNewArray(PDDocGetCosDoc(config->doc), 0, 0));
  return config->GetEntry(key);
}

// What stays the same during one PDDocCopyOC call, handed to each merge step. The proc maps a
// source dictionary to its copy in the target.
struct CopyJob {
  _t_PDDoc* target;
  _t_PDDoc* source;
  PDOCCopyProc proc;
  void* clientData;
  // Set when a merged Order should keep each document's part behind its own label; MergeOrder
  // reads it.
  ASBool nesting;
  DictSet copied;  // the target's copies of the source's groups
  CosDoc cos() const { return PDDocGetCosDoc(target); }
};

void AppendCopies(const CopyJob& job, CosObj array, const DictList& dicts) {
  for (CosObj dict : dicts) {
    // A group that the proc does not map is left out without an error.
    const CosObj copy = MapDict(dict, job.proc, job.clientData, job.cos());
    if (!CosObjIsNull(copy)) OCArrayAppend(array, copy);
  }
}

void AppendRBGroups(const CopyJob& job, PDOCConfig from, PDOCConfig into) {
  const CosObj groups = from->GetEntry(CopyKey("RBGroups"));
  if (!IsArray(groups)) return;
  // The filter judges the source set and later its finished copy. A set of three groups of which
  // one is mapped shrinks to one element and is dropped, as it no longer excludes anything.
  PDOCArrayDeepCopy(job.target, ArrayEntry(into, CopyKey("RBGroups")), groups, 0,
                    PDOCRBGroupsArrayFilter, job.proc, job.clientData);
}

// One automatic-state rule rebuilt in the target; null when it keeps no category. A rule whose
// event is no name is dropped with the rest of the damage.
CosObj CopyRule(const CopyJob& job, CosObj rule) {
  if (!CosObjIsDictOrStream(rule)) return CosNewNull();
  const CosDoc cos = job.cos();
  const CosObj event = CosDictGet(rule, CopyKey("Event"));
  const CosObj categories = CosDictGet(rule, CopyKey("Category"));
  if (CosObjGetType(event) != CosName || !IsArray(categories)) return CosNewNull();
  CosObj names = CosNewArray(cos, 0, 0);
  for (ASInt32 i = 0; i < CosArrayLength(categories); ++i) {
    const CosObj name = CosArrayGet(categories, i);
    if (CosObjGetType(name) == CosName) OCArrayAppend(names, CosNewName(cos, 0, CosNameValue(name)));
  }
  // Nothing would refer to the empty array once the rule is given up, so it is destroyed here.
  if (CosArrayLength(names) == 0) {
    CosObjDestroy(names);
    return CosNewNull();
  }
  CosObj made = CosNewDict(cos, 0);
  CosDictPut(made, CopyKey("Event"), CosNewName(cos, 0, CosNameValue(event)));
  const CosObj groups = CosDictGet(rule, CopyKey("OCGs"));
  // The mapped list may end up empty; the rule is kept all the same, since only its event and
  // categories decide that.
  if (IsArray(groups))
    CosDictPut(made, CopyKey("OCGs"),
               PDOCArrayDeepCopy(job.target, CosNewNull(), groups, 0, PDOCNoNestedArrayFilter,
                                 job.proc, job.clientData));
  CosDictPut(made, CopyKey("Category"), names);
  return made;
}

void AppendRules(const CopyJob& job, PDOCConfig from, PDOCConfig into) {
  const CosObj rules = from->GetEntry(CopyKey("AS"));
  if (!IsArray(rules)) return;
  const CosObj kept = ArrayEntry(into, CopyKey("AS"));
  // Counted first: merging a configuration into itself appends to the array read.
  const ASInt32 count = CosArrayLength(rules);
  for (ASInt32 i = 0; i < count; ++i) {
    const CosObj copy = CopyRule(job, CosArrayGet(rules, i));
    if (!CosObjIsNull(copy)) OCArrayAppend(kept, copy);
  }
  // ArrayEntry above may have made the array just for this call; if no rule was copied, the empty
  // entry is taken out again.
  if (CosArrayLength(into->GetEntry(CopyKey("AS"))) == 0) into->RemoveEntry(CopyKey("AS"));
}

void MergeOrder(const CopyJob& job, PDOCConfig from, PDOCConfig into) {
  const CosDoc cos = job.cos();
  CosObj order = from->GetEntry(CopyKey("Order"));
  // A source configuration without an Order borrows the non-empty one of its document's default
  // configuration. This is not done when merging into the target's default.
  if (CosObjIsNull(order) && !into->IsDefault()) {
    OCProperties* source = PDDocGetOCProperties(job.source);
    const CosObj fallback = source->GetDefaultConfig()->GetEntry(CopyKey("Order"));
    if (IsArray(fallback) && CosArrayLength(fallback) > 0) order = fallback;
  }
  if (!IsArray(order)) return;
  const CosObj own = into->GetEntry(CopyKey("Order"));
  // With no Order of its own, the target configuration starts from its default configuration's
  // order, or from an empty array, and the source's part is added behind it. No file labels are
  // added on this path.
  if (CosObjIsNull(own)) {
    OCProperties* target = PDDocGetOCProperties(job.target);
    const CosObj start = target->GetDefaultConfig()->GetEntry(CopyKey("Order"));
    // A copy, because the source's groups are appended next and must not show up in the default
    // configuration's array.
    into->PutEntry(CopyKey("Order"), IsArray(start) ? DirectCopy(start, cos) : CosNewArray(cos, 0, 0));
    PDOCArrayDeepCopy(job.target, into->GetEntry(CopyKey("Order")), order, 1, PDOCOrderArrayFilter,
                      job.proc, job.clientData);
    return;
  }
  if (!IsArray(own))
    into->PutEntry(CopyKey("Order"), CosNewArray(cos, 0, 0));
  else if (CosObjIsIndirect(own))
    into->PutEntry(CopyKey("Order"), DirectCopy(own, cos));
  // Without nesting the source's elements go straight behind the target's: [A] and [C] give [A,
  // C].
  if (!job.nesting) {
    PDOCArrayDeepCopy(job.target, into->GetEntry(CopyKey("Order")), order, 1, PDOCOrderArrayFilter,
                      job.proc, job.clientData);
    return;
  }
  // Each document's part of a merged order sits behind a label naming its file.
  const CosObj current = into->GetEntry(CopyKey("Order"));
  // Target [A, B] becomes [[T, A, B]], with T the label of its file; a source order [C] then adds
  // [S, C], giving [[T, A, B], [S, C]]. An empty order counts as labelled and gets no part of its
  // own.
  if (!AllLabelled(current)) {
    CosObj labelled = CosNewArray(cos, 0, 0);
    OCArrayAppend(labelled, PathLabel(job.target, cos));
    for (ASInt32 i = 0; i < CosArrayLength(current); ++i)
      OCArrayAppend(labelled, CosArrayGet(current, i));
    CosObj wrapped = CosNewArray(cos, 0, 1);
    OCArrayAppend(wrapped, labelled);
    into->PutEntry(CopyKey("Order"), wrapped);
  }
  const CosObj merged = into->GetEntry(CopyKey("Order"));
  // A source order already made of labelled parts is appended part by part; another label around
  // it would add a needless level.
  if (AllLabelled(order)) {
    PDOCArrayDeepCopy(job.target, merged, order, 1, PDOCOrderArrayFilter, job.proc,
                      job.clientData);
    return;
  }
  CosObj part = CosNewArray(cos, 0, 0);
  OCArrayAppend(part, PathLabel(job.source, cos));
  part = PDOCArrayDeepCopy(job.target, part, order, 1, PDOCOrderArrayFilter, job.proc,
                           job.clientData);
  // A length of 1 means that only the label is there and no element of the source survived, so the
  // part is dropped.
  if (CosArrayLength(part) > 1)
    OCArrayAppend(merged, part);
  else
    CosObjDestroy(part);
}

// Called for the two default configurations and for each matched pair. The base states are settled
// first, because they decide which of the ON and OFF arrays has to name the source's groups.
void Merge(const CopyJob& job, PDOCConfig from, PDOCConfig into) {
  const CosDoc cos = job.cos();
  Base sb = BaseOf(from);
  Base tb = BaseOf(into);
  if (into->IsDefault()) {
    // Unchanged has no earlier state to refer to in a default configuration, so it is treated as
    // ON on both sides.
    if (sb == kBaseUnchanged) sb = kBaseOn;
    if (tb == kBaseUnchanged) tb = kBaseOn;
  }
  // A source that keeps its groups as they are needs the target's implied states spelled out;
  // the groups that came with the source are not the target's and take the source's states.
  if (sb == kBaseUnchanged && tb != kBaseUnchanged) {
    // Takes the target's own array for that state as well as the unlisted groups, so replacing the
    // entry loses no listed group. With base ON, OFF [B], own groups A and B and the copied group
    // C, ON becomes [A] and C is left for the source to decide.
    const DictList implied = GroupsInState(into, tb, tb, &job.copied);
    CosObj explicitList = CosNewArray(cos, 0, static_cast<ASInt32>(implied.size()));
    for (CosObj dict : implied) OCArrayAppend(explicitList, dict);
    into->PutEntry(CopyKey(tb == kBaseOn ? "ON" : "OFF"), explicitList);
    into->PutEntry(CopyKey("BaseState"), BaseName(kBaseUnchanged, cos));
    // Has to follow the new BaseState, so that both arrays are filled below.
    tb = kBaseUnchanged;
  }
  // Only states that differ from the target's base state need listing. Base ON takes just the
  // source's OFF groups, base OFF just its ON groups, and Unchanged takes both.
  if (tb != kBaseOff)
    AppendCopies(job, ArrayEntry(into, CopyKey("OFF")), GroupsInState(from, kBaseOff, sb));
  if (tb != kBaseOn)
    AppendCopies(job, ArrayEntry(into, CopyKey("ON")), GroupsInState(from, kBaseOn, sb));
  MergeOrder(job, from, into);
  AppendRBGroups(job, from, into);
  AppendRules(job, from, into);
}

// Rebuilds the names in the target. Null means that the intent was neither name nor array; array
// elements that are not names are dropped.
CosObj CopyIntent(CosObj intent, CosDoc cos) {
  if (CosObjGetType(intent) == CosName) return CosNewName(cos, 0, CosNameValue(intent));
  if (!IsArray(intent)) return CosNewNull();
  CosObj names = CosNewArray(cos, 0, 0);
  for (ASInt32 i = 0; i < CosArrayLength(intent); ++i) {
    const CosObj name = CosArrayGet(intent, i);
    if (CosObjGetType(name) == CosName) OCArrayAppend(names, CosNewName(cos, 0, CosNameValue(name)));
  }
  return names;
}

// Used when no configuration of the target matches. Entries are carried over one by one, and those
// of an unexpected type are left out.
void CopyAsNew(const CopyJob& job, PDOCConfig from) {
  const CosDoc cos = job.cos();
  OCProperties* target = PDDocGetOCProperties(job.target);
  PDOCConfig made = target->NewConfig();
  for (const char* key : {"Name", "Creator"}) {
    const CosObj text = from->GetEntry(CopyKey(key));
    if (CosObjGetType(text) == CosString) made->PutEntry(CopyKey(key), CosObjCopy(text, cos, 0));
  }
  const CosObj base = from->GetEntry(CopyKey("BaseState"));
  if (CosObjGetType(base) == CosName) {
    const ASAtom name = CosNameValue(base);
    // An unknown base state is not copied; BaseOf reads a missing entry as ON, just as it reads an
    // unknown one.
    if (name == CopyKey("ON") || name == CopyKey("OFF") || name == CopyKey("Unchanged"))
      made->PutEntry(CopyKey("BaseState"), CosNewName(cos, 0, name));
  }
  // The intent decides which groups the configuration governs; without it the copy would
  // become a view configuration.
  const CosObj intent = CopyIntent(from->GetEntry(CopyKey("Intent")), cos);
  if (!CosObjIsNull(intent)) made->PutEntry(CopyKey("Intent"), intent);
  for (const char* key : {"ON", "OFF"}) {
    const CosObj list = from->GetEntry(CopyKey(key));
    // Nested arrays are refused by the filter, so the lists come out flat, with groups that have
    // no copy left out.
    if (IsArray(list))
      made->PutEntry(CopyKey(key), PDOCArrayDeepCopy(job.target, CosNewNull(), list, 0,
                                                 PDOCNoNestedArrayFilter, job.proc,
                                                 job.clientData));
  }
  const CosObj order = from->GetEntry(CopyKey("Order"));
  if (IsArray(order)) {
    CosObj copy = CosNewArray(cos, 0, 0);
    // When the target has a MultiDocBinder entry, the order is put behind the source's label and
    // wrapped once more, so [C] becomes [[S, C]], the same shape MergeOrder builds.
    const bool binder = !CosObjIsNull(
        CosDictGet(target->GetOCPropertiesDict(0), CopyKey("MultiDocBinder")));
    if (binder) OCArrayAppend(copy, PathLabel(job.source, cos));
    copy = PDOCArrayDeepCopy(job.target, copy, order, 1, PDOCOrderArrayFilter, job.proc,
                             job.clientData);
    if (binder) {
      CosObj wrapped = CosNewArray(cos, 0, 1);
      OCArrayAppend(wrapped, copy);
      copy = wrapped;
    }
    made->PutEntry(CopyKey("Order"), copy);
  }
  AppendRBGroups(job, from, made);
  AppendRules(job, from, made);
}

struct ConfigList {
  OCVectorOf<PDOCConfig> list;
};
ASBool CollectOtherConfig(PDOCConfig config, void* data) {
  if (!config->IsDefault()) static_cast<ConfigList*>(data)->list.push_back(config);
  return 1;
}
// Returns a finished list, so configurations can be added to the document while the caller loops
// over it.
OCVectorOf<PDOCConfig> OtherConfigs(_t_PDDoc* doc) {
  ConfigList configs;
  PDDocEnumOCConfigs(doc, CollectOtherConfig, &configs);
  return configs.list;
}

// The copy runs with the target's permission checks suspended, also when it fails.
class SuspendChecks {
 public:
  // A counter, not a flag, so suspensions can overlap and checks resume when the last one ends.
  // The properties have to outlive this object.
  explicit SuspendChecks(OCProperties* properties) : properties_(properties) {
    ++properties_->permCheckSuspension;
  }
  ~SuspendChecks() { --properties_->permCheckSuspension; }
  SuspendChecks(const SuspendChecks&) = delete;
  SuspendChecks& operator=(const SuspendChecks&) = delete;

 private:
  OCProperties* properties_;
};

OCProperties* EnsureProperties(_t_PDDoc* doc) {
  if (!doc) ASRaise(kASErrBadParm);
  if (!PDDocGetOCProperties(doc)) PDDocCreateOCProperties(doc);
  OCProperties* properties = PDDocGetOCProperties(doc);
  // Creation is checked by asking again, so callers can use the result without a null test.
  if (!properties) ASRaise(kASErrGeneral);
  return properties;
}

// ---- Intents of configurations ----

bool SameText(CosObj a, CosObj b) {
  ASInt32 lengthA = 0;
  ASInt32 lengthB = 0;
  const char* bytesA = CosStringValue(a, &lengthA);
  const char* bytesB = CosStringValue(b, &lengthB);
  // Compares raw bytes, so the same text in two encodings counts as different. The zero test keeps
  // memcmp from being called on strings without bytes.
  return lengthA == lengthB && (lengthA == 0 || std::memcmp(bytesA, bytesB, lengthA) == 0);
}

// A missing intent means View, so null, /View and [/View] are all the same to SameIntents.
bool ViewOnly(CosObj intent) {
  if (CosObjIsNull(intent)) return true;
  if (IsArray(intent)) {
    if (CosArrayLength(intent) != 1) return false;
    intent = CosArrayGet(intent, 0);
  }
  return CosObjGetType(intent) == CosName && CosNameValue(intent) == CopyKey("View");
}

bool SameIntents(CosObj a, CosObj b) {
  if (ViewOnly(a)) return ViewOnly(b);
  if (ViewOnly(b)) return false;
  // A one-element array means the same as the bare name, so /Design matches [/Design].
  if (IsArray(a) && CosArrayLength(a) == 1) a = CosArrayGet(a, 0);
  if (IsArray(b) && CosArrayLength(b) == 1) b = CosArrayGet(b, 0);
  if (CosObjGetType(a) == CosName && CosObjGetType(b) == CosName)
    return CosNameValue(a) == CosNameValue(b);
  if (!IsArray(a) || !IsArray(b) || CosArrayLength(a) != CosArrayLength(b)) return false;
  OCVectorOf<ASAtom> left, right;
  for (ASInt32 i = 0; i < CosArrayLength(a); ++i) {
    const CosObj x = CosArrayGet(a, i);
    const CosObj y = CosArrayGet(b, i);
    if (CosObjGetType(x) != CosName || CosObjGetType(y) != CosName) return false;
    left.push_back(CosNameValue(x));
    right.push_back(CosNameValue(y));
  }
  // Sorting makes the order irrelevant while repeats still count: [A, B] matches [B, A], but [A,
  // A, B] does not match [A, B, B].
  std::sort(left.begin(), left.end());
  std::sort(right.begin(), right.end());
  return left == right;
}

// ---- Group replacement ----

struct HeldEntry {
  // Remembers where a direct reference to the old group sits, so PDOCGReplace can rewrite it once
  // the enumeration is over.
  CosObj container;
  ASAtom key;
};
struct ReplaceOCGData : public LarkStdBase {
  PDOCG oldGroup = nullptr;
  PDOCG newGroup = nullptr;
  OCMDSet done;
  OCListOf<HeldEntry> held;
};

ASBool ReplaceInEntry(PDOCMD record, CosObj container, ASAtom key, CosObj, void* data) {
  auto* replace = static_cast<ReplaceOCGData*>(data);
  if (OCRecordIsOCGDict(record)) {
    // Rewritten after the walk, which still reads these holders.
    if (CosObjEqual(record->obj, replace->oldGroup->obj) && CosObjIsDictOrStream(container))
      replace->held.push_back({container, key});
    return 1;
  }
  // Many entries can name one membership record; the set makes sure it is rewritten once.
  if (replace->done.insert(record).second)
    record->ReplaceOCG(replace->oldGroup->obj, replace->newGroup->obj);
  return 1;
}

}  // namespace oc_doc_copy

ASBool PDOCOrderArrayFilter(CosObj array, ASInt32) {
  using namespace oc_doc_copy;
  const ASInt32 length = CosArrayLength(array);
  if (length == 0) return 0;
  // PDOCArrayDeepCopy asks this of the source array and again of its copy. A sub-array ["Title",
  // A] whose group has no copy comes out as ["Title"] and is dropped, while [A] alone is kept.
  return !(length == 1 && CosObjGetType(CosArrayGet(array, 0)) == CosString);
}

ASBool PDOCRBGroupsArrayFilter(CosObj array, ASInt32 depth) {
  // Depth 1 is an array directly inside the outer one; deeper nesting has no meaning in RBGroups.
  return depth == 1 && CosArrayLength(array) > 1;
}

ASBool PDOCNoNestedArrayFilter(CosObj, ASInt32) { return 0; }

namespace {
// One level of the copy. The copy of a nested level hangs on the stack alone until it is joined to
// its parent or destroyed.
struct CCAStackElem {
  CosObj source;
  // Length on entry, so a walk whose source is also the array being appended to still ends.
  ASInt32 count;
  ASInt32 next;
  CosObj copy;
  ASInt32 depth;
};
}  // namespace

// Copies level by level with its own stack instead of recursion. A start array is extended in
// place and returned; otherwise a new array is made, so callers have to use the result. With
// strings kept and the Order filter, [A, ["T", B], 5] gives [A', ["T", B'] ], the number being
// dropped.
CosObj PDOCArrayDeepCopy(_t_PDDoc* target, CosObj start, CosObj source, ASBool keepStrings,
                         PDOCArrayFilter filter, PDOCCopyProc proc, void* clientData) {
  using namespace oc_doc_copy;
  if (!target) ASRaise(kASErrBadParm);
  const CosDoc cos = PDDocGetCosDoc(target);
  CosObj root = IsArray(start) ? start : CosNewArray(cos, 0, 0);
  if (!IsArray(source)) return root;
  // Indirect arrays can meet themselves again; each is entered once.
  OCSetOf<CosObj, OCCosObjLess> visited;
  if (CosObjIsIndirect(source)) visited.insert(source);
  OCVectorOf<CCAStackElem> stack;
  stack.push_back({source, CosArrayLength(source), 0, root, 0});
  const ASErrorCode code = ASCatchToCode([&] {
    while (!stack.empty()) {
      CCAStackElem& level = stack.back();
      if (level.next >= level.count) {
        // Taken by value, because pop_back ends the life of the level that the reference names.
        const CCAStackElem done = level;
        stack.pop_back();
        // The outermost array is done: it is the result and is not put to the filter.
        if (stack.empty()) break;
        // A nested copy joins its parent only once it is complete and still wanted.
        if (filter && filter(done.copy, done.depth))
          OCArrayAppend(stack.back().copy, done.copy);
        else
          CosObjDestroy(done.copy);
        continue;
      }
      const CosObj element = CosArrayGet(level.source, level.next++);
      switch (CosObjGetType(element)) {
        case CosDict:
        case CosStream: {
          const CosObj copy = MapDict(element, proc, clientData, cos);
          if (!CosObjIsNull(copy)) OCArrayAppend(level.copy, copy);
          break;
        }
        case CosString:
          if (keepStrings) OCArrayAppend(level.copy, CosObjCopy(element, cos, 0));
          break;
        case CosArray: {
          const ASInt32 depth = level.depth + 1;
          // Marks are never taken back, so an indirect array reached by two routes is copied at
          // the first one only. It is marked even if the filter then refuses it.
          if (CosObjIsIndirect(element) && !visited.insert(element).second) break;
          // With no filter, nested arrays are not entered at all.
          if (!filter || !filter(element, depth)) break;
          // Growing the vector may move its elements, so level must not be used after this push.
          // Its index was already advanced when the element was read.
          stack.push_back({element, CosArrayLength(element), 0, CosNewArray(cos, 0, 0), depth});
          break;
        }
        default:
          break;
      }
    }
  });
  if (code) {
    // Starts at 1 because level 0 holds the root, which may be the caller's own array. What was
    // already appended to it stays there.
    for (size_t i = 1; i < stack.size(); ++i) CosObjDestroy(stack[i].copy);
    ASRaise(code);
  }
  return root;
}

ASBool PDOCConfigsMatch(PDOCConfig a, PDOCConfig b) {
  using namespace oc_doc_copy;
  if (!a || !b) return 0;
  const CosObj left = a->GetDict(0);
  const CosObj right = b->GetDict(0);
  if (CosObjGetType(left) != CosDict || CosObjGetType(right) != CosDict) return 0;
  const CosObj names[] = {CosDictGet(left, CopyKey("Name")), CosDictGet(right, CopyKey("Name")),
                          CosDictGet(left, CopyKey("Creator")), CosDictGet(right, CopyKey("Creator"))};
  // If even one of the four entries is present, all four have to be strings: two configurations
  // with equal names but no Creator do not match. When none is present, the intents alone decide.
  if (std::any_of(std::begin(names), std::end(names), [](CosObj o) { return !CosObjIsNull(o); })) {
    for (CosObj text : names)
      if (CosObjGetType(text) != CosString) return 0;
    if (!SameText(names[0], names[1]) || !SameText(names[2], names[3])) return 0;
  }
  return SameIntents(CosDictGet(left, CopyKey("Intent")), CosDictGet(right, CopyKey("Intent")));
}

void PDDocCopyOC(_t_PDDoc* target, _t_PDDoc* source, PDOCCopyProc proc, void* clientData,
                 ASBool nesting) {
  using namespace oc_doc_copy;
  if (!source) ASRaise(kASErrBadParm);
  OCProperties* targetProps = EnsureProperties(target);
  SuspendChecks suspended(targetProps);
  if (!PDDocHasOC(source)) return;
  // The set of copied groups starts empty and is filled by the loop below, before Merge reads it.
  CopyJob job{target, source, proc, clientData, nesting, {}};
  PDOCContext sourceContext = PDDocGetOCContext(source);
  PDOCContext targetContext = PDDocGetOCContext(target);
  PDOCG* groups = PDDocGetOCGs(source);
  ASInt32 copied = 0;
  const ASErrorCode code = ASCatchToCode([&] {
    for (ASInt32 i = 0; groups && groups[i]; ++i) {
      const CosObj copy = MapDict(groups[i]->obj, proc, clientData, job.cos());
      if (CosObjIsNull(copy)) continue;
      PDOCG made = PDOCGFromCosObjCreate(copy);
      if (!made) continue;
      ++copied;
      // Merge leaves these groups out when it spells out the target's implied states.
      job.copied.insert(made->obj);
      // The state shown in the source's context is carried over, apart from what the
      // configurations say.
      PDOCGSetCurrentState(made, targetContext, PDOCGGetCurrentState(groups[i], sourceContext));
    }
  });
  // Freed before the error check, so the list is released on both outcomes.
  ASFree(groups);
  if (code) ASRaise(code);
  // Pages that name no group bring no configuration either: the target keeps no empty
  // optional-content properties.
  if (copied == 0) return;
  // The default configurations are merged without a match test; only the others are compared.
  Merge(job, PDDocGetOCConfig(source), PDDocGetOCConfig(target));
  for (PDOCConfig from : OtherConfigs(source)) {
    PDOCConfig match = nullptr;
    // The target's configurations are listed again for each source configuration, not once before
    // the loop, so the candidates are current after CopyAsNew has run.
    for (PDOCConfig candidate : OtherConfigs(target))
      if (PDOCConfigsMatch(from, candidate)) {
        match = candidate;
        break;
      }
    if (match)
      Merge(job, from, match);
    else
      CopyAsNew(job, from);
  }
}

void PDOCGReplace(PDOCG oldGroup, PDOCG newGroup) {
  using namespace oc_doc_copy;
  if (!oldGroup || !newGroup) ASRaise(kASErrBadParm);
  if (oldGroup == newGroup) return;
  _t_PDDoc* doc = oldGroup->doc;
  OCDocChange(doc, 2, oldGroup, [&]() -> void* {
    PDOCCheckModifyPerm(doc, 0);
    // Checked before the enumeration, so a group of another document is refused with no entry
    // changed.
    if (newGroup->doc != doc) ASRaise(kPDOCErrOtherDoc);
    ReplaceOCGData data;
    data.oldGroup = oldGroup;
    data.newGroup = newGroup;
    PDDocEnumOCEntries(doc, ReplaceInEntry, &data);
    // Only now is it possible to write to the holders, as the enumeration that was reading them
    // has ended.
    for (const HeldEntry& entry : data.held) CosDictPut(entry.container, entry.key, newGroup->obj);
    OCProperties* properties = PDDocGetOCProperties(doc);
    // Records may keep lists that still name the old group; they are dropped together with the
    // saved visibility results, which were worked out with it.
    for (_t_PDOCMD* record : properties->OCMDs()) record->DropOCGList();
    properties->DropSavedVisCache();
    return newGroup;
  });
}
