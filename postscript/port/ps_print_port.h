// The PostScript print port: the object the graphics manager draws into. Each of its 76 virtual
// slots writes PostScript operators to the job's output stream; no error leaves a slot: the code
// is kept in errorWord (and realError) and the page body raises it after the page.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "document/pd_spots.h"
#include "frame/binder/tessel_holders.h"
#include "frame/grafon/grafon_port_ref.h"
#include "frame/grafon_client/grafon_callbacks.h"
#include "postscript/job/pd_print_client.h"
#include "postscript/port/ps_print_gstate.h"
#include "support/streams/as_stm_record.h"

struct CPDResTree;
class IDcache;
struct IPMachine;
struct PSPlateList;
class _t_PDPrintController;

constexpr ASErrorCode kPSErrTooFewOperands = 0x2007000D;  // "Too few operands in path."

using PSPrintfProc = void (*)(ASStm stm, const char* format, ...);

// The flattener's events object: slots 1 and 2 answer false, 3 and 4 an empty holder (the base's);
// slot 5 records its mode for the XP-hints block and answers the paint server's artwork.
class CXQTFlattenerEvents : public Tessel_NT_MT::CGrafonFlattenerEvents {
 public:
  void Paint(CTesselContainerRef& out, intptr_t mode, const CTesselContainerRef& paint) override;
  int32_t eventsMode = 0;
};

class PDPSPrintPortImpl : public Tessel_NT_MT::CTesselVirtualClientBase {
 public:
  PDPSPrintPortImpl(CPDResTree* resTree, PDPrintClient* job, _t_PDPrintController* controller);
  PDPSPrintPortImpl(const PDPSPrintPortImpl&) = delete;
  PDPSPrintPortImpl& operator=(const PDPSPrintPortImpl&) = delete;
  ~PDPSPrintPortImpl() override;

  // ---- Slots 0 to 75, in order ----
  virtual int32_t GetPortType();
  virtual TesselErr GetTesselError();
  virtual void SetError();
  virtual void SetRealError(int32_t code);
  virtual int32_t PeekRealError();
  virtual int32_t GetRealError();
  // The port keeps no options: every operation answers the word 0.
  virtual intptr_t PortOptions(int32_t verb, int32_t bits);
  virtual float GetBlendingGamma();
  virtual TesselErr SetBlendingGamma(float gamma);
  virtual TesselErr SetLinearizationFunction(const CTesselContainerRef& function);
  virtual TesselErr DefineSpotColorPlate(TesselAtom name, TesselContainer colorSpace);
  virtual int32_t IsSpotColorCs(TesselContainer colorSpace);
  virtual TesselErr NewPath();
  virtual TesselErr MoveToPoint(const float* point);
  virtual TesselErr MoveTo(float x, float y);
  virtual TesselErr RMoveToPoint(const float* point);
  virtual TesselErr RMoveTo(float dx, float dy);
  virtual TesselErr LineToPoint(const float* point);
  virtual TesselErr LineTo(float x, float y);
  virtual TesselErr CurveToPoints(const float* p1, const float* p2, const float* p3);
  virtual TesselErr CurveTo(float x1, float y1, float x2, float y2, float x3, float y3);
  virtual TesselErr CurveToVPoints(const float* p2, const float* p3);
  virtual TesselErr CurveToV(float x2, float y2, float x3, float y3);
  virtual TesselErr ClosePath();
  virtual TesselErr RectRecord(const float* rect);
  virtual TesselErr Rect(float x0, float y0, float x1, float y1);
  virtual TesselErr Clip();
  virtual TesselErr EOClip();
  virtual TesselErr StrokePathClip();
  virtual TesselErr StartTransparencyGroup(const float* bounds, TesselContainer colorSpace,
                                           uint8_t isolated, uint8_t knockout);
  virtual TesselErr EndTransparencyGroup();
  virtual TesselErr SetAlpha(float alpha, uint8_t isShape);
  virtual TesselErr SetAlphaServer(const CTesselContainerRef& server, const float* matrix,
                                   uint8_t flag);
  virtual TesselErr RemoveAlphaServer();
  virtual TesselErr SetOverPrint(int32_t on);
  virtual TesselErr SetBlendingMode(int32_t mode);
  virtual TesselErr GSave();
  virtual TesselErr GRestore();
  virtual TesselErr Translate(float tx, float ty);
  virtual TesselErr Scale(float sx, float sy);
  virtual TesselErr Concat(const float* matrix);
  virtual TesselErr Rotate(float degrees);
  virtual TesselErr SetLineWidth(float width);
  virtual TesselErr SetLineDash(float phase, uint32_t count, const float* values);
  virtual TesselErr SetLineCap(int32_t cap);
  virtual TesselErr SetLineJoin(int32_t join);
  virtual TesselErr SetMiterLimit(float limit);
  virtual TesselErr SetStrokeAdjust(int32_t on);
  virtual TesselErr SetColorServer(const CTesselContainerRef& server, const float* matrix,
                                   uint8_t flag);
  virtual TesselErr Fill();
  virtual TesselErr EOFill();
  virtual TesselErr FillClip();
  virtual TesselErr Stroke();
  virtual TesselErr Image(TesselContainer image, const float* matrix, intptr_t options);
  // flags: 1 fill, 2 stroke; matrix: the text matrix, null for none. A text list may also be
  // handed as a single text object.
  virtual TesselErr Show(TesselContainer textList, int32_t flags, const float* matrix);
  virtual TesselErr ShowOld(TesselContainer text, int32_t flags, const float* matrix);
  virtual TesselErr TextClip(TesselContainer textList, int32_t flags, const float* matrix);
  virtual TesselErr TextClipOld(TesselContainer text, int32_t flags, const float* matrix);
  virtual TesselErr ShadingFill(const CTesselContainerRef& server);
  virtual TesselErr BeginGroup(TesselAtom name);
  virtual TesselErr EndGroup(TesselAtom name);
  virtual TesselErr SetFlat(float flatness);
  virtual TesselErr SetSmoothness(float smoothness);
  virtual TesselErr SetColorConvertOptions(TesselContainer options);
  virtual TesselErr GetColorConvertOptions(TesselContainer* out);
  virtual TesselErr SetOverPrintMode(int32_t mode);
  virtual TesselErr SetUnderColorRemoval(const CTesselContainerRef& function);
  virtual TesselErr SetBlackGeneration(const CTesselContainerRef& function);
  virtual TesselErr SetRenderIntent(int32_t intent);
  virtual TesselErr SetTransfer(const CTesselContainerRef& f0, const CTesselContainerRef& f1,
                                const CTesselContainerRef& f2, const CTesselContainerRef& f3);
  virtual TesselErr SetHalftone(const CTesselContainerRef& halftone);
  virtual TesselErr StartOPI(intptr_t opi, intptr_t data);
  virtual TesselErr EndOPI(intptr_t opi);
  virtual TesselErr DoPSXObject(intptr_t xobject);
  virtual TesselErr RectFill(float x0, float y0, float x1, float y1);
  virtual TesselErr DoFormXObject(intptr_t form, intptr_t data);

