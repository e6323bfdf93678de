// Halftone resources: names, spot-function screens, per-colorant sets and threshold arrays.
#include "imaging/resources/ie_halftone.h"

#include <atomic>
#include <string>

#include "cos/cos_typed_values.h"
#include "frame/binder/tessel_client.h"
#include "frame/grafon/ip_grafon_makers.h"
#include "imaging/resources/ie_containers.h"
#include "imaging/resources/ie_form.h"
#include "imaging/resources/ie_function.h"
#include "imaging/resources/ie_stream_adaptor.h"
#include "support/core/as_errors.h"

namespace {

// Turns a halftone name, dictionary or stream into a graphics-manager halftone wrapped in a cached
// resource. The cache's build hook calls HalftoneBuild, which reads the optional name and picks a
// builder by HalftoneType. Each builder reads its entries, calls a maker on an empty container and
// finishes in HandOut, which refuses a container that stayed empty. A type 5 set builds its
// members as halftone resources of their own, so they pass through the same cache. PostScript
// output goes through a separately registered procedure table.
CosObj Entry(CosObj dict, const char* key) { return CosDictGetByString(dict, key); }

// Lets the builders take either form of halftone: a stream answers with its dictionary, and
// anything else that is not a dictionary raises.
CosObj DictOf(CosObj obj) {
  const CosType type = CosObjGetType(obj);
  if (type == CosStream) return CosStreamDict(obj);
  if (type != CosDict) InvalidHalftone();
  return obj;
}

bool IsName(CosObj obj, const char* name) {
  return CosObjGetType(obj) == CosName && CosNameValue(obj) == ASAtomFromString(name);
}

// The name as the graphics manager keeps it: interned text, which outlives every halftone of the
// thread, so the maker need not copy it.
intptr_t NameArg(const char* name) {
  // HalftoneBuild passes the text of a local string that is gone once it returns, so the address
  // handed on must be the interned one. A null name becomes 0.
  return name ? reinterpret_cast<intptr_t>(ASAtomGetString(ASAtomFromString(name))) : 0;
}

// The optional transfer function: none when absent, else a function of one input and output
// over (0, 1).
Resource<Function> TransferOf(CosObj dict) {
  const CosObj obj = Entry(dict, "TransferFunction");
  if (CosObjIsNull(obj)) return Resource<Function>();
  Resource<Function> f(obj);
  if (!IsUnitTransferFunction(f)) ASRaise(kIEErrBadFunction);
  return f;
}

// The container is borrowed, so the handle must stay alive through the maker call; the builders
// keep theirs in locals for that. An empty handle gives null, which passes on as no function.
TesselContainer GrafonOf(const Resource<Function>& f) {
  const Function* function = Function::Of(f);
  return function ? function->grafonFunction.Get() : nullptr;
}

template <class T>
void HandOut(const CacheKey& key, const CTesselContainerRef& made, Resource<Halftone>& out) {
  // A maker that fails leaves its container empty, and this is where the builders find that out.
  if (made.Empty()) InvalidHalftone();
  IEHandOut(new T(key, made), out);
}

// A member of a type 5 halftone: any halftone but another type 5.
Resource<Halftone> MemberHalftone(CosObj obj) {
  // Names are let through first because DictOf would raise on them. Refusing a nested type 5 also
  // stops a set that lists itself from recursing without end. A missing Default arrives as a null
  // object and raises in DictOf.
  if (CosObjGetType(obj) != CosName && HalftoneTypeOf(DictOf(obj)) == 5)
    ASRaise(kIEErrOperandType);
  return Resource<Halftone>(obj);
}

// Carries the list into the dictionary walk and the first error out of it; error stays 0 while all
// goes well.
struct ListFill {
  const CTesselContainerRef* list;
  ASErrorCode error;
};

// Called for each entry of a type 5 dictionary; true continues the walk and false ends it. A key
// that is not skipped is taken as a colorant's name, with its value as that colorant's halftone.
ASBool AddColorant(CosObj key, CosObj value, void* data) {
  auto* fill = static_cast<ListFill*>(data);
  if (CosObjIsNull(value)) return true;
  const ASAtom name = CosNameValue(key);
  // These keys describe the set itself. Default is among them because Type5HalftoneBuild has
  // already built it as the fallback member.
  static const char* const kSkipped[] = {"Type", "HalftoneType", "HalftoneName", "Default"};
  for (const char* skipped : kSkipped)
    if (name == ASAtomFromString(skipped)) return true;
  // The walk is the object layer's: errors stop it here and are raised after it.
  fill->error = ASCatchToCode([&] {
    const Resource<Halftone> member = MemberHalftone(value);
    GrafonHalftoneListAdd(*fill->list, GrafonHalftoneListEntry(Halftone::Of(member)->grafonHalftone,
                                                               ASAtomGetString(name)));
  });
  return fill->error == 0;
}

}  // namespace

