// Special colour spaces: Indexed and duotone, Separation, DeviceN with its colorant and process
// resources, and Pattern.
#include "imaging/resources/ie_special_cs.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cos/cos_streams.h"
#include "document/pd_spots.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/colour/colour_state.h"
#include "frame/grafon/grafon_slots.h"
#include "imaging/resources/ie_calc_function.h"
#include "imaging/resources/ie_gstate.h"

namespace {

// Bounds the fixed arrays below that hold one item per component or colorant, so counts are
// checked against it before those arrays are filled.
constexpr ASInt32 kMaxNames = 32;

ASAtom Atom(const char* text) { return ASAtomFromString(text); }

// A match makes the Separation and DeviceN builders refresh the CMYK colour settings before they
// build the alternate.
bool IsProcessName(ASAtom name) {
  return name == Atom("Cyan") || name == Atom("Magenta") || name == Atom("Yellow") ||
         name == Atom("Black");
}

// The handle takes its own reference and the one from creation is then released, which leaves out
// as the sole owner. Without the release the object would never be freed.
template <class T, class... Args>
void Emit(Resource<ColorSpace>& out, Args&&... args) {
  T* made = new T(std::forward<Args>(args)...);
  out = Resource<ColorSpace>(made);
  made->Release();
}

// Answers -1 when the function, its graphics-manager object, the procedure table or the slot is
// missing. Builders compare the result with an expected count, so one test rejects both a wrong
// dimension and an absent function before they dereference it.
ASInt32 FunctionDim(const Resource<Function>& function, uint32_t slot) {
  const Function* f = Function::Of(function);
  if (!f || f->grafonFunction.Empty() || !f->grafonFunction.Procs()) return -1;
  auto get = TesselSlot<GrafonGetIntProc>(f->grafonFunction.Procs(), slot);
  return get ? get(f->grafonFunction.Get()) : -1;
}

// The alternate of a Separation or DeviceN space: built, with a graphics-manager space, of a
// family that is not itself special.
Resource<ColorSpace> AlternateOf(CosObj obj) {
  Resource<ColorSpace> alternate = IEColorSpaceOf(obj);
  const ColorSpace* alt = ColorSpace::Of(alternate);
  // Later code uses the alternate's graphics-manager space without testing it again, so a space
  // that has none is refused here.
  if (!alt || alt->grafonSpace.Empty()) ASRaise(kASErrNoMemory);
  const ASAtom family = alt->GetFamily();
  if (family == Atom("Indexed") || family == Atom("Pattern") || family == Atom("Separation") ||
      family == Atom("DeviceN"))
    ASRaise(kIEErrInvalidColorSpace);
  if (family == Atom("DeviceCMYK")) IEColorSettingsRefreshCMYK();
  return alternate;
}

// A graphics-manager dictionary naming the colorants, each under its index: how this graphics
// manager learns a DeviceN space's names.
GrafonDictionaryRef NamesDictionary(const std::vector<const char*>& names) {
  // With the names Orange and Green the dictionary maps Orange to 0 and Green to 1. Names are the
  // keys, so two equal names would share one entry and the first index would be lost;
  // DeviceNCSBuild therefore makes its names distinct beforehand.
  GrafonDictionaryRef dictionary = GrafonDictionaryRef::NewEmpty();
  if (dictionary.Empty()) return dictionary;
  auto set =
      TesselSlot<DorvelDictionarySetProc>(dictionary.SetProcs(), DorvelDictionaryMethod::Set);
  for (size_t i = 0; i < names.size(); ++i) {
    const TesselAtom key = TesselStringAtomNew(names[i]);
    TesselErr error = key && set ? set(dictionary.Get(), key, static_cast<intptr_t>(i)) : nullptr;
    // The atom is deleted before the error is looked at, so both the failing and the normal path
    // release it.
    TesselStringAtomDelete(key);
    if (error) {
      TesselErrorNote(error);
      return GrafonDictionaryRef();
    }
  }
  return dictionary;
}

void NewDeviceNSpace(CTesselContainerRef& out, const std::vector<const char*>& names,
                     const CTesselContainerRef& alternate, const CTesselContainerRef& tint) {
  // A dictionary that could not be made leaves out empty, so callers need only one test, for an
  // empty space, to catch either failure.
  const GrafonDictionaryRef dictionary = NamesDictionary(names);
  if (dictionary.Empty()) return out.Release();
  out.InitNewGrafonDeviceNColorSpace(0, alternate.Get(), tint.Get(), dictionary.Get(), false);
}

// Reads at most count decoded bytes of the stream.
ASInt32 ReadDecoded(CosObj stream, ASUns8* buffer, ASInt32 count) {
  // One read may return less than was asked for, so reading goes on until the buffer is full or a
  // read brings nothing. A result below count means that the data ended early, and the caller
  // decides whether that is an error.
  ASIOStm in = CosStreamOpenIOStm(stream, kCosOpenDecoded);
  ASInt32 total = 0;
  while (total < count) {
    const ASInt32 got = in->Read(buffer + total, count - total)->lastCount;
    if (got <= 0) break;
    total += got;
  }
  return total;
}

// Maps lo to hi linearly onto 0 to 255 with rounding. In a range of -100 to 100 the value 0 gives
// 100 * 255 / 200 + 0.5 = 128. The two tests clamp values outside the range and also keep the
// division from being reached when lo equals hi.
ASUns8 ToByte(float value, float lo, float hi) {
  if (value <= lo) return 0;
  if (value >= hi) return 255;
  return static_cast<ASUns8>((value - lo) * 255.0f / (hi - lo) + 0.5f);
}

}  // namespace

