// Port wrappers, the colour-space comparison and the print-port holder.
#include "imaging/ip_grafon_wrappers.h"

#include "frame/binder/pos_interfaces.h"
#include "frame/binder/tessel_error.h"

namespace {

// Wraps calls through graphics-manager procedure tables in typed functions. Port calls that return
// an error object go through CallPort, and the error then goes to Note, which records it, or to
// Drop, which releases it. PDPSPrintPortRef treats print ports alike, but Init must come first: it
// takes its table from the installed getter and leaves the holder empty for other ports, so later
// calls do nothing. A constant set of default drawing callbacks closes the code.
PDPSPrintPortTableGetter gPrintPortTables = nullptr;

// Args are deduced from the call and passed by value, so callers cast bool to uint8_t and unwrap
// holders with Get(). A null result means either success or that there was no port to call.
template <class Proc, class... Args>
TesselErr CallPort(const CGrafonPortRef& port, uint32_t slot, Args... args) {
  if (port.Empty() || !port.PortProcs()) return nullptr;
  return TesselSlot<Proc>(port.PortProcs(), slot)(port.Get(), args...);
}

// The wrappers that use this return nothing, so the pending binder error is how a failure reaches
// their callers.
void Note(TesselErr error) {
  if (error) TesselErrorNote(error);
}
void Drop(TesselErr error) {
  if (error) TesselErrorRelease(error);
}

}  // namespace

// The answer is a number and not an error object, so this bypasses CallPort and also tests for an
// empty slot. A result of 0 can mean that no call was made.
int32_t GrafonPortOptions(const CGrafonPortRef& port, int32_t verb, int32_t bits) {
  if (port.Empty() || !port.PortProcs()) return 0;
  auto proc = TesselSlot<GrafonPortOptionsProc>(port.PortProcs(), GrafonPortMethod::PortOptions);
  return proc ? static_cast<int32_t>(proc(port.Get(), verb, bits)) : 0;
}

void GrafonPortSetOption(const CGrafonPortRef& port, int32_t bits) {
  GrafonPortOptions(port, kGrafonPortOptionsSet, bits);
}

void GrafonPortClearOption(const CGrafonPortRef& port, int32_t bits) {
  GrafonPortOptions(port, kGrafonPortOptionsClear, bits);
}

void GrafonPortSetColorConvertOptions(const CGrafonPortRef& port,
                                      const CTesselContainerRef& options) {
  Note(CallPort<GrafonPortObjectProc>(port, GrafonPortMethod::SetColorConvertOptions,
                                      options.Get()));
}

void GrafonPortSetHalftone(const CGrafonPortRef& port, const CTesselContainerRef& halftone) {
  Drop(CallPort<GrafonPortObjectProc>(port, GrafonPortMethod::SetHalftone, halftone.Get()));
}

void GrafonPortStartTransparencyGroup(const CGrafonPortRef& port, const float* bounds,
                                      const CTesselContainerRef& colorSpace, bool isolated,
                                      bool knockout) {
  Note(CallPort<GrafonPortStartTransparencyGroupProc>(
      port, GrafonPortMethod::StartTransparencyGroup, bounds, colorSpace.Get(),
      static_cast<uint8_t>(isolated), static_cast<uint8_t>(knockout)));
}

void GrafonPortEndTransparencyGroup(const CGrafonPortRef& port) {
  Note(CallPort<GrafonPortProc>(port, GrafonPortMethod::EndTransparencyGroup));
}

void GrafonPortSetAlpha(const CGrafonPortRef& port, float alpha, bool isShape) {
  Drop(CallPort<GrafonPortSetAlphaProc>(port, GrafonPortMethod::SetAlpha, alpha,
                                        static_cast<uint8_t>(isShape)));
}

void GrafonPortSetAlphaServer(const CGrafonPortRef& port, const CTesselContainerRef& server,
                              const float* matrix, bool flag) {
  Drop(CallPort<GrafonPortServerProc>(port, GrafonPortMethod::SetAlphaServer, server.Get(), matrix,
                                      static_cast<uint8_t>(flag)));
}

void GrafonPortShadingFill(const CGrafonPortRef& port, const CTesselContainerRef& server) {
  Note(CallPort<GrafonPortObjectProc>(port, GrafonPortMethod::ShadingFill, server.Get()));
}

// An empty first colour space gives false before any comparison, so two empty holders do not count
// as equal.
bool GrafonColorSpaceEqual(const CTesselContainerRef& colorSpace,
                           const CTesselContainerRef& other) {
  if (colorSpace.Empty() || !colorSpace.Procs()) return false;
  return TesselSlot<GrafonColorSpaceColorSpaceEqualProc>(
             colorSpace.Procs(), GrafonColorSpaceSlot::ColorSpaceEqual)(colorSpace.Get(),
                                                                        other.Get()) != 0;
}

// The getter is stored and not called here; each later Init asks it for the table, and a null
// getter leaves Init without one.
void PDPSPrintPortSetTableGetter(PDPSPrintPortTableGetter getter) { gPrintPortTables = getter; }

