// Function resources: the dispatcher, functions given by name, exponential and stitching
// functions, identity recognition and the transfer-function test.  Sampled functions are in
// ie_function_sampled.cpp, calculator functions in ie_calc_function.cpp.
#include "imaging/resources/ie_function.h"

#include <atomic>
#include <cmath>
#include <vector>

#include "frame/binder/tessel_catalogue.h"
#include "frame/grafon/grafon_slots.h"
#include "frame/grafon/grafon_tables.h"
#include "imaging/content/ip_parser.h"
#include "imaging/resources/ie_calc_function.h"
#include "imaging/resources/ie_function_private.h"
#include "platform/grafon/grafon.h"
#include "support/core/as_warnings.h"

using namespace ie_function;

namespace {

// Stitching functions name their parts: a chain that long, or one that comes back to an object
// being built, is refused before the stack runs out.
constexpr int32_t kMaxFunctionNesting = 32;

// Objects under construction on this thread, outermost first; only BuildingScope pushes and pops.
// Being per thread, it keeps a build of the same object on another thread from looking like a
// cycle.
thread_local std::vector<CosObj> tBuilding;

// Marks an object as being built for the life of the scope.
class BuildingScope {
 public:
  // Both checks come before the push, because the destructor does not run for a scope whose
  // constructor raised, and an entry pushed earlier would then stay on the stack.
  explicit BuildingScope(CosObj obj) {
    // With 32 scopes open the next one raises, so 32 levels build and a 33rd does not. Functions
    // given by name return before a scope is opened and do not count.
    if (tBuilding.size() >= kMaxFunctionNesting) ASRaise(kIEErrBadFunction);
    // Only an indirect object can be reached again from its own parts. A direct one skips the
    // search but is still pushed, so it counts towards the depth.
    if (CosObjIsIndirect(obj))
      for (const CosObj& outer : tBuilding)
        if (CosObjEqual(outer, obj)) ASRaise(kIEErrBadFunction);
    tBuilding.push_back(obj);
  }
  ~BuildingScope() { tBuilding.pop_back(); }
  BuildingScope(const BuildingScope&) = delete;
  BuildingScope& operator=(const BuildingScope&) = delete;
};

const float kUnit[2] = {0.0f, 1.0f};

}  // namespace

