// Greeking: text too small to read on a raster device is drawn as a 50% grey box in the place of
// its glyphs.
#include <cmath>

#include "fonts/model/pd_font.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/machine/ip_machine_private.h"
#include "imaging/resources/ie_gstate.h"

namespace {

// Port types of print ports, which always draw the glyphs.
constexpr int32_t kPrintPortType = 1;
constexpr int32_t kPrintPortType2 = 6;
constexpr float kGreekGray = 0.5f;

// Text render modes 4 to 7 also add the glyph outlines to the clipping path, which a grey box
// cannot do, so such runs keep their glyphs.
bool ClipsText(ASInt32 mode) { return mode >= 4 && mode <= 7; }

ASRealRect FontBox(PDFont font) {
  ASFixedRect fixedBox;
  PDFontGetBBox(font, &fixedBox);
  ASRealRect box;
  ASRealRectFromFixedRect(&box, &fixedBox);
  return box;
}

}  // namespace

// Only the height of the font box is measured, as a vector without translation, so the run's place
// on the page does not matter and rotated text gives the same size. A box 1.2 high under a matrix
// scaling by 10, an identity CTM and a device scale of 2 gives 24.
float IPMachine::GlyphDeviceSize(const ASRealMatrix& matrix, PDFontRec* font) const {
  const ASRealRect box = FontBox(font);
  const ASRealPoint height{0, box.y1 - box.y0};
  ASRealPoint text;
  ASRealMatrixTransformDelta(&text, &matrix, &height);
  ASRealPoint user;
  ASRealMatrixTransformDelta(&user, &gstate->ctm, &text);
  return std::sqrt(user.h * user.h + user.v * user.v) * drawing->GetDeviceScale();
}

// A threshold of 0 turns greeking off; a size equal to the threshold is still greeked. Both
// drawing and gstate must be set, which GreekTextRun checks first.
ASUns16 IPMachine::ShouldGreekText(const ASRealMatrix& matrix, PDFontRec* font) const {
  const float threshold = drawing->GetGreekThreshold();
  return threshold != 0 && !ClipsText(gstate->textRenderMode) &&
         threshold >= GlyphDeviceSize(matrix, font);
}

// Returns 0 with nothing drawn when the run does not qualify, and 1 when the box was painted or
// the run needs no mark.
ASUns16 IPMachine::GreekTextRun(const ASRealMatrix& matrix, PDFontRec* font, const float*,
                                float advance, const ASUns8* codes, ASUns16 count) {
  if (!drawing || !gstate) return 0;
  CGrafonPortRef raster;
  raster.InitRasterPort(drawing->port);
  if (raster.Empty() || !raster.PortProcs()) return 0;
  const int32_t type = TesselSlot<GrafonPortGetPortTypeProc>(
      raster.PortProcs(), GrafonPortMethod::GetPortType)(raster.Get());
  if (type == kPrintPortType || type == kPrintPortType2) return 0;
  if (!ShouldGreekText(matrix, font) || gstate->textObjectDepth >= 2) return 0;
  // A lone space leaves no mark, so it counts as done without a box.
  if (count == 1 && codes && codes[0] == ' ') return 1;

  const CGrafonPortRef port = ip_machine::PortOf(drawing->port);
  const ASRealRect box = FontBox(font);
  const float m[6] = {matrix.a, matrix.b, matrix.c, matrix.d, matrix.h, matrix.v};
  // The save and the restore at the end keep the matrix and the grey from reaching later drawing.
  PortGSave(port);
  PortConcat(port, m);
  PortNewPath(port);
  // The port's Rect takes two corners.
  if (PDFontGetWMode(font) != 0) {
    // Vertical writing centres the box on the origin: a mapped width of 8 spans -4 to 4.
    const ASRealPoint across{box.x1 - box.x0, 0};
    ASRealPoint mapped;
    ASRealMatrixTransformDelta(&mapped, &gstate->ctm, &across);
    PortRect(port, -0.5f * mapped.h, 0, 0.5f * mapped.h, advance);
  } else {
    const ASRealPoint up{0, box.y1 - box.y0};
    ASRealPoint mapped;
    ASRealMatrixTransformDelta(&mapped, &gstate->ctm, &up);
    PortRect(port, 0, 0, advance, mapped.v);
  }
  CTesselContainerRef gray;
  gray.InitNewGrafonBaseColorSpace(0, false, false, true, false, false);
  CTesselContainerRef server;
  server.InitNewGrafonConstantServer(gray, &kGreekGray);
  PortSetColorServer(port, server, nullptr, false);
  ip_machine::Note(ip_machine::CallPort<GrafonPortProc>(port, GrafonPortMethod::Fill));
  PortGRestore(port);
  return 1;
}
