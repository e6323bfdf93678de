// Content streams drawn or enumerated by a machine of their own.
#include "imaging/enum/pd_content_draw.h"

#include <cstdlib>

#include "document/pd_doc.h"
#include "fonts/model/pd_font.h"
#include "frame/binder/tessel_error.h"
#include "frame/core/core_globals.h"
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/grafon_port_ref.h"
#include "frame/grafon/grafon_slots.h"
#include "frame/grafon/grafon_tables.h"
#include "imaging/content/ip_parser.h"
#include "imaging/draw/pd_draw.h"
#include "imaging/machine/ip_drawing_context.h"
#include "support/core/as_errors.h"

namespace {

constexpr ASUns32 Bit(int n) { return 1u << n; }
// Gives 1 when at least one of the bits is set, not only when all are: an options word of 0x2000
// tested against bits 6 and 13 gives 1.
ASUns16 On(ASUns32 options, ASUns32 bits) { return (options & bits) ? 1 : 0; }

// The page-level document of the stream's object document, or null for a bare object document.
PDDoc DocOf(CosObj stream) {
  const CosDoc cosDoc = CosObjGetDoc(stream);
  // The client data is tested first, since an object document without it has no page-level
  // document to convert to.
  return cosDoc && CosDocGetClientData(cosDoc) ? PDDocFromCosDoc(cosDoc) : nullptr;
}

// Every entry point here builds its parser through this, so anything but a stream is refused with
// kASErrBadParm before a machine exists. A bare object document is allowed and just gives the
// parser no resources record.
SmartPointer<IPParser> NewParser(CosObj stream) {
  if (CosObjGetType(stream) != CosStream) ASRaise(kASErrBadParm);
  const PDDoc doc = DocOf(stream);
  return SmartPointer<IPParser>(
      new IPParser(CosObjGetDoc(stream), doc ? PDDocGetResourcesRec(doc) : nullptr, stream));
}

// Runs the machine, deletes it and raises again what the run raised.
ASBool RunAndDelete(IPMachine* machine, ASUns32 mode, const ASRealRect* updateRect) {
  // Owns the machine from here on; the caller must not touch it after the call, whether it returns
  // or raises.
  ASBool finished = 1;
  ASErrorCode code = 0;
  try {
    ASExceptionScope frame;
    finished = machine->RunEnumeration(mode, updateRect);
  } catch (...) {
    // The code is taken before the delete, while the exception is still current, and the delete
    // comes before the raise because control does not return from it.
    code = ASErrorFromCurrentException();
    delete machine;
    ASRaise(code);
  }
  delete machine;
  return finished;
}

void TakeColorOverride(DrawingContext& drawing) {
  ASUns16 v1 = 0, v2 = 0;
  CoreDrawOverrideRec first{}, second{};
  // Without thread globals or an active override the drawing context keeps its own colours.
  if (!CoreGetThreadGlobals() || !CoreGetDrawOverride(&v1, &v2, &first, &second)) return;
  ASInt32 a[3], b[3];
  for (int i = 0; i < 3; ++i) {
    a[i] = first.words[i];
    b[i] = second.words[i];
  }
  drawing.SetOverride(1, v1, v2, a, b);
}

// Keeps the device context the window port asks for.
intptr_t AnswerDeviceContext(void* data, int32_t flag) {
  // The data pointer is the device context handle itself, not the address of one. Any flag other
  // than 0 is answered with 0.
  return flag == 0 ? reinterpret_cast<intptr_t>(data) : 0;
}
using GrafonWinDCAnswerProc = intptr_t (*)(void* data, int32_t flag);
using GrafonRasterPortSetWinDCProc = TesselErr (*)(TesselContainer port, GrafonWinDCAnswerProc proc,
                                                   void* data);

}  // namespace

// Spreads the option bits over the machine's switches. Nearly all of them are overwritten on each
// call, so a clear bit turns a switch off instead of leaving it alone; the exceptions are noted
// where they occur.
void PDContentStreamSetOptions(IPMachine& m, ASUns32 o) {
  m.secondPort = On(o, Bit(0));
  // Bit 4 means hands off: both XObject switches keep the machine's own values, and bits 2 and 3
  // are ignored.
  if (!(o & Bit(4))) {
    m.xobjectSwitches[0] = On(o, Bit(2));
    m.xobjectSwitches[1] = On(o, Bit(3));
  }
  m.noWait = On(o, Bit(5));
  m.monochrome = On(o, Bit(8));
  m.imageReuse = On(o, Bit(10));
  m.transparencyCheck = static_cast<ASUns8>(On(o, Bit(6) | Bit(13)));
  // Bit 15 implies print mode as well as the print rectangle fill. Options of 0x8000 set both
  // fields, while 0x80 sets only this one.
  m.printMode = static_cast<ASUns8>(On(o, Bit(7) | Bit(15)));
  m.printRectFill = static_cast<ASUns8>(On(o, Bit(15)));
  m.ignoreDefaults = On(o, Bit(23));
  m.workingSpaceOption = static_cast<ASUns8>(On(o, Bit(26)));
  // Only the two low bits are replaced, bit 0 from option bit 21 and bit 1 from option bit 22. A
  // word of 7 with only option bit 22 set becomes 4 + 0 + 2 = 6.
  m.optionWord = (m.optionWord & ~0x3u) | On(o, Bit(21)) | (On(o, Bit(22)) << 1);
  // The three group flags do not follow the bit order: they come from bits 19, 20 and 18.
  m.groupFlags[0] = On(o, Bit(19));
  m.groupFlags[1] = On(o, Bit(20));
  m.groupFlags[2] = On(o, Bit(18));
  m.pageGroupIsolated = On(o, Bit(14));
  m.pageGroupWanted = On(o, Bit(16));
  m.thinLines = static_cast<ASUns8>(On(o, Bit(28)));
}