namespace {
// Null until the emitters register. Being atomic, it can be set on one thread and read on another.
std::atomic<const IEHalftonePSProcs*> gHalftonePSProcs{nullptr};
}  // namespace

// Stores the pointer alone, so the table must stay valid for as long as halftones may be emitted.
void IESetHalftonePSProcs(const IEHalftonePSProcs* procs) { gHalftonePSProcs.store(procs); }

void Halftone::EmitPS(bool inProcedure, bool set, TesselContainer port) {
  // Loaded once, so the table that is tested is also the one that is called.
  const IEHalftonePSProcs* procs = gHalftonePSProcs.load();
  if (!procs || !procs->emit) ASRaise(kASErrGeneral);
  procs->emit(*this, inProcedure, set, port);
}

Halftone::Halftone(const CacheKey& key, const CTesselContainerRef& halftone)
    : CachedRes(key), grafonHalftone(halftone) {
  if (IEResCacheBindingEnabled()) BindContainer(grafonHalftone.Get());
}

void InvalidHalftone() { ASRaise(kIEErrInvalidHalftone); }

// Since an explicit 0 raises, an answer of 0 can be read as an absent type.
ASInt32 HalftoneTypeOf(CosObj obj) {
  const CosObj type = Entry(obj, "HalftoneType");
  return CosObjIsNull(type) ? 0 : CosIntegerValuePositive(type);
}

void HalftoneBuild(const CacheKey& key, Resource<Halftone>& out) {
  const CosObj obj = key.obj;
  if (CosObjGetType(obj) == CosName) {
    if (!IsName(obj, "Default")) InvalidHalftone();
    return NamedHalftoneBuild(key, ASAtomGetString(CosNameValue(obj)), out);
  }
  const CosObj dict = DictOf(obj);
  const CosObj nameObj = Entry(dict, "HalftoneName");
  // A HalftoneName that is not a string counts as no name at all.
  const bool named = CosObjGetType(nameObj) == CosString;
  std::string name;
  if (named) {
    ASInt32 length = 0;
    const char* bytes = CosStringValue(nameObj, &length);
    // The length comes from the string object rather than a terminator, and a null pointer becomes
    // an empty name.
    name.assign(bytes ? bytes : "", bytes ? static_cast<size_t>(length) : 0);
  }
  const char* nameText = named ? name.c_str() : nullptr;
  switch (HalftoneTypeOf(dict)) {
    case 0:
      // Without a type, the name is all there is to identify the halftone, so it is required.
      if (!named) InvalidHalftone();
      return NamedHalftoneBuild(key, nameText, out);
    case 1:
      // The builders get the original object, not dict, because the threshold types still need the
      // stream itself.
      return Type1HalftoneBuild(obj, key, nameText, out);
    case 5:
      return Type5HalftoneBuild(obj, key, nameText, out);
    case 6:
      return Type6HalftoneBuild(obj, key, nameText, out);
    case 10:
      return Type10HalftoneBuild(obj, key, nameText, out);
    case 16:
      return Type16HalftoneBuild(obj, key, nameText, out);
    default:
      ASRaise(kIEErrOperandType);
  }
}

// Makes a type 1 screen of frequency 40 and angle 60 with no spot or transfer function, so the
// graphics manager has complete values beside the name.
void NamedHalftoneBuild(const CacheKey& key, const char* name, Resource<Halftone>& out) {
  CTesselContainerRef made;
  made.InitNewGrafonHalftoneType1(40.0f, 60.0f, nullptr, false, nullptr, NameArg(name));
  HandOut<Type1Halftone>(key, made, out);
}

void Type1HalftoneBuild(CosObj obj, const CacheKey& key, const char* name,
                        Resource<Halftone>& out) {
  const CosObj dict = DictOf(obj);
  const float frequency = CosFloatValue(Entry(dict, "Frequency"));
  // Zero passes; negative frequencies alone are refused.
  if (frequency < 0) ASRaise(kIEErrNumberRange);
  const float angle = CosFloatValue(Entry(dict, "Angle"));
  const CosObj accurate = Entry(dict, "AccurateScreens");
  // The value is read when the key is present; an absent key means false.
  const bool accurateScreens = !CosObjIsNull(accurate) && CosBooleanValue(accurate);
  const CosObj spotObj = Entry(dict, "SpotFunction");
  Resource<Function> spot;
  if (!CosObjIsNull(spotObj)) spot = Resource<Function>(spotObj);
  const Resource<Function> transfer = TransferOf(dict);
  CTesselContainerRef made;
  made.InitNewGrafonHalftoneType1(frequency, angle, GrafonOf(spot), accurateScreens,
                                  GrafonOf(transfer), NameArg(name));
  HandOut<Type1Halftone>(key, made, out);
}

