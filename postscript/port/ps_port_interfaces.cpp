// The served print-port interfaces: their tables as data, registration, port creation and the
// forwarding procedures. Unsupported members are served with procedures that do nothing or
// answer 0, typed like the member they stand for.
#include "postscript/port/ps_port_interfaces.h"

#include <cstring>

#include "frame/binder/pos_interfaces.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/binder/tessel_holders.h"
#include "frame/binder/tessel_string_atom.h"
#include "frame/binder/tessel_terminate.h"
#include "imaging/ip_grafon_wrappers.h"
#include "postscript/port/ps_opi.h"
#include "postscript/port/ps_port_controller.h"
#include "postscript/port/ps_print_port.h"
#include "support/core/as_untyped_entry.h"

namespace {

// Made on first use and dropped when the binder is unbound.
Tessel_NT_MT::CachedTesselStringAtom gClassAtom(kPSPrintPortClass);
// Shared by the lookup in PSPortOfContainer and the registration in NewPDPSPrintPort. Both must
// use this one atom, since a port registered under another name would not be found again.
const Tessel_NT_MT::CTesselStringAtom& ClassAtom() { return gClassAtom.Get(); }

// Handed to the binder as the container's delete procedure. The binder knows the object only as a
// void pointer, so the cast back to the exact class is what lets the port's destructor run.
void DeletePort(void* object) { delete static_cast<PDPSPrintPortImpl*>(object); }

// The parameter pack gives each table entry the argument list it is listed with, so Nothing<float,
// float> accepts two coordinates and drops them. Null means no error, so a caller goes on as if
// the member had done its work.
template <class... A>
AS_UNTYPED_ENTRY TesselErr Nothing(TesselContainer, A...) {
  return nullptr;
}
// Used where a plain 0 is the answer. IsSpotColorPlate, for example, is served by
// Zero<TesselAtom>, so every plate name asked about is answered with no.
template <class... A>
AS_UNTYPED_ENTRY int32_t Zero(TesselContainer, A...) {
  return 0;
}

// Each forwarder finds the port and calls one slot; without a port it answers as a refused call.
#define FORWARD(name, call, ...)                     \
  TesselErr name(TesselContainer c, ##__VA_ARGS__) { \
    PDPSPrintPortImpl* p = PSPortOfContainer(c);     \
    return p ? p->call : nullptr;                    \
  }

// A member without arguments leaves the variadic part empty, and ## then removes the comma before
// it. The macro already names the container c, so a slot's third number is called c2 in these
// lists. A null answer therefore means either no error or no port; IsPDPSPrintPort tells the two
// apart.
FORWARD(FwdNewPath, NewPath())
FORWARD(FwdClosePath, ClosePath())
FORWARD(FwdClip, Clip())
FORWARD(FwdEOClip, EOClip())
FORWARD(FwdStrokePathClip, StrokePathClip())
FORWARD(FwdEndTransparencyGroup, EndTransparencyGroup())
FORWARD(FwdRemoveAlphaServer, RemoveAlphaServer())
FORWARD(FwdGSave, GSave())
FORWARD(FwdGRestore, GRestore())
FORWARD(FwdFill, Fill())
FORWARD(FwdEOFill, EOFill())
FORWARD(FwdFillClip, FillClip())
FORWARD(FwdStroke, Stroke())
FORWARD(FwdGetTesselError, GetTesselError())
FORWARD(FwdMoveTo, MoveTo(x, y), float x, float y)
FORWARD(FwdRMoveTo, RMoveTo(x, y), float x, float y)
FORWARD(FwdLineTo, LineTo(x, y), float x, float y)
FORWARD(FwdTranslate, Translate(x, y), float x, float y)
FORWARD(FwdScale, Scale(x, y), float x, float y)
FORWARD(FwdCurveTo, CurveTo(a, b, c2, d, e, f), float a, float b, float c2, float d, float e,
        float f)
FORWARD(FwdCurveToV, CurveToV(a, b, c2, d), float a, float b, float c2, float d)
FORWARD(FwdRect, Rect(a, b, c2, d), float a, float b, float c2, float d)
FORWARD(FwdRectFill, RectFill(a, b, c2, d), float a, float b, float c2, float d)
FORWARD(FwdSetFlat, SetFlat(v), float v)
FORWARD(FwdSetSmoothness, SetSmoothness(v), float v)
FORWARD(FwdRotate, Rotate(v), float v)
FORWARD(FwdSetLineWidth, SetLineWidth(v), float v)
FORWARD(FwdSetMiterLimit, SetMiterLimit(v), float v)
FORWARD(FwdSetBlendingGamma, SetBlendingGamma(v), float v)
FORWARD(FwdSetOverPrint, SetOverPrint(v), int32_t v)
FORWARD(FwdSetBlendingMode, SetBlendingMode(v), int32_t v)
FORWARD(FwdSetLineCap, SetLineCap(v), int32_t v)
FORWARD(FwdSetLineJoin, SetLineJoin(v), int32_t v)
FORWARD(FwdSetStrokeAdjust, SetStrokeAdjust(v), int32_t v)
FORWARD(FwdSetOverPrintMode, SetOverPrintMode(v), int32_t v)
FORWARD(FwdSetRenderIntent, SetRenderIntent(v), int32_t v)
FORWARD(FwdConcat, Concat(m), const float* m)
FORWARD(FwdSetLineDash, SetLineDash(phase, count, values), float phase, int32_t count,
        const float* values)
FORWARD(FwdSetAlpha, SetAlpha(a, shape), float a, uint8_t shape)
FORWARD(FwdStartTransparencyGroup, StartTransparencyGroup(bounds, cs, i, k), const float* bounds,
        TesselContainer cs, uint8_t i, uint8_t k)
FORWARD(FwdSetColorConvertOptions, SetColorConvertOptions(o), TesselContainer o)
FORWARD(FwdGetColorConvertOptions, GetColorConvertOptions(o), TesselContainer* o)
FORWARD(FwdShow, Show(t, f, m), TesselContainer t, int32_t f, const float* m)
FORWARD(FwdShowOld, ShowOld(t, f, m), TesselContainer t, int32_t f, const float* m)
FORWARD(FwdTextClip, TextClip(t, f, m), TesselContainer t, int32_t f, const float* m)
FORWARD(FwdTextClipOld, TextClipOld(t, f, m), TesselContainer t, int32_t f, const float* m)
FORWARD(FwdImage, Image(image, m, options), TesselContainer image, const float* m, intptr_t options)
FORWARD(FwdBeginGroup, BeginGroup(n), TesselAtom n)
FORWARD(FwdEndGroup, EndGroup(n), TesselAtom n)
FORWARD(FwdDefineSpotColorPlate, DefineSpotColorPlate(n, cs), TesselAtom n, TesselContainer cs)
FORWARD(FwdStartOPI, StartOPI(a, b), intptr_t a, intptr_t b)
FORWARD(FwdEndOPI, EndOPI(a), intptr_t a)
FORWARD(FwdDoPSXObject, DoPSXObject(a), intptr_t a)
FORWARD(FwdDoFormXObject, DoFormXObject(a, b), intptr_t a, intptr_t b)
#undef FORWARD

// The option word is answered, not an error object.
intptr_t FwdPortOptions(TesselContainer c, int32_t verb, int32_t bits) {
  // The port table serves this one forwarder under both option types, GrafonPortOptionsProcV2 and
  // GrafonPortOptionsProc, so a change to its signature has to suit callers of either.
  PDPSPrintPortImpl* p = PSPortOfContainer(c);
  return p ? p->PortOptions(verb, bits) : 0;
}

// Outside objects reach the slots in holders with a reference of their own.
TesselErr FwdSetLinearizationFunction(TesselContainer c, TesselContainer f) {
  // The holder is a local and goes when the forwarder returns. A slot that wants the function for
  // longer has to copy the holder, not keep its address.
  PDPSPrintPortImpl* p = PSPortOfContainer(c);
  if (!p) return nullptr;
  CTesselContainerRef held;
  held.InitGrafonFunction(f);
  return p->SetLinearizationFunction(held);
}
// The slot is a template argument, not a run-time one, because the table needs a plain function
// address with no room for extra data. Each instantiation is such a function, here one for
// SetUnderColorRemoval and one for SetBlackGeneration.
template <TesselErr (PDPSPrintPortImpl::*Slot)(const CTesselContainerRef&)>
TesselErr FwdFunction(TesselContainer c, TesselContainer f) {
  PDPSPrintPortImpl* p = PSPortOfContainer(c);
  if (!p) return nullptr;
  CTesselContainerRef held;
  held.InitGrafonFunction(f);
  return (p->*Slot)(held);
}
// A null halftone is a valid request: the holder then stays empty and the slot is still called
// with it. SetHalftone must therefore accept an empty holder.
TesselErr FwdSetHalftone(TesselContainer c, TesselContainer h) {
  PDPSPrintPortImpl* p = PSPortOfContainer(c);
  if (!p) return nullptr;
  CTesselContainerRef held;
  if (h) held.InitGrafonHalftone(h);
  return p->SetHalftone(held);
}
// The four functions are held before the slot is called and released together after it, so all of
// them live through the whole call. Their order is kept: f0 arrives as the slot's first argument
// and f3 as its last.
TesselErr FwdSetTransfer(TesselContainer c, TesselContainer f0, TesselContainer f1,
                         TesselContainer f2, TesselContainer f3) {
  PDPSPrintPortImpl* p = PSPortOfContainer(c);
  if (!p) return nullptr;
  CTesselContainerRef held[4];
  const TesselContainer given[4] = {f0, f1, f2, f3};
  for (int i = 0; i < 4; ++i) held[i].InitGrafonFunction(given[i]);
  return p->SetTransfer(held[0], held[1], held[2], held[3]);
}
// Serves SetAlphaServer and SetColorServer, which take the same arguments. Only the server gets a
// holder; the matrix is passed on as the caller's pointer, so it need only stay valid during the
// call.
template <TesselErr (PDPSPrintPortImpl::*Slot)(const CTesselContainerRef&, const float*, uint8_t)>
TesselErr FwdServer(TesselContainer c, TesselContainer server, const float* m, uint8_t flag) {
  PDPSPrintPortImpl* p = PSPortOfContainer(c);
  if (!p) return nullptr;
  CTesselContainerRef held;
  held.InitGrafonPaint(server);
  return (p->*Slot)(held, m, flag);
}
// The server is wrapped as a paint, as FwdServer does it, but this slot takes neither matrix nor
// flag and so cannot share that template.
TesselErr FwdShadingFill(TesselContainer c, TesselContainer server) {
  PDPSPrintPortImpl* p = PSPortOfContainer(c);
  if (!p) return nullptr;
  CTesselContainerRef held;
  held.InitGrafonPaint(server);
  return p->ShadingFill(held);
}

// Answers 0 when the container holds no port.
int32_t FwdGetPortType(TesselContainer c) {
  PDPSPrintPortImpl* p = PSPortOfContainer(c);
  return p ? p->GetPortType() : 0;
}
// Without a port no colour space counts as a spot colour, so the answer is 0.
int32_t FwdIsSpotColorCs(TesselContainer c, TesselContainer cs) {
  PDPSPrintPortImpl* p = PSPortOfContainer(c);
  return p ? p->IsSpotColorCs(cs) : 0;
}
// The fallback is 1 and not 0 because a gamma of 1 leaves values unchanged: 0.5 to the power 1 is
// still 0.5, while a power of 0 would turn it into 1.
float FwdGetBlendingGamma(TesselContainer c) {
  PDPSPrintPortImpl* p = PSPortOfContainer(c);
  return p ? p->GetBlendingGamma() : 1.0f;
}
// The procedure type returns nothing, so a container without a port drops the request silently.
void FwdSetError(TesselContainer c) {
  if (PDPSPrintPortImpl* p = PSPortOfContainer(c)) p->SetError();
}
// The answer 0 stands both for a port without an error and for a container without a port.
int32_t FwdGetRealError(TesselContainer c) {
  PDPSPrintPortImpl* p = PSPortOfContainer(c);
  return p ? p->GetRealError() : 0;
}
// Follows the same rule as FwdGetRealError: 0 when no port is found.
int32_t FwdPeekRealError(TesselContainer c) {
  PDPSPrintPortImpl* p = PSPortOfContainer(c);
  return p ? p->PeekRealError() : 0;
}
// The code is passed on as given. A nonzero realError in the port makes GRestore return without
// writing.
void FwdSetRealError(TesselContainer c, int32_t code) {
  if (PDPSPrintPortImpl* p = PSPortOfContainer(c)) p->SetRealError(code);
}

// The cast erases the procedure's signature, so the compiler cannot check it against the type
// string; whoever changes one must change the other. Procedures that are template instances stand
// in parentheses in the tables, because the comma in Nothing<float, float> would otherwise split
// the macro's arguments.
#define E(member, type, proc) \
  { member, type, reinterpret_cast<void*>(proc) }

// The bound comes from the header and is also the count given to registration. One entry too many
// does not compile, but one too few would leave a zeroed entry at the end that is still
// registered, so the constant and the list must change together.
const TesselServedProc kNewPort[kPSNewPrintPortEntries] = {
    E("NewPDPSPrintPort", "NewPDPSPrintPortProc", &NewPDPSPrintPort),
    E("IsPDPSPrintPort", "IsPDPSPrintPortProc", &IsPDPSPrintPort),
    E("StartOPI", "PDPSPortStartOPIProc", &FwdStartOPI),
    E("EndOPI", "PDPSPortEndOPIProc", &FwdEndOPI),
    E("DoPSXObject", "PDPSPortDoPSXObjectProc", &FwdDoPSXObject),
    E("RectFill", "PDPSPortRectFillProc", &FwdRectFill),
    E("DoFormXObject", "PDPSPortDoFormXObjectProc", &FwdDoFormXObject),
    E("GetRealError", "PDPSPortGetRealErrorProc", &FwdGetRealError),
    E("PeekRealError", "PDPSPortPeekRealErrorProc", &FwdPeekRealError),
    E("SetRealError", "PDPSPortSetRealErrorProc", &FwdSetRealError),
};

// The dictionary members' types are the graphics manager's own spelling, so that its port
// binding finds them.
const TesselServedProc kPort[kPSPrintPortEntries] = {
    E("GetPortType", "GrafonPortGetPortTypeProc", &FwdGetPortType),
    E("GetTesselError", "GrafonPortGetTesselErrorProc", &FwdGetTesselError),
    E("PortOptions", "GrafonPortOptionsProcV2", &FwdPortOptions),
    E("SetLinearizationFunction", "GrafonPortSetLinearizationFunctionProc",
      &FwdSetLinearizationFunction),
    E("IsSpotColorPlate", "GrafonPortIsSpotColorPlateProc", (&Zero<TesselAtom>)),
    E("IsSpotColorCs", "GrafonPortIsSpotColorCsProc", &FwdIsSpotColorCs),
    E("SetTextGridSize", "GrafonPortSetTextGridSizeProc", (&Nothing<float>)),
    E("SetTransfer", "GrafonPortSetTransferProc", &FwdSetTransfer),
    E("SetFlat", "GrafonPortSetFlatProc", &FwdSetFlat),
    E("SetSmoothness", "GrafonPortSetSmoothnessProc", &FwdSetSmoothness),
    E("SetHalftone", "GrafonPortSetHalftoneProc", &FwdSetHalftone),
    E("SetColorConvertOptions", "GrafonPortSetColorConvertOptionsProc", &FwdSetColorConvertOptions),
    E("GetColorConvertOptions", "GrafonPortGetColorConvertOptionsProc", &FwdGetColorConvertOptions),
    E("SetRenderIntent", "GrafonPortSetRenderIntentProc", &FwdSetRenderIntent),
    E("SetOverPrintMode", "GrafonPortSetOverPrintModeProc", &FwdSetOverPrintMode),
    E("SetUnderColorRemoval", "GrafonPortSetUnderColorRemovalProc",
      (&FwdFunction<&PDPSPrintPortImpl::SetUnderColorRemoval>)),
    E("SetBlackGeneration", "GrafonPortSetBlackGenerationProc",
      (&FwdFunction<&PDPSPrintPortImpl::SetBlackGeneration>)),
    E("NewPath", "GrafonPortNewPathProc", &FwdNewPath),
    E("MoveTo", "GrafonPortMoveToProc", &FwdMoveTo),
    E("RMoveTo", "GrafonPortRMoveToProc", &FwdRMoveTo),
    E("LineTo", "GrafonPortLineToProc", &FwdLineTo),
    E("CurveTo", "GrafonPortCurveToProc", &FwdCurveTo),
    E("CurveToV", "GrafonPortCurveToVProc", &FwdCurveToV),
    E("ClosePath", "GrafonPortClosePathProc", &FwdClosePath),
    E("Rect", "GrafonPortRectProc", &FwdRect),
    E("Clip", "GrafonPortClipProcV2", &FwdClip),
    E("EOClip", "GrafonPortEOClipProcV2", &FwdEOClip),
    E("ClipPath", "GrafonPortClipPathProc", (&Zero<>)),
    E("SetAlpha", "GrafonPortSetAlphaProc", &FwdSetAlpha),
    E("SetAlphaServer", "GrafonPortSetAlphaServerProcV4",
      (&FwdServer<&PDPSPrintPortImpl::SetAlphaServer>)),
    E("RemoveAlphaServer", "GrafonPortRemoveAlphaServerProc", &FwdRemoveAlphaServer),
    E("StartTransparencyGroup", "GrafonPortStartTransparencyGroupProcV2",
      &FwdStartTransparencyGroup),
    E("EndTransparencyGroup", "GrafonPortEndTransparencyGroupProcV2", &FwdEndTransparencyGroup),
    E("SetOverPrint", "GrafonPortSetOverPrintProc", &FwdSetOverPrint),
    E("SetBlendingMode", "GrafonPortSetBlendingModeProc", &FwdSetBlendingMode),
    E("GSave", "GrafonPortGSaveProc", &FwdGSave),
    E("GRestore", "GrafonPortGRestoreProc", &FwdGRestore),
    E("Translate", "GrafonPortTranslateProc", &FwdTranslate),
    E("Scale", "GrafonPortScaleProc", &FwdScale),
    E("Concat", "GrafonPortConcatProc", &FwdConcat),
    E("Rotate", "GrafonPortRotateProc", &FwdRotate),
    E("SetLineWidth", "GrafonPortSetLineWidthProc", &FwdSetLineWidth),
    E("SetLineDash", "GrafonPortSetLineDashProc", &FwdSetLineDash),
    E("SetLineCap", "GrafonPortSetLineCapProc", &FwdSetLineCap),
    E("SetLineJoin", "GrafonPortSetLineJoinProc", &FwdSetLineJoin),
    E("SetMiterLimit", "GrafonPortSetMiterLimitProc", &FwdSetMiterLimit),
    E("SetStrokeAdjust", "GrafonPortSetStrokeAdjustProc", &FwdSetStrokeAdjust),
    E("SetColorServer", "GrafonPortSetColorServerProcV4",
      (&FwdServer<&PDPSPrintPortImpl::SetColorServer>)),
    E("Fill", "GrafonPortFillProcV2", &FwdFill),
    E("EOFill", "GrafonPortEOFillProcV2", &FwdEOFill),
    E("FillPath", "GrafonPortFillPathProc", (&Zero<>)),
    E("Stroke", "GrafonPortStrokeProcV2", &FwdStroke),
    E("StrokePath", "GrafonPortStrokePathProc", (&Zero<>)),
    E("Image", "GrafonPortImageProcV2", &FwdImage),
    E("Show", "GrafonPortShowProcV5", &FwdShow),
    E("TextClip", "GrafonPortTextListClipProc", &FwdTextClip),
    E("ShadingFill", "GrafonPortShadingFillProcV2", &FwdShadingFill),
    E("Clone", "DorvelDictionaryCloneProc", (&Zero<>)),
    E("CopyEntries", "DorvelDictionaryCopyEntriesProc", (&Zero<>)),
    E("Get", "DorvelDictionaryGetProc", (&Zero<>)),
    E("Set", "DorvelDictionarySetProc", (&Zero<>)),
    E("BeginGroup", "GrafonPortBeginGroupProc", &FwdBeginGroup),
    E("EndGroup", "GrafonPortEndGroupProc", &FwdEndGroup),
    E("HintedMoveTo", "GrafonPortHintedMoveToProc", (&Nothing<float, float>)),
    E("HintedLineTo", "GrafonPortHintedLineToProc", (&Nothing<float, float>)),
    E("HintedCurveTo", "GrafonPortHintedCurveToProc",
      (&Nothing<float, float, float, float, float, float>)),
    E("DefineAllSpotColorsAsPlates", "GrafonPortDefineAllSpotColorsAsPlatesProc", (&Nothing<>)),
    E("DefineSpotColorPlate", "GrafonPortDefineSpotColorPlateProcV2", &FwdDefineSpotColorPlate),
    E("GetBlendingGamma", "GrafonPortGetBlendingGammaProc", &FwdGetBlendingGamma),
    E("SetBlendingGamma", "GrafonPortSetBlendingGammaProc", &FwdSetBlendingGamma),
    E("PortOptions", "GrafonPortOptionsProc", &FwdPortOptions),
    E("GetError", "GrafonPortGetErrorProc", (&Zero<>)),
    E("PeekError", "GrafonPortPeekErrorProc", (&Zero<>)),
    E("SetError", "GrafonPortSetErrorProc", &FwdSetError),
    E("Clip", "GrafonPortClipProc", (&Nothing<>)),
    E("EOClip", "GrafonPortEOClipProc", &FwdEOClip),
    E("StrokePathClip", "GrafonPortStrokePathClipProc", (&Nothing<>)),
    E("StartTransparencyGroup", "GrafonPortStartTransparencyGroupProc", (&Nothing<>)),
    E("EndTransparencyGroup", "GrafonPortEndTransparencyGroupProc", (&Nothing<>)),
    E("Fill", "GrafonPortFillProc", (&Nothing<>)),
    E("EOFill", "GrafonPortEOFillProc", (&Nothing<>)),
    E("FillClip", "GrafonPortFillClipProc", (&Nothing<>)),
    E("Stroke", "GrafonPortStrokeProc", (&Nothing<>)),
    E("Image", "GrafonPortImageProc", (&Nothing<>)),
    E("Show", "GrafonPortShowProcV2", (&Nothing<>)),
    E("TextClip", "GrafonPortTextClipProc", (&Nothing<>)),
    E("ShowFloat", "GrafonPortShowFloatProcV2", (&Nothing<>)),
    E("ShadingFill", "GrafonPortShadingFillProc", (&Nothing<>)),
    E("FillClip", "GrafonPortFillClipProcV2", &FwdFillClip),
    E("StrokePathClip", "GrafonPortStrokePathClipProcV2", &FwdStrokePathClip),
    E("Show", "GrafonPortShowProcV3", (&Zero<>)),
    E("TextClip", "GrafonPortTextClipProcV2", (&Zero<>)),
    E("ShowFloat", "GrafonPortShowFloatProcV3", (&Zero<>)),
    E("Show", "GrafonPortShowProcV4", &FwdShowOld),
    E("TextClip", "GrafonPortTextClipProcV3", &FwdTextClipOld),
    E("TextListClip", "GrafonPortTextListClipProc", (&Zero<>)),
};
#undef E

}  // namespace

