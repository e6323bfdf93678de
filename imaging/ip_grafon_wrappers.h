// Thin wrappers over port procedures, the colour-space comparison, and the holder of the library's
// own PostScript print port.
#pragma once

#include "frame/grafon/grafon_port_ref.h"
#include "frame/grafon/ip_grafon_makers.h"
#include "platform/grafon/grafon_ports.h"

class CachedRes;

// The port's option word after the operation (0 without a port): verb 0 reads it, 1 sets it
// whole, 2 sets the bits, 3 clears them.
enum : int32_t {
  kGrafonPortOptionsRead = 0,
  kGrafonPortOptionsReplace = 1,
  kGrafonPortOptionsSet = 2,
  kGrafonPortOptionsClear = 3,
};
int32_t GrafonPortOptions(const CGrafonPortRef& port, int32_t verb, int32_t bits);
// Wrappers marked "noted" hand a returned error to TesselErrorNote; the others drop it.
void GrafonPortSetOption(const CGrafonPortRef& port, int32_t bits);
void GrafonPortClearOption(const CGrafonPortRef& port, int32_t bits);
void GrafonPortSetColorConvertOptions(const CGrafonPortRef& port,
                                      const CTesselContainerRef& options);  // noted
void GrafonPortSetHalftone(const CGrafonPortRef& port, const CTesselContainerRef& halftone);
void GrafonPortStartTransparencyGroup(const CGrafonPortRef& port, const float* bounds,
                                      const CTesselContainerRef& colorSpace, bool isolated,
                                      bool knockout);             // noted
void GrafonPortEndTransparencyGroup(const CGrafonPortRef& port);  // noted
void GrafonPortSetAlpha(const CGrafonPortRef& port, float alpha, bool isShape);
void GrafonPortSetAlphaServer(const CGrafonPortRef& port, const CTesselContainerRef& server,
                              const float* matrix, bool flag);
void GrafonPortShadingFill(const CGrafonPortRef& port,
                           const CTesselContainerRef& server);  // noted
bool GrafonColorSpaceEqual(const CTesselContainerRef& colorSpace, const CTesselContainerRef& other);

// The text and page drawing's thin port wrappers: an error of PortStroke becomes the pending
// binder error, the others' errors are dropped.
void PortNewPath(const CGrafonPortRef& port);
void PortRect(const CGrafonPortRef& port, float x0, float y0, float x1, float y1);
void PortSetColorServer(const CGrafonPortRef& port, const CTesselContainerRef& server,
                        const float* matrix, bool flag);
void PortGSave(const CGrafonPortRef& port);
void PortGRestore(const CGrafonPortRef& port);
void PortConcat(const CGrafonPortRef& port, const float* matrix);
void PortSetLineWidth(const CGrafonPortRef& port, float width);
void PortSetLineDash(const CGrafonPortRef& port, float phase, int32_t count, const float* values);
void PortStroke(const CGrafonPortRef& port);

// The default callbacks of pages drawn into graphics-manager ports: the first two answer 1, the
// third 0.
using PDPageDrawCallbackProc = int32_t (*)(void* data);
struct PDPageDrawCallbacks {
  PDPageDrawCallbackProc procs[3];
};
const PDPageDrawCallbacks* PDPageDrawDefaultCallbacks();

// The print port's procs as the library serves them.
using IsPDPSPrintPortProc = int32_t (*)(TesselContainer port);
// The OPI holder is the OPI resource (a CachedRes) whose record the port reads; StartOPI answers
// an error object when it opened nothing.
using PDPSPortStartOPIProc = TesselErr (*)(TesselContainer port, intptr_t opi, intptr_t data);
using PDPSPortEndOPIProc = TesselErr (*)(TesselContainer port, intptr_t opi);
using PDPSPortDoPSXObjectProc = TesselErr (*)(TesselContainer port, intptr_t ps);
using PDPSPortRectFillProc = TesselErr (*)(TesselContainer port, float x, float y, float width,
                                           float height);

// The print port's interface table comes from the layer that serves it; until that layer
// installs its getter, no port is a print port.
using PDPSPrintPortTableGetter = TesselProcs (*)();
void PDPSPrintPortSetTableGetter(PDPSPrintPortTableGetter getter);

class PDPSPrintPortRef {
 public:
  // Keeps the port only when IsPDPSPrintPort accepts it; else the record is empty.
  void Init(const CTesselContainerRef& port);
  // True when the port opened the OPI bracket: then EndOPI with the same resource closes it.
  bool StartOPI(const CachedRes* opi) const;
  void EndOPI(const CachedRes* opi) const;
  void DoPSXObject(CachedRes* ps) const;
  void RectFill(float x, float y, float width, float height) const;
  bool Empty() const { return port_.Empty(); }
  TesselContainer Get() const { return port_.Get(); }
  // The print port's interface table; null when the record is empty.
  TesselProcs Procs() const { return port_.Procs(); }

 private:
  CTesselContainerRef port_;
};
