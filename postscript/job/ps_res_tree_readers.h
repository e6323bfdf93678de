// Small readers of PDF objects that the resource tree and the pre-scan share: anything of the
// wrong kind reads as absent.
#pragma once

#include "cos/cos.h"

namespace ps_res_tree {

inline bool IsDictLike(CosObj obj) {
  const CosType type = CosObjGetType(obj);
  return type == CosDict || type == CosStream;
}

// The entry of a dictionary or stream; null for anything else.
inline CosObj Get(CosObj dict, const char* key) {
  return IsDictLike(dict) ? CosDictGetByString(dict, key) : CosNewNull();
}

inline ASInt32 IntOr(CosObj obj, ASInt32 fallback) {
  return CosObjGetType(obj) == CosInteger ? CosIntegerValue(obj) : fallback;
}

inline bool NameIs(CosObj obj, const char* text) {
  return CosObjGetType(obj) == CosName && CosNameValueAsString(obj) == text;
}

}  // namespace ps_res_tree