ASFixed PDContentStreamResolution(const ASFixedMatrix& m) {
  // Uses the vertical scale. Under a quarter turn d is 0 and the scale sits in b, so a page turned
  // by 90 degrees at scale 2 still gives 0x20000. The sign is dropped, so a flipped matrix gives
  // the same result.
  return m.d != 0 ? std::abs(m.d) : std::abs(m.b);
}

// Reads a box of exactly four numbers, integers and reals mixed as they come. On any other shape
// it returns 0 and leaves out untouched, so callers must check the result before using the
// rectangle.
ASBool PDContentStreamBBox(CosObj stream, ASRealRect* out) {
  if (CosObjGetType(stream) != CosStream) return 0;
  const CosObj box = CosDictGet(stream, ASAtomFromString("BBox"));
  if (CosObjGetType(box) != CosArray || CosArrayLength(box) != 4) return 0;
  float v[4];
  for (ASInt32 i = 0; i < 4; ++i) {
    const CosObj n = CosArrayGet(box, i);
    if (CosObjGetType(n) != CosInteger && CosObjGetType(n) != CosReal) return 0;
    v[i] =
        CosObjGetType(n) == CosInteger ? static_cast<float>(CosIntegerValue(n)) : CosFloatValue(n);
  }
  ASRealRectFromCorners(out, v[0], v[1], v[2], v[3]);
  // The corners may be written in either order: 100 200 0 0 gives the same box as 0 0 100 200.
  ASRealRectNormalize(out, out);
  return 1;
}

// Runs the stream into a null port, so the callbacks are the only output. The return value is the
// machine's own finished flag.
ASBool PDContentStreamEnum(CosObj stream, CosObj resources, PDOCContext ocContext,
                           PDOCContext* usedContext, IPMachineClientProc proc, void* data) {
  SmartPointer<IPParser> parser = NewParser(stream);
  SmartPointer<DrawingContext> drawing(
      new DrawingContext(PDNewNullPort(), nullptr, nullptr, nullptr, 0, 0, 0, 0, 0.0f, 0));
  // Deleted by hand in the handler below until RunAndDelete takes it over.
  auto* machine = new IPMachine(parser, drawing, stream, CosNewNull(), SmartPointer<PageFontInfo>(),
                                ocContext, 0, 1);
  try {
    ASExceptionScope frame;
    // The walk names the resources itself: a form without its own takes its owner's.
    if (!CosDictKnown(stream, ASAtomFromString("Resources")))
      machine->current->resources = CosObjGetType(resources) == CosDict ? resources : CosNewNull();
    machine->SetupColor(machine->current->resourceOwner);
    // Written before the run starts, so the caller has it even if the enumeration then raises.
    if (usedContext) *usedContext = machine->GetOCContext();
    // The callbacks are attached last, so the set-up above runs without calling the client.
    machine->clientProc = proc;
    machine->clientData = data;
  } catch (...) {
    const ASErrorCode code = ASErrorFromCurrentException();
    delete machine;
    ASRaise(code);
  }
  return RunAndDelete(machine, kIPExecNoXObjects, nullptr);
}

void PDContentStreamDraw(ASUns32 options, CosObj stream, const CTesselContainerRef& port,
                         const PDPageDrawCallbacks* callbacks, ASFixed resolution,
                         const ASRealRect* updateRect, IPMachineProgressProc cancelProc,
                         void* cancelData, PDOCContext ocContext) {
  (void)callbacks;  // the group value of the default callbacks is the drawing context's default
  SmartPointer<IPParser> parser = NewParser(stream);
  ASRealRect box;
  // A stream without a usable BBox is still drawn; the drawing context is then given a null box.
  const bool boxed = PDContentStreamBBox(stream, &box) != 0;
  // The drawing preferences belong to the thread globals; where there are none, zeros stand in for
  // all four.
  const bool prefs = CoreGetThreadGlobals() != nullptr;
  SmartPointer<DrawingContext> drawing(new DrawingContext(
      port, nullptr, boxed ? &box : nullptr, nullptr, resolution, 0,
      prefs ? CorePrefDrawFlagA() : 0, prefs ? CorePrefDrawFlagB() : 0,
      prefs ? static_cast<float>(CorePrefDrawNumberA()) : 0.0f, prefs ? CorePrefDrawNumberB() : 0));
  auto* machine = new IPMachine(parser, drawing, stream, CosNewNull(), SmartPointer<PageFontInfo>(),
                                ocContext, 0, 1);
  try {
    ASExceptionScope frame;
    machine->progressProc = cancelProc;
    machine->progressData = cancelData;
    // The options go in before the colours are set up, so that the set-up sees switches such as
    // monochrome and the ignoring of defaults.
    PDContentStreamSetOptions(*machine, options);
    machine->SetupColor(machine->current->resourceOwner);
    // Applied last, and to the drawing context, which the machine shares, so it takes effect on
    // the run below.
    TakeColorOverride(*drawing.get());
  } catch (...) {
    const ASErrorCode code = ASErrorFromCurrentException();
    delete machine;
    ASRaise(code);
  }
  // The finished flag is dropped, so the caller only learns of a run that raised.
  RunAndDelete(machine, 0, updateRect);
}

