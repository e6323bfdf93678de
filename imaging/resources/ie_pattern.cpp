// Pattern resources: the dispatcher, the recursion check, tiling cells recorded by a nested
// machine, shading patterns bounded to the clip, and made patterns.
#include "imaging/resources/ie_pattern.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "cos/cos_typed_values.h"
#include "document/pd_page_resources.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/grafon/grafon_tables.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/machine/ip_gstate_ops.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/resources/ie_containers.h"
#include "imaging/resources/ie_extgstate.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/resources/ie_shading.h"
#include "imaging/resources/ie_softmask.h"
#include "imaging/text/ie_text_draw.h"
#include "support/core/as_errors.h"
#include "support/core/as_thread.h"

namespace {

// Patterns being built on this thread: one asked for again while its cell runs would never end,
// whatever route the recursion check did not see, and a long chain of distinct patterns, each
// cell painting with the next, would exhaust the stack.
thread_local std::vector<CosObj> tBuildingPatterns;
// Counts the patterns already under construction: with 32 on the stack, the next one raises.
constexpr size_t kMaxPatternNesting = 32;

// Held by TilingPatternBuild for the whole build, because recording a cell can start the build of
// another pattern on the same thread. Both checks raise before the push, and a constructor that
// throws runs no destructor, so a refused pattern leaves the stack as it was. The pop takes the
// last entry, so scopes must end in the reverse order of their start, as locals do.
class BuildingPatternScope {
 public:
  explicit BuildingPatternScope(CosObj pattern) {
    if (tBuildingPatterns.size() >= kMaxPatternNesting) ASRaise(kIEErrBadContent);
    for (const CosObj& outer : tBuildingPatterns)
      if (CosObjEqual(outer, pattern)) ASRaise(kIEErrBadContent);
    tBuildingPatterns.push_back(pattern);
  }
  ~BuildingPatternScope() { tBuildingPatterns.pop_back(); }
  BuildingPatternScope(const BuildingPatternScope&) = delete;
  BuildingPatternScope& operator=(const BuildingPatternScope&) = delete;
};

// Walks resource dictionaries looking for one pattern object. A match records the result and asks
// the walk to stop; a different pattern goes on to the base handler.
class PatternRecursionDetector : public ResourceEnumerator {
 public:
  explicit PatternRecursionDetector(CosObj target) : ResourceEnumerator(1, 1, 0), target_(target) {}
  void OnPattern(CosObj pattern) override {
    if (CosObjEqual(pattern, target_)) {
      found = 1;
      stop = 1;
      return;
    }
    CosResourceEnumerator::OnPattern(pattern);
  }
  ASUns8 found = 0;

