// Cos-level services of the editing layer: copying object graphs between documents without
// duplicating shared parts, deep equality, number arrays, key look-ups and the guard that keeps a
// document's modified flag.
#pragma once

#include "cos/cos.h"
#include "support/core/as_fixed.h"

// Copy nesting deeper than 20 composite levels.
constexpr ASErrorCode kPDEErrCopyTooDeep = 0x40000004;

// A deep copy in the document, indirect by the flag.
CosObj PDECosObjCopy(CosDoc doc, CosObj obj, ASBool indirect);
// A copy of a dictionary or array with its scalar members only.
CosObj PDECosObjCopyScalarMembers(CosDoc doc, CosObj obj, ASBool indirect);
// Deep equality; composites nested deeper than 20 levels answer not equal, so cyclic graphs end.
ASBool PDECosObjEqual(CosObj a, CosObj b);

// While a content write runs, copies of one stream made during it share one copy. Writes nest.
void PDECosCopyBeginWrite();
void PDECosCopyEndWrite();

ASBool PDECosArrayGetFixedRect(CosObj array, ASFixedRect* rect);
ASBool PDECosArrayGetFixedMatrix(CosObj array, ASFixedMatrix* matrix);
// Reads up to `maximum` leading numbers; stops at the first element that is not one.
ASInt32 PDECosArrayGetFixedValues(CosObj array, ASFixed* values, ASInt32 maximum);
CosObj PDECosNewFixedArray(CosDoc doc, ASBool indirect, const ASFixed* values, ASInt32 count);
CosObj PDECosNewFixedMatrixArray(CosDoc doc, ASBool indirect, const ASFixedMatrix* matrix);

// True when the key is present and, with a kind other than 0, of that kind (integers and reals
// stand for each other).
ASBool PDECosDictGetOfKind(CosObj dict, ASAtom key, CosType kind, CosObj* out);
ASBool PDECosDictGetEither(CosObj dict, ASAtom a, ASAtom b, CosType kind, CosObj* out);
// The value from the dictionary or the nearest Parent that has it; a Parent seen before ends
// the walk.
CosObj PDECosDictGetInherited(CosObj dict, ASAtom key);
// The dictionary (a new direct one for null) with Filter FlateDecode when it names no filter.
CosObj PDECosDictEnsureFlate(CosDoc doc, CosObj dict);

// Restores the document's modified flag as it was when made.
class PDECosDocDirtyGuard {
 public:
  explicit PDECosDocDirtyGuard(CosDoc doc) : doc_(doc), dirty_(doc ? CosDocIsDirty(doc) : 0) {}
  ~PDECosDocDirtyGuard() {
    if (doc_) CosDocSetDirty(doc_, dirty_);
  }
  PDECosDocDirtyGuard(const PDECosDocDirtyGuard&) = delete;
  PDECosDocDirtyGuard& operator=(const PDECosDocDirtyGuard&) = delete;

 private:
  CosDoc doc_;
  ASBool dirty_;
};