// ---- Classes ----

IndexedCS::IndexedCS(const CacheKey& k, const CTesselContainerRef& space,
                     const Resource<ColorSpace>& b, ASInt32 high)
    : ColorSpace(k, space), base(b), hival(high) {}

ASAtom IndexedCS::GetFamily() const { return Atom("Indexed"); }

// The single component is an index, so its range ends at the highest index and not at 1: a table
// of 16 entries gives 0 to 15.
ASInt32 IndexedCS::GetComponentRanges(float* pairs) const {
  pairs[0] = 0.0f;
  pairs[1] = static_cast<float>(hival);
  return 1;
}

// Besides the ordinary Indexed space it carries two more with the same indices: one whose table is
// already converted to the alternate space, and one whose table leaves out the None colorants.
DuotoneCS::DuotoneCS(const CacheKey& k, const CTesselContainerRef& space,
                     const Resource<ColorSpace>& b, ASInt32 high,
                     const CTesselContainerRef& alternate, const CTesselContainerRef& reduced)
    : IndexedCS(k, space, b, high), overAlternate(alternate), overReduced(reduced) {}

// The PostScript writer behind the base slot tells a duotone from other Indexed spaces.
void DuotoneCS::EmitPSDefinition(TesselContainer port) { ColorSpace::EmitPSDefinition(port); }

SeparationCS::SeparationCS(const CacheKey& k, const CTesselContainerRef& space,
                           const Resource<ColorSpace>& alt, const Resource<Function>& tint)
    : ColorSpace(k, space), alternate(alt), tintTransform(tint) {}

ASAtom SeparationCS::GetFamily() const { return Atom("Separation"); }

// The component count is asked of the finished graphics-manager space, so that space must exist
// before this constructor runs.
DeviceNCS::DeviceNCS(const CacheKey& k, const CTesselContainerRef& space,
                     const Resource<ColorSpace>& alt, const Resource<Function>& tint,
                     const Resource<DeviceNColorants>& names,
                     const Resource<DeviceNComponents>& process, bool channel)
    : ColorSpace(k, space),
      alternate(alt),
      tintTransform(tint),
      colorants(names),
      components(process),
      nChannel(channel ? 1 : 0),
      componentCount(GrafonColorSpaceNumComponents(space)) {}

ASAtom DeviceNCS::GetFamily() const { return Atom("DeviceN"); }

// A Pattern space has no graphics-manager space of its own, so code that needs one must turn this
// family away first, as AlternateOf and IndexedCSBuild do.
PatternCS::PatternCS(const CacheKey& k, const Resource<ColorSpace>& base)
    : ColorSpace(k, CTesselContainerRef()), underlying(base) {}

ASAtom PatternCS::GetFamily() const { return Atom("Pattern"); }

