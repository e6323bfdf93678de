// Shown text at the print port: the show and text-clip operations of the port, each text of the
// graphics manager written as a glyph run, with the paint of the current colour server or as a
// clip.
#pragma once

#include <cstdint>

#include "frame/binder/tessel_holders.h"
#include "postscript/port/ps_paint_server.h"

class PDPSPrintPortImpl;

// Show flags of the graphics manager.
enum : int32_t { kPSShowFill = 1, kPSShowStroke = 2 };

// One show or text clip: the text (a text list, or one text object when single is set), the show
// flags and the text matrix (none when null). Emit(mode) writes every text: with mode bit 0 as a
// clip (" W n" after the texts), otherwise with the render modes of the kind; the glyphs the
// texts wrote are added to *count.
class ShowOp : public MarkingOp {
 public:
  ShowOp(int32_t flags, const float* matrix, PDPSPrintPortImpl* port, int32_t* count,
         TesselContainer text, bool single);
  void Emit(int32_t mode) override;
  void Clip() override { Emit(1); }

  int32_t flags;
  const float* matrix;
  PDPSPrintPortImpl* port;
  int32_t* count;
  TesselContainer text;
  bool single;
};

// The kind of marking a show's flags ask for: 4 fill, 16 stroke, 20 both, 0 neither.
int32_t PSShowKind(int32_t flags);
// Before a show or text clip: once textCount has reached the job's textFlushLimit at page level,
// the fonts downloaded at this save level are released and every state forgets its font.
void PSTextFlushCheck(PDPSPrintPortImpl* port);
// A text the glyph-run writer cannot read (no source-text binder), shown through the font layer
// or plate by plate; the glyphs written.
int32_t WriteSeparatedShow(PDPSPrintPortImpl* port, TesselContainer text, int32_t renderFlags);
