// Spot colours of a page: the collector's Separation and DeviceN steps, reference following and
// the page query.
#include "document/pd_spots.h"

#include <atomic>
#include <cstring>

#include "document/pd_page_resources_private.h"
#include "frame/colour/colour_state.h"
#include "frame/grafon/grafon_slots.h"
#include "frame/grafon/grafon_tables.h"
#include "support/core/as_memory.h"

namespace {

// Walks a page's resources and builds a list of its spot colours, each as a new colour space with
// a single colourant. Separation spaces and the colourants of DeviceN spaces go into two lists,
// which are merged by name at the end. The colour spaces come from a procedure that must be set
// beforehand; without it no spots are collected. A reference to another page is followed by a
// nested collector, whose finds are merged into its parent's.
constexpr ASInt32 kMaxTintComponents = 32;
constexpr ASInt32 kSamples = 256;

std::atomic<PDColorSpaceResourceProc> gColorSpaceResource{nullptr};

const char* NameText(CosObj name) {
  return CosObjGetType(name) == CosName ? ASAtomGetString(CosNameValue(name)) : nullptr;
}

bool ListHas(const PDSpotList& list, const char* name) {
  for (ASInt32 i = 0; i < list.count; ++i) {
    // Comparing the first colourant is enough, because the spaces put into these lists are made
    // with one name.
    const char* held = list.spaces[i].ColorSpaceGetColorantName(0);
    if (held && std::strcmp(held, name) == 0) return true;
  }
  return false;
}

// An empty space, or one that arrives when the list is full, is dropped without an error.
void Append(PDSpotList& list, const CTesselContainerRef& space) {
  if (list.count < kPDSpotListMax && !space.Empty()) list.spaces[list.count++] = space;
}

// Appends each entry of from whose colourant to lacks, while to has room.
void MergeInto(PDSpotList& to, const PDSpotList& from) {
  for (ASInt32 i = 0; i < from.count && to.count < kPDSpotListMax; ++i) {
    const char* name = from.spaces[i].ColorSpaceGetColorantName(0);
    if (name && !ListHas(to, name)) Append(to, from.spaces[i]);
  }
}

int32_t FamilyOf(const CTesselContainerRef& space) {
  // A space that cannot tell its family gives -1, which AlternateFor rejects unless the space has
  // a profile.
  auto family = TesselSlot<GrafonGetIntProc>(space.Procs(), GrafonColorSpaceSlot::GetFamily);
  return family ? family(space.Get()) : -1;
}

// The alternate a new Separation space is made over: the base space when it has a profile, else
// the default profile of its family, else the built-in space of that family.
CTesselContainerRef AlternateFor(const CTesselContainerRef& base) {
  CTesselContainerRef profile;
  base.ColorSpaceGetProfile(profile);
  if (!profile.Empty()) return base;
  const int32_t family = FamilyOf(base);
  // Families 0, 1 and 2 are gray, RGB and CMYK; a base without a profile in another family has no
  // default to fall back on.
  if (family < 0 || family > 2) ASRaise(kPDErrSpotAlternate);
  HuekoProfileForColorSpace(CoreGetColorSettings(), profile, family);
  return profile.Empty() ? PDSpotBuiltInColorSpace(family) : profile;
}

// A table block of the tint transform's samples, freed on every way out.
struct SampleTable {
  ASUns8* bytes = nullptr;
  SampleTable() = default;
  SampleTable(const SampleTable&) = delete;
  SampleTable& operator=(const SampleTable&) = delete;
  ~SampleTable() { ASFree(bytes); }
};

// Maps a value within its range to a byte, cutting off the fraction: 0.5 in the range 0 to 1 gives
// 127. The two tests also cover a range with lo equal to hi, so the division is never by zero.
ASUns8 SampleByte(float value, float lo, float hi) {
  if (value <= lo) return 0;
  if (value >= hi) return 255;
  return static_cast<ASUns8>(255.0f * (value - lo) / (hi - lo));
}

}  // namespace

// "All" and "None" are not inks of their own, so they are left out together with the four process
// colours. A null name is not a process name.
bool PDSpotIsProcessName(const char* name) {
  if (!name) return false;
  for (const char* process : {"Cyan", "Magenta", "Yellow", "Black", "All", "None"})
    if (std::strcmp(name, process) == 0) return true;
  return false;
}

void PDSpotsSetColorSpaceResourceProc(PDColorSpaceResourceProc proc) { gColorSpaceResource = proc; }

void HuekoProfileForColorSpace(const ColorSettingsPtr& settings, CTesselContainerRef& out,
                               ASInt32 family) {
  // Released first, so an empty result tells the caller that no profile was found.
  out.Release();
  if (family < 0 || family > 2 || !settings.get()) return;
  settings->WorkingColorSpace(family).ColorSpaceGetProfile(out);
}

