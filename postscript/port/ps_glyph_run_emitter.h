// The font engine's own PostScript emitter of a text object as the glyph-run writer's emitter:
// each call hands the rest of a segment to the text's EmitPS method and takes back one piece.
#pragma once

#include "postscript/port/ps_glyph_run.h"

class PSTextGlyphEmitter : public PSGlyphEmitter {
 public:
  // The text object is borrowed; it must outlive the emitter.
  explicit PSTextGlyphEmitter(TesselContainer text) : text_(text) {}
  // False when the text has no emitter methods, the engine refuses (its error becomes the
  // thread's pending binder error) or it answers with counts outside the call's bounds.
  bool EmitPS(const ASUns8* codes, int32_t length, PSEmittedPiece* piece) override;

 private:
  TesselContainer text_;
};
