// The dictionary side of the group, OC-entry and configuration records: their entries as the rest
// of optional content reads and writes them.
#include "document/pd_doc.h"
#include "optional-content/pd_oc_context.h"
#include "support/core/as_errors.h"

namespace {

ASAtom Atom(const char* name) { return ASAtomFromString(name); }

// Frees an intent or record list on every path.
template <class T>
struct FreeOnExit {
  T* block;
  ~FreeOnExit() { ASFree(block); }
};

ASBool TypeIs(CosObj dict, const char* name) {
  if (!CosObjIsDictOrStream(dict)) return 0;
  const CosObj type = CosDictGet(dict, Atom("Type"));
  return CosObjIsName(type) && CosNameValue(type) == Atom(name);
}

// Stops at count or at the first null, whichever comes first: count 5 with {A, B, null} gives two
// elements.
CosObj ListToArray(_t_PDOCG** list, ASInt32 count, CosDoc doc) {
  ASInt32 n = 0;
  while (n < count && list[n]) ++n;
  return OCListToCosArray(list, n, doc);
}

}  // namespace

// ---- Groups ----

_t_PDOCG::_t_PDOCG(CosObj dict, _t_PDDoc* owner, ASInt32 position) : doc(owner), index(position) {
  obj = dict;
}

// Raises kPDOCErrNotAllowed for anything but a string and leaves the dictionary as it was.
void _t_PDOCG::SetNameObj(CosObj name) {
  if (!CosObjIsString(name)) ASRaise(kPDOCErrNotAllowed);
  CosDictPut(obj, Atom("Name"), name);
}

CosObj _t_PDOCG::GetNameObj() const {
  return CosObjIsDictOrStream(obj) ? CosDictGet(obj, Atom("Name")) : CosNewNull();
}

// Writes out only on success, so the caller's value survives a 0 result. A null out makes this a
// plain test for the entry.
ASBool _t_PDOCG::GetUsageEntry(ASAtom key, CosObj* out) const {
  if (!CosObjIsDictOrStream(obj)) return 0;
  const CosObj usage = CosDictGet(obj, Atom("Usage"));
  if (!CosObjIsDictOrStream(usage)) return 0;
  const CosObj entry = CosDictGet(usage, key);
  if (!CosObjIsDictOrStream(entry)) return 0;
  if (out) *out = entry;
  return 1;
}

// The caller frees the list, as RefreshIntents does through FreeOnExit. Groups pass 0 for
// allowAll, while configurations pass 1.
ASAtom* _t_PDOCG::GetIntents() const { return OCIntentListRead(obj, 0); }

void _t_PDOCG::SetIntents(const ASAtom* list) { OCIntentListWrite(list, obj, 0); }

// Rebuilds the cached set from the dictionary. Both match methods call it first, so they see an
// Intent entry changed since the last test.
void _t_PDOCG::RefreshIntents() {
  // Most groups name no intent, which reads as View: no list to make for them.
  if (CosObjIsDictOrStream(obj) && CosObjIsNull(CosDictGet(obj, Atom("Intent")))) {
    intents.SetSingle(1);
    return;
  }
  FreeOnExit<ASAtom> list{GetIntents()};
  // The document's table turns names into indexes, which gives this set and the context's set the
  // same bit for the same name.
  intents.SetFromAtomList(list.block, PDDocGetOCProperties(doc));
}

// A null context matches whatever the group's intents are, and the cached set is not refreshed
// then.
ASBool _t_PDOCG::MatchesContextIntent(const _t_PDOCContext* context) {
  if (!context) return 1;
  RefreshIntents();
  return intents.Intersects(context->intents);
}

ASBool _t_PDOCG::MatchesConfigIntent(_t_PDOCConfig* config) {
  RefreshIntents();
  FreeOnExit<ASAtom> list{config ? config->GetIntents() : nullptr};
  return intents.MatchesAtomList(list.block, PDDocGetOCProperties(doc));
}

ASUns16 _t_PDOCG::GetState(_t_PDOCContext* context) const { return context->GetOCGState(this); }

void _t_PDOCG::SetState(_t_PDOCContext* context, ASUns16 state) {
  context->SetOCGState(this, state);
}

