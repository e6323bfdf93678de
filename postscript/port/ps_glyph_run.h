// Glyph runs to PostScript: the run's font made sure of and selected with Tf, the start point,
// and the codes as strings with the operator of the render mode, carrying explicit displacements
// only where the layout's advances differ from the font's own widths; with host plates the run
// goes to every plate it reaches.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "fonts/model/pd_font.h"
#include "imaging/text/ie_text_records.h"
#include "postscript/job/pd_print_client.h"
#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_print_port.h"

constexpr ASErrorCode kPSErrNoTextInstance = 0x40080008;
constexpr ASErrorCode kPSErrGlyphEmit = 0x40080006;
constexpr ASErrorCode kPSErrGlyphPieceOverrun = 0x2003003B;

// Render-mode flags of a run.
enum : int32_t { kPSRenderClip = 1, kPSRenderFill = 4, kPSRenderStroke = 0x10 };

// One piece of a segment as the font engine's PostScript emitter gives it.
struct PSEmittedPiece {
  int32_t component = 0;      // component font index
  int32_t consumed = 0;       // code bytes of the segment the piece stands for
  float shift = 0;            // vertical shift of the component in 1/1000 text space
  std::vector<ASUns8> codes;  // the downloaded font's codes, at most 1,024 bytes
};

// The font engine's PostScript emitter of one run's font.
class PSGlyphEmitter {
 public:
  virtual ~PSGlyphEmitter() = default;
  // The next piece of the codes; false when the engine refuses.
  virtual bool EmitPS(const ASUns8* codes, int32_t length, PSEmittedPiece* piece) = 0;
};

// What the show and text-clip operations hand over for one run.
struct PSGlyphRunText {
  const IETextInstance* text = nullptr;      // required: font, codes and advances (h, v per byte)
  const IEGlyphRecord* positions = nullptr;  // one per glyph, or null
  size_t positionCount = 0;
  float textMatrix[6] = {1, 0, 0, 1, 0, 0};  // as the font engine gives it (y axis down)
  int32_t writingMode = 0;                   // 1 vertical
  // Where each code of the text's codes starts, then where the last one ends (one entry more
  // than codes); empty: one byte a code.
  std::span<const int32_t> codeBounds;
  const float* widths = nullptr;  // the font's width of each code in text space; null: none
  PSGlyphEmitter* emitter = nullptr;
};

// A queued text object of a procedure: the font and its codes, so that its font is downloaded.
struct IEPrTextObj {
  PDFont font = nullptr;
  std::vector<ASUns8> codes;
};
using IEPrTextList = std::vector<IEPrTextObj>;

// One string of a segment: its displacements (x, y per glyph, text space) or none.
struct PSGlyphString {
  const float* displacements = nullptr;
  int32_t count = 0;              // glyphs
  const float* matrix = nullptr;  // the PostScript text matrix (six values)
  int32_t mode = 0;               // kPSRenderFill, kPSRenderStroke, kPSRenderClip or 0
};

// The code bounds of a font's codes as PSGlyphRunText takes them: one byte a code for a simple
// font; for a Type 0 font the codes of one to four bytes its CMap reads, since the printer reads
// the show string with that CMap. A code cut short at the end is left out.
std::vector<int32_t> PSCodeBounds(PDFont font, const ASUns8* codes, int32_t length);

// The glyphs written (the engine's count); raises 0x40080008, 0x40080006, 0x2003003B and
// 0x40000002 as described with the port.
int32_t WriteGlyphRun(PDPSPrintPortImpl* port, const PSGlyphRunText& run, int32_t flags);
void WriteGlyphString(const PSGlyphString& string, const ASUns8* codes, int32_t length,
                      PDPSPrintPortImpl* port, ASStm stream);
// Appends the font and a copy of the codes to the port's pending text; raises 0x40000002.
void QueuePendingText(PDPSPrintPortImpl* port, PDFont font, const ASUns8* codes, int32_t length);
// The host plate's decision for the current marking operation: 0 nothing, 1 paint, 2 knock out,
// 3 leave.
int32_t PlateDecision(PSPlateEntry* plate, int32_t index, PDPSPrintPortImpl* port);
// The job's download of a font at its first use in the page body: true when it downloaded the
// font (the run then selects it again). The job sets it; without one nothing is downloaded here.
using PSFontOnDemandProc = ASBool (*)(PDFont font, _t_PDPrintController* controller);
void PSGlyphRunSetDownloadProc(PSFontOnDemandProc proc);
// Whether the printer shows the font with the PDF font's own widths.
ASBool PSFontWidthsReliable(PDPrintClient* client, PDFont font);
// The same for the port's job, answered once for each indirect font dictionary.
bool PSPortFontWidthsReliable(PDPSPrintPortImpl* port, PDFont font);
