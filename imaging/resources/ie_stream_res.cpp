// The plain stream resource.
#include "imaging/resources/ie_stream_res.h"

#include "cos/cos_streams.h"
#include "imaging/resources/ie_containers.h"
#include "support/core/as_errors.h"

namespace {

constexpr ASErrorCode kIEErrWrongOperandType = 0x20070002;  // "Wrong operand type."

}  // namespace

Stream::Stream(const CacheKey& key, ASInt32 isExternal, CosObj filterObj, CosObj parmsObj)
    : CachedRes(key), external(isExternal), filter(filterObj), decodeParms(parmsObj) {}

void StreamResourceBuild(const CacheKey& key, Resource<Stream>& out) {
  // The key may hold a stream or its dictionary; the lookups below need the dictionary.
  const CosObj dict = CosObjGetType(key.obj) == CosStream ? CosStreamDict(key.obj) : key.obj;
  const CosObj length = CosDictGetByString(dict, "Length");
  // Only an integer below zero raises. A missing Length, or one of another type, passes.
  if (CosObjGetType(length) == CosInteger && CosInteger64Value(length) < 0)
    ASRaise(kIEErrWrongOperandType);
  const bool external = CosDictKnownByString(dict, "F") != 0;
  // When F is present the filter and its parameters come from FFilter and FDecodeParms, and a
  // Filter entry beside them is ignored.
  const CosObj filter = CosDictGetByString(dict, external ? "FFilter" : "Filter");
  const CosObj parms = CosDictGetByString(dict, external ? "FDecodeParms" : "DecodeParms");
  IEHandOut(new Stream(key, external ? 1 : 0, filter, parms), out);
}

// The key alone carries the object to build from; the other two arguments are not used.
CachedRes* ResourceKind<Stream>::Build(CosObj, const CacheKey& key, const IPMachine*) {
  Resource<Stream> built;
  StreamResourceBuild(key, built);
  return IETakeBuilt(built);
}