// ---- OC entries ----

_t_PDOCMD::_t_PDOCMD(CosObj dict) { obj = dict; }

_t_PDOCMD::~_t_PDOCMD() {
  ASFree(ocgList);
  delete refreshPath;
}

// First half of a pair: the path to the dictionary is recorded before direct objects are rebuilt,
// and Refresh follows it afterwards to find the dictionary again. A path left from an earlier call
// is reused, not leaked.
ASBool _t_PDOCMD::PrepareRefresh() {
  if (!refreshPath) refreshPath = new ObjRefreshPath();
  ObjRefreshPathMake(obj, refreshPath);
  return 1;
}

void _t_PDOCMD::Refresh() {
  // Without a PrepareRefresh before it there is no path, and obj stays as it is.
  if (!refreshPath) return;
  const CosObj found = ObjRefreshPathResolve(*refreshPath);
  delete refreshPath;
  refreshPath = nullptr;
  obj = found;
}

ASBool _t_PDOCMD::IsOCDict() const { return TypeIs(obj, "OCMD") || TypeIs(obj, "OCG"); }

// A VE entry of another type than array counts as missing, and out is then left alone.
ASBool _t_PDOCMD::GetVE(CosObj* out) const {
  if (!CosObjIsDictOrStream(obj)) return 0;
  const CosObj ve = CosDictGet(obj, Atom("VE"));
  if (!CosObjIsArray(ve)) return 0;
  if (out) *out = ve;
  return 1;
}

// A group used directly as the entry is its own group object. For an OCMD the value comes back as
// stored, so callers must expect a single dictionary, an array or null.
CosObj _t_PDOCMD::GetOCGsObj() const {
  if (TypeIs(obj, "OCG")) return obj;
  if (!TypeIs(obj, "OCMD")) return CosNewNull();
  return CosDictGet(obj, Atom("OCGs"));
}

// Code 1 is the answer for a group used directly and for a P that is missing, not a name or
// unknown. OCMDMakeFromOCGs relies on this when it leaves P out.
ASInt32 _t_PDOCMD::GetPolicy() const {
  if (!TypeIs(obj, "OCMD")) return 1;
  const CosObj p = CosDictGet(obj, Atom("P"));
  if (!CosObjIsName(p)) return 1;
  const ASAtom name = CosNameValue(p);
  for (ASInt32 code = 0; code <= 3; ++code)
    if (name == OCPolicyToAtom(code)) return code;
  return 1;
}

// Covers the places where an entry can name a group: OCGs as one dictionary, OCGs as an array, and
// the nested VE array. In the array the loop goes on after a match, so a group listed twice is
// replaced twice.
void _t_PDOCMD::ReplaceOCG(CosObj oldOCG, CosObj newOCG) {
  if (!CosObjIsDictOrStream(obj)) return;
  const CosObj ocgs = CosDictGet(obj, Atom("OCGs"));
  if (CosObjIsDictOrStream(ocgs) && CosObjEqual(ocgs, oldOCG)) {
    CosDictPut(obj, Atom("OCGs"), newOCG);
  } else if (CosObjIsArray(ocgs)) {
    const ASInt32 length = CosArrayLength(ocgs);
    for (ASInt32 i = 0; i < length; ++i)
      if (CosObjEqual(CosArrayGet(ocgs, i), oldOCG)) CosArrayPut(ocgs, i, newOCG);
  }
  CosObj ve;
  if (GetVE(&ve)) OCArrayReplaceDeep(ve, oldOCG, newOCG);
}

// ---- Configurations ----

_t_PDOCConfig::_t_PDOCConfig(CosObj dict, _t_PDDoc* owner) : doc(owner) { obj = dict; }

// Compares record addresses, not dictionaries, so it also works while the default configuration
// has a null object.
ASBool _t_PDOCConfig::IsDefault() const {
  OCProperties* properties = PDDocGetOCProperties(doc);
  return properties && properties->GetDefaultConfig() == this;
}

