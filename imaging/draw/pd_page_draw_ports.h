// Entries that draw a page into a caller's device port, into caller memory through an image
// port, or into a window or bitmap; each hands the page to PDPageRenderToPort.
#pragma once

#include <cstddef>

#include "imaging/draw/pd_page_render.h"

// The caller's record of a drawing into memory; fields in this order, pointers native width.
struct PDPageDrawToMemoryParams {
  ASUns32 size;              // must be non-zero
  ASAtom colorSpace;         // DeviceGray, DeviceRGB or DeviceCMYK
  void* iccProfile;          // a colour-engine profile or null
  void* colorEngineContext;  // null, or its first word is the colour-engine context
  ASInt32 bitsPerComponent;  // 8; DeviceGray also 1 and 24
  ASUns32 drawFlags;
  ASUns32 numberBBits;  // 0x1, 0x2, 0x4
  ASInt16 numberA;
  PDOCContext ocContext;
  ASRealMatrix matrix;   // user space to raster pixels
  ASReal destRect[4];    // left, top, right, bottom in pixels
  ASReal updateRect[4];  // left, top, right, bottom in user space; all zero: none
  void* buffer;
  ASUns32 bufferSize;
};

// The caller's cancel record: the procedure and its data follow three words not read.
struct PDPageDrawCancelRec {
  ASUns32 unused[3];
  IPMachineProgressProc cancelProc;
  void* cancelData;
};

struct PDPageDrawToWindowParams {
  ASUns32 size;  // not read
  void* window;
  void* bitmap;
  ASFixedMatrix matrix;
  ASUns32 drawFlags;
  ASFixedRect updateRect;
  IPMachineProgressProc cancelProc;
  void* cancelData;
  PDOCContext ocContext;
};

// Image option of an RGB drawing with draw flag 0x1000000.
constexpr ASUns32 kPDDrawMemoryImageOption = 0x1000000;

void PDPageDrawToDevicePort(PDPage page, TesselContainer port, const CTesselContainerRef* group,
                            ASFixed valueC, ASUns32 drawFlags, const ASFixedRect* updateRect,
                            IPMachineProgressProc cancelProc, void* cancelData,
                            PDOCContext ocContext);

// The buffer size the drawing needs (nothing is drawn without a buffer). Pixel bounds and
// sizes are computed in doubles and 64 bits: a width, height or size that is not positive or
// above 2^31 - 1 raises 0x40000003, as do a missing record, a zero size, an unknown colour
// space or depth and a buffer too small.
ASUns32 PDPageDrawToMemory(PDPage page, CosObj content, const PDPageDrawToMemoryParams* params,
                           const PDPageDrawCancelRec* cancel);

void PDPageDrawToWindowPort(void* window, PDPage page, void* bitmap, const ASFixedMatrix* matrix,
                            ASUns32 drawFlags, const ASFixedRect* updateRect,
                            IPMachineProgressProc cancelProc, void* cancelData,
                            PDOCContext ocContext);
void PDPageDrawToWindow(PDPage page, void* window, void* bitmap, void* unused,
                        const ASFixedMatrix* matrix, const ASFixedRect* updateRect,
                        IPMachineProgressProc cancelProc, void* cancelData);
void PDPageDrawToWindowWithFlags(PDPage page, void* window, void* bitmap, void* unused,
                                 const ASFixedMatrix* matrix, ASUns32 drawFlags,
                                 const ASFixedRect* updateRect, IPMachineProgressProc cancelProc,
                                 void* cancelData);
void PDPageDrawToWindowWithParams(PDPage page, const PDPageDrawToWindowParams* params);

// Draws a content object (a form) without a page into the port (the content layer's).
void PDDrawCosContentToPort(CosObj content, const CTesselContainerRef& port, ASUns32 drawFlags,
                            const ASRealRect* updateRect, IPMachineProgressProc cancelProc,
                            void* cancelData, PDOCContext ocContext);