// Returns a borrowed pointer that lives as long as this resource holds the space, or null for a
// name that is not listed.
ColorSpace* DeviceNColorants::Find(const char* name) const {
  const ASAtom atom = Atom(name);
  for (ASInt32 i = 0; i < count; ++i)
    if (names[i] == atom) return ColorSpace::Of(spaces[i]);
  return nullptr;
}

// The clamp keeps the copy within the fixed name array whatever n is, and the slots past count
// stay zero.
DeviceNComponents::DeviceNComponents(const CacheKey& k, const Resource<ColorSpace>& space,
                                     ASInt32 n, const ASAtom* atoms)
    : CachedRes(k), count(std::clamp(n, 0, kMaxNames)), processSpace(space), names{} {
  std::copy(atoms, atoms + count, names);
}

// The index is the component's position in the process space; -1 means that the name is not a
// process component.
ASInt32 DeviceNComponents::IndexOf(ASAtom name) const {
  for (ASInt32 i = 0; i < count; ++i)
    if (names[i] == name) return i;
  return -1;
}

// ---- Indexed ----

bool DeviceNHasNoneColorant(const Resource<ColorSpace>& deviceN) {
  // The cast yields null for any other family, and a missing tint function gives a count of -1, so
  // the loop does not run; both cases answer false.
  const auto* space = dynamic_cast<const DeviceNCS*>(ColorSpace::Of(deviceN));
  if (!space) return false;
  const ASInt32 n = FunctionDim(space->tintTransform, GrafonFunctionSlot::GetDimIn);
  for (ASInt32 i = 0; i < n; ++i) {
    const char* name = space->grafonSpace.ColorSpaceGetColorantName(i);
    if (name && std::strcmp(name, "None") == 0) return true;
  }
  return false;
}

// Checks the array, reads the lookup table into memory in full and makes the Indexed space from
// it. A DeviceN base with a None colorant goes on to DuotoneCSBuild, which adds two further
// versions of the table.
void IndexedCSBuild(const CacheKey& key, Resource<ColorSpace>& out) {
  const CosObj array = key.obj;
  if (CosArrayLength(array) != 4) ASRaise(kIEErrWrongOperandType);
  const CosObj high = CosArrayGet(array, 2);
  const CosObj lookup = CosArrayGet(array, 3);
  const bool isStream = CosObjGetType(lookup) == CosStream;
  if (CosObjGetType(high) != CosInteger || !CosNumberFitsInteger(high))
    ASRaise(kIEErrWrongOperandType);
  ASInt32 hival = CosIntegerValue(high);
  // A stream may give 256, one more than a byte can index. It passes only for now: it survives if
  // the data turns out to be exactly one entry short, which lowers it to 255.
  if (hival < 0 || hival > (isStream ? 256 : 255)) ASRaise(kIEErrWrongOperandType);

  Resource<ColorSpace> base = IEColorSpaceOf(CosArrayGet(array, 1));
  const ColorSpace* baseSpace = ColorSpace::Of(base);
  if (!baseSpace) ASRaise(kIEErrInvalidColorSpace);
  const ASAtom family = baseSpace->GetFamily();
  // The table's entries must be plain colours of the base, which neither an index nor a pattern
  // can supply.
  if (family == Atom("Indexed") || family == Atom("Pattern")) ASRaise(kIEErrInvalidColorSpace);
  const ASInt32 n = baseSpace->NumComponents();
  if (n < 1 || n > kMaxNames) ASRaise(kIEErrInvalidColorSpace);
  // At most 32 components times 257 entries: no overflow.
  const ASInt32 size = n * (hival + 1);
  std::vector<ASUns8> table(static_cast<size_t>(size));
  if (CosObjGetType(lookup) == CosString) {
    ASInt32 length = 0;
    const char* bytes = CosStringValue(lookup, &length);
    // A string that is too short raises, while extra bytes after the last entry are ignored.
    if (length < size) ASRaise(kIEErrColorSpaceEnd);
    std::memcpy(table.data(), bytes, static_cast<size_t>(size));
  } else if (isStream) {
    const ASInt32 got = ReadDecoded(lookup, table.data(), size);
    // Data exactly one entry short means that the dictionary gave the number of entries instead of
    // the highest index. With 3 components and 256, size is 771; if 768 bytes arrive, the highest
    // index becomes 255. At index 0 no entry would remain, so that case falls through to the
    // error.
    if (got == size - n && hival > 0) {
      --hival;
    } else if (got < size) {
      // Reached when more than one entry, or part of one, is missing.
      ASRaise(kIEErrColorSpaceEnd);
    } else if (hival == 256) {
      // All 257 entries were present, so the last one could not be addressed by a byte index.
      ASRaise(kIEErrWrongOperandType);
    }
  } else {
    ASRaise(kIEErrWrongOperandType);
  }

  // The graphics manager takes the highest index and copies the table.
  CTesselContainerRef indexed;
  // Uses the highest index as corrected above; the zeroed entry left at the end of the table after
  // a correction is then outside the range.
  indexed.InitNewGrafonColorSpaceFrom(baseSpace->grafonSpace, table.data(), hival, n, 0);
  if (indexed.Empty()) ASRaise(kIEErrInvalidColorSpace);
  if (family == Atom("DeviceN") && DeviceNHasNoneColorant(base))
    return DuotoneCSBuild(array, key, base, hival, table.data(), indexed, out);
  Emit<IndexedCS>(out, key, indexed, base, hival);
}