// Other configurations return their own dictionary and ignore create. For the default one the call
// also updates obj, so the other methods go through here instead of reading obj directly. With
// create, a missing OCProperties or D is added to the document.
CosObj _t_PDOCConfig::GetDict(ASBool create) {
  if (!IsDefault()) return obj;
  // The default configuration is D as it stands now, so it follows D when D is replaced.
  const CosObj properties = PDDocGetOCProperties(doc)->GetOCPropertiesDict(create);
  if (CosObjIsNull(properties)) {
    obj = CosNewNull();
    return obj;
  }
  const CosObj d = CosDictGet(properties, Atom("D"));
  if (CosObjIsDictOrStream(d)) {
    obj = d;
  } else if (create) {
    CosDictPut(properties, Atom("D"), CosNewDict(PDDocGetCosDoc(doc), 0));
    obj = CosDictGet(properties, Atom("D"));
  } else {
    obj = CosNewNull();
  }
  return obj;
}

// Codes are 1 for ON, 0 for OFF and 2 for unchanged. A missing entry reads as 1 in the default
// configuration and 2 in others; a name other than ON or OFF reads as 2.
ASInt32 _t_PDOCConfig::GetBaseState() {
  const CosObj base = GetEntry(Atom("BaseState"));
  if (!CosObjIsName(base)) return IsDefault() ? 1 : 2;
  const ASAtom name = CosNameValue(base);
  if (name == Atom("ON")) return 1;
  if (name == Atom("OFF")) return 0;
  return 2;
}

void _t_PDOCConfig::GetStateArrays(CosObj* on, CosObj* off, CosObj* locked) {
  // The outputs are nulled first so that the early return leaves them defined. Each pointer may be
  // null when the caller does not need that array.
  if (on) *on = CosNewNull();
  if (off) *off = CosNewNull();
  if (locked) *locked = CosNewNull();
  const CosObj dict = GetDict(0);
  if (!CosObjIsDictOrStream(dict)) return;
  if (on) *on = CosDictGet(dict, Atom("ON"));
  if (off) *off = CosDictGet(dict, Atom("OFF"));
  if (locked) *locked = CosDictGet(dict, Atom("Locked"));
}

// The value under key whatever it is; when missing, with create, a new empty array stored there.
CosObj _t_PDOCConfig::GetArrayEntry(ASAtom key, ASBool create) {
  const CosObj dict = GetDict(create);
  if (!CosObjIsDictOrStream(dict)) return CosNewNull();
  const CosObj value = CosDictGet(dict, key);
  if (!CosObjIsNull(value) || !create) return value;
  CosDictPut(dict, key, CosNewArray(PDDocGetCosDoc(doc), 0, 0));
  return CosDictGet(dict, key);
}

CosObj _t_PDOCConfig::GetOrder(ASBool create) { return GetArrayEntry(Atom("Order"), create); }

CosObj _t_PDOCConfig::GetRBGroups(ASBool create) { return GetArrayEntry(Atom("RBGroups"), create); }

// The results are dropped because the calls are made for their effect: with create set, missing
// arrays are stored in the dictionary.
void _t_PDOCConfig::EnsureOrderArrays() {
  GetOrder(1);
  GetRBGroups(1);
}

CosObj _t_PDOCConfig::GetEntry(ASAtom key) {
  const CosObj dict = GetDict(0);
  return CosObjIsDictOrStream(dict) ? CosDictGet(dict, key) : CosNewNull();
}

void _t_PDOCConfig::PutEntry(ASAtom key, CosObj value) {
  const CosObj dict = GetDict(1);
  if (CosObjIsDictOrStream(dict)) CosDictPut(dict, key, value);
}

// Asks without create, so removing an entry does not add D or OCProperties to a document that
// lacks them.
void _t_PDOCConfig::RemoveEntry(ASAtom key) {
  const CosObj dict = GetDict(0);
  if (CosObjIsDictOrStream(dict)) CosDictRemove(dict, key);
}

// Moves the group between the lists so that it ends in one of them: with ON [A] and OFF [B],
// turning B on gives ON [A, B] and an empty OFF.
void _t_PDOCConfig::SetInitState(_t_PDOCG* ocg, ASBool on) {
  const CosObj dict = GetDict(1);
  OCArrayAppendUnique(OCDictGetOrNewArray(dict, Atom(on ? "ON" : "OFF")), ocg->obj);
  OCArrayRemoveAll(OCDictGetArray(dict, Atom(on ? "OFF" : "ON")), ocg->obj);
}

