// Building and tearing down a content machine: its execution context, optional-content context,
// graphics-state stack, resources and page font cache.
#include <cstring>

#include "document/pd_doc.h"
#include "fonts/model/pd_font.h"
#include "imaging/content/ip_operators.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/text/ie_text_clip.h"
#include "optional-content/pd_oc_context.h"
#include "support/core/as_errors.h"

namespace {

// Set-up gives a machine its execution context, optional-content context, one-record graphics
// stack and text records, in that order, then finds the resources that font and property lookups
// use. Release undoes this and serves both a failed constructor and the destructor. Execution
// contexts form a list through previous, with current at its head; each holds its own resources
// and font cache, so lookups follow whichever context is current. gstate mirrors the top of gstack
// and has to be refreshed after a pop.
constexpr ASErrorCode kIPErrFontNotFound = 0x2007001A;

// Each wrapper below passes its own static slot, so the text is turned into an atom on the first
// call and the slot answers from then on.
const ASAtom& Atom(const char* text, ASAtom& slot) {
  if (slot == ASAtomNull) slot = ASAtomFromString(text);
  return slot;
}
ASAtom ResourcesAtom() {
  static ASAtom a = ASAtomNull;
  return Atom("Resources", a);
}
ASAtom ParentAtom() {
  static ASAtom a = ASAtomNull;
  return Atom("Parent", a);
}

bool IsDictOrStream(CosObj obj) {
  const CosType type = CosObjGetType(obj);
  return type == CosDict || type == CosStream;
}

// The subtype that decides whether a fallback owner is a form: Subtype2 first, then Subtype.
ASAtom FallbackSubtype(CosObj obj) {
  CosObj value;
  // A Subtype2 entry settles the answer even when its value is not a name: the result is then
  // ASAtomNull and Subtype is not tried.
  if (CosDictFind(obj, ASAtomFromString("Subtype2"), &value) ||
      CosDictFind(obj, ASAtomFromString("Subtype"), &value))
    return CosObjGetType(value) == CosName ? CosNameValue(value) : ASAtomNull;
  return ASAtomNull;
}

PDDoc DocumentOf(CosDoc cosDoc) {
  try {
    ASExceptionScope frame;
    return PDDocFromCosDoc(cosDoc);
  } catch (const _ASExceptionInfo& e) {
    // This one code means that no PDF document wraps the Cos document, which callers take as null;
    // other errors travel on.
    if (e.code == kPDErrNoPDDoc) return nullptr;
    throw;
  }
}

}  // namespace

// The machine's text records are the pending text-clip list of text showing.
ASArray* TextRecordArrayNew() { return IETextClipListNew(); }

IPMachine::IPMachine() = default;

IPMachine::IPMachine(IPExecContext* context, ASUns32 nesting)
    : current(context), depth(static_cast<ASInt32>(nesting)) {}

// C++ runs no destructor for an object whose constructor throws, so the catch block must free
// whatever the finished steps have made. Release copes with a partly built machine because it
// tests the pointers it frees.
IPMachine::IPMachine(SmartPointer<IPParser> parser, const SmartPointer<DrawingContext>& given,
                     CosObj contentOwner, CosObj fallbackOwner,
                     SmartPointer<PageFontInfo> pageFonts, _t_PDOCContext* oc, ASInt32 keepOC,
                     ASUns16 noColorSetup)
    : drawing(given), built_(true) {
  try {
    ASExceptionScope frame;
    // A thread whose start did not make the machine's state gets it with its first machine.
    if (!IPThreadState()->machineStarted) IPMachineThreadStart();
    current = new IPExecContext();
    current->Reset(parser);
    TakeOCContext(contentOwner, oc, keepOC);
    // Must run before the parser's bounds are copied below, since it empties contentBounds and
    // clears boundsKnown.
    ResetState();
    textRecords = TextRecordArrayNew();
    if (parser) {
      const float* b = parser->ContentBounds();
      contentBounds = {b[0], b[1], b[2], b[3]};
      boundsKnown = parser->ContentBoundsKnown();
    }
    FindResources(contentOwner, fallbackOwner, pageFonts);
    if (!noColorSetup) SetupColor(contentOwner);
  } catch (...) {
    const ASErrorCode code = ASErrorFromCurrentException();
    // A zero code becomes kASErrGeneral because Release(0) returns quietly, and the caller would
    // then hold a machine already torn down.
    Release(code ? code : kASErrGeneral);
  }
}

IPMachine::~IPMachine() {
  // Release clears built_, so a machine that has been released is not taken apart twice.
  if (!built_) return;
  try {
    ASExceptionScope frame;
    Release(0);
  } catch (...) {
    // A destructor cannot hand an error on; Release has freed what it could.
  }
}