// The table has no end marker; a reader has to stop after kPSNewPrintPortEntries entries.
const TesselServedProc* PSNewPrintPortTable() { return kNewPort; }
// Holds kPSPrintPortEntries entries. A member name may occur several times, and only name and type
// together pick an entry: Show leads to FwdShow as ProcV5, to FwdShowOld as ProcV4, to Zero as
// ProcV3 and to Nothing as ProcV2. A search by name alone would stop at the first of them.
const TesselServedProc* PSPrintPortTable() { return kPort; }

// Both tables go in before the two hooks at the end are set, so an answer of 0 leaves the hooks as
// they were.
int32_t PSPortInterfacesRegister() {
  if (!TesselRegisterServedProcs(kNewPort, kPSNewPrintPortEntries, kPSNewPrintPortInterface))
    return 0;
  // The table that makes ports is already registered at this point; this one holds the drawing
  // procedures of the ports it makes.
  if (!TesselRegisterServedProcs(kPort, kPSPrintPortEntries, kPSPrintPortInterface)) return 0;
  // The content machine reaches the port's OPI bracket, form references and rectangle fills
  // through the served table, and hands StartOPI its OPI resources.
  PDPSPrintPortSetTableGetter(&GetNewPDPSPrintPortProcs);
  PSSetOPIInfoProc(&PSOPIRecordOfResource);
  return 1;
}