CTesselContainerRef PDSpotBuiltInColorSpace(ASInt32 family) {
  switch (family) {
    case 0:
      return CoreGetD65GrayColorSpace();
    case 1:
      return CoreGetD65ColorSpace();
    case 2:
      return CoreGetD65CMYKColorSpace();
    default:
      return CTesselContainerRef();
  }
}

// ---- SpotCollector ----

SpotCollector::SpotCollector(ASUns32 bits, ASUns32) : ResourceEnumerator(bits) {}

SpotCollector::SpotCollector(const RefXObjFollower* parentFollower, ASInt32 page,
                             ASFileSys fileSys, ASPathName path)
    : ResourceEnumerator(0u), RefXObjFollower(parentFollower, page, fileSys, path) {}

// Spaces that are not collected go on to the base class: a process colour such as Separation
// Black, a DeviceN space of subtype NChannel, or a space whose list is already full.
void SpotCollector::OnColorSpace(CosObj key, CosObj space) {
  if (CosObjGetType(space) == CosArray) {
    const CosObj family = CosArrayGet(space, 0);
    if (PDResNameIs(family, "Separation") && separations.count < kPDSpotListMax &&
        !PDSpotIsProcessName(NameText(CosArrayGet(space, 1)))) {
      CollectSeparation(key, space);
      return;
    }
    if (PDResNameIs(family, "DeviceN") && deviceN.count < kPDSpotListMax) {
      const CosObj attributes = CosArrayGet(space, 4);
      if (!PDResNameIs(PDResGet(attributes, "Subtype"), "NChannel")) {
        CollectDeviceN(key, space);
        return;
      }
    }
  }
  CosResourceEnumerator::OnColorSpace(key, space);
}

void SpotCollector::CollectSeparation(CosObj, CosObj space) {
  PDColorSpaceResourceProc resource = gColorSpaceResource;
  if (!resource) return;
  CTesselContainerRef held;
  resource(space, held);
  CTesselContainerRef bound;
  // The space is bound first, because the name, base and tint transform are all read through it.
  bound.InitGrafonColorSpace(held.Get());
  const char* name = bound.ColorSpaceGetColorantName(0);
  if (!name || ListHas(separations, name)) return;
  CTesselContainerRef base, tint, made;
  bound.ColorSpaceGetBaseCs(base);
  // This may raise when the base has no usable family, which ends the whole query.
  const CTesselContainerRef alternate = AlternateFor(base);
  bound.ColorSpaceGetTintTransform(tint);
  made.NewGrafonColorSpace(name, alternate, tint, true, false, 0.0f);
  Append(separations, made);
  // The Separation list is the one returned, so once it is full the resource walk can stop.
  if (separations.count >= kPDSpotListMax) stop = 1;
}

