// Form XObjects run in the machine that meets them: the state saved, a transparency group and
// OPI opened when the form has them, the form's box clipped, and a new execution context pushed
// for its compiled content; the run loop ends the form when that content ends.
#include "imaging/machine/ip_forms.h"

#include <utility>
#include <vector>

#include "document/pd_page.h"
#include "frame/binder/pos_interfaces.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_cos2pos.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/machine/ip_groups.h"
#include "imaging/machine/ip_image_opi.h"
#include "imaging/machine/ip_machine_private.h"
#include "imaging/machine/ip_marked_content.h"
#include "imaging/machine/ip_path_ops.h"
#include "imaging/machine/ip_xobject_paint.h"
#include "imaging/resources/ie_form.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/resources/ie_ref_xobject.h"
#include "optional-content/pd_oc_context.h"
#include "optional-content/pd_oc_pos.h"
#include "platform/grafon/grafon_ports.h"
#include "support/core/as_errors.h"

using ip_paint::Drawing;
using ip_paint::Port;
using Tessel_NT_MT::CPOSObject;

namespace {

constexpr int32_t kIPPrintPortType = 1;
// The execution context's OPI word of a form: bit 0 it had OPI information, bits 1-2 how its OPI
// bracket was opened (IPOPIBracket).
constexpr ASUns8 kIPFormHadOPI = 1;

CTesselContainerRef PortHolder(const IPMachine& m) {
  return m.drawing ? m.drawing->port : CTesselContainerRef();
}

ASRealMatrix MatrixOf(const float m[6]) { return {m[0], m[1], m[2], m[3], m[4], m[5]}; }

bool FormIsRunning(const IPMachine& m, CosObj object) {
  for (const IPExecContext* cx = m.current; cx; cx = cx->previous)
    if (const Form* form = Form::Of(cx->currentForm); form && CosObjEqual(form->key.obj, object))
      return true;
  return false;
}

int32_t PortType(const CGrafonPortRef& port) {
  if (port.Empty() || !port.PortProcs()) return -1;
  return TesselSlot<GrafonPortGetPortTypeProc>(port.PortProcs(),
                                               GrafonPortMethod::GetPortType)(port.Get());
}

// The print port's own rendering of a form: true when it emitted the form itself.
bool PrintPortTookForm(const PDPSPrintPortRef& print, const Form* form) {
  TesselProcs table = print.Procs();
  if (print.Empty() || !table) return false;
  auto proc = TesselSlot<PDPSPortDoFormXObjectProc>(table, PDPSPrintPortSlot::DoFormXObject);
  if (!proc) return false;
  uint8_t handled = 0;
  if (TesselErr error = proc(print.Get(), reinterpret_cast<intptr_t>(form),
                             reinterpret_cast<intptr_t>(&handled))) {
    TesselErrorNote(error);
    return false;
  }
  return handled != 0;
}

// Fill and stroke alpha 1, no soft mask, Normal blending: the group's own compositing starts
// from a clean state.
void ResetGroupState(IEGStateRec& g) {
  g.fillColor.alpha = 1.0f;
  g.colorsEqual = g.NoteColorChange(&g.fillColor);
  g.strokeColor.alpha = 1.0f;
  g.colorsEqual = g.NoteColorChange(&g.strokeColor);
  g.softMask = Resource<SoftMask>();
  for (ASAtom& mode : g.blendModes) mode = ASAtomNull;
  g.blendModes[0] = ASAtomFromString("Normal");
}

}  // namespace

namespace {

// What a reference form's target page put aside: the machine's optional-content context, kept
// per execution context of the thread's running target pages (few at once).
struct SavedOCContext {
  IPMachine* machine;
  _t_PDOCContext* context;
  ASUns16 owns;
  ASInt32 stackDepth;
};
thread_local std::vector<std::pair<const IPExecContext*, SavedOCContext>> tSavedOC;

// The target page shows its optional content as a drawing of that page in its own document
// would: under a copy of its document's context. A form hidden where the host draws it keeps the
// host's context, so nothing inside shows.
void EnterTargetOCContext(IPMachine& m, const Form& form) {
  if (m.ocContext && !m.OCVisible()) return;
  PDOCContext own = nullptr;
  if (ASCatchToCode([&] {
        own = PDOCContextCopy(PDDocGetOCContext(PDPageGetDoc(form.referencedPage)));
      }) != 0 ||
      !own)
    return;
  if (ASCatchToCode([&] {
        tSavedOC.push_back({m.current, {&m, m.ocContext, m.ownsOCContext, m.ocStackDepth}});
      }) != 0) {
    ASCatchToCode([&] { PDOCContextRelease(own); });
    return;
  }
  m.ocContext = own;
  m.ownsOCContext = 1;
  m.ocStackDepth = 0;
}

}  // namespace