// Expects hival + 1 entries of n bytes in lookup, with n the number of colorants of the base. The
// finished Indexed space is passed in and stored unchanged; only the two extra spaces are made
// here.
void DuotoneCSBuild(CosObj, const CacheKey& key, const Resource<ColorSpace>& base, ASInt32 hival,
                    const ASUns8* lookup, const CTesselContainerRef& indexed,
                    Resource<ColorSpace>& out) {
  const auto* deviceN = dynamic_cast<const DeviceNCS*>(ColorSpace::Of(base));
  const ColorSpace* alternate = deviceN ? ColorSpace::Of(deviceN->alternate) : nullptr;
  const Function* tint = deviceN ? Function::Of(deviceN->tintTransform) : nullptr;
  if (!alternate || !tint) ASRaise(kIEErrInvalidColorSpace);
  // Holds a low and high pair for each component of the alternate, used at the end to scale the
  // tint results to bytes.
  float ranges[2 * kIEMaxColorComponents];
  const ASInt32 m = alternate->GetComponentRanges(ranges);
  const ASInt32 n = FunctionDim(deviceN->tintTransform, GrafonFunctionSlot::GetDimIn);
  if (n < 1 || n > kMaxNames || m < 1) ASRaise(kIEErrInvalidColorSpace);

  std::vector<const char*> kept;
  bool keep[kMaxNames] = {};
  // Marks the colorants that survive. Black, None and Orange give true, false, true and two kept
  // names. A colorant without a name counts as kept and is entered as an empty string.
  for (ASInt32 i = 0; i < n; ++i) {
    const char* name = deviceN->grafonSpace.ColorSpaceGetColorantName(i);
    keep[i] = !name || std::strcmp(name, "None") != 0;
    if (keep[i]) kept.push_back(name ? name : "");
  }
  const ASInt32 k = static_cast<ASInt32>(kept.size());
  // With nothing but None colorants there is no reduced space to make.
  if (k < 1) ASRaise(kIEErrInvalidColorSpace);

  // A gray space and a function that answers its first input stand for the kept colorants.
  CTesselContainerRef gray;
  gray.InitNewGrafonBaseColorSpace(kIEFamilyGray, false, true, false, false, true);
  // Every input ranges from 0 to 1. The vector starts as zeros, so only the upper bound of each
  // pair has to be written.
  std::vector<float> domain(static_cast<size_t>(2 * k));
  for (ASInt32 i = 0; i < k; ++i) domain[2 * i + 1] = 1.0f;
  const float unit[2] = {0.0f, 1.0f};
  // The program removes k - 1 values from the stack, which leaves the first input as the result:
  // inputs a, b, c need two pops to leave a. With one colorant the program is empty, yet the
  // vector keeps one element so that its data pointer is still valid.
  std::vector<CalculatorElement> pops(static_cast<size_t>(std::max(k - 1, 1)));
  for (CalculatorElement& element : pops) {
    element.kind = 4;
    element.value.op = kCalcPop;
  }
  const CalculatorProcedure program = {k - 1, pops.data()};
  CTesselContainerRef first;
  first.InitNewGrafonPCFunction(k, domain.data(), 1, unit, &program);
  if (first.Empty()) ASRaise(kIEErrBadFunction);
  CTesselContainerRef reducedSpace;
  // Only the names matter here: the reduced table stores amounts of the kept colorants, and this
  // space says which colorants they are.
  NewDeviceNSpace(reducedSpace, kept, gray, first);
  if (reducedSpace.Empty()) ASRaise(kIEErrInvalidColorSpace);

  auto apply = TesselSlot<GrafonFunctionApplyFunctionProc>(tint->grafonFunction.Procs(),
                                                           GrafonFunctionSlot::ApplyFunction);
  if (!apply) ASRaise(kIEErrInvalidColorSpace);
  // Widened before adding so that the table sizes are computed in size_t.
  const size_t entries = static_cast<size_t>(hival) + 1;
  std::vector<ASUns8> reduced(entries * static_cast<size_t>(k));
  std::vector<ASUns8> converted(entries * static_cast<size_t>(m));
  for (size_t e = 0; e < entries; ++e) {
    const ASUns8* bytes = lookup + e * static_cast<size_t>(n);
    float in[kMaxNames] = {};
    float result[kIEMaxColorComponents] = {};
    // The write position in the reduced table. It starts at this entry's first byte and moves on
    // once for each kept colorant, so it ends exactly where the next entry begins.
    size_t at = e * static_cast<size_t>(k);
    for (ASInt32 i = 0; i < n; ++i) {
      // With None in the middle, the bytes 10, 200, 30 are stored as 10, 30.
      if (keep[i]) reduced[at++] = bytes[i];
      // The tint transform still takes all n inputs, None included, because it was written for the
      // full colorant list. A byte of 51 becomes 0.2.
      in[i] = bytes[i] / 255.0f;
    }
    if (TesselErr error = apply(tint->grafonFunction.Get(), in, result)) {
      TesselErrorNote(error);
      ASRaise(kIEErrInvalidColorSpace);
    }
    // Scaling by each component's own range lets alternates whose values do not run from 0 to 1
    // use the full byte range as well.
    for (ASInt32 j = 0; j < m; ++j)
      converted[e * static_cast<size_t>(m) + static_cast<size_t>(j)] =
          ToByte(result[j], ranges[2 * j], ranges[2 * j + 1]);
  }
  CTesselContainerRef overReduced, overAlternate;
  // Both spaces get the same highest index as the original, so one index picks the matching entry
  // in all three tables.
  overReduced.InitNewGrafonColorSpaceFrom(reducedSpace, reduced.data(), hival, k, 0);
  overAlternate.InitNewGrafonColorSpaceFrom(alternate->grafonSpace, converted.data(), hival, m, 0);
  if (overReduced.Empty() || overAlternate.Empty()) ASRaise(kIEErrInvalidColorSpace);
  Emit<DuotoneCS>(out, key, indexed, base, hival, overAlternate, overReduced);
}

