// The OC entry a Properties value or an XObject's OC key names, as the content machine finds it.
#include "optional-content/pd_oc_membership.h"

#include "optional-content/pd_oc_records.h"

CosObj PDOCMembershipFromCosObj(CosObj object) {
  if (!CosObjIsDictOrStream(object)) return CosNewNull();
  const CosObj type = CosDictGetByString(object, "Type");
  if (!CosObjIsName(type)) return CosNewNull();
  const ASAtom name = CosNameValue(type);
  if (name == ASAtomFromString("OCG") || name == ASAtomFromString("OCMD")) return object;
  return CosNewNull();
}