void Type5HalftoneBuild(CosObj obj, const CacheKey& key, const char* name,
                        Resource<Halftone>& out) {
  const CosObj dict = DictOf(obj);
  // Built before the list, so a set with a missing or unusable Default fails before any colorant
  // is touched.
  const Resource<Halftone> first = MemberHalftone(Entry(dict, "Default"));
  CTesselContainerRef list;
  list.InitNewGrafonHalftoneList(0, 0);
  if (list.Empty()) InvalidHalftone();
  ListFill fill{&list, 0};
  CosObjEnum(dict, &AddColorant, &fill);
  // Raised here, once the walk has returned, with the code that AddColorant stored.
  if (fill.error) ASRaise(fill.error);
  CTesselContainerRef made;
  made.InitNewGrafonHalftoneType5(Halftone::Of(first)->grafonHalftone.Get(), list.Get(),
                                  NameArg(name));
  HandOut<Type5Halftone>(key, made, out);
}

namespace {

// The threshold stream as a binder positionable stream over its decoded data.
TesselStreamRef ThresholdStream(CosObj obj) {
  // DictOf accepts a plain dictionary, so this is where a threshold halftone without data is
  // refused.
  if (CosObjGetType(obj) != CosStream) ASRaise(kIEErrOperandType);
  const Resource<Stream> stream(obj);
  TesselStreamRef wrapped;
  CosDUVStreamWrap(stream, wrapped);
  if (wrapped.Empty()) InvalidHalftone();
  return wrapped;
}

// An explicit 0 raises, so 0 in the result stands for a missing entry.
ASInt32 OptionalPositive(CosObj dict, const char* key) {
  const CosObj value = Entry(dict, key);
  return CosObjIsNull(value) ? 0 : CosIntegerValuePositive(value);
}

}  // namespace

namespace {

using TwoSizeMaker = void (CTesselContainerRef::*)(intptr_t, intptr_t, TesselContainer,
                                                   TesselContainer, intptr_t);

// Types 6 and 10: two required sizes under their keys, then the transfer function and the data.
template <class T>
void TwoSizeBuild(CosObj obj, const CacheKey& key, const char* name, const char* first,
                  const char* second, TwoSizeMaker maker, Resource<Halftone>& out) {
  // The stream is wrapped last, so a bad size or transfer function raises before any stream
  // resource is made. The maker takes the data ahead of the transfer function, the reverse of the
  // order in which they are read.
  const CosObj dict = DictOf(obj);
  const ASInt32 a = CosIntegerValuePositive(Entry(dict, first));
  const ASInt32 b = CosIntegerValuePositive(Entry(dict, second));
  const Resource<Function> transfer = TransferOf(dict);
  const TesselStreamRef data = ThresholdStream(obj);
  CTesselContainerRef made;
  (made.*maker)(a, b, data.Get(), GrafonOf(transfer), NameArg(name));
  HandOut<T>(key, made, out);
}

}  // namespace

void Type6HalftoneBuild(CosObj obj, const CacheKey& key, const char* name,
                        Resource<Halftone>& out) {
  TwoSizeBuild<Type6Halftone>(obj, key, name, "Width", "Height",
                              &CTesselContainerRef::InitNewGrafonHalftoneType6, out);
}

void Type10HalftoneBuild(CosObj obj, const CacheKey& key, const char* name,
                         Resource<Halftone>& out) {
  TwoSizeBuild<Type10Halftone>(obj, key, name, "Xsquare", "Ysquare",
                               &CTesselContainerRef::InitNewGrafonHalftoneType10, out);
}

void Type16HalftoneBuild(CosObj obj, const CacheKey& key, const char* name,
                         Resource<Halftone>& out) {
  const CosObj dict = DictOf(obj);
  const ASInt32 width = CosIntegerValuePositive(Entry(dict, "Width"));
  const ASInt32 height = CosIntegerValuePositive(Entry(dict, "Height"));
  // The second size pair is optional. Each value is read on its own and reaches the maker as 0
  // when absent.
  const ASInt32 width2 = OptionalPositive(dict, "Width2");
  const ASInt32 height2 = OptionalPositive(dict, "Height2");
  const Resource<Function> transfer = TransferOf(dict);
  const TesselStreamRef data = ThresholdStream(obj);
  CTesselContainerRef made;
  made.InitNewGrafonHalftoneType16(width, height, width2, height2, data.Get(), GrafonOf(transfer),
                                   NameArg(name));
  HandOut<Type16Halftone>(key, made, out);
}

CachedRes* ResourceKind<Halftone>::Build(CosObj, const CacheKey& key, const IPMachine*) {
  // The builders deliver through a handle, while this hook returns a pointer; IETakeBuilt bridges
  // the two.
  Resource<Halftone> built;
  HalftoneBuild(key, built);
  return IETakeBuilt(built);
}