// Splits one DeviceN space into single spots. The tint transform takes all colourants together, so
// each spot gets a table sampled along its own input.
void SpotCollector::CollectDeviceN(CosObj key, CosObj space) {
  PDColorSpaceResourceProc resource = gColorSpaceResource;
  if (resource) {
    CTesselContainerRef held;
    resource(space, held);
    CTesselContainerRef bound, base, tint;
    bound.InitGrafonColorSpace(held.Get());
    bound.ColorSpaceGetBaseCs(base);
    bound.ColorSpaceGetTintTransform(tint);
    if (!bound.Empty() && !tint.Empty()) {
      const CTesselContainerRef alternate = AlternateFor(base);
      TesselProcs fn = tint.Procs();
      auto dimIn = TesselSlot<GrafonGetIntProc>(fn, GrafonFunctionSlot::GetDimIn);
      auto dimOut = TesselSlot<GrafonGetIntProc>(fn, GrafonFunctionSlot::GetDimOut);
      auto getDomain = TesselSlot<const float* (*)(TesselContainer)>(fn, GrafonFunctionSlot::GetDomain);
      auto getRange = TesselSlot<const float* (*)(TesselContainer)>(fn, GrafonFunctionSlot::GetRange);
      auto apply =
          TesselSlot<GrafonFunctionApplyFunctionProc>(fn, GrafonFunctionSlot::ApplyFunction);
      const int32_t m = dimIn ? dimIn(tint.Get()) : 0;
      const int32_t n = dimOut ? dimOut(tint.Get()) : 0;
      // The fixed arrays for inputs, outputs and ranges hold 32 components, so a transform outside
      // these bounds yields no spots.
      if (apply && m >= 1 && m <= kMaxTintComponents && n >= 1 && n <= kMaxTintComponents) {
        const float* domain = getDomain ? getDomain(tint.Get()) : nullptr;
        const float* rangeIn = getRange ? getRange(tint.Get()) : nullptr;
        float range[2 * kMaxTintComponents];
        for (int32_t j = 0; j < n; ++j) {
          // Without a range from the function, each output is taken to run from 0 to 1.
          range[2 * j] = rangeIn ? rangeIn[2 * j] : 0.0f;
          range[2 * j + 1] = rangeIn ? rangeIn[2 * j + 1] : 1.0f;
        }
        const CosObj names = CosArrayGet(space, 1);
        const ASInt32 count = CosObjGetType(names) == CosArray ? CosArrayLength(names) : 0;
        // The index counts names and function inputs alike, so it must stay below both the number
        // of names and m.
        for (ASInt32 i = 0; i < count && i < m && deviceN.count < kPDSpotListMax; ++i) {
          if (PDSpotIsProcessName(NameText(CosArrayGet(names, i)))) continue;
          const char* name = bound.ColorSpaceGetColorantName(i);
          if (!name) break;
          // Skipped before sampling, so a colourant found earlier does not cost another 256 calls
          // of the transform.
          if (ListHas(deviceN, name)) continue;
          const float lo = domain ? domain[2 * i] : 0.0f;
          const float hi = domain ? domain[2 * i + 1] : 1.0f;
          // 256 samples of n outputs: at most 8 KiB, checked before the allocation.
          const uint64_t tableSize = uint64_t{kSamples} * static_cast<uint64_t>(n);
          if (tableSize > uint64_t{kSamples} * kMaxTintComponents) ASRaise(kASErrNoMemory);
          SampleTable table;
          table.bytes = static_cast<ASUns8*>(ASMalloc(static_cast<ASSize>(tableSize)));
          if (!table.bytes) ASRaise(kASErrNoMemory);
          // The inputs start at zero for each colourant and only input i changes, so the table
          // shows this ink with the others absent.
          float in[kMaxTintComponents] = {};
          float out[kMaxTintComponents] = {};
          for (int32_t k = 0; k < kSamples; ++k) {
            // Divided by 255, not 256, so the last sample lands on hi. With a domain of 0 to 1, k
            // = 51 gives 0.2.
            in[i] = lo + (hi - lo) * static_cast<float>(k) / 255.0f;
            if (TesselErr error = apply(tint.Get(), in, out)) {
              TesselErrorNote(error);
              // A failed sample counts as all outputs zero, so one bad point does not lose the
              // spot.
              std::memset(out, 0, sizeof out);
            }
            // The outputs of one sample lie side by side: with n = 4, sample 10 and output 2 go to
            // byte 42.
            for (int32_t j = 0; j < n; ++j)
              table.bytes[k * n + j] = SampleByte(out[j], range[2 * j], range[2 * j + 1]);
          }
          const float sampleDomain[2] = {lo, hi};
          const int32_t size[1] = {kSamples};
          CTesselContainerRef source, sampled, made;
          source.NewGrafonDataSource(table.bytes, static_cast<size_t>(tableSize));
          // One input, n outputs and 8 bits a sample. The range is the one used to make the bytes,
          // so reading the table turns them back into the same values.
          sampled.NewGrafonFunction(1, sampleDomain, n, range, size, 8, source);
          if (sampled.Empty()) continue;
          made.NewGrafonColorSpace(name, alternate, sampled, true, false, 0.0f);
          Append(deviceN, made);
        }
      }
    }
  }
  // Unlike a Separation space, a DeviceN space also goes on to the base class after it has been
  // collected.
  CosResourceEnumerator::OnColorSpace(key, space);
}

void SpotCollector::OnForm(CosObj form) {
  // A form handled as a reference is not walked as ordinary content as well.
  if (!HandledAsRef(*this, form)) ResourceEnumerator::OnForm(form);
}

void SpotCollector::WalkTarget(PDPage page, ASInt32 pageIndex, ASFileSys fileSys,
                               ASPathName path) {
  SpotCollector nested(this, pageIndex, fileSys, path);
  nested.EnumResources(PDPageGetResources(page));
  // The nested DeviceN finds are folded in first, so the one merge below brings both kinds to the
  // parent.
  MergeInto(nested.separations, nested.deviceN);
  MergeInto(separations, nested.separations);
}

void PDPageGetSpots(CosObj pageDict, ASUns32 bits, PDSpotList* out) {
  if (!out) ASRaise(kASErrBadParm);
  SpotCollector collector(bits, 0);
  // With bit 0 set the page itself is walked; otherwise only its Resources are, which may be
  // inherited from a parent node.
  if (bits & 1)
    collector.OnPage(pageDict);
  else
    collector.EnumResources(PDPageTreeGetInheritedAttr(pageDict, ASAtomFromString("Resources")));
  // Separation entries are already in the list, so for a name found in both kinds the Separation
  // version is kept.
  MergeInto(collector.separations, collector.deviceN);
  out->count = collector.separations.count;
  // All slots are copied, not just the counted ones, so spaces left in the caller's list from an
  // earlier query are replaced.
  for (ASInt32 i = 0; i < kPDSpotListSlots; ++i) out->spaces[i] = collector.separations.spaces[i];
}