 private:
  CosObj target_;
};

CosObj Entry(CosObj dict, const char* key) { return CosDictGetByString(dict, key); }

bool IsName(CosObj obj, const char* name) {
  return CosObjGetType(obj) == CosName && CosNameValue(obj) == ASAtomFromString(name);
}

bool IsNumber(CosObj obj) {
  const CosType type = CosObjGetType(obj);
  return type == CosInteger || type == CosReal;
}

// An integer entry; -1 when it is missing or no number.
ASInt32 OptionalInt(CosObj dict, const char* key) {
  // A real number is accepted too and converted by CosIntegerValue. The callers have no case for
  // -1, so a missing PatternType, PaintType or TilingType ends in the same raise as an unknown
  // value.
  const CosObj obj = Entry(dict, key);
  return IsNumber(obj) ? CosIntegerValue(obj) : -1;
}

// A number entry that must be finite; raises code otherwise.
float RequiredNumber(CosObj dict, const char* key, ASErrorCode code) {
  const CosObj obj = Entry(dict, key);
  if (!IsNumber(obj)) ASRaise(code);
  const float value = CosFloatValue(obj);
  if (!std::isfinite(value)) ASRaise(code);
  return value;
}

// Matrix (identity when absent); a singular or unbounded one raises code.
void ReadMatrix(CosObj dict, float* m, ASErrorCode code) {
  const float identity[6] = {1, 0, 0, 1, 0, 0};
  std::copy_n(identity, 6, m);
  const CosObj obj = Entry(dict, "Matrix");
  if (CosObjIsNull(obj)) return;
  if (CosObjGetType(obj) != CosArray) ASRaise(code);
  CosArrayGetFloats(6, m, obj);
  // The determinant is taken in double because float products can vanish: scales of 1e-30 and
  // 1e-30 give 1e-60, which float would round to zero and so report a usable matrix as singular.
  // An infinite or NaN value among the first four entries makes it non-finite; the loop below is
  // what catches a bad translation in m[4] or m[5].
  const double det = static_cast<double>(m[0]) * m[3] - static_cast<double>(m[1]) * m[2];
  if (det == 0.0 || !std::isfinite(det)) ASRaise(code);
  for (int i = 0; i < 6; ++i)
    if (!std::isfinite(m[i])) ASRaise(code);
}

ASRealMatrix ToMatrix(const float* m) { return {m[0], m[1], m[2], m[3], m[4], m[5]}; }

// Keeps a rectangle within the infinite one, so mapped unbounded areas stay finite.
ASRealRect Bounded(const ASRealRect& r) {
  auto clamp = [](float v) {
    // NaN is handled first because both comparisons in std::clamp are false for it, so it would
    // pass through unchanged.
    return std::isnan(v) ? 0.0f : std::clamp(v, -kASRealHuge, kASRealHuge);
  };
  return {clamp(r.x0), clamp(r.y0), clamp(r.x1), clamp(r.y1)};
}

// Replaces the machine's drawing area by the area in pattern space while a shading is built,
// and puts it back on every path.
class PatternSpaceArea {
 public:
  // The drawing context is borrowed and must outlive this object. Without a machine or a drawing
  // context nothing is changed and nothing is restored.
  PatternSpaceArea(const IPMachine* machine, const float* patternMatrix) {
    if (!machine || !machine->drawing.get()) return;
    drawing_ = machine->drawing.get();
    saved_ = drawing_->area;
    // An empty or inverted area is left as it is; clearing the pointer keeps the destructor from
    // writing to the context.
    if (saved_.x1 <= saved_.x0 || saved_.y1 <= saved_.y0) {
      drawing_ = nullptr;
      return;
    }
    ASRealMatrix inverse;
    const ASRealMatrix m = ToMatrix(patternMatrix);
    // ReadMatrix has already refused singular matrices, so the inverse exists. With a scale of 2
    // and a translation of (10, 20), an area from (0, 0) to (100, 200) becomes (-5, -10) to (45,
    // 90).
    ASRealMatrixInvert(&inverse, &m);
    ASRealRect mapped;
    ASRealMatrixTransformRect(&mapped, &saved_, &inverse);
    drawing_->area = Bounded(mapped);
  }
  ~PatternSpaceArea() { Restore(); }
  void Restore() {
    if (drawing_) drawing_->area = saved_;
    // Forgetting the context makes a second call do nothing, so an early Restore and the
    // destructor can both run.
    drawing_ = nullptr;
  }
  PatternSpaceArea(const PatternSpaceArea&) = delete;
  PatternSpaceArea& operator=(const PatternSpaceArea&) = delete;

 private:
  DrawingContext* drawing_ = nullptr;
  ASRealRect saved_{};
};

// Runs the cell content of a tiling pattern once into the display-list port.
void RecordCell(CosObj stream, const IPMachine* machine, const float* bbox, bool uncolored,
                const CTesselContainerRef& listPort) {
  // The machine and its current context may both be missing; the cell then runs with a null
  // resource owner and no page fonts.
  const IPExecContext* outer = machine ? machine->current : nullptr;
  const SmartPointer<IPParser> parser = IENestedContentParser(machine, stream);
  parser->SetContentBounds(bbox, 1);
  IEPortSetDefaultRenderParams(listPort);
  // The cell gets a drawing context of its own on the list port, so its marks go into the display
  // list and not to the port the outer machine draws on.
  const SmartPointer<DrawingContext> drawing(
      new DrawingContext(listPort, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0.0f, 0));
  const CosObj resourceOwner = outer ? outer->resourceOwner : CosNewNull();
  const SmartPointer<PageFontInfo> fonts = outer ? outer->pageFonts : SmartPointer<PageFontInfo>();
  const auto nested = std::make_unique<IPMachine>(parser, drawing, stream, resourceOwner, fonts,
                                                  machine ? machine->ocContext : nullptr, 1, 1);
  // The cell must be interpreted under the same print, image and error settings as the content
  // around it. Without a machine the nested one keeps the values its constructor gave it.
  if (machine) {
    nested->printMode = machine->printMode;
    nested->printRectFill = machine->printRectFill;
    nested->monochrome = machine->monochrome;
    nested->thinLines = machine->thinLines;
    nested->paintXObjects = machine->paintXObjects;
    nested->imagesOff = machine->imagesOff;
    nested->optionWord = machine->optionWord;
    nested->workingSpaceOption = machine->workingSpaceOption;
    nested->errorProc = machine->errorProc;
    nested->errorData = machine->errorData;
  }
  nested->SetupColor(stream);
  IEGStateRec& g = *nested->gstate.get();
  // An uncoloured cell takes its colour from the moment it is painted, so colours set inside it
  // must not count. These flags have to be in place before the nested machine runs.
  g.colorIgnored = uncolored ? 1 : 0;
  g.inPatternCell = 1;
  g.noCulling = 1;
  g.textObjectDepth = 0;

  // A cell recorded for a machine that draws for print is replayed into the print port with its
  // pattern: its text is built as that port takes it, not as font copies for the list's own kind.
  const IEPrintListScope forPrint(machine && machine->printMode ? listPort.Get() : nullptr);

  // The content is parsed before anything is drawn. The context's cursor and its four chunk
  // pointers are then set from the parser's start cursor, one chunk for each pair, and have to
  // agree with each other before the drawing run begins.
  parser->Run(1, 0, nullptr, nullptr);
  IPExecContext* context = nested->current;
  context->execCursor = parser->StartCursor();
  for (int kind = 0; kind < 4; ++kind)
    context->chunks[kind] = parser->ChunkAtSlot(context->execCursor.pair[kind].slot);
  nested->Run(kIPExecDraw, 0);
}

}  // namespace

