// Pending text clips (runs shown in a clipping render mode, queued on the machine until the clip
// is applied), the colour part of a text-show request, and the thin port and text-list wrappers
// of text showing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/binder/tessel_holders.h"
#include "frame/grafon/grafon_port_ref.h"
#include "imaging/content/ip_compiled.h"
#include "imaging/ie_resource.h"
#include "imaging/resources/ie_gstate.h"
#include "support/core/as_containers.h"
#include "support/core/as_fixed.h"

// One queued clipping run. It holds positions, never pointers, so it keeps its 72 bytes.
struct IETextClipEntry {
  IPCursorPair record;  // (record area slot, record offset)
  ASInt16 isArray;
  ASUns8 padding[2];
  ASInt32 fontIndex;
  IPCursorPair array;    // (record area slot, array offset); zero for a string run
  IPCursorPair strings;  // (string area slot, 0)
  ASRealMatrix matrix;
  float charSpacing;
  float wordSpacing;
  float fontSize;
  float horizontalScaling;
};
static_assert(sizeof(IETextClipEntry) == 72);
static_assert(offsetof(IETextClipEntry, fontIndex) == 12);
static_assert(offsetof(IETextClipEntry, matrix) == 32);
static_assert(offsetof(IETextClipEntry, horizontalScaling) == 68);

// A new pending-clip list (room for 4 entries, growing by 32).
ASArray* IETextClipListNew();

// The colours a text-show request carries: the graphics state's fill and stroke colour spaces,
// component values and patterns when the request was made.
class IETextShowColors {
 public:
  IETextShowColors();
  // Releases the stroke pattern, the stroke space, the fill pattern and the fill space.
  ~IETextShowColors();
  IETextShowColors(const IETextShowColors&) = delete;
  IETextShowColors& operator=(const IETextShowColors&) = delete;

  Resource<ColorSpace> fillColorSpace;
  float fillColor[kIEMaxColorComponents];
  Resource<MadePattern> fillPattern;
  Resource<ColorSpace> strokeColorSpace;
  float strokeColor[kIEMaxColorComponents];
  Resource<MadePattern> strokePattern;
  ASErrorCode error;  // the request's error word
};

// The text module's per-thread set-up and take-down; it has nothing to set up.
void IETextThreadSetup();

// Thin wrappers: each calls one procedure of the object's bound table; an error object the
// procedure returns becomes the pending binder error. An unbound holder does nothing.
using KVTextListAddTextProc = TesselErr (*)(TesselContainer list, TesselContainer text);
// flags: the show flags (0 for a clip alone); matrix: the text matrix, null for none.
using GrafonPortTextListClipProc = TesselErr (*)(TesselContainer port, TesselContainer list,
                                                 int32_t flags, const float* matrix);
using PDPSPortGetRealErrorProc = int32_t (*)(TesselContainer port);
// Maps the point (two floats) back through the raster port, in place.
using GrafonRasterPortInverseMapPointProc = TesselErr (*)(TesselContainer port, float* point);

void KVTextListAddText(const CTesselContainerRef& list, const CTesselContainerRef& text);
void GrafonPortTextClip(const CGrafonPortRef& port, const CTesselContainerRef& list, int32_t flags,
                        const float* matrix);
// PortOptions with operation 1; its error is dropped.
void GrafonPortSetOptions(const CGrafonPortRef& port, int32_t value);
// printPort: a holder bound to the print-port interface; 0 when unbound.
int64_t PDPSPortGetRealError(const CTesselContainerRef& printPort);
void GrafonRasterPortInverseMapPoint(const CGrafonPortRef& rasterPort, float* point);