// ---- Separation and DeviceN ----

void SeparationCSBuild(const CacheKey& key, Resource<ColorSpace>& out) {
  // The array holds the family name, the colorant, the alternate and the tint transform, in that
  // order, and none of them may be left out.
  const CosObj array = key.obj;
  if (CosArrayLength(array) != 4) ASRaise(kIEErrArrayLength);
  const CosObj nameObj = CosArrayGet(array, 1);
  if (CosObjGetType(nameObj) != CosName) ASRaise(kIEErrWrongOperandType);
  const ASAtom name = CosNameValue(nameObj);
  // Done before the alternate is built, so that the alternate is made under the refreshed
  // settings.
  if (IsProcessName(name)) IEColorSettingsRefreshCMYK();
  const Resource<ColorSpace> alternate = AlternateOf(CosArrayGet(array, 2));
  const ColorSpace* alt = ColorSpace::Of(alternate);
  const Resource<Function> tint(CosArrayGet(array, 3));
  // One input for the single colorant and one output for each component of the alternate. A
  // function that could not be made reports -1 inputs and raises here, so the dereference below
  // always has an object.
  if (FunctionDim(tint, GrafonFunctionSlot::GetDimIn) != 1 ||
      FunctionDim(tint, GrafonFunctionSlot::GetDimOut) != alt->NumComponents())
    ASRaise(kIEErrWrongOperandType);
  CTesselContainerRef space;
  space.NewGrafonColorSpace(ASAtomGetString(name), alt->grafonSpace,
                            Function::Of(tint)->grafonFunction, true, false, 0.0f);
  if (space.Empty()) ASRaise(kIEErrInvalidColorSpace);
  Emit<SeparationCS>(out, key, space, alternate, tint);
}