ASUns32 IENextPatternSerial() { return ++ASThreadContextOrRaise().psResourceCounter; }

SmartPointer<IPParser> IENestedContentParser(const IPMachine* machine, CosObj content) {
  if (machine && machine->current && machine->current->parserRef)
    return SmartPointer<IPParser>(new IPParser(machine->current->parserRef, content));
  return SmartPointer<IPParser>(new IPParser(CosObjGetDoc(content), nullptr, content));
}

// Nothing in here raises on a factory error: the error is noted and the holder is tested for
// content. The caller has to check for an empty port, as TilingPatternBuild does before recording.
CTesselContainerRef IENewDisplayListPort() {
  CTesselContainerRef port;
  TesselProcs factory = GetTesselStreamFactoryProcs();
  TesselProcs lists = GetGrafonDisplayListPortProcs();
  if (!factory || !lists) return port;
  TesselContainer stream = nullptr;
  if (TesselErr error = TesselSlot<TesselNewPositionableMemoryStreamProc>(
          factory, TesselStreamFactorySlot::NewPositionableMemoryStream)(&stream, 0))
    TesselErrorNote(error);
  CTesselContainerRef streamHolder;
  streamHolder.Attach(stream, true);
  if (streamHolder.Empty()) return port;
  TesselContainer made = nullptr;
  if (TesselErr error = TesselSlot<GrafonDisplayListPortNewPortProc>(
          lists, GrafonDisplayListPortSlot::NewPort)(&made, streamHolder.Get(), 0))
    TesselErrorNote(error);
  CTesselContainerRef adopted;
  adopted.Attach(made, true);
  if (!adopted.Empty()) port.InitGrafonPort(adopted.Get());
  return port;
}

IEGStateRec* IENewPatternState(const IPMachine* machine) {
  // A copy, so that the pattern can change its state without touching the machine's.
  if (machine && machine->gstate.get()) return new IEGStateRec(*machine->gstate.get());
  return new IEGStateRec();
}

void ResetStateForPattern(SmartPointer<IEGStateRec>& state) {
  IEGStateRec* g = state.get();
  if (!g) return;
  std::fill_n(g->blendModes, kIEBlendModeCount, ASAtomNull);
  // Only the alpha of the two colours changes; the colours themselves stay as copied.
  g->fillColor.alpha = 1.0f;
  g->strokeColor.alpha = 1.0f;
  g->softMask = Resource<SoftMask>();
}

// Looks at what the resources name and runs no content. If a pattern's resources name a form and
// that form's resources name the pattern, the answer is yes. A loop among other patterns that
// never names this one is not reported here; BuildingPatternScope stops it when the cells are
// recorded. Anything but a stream, or a stream without Resources, is not recursive.
ASBool PatternIsRecursive(CosObj pattern) {
  if (CosObjGetType(pattern) != CosStream) return 0;
  const CosObj resources = Entry(pattern, "Resources");
  if (CosObjIsNull(resources)) return 0;
  PatternRecursionDetector detector(pattern);
  detector.EnumResources(resources);
  return detector.found;
}