  // ---- Members, in record order ----
  TesselContainer container = nullptr;
  ASStm stream = nullptr;
  int32_t errorWord = 0;
  int32_t realError = 0;
  CPDResTree* resTree;
  PDPrintClient* job;
  IPMachine* machine = nullptr;
  SmartPointer<GStackRec> gstack;
  PrintGStatePtr gstate;
  int32_t level;
  const char* separator = "";
  int32_t textCount = 0;
  _t_PDPrintController* controller;
  CTesselContainerRef processSpace;
  PSPlateList* plates = nullptr;
  CXQTFlattenerEvents events;
  float xpImageBox[4] = {};
  uint8_t inXPHints = 0;
  PSPrintfProc printf;
  void* pendingText = nullptr;
  uint8_t flattening = 0;
  int16_t preserveOverprint = 1;
  int32_t groupDepth = 0;
  CGrafonPortRef gstatePort;
  GrafonDictionaryRef colorOptions;
  uint8_t imageInProgress = 0;
  // The plain gray, RGB and CMYK spaces colours are delivered in, made once a job: a page can
  // set tens of thousands of colours.
  CTesselContainerRef deviceSpaces[3];
  // Whether the printer shows a font with its own widths (PSFontWidthsReliable), asked once a job
  // for each font dictionary of the document: a page of text asked again for every run.
  CosDoc widthsDoc = nullptr;
  std::unordered_map<uint64_t, bool> reliableWidths;

  const PDPrintParams& Params() const { return *job->params; }
  // Makes processSpace from the job's output space: DeviceRGB, DeviceCMYK, else gray.
  void MakeProcessSpace();

  // Runs a slot's body: a raised code is kept in errorWord, and in realError unless asked not to.
  template <class Body>
  void Keep(Body&& body, bool keepReal = true) {
    const ASErrorCode code = ASCatchToCode(static_cast<Body&&>(body));
    if (code == 0) return;
    errorWord = static_cast<int32_t>(code);
    if (keepReal) realError = static_cast<int32_t>(code);
  }

 private:
  // A path segment drawn with no current point is dropped (ps_port_path_ops.cpp).
  bool DropsSegment() const { return gstate.get() && !gstate.get()->hasCurrentPoint; }
  // The slot bodies of the path and state operators (ps_port_path_ops.cpp).
  void DoMoveTo(float x, float y);
  void DoLineTo(float x, float y);
  void DoCurveTo(float x1, float y1, float x2, float y2, float x3, float y3);
  void DoClip(const char* op);
  void DoGSave();
  void DoGRestore();
  void ApplyMatrix(const float* m);
};

// The 17 graphics-manager option keys are Grafon_CCO_keys; these are their indexes.
enum : uint32_t {
  kPSOptionDefaultGray = 0,
  kPSOptionDefaultRGB = 2,
  kPSOptionDefaultCMYK = 3,
  kPSOptionPromoteSpotOnly = 7,
  kPSOptionUseNewellBlending = 8,
};

// A copy of the options completed with defaults, with one reference for the caller; failures of
// the dictionary procedures are noted as the pending binder error.
GrafonDictionaryRef PSColorOptionsWithDefaults(const GrafonDictionaryRef& options,
                                               PDPSPrintPortImpl* port);

// A colour: its space and up to 32 components.
struct PSColor {
  CTesselContainerRef colorSpace;
  int32_t count = 0;
  float components[kPSMaxComponents] = {};
};
// Converts the colour into the port's process space when asked; its space becomes the device
// space of that family in every case.
void PSConvertColorToProcessSpace(PDPSPrintPortImpl* port, PSColor& color, bool convert);

// The rendering intent written before a colour: nothing below level 2, for -1 or when already
// in force; with host separations only remembered.
void PSEmitRenderingIntent(int32_t intent, PDPSPrintPortImpl* port);
