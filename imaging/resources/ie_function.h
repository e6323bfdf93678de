// Function resources: sampled, exponential, stitching and calculator functions (and functions
// given by name) parsed once per object into a graphics-manager function that evaluates them.
#pragma once

#include "frame/binder/tessel_holders.h"
#include "imaging/ie_resource.h"
#include "imaging/resources/ie_stream_res.h"

constexpr ASErrorCode kIEErrBadFunction = 0x2007003C;  // "Invalid Function resource."

class Function : public CachedRes {
 public:
  // Adopts nothing: the holder is shared.  Binds the function to this resource when the cache
  // binds graphics-manager objects.
  Function(const CacheKey& key, const CTesselContainerRef& grafonFunction, ASAtom name);
  ~Function() override = default;

  // Writes the function into a PostScript job with the resource category it is used with: a
  // reference to one written earlier, or the function itself (the PostScript emitters').
  virtual void EmitPS(ASInt32 category, intptr_t unused, TesselContainer port);

  // Borrowed: the function a handle holds, or null.
  static Function* Of(const Resource<Function>& handle) {
    return static_cast<Function*>(handle.get());
  }

  CTesselContainerRef grafonFunction;
  ASAtom name;  // ASAtomNull; Identity for a recognised identity of (0, 1); a name's own atom
};

class SampledFunction : public Function {
 public:
  SampledFunction(const CacheKey& key, const CTesselContainerRef& grafonFunction, ASAtom name,
                  const Resource<Stream>& samples);
  Resource<Stream> samples;
};

// Type 2 functions and functions given by name.
class InterpolationFunction : public Function {
 public:
  using Function::Function;
};

class StitchingFunction : public Function {
 public:
  using Function::Function;
};

class PostScriptCalculatorFunction : public Function {
 public:
  PostScriptCalculatorFunction(const CacheKey& key, const CTesselContainerRef& grafonFunction,
                               const Resource<Stream>& program);
  Resource<Stream> program;
};

// Builders: each validates the object, makes the graphics-manager function and hands the new
// resource to out; every malformed function raises kIEErrBadFunction and leaves nothing cached.
// m and n count the domain and range pairs; range is null (n 0) when Range is absent.
void FunctionBuild(const CacheKey& key, Resource<Function>& out);
void NamedFunctionBuild(ASAtom name, const CacheKey& key, Resource<Function>& out);
void SampledFunctionBuild(CosObj dict, ASInt32 m, const float* domain, ASInt32 n,
                          const float* range, const CacheKey& key, Resource<Function>& out);
void InterpolationFunctionBuild(CosObj dict, ASInt32 m, const float* domain, ASInt32 n,
                                const float* range, const CacheKey& key, Resource<Function>& out);
void StitchingFunctionBuild(CosObj dict, ASInt32 m, const float* domain, ASInt32 n,
                            const float* range, const CacheKey& key, Resource<Function>& out);

// The PostScript emitters' writer of function resources, set when they are linked.
struct IEFunctionPSProcs {
  void (*emit)(Function& function, ASInt32 category, intptr_t unused, TesselContainer port);
};
void IESetFunctionPSProcs(const IEFunctionPSProcs* procs);

// One input and one output, domain (0, 1) and range (0, 1): what transfer functions must be.
bool IsUnitTransferFunction(const Resource<Function>& function);
