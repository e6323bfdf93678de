// Halftone resources: the name Default, halftone dictionaries of type 1 and 5 and threshold
// streams of type 6, 10 and 16, each parsed once per object into a graphics-manager halftone.
#pragma once

#include "frame/binder/tessel_holders.h"
#include "imaging/ie_resource.h"

constexpr ASErrorCode kIEErrInvalidHalftone = 0x20070045;  // "Invalid Halftone"

class Halftone : public CachedRes {
 public:
  // Shares the holder; binds it to this resource when the cache binds graphics-manager objects.
  Halftone(const CacheKey& key, const CTesselContainerRef& grafonHalftone);
  ~Halftone() override = default;

  // Writes the halftone into a PostScript job (the PostScript emitters'): a reference to one
  // written earlier, or the halftone itself; with set, installed as well.
  virtual void EmitPS(bool inProcedure, bool set, TesselContainer port);

  // Borrowed: the halftone a handle holds, or null.
  static Halftone* Of(const Resource<Halftone>& handle) {
    return static_cast<Halftone*>(handle.get());
  }

  CTesselContainerRef grafonHalftone;
};

class Type1Halftone : public Halftone {
 public:
  using Halftone::Halftone;
};
class Type5Halftone : public Halftone {
 public:
  using Halftone::Halftone;
};
class Type6Halftone : public Halftone {
 public:
  using Halftone::Halftone;
};
class Type10Halftone : public Halftone {
 public:
  using Halftone::Halftone;
};
class Type16Halftone : public Halftone {
 public:
  using Halftone::Halftone;
};

// The PostScript emitters' writer of halftone resources, set when they are linked.
struct IEHalftonePSProcs {
  void (*emit)(Halftone& halftone, bool inProcedure, bool set, TesselContainer port);
};
void IESetHalftonePSProcs(const IEHalftonePSProcs* procs);

// Builders: each hands the new resource to out; a failure raises and leaves nothing cached.
// name is the halftone's name text, or null.
void HalftoneBuild(const CacheKey& key, Resource<Halftone>& out);
void NamedHalftoneBuild(const CacheKey& key, const char* name, Resource<Halftone>& out);
void Type1HalftoneBuild(CosObj obj, const CacheKey& key, const char* name, Resource<Halftone>& out);
void Type5HalftoneBuild(CosObj obj, const CacheKey& key, const char* name, Resource<Halftone>& out);
void Type6HalftoneBuild(CosObj obj, const CacheKey& key, const char* name, Resource<Halftone>& out);
void Type10HalftoneBuild(CosObj obj, const CacheKey& key, const char* name,
                         Resource<Halftone>& out);
void Type16HalftoneBuild(CosObj obj, const CacheKey& key, const char* name,
                         Resource<Halftone>& out);

// The object's HalftoneType, 0 when absent; 0 or less raises 0x2001000C.
ASInt32 HalftoneTypeOf(CosObj obj);
[[noreturn]] void InvalidHalftone();
