// The members the stand-in implements: creators that remember their arguments, queries answered
// from them, raster ports with an erase count, flattener settings and tiles, virtual images over
// client objects, and dictionaries.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/grafon/grafon_image_port.h"
#include "platform/grafon/grafon_ports.h"
#include "platform/grafon/grafon_private.h"
#include "platform/grafon/grafon_raster.h"
#include "platform/grafon/grafon_separation.h"
#include "platform/win32/win32_bitmaps.h"

namespace grafon {
namespace {

// Port kinds (GrafonObjectInfo::kind of ports).
enum PortKind : int32_t {
  // The order of these values matters: IsRasterPort accepts the span from kImagePort (1) to
  // kCompositePort (4), so a new raster kind has to fall inside it and a non-raster kind outside
  // it, as kListPort (5) and kFlatPort (6) do.
  kImagePort = 1,
  kWindowPort,
  kBitmapPort,
  kCompositePort,
  kListPort,
  kFlatPort
};

// The component count a family starts with. Families whose real count depends on their contents
// also land on the default of 3, so their makers overwrite it afterwards: Indexed with 1, DeviceN
// with its dictionary's entry count, NChannel with the sum over its list.
int32_t ComponentsOf(int32_t family) {
  switch (family) {
    case kGray:
    case kSeparation:
      return 1;
    case kCMYK:
      return 4;
    default:
      return 3;
  }
}

// Makes the object or the hook's error; fill sets what it remembers.
template <class Fill>
TesselErr Make(TesselContainer* out, const char* member, Kind kind,
               std::initializer_list<TesselContainer> held, Fill fill) {
  // Without an output there is nowhere to put the container, so this is refused before anything is
  // made. Past this point the caller's variable is null whenever an error comes back, which lets
  // callers release or test it without looking at the error first.
  if (!out) return NewError("missing output", 3);
  *out = nullptr;
  // The hook is asked before the object exists, so a forced failure has nothing to undo. It goes
  // by the member name passed in, which is also the maker name recorded with the object and
  // compared later by MadeBy.
  if (TesselErr error = HookError(member)) return error;
  TesselContainer made = NewObject(kind, member, held);
  if (!made) return NewError("out of memory", 4);
  // The fill runs on an object that already holds its references and has its kind. It has no way
  // to report failure, so makers that can refuse their arguments do so before calling Make.
  fill(*ObjectOf(made));
  *out = made;
  return nullptr;
}

// Stores the arguments in the object's value words from word 0 up and leaves the later words as
// they were. Getters read the words back by position, so the argument order at each call is a
// contract. Pointers have to be turned into intptr_t by the caller, since static_cast will not do
// it.
template <class... V>
void Values(Object& o, V... v) {
  intptr_t list[] = {static_cast<intptr_t>(v)...};
  // There is room for ten words here; NewImage fills exactly ten, and an eleventh argument would
  // be dropped without an error.
  for (size_t i = 0; i < sizeof...(V) && i < 10; ++i) o.info.values[i] = list[i];
}

// The object behind a container if it is of the wanted kind, else null. The getters below lean on
// this to turn a foreign or mismatched container into their neutral answer (-1, 0 or null) or an
// error.
Object* Of(TesselContainer c, Kind kind) {
  Object* o = ObjectOf(c);
  return o && o->kind == kind ? o : nullptr;
}
// Ports come in two kinds, the raster, list and similar ports and the bare GState port; members
// that serve both go through here instead of Of, which matches a single kind.
Object* PortOf(TesselContainer c) {
  Object* o = ObjectOf(c);
  return o && (o->kind == Kind::Port || o->kind == Kind::GStatePort) ? o : nullptr;
}

// Profiles.
TesselErr MakeProfile(TesselContainer* out, const char* member, int32_t family, const void* params,
                      intptr_t p1, uint8_t flag, intptr_t p2) {
  // The value words become 0 the caller's parameter pointer, 1 p1 and 2 p2. The pointer is kept as
  // a plain word, while KeepCalData takes the copy of the parameters, so later readers should use
  // that copy and not follow word 0.
  return Make(out, member, Kind::Profile, {}, [&](Object& o) {
    o.info.kind = family;
    o.info.components = ComponentsOf(family);
    o.info.flags = flag;
    Values(o, reinterpret_cast<intptr_t>(params), p1, p2);
    KeepCalData(o, family, params);
  });
}
TesselErr NewRGBProfile(TesselContainer* out, const void* params, intptr_t p1, uint8_t f,
                        intptr_t p2) {
  return MakeProfile(out, "NewRGBProfile", kRGB, params, p1, f, p2);
}
TesselErr NewGrayProfile(TesselContainer* out, const void* params, intptr_t p1, uint8_t f,
                         intptr_t p2) {
  return MakeProfile(out, "NewGrayProfile", kGray, params, p1, f, p2);
}
TesselErr NewCMYKProfile(TesselContainer* out, const void* params, intptr_t p1, uint8_t f,
                         intptr_t p2) {
  return MakeProfile(out, "NewCMYKProfile", kCMYK, params, p1, f, p2);
}
TesselErr NewLabProfile(TesselContainer* out, const void* params, intptr_t p1, uint8_t f,
                        intptr_t p2) {
  // Goes through the common maker first and adds the range afterwards, because the other profile
  // makers have none. A null error means *out holds a profile, which is what makes the ObjectOf
  // below usable without a test.
  TesselErr error = MakeProfile(out, "NewLabProfile", kLab, params, p1, f, p2);
  if (!error && params) {
    const auto* lab = static_cast<const GrafonLabProfileParams*>(params);
    // Four floats are copied from the parameter record into the detail, so they outlast the
    // caller's record. Without parameters the range stays empty.
    ObjectOf(*out)->D().range.assign(lab->range, lab->range + 4);
  }
  return error;
}
TesselErr NewICCProfileFromData(TesselContainer* out, intptr_t p1, TesselContainer data, uint8_t f,
                                intptr_t p2) {
  // Nothing is read from the data here: the profile holds a reference on it and is marked
  // kICCBased. Its words are 0 p1 and 1 p2, so word 1 is not an engine profile as it is for
  // NewICCProfileV2.
  return Make(out, "NewICCProfileFromData", Kind::Profile, {data}, [&](Object& o) {
    o.info.kind = kICCBased;
    o.info.flags = f;
    Values(o, p1, p2);
  });
}
// Wraps a colour-engine profile handle. The handle goes to word 1, where ProfileGetICCProfile and
// NewCalColorSpace look for it after checking the maker's name; no reference is taken on it here.
TesselErr NewICCProfileV2(TesselContainer* out, intptr_t p1, void* engineProfile, uint8_t f,
                          intptr_t p2) {
  // The refusal is made here when there is an output to clear. With both the profile and the
  // output missing, control falls through to Make, which answers the missing-output error instead.
  if (!engineProfile && out) {
    *out = nullptr;
    return NewError("no colour-engine profile", 5);
  }
  return Make(out, "NewICCProfileV2", Kind::Profile, {}, [&](Object& o) {
    o.info.kind = kICCBased;
    o.info.flags = f;
    Values(o, p1, reinterpret_cast<intptr_t>(engineProfile), p2);
  });
}
int32_t ProfileGetFamily(TesselContainer c) {
  Object* o = Of(c, Kind::Profile);
  return o ? o->info.kind : -1;
}
int32_t ProfileGetNumComponents(TesselContainer c) {
  Object* o = Of(c, Kind::Profile);
  return o ? o->info.components : 0;
}
// The maker is compared, not the family, because NewICCProfileFromData also gives kICCBased
// profiles, and in those and in the calibrated ones word 1 is an ordinary argument that would be
// handed out as a handle.
void* ProfileGetICCProfile(TesselContainer c) {
  Object* o = Of(c, Kind::Profile);
  return o && o->info.maker && std::strcmp(o->info.maker, "NewICCProfileV2") == 0
             ? reinterpret_cast<void*>(o->info.values[1])
             : nullptr;
}

// Colour spaces.
template <class Fill>
TesselErr MakeSpace(TesselContainer* out, const char* member, int32_t family,
                    std::initializer_list<TesselContainer> held, Fill fill) {
  // The family's starting component count is set before the maker's own fill runs, so a fill may
  // replace it. Moving fill ahead of these lines would undo the counts that Indexed, DeviceN,
  // NChannel and calibrated spaces work out.
  return Make(out, member, Kind::ColorSpace, held, [&](Object& o) {
    o.info.kind = family;
    o.info.components = ComponentsOf(family);
    fill(o);
  });
}
TesselErr NewBaseColorSpace(TesselContainer* out, int32_t family, int32_t flags) {
  // Families 0 to 3 need no further data. The others are refused, since a space of them would lack
  // the alternate, base or profile its readers expect to find held.
  if (family < kGray || family > kLab) {
    if (out) *out = nullptr;
    return NewError("unknown colour family", 6);
  }
  return MakeSpace(out, "NewBaseColorSpace", family, {}, [&](Object& o) { o.info.flags = flags; });
}
// A device space that carries under-colour removal and black generation: it is of its device
// family to every reader (the PostScript port writes its colours as that family's), and only
// GetUCR and GetBG tell it from the bare family.
TesselErr NewUcrBgColorSpace(TesselContainer* out, intptr_t p1, TesselContainer ucr,
                             TesselContainer bg, int32_t flags) {
  // The range is tested on the full-width word, before narrowing to 32 bits: a value such as
  // 0x100000001 would otherwise shrink to 1 and pass for RGB. Lab is refused here, unlike in
  // NewBaseColorSpace.
  if (p1 < kGray || p1 > kCMYK) {
    if (out) *out = nullptr;
    return NewError("unknown colour family", 6);
  }
  const auto family = static_cast<int32_t>(p1);
  // The two functions sit in held slots 0 and 1. SpaceGetProfile and SpaceGetBaseCs do not mistake
  // them for a profile or a base: the first checks the kind of slot 0 and the second goes by
  // family.
  return MakeSpace(out, "NewUcrBgColorSpace", family, {ucr, bg}, [&](Object& o) {
    o.info.flags = flags;
    Values(o, p1);
  });
}
TesselErr NewCalColorSpace(TesselContainer* out, TesselContainer profile, int32_t flags) {
  // The profile decides both family and component count, so a container that is not a profile
  // cannot be accepted, not even with a default.
  Object* p = Of(profile, Kind::Profile);
  if (!p) {
    if (out) *out = nullptr;
    return NewError("calibrated colour space without a profile", 7);
  }
  // A space over an engine profile takes the profile's family.
  int32_t family = p->info.kind, components = p->info.components;
  // An engine profile's own kind is kICCBased, which says nothing of its channels, so the engine's
  // answer is wanted. Family and components are filled from the profile beforehand because the
  // result of this call is not tested.
  if (p->info.maker && std::strcmp(p->info.maker, "NewICCProfileV2") == 0)
    EngineProfileFamily(p->info.values[1], &family, &components);
  return MakeSpace(out, "NewCalColorSpace", family, {profile}, [&](Object& o) {
    o.info.flags = flags;
    // Replaces the count MakeSpace derived from the family with the profile's own.
    o.info.components = components;
  });
}
TesselErr NewSeparationColorSpace(TesselContainer* out, intptr_t p1, TesselContainer alt,
                                  intptr_t p2, uint8_t b1, uint8_t b2, float tint) {
  return MakeSpace(out, "NewSeparationColorSpace", kSeparation, {alt}, [&](Object& o) {
    // Two flags are packed into one word: b1 in bit 0 and b2 in bit 1, so b1 = 0 with b2 = 1 gives
    // 2 and both set give 3. This expects b1 to be 0 or 1, as a larger value would spill into b2's
    // bit. Other makers below pack their pairs the same way.
    o.info.flags = b1 | b2 << 1;
    o.info.reals[0] = tint;
    Values(o, p1, p2);
    // Named by a string atom as NewSeparation2ColorSpace; the alternate colours are copied.
    if (p1) o.name = TesselStringAtomAddRef(reinterpret_cast<TesselAtom>(p1));
    const Object* space = Of(alt, Kind::ColorSpace);
    // The number of floats to read comes from the alternate space, so nothing is copied when alt
    // is not a colour space. A CMYK alternate gives 4 floats; the clamp keeps the read to 32 at
    // most whatever count the space claims.
    if (const auto* colours = reinterpret_cast<const float*>(p2); colours && space)
      o.c0.assign(colours, colours + std::clamp(space->info.components, 0, 32));
  });
}
TesselErr NewSeparation2ColorSpace(TesselContainer* out, intptr_t p1, TesselContainer alt,
                                   TesselContainer fn, uint8_t b1, uint8_t b2, float tint) {
  // The tint goes through a function here, held in slot 1, where NewSeparationColorSpace has an
  // array of alternate colours. Slot 0 is the alternate in both, which is what SpaceGetBaseCs
  // relies on.
  return MakeSpace(out, "NewSeparation2ColorSpace", kSeparation, {alt, fn}, [&](Object& o) {
    o.info.flags = b1 | b2 << 1;
    o.info.reals[0] = tint;
    Values(o, p1);
    // The space takes its own reference on the name atom, so the caller may drop its reference
    // once the space is made.
    o.name = TesselStringAtomAddRef(reinterpret_cast<TesselAtom>(p1));
  });
}
TesselErr NewSeparation3ColorSpace(TesselContainer* out, TesselContainer alt, intptr_t p1,
                                   uint8_t b) {
  return MakeSpace(out, "NewSeparation3ColorSpace", kSeparation, {alt}, [&](Object& o) {
    o.info.flags = b;
    Values(o, p1);
  });
}
TesselErr NewDeviceNColorSpace(TesselContainer* out, intptr_t p1, TesselContainer alt,
                               TesselContainer fn, TesselContainer attributes, uint8_t b) {
  return MakeSpace(out, "NewDeviceNColorSpace", kDeviceN, {alt, fn, attributes}, [&](Object& o) {
    o.info.flags = b;
    Values(o, p1);
    // The component count is the number of dictionary entries, one per colourant: five names give
    // 5 components. It is taken once, so names set in the dictionary afterwards do not change it.
    // With no dictionary, or an empty one, the count stays at the starting 3.
    if (Object* names = Of(attributes, Kind::Dictionary); names && names->entryCount > 0)
      o.info.components = names->entryCount;
  });
}
TesselErr NewNChannelColorSpace(TesselContainer* out, TesselContainer list, uint8_t b) {
  return MakeSpace(out, "NewNChannelColorSpace", kNChannel, {list}, [&](Object& o) {
    o.info.flags = b;
    // One component per member's component.
    if (Object* l = Of(list, Kind::List)) {
      // The starting count of 3 has to be cleared before summing. Two Separation members and a
      // CMYK one then give 1 + 1 + 4 = 6, and an empty list gives 0. The sum is made once, so
      // members added to the list later are not counted.
      o.info.components = 0;
      for (TesselContainer member : l->D().members)
        if (Object* m = Of(member, Kind::ColorSpace)) o.info.components += m->info.components;
    }
  });
}
TesselErr NewIndexedColorSpace(TesselContainer* out, TesselContainer base, const void* lookup,
                               int32_t high, int32_t bytesPerEntry, int32_t flags) {
  // The highest index must fit an 8-bit sample, hence 0 to 255. Checking it here also bounds the
  // table size computed below and the entry count answered by SpaceGetIndexedNumEntries.
  if (!Of(base, Kind::ColorSpace) || !lookup || high < 0 || high > 255) {
    if (out) *out = nullptr;
    return NewError("bad indexed colour space", 8);
  }
  return MakeSpace(out, "NewIndexedColorSpace", kIndexed, {base}, [&](Object& o) {
    o.info.components = 1;
    o.info.flags = flags;
    // The table is copied: the caller's buffer may not outlive the space.
    const auto* bytes = static_cast<const uint8_t*>(lookup);
    // The copy covers high + 1 entries, because high is an index and not a count: high 255 with 4
    // bytes per entry copies 256 * 4 = 1024 bytes. An entry size outside 1 to 32 leaves the copy
    // empty, and SpaceGetIndexedTable then answers the maker's pointer from word 0.
    if (bytesPerEntry > 0 && bytesPerEntry <= 32)
      o.D().samples.assign(bytes, bytes + static_cast<size_t>(high + 1) * bytesPerEntry);
    // Word 1 must stay the highest index and word 0 the lookup pointer, as the two Indexed getters
    // read them by position.
    Values(o, reinterpret_cast<intptr_t>(lookup), high, bytesPerEntry);
  });
}
int32_t SpaceGetFamily(TesselContainer c) {
  Object* o = Of(c, Kind::ColorSpace);
  return o ? o->info.kind : -1;
}
int32_t SpaceNumComponents(TesselContainer c) {
  Object* o = Of(c, Kind::ColorSpace);
  return o ? o->info.components : 0;
}
// Slot 0 holds different things in different spaces: a profile, an alternate, a list or a
// function. The kind check picks out the spaces made over a profile. The answer is borrowed; no
// reference is added.
TesselContainer SpaceGetProfile(TesselContainer c) {
  Object* o = Of(c, Kind::ColorSpace);
  return o && Of(o->info.held[0], Kind::Profile) ? o->info.held[0] : nullptr;
}
TesselContainer SpaceGetBaseCs(TesselContainer c) {
  Object* o = Of(c, Kind::ColorSpace);
  if (!o) return nullptr;
  // NewIndexedColorSpace refuses a base that is not a colour space, so slot 0 needs no further
  // check here. The spot families below accept whatever alternate they are given, and are checked
  // for that reason.
  if (o->info.kind == kIndexed) return o->info.held[0];
  if (o->info.kind == kSeparation || o->info.kind == kDeviceN)
    return Of(o->info.held[0], Kind::ColorSpace) ? o->info.held[0] : nullptr;
  // Device, Lab and ICC spaces have no base. An NChannel space also ends here, since its slot 0 is
  // a list of spaces rather than one space.
  return nullptr;
}
const void* SpaceGetIndexedTable(TesselContainer c) {
  Object* o = Of(c, Kind::ColorSpace);
  if (!o || o->info.kind != kIndexed) return nullptr;
  // The pointer belongs to the space and is good while the space lives and its table is left
  // alone; the caller must not free it.
  return o->D().samples.empty() ? reinterpret_cast<const void*>(o->info.values[0])
                                : o->D().samples.data();
}
int32_t SpaceGetIndexedNumEntries(TesselContainer c) {
  Object* o = Of(c, Kind::ColorSpace);
  // Word 1 is the highest index, so one is added to get a count: a table with high 15 answers 16.
  // A space of another family answers 0.
  return o && o->info.kind == kIndexed ? static_cast<int32_t>(o->info.values[1]) + 1 : 0;
}

// Lists and data sources.
TesselErr NewList(TesselContainer* out, const char* member, intptr_t p1, intptr_t p2 = 0) {
  // A new list has no members; those are kept in the detail, one reference each. The arguments are
  // remembered as plain words and do not size or fill the list.
  return Make(out, member, Kind::List, {}, [&](Object& o) { Values(o, p1, p2); });
}
TesselErr NewColorSpaceList(TesselContainer* out, intptr_t p1) {
  return NewList(out, "NewColorSpaceList", p1);
}
TesselErr NewFunctionList(TesselContainer* out, intptr_t p1) {
  return NewList(out, "NewFunctionList", p1);
}
// A list made from an image starts with it.
TesselErr NewImageList(TesselContainer* out, intptr_t p1) {
  TesselErr error = NewList(out, "NewImageList", p1);
  // The argument is an untyped word, so it is tried as a container: if it is not an image of these
  // objects, the list simply starts empty and no error is raised.
  const auto first = reinterpret_cast<TesselContainer>(p1);
  if (!error && Of(first, Kind::Image)) {
    // The list owns one reference on each member, so it has to be taken before the image is
    // stored; the caller's own reference is untouched.
    Retain(first);
    ObjectOf(*out)->D().members.push_back(first);
  }
  return error;
}
TesselErr NewHalftoneList(TesselContainer* out, intptr_t p1, intptr_t p2) {
  return NewList(out, "NewHalftoneList", p1, p2);
}
TesselErr NewSampleFunctionDataSource(TesselContainer* out, TesselContainer stream, intptr_t p1) {
  const auto* block = reinterpret_cast<const GrafonSampleBlock*>(p1);
  return Make(out, "NewSampleFunctionDataSource", Kind::DataSource, {stream}, [&](Object& o) {
    Values(o, p1);
    // The sample bytes are copied out of the block, so neither the block nor its data has to
    // outlive the call. A source made without a block keeps only its stream and has an empty
    // table.
    if (block && block->data) {
      const auto* bytes = static_cast<const uint8_t*>(block->data);
      o.D().samples.assign(bytes, bytes + block->size);
    }
  });
}
TesselErr NewStreamMeshDataSource(TesselContainer* out, TesselContainer stream, intptr_t p1,
                                  intptr_t p2, intptr_t p3, intptr_t p4, intptr_t p5, intptr_t p6) {
  return Make(out, "NewStreamMeshDataSource", Kind::DataSource, {stream},
              [&](Object& o) {
                Values(o, p1, p2, p3, p4, p5, p6);
                KeepImageArrays(o, p2, 4, 5);
              });
}

// Functions: type, dimensions and, for stitching functions, the function list.
TesselErr MakeFunction(TesselContainer* out, const char* member, int32_t type, int32_t dimIn,
                       const float* domain, int32_t dimOut, const float* range, const void* params,
                       intptr_t p1, TesselContainer list = nullptr) {
  // At least one input is needed, while 0 outputs is let through. The upper limit of 32 is tested
  // before KeepFunctionData is given the counts together with the caller's domain and range
  // arrays.
  if (dimIn < 1 || dimIn > 32 || dimOut < 0 || dimOut > 32) {
    if (out) *out = nullptr;
    return NewError("bad function dimensions", 9);
  }
  // The one held object depends on the type: a data source for a sampled function, the function
  // list for a stitching one, nothing for the rest. It sits in slot 0, where FunctionGetStitchData
  // looks for it.
  return Make(out, member, Kind::Function, {list}, [&](Object& o) {
    o.info.kind = type;
    o.info.components = dimOut;
    // Word 0 is the input dimension that FunctionGetDimIn answers; the output dimension is in the
    // component count. Words 1 to 3 are the caller's own pointers, so the data to rely on after
    // this call is what KeepFunctionData copies below.
    Values(o, dimIn, reinterpret_cast<intptr_t>(domain), reinterpret_cast<intptr_t>(range),
           reinterpret_cast<intptr_t>(params), p1);
    KeepFunctionData(o, type, dimIn, domain, dimOut, range, params);
  });
}
TesselErr NewSampledFunction(TesselContainer* out, int32_t dimIn, const float* domain,
                             int32_t dimOut, const float* range, const void* params, intptr_t p1) {
  // The function keeps its data source, which GetSampledFunctionData answers.
  const auto* sampled = static_cast<const GrafonSampledParams*>(params);
  // Sizes come from files: a table whose bit count would wrap, or pass what a data source can
  // hold, is refused before anything indexes it.
  if (sampled && sampled->size && dimIn >= 1 && dimIn <= 32 && dimOut >= 0) {
    // The table's size in bits is bitsPerSample * dimOut * size[0] * size[1] and so on. With 8
    // bits, 3 outputs and sizes 256 by 256 that is 24 * 65536 = 1572864 bits. A negative bit depth
    // counts as 0 here, and a size below 1 counts as 1.
    uint64_t bits = static_cast<uint64_t>(std::max(sampled->bitsPerSample, 0)) *
                    static_cast<uint64_t>(dimOut);
    for (int32_t i = 0; i < dimIn; ++i) {
      const auto n = static_cast<uint64_t>(std::max(sampled->size[i], 1));
      // The limit is 0x7FFFFFFF bytes expressed in bits, tested after each factor so the product
      // is stopped early and cannot wrap round to a small number. Four inputs of 256 with 3
      // outputs at 8 bits reach 24 * 2^32 bits and are refused; three such inputs, at 24 * 2^24,
      // pass.
      if (__builtin_mul_overflow(bits, n, &bits) || bits > uint64_t{8} * 0x7FFFFFFF) {
        if (out) *out = nullptr;
        return NewError("sample table too large", 9);
      }
    }
  }
  // Dimensions outside the range checked above skip the size test, because size[i] could not be
  // read for them; MakeFunction refuses those that are out of its own bounds.
  return MakeFunction(out, "NewSampledFunction", 0, dimIn, domain, dimOut, range, params, p1,
                      sampled ? sampled->dataSource : nullptr);
}
TesselErr NewInterpFunction(TesselContainer* out, int32_t dimIn, const float* domain,
                            int32_t dimOut, const float* range, const void* params) {
  return MakeFunction(out, "NewInterpFunction", 2, dimIn, domain, dimOut, range, params, 0);
}
TesselErr NewStitchFunction(TesselContainer* out, int32_t dimIn, const float* domain,
                            int32_t dimOut, const float* range, const void* params) {
  // The list is handed over separately so that the function holds a reference on it; the rest of
  // the record is picked up by KeepFunctionData while the record still exists.
  const auto* stitch = static_cast<const GrafonStitchParams*>(params);
  return MakeFunction(out, "NewStitchFunction", 3, dimIn, domain, dimOut, range, params, 0,
                      stitch ? stitch->functions : nullptr);
}
TesselErr NewPCFunction(TesselContainer* out, int32_t dimIn, const float* domain, int32_t dimOut,
                        const float* range, const void* params) {
  return MakeFunction(out, "NewPCFunction", 4, dimIn, domain, dimOut, range, params, 0);
}
// The object keeps the PDF function type; the graphics manager numbers its types 0 sampled,
// 1 exponential, 2 stitching, 3 calculator.
int32_t FunctionGetType(TesselContainer c) {
  Object* o = Of(c, Kind::Function);
  if (!o) return -1;
  switch (o->info.kind) {
    case 0:
      return 0;
    case 2:
      return 1;
    case 3:
      return 2;
    case 4:
      return 3;
    default:
      return -1;
  }
}
int32_t FunctionGetDimIn(TesselContainer c) {
  Object* o = Of(c, Kind::Function);
  return o ? static_cast<int32_t>(o->info.values[0]) : 0;
}
int32_t FunctionGetDimOut(TesselContainer c) {
  Object* o = Of(c, Kind::Function);
  return o ? o->info.components : 0;
}
TesselErr FunctionGetStitchData(TesselContainer c, TesselContainer* list, const float** bounds,
                                const float** encode) {
  Object* o = Of(c, Kind::Function);
  // Type 3 is the stored PDF number, not the 2 that FunctionGetType answers for the same function.
  if (!o || o->info.kind != 3) return NewError("not a stitching function", 10);
  // The list is lent without a new reference and lives as long as the function holds it. Each of
  // the three outputs may be left null by a caller who does not want it.
  if (list) *list = o->info.held[0];
  // The copies kept at creation outlive the caller's arrays; without copies the pointers the maker
  // passed are answered, never read through its record, which is gone once the maker returned.
  if (bounds) *bounds = !o->D().bounds.empty() ? o->D().bounds.data() : o->D().makerBounds;
  if (encode) *encode = !o->D().encode.empty() ? o->D().encode.data() : o->D().makerEncode;
  return nullptr;
}

// Halftones.
TesselErr NewHalftoneType1(TesselContainer* out, float frequency, float angle, TesselContainer spot,
                           uint8_t b, TesselContainer transfer, intptr_t p1) {
  // Spot function and transfer function go to slots 0 and 1, frequency and angle to the first two
  // reals and the name to word 0. HalftoneGetType1 reads these same places, so the two have to
  // change together.
  return Make(out, "NewHalftoneType1", Kind::Halftone, {spot, transfer}, [&](Object& o) {
    o.info.kind = 1;
    o.info.flags = b;
    o.info.reals[0] = frequency;
    o.info.reals[1] = angle;
    Values(o, p1);
  });
}
TesselErr NewHalftoneType5(TesselContainer* out, TesselContainer first, TesselContainer list,
                           intptr_t p1) {
  return Make(out, "NewHalftoneType5", Kind::Halftone, {first, list}, [&](Object& o) {
    o.info.kind = 5;
    Values(o, p1);
  });
}
// Shared by the three threshold types. The sizes fill words from 0 up and the last argument has
// the fixed word 4, so HalftoneGetThreshold finds it in one place whether there were two sizes or
// four.
TesselErr MakeThreshold(TesselContainer* out, const char* member, int32_t type,
                        std::initializer_list<intptr_t> sizes, TesselContainer stream,
                        TesselContainer transfer, intptr_t last) {
  return Make(out, member, Kind::Halftone, {stream, transfer}, [&](Object& o) {
    o.info.kind = type;
    int32_t i = 0;
    // At most four sizes may be passed: a fifth would land in word 4 and be overwritten by the
    // line after the loop.
    for (intptr_t s : sizes) o.info.values[i++] = s;
    o.info.values[4] = last;
  });
}
TesselErr NewHalftoneType6(TesselContainer* out, intptr_t w, intptr_t h, TesselContainer stream,
                           TesselContainer transfer, intptr_t p3) {
  return MakeThreshold(out, "NewHalftoneType6", 6, {w, h}, stream, transfer, p3);
}
TesselErr NewHalftoneType10(TesselContainer* out, intptr_t w, intptr_t h, TesselContainer stream,
                            TesselContainer transfer, intptr_t p3) {
  return MakeThreshold(out, "NewHalftoneType10", 10, {w, h}, stream, transfer, p3);
}
TesselErr NewHalftoneType16(TesselContainer* out, intptr_t p1, intptr_t p2, intptr_t p3,
                            intptr_t p4, TesselContainer stream, TesselContainer transfer,
                            intptr_t p5) {
  return MakeThreshold(out, "NewHalftoneType16", 16, {p1, p2, p3, p4}, stream, transfer, p5);
}
int32_t HalftoneGetType(TesselContainer c) {
  Object* o = Of(c, Kind::Halftone);
  return o ? o->info.kind : -1;
}
// The first four outputs are written without a test and so must be given; the flag and the name
// may be null. Both functions are lent, without a reference for the caller.
TesselErr HalftoneGetType1(TesselContainer c, float* frequency, float* angle, TesselContainer* spot,
                           TesselContainer* transfer, uint8_t* accurateScreens, intptr_t* name) {
  Object* o = Of(c, Kind::Halftone);
  if (!o || o->info.kind != 1) return NewError("not a type 1 halftone", 11);
  *frequency = o->info.reals[0];
  *angle = o->info.reals[1];
  *spot = o->info.held[0];
  *transfer = o->info.held[1];
  // Whatever nonzero flag the maker passed is answered as 1.
  if (accurateScreens) *accurateScreens = static_cast<uint8_t>(o->info.flags != 0);
  if (name) *name = o->info.values[0];
  return nullptr;
}
TesselErr HalftoneGetType5(TesselContainer c, TesselContainer* first, TesselContainer* list,
                           intptr_t* name) {
  Object* o = Of(c, Kind::Halftone);
  if (!o || o->info.kind != 5) return NewError("not a type 5 halftone", 11);
  *first = o->info.held[0];
  *list = o->info.held[1];
  if (name) *name = o->info.values[0];
  return nullptr;
}
// Serves types 6, 10 and 16 through their wrappers. The wanted type must match exactly, because it
// decides how many integers are written to the caller's array.
TesselErr HalftoneGetThreshold(TesselContainer c, int32_t type, int32_t* sizes,
                               TesselContainer* stream, int32_t* values,
                               TesselContainer* transfer) {
  Object* o = Of(c, Kind::Halftone);
  if (!o || o->info.kind != type) return NewError("not a threshold halftone of that type", 11);
  // Type 16 keeps four sizes and the others two, so the caller's array needs room for 4 or 2
  // integers accordingly. The words are narrowed to 32 bits.
  for (int32_t i = 0; i < (type == 16 ? 4 : 2); ++i)
    sizes[i] = static_cast<int32_t>(o->info.values[i]);
  *stream = o->info.held[0];
  // The second output array takes two integers: the maker's last argument from word 4, then the
  // type itself.
  values[0] = static_cast<int32_t>(o->info.values[4]);
  values[1] = type;
  *transfer = o->info.held[1];
  return nullptr;
}
TesselErr HalftoneGetType6(TesselContainer c, int32_t* s, TesselContainer* st, int32_t* v,
                           TesselContainer* t) {
  return HalftoneGetThreshold(c, 6, s, st, v, t);
}
TesselErr HalftoneGetType10(TesselContainer c, int32_t* s, TesselContainer* st, int32_t* v,
                            TesselContainer* t) {
  return HalftoneGetThreshold(c, 10, s, st, v, t);
}
TesselErr HalftoneGetType16(TesselContainer c, int32_t* s, TesselContainer* st, int32_t* v,
                            TesselContainer* t) {
  return HalftoneGetThreshold(c, 16, s, st, v, t);
}

// Images.
TesselErr NewImageAlloc(TesselContainer* out, TesselContainer cs, intptr_t p1, intptr_t p2,
                        intptr_t p3, intptr_t p4, intptr_t p5, intptr_t p6, TesselContainer o2,
                        intptr_t p7) {
  // The maker is recorded as NewAlloc, the member's public name, so neither MadeBy with NewImage
  // nor OverBuffer matches such an image. Its bounds are kept in the detail's size array, not in
  // words 0 to 3 as NewImage keeps them.
  return Make(out, "NewAlloc", Kind::Image, {cs, o2}, [&](Object& o) {
    Values(o, p1, p2, p3, p4, p5, p6, p7);
    // p1 points to the bounds (four integers), p2 is the bits per component, p5 points to the
    // decode pairs (one per component of the colour space) or is null.
    if (const auto* bounds = reinterpret_cast<const int32_t*>(p1))
      o.D().size.assign(bounds, bounds + 4);
    // The decode array carries no length of its own; the space's component count supplies it. A
    // CMYK space reads 4 pairs, 8 floats, and the clamp caps the read at 32 pairs.
    const Object* space = Of(cs, Kind::ColorSpace);
    if (const auto* decode = reinterpret_cast<const float*>(p5); decode && space)
      o.D().decode.assign(decode, decode + 2 * std::clamp(space->info.components, 0, 32));
  });
}
TesselErr NewImage(TesselContainer* out, TesselContainer cs, intptr_t bounds, intptr_t p2,
                   void* buffer, intptr_t p3, intptr_t p4, intptr_t p5, intptr_t p6,
                   TesselContainer o3, intptr_t p7) {
  // The bounds are dereferenced in the fill below, so a null must be caught here. The colour space
  // is required too, unlike in NewImageAlloc.
  if (!Of(cs, Kind::ColorSpace) || !bounds) {
    if (out) *out = nullptr;
    return NewError("image without colour space or bounds", 12);
  }
  auto addRef = reinterpret_cast<TesselSharedBuffAddRefProc>(
      BinderGetProc()("TesselSharedBuffInterface", "AddRef", "TesselSharedBuffAddRefProc"));
  return Make(out, "NewImage", Kind::Image, {cs, o3}, [&](Object& o) {
    const auto* r = reinterpret_cast<const int32_t*>(bounds);
    // The four bounds take words 0 to 3, which shifts the arguments along: p2 is word 4, p3 word
    // 5, p4 word 6, p5 word 7, p6 word 8 and p7 word 9. All ten words are then in use.
    Values(o, r[0], r[1], r[2], r[3], p2, p3, p4, p5, p6, p7);
    // Words 7 and 9 are p5 and p7, the caller's decode and matte pointers. This has to come after
    // Values, since it works on the words Values has just stored, and it needs p2 as the bits per
    // pixel.
    KeepImageArrays(o, p2, 7, 9);
    o.info.flags = static_cast<int32_t>(p4);
    // The image keeps what the binder's AddRef answers as its own hold on the buffer. If no buffer
    // is passed, or the procedure could not be found, the image has a null buffer and is still
    // made.
    if (buffer && addRef) o.buffer = addRef(buffer);
  });
}
TesselErr NewImageProducer(TesselContainer* out, TesselContainer o1, TesselContainer o2,
                           intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4, intptr_t p5,
                           TesselContainer o3, intptr_t p6) {
  return Make(out, "NewImageProducer", Kind::Image, {o1, o2, o3},
              [&](Object& o) { Values(o, p1, p2, p3, p4, p5, p6); });
}
// Answers slot 0 as it stands, without checking that it is a colour space, and lends it without a
// reference.
TesselContainer ImageGetColorSpace(TesselContainer c) {
  Object* o = Of(c, Kind::Image);
  return o ? o->info.held[0] : nullptr;
}
// Lent without a new reference. Of the image makers here NewImage alone sets the buffer, so images
// from the others answer null unless something else gave them one.
TesselContainer ImageGetSharedBuffer(TesselContainer c) {
  Object* o = Of(c, Kind::Image);
  return o ? o->buffer : nullptr;
}

// Paint servers, dictionaries, OPI.
TesselErr NewConstantServer(TesselContainer* out, TesselContainer cs, intptr_t p1) {
  return Make(out, "NewConstantServer", Kind::Paint, {cs}, [&](Object& o) {
    // The paint kinds stored by these makers are what PaintGetType answers: 0 constant, 1 axial, 2
    // radial, 3 function, 4 mesh, 5 lattice, 7 soft mask, 8 image and 9 composite.
    o.info.kind = 0;
    Values(o, p1);
    // The components are copied: the caller's array need not outlive the call.
    const Object* space = Of(cs, Kind::ColorSpace);
    const auto* values = reinterpret_cast<const float*>(p1);
    // As many floats are copied as the space has components, 32 at most; with a Separation space
    // that is a single tint. Without a colour space the length is unknown, so nothing is copied.
    if (space && values) o.c0.assign(values, values + std::clamp(space->info.components, 0, 32));
  });
}
// One body for three makers that take the same arguments. Type is both the paint kind stored and,
// less one, the index into the names, so it must be 1, 2 or 3 and the names must keep that order.
template <int32_t Type>
TesselErr NewShadingServer(TesselContainer* out, TesselContainer cs, intptr_t p1,
                           TesselContainer fn, intptr_t p2, intptr_t p3, intptr_t p4, uint8_t b) {
  static const char* const names[] = {"NewAxialShadingServer", "NewRadialShadingServer",
                                      "NewFunctionShadingServer"};
  // The name picked here is also the one the failure hook is asked about, so each of the three
  // shadings can be made to fail separately.
  return Make(out, names[Type - 1], Kind::Paint, {cs, fn}, [&](Object& o) {
    o.info.kind = Type;
    o.info.flags = b;
    Values(o, p1, p2, p3, p4);
  });
}
TesselErr NewMeshShadingServer(TesselContainer* out, TesselContainer o1, intptr_t p1,
                               TesselContainer o2, intptr_t p2, TesselContainer o3, intptr_t p3,
                               intptr_t p4, uint8_t b1, uint8_t b2) {
  return Make(out, "NewMeshShadingServer", Kind::Paint, {o1, o2, o3}, [&](Object& o) {
    o.info.kind = 4;
    o.info.flags = b1 | b2 << 1;
    Values(o, p1, p2, p3, p4);
  });
}
TesselErr NewLatticeShadingServer(TesselContainer* out, TesselContainer o1, TesselContainer o2,
                                  intptr_t p1, intptr_t p2, TesselContainer o3, intptr_t p3,
                                  intptr_t p4, uint8_t b1, uint8_t b2) {
  return Make(out, "NewLatticeShadingServer", Kind::Paint, {o1, o2, o3}, [&](Object& o) {
    o.info.kind = 5;
    o.info.flags = b1 | b2 << 1;
    Values(o, p1, p2, p3, p4);
  });
}
TesselErr NewSoftMaskServer(TesselContainer* out, TesselContainer o1, intptr_t p1, intptr_t p2,
                            intptr_t p3, TesselContainer o2, intptr_t p4, TesselContainer o3) {
  return Make(out, "NewSoftMaskServer", Kind::Paint, {o1, o2, o3}, [&](Object& o) {
    o.info.kind = 7;
    Values(o, p1, p2, p3, p4);
  });
}
TesselErr NewImageServer(TesselContainer* out, TesselContainer image, intptr_t p1, intptr_t p2) {
  return Make(out, "NewImageServer", Kind::Paint, {image}, [&](Object& o) {
    o.info.kind = 8;
    Values(o, p1, p2);
    // Six floats are copied from the pointer in p1 when one is given, so they outlive the caller's
    // array. Word 1 keeps p2, which PaintGetFlags answers.
    if (const auto* m = reinterpret_cast<const float*>(p1)) o.c0.assign(m, m + 6);
  });
}
TesselErr NewCompositeServer(TesselContainer* out, TesselContainer o1, intptr_t p1) {
  return Make(out, "NewCompositeServer", Kind::Paint, {o1}, [&](Object& o) {
    o.info.kind = 9;
    Values(o, p1);
  });
}
int32_t PaintGetType(TesselContainer c) {
  Object* o = Of(c, Kind::Paint);
  return o ? o->info.kind : -1;
}
int32_t PaintGetFlags(TesselContainer c) {
  Object* o = Of(c, Kind::Paint);
  // Word 1 means flags for an image server alone; in a shading or mask server the same word is
  // some other argument, so those answer 0.
  return o && MadeBy(o, "NewImageServer") ? static_cast<int32_t>(o->info.values[1]) : 0;
}
TesselContainer PaintGetColorSpace(TesselContainer c) {
  Object* o = Of(c, Kind::Paint);
  // The check is needed because slot 0 is not a colour space in every paint: an image server holds
  // its image there.
  return o && Of(o->info.held[0], Kind::ColorSpace) ? o->info.held[0] : nullptr;
}
TesselErr NewDictionary(TesselContainer* out) {
  return Make(out, "NewDictionary", Kind::Dictionary, {}, [](Object&) {});
}
// Sets a key's value, replacing an earlier one in place so that entries keep the order in which
// their keys first came. Values are plain words: if one is a pointer or a container, the
// dictionary takes no hold on it.
TesselErr DictionarySet(TesselContainer c, TesselAtom key, intptr_t value) {
  Object* o = Of(c, Kind::Dictionary);
  if (!o || !key) return NewError("bad dictionary or key", 14);
  // Keys are compared as atoms, by address and not by text, in a walk over the entries. This comes
  // ahead of the limit test, so a full dictionary still accepts a new value for a key it has.
  for (int32_t i = 0; i < o->entryCount; ++i)
    if (o->entries[i].key == key) {
      o->entries[i].value = value;
      return nullptr;
    }
  if (o->entryCount >= kMaxDictionaryEntries) return NewError("dictionary full", 15);
  // The reference on the key is taken for a new entry only; replacing a value above takes none, so
  // there is one reference per entry. The count is raised alongside the vector because readers
  // such as NewDeviceNColorSpace go by entryCount.
  o->entries.push_back(Entry{TesselStringAtomAddRef(key), value});
  ++o->entryCount;
  return nullptr;
}
TesselErr DictionaryGet(TesselContainer c, TesselAtom key, intptr_t* value) {
  Object* o = Of(c, Kind::Dictionary);
  if (!o) return NewError("bad dictionary", 14);
  for (int32_t i = 0; i < o->entryCount; ++i)
    if (o->entries[i].key == key) {
      *value = o->entries[i].value;
      return nullptr;
    }
  // The caller's value is left untouched when the key is missing, so it must go by the error and
  // not by the value.
  return NewError("no such key", 16);
}
TesselErr NewOPI(TesselContainer* out, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4,
                 uint8_t b, intptr_t p5, intptr_t p6, intptr_t p7) {
  return Make(out, "NewOPI", Kind::OPI, {}, [&](Object& o) {
    o.info.flags = b;
    Values(o, p1, p2, p3, p4, p5, p6, p7);
  });
}
TesselErr OPIAppendTiffASCIIField(TesselContainer opi, int32_t tag, const char* text,
                                  int32_t length) {
  // The hook comes before the argument checks, so a forced failure is answered even for a bad
  // object.
  if (TesselErr error = HookError("AppendTiffASCIIField")) return error;
  Object* o = Of(opi, Kind::OPI);
  if (!o) return NewError("bad OPI object", 50);
  // An empty field is valid with or without a text pointer. The length rules, not a terminator:
  // that many bytes are copied, zero bytes included.
  if (length < 0 || (length > 0 && !text)) return NewError("bad TIFF field", 51);
  o->D().opi.tiffFields.emplace_back(tag,
                                     std::string(text ? text : "", static_cast<size_t>(length)));
  return nullptr;
}

// Ports.
TesselErr NewGStatePort(TesselContainer* out) {
  // Looked up as NewPort of its interface but made under the name NewGStatePort, which keeps its
  // failure hook apart from DisplayListNewPort, whose maker name is NewPort.
  return Make(out, "NewGStatePort", Kind::GStatePort, {}, [](Object&) {});
}
// The raster port makers return the port and pass the error through a pointer, the reverse of
// Make. This turns one convention into the other: the result is null on failure, and a given error
// variable is written in both cases, with null on success.
TesselContainer MakePort(const char* member, int32_t kind,
                         std::initializer_list<TesselContainer> held,
                         std::initializer_list<intptr_t> values, TesselErr* error) {
  TesselContainer port = nullptr;
  TesselErr e = Make(&port, member, Kind::Port, held, [&](Object& o) {
    o.info.kind = kind;
    int32_t i = 0;
    for (intptr_t v : values) o.info.values[i++] = v;
  });
  // A caller that passes no error variable still gets a null port; the error is released here
  // since nobody else will own it.
  if (error)
    *error = e;
  else
    ReleaseError(e);
  return port;
}
TesselContainer NewImagePort(TesselContainer image, TesselErr* error) {
  if (!Of(image, Kind::Image)) {
    // The error object is made only when there is somewhere to put it, so none is left without an
    // owner.
    if (error) *error = NewError("image port without an image", 17);
    return nullptr;
  }
  return MakePort("NewImagePort", kImagePort, {image}, {}, error);
}
TesselContainer NewWindowPort(intptr_t p1, intptr_t p2, TesselErr* error) {
  return MakePort("NewWindowPort", kWindowPort, {}, {p1, p2}, error);
}
// A bitmap of the Win32 stand-in gives a port whose image holds its pixels: in an indexed space
// over its colour table (entries 0, red, green, blue) when it has one, else gray for 1 bit and
// RGB for 24 and 32 bits. Any other handle gives a port without an image.
TesselContainer NewBitmapPort(intptr_t p1, intptr_t p2, TesselErr* error) {
  const win32::DIBSection* dib = win32::DIBSectionOf(p1);
  // The handle belongs to no known bitmap, so the port is made with empty held slots, and
  // RasterPortGetImage later answers success with a null image for it.
  if (!dib) return MakePort("NewBitmapPort", kBitmapPort, {}, {p1, p2}, error);
  // The colour table has 4 bytes per entry. Capping at 256 entries keeps the highest index passed
  // to NewIndexedColorSpace at 255, the most it accepts.
  const size_t entries = std::min<size_t>(dib->palette.size() / 4, 256);
  TesselContainer space = nullptr;
  TesselErr e = nullptr;
  if (entries > 0) {
    std::vector<uint8_t> table(entries * 4, 0);
    // Reorders each entry from blue, green, red, spare to 0, red, green, blue. For entry 0 with
    // bytes 10, 20, 30, 0: c = 0 takes byte 2 into place 1, c = 1 byte 1 into place 2 and c = 2
    // byte 0 into place 3, giving 0, 30, 20, 10. Place 0 keeps its initial zero.
    for (size_t i = 0; i < entries; ++i)
      for (size_t c = 0; c < 3; ++c) table[4 * i + 1 + c] = dib->palette[4 * i + 2 - c];
    TesselContainer base = nullptr;
    e = NewBaseColorSpace(&base, kRGB, 0);
    if (!e)
      e = NewIndexedColorSpace(&space, base, table.data(), static_cast<int32_t>(entries) - 1, 4,
                               0);
    // The indexed space has its own reference on the base, so the local one is dropped whether or
    // not the indexed space was made.
    if (base) Release(base);
  } else {
    e = NewBaseColorSpace(&space, dib->bitsPerPixel == 1 ? kGray : kRGB, 0);
  }
  TesselContainer image = nullptr;
  if (!e)
    e = Make(&image, "NewBitmapImage", Kind::Image, {space}, [&](Object& o) {
      // The bounds start at the origin and go to the detail's size array, in the same form
      // NewImageAlloc uses.
      const int32_t bounds[4] = {0, 0, dib->width, dib->height};
      o.D().size.assign(bounds, bounds + 4);
      // The pixels are not copied: word 0 points into the bitmap's own bits, so what is drawn
      // there is seen through the image, and the bitmap has to stay alive while the image is read.
      // Bits per pixel and stride follow in words 1 and 2.
      Values(o, reinterpret_cast<intptr_t>(dib->bits.data()), dib->bitsPerPixel, dib->stride);
    });
  // The image holds the space by now, so the local reference goes. It is dropped before the error
  // test so that a failure in making the image does not leave the space behind.
  if (space) Release(space);
  if (e) {
    if (error)
      *error = e;
    else
      ReleaseError(e);
    return nullptr;
  }
  // Slot 0 is left empty on purpose: RasterPortGetImage reads slot 1 for every port but an image
  // port, so the image must sit there. The port takes its own reference, and the release below
  // then leaves the port as the image's holder, or frees the image if no port was made.
  TesselContainer port = MakePort("NewBitmapPort", kBitmapPort, {nullptr, image}, {p1, p2}, error);
  Release(image);
  return port;
}
// The multiplex interface's null port: a port of type 4 that keeps its state and draws nothing.
TesselErr MultiPlexNullPort(TesselContainer* out) {
  if (!out) return NewError("no out", 52);
  *out = GrafonNewTestPort(4, 0);
  return *out ? nullptr : NewError("null port not made", 53);
}
TesselContainer NewCompositePort(TesselContainer port, TesselContainer image, TesselErr* error) {
  // Slot 0 is the port or image list composited over and slot 1 the image. RasterPortGetImage
  // depends on this order to tell the process image from the coverage.
  return MakePort("NewCompositePort", kCompositePort, {port, image}, {}, error);
}
// Answers 1 for both port kinds, so a raster or display-list port counts as a GState port too.
uint8_t IsGStatePort(TesselContainer c) { return PortOf(c) ? 1 : 0; }
TesselErr PortGetMatrix(TesselContainer c, float* matrix) {
  Object* o = PortOf(c);
  if (!o || !matrix) return NewError("not a port", 20);
  // The detail is made on first use with the identity matrix, so a port whose matrix was not set
  // answers 1, 0, 0, 1, 0, 0. The same function serves GetMatrix and GetVKTMatrix.
  std::copy(o->D().portMatrix, o->D().portMatrix + 6, matrix);
  return nullptr;
}
TesselErr PortSetMatrix(TesselContainer c, const float* matrix) {
  Object* o = PortOf(c);
  if (!o || !matrix) return NewError("not a port", 20);
  std::copy(matrix, matrix + 6, o->D().portMatrix);
  return nullptr;
}
int32_t PortGetPortType(TesselContainer c) {
  Object* o = PortOf(c);
  return o ? o->info.kind : -1;
}
uint8_t IsRasterPort(TesselContainer c) {
  // The test ports are asked first because they are known by their own check and not by a PortKind
  // value. The range test after it covers kinds 1 to 4 and leaves out list and flattening ports.
  if (GrafonTestPortIsRaster(c)) return 1;
  Object* o = Of(c, Kind::Port);
  return o && o->info.kind >= kImagePort && o->info.kind <= kCompositePort ? 1 : 0;
}
TesselErr RasterPortInverseMapPoint(TesselContainer c, float* point) {
  if (!IsRasterPort(c)) return NewError("not a raster port", 18);
  // Only the test ports can map a point back from the device; another raster port reports an error
  // rather than leaving the caller with a point that was not mapped.
  if (GrafonTestPortInverseMapPoint(c, point)) return nullptr;
  return NewError("no device mapping", 18);
}
// Windows of the stand-in are never drawn into; the port keeps the procedure so that the caller's
// device context can be asked back, as a window would be found.
struct WindowDC {
  std::mutex lock;
  intptr_t (*proc)(void*, int32_t) = nullptr;
  void* data = nullptr;
};
WindowDC& LastWindowDC() {
  // One record for the whole process, made on first use and shared by all window ports: setting
  // the procedure on one port replaces what another had set.
  static WindowDC last;
  return last;
}
TesselErr RasterPortSetWinDCProc(TesselContainer c, intptr_t (*proc)(void*, int32_t), void* data) {
  Object* o = Of(c, Kind::Port);
  if (!o || o->info.kind != kWindowPort) return NewError("not a window port", 18);
  WindowDC& last = LastWindowDC();
  // Procedure and data change under one lock, so a reader cannot pair the new procedure with the
  // old data. The data is borrowed and has to stay valid until another pair replaces it.
  std::lock_guard<std::mutex> hold(last.lock);
  last.proc = proc;
  last.data = data;
  return nullptr;
}
TesselErr RasterPortErase(TesselContainer c) {
  if (!IsRasterPort(c)) return NewError("not a raster port", 18);
  // Test ports succeed at once, ahead of the hook, so they can neither be made to fail here nor
  // have this erase counted.
  if (GrafonTestPortIsRaster(c)) return nullptr;
  if (TesselErr error = HookError("Erase")) return error;
  // IsRasterPort passed and the test ports have left, so the container is a Port object and
  // ObjectOf cannot be null. Nothing is painted; the count is how an erase can be observed.
  ++ObjectOf(c)->info.eraseCount;
  return nullptr;
}
// Gives the image a port draws into and, for a composite over an image list, its coverage as well.
// What is handed out carries a reference the caller must release. The two integer arguments are
// ignored, and a port without an image succeeds with null outputs.
TesselErr RasterPortGetImage(TesselContainer c, TesselContainer* image, int32_t, int32_t,
                             TesselContainer* second) {
  if (image) *image = nullptr;
  if (second) *second = nullptr;
  if (!IsRasterPort(c)) return NewError("not a raster port", 18);
  if (GrafonTestPortIsRaster(c)) return nullptr;
  if (TesselErr error = HookError("GetImage")) return error;
  Object* o = ObjectOf(c);
  // An image port keeps its image in slot 0; bitmap and composite ports keep theirs in slot 1. A
  // window port holds nothing, so this is null.
  TesselContainer held = o->info.kind == kImagePort ? o->info.held[0] : o->info.held[1];
  // A composite over an image list draws into its first (process) image; its coverage comes
  // second.
  const Object* list = o->info.kind == kCompositePort ? Of(o->info.held[0], Kind::List) : nullptr;
  // Here slot 1 is the coverage, so it goes to the second output and the list's first member takes
  // its place as the main image. An empty list, or one that does not start with an image, keeps
  // the plain answer of slot 1.
  if (list && !list->D().members.empty() && Of(list->D().members[0], Kind::Image)) {
    if (second && held) {
      Retain(held);
      *second = held;
    }
    held = list->D().members[0];
  }
  if (held && image) {
    Retain(held);
    *image = held;
  }
  return nullptr;
}
TesselErr DisplayListNewPort(TesselContainer* out, TesselContainer port, int32_t flags) {
  // Either kind of port may be recorded over; it is held in slot 0, so it lives at least as long
  // as the list port.
  if (!PortOf(port)) {
    if (out) *out = nullptr;
    return NewError("display list over no port", 19);
  }
  return Make(out, "NewPort", Kind::Port, {port}, [&](Object& o) {
    o.info.kind = kListPort;
    o.info.flags = flags;
  });
}
uint8_t IsDisplayListPort(TesselContainer c) {
  Object* o = Of(c, Kind::Port);
  return o && o->info.kind == kListPort ? 1 : 0;
}
int32_t DisplayListGetOptions(TesselContainer c) {
  Object* o = Of(c, Kind::Port);
  // Any port's flags are answered, not just a list port's; the makers of raster ports above do not
  // set them.
  return o ? o->info.flags : 0;
}

// Flattener settings remember their values; the flattening ports and managers are grafon_flattener.cpp's.
TesselErr FlatSettingsNew(intptr_t p1, float r1, float r2, float r3, float r4, float r5,
                          intptr_t p2, TesselContainer* out) {
  return Make(out, "NewSettings", Kind::FlatSettings, {}, [&](Object& o) {
    // The five reals are copied as a block in argument order. The words start with 0 p1 and 1 p2;
    // the setters below use words 2, 5 and 6, clear of these two.
    const float reals[] = {r1, r2, r3, r4, r5};
    std::memcpy(o.info.reals, reals, sizeof reals);
    Values(o, p1, p2);
  });
}
TesselErr FlatSettingsSetUseComplexRegions(TesselContainer c, uint8_t b1, intptr_t v, uint8_t b2) {
  Object* o = Of(c, Kind::FlatSettings);
  if (!o) return NewError("not flattener settings", 20);
  // The two switches become bits 0 and 1 of the flags, while v goes to word 2, the word that
  // GetUseComplexRegions reads through FlatSettingsGet<2>.
  o->info.flags = b1 | b2 << 1;
  o->info.values[2] = v;
  return nullptr;
}
// The slot is a template argument so that one body gives a separate function for each table entry.
// A setter and its getter must name the same slot in kProcs, such as 5 for the maximum image size,
// and a new setting needs a word not already taken.
template <int Slot>
TesselErr FlatSettingsSet(TesselContainer c, intptr_t v) {
  Object* o = Of(c, Kind::FlatSettings);
  if (!o) return NewError("not flattener settings", 20);
  o->info.values[Slot] = v;
  return nullptr;
}
template <int Slot>
intptr_t FlatSettingsGet(TesselContainer c) {
  Object* o = Of(c, Kind::FlatSettings);
  return o ? o->info.values[Slot] : 0;
}
TesselErr FlatSettingsSetEvents(TesselContainer c, const GrafonFlattenerEventsRec* record,
                                void* events) {
  Object* o = Of(c, Kind::FlatSettings);
  if (!o || !record) return NewError("not flattener settings", 20);
  if (TesselErr error = HookError("SetFlattenerEventsHandler20")) return error;
  // The record is copied, so the caller's may go once this returns, and a second call frees the
  // earlier copy. The events object is kept as a bare pointer without a reference, so its owner
  // has to keep it alive.
  o->events = std::make_unique<GrafonFlattenerEventsRec>(*record);
  o->eventsObject = events;
  return nullptr;
}
// Virtual images over client objects.
TesselErr NewVirtualImageProducer(TesselContainer* out, void* client,
                                  GrafonProducerNewIteratorProc newIterator,
                                  GrafonProducerGetProc params, GrafonProducerGetProc stream,
                                  GrafonClientReleaseProc release) {
  // The callback slots are fixed: 0 the iterator maker, which GrafonTestProducerIterate calls, 1
  // the parameters and 2 the stream. Their types are lost in storage, so a reader must cast each
  // back to the type it had here.
  TesselErr error = Make(out, "NewVirtualImageProducer", Kind::Producer, {}, [&](Object& o) {
    o.client = client;
    o.release = release;
    o.callbacks[0] = reinterpret_cast<void*>(newIterator);
    o.callbacks[1] = reinterpret_cast<void*>(params);
    o.callbacks[2] = reinterpret_cast<void*>(stream);
  });
  // Refused: the client is not needed.
  if (error && release && client) release(client);
  return error;
}
TesselErr NewVirtualImageIterator(TesselContainer* out, void* client, GrafonIteratorNextProc next,
                                  GrafonClientReleaseProc release) {
  TesselErr error = Make(out, "NewVirtualImageIterator", Kind::Iterator, {}, [&](Object& o) {
    o.client = client;
    o.release = release;
    // IteratorGetTile calls this slot for the next tile. As with a producer, the client is taken
    // over even when the maker fails.
    o.callbacks[0] = reinterpret_cast<void*>(next);
  });
  if (error && release && client) release(client);
  return error;
}
TesselErr NewVirtualImageTile(TesselContainer* out, TesselContainer image, intptr_t p1,
                              intptr_t p2) {
  return Make(out, "NewVirtualImageTile", Kind::Tile, {image},
              [&](Object& o) { Values(o, p1, p2); });
}
void* VirtualImageGetProducer(TesselContainer c, GrafonClientReleaseProc release) {
  Object* o = Of(c, Kind::Producer);
  // The release procedure doubles as a type mark: the caller passes its own, and the client
  // pointer comes back only if the producer was made with that same one. This lets the caller cast
  // the pointer without taking another class's client for its own.
  return o && o->release == release ? o->client : nullptr;
}
// The next tile of the client iterator; the tile's reference passes to the caller.
TesselErr IteratorGetTile(TesselContainer c, TesselContainer* out) {
  Object* o = Of(c, Kind::Iterator);
  if (out) *out = nullptr;
  if (!o) return NewError("not an iterator", 25);
  auto next = reinterpret_cast<GrafonIteratorNextProc>(o->callbacks[0]);
  TesselContainer tile = nullptr;
  // An error from the client leaves before anything is released, so the iterator keeps its
  // previous tile and IteratorGetTileImage still answers that tile's image.
  if (TesselErr error = next(o->client, &tile)) return error;
  // The tile comes without a reference of ours: one for the iterator, one for the caller.
  Release(o->info.held[0]);
  // Slot 0 of an iterator is its current tile. It starts out empty and is replaced on each step,
  // so the iterator has a hold on one tile at a time.
  o->info.held[0] = tile;
  Retain(tile);
  Retain(tile);
  *out = tile;
  return nullptr;
}
// Answers the image of the tile last fetched, so IteratorGetTile has to come first; before that
// the answer is null with no error. Unlike the tile itself, the image is lent without a reference,
// and a caller who keeps it past the next step must retain it.
TesselErr IteratorGetTileImage(TesselContainer c, TesselContainer* out) {
  Object* o = Of(c, Kind::Iterator);
  if (out) *out = nullptr;
  if (!o) return NewError("not an iterator", 25);
  Object* tile = Of(o->info.held[0], Kind::Tile);
  *out = tile ? tile->info.held[0] : nullptr;
  return nullptr;
}

// The cast drops the function's signature, so neither the compiler nor the lookup can notice a
// mismatch: whoever fetches a proc has to call it with exactly the parameters declared here.
// Changing a member's signature means changing its callers' proc types too.
#define P(i, m, f) \
  { i, m, reinterpret_cast<void*>(&f) }
// A member is found by interface and member together, which is why NewPort and GetType can appear
// under several interfaces. A name also listed in a table that BaseProcFor places earlier is
// answered from there, and the entry here is then not reached.
const ProcEntry kProcs[] = {
    P("GrafonNewColorProfileInterface", "NewRGBProfile", NewRGBProfile),
    P("GrafonNewColorProfileInterface", "NewGrayProfile", NewGrayProfile),
    P("GrafonNewColorProfileInterface", "NewCMYKProfile", NewCMYKProfile),
    P("GrafonNewColorProfileInterface", "NewLabProfile", NewLabProfile),
    P("GrafonNewColorProfileInterface", "NewICCProfileFromData", NewICCProfileFromData),
    P("GrafonNewColorProfileInterface", "NewICCProfileV2", NewICCProfileV2),
    P("GrafonColorProfileInterface", "GetColorSpaceFamily", ProfileGetFamily),
    P("GrafonColorProfileInterface", "GetNumComponents", ProfileGetNumComponents),
    P("GrafonColorProfileInterface", "GetICCProfile", ProfileGetICCProfile),
    P("GrafonNewColorSpaceInterface", "NewBaseColorSpace", NewBaseColorSpace),
    P("GrafonNewColorSpaceInterface", "NewUcrBgColorSpace", NewUcrBgColorSpace),
    P("GrafonNewColorSpaceInterface", "NewCalColorSpace", NewCalColorSpace),
    P("GrafonNewColorSpaceInterface", "NewSeparationColorSpace", NewSeparationColorSpace),
    P("GrafonNewColorSpaceInterface", "NewSeparation2ColorSpace", NewSeparation2ColorSpace),
    P("GrafonNewColorSpaceInterface", "NewSeparation3ColorSpace", NewSeparation3ColorSpace),
    P("GrafonNewColorSpaceInterface", "NewDeviceNColorSpace", NewDeviceNColorSpace),
    P("GrafonNewColorSpaceInterface", "NewNChannelColorSpace", NewNChannelColorSpace),
    P("GrafonNewColorSpaceInterface", "NewIndexedColorSpace", NewIndexedColorSpace),
    P("GrafonColorSpaceInterface", "GetFamily", SpaceGetFamily),
    P("GrafonColorSpaceInterface", "NumComponents", SpaceNumComponents),
    P("GrafonColorSpaceInterface", "GetProfile", SpaceGetProfile),
    P("GrafonColorSpaceInterface", "GetBaseCs", SpaceGetBaseCs),
    P("GrafonColorSpaceInterface", "GetIndexedTable", SpaceGetIndexedTable),
    P("GrafonColorSpaceInterface", "GetIndexedNumEntries", SpaceGetIndexedNumEntries),
    P("GrafonNewColorSpaceListInterface", "NewColorSpaceList", NewColorSpaceList),
    P("GrafonNewDataSourceInterface", "NewSampleFunctionDataSource", NewSampleFunctionDataSource),
    P("GrafonNewDataSourceInterface", "NewStreamMeshDataSource", NewStreamMeshDataSource),
    P("GrafonNewFunctionInterface", "NewSampledFunction", NewSampledFunction),
    P("GrafonNewFunctionInterface", "NewInterpFunction", NewInterpFunction),
    P("GrafonNewFunctionInterface", "NewStitchFunction", NewStitchFunction),
    P("GrafonNewFunctionInterface", "NewPCFunction", NewPCFunction),
    P("GrafonFunctionInterface", "GetType", FunctionGetType),
    P("GrafonFunctionInterface", "GetDimIn", FunctionGetDimIn),
    P("GrafonFunctionInterface", "GetDimOut", FunctionGetDimOut),
    P("GrafonFunctionInterface", "GetStitchFunctionData", FunctionGetStitchData),
    P("GrafonNewFunctionListInterface", "NewFunctionList", NewFunctionList),
    P("GrafonNewHalftoneInterface", "NewHalftoneType1", NewHalftoneType1),
    P("GrafonNewHalftoneInterface", "NewHalftoneType5", NewHalftoneType5),
    P("GrafonNewHalftoneInterface", "NewHalftoneType6", NewHalftoneType6),
    P("GrafonNewHalftoneInterface", "NewHalftoneType10", NewHalftoneType10),
    P("GrafonNewHalftoneInterface", "NewHalftoneType16", NewHalftoneType16),
    P("GrafonHalftoneInterface", "GetType", HalftoneGetType),
    P("GrafonHalftoneInterface", "GetParametersType1", HalftoneGetType1),
    P("GrafonHalftoneInterface", "GetParametersType5", HalftoneGetType5),
    P("GrafonHalftoneInterface", "GetParametersType6", HalftoneGetType6),
    P("GrafonHalftoneInterface", "GetParametersType10", HalftoneGetType10),
    P("GrafonHalftoneInterface", "GetParametersType16", HalftoneGetType16),
    P("GrafonNewHalftoneListInterface", "NewHalftoneList", NewHalftoneList),
    P("GrafonNewGStatePortInterface", "NewPort", NewGStatePort),
    P("GrafonNewImageInterface", "NewAlloc", NewImageAlloc),
    P("GrafonNewImageInterface", "NewImage", NewImage),
    P("GrafonNewImageInterface", "NewImageProducer", NewImageProducer),
    P("GrafonImageInterface", "GetColorSpace", ImageGetColorSpace),
    P("GrafonImageInterface", "GetSharedBuffer", ImageGetSharedBuffer),
    P("GrafonNewImageListInterface", "NewImageList", NewImageList),
    P("GrafonNewVirtualImageInterface", "NewVirtualImageProducer", NewVirtualImageProducer),
    P("GrafonNewVirtualImageInterface", "NewVirtualImageIterator", NewVirtualImageIterator),
    P("GrafonNewVirtualImageInterface", "NewVirtualImageTile", NewVirtualImageTile),
    P("GrafonNewPaintInterface", "NewConstantServer", NewConstantServer),
    P("GrafonNewPaintInterface", "NewAxialShadingServer", NewShadingServer<1>),
    P("GrafonNewPaintInterface", "NewRadialShadingServer", NewShadingServer<2>),
    P("GrafonNewPaintInterface", "NewFunctionShadingServer", NewShadingServer<3>),
    P("GrafonNewPaintInterface", "NewMeshShadingServer", NewMeshShadingServer),
    P("GrafonNewPaintInterface", "NewLatticeShadingServer", NewLatticeShadingServer),
    P("GrafonNewPaintInterface", "NewSoftMaskServer", NewSoftMaskServer),
    P("GrafonNewPaintInterface", "NewImageServer", NewImageServer),
    P("GrafonNewPaintInterface", "NewCompositeServer", NewCompositeServer),
    P("GrafonPaintInterface", "GetType", PaintGetType),
    P("GrafonPaintInterface", "GetFlags", PaintGetFlags),
    P("GrafonPaintInterface", "GetColorSpace", PaintGetColorSpace),
    P("GrafonNewDictionaryInterface", "NewDictionary", NewDictionary),
    P("GrafonMultiPlexPortInterface", "NullPort", MultiPlexNullPort),
    P("GrafonNewOPIInterface", "NewOPI", NewOPI),
    P("GrafonOPIInterface", "AppendTiffASCIIField", OPIAppendTiffASCIIField),
    P("GrafonNewRasterPortInterface", "NewImagePort", NewImagePort),
    P("GrafonNewRasterPortInterface", "NewWindowPort", NewWindowPort),
    P("GrafonNewRasterPortInterface", "NewBitmapPort", NewBitmapPort),
    P("GrafonNewRasterPortInterface", "NewCompositePort", NewCompositePort),
    P("GrafonRasterPortInterface", "IsRasterPort", IsRasterPort),
    P("GrafonRasterPortInterface", "Erase", RasterPortErase),
    P("GrafonRasterPortInterface", "GetImage", RasterPortGetImage),
    P("GrafonRasterPortInterface", "InverseMapPoint", RasterPortInverseMapPoint),
    P("GrafonRasterPortInterface", "SetWinDCProc", RasterPortSetWinDCProc),
    P("GrafonDisplayListPortInterface", "NewPort", DisplayListNewPort),
    P("GrafonDisplayListPortInterface", "IsDisplayListPort", IsDisplayListPort),
    P("GrafonDisplayListPortInterface", "GetOptions", DisplayListGetOptions),
    P("GrafonFlatSettingsInterface", "NewSettings", FlatSettingsNew),
    P("GrafonFlatSettingsInterface", "SetUseComplexRegions", FlatSettingsSetUseComplexRegions),
    P("GrafonFlatSettingsInterface", "SetMaxImageSize", FlatSettingsSet<5>),
    P("GrafonFlatSettingsInterface", "SetAdaptiveThreshold", FlatSettingsSet<6>),
    P("GrafonFlatSettingsInterface", "SetFlattenerEventsHandler20", FlatSettingsSetEvents),
    P("GrafonFlatSettingsInterface", "GetUseComplexRegions", FlatSettingsGet<2>),
    P("GrafonFlatSettingsInterface", "GetMaxImageSize", FlatSettingsGet<5>),
    P("GrafonFlatSettingsInterface", "GetAdaptiveThreshold", FlatSettingsGet<6>),
    // Method sets.
    P("GStatePort", "IsGStatePort", IsGStatePort),
    P("GStatePort", "GetMatrix", PortGetMatrix),
    P("GStatePort", "GetVKTMatrix", PortGetMatrix),
    P("GStatePort", "SetMatrix", PortSetMatrix),
    P("Port", "GetPortType", PortGetPortType),
    P("VirtualImage", "GetProducer", VirtualImageGetProducer),
    P("VirtualImageIterator", "GetTile", IteratorGetTile),
    P("VirtualImageIterator", "GetTileImage", IteratorGetTileImage),
    P("DictionaryRead", "Get", DictionaryGet),
    P("DictionaryWrite", "Set", DictionarySet),
};
#undef P

}  // namespace

// Image ports' conversion first, then raster ports' members: they serve their own ports and
// pass other objects on.
void* ProcFor(const char* interfaceName, const char* member) {
  // A null answer means the name is not theirs and passes the question on, so the first that knows
  // a member wins and the order of these calls is the order of precedence. Putting BaseProcFor
  // earlier would hide the special members behind general ones of the same name.
  if (void* proc = ColourDataProcFor(interfaceName, member)) return proc;
  if (void* proc = SeparationProcFor(interfaceName, member)) return proc;
  if (void* proc = ImagePortProcFor(interfaceName, member)) return proc;
  if (void* proc = RasterProcFor(interfaceName, member)) return proc;
  if (void* proc = BezierPathProcFor(interfaceName, member)) return proc;
  return BaseProcFor(interfaceName, member);
}

void* BaseProcFor(const char* interfaceName, const char* member) {
  // Built on the first call and kept until the program ends; the language makes this
  // initialisation happen once even if several threads arrive together. Tables are therefore read
  // a single time, and entries changed later would not be noticed.
  static const ProcIndex index = [] {
    size_t paintColourCount = 0;
    const ProcEntry* paintColour = PaintColourProcs(&paintColourCount);
    size_t patternCount = 0;
    const ProcEntry* patterns = PatternProcs(&patternCount);
    size_t halftoneCount = 0;
    const ProcEntry* halftones = HalftoneProcs(&halftoneCount);
    size_t displayListCount = 0;
    const ProcEntry* displayLists = DisplayListProcs(&displayListCount);
    size_t flattenerCount = 0;
    const ProcEntry* flattener = FlattenerProcs(&flattenerCount);
    size_t shadingCount = 0;
    const ProcEntry* shadings = ShadingProcs(&shadingCount);
    size_t colourCount = 0;
    const ProcEntry* colour = ColourProcs(&colourCount);
    size_t makerCount = 0;
    const ProcEntry* makers = MakerProcs(&makerCount);
    size_t functionCount = 0;
    const ProcEntry* functions = FunctionProcs(&functionCount);
    size_t spaceCount = 0;
    const ProcEntry* spaces = ColourSpaceProcs(&spaceCount);
    size_t gstateCount = 0;
    const ProcEntry* gstatePorts = GStatePortProcs(&gstateCount);
    size_t imageQueryCount = 0;
    const ProcEntry* imageQueries = ImageQueryProcs(&imageQueryCount);
    size_t memImageCount = 0;
    const ProcEntry* memImages = MemImageProcs(&memImageCount);
    // The order in this list is the precedence, since the index keeps the first entry of a name. A
    // table meant to replace members of kProcs has to stand before it, and one meant to fill gaps
    // after it. The index cannot be copied or moved, so it has to be returned as a fresh
    // temporary, not through a named local.
    return ProcIndex{{paintColour, paintColourCount},
                     {patterns, patternCount},
                     {halftones, halftoneCount},
                     {displayLists, displayListCount},
                     {flattener, flattenerCount},
                     {shadings, shadingCount},
                     {imageQueries, imageQueryCount},
                     {memImages, memImageCount},
                     {kProcs, sizeof kProcs / sizeof kProcs[0]},
                     {colour, colourCount},
                     {makers, makerCount},
                     {functions, functionCount},
                     {spaces, spaceCount},
                     {gstatePorts, gstateCount}};
  }();
  return index.Find(interfaceName, member);
}

// The keys are views and own no text: the names in the tables must stay in place as long as the
// index does. Lookups compare the characters, so a caller's strings need not be the same pointers.
struct ProcIndex::Map {
  struct Hash {
    size_t operator()(const std::pair<std::string_view, std::string_view>& key) const {
      const std::hash<std::string_view> h;
      // The first hash is multiplied so that the two names do not weigh alike; a plain sum would
      // put a pair and its swapped twin in the same place. Collisions cost time only, as the map
      // still compares both names.
      return h(key.first) * 31 + h(key.second);
    }
  };
  std::unordered_map<std::pair<std::string_view, std::string_view>, void*, Hash> procs;
};

ProcIndex::ProcIndex(std::initializer_list<ProcTable> tables) : map_(std::make_unique<Map>()) {
  for (const ProcTable& table : tables)
    for (size_t i = 0; i < table.count; ++i) {
      const ProcEntry& e = table.entries[i];
      // emplace leaves an existing key alone, and this is what gives earlier tables their
      // precedence. Using assignment here would turn it round and let the last table win.
      map_->procs.emplace(
          std::make_pair(std::string_view(e.interfaceName), std::string_view(e.member)), e.proc);
    }
}

// Defined here and not in the header, because deleting the map needs the full Map type and the
// header only declares it.
ProcIndex::~ProcIndex() = default;

// Both names must be non-null, zero-terminated strings, since a string_view is made from each. The
// index does not change after it is built, so lookups may run at the same time from several
// threads.
void* ProcIndex::Find(const char* interfaceName, const char* member) const {
  const auto it =
      map_->procs.find(std::make_pair(std::string_view(interfaceName), std::string_view(member)));
  return it == map_->procs.end() ? nullptr : it->second;
}

}  // namespace grafon

