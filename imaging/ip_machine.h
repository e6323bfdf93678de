// The content machine's records as the support layer reads them. Only the members read below
// are declared so far; the content interpreter completes the records.
#pragma once

#include "support/core/as_types.h"

class IPParser;
class CTesselContainerRef;
struct PDSpotList;
struct IPSeparationPlate;

struct IPExecContext {
  ASUns16 glyphLimitOn;  // non-zero when a glyph limit is armed
  ASInt32 glyphsShown;
  ASInt32 glyphLimit;
  IPParser* parser = nullptr;  // the content it runs; its document keys the context's resources
};

struct IPMachine {
  IPExecContext* current;
  ASUns32 depth;  // execution contexts pushed for nested content and not yet popped

  // Operator handlers, one per operator of the content operator table; each reads its operands
  // from the compiled stream. Operators that the parser folds away share ASNoOp.
  void ASNoOp();
  void BeginMarkedContentWithProperties();  // BDC
  void BeginMarkedContent();                // BMC
  void BeginText();                         // BT
  void CurveTo();                           // c
  void SetFillColorSpace();                 // cs
  void SetStrokeColorSpace();               // CS
  void ConcatCTM();                         // cm
  void SetDash();                           // d
  void SetCharWidth();                      // d0
  void SetCacheDevice();                    // d1
  void DoOp();                              // Do
  void MarkedContentPointWithProperties();  // DP
  void EndMarkedContent();                  // EMC
  void EndText();                           // ET
  void SetFillGrayLevel();                  // g
  void SetStrokeGrayLevel();                // G
  void SetExtGState();                      // gs
  void ClosePath();                         // h
  void SetFlatness();                       // i
  void DrawInlineImage();                   // ID
  void SetLineJoin();                       // j
  void SetLineCap();                        // J
  void SetFillCMYK();                       // k
  void SetStrokeCMYK();                     // K
  void LineTo();                            // l
  void MoveTo();                            // m
  void SetMiterLimit();                     // M
  void MarkedContentPoint();                // MP
  void SaveGState();                        // q
  void RestoreGState();                     // Q
  void Rectangle();                         // re
  void SetRenderingIntent();                // ri
  void SetFillRGB();                        // rg
  void SetStrokeRGB();                      // RG
  void SetFillColorValues();                // sc
  void SetStrokeColorValues();              // SC
  void SetFillColorN();                     // scn
  void SetStrokeColorN();                   // SCN
  void PaintShading();                      // sh
  void SetCharSpacing();                    // Tc
  void MoveTextPosition();                  // Td
  void MoveTextPositionSetLeading();        // TD
  void SetFont();                           // Tf
  void ShowText();                          // Tj
  void ShowTextArray();                     // TJ
  void SetTextLeading();                    // TL
  void SetTextMatrix();                     // Tm
  void SetTextRenderMode();                 // Tr
  void SetTextRise();                       // Ts
  void SetWordSpacing();                    // Tw
  void SetHorizontalScaling();              // Tz
  void NextLine();                          // T*
  void CurveToV();                          // v
  void SetLineWidth();                      // w
  void CurveToY();                          // y
  void NextLineShowText();                  // '
  void SpacingNextLineShowText();           // "
  void PaintPath();                         // %path
  void SwitchChunks();                      // %2

  // The image list of a separations preview (imaging/machine/ip_separation_images.h).
  static CTesselContainerRef& MakeSeparationImageList(
      CTesselContainerRef& out, ASInt32 x0, ASInt32 y0, ASInt32 x1, ASInt32 y1,
      const PDSpotList& spots, const CTesselContainerRef& process, bool separations,
      ASInt32 plateCount, const IPSeparationPlate* plates, ASInt32* singlePlate,
      CTesselContainerRef& coverage);
};

// Names one drawing of an image: count elements follow the count (element 0 is the image, then
// one value per nested execution context, innermost first).
struct ImageInstanceKey {
  ASUns32 count;
  const ASUns32* Elements() const { return reinterpret_cast<const ASUns32*>(this + 1); }
};