namespace ie_function {

CosObj Entry(CosObj dict, const char* key) { return CosDictGetByString(dict, key); }

bool IsNumber(CosObj obj) {
  const CosType t = CosObjGetType(obj);
  return t == CosInteger || t == CosReal;
}

// Refusing infinities and NaN here lets the range and order checks further on compare plain
// floats; a NaN would make each of those comparisons false and slip through.
float Number(CosObj obj) {
  if (!IsNumber(obj)) ASRaise(kIEErrBadFunction);
  const float v = CosFloatValue(obj);
  if (!std::isfinite(v)) ASRaise(kIEErrBadFunction);
  return v;
}

// A real is refused even when its value is whole: a FunctionType written 2.0 raises.
ASInt32 Integer(CosObj obj) {
  if (CosObjGetType(obj) != CosInteger || !CosNumberFitsInteger(obj)) ASRaise(kIEErrBadFunction);
  return CosIntegerValue(obj);
}

// The length must match exactly, and an absent entry raises too, since null is not an array. For a
// count of 0 the array must still be there, but empty.
void ReadNumbers(CosObj array, ASInt32 count, float* out) {
  if (CosObjGetType(array) != CosArray || CosArrayLength(array) != count)
    ASRaise(kIEErrBadFunction);
  for (ASInt32 i = 0; i < count; ++i) out[i] = Number(CosArrayGet(array, i));
}

// Turns a flat array into pairs: [0 1 -1 1] gives (0, 1) and (-1, 1). With ordered set, a pair
// whose min exceeds its max raises; equal ends pass.
std::unique_ptr<dynamicArray<IEBoundsPair>> ReadPairs(CosObj array, bool ordered) {
  if (CosObjGetType(array) != CosArray) ASRaise(kIEErrBadFunction);
  const ASInt32 length = CosArrayLength(array);
  // Refusing an empty array also guarantees a first pair, whose address FunctionBuild takes
  // without checking.
  if (length <= 0 || length % 2 != 0) ASRaise(kIEErrBadFunction);
  auto pairs = std::make_unique<dynamicArray<IEBoundsPair>>(static_cast<uint64_t>(length / 2));
  for (ASUns32 i = 0; i < pairs->count; ++i) {
    (*pairs)[i].min = Number(CosArrayGet(array, static_cast<ASInt32>(2 * i)));
    (*pairs)[i].max = Number(CosArrayGet(array, static_cast<ASInt32>(2 * i + 1)));
  }
  if (ordered)
    for (ASUns32 i = 0; i < pairs->count; ++i)
      if ((*pairs)[i].min > (*pairs)[i].max) ASRaise(kIEErrBadFunction);
  return pairs;
}

// Asks the graphics-manager function for its dimensions and bounds through its procedure table. An
// empty holder or a missing slot leaves the fields as FunctionShape starts them. The domain and
// range are pointers obtained from the function, not copies made here.
FunctionShape ShapeOf(const CTesselContainerRef& function) {
  FunctionShape shape;
  TesselProcs procs = function.Procs();
  if (function.Empty() || !procs) return shape;
  if (auto dimIn = TesselSlot<GrafonGetIntProc>(procs, GrafonFunctionSlot::GetDimIn))
    shape.dimIn = dimIn(function.Get());
  if (auto dimOut = TesselSlot<GrafonGetIntProc>(procs, GrafonFunctionSlot::GetDimOut))
    shape.dimOut = dimOut(function.Get());
  using GetFloats = const float* (*)(TesselContainer);
  if (auto domain = TesselSlot<GetFloats>(procs, GrafonFunctionSlot::GetDomain))
    shape.domain = domain(function.Get());
  if (auto range = TesselSlot<GetFloats>(procs, GrafonFunctionSlot::GetRange))
    shape.range = range(function.Get());
  return shape;
}

// The comparison is exact, and a null pair, such as the range of a function without one, is not a
// unit pair.
bool IsUnitPair(const float* pair) { return pair && pair[0] == 0.0f && pair[1] == 1.0f; }

}  // namespace ie_function

namespace {
std::atomic<const IEFunctionPSProcs*> gFunctionPSProcs{nullptr};
}  // namespace

// Only the pointer is stored, so the table must outlive every EmitPS call that may load it.
void IESetFunctionPSProcs(const IEFunctionPSProcs* procs) { gFunctionPSProcs.store(procs); }

void Function::EmitPS(ASInt32 category, intptr_t unused, TesselContainer port) {
  // Loaded once, so the null test and the call see the same table even if another thread sets a
  // new one in between.
  const IEFunctionPSProcs* procs = gFunctionPSProcs.load();
  if (!procs || !procs->emit) ASRaise(kASErrGeneral);
  procs->emit(*this, category, unused, port);
}

Function::Function(const CacheKey& key, const CTesselContainerRef& function, ASAtom nameAtom)
    : CachedRes(key), grafonFunction(function), name(nameAtom) {
  if (IEResCacheBindingEnabled()) BindContainer(grafonFunction.Get());
}

SampledFunction::SampledFunction(const CacheKey& key, const CTesselContainerRef& function,
                                 ASAtom nameAtom, const Resource<Stream>& sampleStream)
    : Function(key, function, nameAtom), samples(sampleStream) {}

PostScriptCalculatorFunction::PostScriptCalculatorFunction(const CacheKey& key,
                                                           const CTesselContainerRef& function,
                                                           const Resource<Stream>& programStream)
    : Function(key, function, ASAtomNull), program(programStream) {}