using namespace grafon;

TesselErr GrafonTestProducerIterate(TesselContainer producer, TesselContainer image,
                                    TesselContainer* outImage, TesselContainer* outIterator) {
  *outImage = nullptr;
  *outIterator = nullptr;
  Object* o = Of(producer, Kind::Producer);
  // The outputs are already null here, so a wrong container leaves the caller with nothing to
  // release.
  if (!o) return NewError("not a virtual image", 26);
  auto newIterator = reinterpret_cast<GrafonProducerNewIteratorProc>(o->callbacks[0]);
  intptr_t word = 0;
  // Runs the client's own callback as a consumer of the virtual image would, with zeros for the
  // five arguments between the image and the outputs. The client may hand back an image, an
  // iterator or both; the word it also reports is dropped.
  TesselErr error = newIterator(o->client, image, 0, 0, 0, 0, 0, outImage, outIterator, &word);
  // Objects handed back by a client carry no reference of the receiver's.
  Retain(*outImage);
  // Both results now carry a reference for the caller, who has to release them. These are taken
  // before the error is returned, so they belong to the caller in that case too.
  Retain(*outIterator);
  return error;
}

intptr_t GrafonTestLastWindowDC(int32_t flag) {
  WindowDC& last = LastWindowDC();
  std::lock_guard<std::mutex> hold(last.lock);
  // Answers 0 when no procedure has been set. The procedure runs with the lock held, so it must
  // not set a window procedure or call this function again, as the mutex cannot be locked twice by
  // one thread.
  return last.proc ? last.proc(last.data, flag) : 0;
}