void IPRestoreOCContext(IPExecContext* context) {
  if (tSavedOC.empty() || !context) return;
  for (auto it = tSavedOC.begin(); it != tSavedOC.end(); ++it) {
    if (it->first != context) continue;
    const SavedOCContext saved = it->second;
    tSavedOC.erase(it);
    IPMachine& m = *saved.machine;
    ASCatchToCode([&] { m.ReleaseOCContext(); });  // the target document's own copy
    m.ocContext = saved.context;
    m.ownsOCContext = saved.owns;
    m.ocStackDepth = saved.stackDepth;
    return;
  }
}

void IPMachine::PushExecContext(const SmartPointer<IPParser>& formParser, CosObj resourceOwner) {
  IPExecContext* below = current;
  auto* cx = new IPExecContext(*below);
  cx->previous = below;
  cx->replaying = 0;
  cx->currentXObjectRecord = 0;
  cx->currentImage = Resource<ImageXObject>();
  cx->xobjectMode = 0;
  cx->xobjectCounter = 0;
  cx->xobjectLimit = 0;
  cx->xobjectLimitOn = 0;
  cx->xobjectLimitReached = 0;
  cx->xobjectLimitPainted = 0;
  current = cx;
  // The form's own state record; the port's save was made by the caller, so none is sent here.
  gstack->Push(SmartPointer<IEGStateRec>(new IEGStateRec(*gstate.get())));
  gstate = gstack->Top();
  cx->textObjectRecord = {};
  cx->textObjectDepth = 0;
  cx->ignoreMarkedContent = 0;
  cx->parserRef = formParser;
  cx->parser = formParser.get();
  const IPCursor start = formParser ? formParser->StartCursor() : IPCursor{};
  cx->execCursor = start;
  for (int kind = 0; kind < 4; ++kind)
    cx->chunks[kind] = formParser ? formParser->ChunkAtSlot(start.pair[kind].slot) : nullptr;
  cx->operatorCursor = start.pair[0];
  const IPChunk* first = cx->chunks[0];
  cx->operandCursor = first && first->bytes && start.pair[0].position >= 0 &&
                              static_cast<ASUns32>(start.pair[0].position) <= first->bytes->count
                          ? first->bytes->data + start.pair[0].position
                          : nullptr;
  cx->baseMatrix = gstate->ctm;
  cx->resourceOwner = resourceOwner;
  const CosType type = CosObjGetType(resourceOwner);
  CosObj resources;
  bool ownResources = (type == CosDict || type == CosStream) &&
                      CosDictFind(resourceOwner, ASAtomFromString("Resources"), &resources);
  // A reference form's target page may inherit its resources from its page tree.
  if (!ownResources && formParser && formParser->TargetPage()) {
    resources = PDPageGetResources(formParser->TargetPage());
    ownResources = CosObjGetType(resources) == CosDict;
  }
  if (ownResources) {
    cx->resources = resources;
    cx->pageFonts = SmartPointer<PageFontInfo>(new PageFontInfo());
  }
  ++depth;
  SetupColor(resourceOwner);
}

