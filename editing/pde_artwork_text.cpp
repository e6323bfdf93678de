// Laying out lines of text artwork and wrapping them in a marked form.
#include "editing/pde_artwork_text.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "editing/fonts/pde_font.h"
#include "editing/fonts/pde_kv_adaptors.h"
#include "editing/fonts/pde_sys_font_text.h"
#include "editing/pde_artwork_form.h"
#include "editing/pde_colorspace.h"
#include "editing/pde_content.h"
#include "editing/pde_contents.h"
#include "editing/text/pde_text_run.h"
#include "optional-content/pd_artwork_mark.h"
#include "support/text/as_text_lines.h"

namespace {

// The sum of the font's line metrics as the engine gives them; 0 without an engine font. An
// engine error stays pending and the lines are still laid out.
double LineGap(PDEFont font) {
  PDESysFont sysFont = PDEFontGetAttachedSysFont(font);
  KVObject engine = sysFont ? PDESysFontGetEngineFont(sysFont) : nullptr;
  // Without an engine font the lines step down by the size alone, so lines of size 12 sit 12
  // apart.
  if (!engine) return 0;
  float metrics[3] = {0, 0, 0};
  if (!pde_kv::GetHorizontalMetrics(Tessel_NT_MT::CKVFontDict(engine, false), metrics)) return 0;
  // The first value is subtracted, so a negative one widens the gap: {-2, 8, 1} gives 8 + 2 + 1 =
  // 11.
  return (static_cast<double>(metrics[1]) - metrics[0]) + metrics[2];
}

// The separators in the order they are tried: the pair first, so CR LF is one break.
struct Separators {
  Separators() {
    for (const char* s : {"\r\n", "\r", "\n"}) texts.push_back(ASTextFromPDFTextStr(s));
  }
  ~Separators() {
    for (ASText t : texts) ASTextDestroy(t);
  }
  std::vector<ASText> texts;
};

// Owns the pieces ASTextSplitLines puts in the vector, so they are destroyed even when laying out
// one of them raises.
struct Lines {
  ~Lines() {
    for (ASText t : texts) ASTextDestroy(t);
  }
  std::vector<ASText> texts;
};

// The union of the runs' boxes; all zero when no run has an area.
ASFixedRect RunsBox(PDEText text) {
  ASFixedRect box = {0, 0, 0, 0};
  bool any = false;
  const ASInt32 runs = PDETextGetNumRuns(text);
  for (ASInt32 i = 0; i < runs; ++i) {
    ASFixedRect run;
    PDETextGetBBox(text, kPDETextRun, i, &run);
    if (run.left >= run.right || run.bottom >= run.top) continue;
    // The first run with an area replaces the zero box instead of being merged into it; otherwise
    // a run from 10 to 50 could give a box that starts at 0.
    if (!any)
      box = run;
    else
      ASFixedRectUnion(&box, &box, &run);
    any = true;
  }
  return box;
}

}  // namespace

PDWatermarkTextSpec PDWatermarkTextSpecRead(const PDWatermarkTextSpec* given) {
  PDWatermarkTextSpec spec{};
  if (!given) return spec;
  // The smaller size bounds both the read from the caller's record and the write into ours. A
  // record that ends before colorSpace therefore reads as selector 0, DeviceGray, with zero
  // components.
  std::memcpy(&spec, given, std::min<size_t>(given->size, sizeof spec));
  return spec;
}

PDEColorSpec PDEWatermarkColorSpec(ASInt16 selector, const ASFixed color[4]) {
  static const char* const kSpaces[] = {"DeviceGray", "DeviceRGB", "DeviceCMYK"};
  // Must come before the selector indexes kSpaces, and before a colour space reference is taken
  // that a raise would leave behind.
  if (selector < 0 || selector > 2) ASRaise(kASErrBadParm);
  PDEColorSpec spec{};
  spec.space = PDEColorSpaceCreateFromName(ASAtomFromString(kSpaces[selector]));
  for (int i = 0; i < 4; ++i) spec.value.color[i] = color[i];
  return spec;
}

