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

// A Type 0 font that the job shows through a simple font: one byte a code as its CMap reads them,
// the code's character in WinAnsiEncoding (the job's encoding of that font). A code without a
// character there, and every code of a font whose codes the machine replaced by its substitute
// byte, is that byte, as a substituted simple font shows its codes.
class PSSimpleSubstituteEmitter : public PSGlyphEmitter {
 public:
  explicit PSSimpleSubstituteEmitter(PDFont font);
  bool EmitPS(const ASUns8* codes, int32_t length, PSEmittedPiece* piece) override;

 private:
  PDFont font_;
  bool substituted_ = false;
};

// The WinAnsiEncoding code of a UTF-16 unit, or -1.
int32_t PSWinAnsiCodeOf(ASUns16 unit);