ASBool IPMachine::BeginForm(const IPXObjectRecord& record) {
  const ASUns32 wanted = kIPExecDraw | kIPExecSecondClient | kIPExecClientCallback;
  if (!(current->flags & wanted) && !preregisterFonts) return 0;
  if (FormIsRunning(*this, record.object)) {
    // Running it again would never end: each level pushes a context and a state.
    ReportError(kIPErrRecursiveForm);
    return 0;
  }
  // A reference form follows the reference mode of this drawing, not of the one that cached it.
  UseRefXObjectTarget(record.object);
  const Resource<Form> held(record.object, this);
  Form* form = Form::Of(held);
  IEFormBusy(*form);
  const bool draw = Drawing(this);
  const CGrafonPortRef port = Port(this);

  const ASRealMatrix matrix = MatrixOf(form->matrix);
  const ASRealRect bbox{form->bbox[0], form->bbox[1], form->bbox[2], form->bbox[3]};
  ASRealRect outer;  // the form's box in the caller's user space, cut to the clip
  ASRealMatrixTransformRect(&outer, &bbox, &matrix);
  ASRealRectIntersectWith(&outer, &gstate->clipBounds);
  ASRealRect rect;
  ASRealMatrixInvTransformRect(&rect, &outer, &matrix);

  PDPSPrintPortRef print;
  if (draw && printMode && PortType(port) == kIPPrintPortType) {
    print.Init(PortHolder(*this));
    if (PrintPortTookForm(print, form)) return 1;
  }

  const CosObj opiDict = CosDictGetByString(record.object, "OPI");
  const bool hasOPI = form->opi.get() != nullptr;
  ASUns8 hadOPI = 0;
  if (hasOPI && draw) {
    CPOSObject opiValue;
    const char* opiKey = nullptr;
    if (groupFlags[2]) opiValue = IPOPIGroupValue(opiDict, &opiKey);
    hadOPI = kIPFormHadOPI;
    if (printMode) {
      EraseBackgroundIfPending();
      // The port reads the OPI record from the resource; EndForm closes only what was opened.
      hadOPI |= static_cast<ASUns8>(IPStartOPI(PortHolder(*this), form->opi) << 1);
    }
    if (groupFlags[2]) IPOpenOPIGroup(*this, opiKey, opiValue);
  }

  const SmartPointer<IPParser> formParser = form->parser;
  if (formParser && formParser->State() != kIPStateFinished) {
    const ASBool former = formParser->SetFileNoWait(noWait);
    const ASErrorCode code = ASCatchToCode([&] { formParser->Run(1, 0, errorProc, errorData); });
    formParser->SetFileNoWait(former);
    if (code) ASRaise(code);
  }

  gstate->textMatrixChanged = 1;
  if (draw) PortGSave(port);
  const CosObj dict = CosStreamDict(record.object);
  if (form->transparencyGroup) {
    EraseBackgroundIfPending();
    const IPGroupAttributes group = IPReadGroupAttributes(CosDictGetByString(dict, "Group"));
    const CTesselContainerRef& blending = group.hasSpace ? group.space : current->blendingSpace;
    if (draw) {
      const float bounds[4] = {outer.x0, outer.y0, outer.x1, outer.y1};
      // The group is composed with the fill alpha in force, which the port hears only when a
      // colour is installed: send it now, or the group takes whatever the last fill left.
      GrafonPortSetAlpha(port, gstate->fillColor.alpha, gstate->alphaIsShape != 0);
      GrafonPortStartTransparencyGroup(port, bounds, blending, group.isolated, group.knockout);
    }
  }

  CosObj owner = record.object;
  float scale = 1.0f;
  if (form->referencedPage) {
    owner = PDPageGetCosObj(form->referencedPage);
    scale = PDPageGetUserUnit(form->referencedPage);
  }
  PushExecContext(formParser, owner);
  current->formStateBase = gstack->Count();

  // Changed in the form's own state, so the caller's state comes back untouched.
  IEGStateRec& g = *gstate.get();
  g.textMatrixChanged = 1;
  g.noCulling = 1;
  g.textObjectDepth = 0;
  if (form->transparencyGroup) ResetGroupState(g);
  const ASRealMatrix old = g.ctm;
  ASRealMatrixConcat(&g.ctm, &matrix, &old);
  if (draw) PortConcat(port, form->matrix);
  if (scale != 1.0f) {
    const ASRealMatrix scaled{scale, 0, 0, scale, 0, 0};
    const ASRealMatrix before = g.ctm;
    ASRealMatrixConcat(&g.ctm, &scaled, &before);
    if (draw)
      ip_machine::Note(
          ip_machine::CallPort<GrafonPortScaleProc>(port, GrafonPortMethod::Scale, scale, scale));
    ASRealRect unscaled = rect;
    ASRealMatrixInvTransformRect(&rect, &unscaled, &scaled);
  }
  if (draw) {
    PortRect(port, rect.x0, rect.y0, rect.x1, rect.y1);
    ip_machine::Note(ip_machine::CallPort<GrafonPortProc>(port, GrafonPortMethod::Clip));
    PortNewPath(port);
  }
  g.clipBounds = rect;
  ASRealRect device;
  ASRealMatrixTransformRect(&device, &rect, &g.ctm);
  ASRealRectIntersectWith(&g.deviceClipBounds, &device);
  g.pathBounds = {1e30f, 1e30f, -1e30f, -1e30f};
  g.currentPointDefined = 0;
  PrebuildPatterns();

  current->currentForm = held;
  current->currentFormRecord = nullptr;
  current->formHadOPI = hadOPI;
  const CosObj membership = PDOCMembershipOfXObject(record.object);
  OCPush(membership);
  if (form->referencedPage) EnterTargetOCContext(*this, *form);
  if (IPMarkedContentGroupsOn(*this)) IPOpenXObjectGroup(*this, "Form", record.object, membership);
  return 1;
}

void IPMachine::EndForm() {
  if (IPMarkedContentGroupsOn(*this)) BeginEndGroupInfo(PortHolder(*this)).EndGroup();
  IPRestoreOCContext(current);
  OCPop();
  const Resource<Form> held = current->currentForm;
  const ASUns8 hadOPI = current->formHadOPI;
  // Saves the form's content left open end with it: the form's group was closed inside them and
  // the caller went on in the form's state (an office suite's knockout groups, each with a save
  // too many, lost every mark of the page after them).
  while (current->formStateBase > 0 && gstack->Count() > current->formStateBase) PopGState();
  PopExecContext();
  gstate->textMatrixChanged = 1;
  if (current->xobjectLimitReached && depth == 0) current->xobjectLimitPainted = 1;
  Form* form = Form::Of(held);
  const bool draw = Drawing(this);
  const CGrafonPortRef port = Port(this);
  if (draw) {
    if (form && form->transparencyGroup) GrafonPortEndTransparencyGroup(port);
    PortGRestore(port);
  }
  if (hadOPI) {
    if (groupFlags[2]) BeginEndGroupInfo(PortHolder(*this)).EndGroup();
    if (form) IPEndOPI(PortHolder(*this), form->opi, static_cast<IPOPIBracket>((hadOPI >> 1) & 3));
  }
  if (form) IEFormIdle(*form);
}