// When ctm equals the made pattern's CTM the two cancel and the pattern's own matrix remains.
// Otherwise the difference shows: a pattern scale of 2, made under a CTM scale of 3 and asked for
// under a scale of 6, gives 2 * 3 / 6 = 1. A made pattern without a prototype counts as having an
// identity matrix. The ctm passed in must be invertible.
ASRealMatrix IEPatternUserMatrix(const MadePattern& made, const ASRealMatrix& ctm) {
  const ASPatternPrototype* prototype = made.Prototype();
  const ASRealMatrix pattern =
      prototype ? ToMatrix(prototype->matrix) : ASRealMatrix{1, 0, 0, 1, 0, 0};
  ASRealMatrix inverse;
  ASRealMatrixInvert(&inverse, &ctm);
  ASRealMatrix onPage;
  ASRealMatrixConcat(&onPage, &pattern, &made.ctm);
  ASRealMatrix result;
  ASRealMatrixConcat(&result, &onPage, &inverse);
  return result;
}

// ---- Prototypes ----

ASPatternPrototype::ASPatternPrototype(const CacheKey& key, const float m[6], const float box[4],
                                       ASUns32 number)
    : CachedRes(key), serial(number) {
  std::copy_n(m, 6, matrix);
  std::copy_n(box, 4, bbox);
}

TilingPatternPrototype::TilingPatternPrototype(const CacheKey& key,
                                               const CTesselContainerRef& recorded,
                                               const float m[6], const float box[4],
                                               const float xy[2], ASUns32 tiling, ASUns32 paint,
                                               ASUns32 number)
    : ASPatternPrototype(key, m, box, number),
      cell(recorded),
      tilingCode(tiling),
      paintCode(paint) {
  std::copy_n(xy, 2, steps);
}

// The result is cleared first, so a caller's old server does not survive when inner is empty,
// which is how the constructor leaves it.
void TilingPatternPrototype::MakePaintServer(CTesselContainerRef& out) {
  out.Release();
  if (ASPatternPrototype* delegate = ASPatternPrototype::Of(inner)) delegate->MakePaintServer(out);
}

void TilingPatternPrototype::GetPatternGState(SmartPointer<IEGStateRec>& out) {
  out = SmartPointer<IEGStateRec>();
  if (ASPatternPrototype* delegate = ASPatternPrototype::Of(inner)) delegate->GetPatternGState(out);
}

ShadingPatternPrototype::ShadingPatternPrototype(const CacheKey& key, const float m[6],
                                                 const float box[4], ASUns32 number,
                                                 const Resource<ShadingDict>& made,
                                                 const SmartPointer<IEGStateRec>& own)
    : ASPatternPrototype(key, m, box, number), shading(made), state(own) {}

// The machine plays no part: the server was made with the shading, and painting state does not
// change it.
void ShadingPatternPrototype::MakePaint(CTesselContainerRef& out, const IPMachine*) {
  MakePaintServer(out);
}

// The holder is assigned in both cases, so a missing shading leaves it empty rather than holding
// its former server.
void ShadingPatternPrototype::MakePaintServer(CTesselContainerRef& out) {
  const ShadingDict* dict = ShadingDict::Of(shading);
  out = dict ? dict->server : CTesselContainerRef();
}

void ShadingPatternPrototype::GetPatternGState(SmartPointer<IEGStateRec>& out) { out = state; }

MadePattern::MadePattern(const CacheKey& key, const CTesselContainerRef& made,
                         const Resource<TilingPatternPrototype>& from, const ASRealMatrix& at,
                         const SmartPointer<IEGStateRec>& copy)
    : CachedRes(key), server(made), prototype(from), ctm(at), state(copy) {
  // A made pattern may have an empty server; there is then nothing to bind.
  if (IEResCacheBindingEnabled() && !server.Empty()) BindContainer(server.Get());
}

// The prototype decides how operands are read, so the call is passed on to its virtual method. An
// empty prototype handle raises.
void MadePattern::ReadColorOperands(IPMachine* machine, IEColorRec* color) {
  ASPatternPrototype* p = Prototype();
  if (!p) ASRaise(kIEErrInvalidPattern);
  p->ReadColorOperands(machine, color);
}

// ---- Builders ----

