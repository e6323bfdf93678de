// The page drawing front end: one draw record per page (its compiled content and, on request, a
// machine whose colour set-up is done), one draw state per drawing, the drawing entries, the
// draw-flag switches and the page-drawing warnings.
#pragma once

#include "document/pd_page.h"
#include "frame/binder/tessel_holders.h"
#include "imaging/content/ip_smart_pointer.h"
#include "imaging/ip_machine.h"
#include "optional-content/pd_oc_context.h"
#include "support/core/as_fixed.h"

class IPParser;

constexpr ASErrorCode kPDErrUnlockedRelease = 0x40000005;

// Draw flags read by the front end.
enum : ASUns32 {
  kPDDrawSecondPort = 0x1,
  kPDDrawNoImages = 0x2,
  kPDDrawXObjectMode1 = 0x4,
  kPDDrawXObjectMode2 = 0x8,
  kPDDrawNoXObjectModes = 0x10,
  kPDDrawNoWait = 0x20,
  kPDDrawTransparencyCheck = 0x40,
  kPDDrawPrint = 0x80,
  kPDDrawMonochrome = 0x100,
  kPDDrawImageReuse = 0x400,
  kPDDrawFlagA = 0x800,
  kPDDrawFlagB = 0x1000,
  kPDDrawTransparencyCheck2 = 0x2000,
  kPDDrawIsolatedPageGroup = 0x4000,
  kPDDrawPrintRectFill = 0x8000,
  kPDDrawPageGroup = 0x10000,
  kPDDrawOPIGroups = 0x40000,
  kPDDrawMarkedContentMetadata = 0x80000,
  kPDDrawMarkedContentGroups = 0x100000,
  kPDDrawOption0 = 0x200000,
  kPDDrawOption1 = 0x400000,
  kPDDrawIgnoreDefaults = 0x800000,
  kPDDrawWorkingSpace = 0x4000000,
  kPDDrawTransparencyCheck3 = 0x8000000,
  kPDDrawThinLines = 0x10000000,
  kPDDrawEveryMarkedContent = 0x20000000,  // the machine's everyMarkedContent
  kPDDrawQueryBlendingProfile = 0x40000000,
  kPDDrawPaintBackground = 0x80000000u,
};

// Page flags the front end sets.
enum : ASUns32 { kPDPageDrawFailed = 0x1, kPDPageNoContent = 0x40 };

// Warning classes of a document's warning-flags word.
enum : ASUns32 {
  kPDDrawWarnData = 0x2,
  kPDDrawWarnParse = 0x4,
  kPDDrawWarnText = 0x8,
  kPDDrawWarnOther = 0x40,
};

// Zeroed when made; owned by its creator, a page keeps one in its page record.
struct PDDrawRec : public LarkStdBase {
  IPMachine* machine = nullptr;  // its colour set-up is inherited by each drawing's machine
  SmartPointer<IPParser> parser;
  CosObj resourceOwner = CosNewNull();
  PDDoc doc = nullptr;
  ASUns32 pageWord = 0;
  ASRealRect cropBox{};
  ASRealRect mediaBox{};
  ASRealRect contentBounds{};  // the crop box until a drawing completes
  ASInt16 useCount = 0;
  ASUns16 failed = 0;
};

struct PDDrawState : public LarkStdBase {
  PDDrawRec* record = nullptr;
  IPMachine* machine = nullptr;  // owned; null for a failed record
  ASRealRect updateRect{};
  CTesselContainerRef port;  // held only for a failed record: the port to blank
};

// Five 16-bit words, 10 bytes.
struct PDDrawResult {
  ASUns16 stoppedEarly;
  ASUns16 finished;
  ASUns16 limitReached;
  ASUns16 limitPainted;
  ASUns16 boundsKnown;
};
static_assert(sizeof(PDDrawResult) == 10);

using PDDrawElementProc = void (*)(IPMachine* machine, void* element, void* clientData);