// With the group in neither list, GetInitState falls back to the base state.
void _t_PDOCConfig::ClearInitState(_t_PDOCG* ocg) {
  const CosObj dict = GetDict(0);
  OCArrayRemoveAll(OCDictGetArray(dict, Atom("ON")), ocg->obj);
  OCArrayRemoveAll(OCDictGetArray(dict, Atom("OFF")), ocg->obj);
}

// Returns 1 when the configuration itself decides the state and 0 when the state is taken from the
// document's context. OFF is searched before ON, so a group listed in both reads as off, whatever
// BaseState says.
ASBool _t_PDOCConfig::GetInitState(_t_PDOCG* ocg, ASUns16* state) {
  const CosObj dict = GetDict(0);
  if (OCArrayFind(ocg->obj, OCDictGetArray(dict, Atom("OFF")), 0) >= 0) {
    *state = 0;
    return 1;
  }
  if (OCArrayFind(ocg->obj, OCDictGetArray(dict, Atom("ON")), 0) >= 0) {
    *state = 1;
    return 1;
  }
  const ASInt32 base = GetBaseState();
  if (base == 0 || base == 1) {
    *state = static_cast<ASUns16>(base);
    return 1;
  }
  // Reached with base state 2, which leaves groups as they are: the document context's present
  // state is the answer, or 1 when there is no such context.
  _t_PDOCContext* context = PDDocGetOCProperties(doc)->GetDocContext();
  *state = context ? context->GetOCGState(ocg) : 1;
  return 0;
}

void _t_PDOCConfig::SetLocked(_t_PDOCG* ocg, ASBool locked) {
  // Only locking may create the dictionary and the array; unlocking works on what exists.
  if (locked)
    OCArrayAppendUnique(OCDictGetOrNewArray(GetDict(1), Atom("Locked")), ocg->obj);
  else
    OCArrayRemoveAll(OCDictGetArray(GetDict(0), Atom("Locked")), ocg->obj);
}

ASBool _t_PDOCConfig::IsLocked(_t_PDOCG* ocg) {
  return OCArrayFind(ocg->obj, OCDictGetArray(GetDict(0), Atom("Locked")), 0) >= 0;
}

// Replaces both lists as a whole, where SetInitState moves one group. A null list removes its key,
// and a base other than 0 or 2 removes BaseState. Base 0 with ON list {A} and a null OFF list
// leaves BaseState OFF, ON [A] and no OFF.
void _t_PDOCConfig::SetInitStates(ASInt32 base, _t_PDOCG** onList, ASInt32 onCount,
                                  _t_PDOCG** offList, ASInt32 offCount) {
  const CosObj dict = GetDict(1);
  if (!CosObjIsDictOrStream(dict)) return;
  CosDoc cos = PDDocGetCosDoc(doc);
  if (base == 0)
    CosDictPut(dict, Atom("BaseState"), CosNewName(cos, 0, Atom("OFF")));
  else if (base == 2)
    CosDictPut(dict, Atom("BaseState"), CosNewName(cos, 0, Atom("Unchanged")));
  else
    CosDictRemove(dict, Atom("BaseState"));
  const struct {
    const char* key;
    _t_PDOCG** list;
    ASInt32 count;
  } arrays[] = {{"ON", onList, onCount}, {"OFF", offList, offCount}};
  for (const auto& a : arrays) {
    if (a.list)
      CosDictPut(dict, Atom(a.key), ListToArray(a.list, a.count, cos));
    else
      CosDictRemove(dict, Atom(a.key));
  }
}

// A null list removes Locked; otherwise the old array is replaced, not extended.
void _t_PDOCConfig::SetLockedList(_t_PDOCG** list, ASInt32 count) {
  const CosObj dict = GetDict(1);
  if (!CosObjIsDictOrStream(dict)) return;
  if (list)
    CosDictPut(dict, Atom("Locked"), ListToArray(list, count, PDDocGetCosDoc(doc)));
  else
    CosDictRemove(dict, Atom("Locked"));
}

