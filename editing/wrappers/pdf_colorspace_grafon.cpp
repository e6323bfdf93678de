// Conversion of colour spaces between PDF objects and the graphics manager.
#include "editing/wrappers/pdf_colorspace_grafon.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "editing/wrappers/pdf_client_stream.h"
#include "editing/wrappers/pdf_function_grafon.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_client.h"
#include "frame/binder/tessel_error.h"
#include "frame/binder/tessel_terminate.h"
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/grafon_tables.h"

namespace {

// Converts PDF colour-space objects into graphics-manager containers and back. ToGrafon chooses a
// branch by subtype name and FromGrafon by these family numbers; both call themselves again for a
// base or alternate space, one guarded by the chain of objects in progress, the other by a depth
// count. Calibrated spaces travel as packed float records inside a profile, laid out alike in both
// directions. Containers are kept in counted holders with their procedure table, and an empty
// holder or empty PDF space stands for a failed conversion. The last two functions offer both
// directions to callers that deal in raw containers and Cos objects.
enum GrafonFamily : int32_t { kGray, kRGB, kCMYK, kLab, kSeparation, kDeviceN, kIndexed };

// A null atom or an atom without text matches no name, so a space without a usable subtype runs
// through all the tests in ToGrafon and ends as an empty holder.
bool Is(ASAtom atom, const char* name) {
  const char* text = atom == ASAtomNull ? nullptr : ASAtomGetString(atom);
  return text && std::strcmp(text, name) == 0;
}

// Adopts the reference of a container that was just created, so the creator's result must not be
// released again. A null container gets no table, and callers see the failure through Empty().
CTesselContainerRef HeldSpace(TesselContainer made) {
  CTesselContainerRef held;
  held.InitWithTable(made, true, made ? GetGrafonColorSpaceProcs() : nullptr);
  return held;
}

// Same ownership as HeldSpace, but with the profile table: slots are looked up by number, so a
// profile held with the colour-space table would reach the wrong procedures.
CTesselContainerRef HeldProfile(TesselContainer made) {
  CTesselContainerRef held;
  held.InitWithTable(made, true, made ? GetGrafonColorProfileProcs() : nullptr);
  return held;
}

// The calibrated families go through a profile; their spaces take no option.
CTesselContainerRef CalSpace(TesselContainer profile) {
  // The holder gives up this function's reference to the profile on return, which is after the
  // space has been created from it, and also on the early exit.
  const CTesselContainerRef held = HeldProfile(profile);
  if (held.Empty()) return CTesselContainerRef();
  return HeldSpace(GrafonNewCalColorSpace(held.Get(), false, false, false, false, false));
}

// Arrays being converted, outermost first: one met again is a space that contains itself.
using Chain = std::vector<CosObj>;

// Registers an object for as long as its conversion runs. Only enclosing spaces are on the chain,
// so two sibling spaces may share one alternate without being taken for a loop.
struct ChainEntry {
  ChainEntry(Chain& c, CosObj obj) : chain(c) {
    // Both tests come before the push: when the constructor throws, the destructor does not run,
    // and the chain must then be as it was. The size limit also stops nesting that is very deep
    // without ever repeating.
    if (chain.size() >= static_cast<size_t>(kPDFColorSpaceMaxNesting) ||
        std::find(chain.begin(), chain.end(), obj) != chain.end())
      throw PDFError(kPDFErrBadColorSpace);
    chain.push_back(obj);
  }
  // Removes the last entry without looking at it, which is right because entries are local
  // variables and end in the reverse order of their creation, also while an exception unwinds.
  ~ChainEntry() { chain.pop_back(); }
  // A copied entry would pop the chain a second time, so copying is ruled out.
  ChainEntry(const ChainEntry&) = delete;
  ChainEntry& operator=(const ChainEntry&) = delete;
  Chain& chain;
};

// Declared ahead because the Indexed, Separation and DeviceN converters call back into it for
// their base or alternate space.
CTesselContainerRef ToGrafon(const PDFColorSpace& space, Chain& chain);

// Takes no chain, since it reads only the profile stream and never descends into another colour
// space.
CTesselContainerRef ICCToGrafon(const PDFICCBasedCSpace& space) {
  // The binder owns the client stream from here on, and deletes it when it cannot take it.
  const TesselContainer stream =
      TesselNewClientPositionableStream(new PDFClientStream(space.GetProfile()));
  CTesselContainerRef held;
  held.Attach(stream, true);
  if (held.Empty()) return CTesselContainerRef();
  return CalSpace(GrafonNewICCProfileFromData(1, held.Get(), false, 0));
}

// Entered on the chain before the base is converted, so that a base leading back to this object is
// caught. Unlike the two tint-based converters, this one gives up at once when the inner space
// came out empty.
CTesselContainerRef IndexedToGrafon(const PDFIndexedCSpace& space, Chain& chain) {
  const ChainEntry entered(chain, space.GetCosObj());
  const CTesselContainerRef base = ToGrafon(space.GetBase(), chain);
  // The PDF value is the highest index, so one is added to get the count: 255 means 256 entries,
  // and with a three-component base the table takes 768 bytes.
  const auto entries = static_cast<ASInt16>(space.GetHiVal() + 1);
  const auto components = static_cast<ASInt16>(space.GetBaseNumComponents());
  if (base.Empty() || entries < 1 || components < 1) return CTesselContainerRef();
  // The product is formed in 32 bits because it can exceed a 16-bit integer; two factors of at
  // most 32767 cannot overflow it.
  const ASInt32 size = ASInt32{entries} * components;
  // Bytes a short lookup stream does not deliver read as zeros.
  std::vector<ASUns8> table(static_cast<size_t>(size), 0);
  // The stream decides how much arrives, so the copy is limited to the smaller of the read length
  // and the table size. If 700 of 768 bytes arrive, the last 68 stay zero.
  const PDFBuffer read = space.GetLookup().ReadBuffer(size);
  if (read.Data() && read.Length() > 0)
    std::memcpy(table.data(), read.Data(), static_cast<size_t>(std::min(read.Length(), size)));
  // This graphics manager takes the highest index and answers the entry count.
  return HeldSpace(
      GrafonNewIndexedColorSpace(base.Get(), table.data(), entries - 1, components, 0));
}

// An empty alternate or tint is not refused here; both are handed to the creator, and its answer
// decides whether the result is empty.
CTesselContainerRef SeparationToGrafon(const PDFSeparationCSpace& space, Chain& chain) {
  const ChainEntry entered(chain, space.GetCosObj());
  const CTesselContainerRef alternate = ToGrafon(space.GetAlternate(), chain);
  const CTesselContainerRef tint = GrafonFunctionFromPDF(space.GetTintTransform());
  const ASAtom colorant = space.GetColorant();
  const TesselAtom name =
      TesselStringAtomNew(colorant == ASAtomNull ? "" : ASAtomGetString(colorant));
  // Leaving here needs no cleanup: the alternate and the tint are released by their holders.
  if (!name) return CTesselContainerRef();
  // The name atom travels as an integer argument and has to exist during this call, so it is
  // deleted only afterwards, whether or not a space was made.
  const TesselContainer made = GrafonNewSeparation2ColorSpace(
      reinterpret_cast<intptr_t>(name), alternate.Get(), tint.Get(), false, false, 0.0f);
  TesselStringAtomDelete(name);
  return HeldSpace(made);
}

// This graphics manager learns a DeviceN space's colorants as the keys of a dictionary, each set
// to its index.
CTesselContainerRef ColorantDictionary(const std::vector<ASAtom>& colorants) {
  CTesselContainerRef dictionary;
  // The holder carries the table of the read-only dictionary interface. Set belongs to the mutable
  // one, so that table is fetched separately below.
  dictionary.InitFromVTabList(GrafonNewDictionary(), true, TesselCaches::DorvelConstDictionary);
  if (dictionary.Empty()) return dictionary;
  const TesselProcs procs = TesselCaches::DorvelDictionary.GetVTab(dictionary.Get());
  auto set = procs ? TesselSlot<DorvelDictionarySetProc>(procs, DorvelDictionaryMethod::Set)
                   : nullptr;
  if (!set) return CTesselContainerRef();
  // The position in the list becomes the value: colorants Cyan, Spot are stored as Cyan to 0 and
  // Spot to 1. The order must therefore stay that of the tint function's inputs.
  for (size_t i = 0; i < colorants.size(); ++i) {
    const TesselAtom key = TesselStringAtomNew(ASAtomGetString(colorants[i]));
    TesselErr error = key ? set(dictionary.Get(), key, static_cast<intptr_t>(i)) : nullptr;
    // The key is deleted before the error is looked at, so the failing path does not leak it.
    TesselStringAtomDelete(key);
    // One failed insertion discards the whole dictionary, which the holder releases; a partly
    // filled one would describe fewer colorants than the space has.
    if (error) {
      TesselErrorNote(error);
      return CTesselContainerRef();
    }
  }
  return dictionary;
}

// Needs at least one colorant and a complete name dictionary, while the alternate and the tint go
// to the creator unchecked, as for Separation.
CTesselContainerRef DeviceNToGrafon(const PDFDeviceNCSpace& space, Chain& chain) {
  const ChainEntry entered(chain, space.GetCosObj());
  const CTesselContainerRef alternate = ToGrafon(space.GetAlternate(), chain);
  const CTesselContainerRef tint = GrafonFunctionFromPDF(space.GetTintTransform());
  const ASInt32 count = space.GetColorantCount();
  if (count < 1) return CTesselContainerRef();
  std::vector<ASAtom> colorants(static_cast<size_t>(count), ASAtomNull);
  // The list is first sized for the announced count, then cut to the number really delivered.
  // Without the lower limit of 0, a negative answer would turn into a huge unsigned size.
  colorants.resize(static_cast<size_t>(std::max(0, space.GetColorants(colorants.data(), count))));
  const CTesselContainerRef names = ColorantDictionary(colorants);
  if (names.Empty()) return CTesselContainerRef();
  return HeldSpace(
      GrafonNewDeviceNColorSpace(0, alternate.Get(), tint.Get(), names.Get(), false));
}

// Device families are created directly, calibrated ones and ICC through a profile, and the
// remaining three recurse with the chain. A new family needs a branch here and one in FromGrafon
// to survive a round trip.
CTesselContainerRef ToGrafon(const PDFColorSpace& space, Chain& chain) {
  const ASAtom family = space.GetSubtype();
  const auto base = [](int32_t f) {
    // Device families set only the second option.
    return HeldSpace(GrafonNewBaseColorSpace(f, false, true, false, false, false));
  };
  if (Is(family, "DeviceGray")) return base(kGray);
  if (Is(family, "DeviceRGB")) return base(kRGB);
  if (Is(family, "DeviceCMYK")) return base(kCMYK);
  if (Is(family, "CalGray")) {
    const PDFCalGrayCSpace cal(space);
    // Seven floats: white point at 0 to 2, black point at 3 to 5, gamma at 6. FromGrafon reads the
    // same positions back.
    float record[7] = {};
    cal.GetWhitePoint(record);
    cal.GetBlackPoint(record + 3, nullptr);
    record[6] = cal.GetGamma(nullptr);
    return CalSpace(GrafonNewGrayProfile(record, 0, false, 0));
  }
  if (Is(family, "CalRGB")) {
    const PDFCalRGBCSpace cal(space);
    // Eighteen floats: white point at 0, black point at 3, the nine matrix values at 6 and the
    // three gammas at 15. The matrix comes before the gammas, and swapping them would still
    // compile.
    float record[18] = {};
    cal.GetWhitePoint(record);
    cal.GetBlackPoint(record + 3, nullptr);
    cal.GetMatrix(record + 6, nullptr);
    cal.GetGamma(record + 15, nullptr);
    return CalSpace(GrafonNewRGBProfile(record, 0, false, 0));
  }
  if (Is(family, "Lab")) {
    const PDFLabCSpace lab(space);
    // Ten floats: white point at 0, black point at 3 and, from 6 on, the minimum and maximum of a
    // and then of b.
    float record[10] = {};
    lab.GetWhitePoint(record);
    lab.GetBlackPoint(record + 3, nullptr);
    lab.GetRange(record + 6, nullptr);
    return CalSpace(GrafonNewLabProfile(record, 0, false, 0));
  }
  if (Is(family, "ICCBased")) return ICCToGrafon(PDFICCBasedCSpace(space));
  if (Is(family, "Indexed")) return IndexedToGrafon(PDFIndexedCSpace(space), chain);
  if (Is(family, "Separation")) return SeparationToGrafon(PDFSeparationCSpace(space), chain);
  if (Is(family, "DeviceN")) return DeviceNToGrafon(PDFDeviceNCSpace(space), chain);
  return CTesselContainerRef();
}

// ---- From the graphics manager ----

template <class Proc>
Proc Member(const CTesselContainerRef& held, uint32_t slot) {
  // Gives null for a holder without a table, so callers test the result before calling through it.
  return held.Procs() ? TesselSlot<Proc>(held.Procs(), slot) : nullptr;
}

// Zero is also the answer when the procedure is missing. For counts this works as "none": the
// DeviceN loop does not run, and the indexed conversion returns an empty space.
int32_t SpaceInt(const CTesselContainerRef& space, uint32_t slot) {
  auto get = Member<GrafonGetIntProc>(space, slot);
  return get ? get(space.Get()) : 0;
}

// A part the space keeps (borrowed by the graphics manager), held with a reference of its own.
CTesselContainerRef SpacePart(const CTesselContainerRef& space, uint32_t slot, TesselProcs table) {
  // The holder stays empty when the procedure is missing, when the space keeps no such part or
  // when no table was given. FromGrafon relies on this to tell a device space from one with a
  // profile.
  CTesselContainerRef part;
  auto get = Member<GrafonGetObjectProc>(space, slot);
  const TesselContainer object = get ? get(space.Get()) : nullptr;
  if (object && table) part.InitWithTable(object, false, table);
  return part;
}

// The depth starts at 0 and each step into a base or alternate space passes one more.
PDFColorSpace FromGrafon(const PDFDoc& doc, const CTesselContainerRef& space, ASInt32 depth);

// Copies the profile's data into a new Flate-compressed stream of the document and builds an
// ICCBased space on it. The component count comes from the colour space, not from the profile
// data.
PDFColorSpace ICCFromGrafon(const PDFDoc& doc, const CTesselContainerRef& space,
                            const CTesselContainerRef& profile) {
  auto get = Member<GrafonColorProfileGetICCProfileDataProc>(
      profile, GrafonColorProfileSlot::GetICCProfileData);
  void* data = nullptr;
  int32_t size = 0;
  if (!get) return PDFColorSpace();
  if (TesselErr error = get(profile.Get(), &data, &size)) {
    TesselErrorNote(error);
    return PDFColorSpace();
  }
  // Frees the profile block on every exit from here on, including the size test below and an
  // exception while the stream is made. Being declared before the stream, it also outlives it.
  struct Freed {
    ~Freed() { TesselMemFree(block); }
    void* block;
  } freed{data};
  if (!data || size < 1) return PDFColorSpace();
  const PDFStream stream(doc, static_cast<const ASUns8*>(data), size, 1, PDFFlateFilter(doc));
  return PDFICCBasedCSpace(doc, SpaceInt(space, GrafonColorSpaceSlot::NumColorComponents), stream);
}

// The tint function of a separation space made without one: full colorant gives the alternate
// colours, none gives the alternate family's white.
PDFFunction BuiltTint(const PDFDoc& doc, const CTesselContainerRef& space,
                      const CTesselContainerRef& alternate) {
  // With exponent 1 the function runs in a straight line from C0 at tint 0 to C1 at tint 1. For an
  // RGB alternate colour of 1, 0, 0 a tint of 0.5 gives 1, 0.5, 0.5.
  PDFExponentFunction fn(doc, PDFBoundList(PDFBound(0, 1)), 1.0f);
  const int32_t n =
      std::clamp(SpaceInt(alternate, GrafonColorSpaceSlot::NumColorComponents), 0, 32);
  // Without a component count C0 and C1 stay unwritten, and the function falls back to its default
  // single output running from 0 to 1.
  if (n < 1) return fn;
  std::vector<float> alt(static_cast<size_t>(n), 0.0f);
  auto altColors = Member<const float* (*)(TesselContainer)>(space,
                                                              GrafonColorSpaceSlot::GetAltColors);
  // The length n comes from the alternate space, so the list kept by the separation space must
  // hold at least that many floats. Without a list the colours stay zero.
  if (const float* given = altColors ? altColors(space.Get()) : nullptr)
    std::copy(given, given + n, alt.begin());
  std::vector<float> c0(static_cast<size_t>(n), 0.0f);
  std::vector<float> c1(static_cast<size_t>(n), 0.0f);
  // White differs by family: all ones for gray and RGB, and all zeros for CMYK, which c0 already
  // holds.
  switch (SpaceInt(alternate, GrafonColorSpaceSlot::GetFamily)) {
    case kGray:
    case kRGB:
      std::fill(c0.begin(), c0.end(), 1.0f);
      c1 = alt;
      break;
    case kCMYK:
      c1 = alt;
      break;
    case kLab: {
      float r[8] = {};
      auto range = Member<int32_t (*)(TesselContainer, float*)>(space, GrafonColorSpaceSlot::GetRange);
      const bool has = range && range(space.Get(), r) > 0;
      auto alpha = Member<GrafonIsProc>(space, GrafonColorSpaceSlot::HasAlpha);
      const bool withAlpha = alpha && alpha(space.Get());
      // Used when the space reports no range: lightness 0 to 100, a and b -128 to 127. The fourth
      // pair is only room for a four-pair range.
      float pairs[8] = {0, 100, -128, 127, -128, 127, 0, 0};
      ASInt32 count = 3;
      float lightness = 100;
      if (has) {
        count = withAlpha ? 4 : 3;
        std::copy(r, r + 2 * count, pairs);
        lightness = withAlpha ? r[3] : r[1];
      }
      fn.SetRange(PDFBoundList(pairs, count));
      c0[0] = lightness;
      c1 = alt;
      break;
    }
    default:
      break;
  }
  // Both ends are written with the same length n, since they must agree on the number of outputs.
  fn.SetC0(c0.data(), n);
  fn.SetC1(c1.data(), n);
  return fn;
}

// The base holder is kept in a variable because it serves twice: for the alternate space and, when
// the space has no tint transform, for BuiltTint, which needs its family and component count.
PDFColorSpace SeparationFromGrafon(const PDFDoc& doc, const CTesselContainerRef& space,
                                   ASInt32 depth) {
  auto colorant = Member<GrafonColorSpaceGetDeviceNColorantProc>(
      space, GrafonColorSpaceSlot::GetDeviceNColorant);
  const char* name = colorant ? colorant(space.Get(), 0) : nullptr;
  const CTesselContainerRef base =
      SpacePart(space, GrafonColorSpaceSlot::GetBaseCs, GetGrafonColorSpaceProcs());
  const PDFColorSpace alternate = FromGrafon(doc, base, depth + 1);
  const CTesselContainerRef tint =
      SpacePart(space, GrafonColorSpaceSlot::GetTintTransform, GetGrafonFunctionProcs());
  const PDFFunction fn =
      tint.Empty() ? BuiltTint(doc, space, base) : PDFFunctionFromGrafon(doc, tint);
  return PDFSeparationCSpace(doc, ASAtomFromString(name ? name : ""), alternate, fn);
}

PDFColorSpace DeviceNFromGrafon(const PDFDoc& doc, const CTesselContainerRef& space,
                                ASInt32 depth) {
  // Sized by the space: every colorant is kept, however many.
  const int32_t count = SpaceInt(space, GrafonColorSpaceSlot::NumColorComponents);
  auto colorant = Member<GrafonColorSpaceGetDeviceNColorantProc>(
      space, GrafonColorSpaceSlot::GetDeviceNColorant);
  std::vector<ASAtom> names;
  // A colorant without a name still gets an entry, so that the position of each name keeps
  // matching its component.
  for (int32_t i = 0; i < count; ++i) {
    const char* name = colorant ? colorant(space.Get(), i) : nullptr;
    names.push_back(ASAtomFromString(name ? name : ""));
  }
  const PDFColorSpace alternate = FromGrafon(
      doc, SpacePart(space, GrafonColorSpaceSlot::GetBaseCs, GetGrafonColorSpaceProcs()),
      depth + 1);
  // No substitute tint is built here as for Separation; whatever the function conversion gives for
  // a missing transform goes into the new space.
  const PDFFunction tint = PDFFunctionFromGrafon(
      doc, SpacePart(space, GrafonColorSpaceSlot::GetTintTransform, GetGrafonFunctionProcs()));
  return PDFDeviceNCSpace(doc, names.data(), static_cast<ASInt32>(names.size()), alternate, tint);
}

PDFColorSpace IndexedFromGrafon(const PDFDoc& doc, const CTesselContainerRef& space,
                                ASInt32 depth) {
  const PDFColorSpace base = FromGrafon(
      doc, SpacePart(space, GrafonColorSpaceSlot::GetBaseCs, GetGrafonColorSpaceProcs()),
      depth + 1);
  auto table = Member<GrafonColorSpaceGetIndexedTableProc>(space,
                                                           GrafonColorSpaceSlot::GetIndexedTable);
  const void* bytes = table ? table(space.Get()) : nullptr;
  // The graphics manager answers the number of entries, not the highest index.
  const int32_t entries = SpaceInt(space, GrafonColorSpaceSlot::GetIndexedNumEntries);
  const int32_t components = SpaceInt(space, GrafonColorSpaceSlot::GetIndexedNumComps);
  // The limits keep the byte count small, at most 4096 times 32 or 131072, before it is used to
  // read from the borrowed table. For 256 entries of three components the space gets highest index
  // 255 and 768 bytes.
  if (!bytes || entries < 1 || entries > 4096 || components < 1 || components > 32)
    return PDFColorSpace();
  return PDFIndexedCSpace(doc, base, entries - 1, static_cast<const ASUns8*>(bytes),
                          entries * components);
}

PDFColorSpace FromGrafon(const PDFDoc& doc, const CTesselContainerRef& space, ASInt32 depth) {
  if (space.Empty() || !space.Procs()) return PDFColorSpace();
  // Containers are not compared here as objects are on the chain; a space that contains itself
  // simply runs into this limit and throws.
  if (depth > kPDFColorSpaceMaxNesting) throw PDFError(kPDFErrBadColorSpace);
  const int32_t family = SpaceInt(space, GrafonColorSpaceSlot::GetFamily);
  // Relies on the order of the enum: the four families that can carry a profile must stay next to
  // each other, from kGray to kLab.
  if (family >= kGray && family <= kLab) {
    const CTesselContainerRef profile =
        SpacePart(space, GrafonColorSpaceSlot::GetProfile, GetGrafonColorProfileProcs());
    if (profile.Empty()) {
      if (family == kGray) return PDFDeviceGrayCSpace(doc);
      if (family == kRGB) return PDFDeviceRGBCSpace(doc);
      if (family == kCMYK) return PDFDeviceCMYKCSpace(doc);
      return PDFColorSpace();
    }
    auto calData =
        Member<GrafonColorProfileGetCalDataProc>(profile, GrafonColorProfileSlot::GetCalData);
    // A calibrated record is preferred when the profile has one. CMYK never asks for it, as PDF
    // has no calibrated CMYK family, and together with profiles that give no record it ends in the
    // ICC branch.
    const float* r = family == kCMYK || !calData ? nullptr : calData(profile.Get());
    if (r && family == kGray) {
      PDFCalGrayCSpace cal(doc, r);
      cal.SetBlackPoint(r + 3);
      cal.SetGamma(r[6]);
      return cal;
    }
    if (r && family == kRGB) {
      // The offsets mirror the record filled in ToGrafon, so a change to either side must be made
      // in both.
      PDFCalRGBCSpace cal(doc, r);
      cal.SetBlackPoint(r + 3);
      cal.SetGamma(r + 15);
      cal.SetMatrix(r + 6);
      return cal;
    }
    if (r && family == kLab) {
      PDFLabCSpace lab(doc, r);
      lab.SetBlackPoint(r + 3);
      lab.SetRange(r + 6);
      return lab;
    }
    PDFColorSpace icc = ICCFromGrafon(doc, space, profile);
    // An ICCBased space without a Range entry takes 0 to 1 for each component, which does not fit
    // Lab values, so the range of the space is written as well.
    if (family == kLab && icc.HasObject()) {
      float ranges[64] = {};
      auto range = Member<int32_t (*)(TesselContainer, float*)>(space, GrafonColorSpaceSlot::GetRange);
      PDFICCBasedCSpace typed(icc);
      const ASInt32 n = typed.GetN();
      // The buffer holds 32 pairs, hence the upper limit on n. Three components store six floats,
      // a minimum and a maximum each.
      if (range && n > 0 && n <= 32 && range(space.Get(), ranges) > 0)
        typed.SetRange(ranges, 2 * n);
    }
    return icc;
  }
  if (family == kSeparation) return SeparationFromGrafon(doc, space, depth);
  if (family == kDeviceN) return DeviceNFromGrafon(doc, space, depth);
  if (family == kIndexed) return IndexedFromGrafon(doc, space, depth);
  return PDFColorSpace();
}

}  // namespace

