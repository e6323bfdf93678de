// The membership of an XObject as the content machine finds it until optional content is built:
// the group or membership dictionary of a form's or image's OC entry.
#include "optional-content/pd_oc_membership.h"
#include "optional-content/pd_oc_pos.h"

CosObj PDOCMembershipOfXObject(CosObj xobject) {
  if (CosObjGetType(xobject) != CosStream) return CosNewNull();
  const CosObj subtype = CosDictGetByString(xobject, "Subtype");
  if (CosObjGetType(subtype) != CosName) return CosNewNull();
  const ASAtom kind = CosNameValue(subtype);
  if (kind != ASAtomFromString("Form") && kind != ASAtomFromString("Image")) return CosNewNull();
  return PDOCMembershipFromCosObj(CosDictGetByString(xobject, "OC"));
}
