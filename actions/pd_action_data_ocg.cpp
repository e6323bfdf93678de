// Copies of SetOCGState actions. Groups are held by their place in the source catalog's
// OCProperties/OCGs, so the copy can name them only in its own document; it forgets them when
// that document closes.
#include <algorithm>

#include "actions/pd_action_data.h"
#include "actions/pd_action_data_private.h"
#include "optional-content/pd_oc_groups.h"
#include "support/notify/as_notify.h"

namespace {

constexpr Notify_Type kNotifyDocWillClose = 59;

// The notification calls a plain function, so the copy itself is passed as client data and
// recovered here.
void OnSourceWillClose(PDDoc doc, void* clientData) {
  static_cast<CSetOCGStateActionData*>(clientData)->SourceWillClose(doc);
}

// Answers null unless OCProperties is a dictionary or stream and OCGs is an array. GroupIndex then
// finds nothing, and CreateAction counts a length of 0.
CosObj CatalogOCGs(PDDoc doc) {
  const CosObj properties = ActionEntry(CosDocGetRoot(PDDocGetCosDoc(doc)), "OCProperties");
  const CosType kind = CosObjGetType(properties);
  if (kind != CosDict && kind != CosStream) return CosNewNull();
  const CosObj ocgs = ActionEntry(properties, "OCGs");
  return CosObjGetType(ocgs) == CosArray ? ocgs : CosNewNull();
}

// The place of the first element of OCGs that is the group's indirect dictionary, or -1.
ASInt32 GroupIndex(CosObj ocgs, CosObj group) {
  // Groups are matched by object ID and not by content, so a direct object has no identity to look
  // up and is refused.
  if (CosObjGetType(ocgs) != CosArray || !CosObjIsIndirect(group)) return -1;
  const ASInt32 count = CosArrayLength(ocgs);
  for (ASInt32 i = 0; i < count; ++i) {
    const CosObj element = CosArrayGet(ocgs, i);
    const CosType kind = CosObjGetType(element);
    if ((kind == CosDict || kind == CosStream) && CosObjIsIndirect(element) &&
        CosObjGetID(element) == CosObjGetID(group))
      return i;
  }
  return -1;
}

// A name in State opens an entry, and the groups after it belong to that name. With OCGs C, A, B,
// a State of OFF A B A ON C becomes OFF with 1 and 2, and ON with 0. Groups before the first name
// are skipped.
void ReadSetOCGState(CSetOCGStateActionData& data, PDAction action) {
  data.type = PDActionGetSubtype(action);
  if (data.type != ActionKey("SetOCGState")) ASRaise(kPDActionErrUnusable);
  data.source = PDDocFromCosDoc(CosObjGetDoc(action));
  const CosObj preserve = ActionEntry(action, "PreserveRB");
  if (CosObjGetType(preserve) == CosBoolean) data.preserveRB = CosBooleanValue(preserve) ? 1 : 0;
  const CosObj state = ActionEntry(action, "State");
  if (CosObjGetType(state) != CosArray) ASRaise(kPDActionErrUnusable);
  const CosObj ocgs = CatalogOCGs(data.source);
  const ASInt32 count = CosArrayLength(state);
  for (ASInt32 i = 0; i < count; ++i) {
    const CosObj element = CosArrayGet(state, i);
    const CosType kind = CosObjGetType(element);
    if (kind == CosName) {
      data.states.emplace_back().state = CosNameValue(element);
    } else if ((kind == CosDict || kind == CosStream) && !data.states.empty() &&
               PDOCGFind(element)) {
      const ASInt32 index = GroupIndex(ocgs, element);
      if (index < 0) continue;
      std::vector<ASInt32>& groups = data.states.back().groups;
      // The binary search keeps the indexes ascending and drops repeats, so a group listed twice
      // under one name is stored once.
      const auto at = std::lower_bound(groups.begin(), groups.end(), index);
      if (at == groups.end() || *at != index) groups.insert(at, index);
    }
  }
}

}  // namespace

CSetOCGStateActionData::CSetOCGStateActionData() {
  Notify_RegisterProc(kNotifyDocWillClose, this, NotifyProcOf(OnSourceWillClose), this);
}

// The arguments must match those of the registration. Without this call, a later closing document
// would be reported to a deleted object.
CSetOCGStateActionData::~CSetOCGStateActionData() {
  Notify_UnregisterProc(kNotifyDocWillClose, this, NotifyProcOf(OnSourceWillClose), this);
}

// The notification also arrives for other documents, which are ignored. Clearing the pointer keeps
// a later document at the same address from passing for the source.
void CSetOCGStateActionData::SourceWillClose(PDDoc doc) {
  if (doc != source) return;
  source = nullptr;
  states.clear();
}

CSetOCGStateActionData* CSetOCGStateActionData::Read(PDAction action) {
  // The constructor registers for notifications before any reading, so a refused action relies on
  // the guard deleting the partial copy to take that registration back.
  return ReadActionGuarded<CSetOCGStateActionData>(&ReadSetOCGState, action);
}

// The null test matters because a copy whose source has closed would otherwise match a null
// target.
ASBool CSetOCGStateActionData::IsValid(PDDoc target) {
  return source != nullptr && source == target;
}

void CSetOCGStateActionData::CreateAction(CosObj* action, PDDoc target) {
  CosDoc doc = PDDocGetCosDoc(target);
  *action = PDActionNew(target, type);
  CosDictPut(*action, ActionKey("PreserveRB"), CosNewBoolean(doc, 0, preserveRB ? 1 : 0));
  CosObj state = CosNewArray(doc, 0, 0);
  if (source && source == target) {
    const CosObj ocgs = CatalogOCGs(target);
    const ASInt32 length = CosObjGetType(ocgs) == CosArray ? CosArrayLength(ocgs) : 0;
    for (const StateInfo& info : states) {
      // A state name whose groups were all skipped while reading would change nothing, so it is
      // left out.
      if (info.groups.empty()) continue;
      CosArrayInsert(state, CosArrayLength(state), CosNewName(doc, 0, info.state));
      for (ASInt32 index : info.groups)
        if (index < length) CosArrayInsert(state, CosArrayLength(state), CosArrayGet(ocgs, index));
    }
  }
  CosDictPut(*action, ActionKey("State"), state);
}