// Undoes the registration in reverse. The hooks are cleared first, so that nobody is led to the
// served table through them while its interface is being taken away.
void PSPortInterfacesUnregister() {
  PSSetOPIInfoProc(nullptr);
  PDPSPrintPortSetTableGetter(nullptr);
  TesselUnregisterInterface(kPSNewPrintPortInterface);
  TesselUnregisterInterface(kPSPrintPortInterface);
}

// Looks in two places. The container's primary instance is read directly and compared by name,
// which costs no binder call; if that is another class, the binder is asked for the instance
// registered under the class atom.
PDPSPrintPortImpl* PSPortOfContainer(TesselContainer container) {
  if (!container) return nullptr;
  const Tessel_NT_MT::CTesselStringAtom& atom = ClassAtom();
  // Without an atom there is no class name to compare or to ask the binder for, so no container
  // can be recognised as a port's.
  if (atom.Empty()) return nullptr;
  // The container is an opaque pointer, and the binder tells how many bytes beyond it the primary
  // instance record lies. The sum is therefore done on a char pointer.
  const int32_t offset = TesselPrimaryInstanceOffset();
  const auto* primary =
      reinterpret_cast<const TesselPrimaryInstance*>(static_cast<const char*>(container) + offset);
  // Compares addresses, not characters. This relies on an atom's text being stored once, so that
  // equal names share one address; a name held anywhere else would not match here and falls
  // through to the binder query.
  if (primary->interfaceName == atom.Text())
    return static_cast<PDPSPrintPortImpl*>(primary->instance);
  TesselProcs procs = GetTesselContainerProcs();
  if (!procs) return nullptr;
  // Starts as null so that a query which fails without writing a result still ends in a null
  // answer.
  void* instance = nullptr;
  if (TesselErr error = TesselSlot<TesselGetInstanceProc>(procs, TesselContainerSlot::GetInstance)(
          &instance, container, atom.Atom()))
    TesselErrorNote(error);
  return static_cast<PDPSPrintPortImpl*>(instance);
}