void PDETextAddWatermarkLine(ASText line, PDEText text, PDEFont font, double size,
                             const PDEColorSpec* color, ASScript script, ASUns16 alignment,
                             double* x, double* y) {
  ASUns8* codes = nullptr;
  ASInt32 length = 0;
  if (!PDESysFontTextToCodes(line, &codes, &length, PDEFontGetAttachedSysFont(font), script))
    return;
  PDEGraphicState gstate;
  PDEObject defaultFill = nullptr;
  // Errors are caught here so that the codes and the default state's references are given back
  // before the error is raised again. defaultFill stays null if setting up the state fails, and
  // then gstate is not read below.
  const ASErrorCode code = ASCatchToCode([&] {
    PDEGraphicStateInitDefault(&gstate, sizeof gstate);
    // The default state holds a reference on each colour space; the run takes its own.
    defaultFill = gstate.fillColorSpec.space;
    if (color) {
      gstate.fillColorSpec = *color;
      gstate.wasSetFlags |= kPDEFillCSpaceSet | kPDEFillCValueSet;
    }
    // Glyph widths are in thousandths of the size: a string 2500 wide at size 12 measures 30.
    const double w = PDEFontGetStringWidth(font, codes, length) * size / 1000.0;
    // With the pen at 100 and a width of 30, the run starts at 100 for left, 85 for centre and 70
    // for right.
    const double originX = alignment == 2 ? *x - w : alignment == 1 ? *x - w * 0.5 : *x;
    // The pen marks the top of the line and the baseline lies one size below it: from y 0 at size
    // 12 the run sits at -12.
    const double originY = *y - size;
    PDETextState state{};
    state.flags = kPDETextStateLowFlags;
    // The font size stays 1 because the matrix below already scales by the size; setting both
    // would scale twice.
    state.fontSize = fixedOne;
    state.hScale = ASFloatToFixed(100);
    const ASFixed s = ASFloatToFixed(size);
    const ASFixedMatrix m = {s, 0, 0, s, ASFloatToFixed(originX), ASFloatToFixed(originY)};
    PDETextAddFixed(text, kPDETextRun, PDETextGetNumRuns(text), codes, length, font, &gstate,
                    sizeof gstate, &state, sizeof state, &m, nullptr);
    // A following run continues from the edge just reached: a width of 30 moves x from 0 to 30 for
    // left and to -30 for right. Centred lines leave x alone.
    if (alignment == 0)
      *x += w;
    else if (alignment == 2)
      *x -= w;
  });
  // Releases the saved default space, not gstate.fillColorSpec.space, which may by now be the
  // caller's colour.
  if (defaultFill) {
    PDERelease(defaultFill);
    PDERelease(gstate.strokeColorSpec.space);
  }
  ASFree(codes);
  if (code) ASRaise(code);
}

void PDETextAddWatermarkLines(ASText text, PDEText element, PDEFont font, double size,
                              const PDEColorSpec* color, ASScript script, ASUns16 alignment,
                              double* x, double* y) {
  // Written as a negation so that a NaN size is turned away too.
  if (!font || !text || !(size > 0)) return;
  Separators separators;
  Lines lines;
  ASTextSplitLines(text, separators.texts, &lines.texts);
  const double gap = LineGap(font);
  for (size_t i = 0; i < lines.texts.size(); ++i) {
    PDETextAddWatermarkLine(lines.texts[i], element, font, size, color, script, alignment, x, y);
    // The pen drops only between lines, so after the last one it stays at that line's end. With
    // size 12 and gap 3, the baselines from y 0 are -12, -27 and -42.
    if (i + 1 < lines.texts.size()) {
      *y -= size + gap;
      *x = 0;
    }
  }
}

PDEForm PDEFormCreateFromWatermarkText(CosDoc target, ASText text, ASScript script, PDEFont font,
                                       double size, const PDEColorSpec* color, ASUns16 alignment,
                                       const char* markName) {
  PDEContent content = PDEContentCreate();
  PDEText element = nullptr;
  PDEForm form = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    element = PDETextCreate();
    double x = 0, y = 0;
    PDETextAddWatermarkLines(text, element, font, size, color, script, alignment, &x, &y);
    PDEContentAddElem(content, -1, element);
    CosObj stream = CosNewNull(), resources = CosNewNull();
    PDEContentToCosObj(content, 2, nullptr, 0, target, nullptr, &stream, &resources);
    // The runs are placed in the form's own space, so their union serves as its BBox. If nothing
    // was laid out, the form is still made, with a zero box.
    CosDictPut(CosStreamDict(stream), ASAtomFromString("BBox"), PDEArtworkRectArray(target, RunsBox(element)));
    if (markName) PDFormWriteArtworkMark(stream, markName);
    form = PDEFormCreateFromCosObj(&stream, &resources, &kPDEIdentity);
  });
  // Both are released on success as well as on failure, since the form is built from the Cos
  // stream and not from these objects.
  if (element) PDERelease(element);
  PDERelease(content);
  if (code) ASRaise(code);
  return form;
}