void FunctionBuild(const CacheKey& key, Resource<Function>& out) {
  const CosObj obj = key.obj;
  const CosType type = CosObjGetType(obj);
  if (type == CosName) return NamedFunctionBuild(CosNameValue(obj), key, out);
  if (type != CosDict && type != CosStream) ASRaise(kIEErrBadFunction);
  // The scope stays open until the type's builder returns, so it covers the parts a stitching
  // function builds in turn; that is how a part leading back to this object is caught.
  BuildingScope building(obj);
  const CosObj dict = type == CosStream ? CosStreamDict(obj) : obj;
  const ASInt32 functionType = Integer(Entry(dict, "FunctionType"));
  if (functionType != 0 && functionType != 2 && functionType != 3 && functionType != 4)
    ASRaise(kIEErrBadFunction);
  const auto domain = ReadPairs(Entry(dict, "Domain"), true);
  const ASInt32 m = static_cast<ASInt32>(domain->count);
  std::unique_ptr<dynamicArray<IEBoundsPair>> range;
  const CosObj rangeObj = Entry(dict, "Range");
  // Types 0 and 4 need Range because their output count n comes from it. Types 2 and 3 may omit
  // it: n is then 0, and their builders take the count from C0 or from the parts.
  if (!CosObjIsNull(rangeObj))
    range = ReadPairs(rangeObj, true);
  else if (functionType == 0 || functionType == 4)
    ASRaise(kIEErrBadFunction);
  const ASInt32 n = range ? static_cast<ASInt32>(range->count) : 0;
  // The builders read the pairs as one run of floats: min0, max0, min1, max1. Both pointers borrow
  // from the local arrays, so they are good only until this call returns.
  const float* d = &domain->data[0].min;
  const float* r = range ? &range->data[0].min : nullptr;
  switch (functionType) {
    case 0:
      return SampledFunctionBuild(obj, m, d, n, r, key, out);
    case 2:
      return InterpolationFunctionBuild(dict, m, d, n, r, key, out);
    case 3:
      return StitchingFunctionBuild(dict, m, d, n, r, key, out);
    // Only type 4 gets here; other values were refused above.
    default:
      return CalculatorFunctionBuild(key, out, m, d, n, r);
  }
}

// Whatever the name, the function is 0 + x^1 * (1 - 0) = x over (0, 1), so 0.25 gives 0.25. The
// name is not examined, only kept in the resource.
void NamedFunctionBuild(ASAtom name, const CacheKey& key, Resource<Function>& out) {
  const float c0 = 0.0f, c1 = 1.0f;
  const GrafonExponentialParams params = {&c0, &c1, 1.0f};
  CTesselContainerRef function;
  function.InitNewGrafonFunction(1, kUnit, 1, kUnit, &params);
  if (function.Empty()) ASRaise(kIEErrBadFunction);
  IEHandOut(new InterpolationFunction(key, function, name), out);
}