void PatternBuild(const CacheKey& key, const IPMachine* machine,
                  Resource<TilingPatternPrototype>& out) {
  const CosObj dict = key.obj;
  const CosType kind = CosObjGetType(dict);
  if (kind != CosDict && kind != CosStream) ASRaise(kIEErrInvalidPattern);
  const CosObj type = Entry(dict, "Type");
  // Type may be left out, but when present it has to be the name Pattern.
  if (!CosObjIsNull(type) && !IsName(type, "Pattern")) ASRaise(kIEErrWrongOperandType);
  switch (OptionalInt(dict, "PatternType")) {
    case 1:
      TilingPatternBuild(key, machine, out);
      break;
    case 2:
      // Shading prototypes travel in the same handle type as tiling ones. Read such a handle
      // through ASPatternPrototype::Of, whose virtual calls reach the right class; do not assume
      // that it holds a tiling prototype.
      ShadingPatternBuild(key, machine, out);
      break;
    default:
      ASRaise(kIEErrInvalidPattern);
  }
}

void TilingPatternBuild(const CacheKey& key, const IPMachine* machine,
                        Resource<TilingPatternPrototype>& out) {
  const CosObj stream = key.obj;
  if (CosObjGetType(stream) != CosStream) ASRaise(kIEErrInvalidPattern);
  // Entered before any other work and kept until the prototype is handed out, so a request for the
  // same pattern while its cell is recorded raises instead of recursing.
  const BuildingPatternScope building(stream);
  if (PatternIsRecursive(stream)) ASRaise(kIEErrBadContent);
  // Taken before the entries are checked and the cell is run. A build that fails later leaves a
  // gap in the numbers, and patterns built while this cell is recorded get higher ones.
  const ASUns32 serial = IENextPatternSerial();
  float matrix[6];
  ReadMatrix(stream, matrix, kIEErrInvalidPattern);

  const ASInt32 paintType = OptionalInt(stream, "PaintType");
  if (paintType != 1 && paintType != 2) ASRaise(kIEErrInvalidPattern);
  // A cell without Resources draws with none: producers leave them out of cells that name
  // nothing, and refusing the pattern failed the whole job in the page setup, which defines it.
  const CosObj boxObj = Entry(stream, "BBox");
  if (CosObjGetType(boxObj) != CosArray) ASRaise(kIEErrInvalidPattern);
  float corners[4];
  CosArrayGetFloats(4, corners, boxObj);
  for (float v : corners)
    if (!std::isfinite(v)) ASRaise(kIEErrInvalidPattern);
  // The box may name any two opposite corners: [100 0 0 50] becomes 0 0 100 50. The parser's
  // bounds and the prototype both take the ordered form.
  const float bbox[4] = {std::min(corners[0], corners[2]), std::min(corners[1], corners[3]),
                         std::max(corners[0], corners[2]), std::max(corners[1], corners[3])};
  ASUns32 tilingCode = 0;
  // TilingType has no default here: a missing entry reads as -1 and raises.
  switch (OptionalInt(stream, "TilingType")) {
    case 1:
      tilingCode = kIETilingConstant;
      break;
    case 2:
      tilingCode = kIETilingNoDistortion;
      break;
    case 3:
      tilingCode = kIETilingFaster;
      break;
    default:
      ASRaise(kIEErrInvalidPattern);
  }
  const float steps[2] = {RequiredNumber(stream, "XStep", kIEErrInvalidPattern),
                          RequiredNumber(stream, "YStep", kIEErrInvalidPattern)};
  // A zero step would never advance to the next cell. Negative steps are accepted and kept with
  // their sign.
  if (steps[0] == 0 || steps[1] == 0) ASRaise(kIEErrInvalidPattern);

  // The port is made only after the entries above have passed, so a malformed pattern fails
  // without running its cell.
  const CTesselContainerRef cell = IENewDisplayListPort();
  if (cell.Empty()) ASRaise(kIEErrInvalidPattern);
  RecordCell(stream, machine, bbox, paintType == 2, cell);
  IEHandOut(
      new TilingPatternPrototype(key, cell, matrix, bbox, steps, tilingCode,
                                 paintType == 1 ? kIEPatternColored : kIEPatternUncolored, serial),
      out);
}

