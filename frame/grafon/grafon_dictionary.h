// The graphics manager's dictionary holder.
#pragma once

#include "frame/binder/tessel_holders.h"

// A graphics-manager dictionary with its get and set method tables; empty when either cannot
// be bound.
class GrafonDictionaryRef {
 public:
  GrafonDictionaryRef() = default;
  // Holds the dictionary with a reference added.
  explicit GrafonDictionaryRef(TesselContainer dictionary);
  // A new empty dictionary (null holder when none results).
  static GrafonDictionaryRef NewEmpty();
  TesselContainer Get() const { return holder_.Get(); }
  TesselProcs GetProcs() const { return holder_.Procs(); }
  TesselProcs SetProcs() const { return setProcs_; }
  const CTesselContainerRef& Holder() const { return holder_; }
  bool Empty() const { return holder_.Empty(); }

 private:
  void Bind(TesselContainer dictionary, bool adopt);
  CTesselContainerRef holder_;
  TesselProcs setProcs_ = nullptr;
};
