// Object handles: the checked view that resolves them, their accessors and the single
// container of a direct object.
#include <cstdio>

#include "cos/cos_private.h"

namespace {

// Turns object handles into the master records behind them. A direct scalar carries its value in
// the handle itself; any other handle packs the document slot in the top byte of its value and the
// master's index in the low bits, with a generation that tells a stale handle from a live one.
// CosObjLiveMaster does the bare lookup, while the CosObjectRec view also loads the object and
// checks its kind. CosObjSetContainer records which object holds a direct one.
bool IsDirectScalar(const CosObj& obj) { return obj.indirect == 0 && obj.kind <= CosName; }

// For callers that cannot go on without the document: a slot that is empty raises here, where
// CosGlobalsDocAt would give null.
CosDoc DocOfHandleOrRaise(const CosObj& obj) {
  CosDoc doc = CosGlobalsDocAt(obj.value >> 24);
  if (!doc) ASRaise(CosError(kCosErrCannotPerform));
  return doc;
}

}  // namespace

// Returns null for a direct scalar, an index past the table, a free master or a generation that
// differs, but raises when the document's slot is empty. Without initialise, a master in a block
// not yet set up is judged as it stands.
ObjMaster* CosObjLiveMaster(CosObj obj, bool initialise) {
  if (IsDirectScalar(obj)) return nullptr;
  CosDoc doc = DocOfHandleOrRaise(obj);
  const ASUns32 index = obj.value & kCosIndexMask;
  ObjMaster* master;
  if (obj.indirect) {
    if (index >= doc->indirectCount) return nullptr;
    master = CosDocIndirectMaster(doc, index);
    if (initialise && master->state == kCosMasterUninit) CosDocInitMasterBlock(doc, index);
  } else {
    if (index >= doc->directCount) return nullptr;
    master = CosDocDirectMaster(doc, index);
  }
  if (master->generation != obj.generation || master->state == kCosMasterFree) return nullptr;
  return master;
}

// Does not return. The cases need no break because ASRaise leaves by throwing, and the three
// number kinds share one error since callers see a 64-bit integer as a plain one.
void CosRaiseKindMismatch(ASInt32 expected) {
  switch (expected) {
    case CosNull:
      ASRaise(CosRecoverable(kCosErrExpectedNull));
    case CosInteger:
    case CosReal:
    case CosInteger64:
      ASRaise(CosRecoverable(kCosErrExpectedNumber));
    case CosBoolean:
      ASRaise(CosRecoverable(kCosErrExpectedBoolean));
    case CosName:
      ASRaise(CosRecoverable(kCosErrExpectedName));
    case CosString:
      ASRaise(CosRecoverable(kCosErrExpectedString));
    case CosArray:
      ASRaise(CosRecoverable(kCosErrExpectedArray));
    case CosStream:
      ASRaise(CosRecoverable(kCosErrExpectedStream));
    default:  // dictionary, dictionary or stream
      ASRaise(CosRecoverable(kCosErrExpectedDict));
  }
}