// Reads names, alternate and tint transform as a Separation does, then the optional attributes,
// and finally makes the names distinct before the graphics manager sees them. The resource is
// created last, so an error on the way leaves out untouched.
void DeviceNCSBuild(const CacheKey& key, Resource<ColorSpace>& out) {
  const CosObj array = key.obj;
  const ASInt32 length = CosArrayLength(array);
  if (length != 4 && length != 5) ASRaise(kIEErrArrayLength);
  const CosObj namesObj = CosArrayGet(array, 1);
  if (CosObjGetType(namesObj) != CosArray) ASRaise(kIEErrWrongOperandType);
  const ASInt32 count = CosArrayLength(namesObj);
  if (count == 0) ASRaise(kIEErrArrayLength);
  // Checked before any name is read. An empty list has its own error above, as a length fault.
  if (count > kMaxNames) ASRaise(kIEErrTooManyComponents);
  std::vector<ASAtom> names;
  std::vector<const char*> texts;
  for (ASInt32 i = 0; i < count; ++i) {
    const CosObj name = CosArrayGet(namesObj, i);
    if (CosObjGetType(name) != CosName) ASRaise(kIEErrWrongOperandType);
    names.push_back(CosNameValue(name));
    // The text is borrowed from the atom, and the two vectors stay parallel: entry i of both
    // belongs to colorant i.
    texts.push_back(ASAtomGetString(names.back()));
    if (IsProcessName(names.back())) IEColorSettingsRefreshCMYK();
  }
  const Resource<ColorSpace> alternate = AlternateOf(CosArrayGet(array, 2));
  const ColorSpace* alt = ColorSpace::Of(alternate);
  const Resource<Function> tint(CosArrayGet(array, 3));
  // The tint transform needs one input per colorant, None included, so three names call for three
  // inputs even if one of them is None.
  if (FunctionDim(tint, GrafonFunctionSlot::GetDimIn) != count ||
      FunctionDim(tint, GrafonFunctionSlot::GetDimOut) != alt->NumComponents())
    ASRaise(kIEErrWrongOperandType);

  Resource<DeviceNColorants> colorants;
  Resource<DeviceNComponents> components;
  bool nChannel = false;
  if (length == 5) {
    const CosObj attributes = CosArrayGet(array, 4);
    // A fifth element that is not a dictionary is ignored, and the space is built as if it had
    // four.
    if (CosObjGetType(attributes) == CosDict) {
      const CosObj colorantsObj = CosDictGet(attributes, Atom("Colorants"));
      if (CosObjGetType(colorantsObj) != CosNull)
        colorants = Resource<DeviceNColorants>(colorantsObj);
      const CosObj subtype = CosDictGet(attributes, Atom("Subtype"));
      nChannel = CosObjGetType(subtype) == CosName && CosNameValue(subtype) == Atom("NChannel");
      const CosObj process = CosDictGet(attributes, Atom("Process"));
      if (CosObjGetType(process) != CosNull) components = Resource<DeviceNComponents>(process);
      // Mixing hints in an NChannel space are accepted only together with a Colorants entry;
      // without one the whole space is refused.
      if (nChannel && CosDictKnown(attributes, Atom("MixingHints")) && !colorants)
        ASRaise(kIEErrInvalidColorSpace);
    }
  }

  const DeviceNColorants* colorantList = DeviceNColorants::Of(colorants);
  CTesselContainerRef list;
  auto add = [&](const CTesselContainerRef& member) {
    if (list.Empty()) list.InitNewGrafonColorSpaceList(0);
    if (list.Empty() || !list.Procs()) ASRaise(kIEErrInvalidColorSpace);
    using AddProc = TesselErr (*)(TesselContainer list, TesselContainer space);
    auto addSpace = TesselSlot<AddProc>(list.Procs(), GrafonColorSpaceListSlot::AddColorSpace);
    if (!addSpace) ASRaise(kIEErrInvalidColorSpace);
    if (TesselErr error = addSpace(list.Get(), member.Get())) {
      TesselErrorNote(error);
      ASRaise(kIEErrInvalidColorSpace);
    }
  };
  // NChannel attributes only describe the colorants (process components, spot spaces); the space
  // paints and converts through its alternate and tint transform like any DeviceN space, as
  // other readers do, so a name the attributes do not describe, or a set of process names the
  // output cannot take as they are, still prints.
  if (!nChannel && colorantList) {
    for (ASInt32 i = 0; i < colorantList->count; ++i)
      if (!IsProcessName(colorantList->names[static_cast<size_t>(i)]))
        add(ColorSpace::Of(colorantList->spaces[static_cast<size_t>(i)])->grafonSpace);
  }

  // A colorant named twice (invalid, yet written) cannot be told apart by name; the repeat goes
  // to the graphics manager under a name of its own, and the print port, seeing the repeat in
  // the array, paints the space through its alternate as other readers do.
  std::vector<std::string> unique;
  // Three colorants called Spot become Spot, Spot 2 and Spot 3. The search runs over the names
  // already given out, so Spot, Spot 2, Spot ends in Spot 3. None is exempt and may repeat
  // unchanged, since code elsewhere recognises it by its exact text.
  for (ASInt32 i = 0; i < count; ++i) {
    std::string name = texts[static_cast<size_t>(i)];
    for (int copy = 2; name != "None" && std::count(unique.begin(), unique.end(), name); ++copy)
      name = std::string(texts[static_cast<size_t>(i)]) + " " + std::to_string(copy);
    unique.push_back(name);
  }
  // The pointers are taken only once the list is complete: adding a string can move the earlier
  // ones and invalidate their text. The list must also stay alive until the space has been made
  // from these pointers.
  for (ASInt32 i = 0; i < count; ++i)
    texts[static_cast<size_t>(i)] = unique[static_cast<size_t>(i)].c_str();
  CTesselContainerRef space;
  NewDeviceNSpace(space, texts, alt->grafonSpace, Function::Of(tint)->grafonFunction);
  if (space.Empty()) ASRaise(kIEErrInvalidColorSpace);
  // The resource keeps the alternate and tint transform alive along with the optional colorant and
  // process resources, whose handles are empty when the attributes do not name them.
  Emit<DeviceNCS>(out, key, space, alternate, tint, colorants, components, nChannel);
}

