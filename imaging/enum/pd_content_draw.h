// Drawing or enumerating a content stream that is not a page (a form, a glyph procedure, an
// appearance) with a parser, drawing context and machine made for it alone and torn down after.
#pragma once

#include "cos/cos.h"
#include "frame/binder/tessel_holders.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/ip_machine.h"
#include "optional-content/pd_oc_context.h"
#include "support/core/as_fixed.h"

constexpr ASErrorCode kPDErrNoRasterPort = 0x40040005;

// Runs the stream's content with the resources (a dictionary, else none) and hands every element
// to proc with data. usedContext, when given, receives the machine's optional-content context.
// Answers 0 when proc stopped the run. Whatever the run raises reaches the caller after the
// machine, drawing context and parser are gone.
ASBool PDContentStreamEnum(CosObj stream, CosObj resources, PDOCContext ocContext,
                           PDOCContext* usedContext, IPMachineClientProc proc, void* data);

// Plays the stream into the port. options: the client options word (PDContentStreamSetOptions);
// resolution: the device scale (16.16); updateRect: the device area to draw, or null.
void PDContentStreamDraw(ASUns32 options, CosObj stream, const CTesselContainerRef& port,
                         const PDPageDrawCallbacks* callbacks, ASFixed resolution,
                         const ASRealRect* updateRect, IPMachineProgressProc cancelProc,
                         void* cancelData, PDOCContext ocContext);
// The page drawing front end's order of the same values.
void PDContentStreamDrawForPage(CosObj stream, const CTesselContainerRef& port,
                                const ASRealRect* updateRect, ASUns32 options, ASFixed resolution,
                                IPMachineProgressProc cancelProc, void* cancelData,
                                PDOCContext ocContext, const PDPageDrawCallbacks* callbacks);

// Draws into a window (device context given) or a bitmap through a port made for it: the matrix
// is concatenated to the port, the clip is the device area to draw (null: all). No port:
// 0x40040005.
void PDContentStreamDrawToPort(void* deviceContext, void* bitmap, CosObj stream,
                               const ASFixedMatrix* matrix, const ASFixedRect* clip,
                               ASUns32 options, IPMachineProgressProc cancelProc, void* cancelData);

// The client entries. The unused word is not read; the cancel data of the first is null.
void PDDrawContentStream(CosObj stream, void* deviceContext, void* bitmap, void* unused,
                         const ASFixedMatrix* matrix, const ASFixedRect* clip, ASUns32 options,
                         IPMachineProgressProc cancelProc);
struct PDDrawContentStreamParams {
  ASUns32 size;
  void* deviceContext;
  void* bitmap;
  ASFixedMatrix matrix;
  ASUns32 unused;
  ASFixedRect clip;  // always applied
  ASUns32 options;
  IPMachineProgressProc cancelProc;
  void* cancelData;
};
void PDDrawContentStreamEx(CosObj stream, const PDDrawContentStreamParams* params);

// ---- Pieces of the drawing, for the entries above and their checks ----
// Copies the client options word into the machine's drawing switches.
void PDContentStreamSetOptions(IPMachine& machine, ASUns32 options);
// |d| of the matrix, or |b| when d is 0.
ASFixed PDContentStreamResolution(const ASFixedMatrix& matrix);
// The stream's BBox (four numbers) normalised into out; false without one.
ASBool PDContentStreamBBox(CosObj stream, ASRealRect* out);
