// Document and image purges of the resource cache: restart scans that queue the first
// selected entry, flush it and start again from the first bucket.
#include "imaging/ie_res_cache_private.h"

using namespace ie_res_cache;

void IEResCachePurgeDoc(CosDoc doc) {
  if (!IEResCacheGet()) return;
  const auto serial = static_cast<ASInt32>(CosDocGetSerialNumber(doc));
  PurgeWhere([&](const CachePair& pair) {
    return pair.key.docSerial == serial || pair.key.docSerial == -1;
  });
}

void IEResCachePurgeImages() {
  if (!IEResCacheGet()) return;
  const ASAtom subtype = ASAtomFromString("Subtype");
  const ASAtom image = ASAtomFromString("Image");
  PurgeWhere([&](const CachePair& pair) {
    const CosType type = CosObjGetType(pair.key.obj);
    if (type != CosDict && type != CosStream) return false;
    const CosObj value = CosDictGet(pair.key.obj, subtype);
    return CosObjGetType(value) == CosName && CosNameValue(value) == image;
  });
}
