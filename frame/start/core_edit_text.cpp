// The word finder's table of editing-layer text elements: text extraction uses the editing layer,
// so the editing layer cannot fill it, and the start fills it with the text element's operations.
#include "cos/cos.h"
#include "editing/fonts/pde_font.h"
#include "editing/text/pde_text.h"
#include "editing/writer/pde_colorspace_rgb.h"
#include "fonts/model/pd_font.h"
#include "frame/start/start_private.h"
#include "text-extraction/wxe_edit_text_access.h"

namespace {

PDEText TextOf(void* element) { return static_cast<PDEText>(element); }

PDETextState StateOf(void* element, ASInt32 index) {
  PDETextState state{};
  PDETextGetTextStateRecord(TextOf(element), kPDETextRun, index, &state, sizeof state);
  return state;
}

void EditTextState(void* element, ASInt32 index, ASFixed* charSpacing, ASFixed* wordSpacing,
                   ASFixed* fontSize) {
  const PDETextState state = StateOf(element, index);
  *charSpacing = state.charSpacing;
  *wordSpacing = state.wordSpacing;
  *fontSize = state.fontSize;
}

const ASUns8* EditText(void* element, ASInt32 index, ASInt32* length) {
  PDETextItem run = PDETextGetRun(TextOf(element), index);
  *length = run->length;
  return run->bytes;
}

// The document's font of the run's font dictionary; a font made outside a document has none,
// and its bytes are then read as text.
PDFontRec* EditFont(void* element, ASInt32 index) {
  PDEFont font = PDETextGetFont(TextOf(element), kPDETextRun, index);
  if (!font) return nullptr;
  CosObj dict = CosNewNull();
  PDEFontGetCosObj(font, &dict);
  return CosObjGetType(dict) == CosDict ? PDFontFromCosObj(dict) : nullptr;
}

// The run maker puts only the font size in front of this matrix, so the horizontal scaling and
// the rise, which the text space matrix holds beside the size, come in here.
void EditMatrix(void* element, ASInt32 index, ASFixedMatrix* out) {
  ASFixedMatrix m{};
  PDETextGetMatrix(TextOf(element), kPDETextRun, index, &m);
  const PDETextState state = StateOf(element, index);
  const double scale = ASFixedToDouble(state.hScale) / 100;
  const double rise = ASFixedToDouble(state.textRise);
  const double a = ASFixedToDouble(m.a), b = ASFixedToDouble(m.b);
  const double c = ASFixedToDouble(m.c), d = ASFixedToDouble(m.d);
  *out = {ASFloatToFixed(scale * a), ASFloatToFixed(scale * b), m.c, m.d,
          ASFloatToFixed(ASFixedToDouble(m.h) + rise * c),
          ASFloatToFixed(ASFixedToDouble(m.v) + rise * d)};
}

ASFixed EditAdvance(void* element, ASInt32 index) {
  PDEText text = TextOf(element);
  ASFixedPoint advance{};
  PDETextGetAdvance(text, kPDETextRun, index, &advance);
  PDEFont font = PDETextGetFont(text, kPDETextRun, index);
  return font && PDEFontGetWMode(font) == 1 ? advance.v : advance.h;
}

void EditFillRGB(void* element, ASInt32 index, ASFixed rgb[3]) {
  rgb[0] = rgb[1] = rgb[2] = 0;  // black: the initial fill
  PDETextItem run = PDETextGetRun(TextOf(element), index);
  if (!run->gstate || !run->gstate->fillColorSpec.space) return;
  const PDEColorSpec& fill = run->gstate->fillColorSpec;
  PDEColorSpaceConvertToRGB(fill.space, &fill.value, &rgb[0], &rgb[1], &rgb[2]);
}

}  // namespace

void CoreFillEditTextAccess() {
  static const WXEEditTextAccess kAccess = {&EditTextState, &EditText, &EditFont,
                                            &EditMatrix,    &EditAdvance, &EditFillRGB};
  WXESetEditTextAccess(&kAccess);
}