void PDPSPrintPortRef::Init(const CTesselContainerRef& port) {
  TesselProcs table = gPrintPortTables ? gPrintPortTables() : nullptr;
  port_.InitWithTable(port.Get(), false, table);
  // The slot below is read from table, so this return has to cover the case of a null table.
  if (port_.Empty()) return;
  // Having a table does not prove that this is a print port. The port is asked, and a zero answer
  // empties the holder, which turns the other methods into no-ops.
  if (!TesselSlot<IsPDPSPrintPortProc>(table, PDPSPrintPortSlot::IsPDPSPrintPort)(port_.Get()))
    port_.Release();
}

// True only when the slot exists and the port returned no error. The resource is passed as an
// integer and no reference is added here, so the caller must hold one during the call.
bool PDPSPrintPortRef::StartOPI(const CachedRes* opi) const {
  if (Empty()) return false;
  auto proc = TesselSlot<PDPSPortStartOPIProc>(port_.Procs(), PDPSPrintPortSlot::StartOPI);
  if (!proc) return false;
  // A refusal is an answer, not a failure: its error object is dropped.
  TesselErr refused = proc(port_.Get(), reinterpret_cast<intptr_t>(opi), 0);
  Drop(refused);
  return refused == nullptr;
}

void PDPSPrintPortRef::EndOPI(const CachedRes* opi) const {
  if (Empty()) return;
  if (auto proc = TesselSlot<PDPSPortEndOPIProc>(port_.Procs(), PDPSPrintPortSlot::EndOPI))
    Note(proc(port_.Get(), reinterpret_cast<intptr_t>(opi)));
}

void PDPSPrintPortRef::DoPSXObject(CachedRes* ps) const {
  if (Empty()) return;
  Note(TesselSlot<PDPSPortDoPSXObjectProc>(port_.Procs(), PDPSPrintPortSlot::DoPSXObject)(
      port_.Get(), reinterpret_cast<intptr_t>(ps)));
}

// Takes an origin and a size where PortRect takes two corners: 10, 20, 30, 40 here is the area
// PortRect gets as 10, 20, 40, 60.
void PDPSPrintPortRef::RectFill(float x, float y, float width, float height) const {
  if (Empty()) return;
  Note(TesselSlot<PDPSPortRectFillProc>(port_.Procs(), PDPSPrintPortSlot::RectFill)(
      port_.Get(), x, y, width, height));
}

void PortNewPath(const CGrafonPortRef& port) {
  Drop(CallPort<GrafonPortProc>(port, GrafonPortMethod::NewPath));
}

void PortRect(const CGrafonPortRef& port, float x0, float y0, float x1, float y1) {
  Drop(CallPort<GrafonPortRectProc>(port, GrafonPortMethod::Rect, x0, y0, x1, y1));
}

void PortSetColorServer(const CGrafonPortRef& port, const CTesselContainerRef& server,
                        const float* matrix, bool flag) {
  Drop(CallPort<GrafonPortServerProc>(port, GrafonPortMethod::SetColorServer, server.Get(), matrix,
                                      static_cast<uint8_t>(flag)));
}

void PortGSave(const CGrafonPortRef& port) {
  Drop(CallPort<GrafonPortProc>(port, GrafonPortMethod::GSave));
}

void PortGRestore(const CGrafonPortRef& port) {
  Drop(CallPort<GrafonPortProc>(port, GrafonPortMethod::GRestore));
}

void PortConcat(const CGrafonPortRef& port, const float* matrix) {
  Drop(CallPort<GrafonPortMatrixProc>(port, GrafonPortMethod::Concat, matrix));
}

void PortSetLineWidth(const CGrafonPortRef& port, float width) {
  Drop(CallPort<GrafonPortRealProc>(port, GrafonPortMethod::SetLineWidth, width));
}

// The values are handed on as a bare pointer, so the array must hold at least count floats.
void PortSetLineDash(const CGrafonPortRef& port, float phase, int32_t count, const float* values) {
  Drop(CallPort<GrafonPortSetLineDashProc>(port, GrafonPortMethod::SetLineDash, phase, count,
                                           values));
}

// Painting notes its error, while the path and state calls above drop theirs.
void PortStroke(const CGrafonPortRef& port) {
  Note(CallPort<GrafonPortProc>(port, GrafonPortMethod::Stroke));
}

namespace {

int32_t AnswerOne(void*) { return 1; }
int32_t AnswerZero(void*) { return 0; }

// The callbacks ignore their argument and the table is constant, so one copy serves all callers.
// The first two entries answer 1 and the third answers 0.
constexpr PDPageDrawCallbacks kDefaultDrawCallbacks = {{&AnswerOne, &AnswerOne, &AnswerZero}};

}  // namespace

const PDPageDrawCallbacks* PDPageDrawDefaultCallbacks() { return &kDefaultDrawCallbacks; }
