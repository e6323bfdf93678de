// The job's cache of colour-space resource names: scopes that mirror PostScript save levels,
// each with the spaces defined at that level under a resource number and a rendering intent.
#pragma once

#include <cstdint>

#include "frame/binder/tessel_holders.h"
#include "support/core/as_memory.h"

class PDPSPrintPortImpl;

class IDcache : public LarkStdBase {
 public:
  IDcache();  // with its first scope
  ~IDcache() override;
  IDcache(const IDcache&) = delete;
  IDcache& operator=(const IDcache&) = delete;

  void PushScope();
  // Removes the top scope and its entries; nothing without a scope.
  void PopScope();
  // The newest number of a space equal to colorSpace under intent, from the top scope down; 0.
  int32_t Find(const CTesselContainerRef& colorSpace, int32_t intent) const;
  // A new number for the space under intent, in the top scope (raises 0x2007000B without one).
  int32_t Add(const CTesselContainerRef& colorSpace, int32_t intent);
  int32_t Depth() const;

  struct CSIDpair : public LarkStdBase {
    CTesselContainerRef colorSpace;
    int32_t id = 0;
    CSIDpair* next = nullptr;
    int32_t intent = 0;
  };
  struct scope : public LarkStdBase {
    CSIDpair* entries = nullptr;
    scope* below = nullptr;
  };

 private:
  scope* top_ = nullptr;
};

// Pushes a scope on the port's cache for its extent.
class IDcacheSaver {
 public:
  explicit IDcacheSaver(PDPSPrintPortImpl* port);
  ~IDcacheSaver();
  IDcacheSaver(const IDcacheSaver&) = delete;
  IDcacheSaver& operator=(const IDcacheSaver&) = delete;

 private:
  IDcache& cache_;
};

// The intent a space is defined under: its profile's, else the state's requested intent.
int32_t PSColorSpaceIntent(const CTesselContainerRef& colorSpace, PDPSPrintPortImpl* port);
// Where a colour space's definition came from, for the choice whether to name it.
struct PSColorSpaceOrigin {
  bool fromPDFObject = false;  // a PDF colour-space object held as a resource
  bool workingSpace = false;   // one of the working spaces
  bool defaultSpace = false;   // its resource carries the default-space mark
};
// Whether a definition just written is to become a named resource.
bool PSColorSpaceNeedsName(const CTesselContainerRef& colorSpace,
                           const PSColorSpaceOrigin& origin, PDPSPrintPortImpl* port);
// Names the definition on the operand stack: a new number n and "/En exch /ColorSpace defineRes".
int32_t PSDefineColorSpaceResource(const CTesselContainerRef& colorSpace,
                                   PDPSPrintPortImpl* port);