// Builds a list of Separation spaces keyed by colorant name. Something other than a dictionary
// leaves out empty without raising, so the caller sees an absent list.
void DeviceNColorantsBuild(const CacheKey& key, Resource<DeviceNColorants>& out) {
  const CosObj dict = key.obj;
  if (CosObjGetType(dict) != CosDict) return;
  struct Entry {
    ASAtom name;
    Resource<ColorSpace> space;
  };
  // The enumeration only gathers keys and values. Spaces are built afterwards, so an error while
  // building one is not raised from within the callback.
  std::vector<std::pair<ASAtom, CosObj>> entries;
  CosObjEnum(
      dict,
      [](CosObj k, CosObj value, void* data) -> ASBool {
        static_cast<std::vector<std::pair<ASAtom, CosObj>>*>(data)->emplace_back(CosNameValue(k),
                                                                                 value);
        return true;
      },
      &entries);
  std::vector<Entry> built;
  for (const auto& [name, value] : entries) {
    // An entry with a null value counts as absent.
    if (CosObjGetType(value) == CosNull) continue;
    Resource<ColorSpace> space = IEColorSpaceOf(value);
    const ColorSpace* separation = ColorSpace::Of(space);
    const char* colorant =
        separation ? separation->grafonSpace.ColorSpaceGetColorantName(0) : nullptr;
    // Each value must be a Separation whose own colorant matches its key: under the key Orange, a
    // Separation for Green raises. The null tests come first because the later ones dereference
    // both pointers.
    if (!separation || separation->GetFamily() != Atom("Separation") || !colorant ||
        std::strcmp(colorant, ASAtomGetString(name)) != 0)
      ASRaise(kIEErrWrongOperandType);
    built.push_back({name, space});
  }
  // Created only after every entry has passed, so a bad entry cannot leave a half-filled resource
  // behind. The holder then takes over the reference from creation.
  auto* made = new DeviceNColorants(key);
  Resource<DeviceNColorants> held(made);
  made->Release();
  for (Entry& entry : built) {
    // Names and spaces are filled in step, because lookups find a position in one and use it in
    // the other.
    made->names.push_back(entry.name);
    made->spaces.push_back(entry.space);
  }
  made->count = static_cast<ASInt32>(built.size());
  out = held;
}