CosObjectRec::CosObjectRec(const CosObj* obj, ASInt32 expected, bool load) {
  indirect = obj->indirect;
  index = obj->value & kCosIndexMask;
  slot = static_cast<ASUns8>(obj->value >> 24);
  generation = obj->generation;
  const ASUns8 handleKind = obj->kind & 0x0F;
  // The low half of kinds is the kind reported to callers and the high half the internal one. They
  // start out equal, so handle kind 5 gives 0x55.
  kinds = static_cast<ASUns8>(handleKind | (handleKind << 4));
  // A direct scalar is answered from the handle alone. No document is looked up, and master stays
  // null, which users of the view have to test for.
  if (IsDirectScalar(*obj)) {
    if (expected != kCosKindAny && expected != handleKind) CosRaiseKindMismatch(expected);
    value = obj->value;
    return;
  }
  doc = DocOfHandleOrRaise(*obj);
  ObjMaster* found = nullptr;
  if (indirect) {
    if (index < doc->indirectCount) {
      found = CosDocIndirectMaster(doc, index);
      if (found->state == kCosMasterUninit) CosDocInitMasterBlock(doc, index);
    }
  } else {
    found = CosDocDirectMaster(doc, index);
  }
  if (!found || found->generation != generation || found->state == kCosMasterFree) {
    // A stale handle reads as null: asking for a null is answered, anything else is a mismatch.
    kinds = 0;
    if (expected != kCosKindAny && expected != CosNull) CosRaiseKindMismatch(expected);
    return;
  }
  // With load set, the body must be in memory. Without it, loading happens only when the kind is
  // above CosInteger64, which is taken to mean that it is not known yet; the kind is read again
  // afterwards.
  if (load ? !found->InMemory() : found->Kind() > CosInteger64) found->Load();
  const ASUns8 internal = found->Kind();
  // A 64-bit integer is reported as CosInteger, while the high half of kinds still tells the two
  // apart.
  const ASUns8 reported = internal == CosInteger64 ? ASUns8{CosInteger} : internal;
  kinds = static_cast<ASUns8>(reported | (internal << 4));
  master = found;
  if (expected == kCosKindAny || expected == reported) return;
  if (expected == kCosKindDictOrStream && (reported == CosDict || reported == CosStream)) return;
  CosRaiseKindMismatch(expected);
}

CosObj CosNewNull() { return CosObj{}; }

CosType CosObjGetRawType(CosObj obj) {
  if (IsDirectScalar(obj)) return obj.kind;
  ObjMaster* master = CosObjLiveMaster(obj, true);
  if (!master) return CosNull;
  // Asking for a type can therefore load the object, with the cost and the errors that loading
  // brings.
  if (master->Kind() > CosInteger64) master->Load();
  return master->Kind();
}

CosType CosObjGetType(CosObj obj) {
  const CosType raw = CosObjGetRawType(obj);
  return raw == CosInteger64 ? CosInteger : raw;
}

ASBool CosObjIsIndirect(CosObj obj) { return obj.indirect != 0 ? 1 : 0; }

ASBool CosObjIsDirectScalar(CosObj obj) { return IsDirectScalar(obj) ? 1 : 0; }

ASUns32 CosObjGetID(CosObj obj) {
  if (!obj.indirect) ASRaise(CosError(kCosErrCannotPerform));
  return obj.value & kCosIndexMask;
}

ASUns16 CosObjGetGeneration(CosObj obj) {
  if (!obj.indirect) ASRaise(CosError(kCosErrCannotPerform));
  return obj.generation;
}

CosDoc CosObjGetDoc(CosObj obj) {
  if (IsDirectScalar(obj)) ASRaise(CosError(kCosErrCannotPerform));
  // A closed document gives null here rather than an error, unlike the scalar case above.
  return CosGlobalsDocAt(obj.value >> 24);
}

CosObj CosObjGetContainer(CosObj obj) {
  if (obj.indirect || obj.kind < CosString || obj.kind > kCosKindAny) return CosNewNull();
  if (!CosGlobalsDocAt(obj.value >> 24)) return CosNewNull();
  // The cast holds because indirect handles were turned away above, so the lookup went through the
  // direct table.
  auto* master = static_cast<DirectMaster*>(CosObjLiveMaster(obj, false));
  // Container id 0 means that nothing holds the object.
  if (!master || master->container == 0) return CosNewNull();
  ObjMaster* holder = ObjMasterFromId(master->container);
  return holder ? holder->GetCosObj() : CosNewNull();
}

ASBool CosObjIsModified(CosObj obj) {
  CosObjectRec view(&obj, kCosKindAny, true);
  return view.master && (view.master->flags & kCosFlagModified) ? 1 : 0;
}

// Answers from the master's present state without initialising or loading anything. A master not
// set up, free or of a kind not yet known counts as unmodified.
ASBool CosIndirectObjIsModified(CosObj obj) {
  if (!obj.indirect) ASRaise(CosError(kCosErrCannotPerform));
  CosDoc doc = DocOfHandleOrRaise(obj);
  const ASUns32 index = obj.value & kCosIndexMask;
  if (index >= doc->indirectCount) return 0;
  IndirectMaster* master = CosDocIndirectMaster(doc, index);
  if (master->state == kCosMasterUninit || master->state == kCosMasterFree) return 0;
  if (master->Kind() > CosInteger64) return 0;
  return (master->flags & kCosFlagModified) ? 1 : 0;
}

