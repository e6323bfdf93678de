// Text artwork: lines of text in one font, size and fill colour laid out under each other and
// wrapped in a form marked as watermark or background artwork, and the entries that stamp it on
// the pages of a document.
#pragma once

#include "editing/pde_font_attrs.h"
#include "editing/images/pde_form.h"
#include "editing/pde_element.h"
#include "editing/text/pde_text.h"
#include "support/text/as_text.h"

struct _t_PDDoc;
struct PDWatermarkSpec;

// Host record: field order as callers lay it out, native widths; read by the smaller of the
// caller's size and ours, the rest zero.
struct PDWatermarkTextSpec {
  ASUns32 size;
  ASText text;          // lines break at CR LF, CR and LF
  ASUns16 textAlign;    // 0 left, 1 centre, 2 right
  PDEFont font;         // used as given (and left to the caller) when set
  ASAtom sysFontName;   // the installed font used when no font is given
  float fontSize;       // no text unless above 0
  ASInt16 colorSpace;   // 0 DeviceGray, 1 DeviceRGB, 2 DeviceCMYK
  ASFixed color[4];
};

PDWatermarkTextSpec PDWatermarkTextSpecRead(const PDWatermarkTextSpec* given);

// The fill colour of text artwork: the device space of the selector (0x40000003 for any other),
// with one reference, and the components followed by zeros.
PDEColorSpec PDEWatermarkColorSpec(ASInt16 selector, const ASFixed color[4]);

// One run of the line at the pen, lined up by the alignment; the pen moves along for left and
// right alignment. A line without codes adds nothing.
void PDETextAddWatermarkLine(ASText line, PDEText text, PDEFont font, double size,
                             const PDEColorSpec* color, ASScript script, ASUns16 alignment,
                             double* x, double* y);
// The lines of the text, each a line height (the size plus the font's line gap) below the last.
// Nothing for a null font or text or a size not above 0.
void PDETextAddWatermarkLines(ASText text, PDEText element, PDEFont font, double size,
                              const PDEColorSpec* color, ASScript script, ASUns16 alignment,
                              double* x, double* y);
// A form of the target holding the laid-out text, its BBox the union of the runs' boxes, carrying
// the artwork mark when a mark name is given. Owned by the caller.
PDEForm PDEFormCreateFromWatermarkText(CosDoc target, ASText text, ASScript script, PDEFont font,
                                       double size, const PDEColorSpec* color, ASUns16 alignment,
                                       const char* markName);

// Stamps the text on the range of the placement record; the target must grant the change (else
// 0x40030028, nothing changed).
void PDDocApplyTextWatermark(_t_PDDoc* target, const PDWatermarkTextSpec* text,
                             const PDWatermarkSpec* spec);
// As above; the form's Cos object, which lives in the target, goes to *outForm (may be null) when
// the pages were stamped.
void PDDocApplyTextWatermarkEx(_t_PDDoc* target, const PDWatermarkTextSpec* text,
                               const PDWatermarkSpec* spec, CosObj* outForm);
