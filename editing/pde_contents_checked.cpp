// The permission-checked forms of reading a content and of a container's content, and of making a
// container, which the first function tables publish.
#include "editing/pde_contents.h"
#include "editing/pe_utils.h"

namespace {
// Reading and changing content of a document must be granted by its document (object type 1,
// operation 0x15); objects without a document pass.
constexpr ASInt32 kCosObjectType = 1;
constexpr ASInt32 kEditContent = 0x15;

void RequireContentPermission(CosObj obj) {
  PEDocRequirePermission(obj, kCosObjectType, kEditContent);
}
}  // namespace

PDEContent PDEContentCreateFromCosObjChecked(const CosObj* contents, const CosObj* resources) {
  if (!contents) ASRaise(kASErrBadParm);
  RequireContentPermission(*contents);
  return PDEContentCreateFromCosObj(contents, resources);
}

PDEContent PDEContainerGetContentChecked(PDEContainer container) {
  CosObj dict = CosNewNull();
  PDEContainerGetDict(container, &dict, nullptr);
  RequireContentPermission(dict);
  return PDEContainerGetContent(container);
}

PDEContainer PDEContainerCreateChecked(ASAtom tag, const CosObj* dict, ASBool isInline) {
  if (dict) RequireContentPermission(*dict);
  return PDEContainerCreate(tag, dict, isInline);
}