// Only reorders the arguments for PDContentStreamDraw.
void PDContentStreamDrawForPage(CosObj stream, const CTesselContainerRef& port,
                                const ASRealRect* updateRect, ASUns32 options, ASFixed resolution,
                                IPMachineProgressProc cancelProc, void* cancelData,
                                PDOCContext ocContext, const PDPageDrawCallbacks* callbacks) {
  PDContentStreamDraw(options, stream, port, callbacks, resolution, updateRect, cancelProc,
                      cancelData, ocContext);
}

// Makes its own port for the call and draws through it. A device context takes precedence; the
// bitmap is looked at only when there is none.
void PDContentStreamDrawToPort(void* deviceContext, void* bitmap, CosObj stream,
                               const ASFixedMatrix* matrix, const ASFixedRect* clip,
                               ASUns32 options, IPMachineProgressProc cancelProc,
                               void* cancelData) {
  CTesselContainerRef port;
  if (deviceContext)
    port.Attach(GrafonNewWindowPort(reinterpret_cast<intptr_t>(deviceContext), 0), true);
  else
    port.Attach(GrafonNewBitmapPort(0, reinterpret_cast<intptr_t>(bitmap)), true);
  // Binding must succeed before the port's procedures are used below.
  if (port.Empty() || !BindGrafonPortProcs(port)) ASRaise(kPDErrNoRasterPort);
  if (deviceContext)
    if (TesselProcs raster = GetGrafonRasterPortProcs())
      if (auto set =
              TesselSlot<GrafonRasterPortSetWinDCProc>(raster, GrafonRasterPortSlot::SetWinDCProc))
        // A graphics manager without the procedure draws into the window it was given.
        if (TesselErr error = set(port.Get(), AnswerDeviceContext, deviceContext))
          TesselErrorRelease(error);
  // The port is new, so setting bit 1 leaves the word at 1.
  GrafonPortSetOption(CGrafonPortRef(port.Get()), 1);
  // A null matrix means the identity, with 0x10000 as 1.0.
  const ASFixedMatrix m = matrix ? *matrix : ASFixedMatrix{0x10000, 0, 0, 0x10000, 0, 0};
  ASRealMatrix real;
  ASRealMatrixFromFixedMatrix(&real, &m);
  // The matrix goes onto the port, while the resolution passed below is worked out from the same
  // m, so the two agree. A failed call is noted and the drawing goes on.
  if (auto concat = TesselSlot<GrafonPortMatrixProc>(port.Procs(), GrafonPortMethod::Concat)) {
    const float values[6] = {real.a, real.b, real.c, real.d, real.h, real.v};
    if (TesselErr error = concat(port.Get(), values)) TesselErrorNote(error);
  }
  // Filled, and passed on, only when there is a clip; a null one means the whole stream is drawn.
  ASRealRect area;
  if (clip) ASRealRectFromFixedRect(&area, clip);
  PDContentStreamDraw(options, stream, port, PDPageDrawDefaultCallbacks(),
                      PDContentStreamResolution(m), clip ? &area : nullptr, cancelProc, cancelData,
                      nullptr);
}

// The unnamed pointer is ignored, and the cancel procedure gets null as its data.
// PDDrawContentStreamEx is the entry that can pass cancel data.
void PDDrawContentStream(CosObj stream, void* deviceContext, void* bitmap, void*,
                         const ASFixedMatrix* matrix, const ASFixedRect* clip, ASUns32 options,
                         IPMachineProgressProc cancelProc) {
  PDContentStreamDrawToPort(deviceContext, bitmap, stream, matrix, clip, options, cancelProc,
                            nullptr);
}

void PDDrawContentStreamEx(CosObj stream, const PDDrawContentStreamParams* p) {
  if (!p) ASRaise(kASErrBadParm);
  // The matrix and clip are members of the record, so they are never null here. The identity and
  // no-clip defaults do not apply, and the caller must fill in both.
  PDContentStreamDrawToPort(p->deviceContext, p->bitmap, stream, &p->matrix, &p->clip, p->options,
                            p->cancelProc, p->cancelData);
}
