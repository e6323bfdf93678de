// Soft masks: the group of the mask dictionary is drawn by a nested machine into a display-list
// port, between a transparency group and its clip, and the list becomes the mask's paint server.
#include "imaging/resources/ie_softmask.h"

#include <memory>
#include <vector>

#include "cos/cos_typed_values.h"
#include "document/pd_doc.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/grafon/grafon_port_ref.h"
#include "frame/grafon/grafon_tables.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/machine/ip_machine_private.h"
#include "imaging/resources/ie_containers.h"
#include "imaging/resources/ie_form.h"
#include "imaging/resources/ie_function.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/resources/ie_pattern.h"
#include "imaging/resources/ie_softmask_private.h"
#include "optional-content/pd_oc_context.h"
#include "support/core/as_errors.h"

namespace {

// Masks being built on this thread: asking for one of them again would never end.
thread_local std::vector<CosObj> tBuildingMasks;

// Marks a mask as under construction for as long as the object lives. The list works as a stack:
// scopes are locals of nested builds and end in reverse order, so the destructor can drop the last
// entry without searching for its own.
class BuildingMaskScope {
 public:
  // The check comes before the push. A constructor that raises never gets its destructor run, so a
  // refused request must not have added an entry, and the outer builds' entries stay as they were.
  explicit BuildingMaskScope(CosObj mask) {
    for (const CosObj& outer : tBuildingMasks)
      if (CosObjEqual(outer, mask)) InvalidSoftMask();
    tBuildingMasks.push_back(mask);
  }
  ~BuildingMaskScope() { tBuildingMasks.pop_back(); }
  BuildingMaskScope(const BuildingMaskScope&) = delete;
  BuildingMaskScope& operator=(const BuildingMaskScope&) = delete;
};

// The optional-content context in which everything is shown; released with the holder.
class ShowAllContext {
 public:
  // A document that cannot be found is no error here: the raise is caught, the context stays null,
  // and the nested machine is made without one.
  explicit ShowAllContext(CosObj group) {
    PDDoc doc = nullptr;
    if (ASCatchToCode([&] { doc = PDDocFromCosDoc(CosObjGetDoc(group)); }) != 0) doc = nullptr;
    if (doc) context_ = PDDocNewOCContextShowAll(doc);
  }
  ~ShowAllContext() {
    if (context_) PDOCContextRelease(context_);
  }
  ShowAllContext(const ShowAllContext&) = delete;
  ShowAllContext& operator=(const ShowAllContext&) = delete;
  PDOCContext Get() const { return context_; }

 private:
  PDOCContext context_ = nullptr;
};

CosObj Entry(CosObj dict, const char* key) { return CosDictGetByString(dict, key); }

bool IsName(CosObj obj, const char* name) {
  return CosObjGetType(obj) == CosName && CosNameValue(obj) == ASAtomFromString(name);
}

bool OptionalBool(CosObj dict, const char* key) {
  const CosObj obj = Entry(dict, key);
  return !CosObjIsNull(obj) && CosBooleanValue(obj);
}

}  // namespace

void InvalidSoftMask() { ASRaise(kIEErrInvalidSoftMask); }

SoftMask::SoftMask(const CacheKey& key, const CTesselContainerRef& made, ASInt32 ais)
    : CachedRes(key), server(made), alphaIsShape(ais) {
  if (IEResCacheBindingEnabled()) BindContainer(server.Get());
}

