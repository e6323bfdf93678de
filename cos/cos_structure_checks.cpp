// Type checks of the logical structure layer, raising its parameter error.
#include <atomic>

#include "cos/cos_typed_values.h"

namespace {
// Error system 0x11, code 3: "Wrong type parameter supplied to a PDS procedure".
constexpr ASErrorCode kPDSErrWrongType = ASMakeErrorCode(4, 0x11, 3);
// Code 1: "An incorrect structure was found in the PDF file".
constexpr ASErrorCode kPDSErrBadStructure = ASMakeErrorCode(4, 0x11, 1);
// Raised by PDSEnsureIDTree while the procedures it needs have not been registered.
constexpr ASErrorCode kNotYetBuilt = 0x40000001;

// Holds only the pointer given to CosSetStructureProcs, so that table must stay alive while it is
// registered.
std::atomic<const CosStructureProcs*> gStructureProcs{nullptr};

void Require(bool ok) {
  if (!ok) ASRaise(kPDSErrWrongType);
}
bool IsDict(CosObj obj) { return CosObjGetType(obj) == CosDict; }
// False when Type is absent or is not a name; the kind is tested first so that only a name has its
// text read.
bool TypeIs(CosObj dict, const char* type) {
  CosObj value = CosDictGet(dict, ASAtomFromString("Type"));
  return CosObjGetType(value) == CosName && CosNameValueAsString(value) == type;
}
}  // namespace

void PDSCheckDict(CosObj obj) { Require(IsDict(obj)); }

void PDSCheckDictOrStream(CosObj obj) {
  const CosType kind = CosObjGetType(obj);
  Require(kind == CosDict || kind == CosStream);
}

// Compares atoms rather than text, for callers that already hold the type as an ASAtom.
void PDSCheckType(CosObj obj, ASAtom type) {
  CosObj value = CosDictGet(obj, ASAtomFromString("Type"));
  Require(CosObjGetType(value) == CosName && CosNameValue(value) == type);
}

void PDSCheckKnown(CosObj dict, ASAtom key) { Require(CosDictKnown(dict, key)); }

void PDSCheckStructTreeRoot(CosObj obj) { Require(IsDict(obj) && TypeIs(obj, "StructTreeRoot")); }

// Goes by the presence of the S key and does not look at Type.
void PDSCheckStructElement(CosObj obj) {
  Require(IsDict(obj) && CosDictKnown(obj, ASAtomFromString("S")));
}

void PDSCheckObjRef(CosObj obj) { Require(IsDict(obj) && TypeIs(obj, "OBJR")); }

void PDSCheckPage(CosObj obj) { Require(IsDict(obj) && TypeIs(obj, "Page")); }

void CosSetStructureProcs(const CosStructureProcs* procs) { gStructureProcs.store(procs); }

void PDSEnsureIDTree(CosObj obj) {
  // Loaded once, so the table tested on the next line is the one called, even if another thread
  // registers a new one meanwhile.
  const CosStructureProcs* procs = gStructureProcs.load();
  if (!procs || !procs->getStructTreeRoot || !procs->newNameTree) ASRaise(kNotYetBuilt);
  CosDoc doc = CosObjGetDoc(obj);
  CosObj root = CosNewNull();
  if (!procs->getStructTreeRoot(doc, &root) || !IsDict(root)) ASRaise(kPDSErrBadStructure);
  const ASAtom key = ASAtomFromString("IDTree");
  // An existing tree is kept, so repeated calls do not replace it.
  if (!CosObjIsNull(CosDictGet(root, key))) return;
  CosDictPut(root, key, procs->newNameTree(doc));
}