// A null object means no process description and leaves out empty. Unlike the colorant list, any
// other type that is not a dictionary raises.
void DeviceNComponentsBuild(const CacheKey& key, Resource<DeviceNComponents>& out) {
  const CosObj dict = key.obj;
  if (CosObjGetType(dict) == CosNull) return;
  if (CosObjGetType(dict) != CosDict) ASRaise(kIEErrInvalidColorSpace);
  Resource<ColorSpace> space = IEColorSpaceOf(CosDictGet(dict, Atom("ColorSpace")));
  const ColorSpace* process = ColorSpace::Of(space);
  const ASInt32 family = process ? process->GrafonFamily() : -1;
  // Limits process colours to the base families from gray to Lab, so a special space such as
  // another DeviceN is refused.
  if (family < kIEFamilyGray || family > kIEFamilyLab) ASRaise(kIEErrInvalidColorSpace);
  const CosObj componentsObj = CosDictGet(dict, Atom("Components"));
  if (CosObjGetType(componentsObj) != CosArray) ASRaise(kIEErrInvalidColorSpace);
  const ASInt32 count = CosArrayLength(componentsObj);
  if (count < 1) ASRaise(kIEErrArrayLength);
  // There must be one name per component of the process space, four for a CMYK one. The upper
  // limit is tested before the loop because the names go into a fixed array.
  if (count != process->NumComponents() || count > kMaxNames) ASRaise(kIEErrInvalidColorSpace);
  ASAtom names[kMaxNames];
  for (ASInt32 i = 0; i < count; ++i) {
    const CosObj name = CosArrayGet(componentsObj, i);
    if (CosObjGetType(name) != CosName) ASRaise(kIEErrInvalidColorSpace);
    // Order matters: the position of a name here is the component index that IndexOf later
    // reports.
    names[i] = CosNameValue(name);
  }
  auto* made = new DeviceNComponents(key, space, count, names);
  out = Resource<DeviceNComponents>(made);
  made->Release();
}

// ---- Pattern ----

void PatternCSBuild(const CacheKey& key, Resource<ColorSpace>& out) {
  // A bare name or an array of one element gives a Pattern space with no underlying space. An
  // array of two takes its second element as the underlying space, and other lengths raise.
  const CosObj obj = key.obj;
  Resource<ColorSpace> underlying;
  if (CosObjGetType(obj) == CosArray) {
    const ASInt32 length = CosArrayLength(obj);
    if (length == 2)
      underlying = IEColorSpaceOf(CosArrayGet(obj, 1));
    else if (length != 1)
      ASRaise(kIEErrWrongOperandType);
  } else if (CosObjGetType(obj) != CosName) {
    ASRaise(kIEErrWrongOperandType);
  }
  Emit<PatternCS>(out, key, underlying);
}

// ---- Resource kinds ----

namespace {

// The local handle gives up its reference when the function returns, so one more is added for the
// caller, who then owns it. A builder that left its output empty yields null, which is how absent
// colorants or process entries are reported.
template <class T, class Builder>
CachedRes* HandOver(const CacheKey& key, Builder build) {
  Resource<T> built;
  build(key, built);
  CachedRes* res = built.get();
  if (res) res->AddRef();
  return res;
}

}  // namespace

CachedRes* ResourceKind<PatternCS>::Build(CosObj, const CacheKey& key, const IPMachine*) {
  // Instantiated for the base class because PatternCSBuild hands its result out through a
  // ColorSpace handle.
  return HandOver<ColorSpace>(key, PatternCSBuild);
}

CachedRes* ResourceKind<DeviceNColorants>::Build(CosObj, const CacheKey& key, const IPMachine*) {
  return HandOver<DeviceNColorants>(key, DeviceNColorantsBuild);
}

CachedRes* ResourceKind<DeviceNComponents>::Build(CosObj, const CacheKey& key, const IPMachine*) {
  return HandOver<DeviceNComponents>(key, DeviceNComponentsBuild);
}