// Stream and machine are overwritten on every call, not just the first. A port therefore writes to
// the stream given last, and a caller that needs another one has to come through here again before
// drawing.
PDPSPrintPortImpl* PSGetPrintPort(TesselContainer container, ASStm stream, IPMachine* machine) {
  PDPSPrintPortImpl* port = PSPortOfContainer(container);
  if (!port) return nullptr;
  port->stream = stream;
  port->machine = machine;
  return port;
}

// Works in two stages: fill the controller's holder if it is empty, then pass its container to the
// overload above. A second call finds the holder filled, makes no port and only renews stream and
// machine.
PDPSPrintPortImpl* PSGetPrintPort(_t_PDPrintController* controller) {
  PSControllerPort side;
  if (!PSControllerPortOf(controller, &side)) return nullptr;
  // The container and procs pointers in side lead to the controller's own holders, so what is
  // attached or stored through them outlasts this call.
  if (side.container->Empty()) {
    // The binder's own table when the controller kept none; without one the holder stays empty.
    TesselProcs procs = *side.procs ? *side.procs : GetNewPDPSPrintPortProcs();
    // Creation goes through the table's slot, not by a direct call to NewPDPSPrintPort, so the
    // port comes from whichever table the controller keeps.
    auto create = procs ? TesselSlot<PSNewPrintPortProc>(procs, PDPSPrintPortSlot::NewPDPSPrintPort)
                        : nullptr;
    if (!create) return nullptr;
    // NewPDPSPrintPort hands its container to the caller, and the holder takes it over here, so
    // this function has nothing to release.
    side.container->Attach(create(side.resTree, side.client, controller), true);
    // Tested before the table is stored: after a failed creation the controller keeps neither port
    // nor table, and the next call tries again from the start.
    if (side.container->Empty()) return nullptr;
    *side.procs = procs;
  }
  return PSGetPrintPort(side.container->Get(), side.stream, side.machine);
}