// Works in three stages: the dictionary is checked, the group is run through a nested machine into
// a display list, and the list becomes the server. The cheap checks on types and names come first,
// so a malformed dictionary raises before a port or machine exists.
void SoftMaskBuild(const CacheKey& key, const IPMachine* machine, Resource<SoftMask>& out) {
  const CosObj dict = key.obj;
  if (CosObjGetType(dict) != CosDict) InvalidSoftMask();
  // Held until the function returns, so it also covers the content run below, where the group
  // could ask for this same mask again.
  const BuildingMaskScope building(dict);
  const CosObj type = Entry(dict, "Type");
  if (!CosObjIsNull(type) && !IsName(type, "Mask")) InvalidSoftMask();
  const CosObj subtype = Entry(dict, "S");
  const bool luminosity = IsName(subtype, "Luminosity");
  if (!luminosity && !IsName(subtype, "Alpha")) InvalidSoftMask();

  // Without a TR entry the handle stays empty and the server gets a null function at the end.
  Resource<Function> transfer;
  const CosObj transferObj = Entry(dict, "TR");
  if (!CosObjIsNull(transferObj)) {
    transfer = Resource<Function>(transferObj);
    if (!IsUnitTransferFunction(transfer)) ASRaise(kIEErrBadFunction);
  }

  const CosObj groupObj = Entry(dict, "G");
  if (CosObjGetType(groupObj) != CosStream) InvalidSoftMask();
  const CosObj group = Entry(CosStreamDict(groupObj), "Group");
  if (CosObjGetType(group) != CosDict || !IsName(Entry(group, "S"), "Transparency"))
    InvalidSoftMask();
  // The form supplies the box and matrix used below. The handle has to outlive the server's
  // creation, which is given pointers into the form.
  const Resource<Form> formHandle(groupObj);
  const Form* form = Form::Of(formHandle);
  if (!form) InvalidSoftMask();

  // The nested run: parser, port, drawing context, optional content and machine, all released
  // on every path by their holders.
  const SmartPointer<IPParser> parser = IENestedContentParser(machine, groupObj);
  const CTesselContainerRef listPort = IENewDisplayListPort();
  if (listPort.Empty()) InvalidSoftMask();
  IEPortSetDefaultRenderParams(listPort);
  const SmartPointer<DrawingContext> drawing(
      new DrawingContext(listPort, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0.0f, 0));
  const ShowAllContext showAll(groupObj);
  // The asking machine lends its resource owner and page fonts to the nested one; with no machine
  // these are a null object and an empty holder.
  const CosObj pageResources =
      machine && machine->current ? machine->current->resourceOwner : CosNewNull();
  SmartPointer<PageFontInfo> fonts =
      machine && machine->current ? machine->current->pageFonts : SmartPointer<PageFontInfo>();
  // Declared after the parser, drawing context and optional-content holder, so it is destroyed
  // before them. The optional-content context is passed as a bare pointer and would dangle if this
  // order were reversed.
  const auto nested = std::make_unique<IPMachine>(parser, drawing, groupObj, pageResources, fonts,
                                                  showAll.Get(), 1, 1);

  // The state is assigned into the nested machine's own record, not shared, so the resets further
  // down do not reach the machine that asked.
  if (machine && machine->gstate) *nested->gstate.get() = *machine->gstate.get();
  if (machine) {
    nested->printMode = machine->printMode;
    nested->monochrome = machine->monochrome;
    nested->thinLines = machine->thinLines;
    nested->errorProc = machine->errorProc;
    nested->errorData = machine->errorData;
  }
  nested->SetupColor(groupObj);

  const bool isolated = OptionalBool(group, "I");
  const bool knockout = OptionalBool(group, "K");
  IESoftMaskSpace space;
  IESoftMaskReadSpace(group, dict, luminosity, space);
  CTesselContainerRef spaceObject = space.object;
  // Only Alpha masks get here, because reading the space has already raised for a luminosity mask
  // without CS.
  if (CosObjIsNull(Entry(group, "CS"))) {
    spaceObject = nested->current->blendingSpace;
    // A context that has no group of its own blends in the space of the one that asked.
    if (spaceObject.Empty() && machine && machine->current)
      spaceObject = machine->current->blendingSpace;
  }

  IEGStateRec& g = *nested->gstate.get();
  g.noCulling = 1;
  g.textObjectDepth = 0;
  g.textMatrixChanged = 1;
  const CGrafonPortRef port = ip_machine::PortOf(listPort);
  // The group opens before the form matrix is applied and before the clip is set, so both take
  // effect inside it.
  GrafonPortStartTransparencyGroup(port, form->bbox, spaceObject, isolated, knockout);
  // The copied state can carry the alpha, soft mask and blend mode of the content that asked. They
  // are reset so that the group starts opaque, unmasked and in Normal mode; otherwise those
  // effects would also shape the mask itself.
  g.fillColor.alpha = 1.0f;
  g.strokeColor.alpha = 1.0f;
  g.softMask = Resource<SoftMask>();
  g.blendModes[0] = ASAtomFromString("Normal");
  // The matrix must come before the rectangle, because the box is given in form space: with a
  // matrix that doubles both axes, a box from 0 to 10 clips an area 20 units wide.
  PortConcat(port, form->matrix);
  PortNewPath(port);
  PortRect(port, form->bbox[0], form->bbox[1], form->bbox[2], form->bbox[3]);
  ip_machine::Note(ip_machine::CallPort<GrafonPortProc>(port, GrafonPortMethod::Clip));
  // Clears the clip rectangle from the current path, so the group's first path does not start with
  // it.
  PortNewPath(port);

  // Parsing has to come before execution: the cursor is taken from the parser's start, and each of
  // the four chunk pointers is then looked up from the slot that cursor names.
  parser->Run(1, 0, nullptr, nullptr);
  IPExecContext* context = nested->current;
  context->execCursor = parser->StartCursor();
  for (int kind = 0; kind < 4; ++kind)
    context->chunks[kind] = parser->ChunkAtSlot(context->execCursor.pair[kind].slot);
  nested->Run(kIPExecDraw, 0);
  // The group is closed before the list is made into a server, so the list holds a complete start
  // and end pair.
  GrafonPortEndTransparencyGroup(port);

  const Function* transferFunction = Function::Of(transfer);
  CTesselContainerRef server;
  // The matrix, box and backdrop go in as addresses of data held by locals of this function, which
  // all live past the call. An Alpha mask passes 0 for the backdrop.
  server.InitNewGrafonSoftMaskServer(
      listPort.Get(), reinterpret_cast<intptr_t>(form->matrix),
      reinterpret_cast<intptr_t>(form->bbox), 0, spaceObject.Get(),
      luminosity ? reinterpret_cast<intptr_t>(space.backdrop.data()) : 0,
      transferFunction ? transferFunction->grafonFunction.Get() : nullptr);
  if (server.Empty()) InvalidSoftMask();
  // The flag is read after the run, so it is the value the nested state holds once the group's
  // content has been executed.
  IEHandOut(new SoftMask(key, server, nested->gstate->alphaIsShape), out);
}

CachedRes* ResourceKind<SoftMask>::Build(CosObj, const CacheKey& key, const IPMachine* machine) {
  Resource<SoftMask> built;
  SoftMaskBuild(key, machine, built);
  return IETakeBuilt(built);
}
