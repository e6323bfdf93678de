// A page rendered into a raster, window, bitmap or device port: drawn straight into the port, or
// into an off-screen composite (a process image, one image per spot colorant and a coverage
// image) that is then composed onto the port, with the page's knockout group opened when needed.
#pragma once

#include "document/pd_spots.h"
#include "frame/grafon/grafon_port_ref.h"
#include "imaging/draw/pd_page_draw.h"

struct IPSeparationPlate;

// Draw flags read by page rendering.
enum : ASUns32 {
  kPDRenderNoSeparationSimulation = 0x2000000,  // print never simulates separations
  kPDRenderNotifyContents = 0x800000,           // contents-change notices before and after
  kPDRenderNoCMYKSourceCopy = 0x4000,           // a CMYK raster is composed with Fill
};

// The composition of one rendering; every holder is released with the record.
struct PDRenderComposition {
  ASRealRect deviceRect{};
  bool made = false;
  bool groupStarted = false;
  CGrafonPortRef compositePort;
  CTesselContainerRef compositeServer;
  CTesselContainerRef imageList;
  CTesselContainerRef coverage;
  ASInt32 singlePlate = 0;
};

// Renders the page into the port. updateRect: 16.16 (left, top, right, bottom) or null.
void PDPageRenderToPort(PDPage page, const CTesselContainerRef& port,
                        const CTesselContainerRef* group, ASFixed valueC, ASUns32 drawFlags,
                        const ASFixedRect* updateRect, IPMachineProgressProc cancelProc,
                        void* cancelData, PDOCContext ocContext, ASInt32 pageWidth,
                        ASInt32 pageHeight, const PDPreDrawList* pagePreDraw,
                        const PDPreDrawList* annotPreDraw);

// The set-up half: device rectangle, composite port and server, and the knockout group.
// process: the process colour space, or empty for the page's blending space. Raises 0x40000002
// when the image list was made but its composite port or server could not be.
void PDPageSetUpComposition(PDDrawRec* record, PDPage page, bool compositeTransparency,
                            bool simulateSeparations, PDSpotList spots, ASInt32 fillMode,
                            CTesselContainerRef port, ASRealRect updateRect, bool separations,
                            ASInt32 plateCount, const IPSeparationPlate* plates,
                            CTesselContainerRef process, PDRenderComposition* out);