void ShadingPatternBuild(const CacheKey& key, const IPMachine* machine,
                         Resource<TilingPatternPrototype>& out) {
  const CosObj dict = key.obj;
  const ASUns32 serial = IENextPatternSerial();
  const CosObj shadingObj = Entry(dict, "Shading");
  if (CosObjGetType(shadingObj) != CosDict && CosObjGetType(shadingObj) != CosStream)
    ASRaise(kIEErrBadShading);
  float matrix[6];
  // A bad matrix raises the wrong-operand error here, whereas a tiling pattern raises the
  // invalid-pattern one.
  ReadMatrix(dict, matrix, kIEErrWrongOperandType);

  Resource<ShadingDict> shading;
  {
    // A shading without BBox takes its default box from the drawing area in pattern space.
    const PatternSpaceArea area(machine, matrix);
    // The shading is built inside this block so that the machine's own drawing area is back before
    // the graphics state entries are applied.
    shading = Resource<ShadingDict>(shadingObj, machine);
  }
  const ShadingDict* made = ShadingDict::Of(shading);
  if (!made) ASRaise(kIEErrBadShading);

  SmartPointer<IEGStateRec> state;
  const CosObj gstateObj = Entry(dict, "ExtGState");
  // Without an ExtGState the state stays empty, and GetPatternGState hands out that empty state.
  if (!CosObjIsNull(gstateObj)) {
    // The machine's state with the entries applied, kept apart: the machine itself is unchanged.
    const Resource<EGState> handle(gstateObj, machine);
    state = SmartPointer<IEGStateRec>(IENewPatternState(machine));
    if (const EGState* entries = EGState::Of(handle))
      IEGStateCopyEntries(const_cast<IPMachine*>(machine), *state.get(), *entries);
  }

  // The pattern's box starts as the area of the shading's paint server. Without a machine state
  // there is no clip to cut it with, and it is used as it stands.
  ASRealRect box = Bounded(IPShadingServerArea(made->server));
  if (machine && machine->gstate.get()) {
    const IEGStateRec& g = *machine->gstate.get();
    const ASRealMatrix pattern = ToMatrix(matrix);
    ASRealMatrix toDevice;
    // Leads from pattern space through user space to the device; its inverse brings the device
    // clip back into pattern space. With a matrix scale of 2 and a CTM scale of 3 the whole is 6,
    // so a clip from 0 to 600 becomes 0 to 100, and a shading area from 50 to 400 is cut to 50 to
    // 100.
    ASRealMatrixConcat(&toDevice, &pattern, &g.ctm);
    ASRealMatrix inverse;
    ASRealMatrixInvert(&inverse, &toDevice);
    ASRealRect clip;
    ASRealMatrixTransformRect(&clip, &g.deviceClipBounds, &inverse);
    ASRealRectIntersectWith(&box, &clip);
    box = Bounded(box);
  }
  const float bbox[4] = {box.x0, box.y0, box.x1, box.y1};
  IEHandOut(new ShadingPatternPrototype(key, matrix, bbox, serial, shading, state), out);
}

void MadePatternBuild(const CacheKey& key, const IPMachine* machine, Resource<MadePattern>& out) {
  // The made pattern's key names the same pattern object, so asking for one may first build its
  // prototype.
  const Resource<TilingPatternPrototype> prototype(key.obj, machine);
  ASPatternPrototype* p = ASPatternPrototype::Of(prototype);
  if (!p) ASRaise(kIEErrInvalidPattern);
  CTesselContainerRef server;
  // Virtual, so a tiling or a shading prototype supplies its own server for the machine's current
  // state.
  p->MakePaint(server, machine);
  SmartPointer<IEGStateRec> state(IENewPatternState(machine));
  ResetStateForPattern(state);
  // The CTM is copied at this moment. IEPatternUserMatrix relies on it to keep the pattern in
  // place when the CTM changes later.
  const ASRealMatrix ctm =
      machine && machine->gstate.get() ? machine->gstate->ctm : ASRealMatrix{1, 0, 0, 1, 0, 0};
  IEHandOut(new MadePattern(key, server, prototype, ctm, state), out);
}

CachedRes* ResourceKind<TilingPatternPrototype>::Build(CosObj, const CacheKey& key,
                                                       const IPMachine* machine) {
  Resource<TilingPatternPrototype> built;
  PatternBuild(key, machine, built);
  return IETakeBuilt(built);
}

CachedRes* ResourceKind<MadePattern>::Build(CosObj, const CacheKey& key, const IPMachine* machine) {
  Resource<MadePattern> built;
  MadePatternBuild(key, machine, built);
  return IETakeBuilt(built);
}
