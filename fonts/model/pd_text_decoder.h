// Text decoders: one code read from a string per call, answered with its advance (and, for
// vertical writing, the glyph's origin).
#pragma once

#include "fonts/model/pd_font.h"

// The decoder's operations in slot order. Each reads one code at *cursor, advances the cursor
// and lowers *remaining.
using PDTextWidthUnitsProc = ASInt32 (*)(PDFontTextDecoder* d, const ASUns8** cursor,
                                         ASInt32* remaining);
using PDTextWidthProc = ASFixed (*)(PDFontTextDecoder* d, const ASUns8** cursor,
                                    ASInt32* remaining);
using PDTextWidthFloatProc = float (*)(PDFontTextDecoder* d, const ASUns8** cursor,
                                       ASInt32* remaining);
using PDTextAdvanceOriginProc = void (*)(PDFontTextDecoder* d, const ASUns8** cursor,
                                         ASInt32* remaining, ASFixed* advanceOut,
                                         ASFixedPoint* originOut);
using PDTextAdvanceOriginFloatProc = void (*)(PDFontTextDecoder* d, const ASUns8** cursor,
                                              ASInt32* remaining, float* advanceOut,
                                              ASRealPoint* originOut);

enum : ASInt32 {
  kPDTextGetWidthUnits = 0,
  kPDTextGetWidth = 1,
  kPDTextGetWidthFloat = 2,
  kPDTextGetHorizontalWidthFloat = 3,
  kPDTextGetAdvanceAndOrigin = 4,
  kPDTextGetAdvanceAndOriginFloat = 5,
};

// One use added and the font's encoding table attached; give it back with PDFontReleaseTextDecoder.
PDFontTextDecoder* PDFontAcquireTextDecoder(PDFont font);
void PDFontReleaseTextDecoder(PDFontTextDecoder* decoder);

inline ASInt32 PDTextDecoderWidthUnits(PDFontTextDecoder* d, const ASUns8** c, ASInt32* n) {
  return reinterpret_cast<PDTextWidthUnitsProc>(d->procs->slots[kPDTextGetWidthUnits])(d, c, n);
}
inline ASFixed PDTextDecoderWidth(PDFontTextDecoder* d, const ASUns8** c, ASInt32* n) {
  return reinterpret_cast<PDTextWidthProc>(d->procs->slots[kPDTextGetWidth])(d, c, n);
}
inline float PDTextDecoderWidthFloat(PDFontTextDecoder* d, const ASUns8** c, ASInt32* n) {
  return reinterpret_cast<PDTextWidthFloatProc>(d->procs->slots[kPDTextGetWidthFloat])(d, c, n);
}
inline float PDTextDecoderHorizontalWidthFloat(PDFontTextDecoder* d, const ASUns8** c, ASInt32* n) {
  return reinterpret_cast<PDTextWidthFloatProc>(d->procs->slots[kPDTextGetHorizontalWidthFloat])(
      d, c, n);
}
inline void PDTextDecoderAdvanceAndOrigin(PDFontTextDecoder* d, const ASUns8** c, ASInt32* n,
                                          ASFixed* advance, ASFixedPoint* origin) {
  reinterpret_cast<PDTextAdvanceOriginProc>(d->procs->slots[kPDTextGetAdvanceAndOrigin])(
      d, c, n, advance, origin);
}
inline void PDTextDecoderAdvanceAndOriginFloat(PDFontTextDecoder* d, const ASUns8** c, ASInt32* n,
                                               float* advance, ASRealPoint* origin) {
  reinterpret_cast<PDTextAdvanceOriginFloatProc>(d->procs->slots[kPDTextGetAdvanceAndOriginFloat])(
      d, c, n, advance, origin);
}

// The two operation tables (simple fonts and Type 0 fonts).
const PDFontTextDecoderProcs* PDTextDecoderSimpleProcs();
const PDFontTextDecoderProcs* PDTextDecoderType0Procs();
