// Tint transforms evaluated by the graphics-manager function that the imaging layer's resource
// cache keeps for the function object, so repeated conversions parse the function once.
#include "editing/pde_tint_transform.h"

#include <algorithm>
#include <vector>

#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "imaging/resources/ie_function.h"
#include "platform/grafon/grafon.h"

void PDEEvalTintTransform(CosObj function, const float* in, ASInt32 inCount, float* out,
                          ASInt32 outCount) {
  if (inCount < 0 || outCount < 0 || (inCount > 0 && !in) || (outCount > 0 && !out))
    ASRaise(kASErrBadParm);
  const Resource<Function> held(function);
  const Function* f = Function::Of(held);
  if (!f || f->grafonFunction.Empty() || !f->grafonFunction.Procs()) ASRaise(kIEErrBadFunction);
  TesselProcs procs = f->grafonFunction.Procs();
  auto dimIn = TesselSlot<GrafonGetIntProc>(procs, GrafonFunctionSlot::GetDimIn);
  auto dimOut = TesselSlot<GrafonGetIntProc>(procs, GrafonFunctionSlot::GetDimOut);
  auto apply =
      TesselSlot<GrafonFunctionApplyFunctionProc>(procs, GrafonFunctionSlot::ApplyFunction);
  if (!dimIn || !dimOut || !apply) ASRaise(kIEErrBadFunction);
  const int32_t inputs = dimIn(f->grafonFunction.Get());
  const int32_t outputs = dimOut(f->grafonFunction.Get());
  if (inputs < 1 || outputs < 1) ASRaise(kIEErrBadFunction);
  // The function reads as many inputs and writes as many outputs as it has.
  std::vector<float> args(static_cast<size_t>(inputs), 0.0f);
  std::copy_n(in, std::min(inCount, inputs), args.begin());
  std::vector<float> results(static_cast<size_t>(outputs), 0.0f);
  if (TesselErr failed = apply(f->grafonFunction.Get(), args.data(), results.data())) {
    TesselErrorRelease(failed);
    ASRaise(kIEErrBadFunction);
  }
  for (ASInt32 i = 0; i < outCount; ++i) out[i] = i < outputs ? results[static_cast<size_t>(i)] : 0;
}
