// The two imaging operations clients reach through the "CoreTool" and "PDModel" tables: dropping
// one object's cached resource, and evaluating a function object through its cached resource.
#include "imaging/ie_function_entries.h"

#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "imaging/resources/ie_function.h"
#include "platform/grafon/grafon.h"

void IEResCachePurgeObj(ASUns32 /*unread*/, CosObj obj, ASAtom kind) {
  // Without a cache there is nothing to drop, and a key is not worth building.
  if (!IEResCacheGet()) return;
  IEResCacheRemove(CacheKey(obj, kind));
}

void IEFunctionApply(CosObj obj, const float* in, float* out) {
  // The handle's reference goes on every path; the cache keeps its own for later calls.
  const Resource<Function> handle(obj);
  const Function* function = Function::Of(handle);
  if (!function || function->grafonFunction.Empty()) ASRaise(kIEErrBadFunction);
  auto apply = TesselSlot<GrafonFunctionApplyFunctionProc>(function->grafonFunction.Procs(),
                                                           GrafonFunctionSlot::ApplyFunction);
  if (!apply) ASRaise(kIEErrBadFunction);
  if (TesselErr error = apply(function->grafonFunction.Get(), in, out)) {
    TesselErrorRelease(error);
    ASRaise(kIEErrBadFunction);
  }
}

ASFuncTableProc IEFunctionPDModelEntry(ASUns32 selector) {
  return selector == 349 ? ASFuncTableProcOf(&IEFunctionApply) : nullptr;
}

ASFuncTableProc IEResCacheCoreToolEntry(ASUns32 selector) {
  return selector == 244 ? ASFuncTableProcOf(&IEResCachePurgeObj) : nullptr;
}
