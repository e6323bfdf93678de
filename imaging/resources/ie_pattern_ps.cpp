// The pattern prototypes' PostScript slots: a delegating tiling prototype hands over to its
// delegate, any other prototype goes to the writer the print port installed.
#include "imaging/resources/ie_pattern_ps.h"

#include <atomic>

#include "imaging/resources/ie_pattern.h"
#include "support/core/as_errors.h"

namespace {
std::atomic<const IEPatternPSProcs*> gPatternPSProcs{nullptr};
}  // namespace

void IESetPatternPSProcs(const IEPatternPSProcs* procs) { gPatternPSProcs.store(procs); }

void TilingPatternPrototype::EmitPS(TesselContainer port) {
  if (ASPatternPrototype* delegate = ASPatternPrototype::Of(inner)) {
    delegate->EmitPS(port);
    return;
  }
  const IEPatternPSProcs* procs = gPatternPSProcs.load();
  if (!procs || !procs->emitTiling) ASRaise(kASErrGeneral);
  procs->emitTiling(*this, port);
}

void ShadingPatternPrototype::EmitPS(TesselContainer port) {
  const IEPatternPSProcs* procs = gPatternPSProcs.load();
  if (!procs || !procs->emitShading) ASRaise(kASErrGeneral);
  procs->emitShading(*this, port);
}
