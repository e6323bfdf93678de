// A container's property dictionary as the document model's metadata code reads and sets it.
#include "editing/pde_contents.h"

// Reads and replaces the property dictionary that a container keeps as a counted wrapper; the
// getter fills its outputs even when it answers 0.
ASBool PDEContainerGetDict(PDEContainer container, CosObj* dict, ASBool* isInline) {
  auto* rec = reinterpret_cast<PDEContainerRec*>(PDECheckContainer(container));
  const CosObj obj = rec->dict ? PDEObjectGetCosObj(rec->dict) : CosNewNull();
  if (dict) *dict = obj;
  if (isInline) *isInline = rec->isInline;
  return rec->dict && CosObjGetType(obj) == CosDict ? 1 : 0;
}

void PDEContainerSetDict(PDEContainer container, CosDoc, CosObj dict, ASBool isInline) {
  auto* rec = reinterpret_cast<PDEContainerRec*>(PDECheckContainer(container));
  // The wrapper is made first, so a raise here leaves the old dictionary and inline flag
  // untouched.
  PDEObject wrapper = PDEContainerDictWrapper(&dict, isInline);
  rec->isInline = isInline ? 1 : 0;
  PDEObject old = rec->dict;
  rec->dict = wrapper;
  if (old) PDERelease(old);
}
