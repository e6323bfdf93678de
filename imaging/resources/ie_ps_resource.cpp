// The PostScript XObject resource.
#include "imaging/resources/ie_ps_resource.h"

#include "cos/cos_streams.h"
#include "imaging/resources/ie_containers.h"

// A null entry counts as absent and passes. The type and range tests run before the value is read,
// so a FormType of 2, a real 1.0 or an oversized integer all end in the same raise.
void IECheckFormType(CosObj dict) {
  const CosObj type = CosDictGetByString(dict, "FormType");
  if (CosObjIsNull(type)) return;
  if (CosObjGetType(type) != CosInteger || !CosNumberFitsInteger(type) ||
      CosIntegerValue(type) != 1)
    ASRaise(kIEErrFormType);
}

void PSBuild(const CacheKey& key, Resource<PS>& out) {
  // The check comes before the resource is made, so a refused form type leaves out untouched.
  IECheckFormType(CosObjGetType(key.obj) == CosStream ? CosStreamDict(key.obj) : key.obj);
  IEHandOut(new PS(key), out);
}

CachedRes* ResourceKind<PS>::Build(CosObj, const CacheKey& key, const IPMachine*) {
  Resource<PS> built;
  PSBuild(key, built);
  return IETakeBuilt(built);
}