// The arguments of a drawing after the draw flags and the record.
struct PDDrawArgs {
  ASInt32 xobjectLimit = -1;  // -1: none
  CTesselContainerRef port;
  const CTesselContainerRef* group = nullptr;
  const ASRealMatrix* matrix = nullptr;  // the first state's transformation when given
  ASFixed valueC = 0;
  const ASRealRect* updateRect = nullptr;  // null: unbounded
  ASUns16 preregisterFonts = 0;
  ASUns16 overrideOn = 0;
  ASUns16 overrideValue1 = 0;
  ASUns16 overrideValue2 = 0;
  float overrideColor1[3] = {};
  float overrideColor2[3] = {};
  PDDrawElementProc elementProc = nullptr;
  void* elementData = nullptr;
  IPMachineClientProc clientProc = nullptr;
  void* clientData = nullptr;  // the machine's client data only without an element procedure
  IPMachineProgressProc cancelProc = nullptr;
  void* cancelData = nullptr;
  IPMachineErrorProc errorProc = nullptr;
  void* errorData = nullptr;
  PDOCContext ocContext = nullptr;
  ASInt32 keepOCContext = 0;
  float numberA = 0;
  ASUns16 numberB = 0;
  ASInt32 pageWidth = 0;
  ASInt32 pageHeight = 0;
};

// ---- Records ----
// Every acquisition is matched by a release. A record that is in use when another drawing of the
// page starts is not shared: the caller gets a fresh record of its own.
PDDrawRec* PDPageAcquireDrawRec(PDPage page, ASUns16 wantMachine);
// Null does nothing; a record not acquired raises 0x40000005; the last release frees it.
void PDPageReleaseDrawRec(PDDrawRec* record);
// Missing boxes are unbounded. Raises what building raised, having freed what it built.
PDDrawRec* PDDrawRecNew(PDDoc doc, CosObj contentOwner, CosObj resourceOwner,
                        const ASRealRect* cropBox, const ASRealRect* mediaBox, ASUns16 failed,
                        ASUns16 wantMachine);

// ---- Drawings ----
PDDrawState* PDDrawRecPrepare(ASUns32 drawFlags, PDDrawRec* record, const PDDrawArgs& args);
// A run that raises leaves the record failed and the result finished, then raises again.
void PDDrawStateRun(PDDrawState* state, PDDrawResult* result, ASInt32 budget);
void PDDrawStateDestroy(PDDrawState* state);
// Prepare, run without a budget and destroy. The thread's drawing preferences are added; the
// override arguments, numbers A and B and the error procedure of args are not used: errors go
// to the document's warnings when reportWarnings is set, else they are accepted silently.
void PDDrawRecDraw(PDDrawRec* record, PDDrawResult* result, ASUns32 drawFlags,
                   const PDDrawArgs& args, CosObj annot, ASBool reportWarnings);
// The print port's entry: the colour-override preference, a copy of the given optional-content
// context (or a new one of the document) kept for the drawing.
void PDDrawRecDrawToPort(PDDrawRec* record, const CTesselContainerRef& port, ASUns32 drawFlags,
                         const ASRealRect* updateRect, PDOCContext ocContext, ASInt32 pageWidth,
                         ASInt32 pageHeight);
// The PostScript job's entry, drawing into a new null port.
void PDDrawRecDrawForPrint(PDDrawRec* record, ASUns16 preregisterFonts, ASUns16 print,
                           ASUns16 printKeepingWorkingSpaces);
// The null multiplex port of the font and print walks.
CTesselContainerRef PDNewNullPort();

// ---- Warnings ----
// Reports each warning class at most once per document; always answers true (go on drawing).
ASBool PDDocReportDrawWarning(PDDoc doc, ASErrorCode code, const char* text);

// ---- Pages ----
// Reloads the page's boxes and gives them to its record.
void PDPageUpdateDrawRecBoxes(PDPage page);
// 0, 90, 180 or 270 degrees as a 16.16 matrix without translation; any other rotation leaves
// the matrix unwritten.
void PDPageGetRotationMatrix(PDPage page, ASFixedMatrix* matrix);
// A record being drawn gets the page's boxes again; an idle one is dropped with the drawing.
void PDPageResetDrawRec(PDPage page);

// Fills the page layer's tables of drawing records; the core start calls it.
void PDPageDrawInstall();
