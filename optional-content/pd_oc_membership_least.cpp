// Memberships as the content machine finds them until optional content is built: a dictionary
// typed as a group or a membership dictionary is one; visibility stays with the least context.
#include "optional-content/pd_oc_membership.h"

CosObj PDOCMembershipFromCosObj(CosObj object) {
  if (CosObjGetType(object) != CosDict) return CosNewNull();
  const CosObj type = CosDictGetByString(object, "Type");
  if (CosObjGetType(type) != CosName) return CosNewNull();
  const ASAtom name = CosNameValue(type);
  if (name == ASAtomFromString("OCG") || name == ASAtomFromString("OCMD")) return object;
  return CosNewNull();
}