void InterpolationFunctionBuild(CosObj dict, ASInt32 m, const float* domain, ASInt32 n,
                                const float* range, const CacheKey& key, Resource<Function>& out) {
  if (m != 1) ASRaise(kIEErrBadFunction);
  const CosObj exponent = Entry(dict, "N");
  const float N = Number(exponent);
  // A fractional power of a negative input has no real value. The test goes by the type of N, not
  // its value: with a domain starting at -1, N written 2 passes and 2.0 raises.
  if (CosObjGetType(exponent) != CosInteger && domain[0] < 0.0f) ASRaise(kIEErrBadFunction);
  // C0 decides the output count unless Range did.
  const CosObj c0Obj = Entry(dict, "C0");
  ASInt32 outputs = 1;
  if (!CosObjIsNull(c0Obj)) {
    if (CosObjGetType(c0Obj) != CosArray) ASRaise(kIEErrBadFunction);
    outputs = CosArrayLength(c0Obj);
  }
  // Range and C0 must agree: a C0 of three numbers needs three range pairs or no Range. Without C0
  // there is one output, so a Range of three pairs raises.
  if (outputs <= 0 || (n != 0 && outputs != n)) ASRaise(kIEErrBadFunction);
  dynamicArray<float> c0(static_cast<uint64_t>(outputs)), c1(static_cast<uint64_t>(outputs));
  if (!CosObjIsNull(c0Obj)) ReadNumbers(c0Obj, outputs, c0.data);
  // C1 may be left out only for a single output, where it counts as 1; with more outputs its
  // absence raises.
  const CosObj c1Obj = Entry(dict, "C1");
  if (!CosObjIsNull(c1Obj))
    ReadNumbers(c1Obj, outputs, c1.data);
  else if (outputs != 1)
    ASRaise(kIEErrBadFunction);
  else
    c1[0] = 1.0f;
  const GrafonExponentialParams params = {c0.data, c1.data, N};
  CTesselContainerRef function;
  function.InitNewGrafonFunction(1, domain, outputs, range, &params);
  if (function.Empty()) ASRaise(kIEErrBadFunction);
  // Domain [0 1], C0 [0], C1 [1] and N 1 give y = x, and a Range, if present, must be (0, 1) so
  // that it clips nothing. The comparisons are exact, so a nearly linear function stays unnamed.
  const bool identity = outputs == 1 && IsUnitPair(domain) && (!range || IsUnitPair(range)) &&
                        c0[0] == 0.0f && c1[0] == 1.0f && N == 1.0f;
  IEHandOut(new InterpolationFunction(key, function,
                                      identity ? ASAtomFromString("Identity") : ASAtomNull),
            out);
}

namespace {

// The first k - 1 numbers of Bounds.
void ReadBounds(CosObj dict, ASInt32 k, const float* domain, float* bounds) {
  const CosObj array = Entry(dict, "Bounds");
  ASInt32 extra = 0;
  if (CosObjGetType(array) == CosArray) extra = CosArrayLength(array) - (k - 1);
  // Also taken when Bounds is missing, not an array or too short; ReadNumbers then raises.
  if (extra <= 0) {
    ReadNumbers(array, k - 1, bounds);
    return;
  }
  // Some producers write k bounds, the last repeating the domain's end: the bounds at or past
  // the domain's end select no function, so they are dropped (and reported) rather than the
  // function refused.
  for (ASInt32 i = 0; i < k - 1; ++i) bounds[i] = Number(CosArrayGet(array, i));
  // With two parts and Domain [0 1], Bounds [0.5 1] keeps 0.5 and drops 1, while [0.5 0.8] raises,
  // because 0.8 lies inside the domain.
  for (ASInt32 i = k - 1; i < k - 1 + extra; ++i)
    if (Number(CosArrayGet(array, i)) < domain[1]) ASRaise(kIEErrBadFunction);
  if (!ASExternalWarningWanted(kIPWarningKind)) return;
  IPWarningRecord record{1, kIEErrBadFunction, "Extra Bounds of a stitching function ignored."};
  const bool indirect = CosObjIsIndirect(dict);
  void* document = nullptr;
  // A failure to find the document is swallowed: the warning then goes out with a null document,
  // and the function is still built.
  ASCatchToCode([&] { document = CosDocGetClientData(CosObjGetDoc(dict)); });
  ASExternalWarningDispatch(kIPWarningKind, kIPWarningSubkind, document,
                            indirect ? CosObjGetID(dict) : 0,
                            indirect ? CosObjGetGeneration(dict) : 0, &record);
}

}  // namespace