void IPMachine::TakeOCContext(CosObj contentOwner, _t_PDOCContext* given, ASInt32 keep) {
  PDDoc doc = nullptr;
  // Content of an object layer document that no PDF document wraps has no optional content.
  if (IsDictOrStream(contentOwner) && CosObjGetDoc(contentOwner))
    doc = DocumentOf(CosObjGetDoc(contentOwner));
  InitOCContext(doc, given, keep);
}

void IPMachine::ResetState() {
  SmartPointer<IEGStateRec> fresh(new IEGStateRec());
  gstack = SmartPointer<IEGStackRec>(new IEGStackRec(fresh));
  // gstate shares the record on top of the stack, so changes made through it are changes to the
  // stack's own state.
  gstate = gstack->Top();
  depth = 0;
  savePoolFilled = 0;
  saveDepth = 0;
  clientProc = nullptr;
  clientData = nullptr;
  secondClientProc = nullptr;
  timeBudget = 0;
  deadline = 0xFFFFFFFFu;
  stopped = 0;
  cancelled = 0;
  runState = kIPRunNotBegun;
  eraseState = kIPEraseNone;
  paintXObjects = 1;
  boundsKnown = 0;
  clipLimit = {-1e30f, -1e30f, 1e30f, 1e30f};
  // The inverted rectangle stands for empty: min and max against any ordinary point replace all
  // four sides. clipLimit above is the opposite, so wide that intersecting with it cuts nothing
  // ordinary.
  contentBounds = {1e30f, 1e30f, -1e30f, -1e30f};
  // This flag belongs to the thread, so resetting one machine turns binding on for the others on
  // the same thread too.
  IPThreadState()->bindingEnabled = 1;
}

void IPMachine::Release(ASErrorCode code) {
  ASErrorCode failure = 0;
  // Runs one step and keeps its error from stopping the steps after it. Just the code passed to
  // Release is raised; a step's own failure is not.
  auto guarded = [&failure](auto&& step) {
    try {
      ASExceptionScope frame;
      step();
    } catch (...) {
      if (!failure) failure = ASErrorFromCurrentException();
    }
  };
  guarded([this] {
    while (gstack && gstack->Count() > 1) gstack->Pop();
  });
  guarded([this] {
    // The pending image is ended while current still exists, before the loop below deletes the
    // contexts.
    if (current) EndPendingImage();
  });
  while (current) {
    IPExecContext* below = current->previous;
    delete current;
    current = below;
  }
  directHold_.reset();
  if (textRecords) ASArrayDestroy(textRecords);
  textRecords = nullptr;
  guarded([this] { ReleaseOCContext(); });
  for (auto& slot : savePool) slot = SmartPointer<IEGStateRec>();
  gstack = SmartPointer<IEGStackRec>();
  gstate = SmartPointer<IEGStateRec>();
  drawing = SmartPointer<DrawingContext>();
  built_ = false;
  // Raised last, when the members are already cleared.
  if (code) ASRaise(code);
  (void)failure;
}

void IPMachine::PopExecContext() {
  IPExecContext* popped = current;
  // The bottom context has no previous one and cannot be popped here; Release deletes it.
  if (!popped || !popped->previous) ASRaise(kASErrBadParm);
  current = popped->previous;
  // The state saved for the form comes back without a port restore: the form's own run
  // already balanced the port.
  if (gstack && gstack->Count() > 1) {
    gstack->Pop();
    gstate = gstack->Top();
  }
  delete popped;
  --depth;
  // current is already the outer context, so colours are set up again from that context's resource
  // owner.
  SetupColor(current->resourceOwner);
}

void IPMachine::FindResources(CosObj contentOwner, CosObj fallbackOwner,
                              const SmartPointer<PageFontInfo>& pageFonts) {
  CosObj resources;
  if (IsDictOrStream(contentOwner) && CosDictFind(contentOwner, ResourcesAtom(), &resources)) {
    current->resources = resources;
    current->resourceOwner = contentOwner;
    // Fonts are cached by name alone, and this owner's dictionary may give a name such as F1 to
    // another font than the page does, so it gets a cache of its own.
    current->pageFonts = SmartPointer<PageFontInfo>(new PageFontInfo());
    return;
  }
  CosObj walk = contentOwner;
  const CosType fallbackType = CosObjGetType(fallbackOwner);
  // A dictionary or a form stream takes over as the start of the walk; a fallback stream of
  // another subtype is ignored and the walk starts at the content owner.
  if (fallbackType == CosDict ||
      (fallbackType == CosStream && FallbackSubtype(fallbackOwner) == ASAtomFromString("Form")))
    walk = fallbackOwner;
  // A Parent chain that loops ends the walk where it is.
  for (ASInt32 hops = 0; IsDictOrStream(walk) && !CosDictKnown(walk, ResourcesAtom()) && hops < 1024;
       ++hops) {
    const CosObj parent = CosDictGet(walk, ParentAtom());
    if (CosObjIsNull(parent)) break;
    walk = parent;
  }
  // The object where the walk stopped becomes the owner even if it has no Resources entry.
  current->resourceOwner = walk;
  current->resources = IsDictOrStream(walk) ? CosDictGet(walk, ResourcesAtom()) : CosNewNull();
  current->pageFonts = pageFonts ? pageFonts : SmartPointer<PageFontInfo>(new PageFontInfo());
}

