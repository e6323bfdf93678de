// Entries that check the document's editing permission before reading or making marked content.
#include "editing/pde_contents.h"
#include "editing/pde_private.h"
#include "editing/pe_utils.h"

namespace {

// Puts a permission check in front of three calls that read or make marked content. Each finds a
// Cos object of the document, requires the edit permission on it, and only then passes its
// arguments on.
constexpr ASInt32 kPermObjectDocument = 1;
constexpr ASInt32 kPermOpEdit = 21;

}  // namespace

PDEContent PDEContentCreateFromCosObjChecked(const CosObj* contents, const CosObj* resources) {
  if (!contents) ASRaise(kASErrBadParm);
  const CosType kind = CosObjGetType(*contents);
  // A null object is accepted as contents; numbers, names and other kinds raise before the
  // permission is asked.
  if (kind != CosNull && kind != CosDict && kind != CosArray && kind != CosStream)
    ASRaise(kASErrBadParm);
  PEDocRequirePermission(*contents, kPermObjectDocument, kPermOpEdit);
  return PDEContentCreateFromCosObj(contents, resources);
}

PDEContent PDEContainerGetContentChecked(PDEContainer container) {
  PDECheckContainer(container);
  CosObj dict = CosNewNull();
  PDEContainerGetDict(container, &dict, nullptr);
  PEDocRequirePermission(dict, kPermObjectDocument, kPermOpEdit);
  return PDEContainerGetContent(container);
}

PDEContainer PDEContainerCreateChecked(ASAtom tag, const CosObj* dict, ASBool isInline) {
  // Without a dictionary there is no object to ask about, so the container is made directly.
  if (dict) PEDocRequirePermission(*dict, kPermObjectDocument, kPermOpEdit);
  return PDEContainerCreate(tag, dict, isInline);
}