void StitchingFunctionBuild(CosObj dict, ASInt32 m, const float* domain, ASInt32 n,
                            const float* range, const CacheKey& key, Resource<Function>& out) {
  if (m != 1) ASRaise(kIEErrBadFunction);
  const CosObj functions = Entry(dict, "Functions");
  const CosType kind = CosObjGetType(functions);
  // A lone dictionary or stream in place of the array counts as one part.
  ASInt32 k = 1;
  if (kind == CosArray)
    k = CosArrayLength(functions);
  else if (kind != CosDict && kind != CosStream)
    ASRaise(kIEErrBadFunction);
  if (k <= 0) ASRaise(kIEErrBadFunction);
  CTesselContainerRef list;
  list.InitNewGrafonFunctionList();
  if (list.Empty()) ASRaise(kIEErrBadFunction);
  auto add = TesselSlot<TesselErr (*)(TesselContainer, TesselContainer)>(
      list.Procs(), GrafonFunctionListSlot::AddFunction);
  if (!add) ASRaise(kIEErrBadFunction);
  // Range fixes the output count if present; otherwise the first part does, and each later part
  // must match it. Without Range, a part with three outputs followed by one with a single output
  // raises.
  ASInt32 outputs = n;
  for (ASInt32 i = 0; i < k; ++i) {
    // Each part is released once the list holds its graphics-manager function.
    const Resource<Function> part(kind == CosArray ? CosArrayGet(functions, i) : functions);
    Function* f = Function::Of(part);
    if (!f) ASRaise(kIEErrBadFunction);
    const FunctionShape shape = ShapeOf(f->grafonFunction);
    if (shape.dimIn != 1) ASRaise(kIEErrBadFunction);
    if (outputs == 0) outputs = shape.dimOut;
    if (shape.dimOut != outputs) ASRaise(kIEErrBadFunction);
    if (TesselErr error = add(list.Get(), f->grafonFunction.Get())) {
      TesselErrorNote(error);
      ASRaise(kIEErrBadFunction);
    }
  }
  if (outputs <= 0) ASRaise(kIEErrBadFunction);
  dynamicArray<float> bounds(static_cast<uint64_t>(k - 1)), encode(2 * static_cast<uint64_t>(k));
  ReadBounds(dict, k, domain, bounds.data);
  // Bounds may repeat but not fall, starting from the domain's start: over [0 1], 0.3 0.3 0.8
  // passes and 0.5 0.3 raises.
  for (ASInt32 i = 0; i < k - 1; ++i) {
    const float lower = i == 0 ? domain[0] : bounds[static_cast<ASUns32>(i - 1)];
    if (bounds[static_cast<ASUns32>(i)] < lower) ASRaise(kIEErrBadFunction);
  }
  // As the bounds do not fall, checking the last against the domain's end covers them all. With
  // one part there are none, and k - 2 would index before the array.
  if (k > 1 && bounds[static_cast<ASUns32>(k - 2)] > domain[1]) ASRaise(kIEErrBadFunction);
  // Encode holds one pair for each part, so three parts need exactly six numbers.
  ReadNumbers(Entry(dict, "Encode"), 2 * k, encode.data);
  const GrafonStitchParams params = {list.Get(), bounds.data, encode.data};
  CTesselContainerRef function;
  function.InitNewGrafonStitchFunction(1, domain, outputs, range, &params);
  if (function.Empty()) ASRaise(kIEErrBadFunction);
  IEHandOut(new StitchingFunction(key, function, ASAtomNull), out);
}

// Looks only at the shape, not at the values the function yields. A null handle or a function
// without a range fails, even if its outputs would stay within (0, 1).
bool IsUnitTransferFunction(const Resource<Function>& handle) {
  const Function* f = Function::Of(handle);
  if (!f) return false;
  const FunctionShape shape = ShapeOf(f->grafonFunction);
  return shape.dimIn == 1 && shape.dimOut == 1 && IsUnitPair(shape.domain) &&
         IsUnitPair(shape.range);
}

// The object is read from the key, so the other arguments go unused. If the build raises,
// IETakeBuilt is not reached and no resource is returned.
CachedRes* ResourceKind<Function>::Build(CosObj, const CacheKey& key, const IPMachine*) {
  Resource<Function> built;
  FunctionBuild(key, built);
  return IETakeBuilt(built);
}
