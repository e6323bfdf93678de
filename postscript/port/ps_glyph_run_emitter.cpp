// The font engine's PostScript emitter of a text object.
#include "postscript/port/ps_glyph_run_emitter.h"

#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/binder/tessel_terminate.h"
#include "platform/kernova/kernova_emitter.h"

bool PSTextGlyphEmitter::EmitPS(const ASUns8* codes, int32_t length, PSEmittedPiece* piece) {
  if (!text_ || !piece || !codes || length <= 0) return false;
  TesselProcs procs = TesselCaches::KVPSEmitter.GetVTab(text_);
  if (!procs) return false;
  auto emit = TesselSlot<KVPSEmitterEmitPSProc>(procs, KVPSEmitterMethod::EmitPS);
  if (!emit) return false;
  piece->codes.assign(static_cast<size_t>(kKVPSEmitPieceLimit), 0);
  int32_t written = -1, consumed = -1, component = -1;
  float shift = 0;
  if (TesselErr error = emit(text_, codes, length, piece->codes.data(), kKVPSEmitPieceLimit,
                             &written, &consumed, &component, &shift)) {
    TesselErrorNote(error);
    piece->codes.clear();
    return false;
  }
  // Counts outside what was asked are the engine's fault; the caller checks consumed against
  // the rest of its segment.
  if (written < 0 || written > kKVPSEmitPieceLimit || component < 0) {
    piece->codes.clear();
    return false;
  }
  piece->codes.resize(static_cast<size_t>(written));
  piece->consumed = consumed;
  piece->component = component;
  piece->shift = shift;
  return true;
}