// Uses the full lookup, so a null container gives 0 and a binder error met on the way is noted.
int32_t IsPDPSPrintPort(TesselContainer container) { return PSPortOfContainer(container) ? 1 : 0; }

// The binder's container keeps the port as its object, so the port dies with the container; its
// class is registered as an instance beside the interface the graphics manager binds.
TesselContainer NewPDPSPrintPort(CPDResTree* resTree, PDPrintClient* job,
                                 _t_PDPrintController* controller) {
  // Checked before the port is built: without the binder's procedures no container could take the
  // port, and a job needs its params.
  TesselProcs procs = GetTesselContainerProcs();
  if (!procs || !job || !job->params) return nullptr;
  PDPSPrintPortImpl* port = nullptr;
  // The constructor may raise. The raise is turned into a code here, so the caller gets null and
  // no raise crosses the served procedure; port is then still null, because the assignment never
  // took place.
  const ASErrorCode code =
      ASCatchToCode([&] { port = new PDPSPrintPortImpl(resTree, job, controller); });
  if (code != 0 || !port) return nullptr;
  // The container is made under the interface name, whereas the class name is added further down
  // by RegisterInstance. PSPortOfContainer asks for the class name.
  Tessel_NT_MT::CTesselStringAtom name(kPSPrintPortInterface);
  Tessel_NT_MT::CTesselStringAtom signature("PDPSPrintPortImpl.v1");
  TesselContainer container = nullptr;
  // From here on ownership depends on the result: a container that was made deletes the port
  // through DeletePort when it goes.
  if (TesselErr error =
          TesselSlot<TesselNewFullContainerV5Proc>(procs, TesselContainerSlot::NewFullContainer)(
              &container, port, name.Atom(), &DeletePort, signature.Atom(), 0, 0, 0))
    TesselErrorNote(error);
  // With no container nobody has taken over the port, so it is deleted here. Once a container
  // exists the same delete would free the port twice.
  if (!container) {
    delete port;
    return nullptr;
  }
  // Has to use ClassAtom, the atom PSPortOfContainer looks for. The instance registered is the
  // same object the container already keeps, so this adds a second way to find it and not a second
  // owner.
  if (TesselErr error = TesselSlot<TesselRegisterInstanceV2Proc>(
          procs, TesselContainerSlot::RegisterInstance)(container, ClassAtom().Atom(), port))
    TesselErrorNote(error);
  // Can only be set now, since the port is built before its container exists.
  port->container = container;
  return container;
}
