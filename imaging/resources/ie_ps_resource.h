// The PostScript XObject resource: only its form type is checked; it carries no data.
#pragma once

#include "imaging/ie_resource.h"

constexpr ASErrorCode kIEErrFormType = 0x20070030;  // "Form type '%s' is not supported."

class PS : public CachedRes {
 public:
  explicit PS(const CacheKey& key) : CachedRes(key) {}
};

void PSBuild(const CacheKey& key, Resource<PS>& out);
// The optional FormType of an XObject's dictionary must be 1, else kIEErrFormType.
void IECheckFormType(CosObj dict);