// Looks in the current context's dictionary and does not climb to a parent; a missing context,
// resource dictionary or category gives a null object.
CosObj IPMachine::LookupResource(const char* category, CosObj name) {
  if (!current || CosObjGetType(current->resources) != CosDict) return CosNewNull();
  const CosObj dict = CosDictGet(current->resources, ASAtomFromString(category));
  if (CosObjGetType(dict) != CosDict) return CosNewNull();
  return CosDictGetByNameObj(dict, name);
}

void IPMachine::EnumResourceCategory(const char* category,
                                     void (*proc)(IPMachine*, CosObj key, CosObj value)) {
  if (!current || !current->parser) return;
  // Starts from the parser's base object rather than current->resources, so it can list another
  // dictionary than LookupResource searches.
  CosObj object = current->parser->BaseObject();
  for (ASInt32 hops = 0; IsDictOrStream(object) && !CosDictKnown(object, ResourcesAtom()) &&
                         hops < 1024;
       ++hops)
    object = CosDictGet(object, ParentAtom());
  if (!IsDictOrStream(object)) return;
  const CosObj resources = CosDictGet(object, ResourcesAtom());
  if (CosObjGetType(resources) != CosDict) return;
  const CosObj dict = CosDictGet(resources, ASAtomFromString(category));
  if (CosObjGetType(dict) != CosDict) return;
  struct Walk {
    IPMachine* machine;
    void (*proc)(IPMachine*, CosObj, CosObj);
  } walk{this, proc};
  CosObjEnum(
      dict,
      [](CosObj key, CosObj value, void* data) -> ASBool {
        auto* w = static_cast<Walk*>(data);
        w->proc(w->machine, key, value);
        return 1;
      },
      &walk);
}

ASUns32 IPMachine::GetFontIndex(const CTesselStringAtom& name) {
  if (const ASInt64 hit = current->pageFonts->FindFontIndex(name); hit >= 0)
    return static_cast<ASUns32>(hit);
  IPParser* parser = current->parser;
  const bool switched = noWait && parser;
  // The file is read without waiting just for this lookup. The former mode is put back below
  // before any error is raised, which is why the catch block only records the code.
  const ASBool former = switched ? parser->SetFileNoWait(1) : 0;
  ASErrorCode failure = 0;
  ASUns32 index = 0xFFFFu;
  try {
    ASExceptionScope frame;
    const char* text = name.c_str() ? name.c_str() : "";
    const CosObj font = LookupResource("Font", CosNewName(nullptr, false, ASAtomFromString(text)));
    DocResourcesRec* fonts = parser ? parser->Resources() : nullptr;
    if (!CosObjIsNull(font) && fonts) index = PDFontAcquireFromCosObj(fonts, font, text);
    // 0xFFFF means that no font was acquired. ReportError raises when there is no error callback,
    // so the Helvetica substitute is reached just when a callback took the report and returned.
    if (CosObjIsNull(font) || index == 0xFFFFu) {
      ReportError(kIPErrFontNotFound, text);
      if (fonts) index = PDFontAcquireFromCosObj(fonts, CosNewNull(), "Helvetica");
    }
    // The substitute is stored under the requested name too, so the next use is answered by the
    // cache without a second report.
    current->pageFonts->Store(name, index);
  } catch (...) {
    failure = ASErrorFromCurrentException();
  }
  if (switched) parser->SetFileNoWait(former);
  if (failure) ASRaise(failure);
  return index;
}

void IPMachine::ReportError(ASErrorCode code, const char* text) {
  char buffer[256] = {};
  if (!text) {
    if (ASGetErrorString(code, buffer, sizeof buffer) <= 0) buffer[0] = 0;
    text = buffer;
  }
  // Without a callback the error ends the operation; with one, control returns and the caller has
  // to carry on with a usable value.
  if (!errorProc) ASRaise(code);
  errorProc(errorData, code, text);
}