// Each conversion starts with an empty chain, so converting the same object twice in a row is not
// mistaken for a loop.
CTesselContainerRef PDFColorSpaceToGrafon(const PDFColorSpace& space) {
  Chain chain;
  return ToGrafon(space, chain);
}

PDFColorSpace PDFColorSpaceFromGrafon(const PDFDoc& doc, const CTesselContainerRef& space) {
  return FromGrafon(doc, space, 0);
}

TesselContainer NewGrafonColorSpaceFromCosObj(CosObj colorSpace) {
  // Outside the handler: a direct scalar has no document and the object layer says so.
  const PDFDoc doc(CosObjGetDoc(colorSpace));
  return PDFRaiseAtEdge([&] {
    // The holder's one reference goes to the caller: lowering it as well would leave the caller
    // an object whose count no release brings to its end.
    CTesselContainerRef held = PDFColorSpaceToGrafon(PDFColorSpace(doc, colorSpace));
    return held.Detach(false);
  });
}

// The caller keeps its own reference: the holder takes another one for the conversion and drops it
// at the end. A null container gets no table and leads to the null object.
CosObj NewCosColorSpaceFromGrafon(CosDoc doc, TesselContainer colorSpace) {
  return PDFRaiseAtEdge([&] {
    CTesselContainerRef held;
    held.InitWithTable(colorSpace, false, colorSpace ? GetGrafonColorSpaceProcs() : nullptr);
    return PDFColorSpaceFromGrafon(PDFDoc(doc), held).GetCosObj();
  });
}