// Returns the flag passed in, not the earlier setting; 0 also comes back for a stale handle.
ASBool CosObjSetWriteReport(CosObj obj, ASUns16 flag) {
  if (IsDirectScalar(obj)) ASRaise(CosError(kCosErrCannotPerform));
  CosObjectRec view(&obj, kCosKindAny, false);
  if (!view.master) return 0;
  if (flag)
    view.master->kindByte |= kCosKindWriteReport;
  else
    view.master->kindByte &= static_cast<ASUns8>(~kCosKindWriteReport);
  return flag;
}

void CosObjMakeName(CosObj obj, char* buffer, ASUns16 slash) {
  // The caller's buffer must have room for 16 bytes. Index 12 of an indirect object with a slash
  // gives "/N12".
  std::snprintf(buffer, 16, "%s%s%lu", slash ? "/" : "", obj.indirect ? "N" : "D",
                static_cast<unsigned long>(obj.value & kCosIndexMask));
}

namespace {

// A new direct 64-bit integer in `doc` with the value of `source`: such integers are never shared.
CosObj CopyInteger64(CosObj source, CosDoc doc) {
  CosObjectRec view(&source, kCosKindAny, true);
  const ASUns64 value = view.master ? view.master->value : 0;
  ObjMaster* copy = CosDocNewMaster(doc, 0);
  copy->kindByte = CosInteger64;
  copy->value = value;
  copy->flags |= kCosFlagModified | kCosFlagFilled;
  copy->state = kCosMasterChanged;
  return copy->GetCosObj();
}

// Holds off purging in one document for the length of a block. The former setting is restored even
// when the block is left by an exception, so scopes can nest; the document must outlive the scope.
class PurgeSuppressScope {
 public:
  explicit PurgeSuppressScope(CosDoc doc) : doc_(doc), saved_(doc->purgeSuppressed) {
    doc_->purgeSuppressed = 1;
  }
  ~PurgeSuppressScope() { doc_->purgeSuppressed = saved_; }
  PurgeSuppressScope(const PurgeSuppressScope&) = delete;
  PurgeSuppressScope& operator=(const PurgeSuppressScope&) = delete;

 private:
  CosDoc doc_;
  ASUns8 saved_;
};

}  // namespace

// Takes value by reference because a 64-bit integer may be replaced by a copy, and the caller must
// go on with the new handle. A scalar container, such as a null, means id 0 and clears the link.
void CosObjSetContainer(CosObj& value, CosObj container, ASUns16 mustBeNew) {
  const ASUns32 containerId = IsDirectScalar(container) ? 0 : container.value;
  if (containerId != 0 && !IsDirectScalar(value)) {
    if ((value.value >> 24) != (containerId >> 24)) {
      // Objects cannot be held across documents: a value of 0x02000005 and a container of
      // 0x03000001 differ in the top byte, so this raises. Only a direct 64-bit integer gets
      // through, by being copied into the container's document.
      if (value.indirect || value.kind != CosInteger64) ASRaise(CosError(kCosErrAlreadyContained));
      value = CopyInteger64(value, DocOfHandleOrRaise(container));
    } else if (value.kind == CosInteger64) {
      value = CopyInteger64(value, DocOfHandleOrRaise(container));
    }
  }
  if (value.indirect || value.kind < CosString || value.kind > 10) return;
  CosDoc doc = DocOfHandleOrRaise(value);
  DirectMaster* master;
  {
    PurgeSuppressScope suppress(doc);
    master = CosDocDirectMaster(doc, value.value & kCosIndexMask);
  }
  if (master->state == kCosMasterFree) return;
  if (!master->InMemory()) master->Load();
  // Setting the same container again is accepted unless mustBeNew is given, which refuses an
  // object that has any container. Clearing with id 0 passes regardless.
  if (containerId != 0 && master->container != 0 && (mustBeNew || master->container != containerId))
    ASRaise(CosError(kCosErrAlreadyContained));
  master->container = containerId;
}
