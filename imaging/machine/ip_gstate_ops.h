// The parameter record a graphics-state dictionary gives the `gs` operator: three bytes of flags
// saying which entries it holds, over a state record carrying their values; and a whole state
// sent to a port.
#pragma once

#include <memory>

#include "frame/binder/tessel_holders.h"
#include "imaging/ie_res_cache.h"
#include "imaging/resources/ie_gstate.h"

// Flag bits of the parameter record, by byte.
enum : ASUns8 {
  kEGAlphaIsShape = 0x01, kEGBlackGeneration = 0x02, kEGBlendMode = 0x04, kEGStrokeAlpha = 0x08,
  kEGFillAlpha = 0x10, kEGDash = 0x20, kEGFlatness = 0x40, kEGFont = 0x80,
};
enum : ASUns8 {
  kEGHalftone = 0x01, kEGHalftonePhase = 0x02, kEGLineCap = 0x04, kEGLineJoin = 0x08,
  kEGLineWidth = 0x10, kEGMiterLimit = 0x20, kEGStrokeOverprint = 0x40, kEGFillOverprint = 0x80,
};
enum : ASUns8 {
  kEGOverprintMode = 0x01, kEGIntent = 0x02, kEGStrokeAdjust = 0x04, kEGSmoothness = 0x08,
  kEGSoftMask = 0x10, kEGTextKnockout = 0x20, kEGTransfer = 0x40, kEGUnderColorRemoval = 0x80,
};

class EGState : public CachedRes {
 public:
  // The entries a dictionary holds (three flag bytes) and their values, which dictionaries of
  // equal plain values may share.
  EGState(const CacheKey& key, const ASUns8 flags[3], std::shared_ptr<const IEGStateRec> entries)
      : CachedRes(key),
        present{flags[0], flags[1], flags[2]},
        record_(std::move(entries)),
        values(*record_) {}
  static EGState* Of(const Resource<EGState>& handle) {
    return static_cast<EGState*>(handle.get());
  }

  ASUns8 present[3] = {};

 private:
  std::shared_ptr<const IEGStateRec> record_;

 public:
  const IEGStateRec& values;
};


// Copies the entries the record holds into the state g (the machine's own or a copy); a text
// knockout inside a text object goes to the machine's error procedure instead.
void IEGStateCopyEntries(IPMachine* m, IEGStateRec& g, const EGState& e);

// The graphics-manager function a transfer function is sent as: none when it is empty or the
// identity of [0, 1].
TesselContainer IETransferObject(const Resource<Function>& function);
// Sends a whole state to a port being set up: blend mode, dash, flatness, halftone, cap, join,
// width (0 with thin lines), miter limit, stroke adjustment, smoothness and transfer functions,
// each under the conditions its operator has.
void IEGStateApplyToPort(const IEGStateRec& state, const CTesselContainerRef& port,
                         ASBool thinLines);