// The outputs get their defaults first, base 1 and null lists, which stand when there is no
// dictionary. The lists returned belong to the caller.
void _t_PDOCConfig::GetInitStates(ASInt32* base, _t_PDOCG*** onOut, _t_PDOCG*** offOut) {
  if (base) *base = 1;
  if (onOut) *onOut = nullptr;
  if (offOut) *offOut = nullptr;
  const CosObj dict = GetDict(0);
  if (!CosObjIsDictOrStream(dict)) return;
  const CosObj state = CosDictGet(dict, Atom("BaseState"));
  if (base && CosObjIsName(state)) {
    const ASAtom name = CosNameValue(state);
    if (name == Atom("OFF")) *base = 0;
    if (name == Atom("Unchanged")) *base = 2;
  }
  if (onOut) *onOut = OCRecordListFromCosArray(CosDictGet(dict, Atom("ON")));
  if (offOut) {
    // If the OFF list fails, the ON list is already allocated and the caller will not receive it,
    // so it is freed and its output nulled before the error is raised again.
    const ASErrorCode code =
        ASCatchToCode([&] { *offOut = OCRecordListFromCosArray(CosDictGet(dict, Atom("OFF"))); });
    if (code) {
      if (onOut) {
        ASFree(*onOut);
        *onOut = nullptr;
      }
      ASRaise(code);
    }
  }
}

_t_PDOCG** _t_PDOCConfig::GetLockedOCGs() {
  const CosObj dict = GetDict(0);
  if (!CosObjIsDictOrStream(dict)) return nullptr;
  return OCRecordListFromCosArray(CosDictGet(dict, Atom("Locked")));
}

ASAtom* _t_PDOCConfig::GetIntents() { return OCIntentListRead(GetDict(0), 1); }

void _t_PDOCConfig::SetIntents(const ASAtom* list) { OCIntentListWrite(list, GetDict(1), 1); }

// ON, OFF and Locked are flat lists, while Order and RBGroups hold nested arrays and need the deep
// removal. The group is matched by its dictionary, so this must run while ocg->obj still names it.
void _t_PDOCConfig::ForgetOCG(_t_PDOCG* ocg) {
  const CosObj dict = GetDict(0);
  if (!CosObjIsDictOrStream(dict)) return;
  for (const char* key : {"ON", "OFF", "Locked"})
    OCArrayRemoveAll(OCDictGetArray(dict, Atom(key)), ocg->obj);
  OCArrayRemoveDeep(ocg->obj, CosDictGet(dict, Atom("Order")));
  OCArrayRemoveDeep(ocg->obj, CosDictGet(dict, Atom("RBGroups")));
}

ASBool _t_PDOCConfig::OrderHasUnlocked() {
  // Base state OFF, a missing Order or a non-empty OFF array settles the answer as 0 before Order
  // is walked.
  if (GetBaseState() == 0) return 0;
  const CosObj dict = GetDict(0);
  const CosObj order = OCDictGetArray(dict, Atom("Order"));
  if (CosObjIsNull(order)) return 0;
  const CosObj off = OCDictGetArray(dict, Atom("OFF"));
  if (!CosObjIsNull(off) && CosArrayLength(off) > 0) return 0;
  const CosObj locked = OCDictGetArray(dict, Atom("Locked"));
  // Arrays already entered are remembered, so an Order that contains itself does not keep the walk
  // going forever.
  OCSetOf<CosObj, OCCosObjLess> visited{order};
  struct Frame {
    CosObj array;
    ASInt32 next;
  };
  OCListOf<Frame> stack{{order, 0}};
  while (!stack.empty()) {
    Frame& top = stack.front();
    if (top.next >= CosArrayLength(top.array)) {
      stack.pop_front();
      continue;
    }
    // The position moves on before a nested array is pushed, so the outer array resumes at its
    // next element. The reference top stays valid across the push because list nodes do not move.
    const CosObj element = CosArrayGet(top.array, top.next++);
    if (OCArrayFind(element, locked, 0) < 0) return 1;
    if (CosObjIsArray(element) && visited.insert(element).second) stack.push_front({element, 0});
  }
  return 0;
}
