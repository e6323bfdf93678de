// Image ports converting what they are given: Port Image on a raster port over a gray, RGB or
// CMYK image of 8 bits, drawing an image over memory of the same bounds with the identity matrix,
// converts every pixel through the colour engine under the port's rendering intent, destination
// profile and colour options, and writes it into the port's image; anything else goes on to the
// raster port.
#include "platform/grafon/grafon_image_port.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_image_queries.h"
#include "platform/grafon/grafon_mem_image.h"
#include "platform/grafon/grafon_ports.h"
#include "platform/grafon/grafon_private.h"
#include "platform/grafon/grafon_raster.h"
#include "platform/grafon/grafon_raster_port.h"
#include "platform/hueko/hueko.h"

namespace grafon {

namespace {

using PortImageProc = TesselErr (*)(TesselContainer port, TesselContainer image,
                                    const float* matrix, intptr_t flags);

template <class Proc>
Proc Member(const char* interfaceName, const char* member) {
  return reinterpret_cast<Proc>(BaseProcFor(interfaceName, member));
}

bool Identity(const float* m) {
  return m && m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1 && m[4] == 0 && m[5] == 0;
}

int32_t TargetFamily(raster::Format f, int32_t* components) {
  switch (f) {
    case raster::Format::Gray8:
      *components = 1;
      return kGray;
    case raster::Format::RGB8:
      *components = 3;
      return kRGB;
    case raster::Format::CMYK8:
      *components = 4;
      return kCMYK;
    default:
      return -1;
  }
}

uint32_t Sample(const uint8_t* row, int64_t index, int32_t bits) {
  const int64_t bit = index * bits;
  if (bits == 8) return row[bit / 8];
  if (bits == 16) return (uint32_t{row[bit / 8]} << 8) | row[bit / 8 + 1];
  return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// What an image port converts under besides its image's space: the destination profile that
// SetDstProfile gave (one reference), kept in the port object's client slot.
struct PortColour {
  TesselContainer destination = nullptr;
};

void ReleasePortColour(void* client) {
  auto* colour = static_cast<PortColour*>(client);
  if (colour->destination) Release(colour->destination);
  delete colour;
}

PortColour* ColourOf(Object* port, bool make) {
  if (!port) return nullptr;
  if (port->release == &ReleasePortColour) return static_cast<PortColour*>(port->client);
  if (!make || port->client || port->release) return nullptr;
  port->client = new PortColour;
  port->release = &ReleasePortColour;
  return static_cast<PortColour*>(port->client);
}

// One end of a conversion: a family (gray, RGB, CMYK) and the engine profile when it has one.
struct End {
  int32_t family = -1;
  HuekoProfileRef engine = 0;
};

// The end a profile, or a gray, RGB, CMYK or ICC-based space, stands for; false for other objects.
bool EndOf(TesselContainer c, End* end, int32_t depth = 0) {
  const Object* o = ObjectOf(c);
  if (!o || depth > 4) return false;
  if (o->kind == Kind::ColorSpace) {
    if (o->info.kind == kSeparation || o->info.kind == kDeviceN || o->info.kind == kIndexed)
      return false;
    const Object* held = ObjectOf(o->info.held[0]);
    if (held && held->kind == Kind::Profile) return EndOf(o->info.held[0], end, depth + 1);
    if (o->info.kind > kCMYK) return false;
    end->family = o->info.kind;
    return true;
  }
  if (o->kind != Kind::Profile) return false;
  if (MadeBy(o, "NewICCProfileV2")) {
    int32_t family = -1, components = 0;
    if (!EngineProfileFamily(o->info.values[1], &family, &components) || family > kCMYK)
      return false;
    end->engine = static_cast<HuekoProfileRef>(static_cast<uintptr_t>(o->info.values[1]));
    end->family = family;
    return true;
  }
  if (o->info.kind > kCMYK) return false;
  // Calibrated gray and RGB convert through the engine profile of their parameters.
  uint32_t calibrated = 0;
  if (!CalEngineProfile(*ObjectOf(c), &calibrated)) return false;
  end->family = o->info.kind;
  end->engine = calibrated;
  return true;
}

// The profile the colour options name for a device family (their working space), as an end of
// that family; false when they name none.
bool OptionsDefault(TesselContainer options, int32_t family, End* end) {
  static const char* const kKeys[3] = {"GrafonCCODefaultGrayProfile", "GrafonCCODefaultRGBProfile",
                                       "GrafonCCODefaultCMYKProfile"};
  const Object* o = ObjectOf(options);
  if (!o || o->kind != Kind::Dictionary || family < kGray || family > kCMYK) return false;
  for (int32_t i = 0; i < o->entryCount; ++i) {
    const char* key = TesselStringAtomText(o->entries[i].key);
    if (!key || std::strcmp(key, kKeys[family]) != 0) continue;
    End named;
    if (!EndOf(reinterpret_cast<TesselContainer>(o->entries[i].value), &named) ||
        named.family != family || !named.engine)
      return false;
    *end = named;
    return true;
  }
  return false;
}

// An engine profile looked up here, released when it goes.
struct BuiltIn {
  HuekoProfileRef handle = 0;
  BuiltIn() = default;
  BuiltIn(const BuiltIn&) = delete;
  BuiltIn& operator=(const BuiltIn&) = delete;
  ~BuiltIn() {
    if (!handle) return;
    if (auto release = Engine<Hueko_UnReferenceProfileProc2>("UnReferenceProfile")) release(handle);
  }
  bool Find(int32_t family) {
    auto find = Engine<Hueko_ProfileFromDescriptionProc2>("ProfileFromDescription");
    const char* description = family == kCMYK ? kHuekoCMYKDescription : kHuekoSRGBDescription;
    return find && find(&handle, description) == 0;
  }
};

int32_t Components(int32_t family) { return family == kGray ? 1 : family == kCMYK ? 4 : 3; }

// An engine transform between two ends under a rendering intent; gray without a profile of its
// own goes through RGB (as three equal components in, as luminance out).
class Transform {
 public:
  Transform(End from, End to, int32_t intent) : from_(from), to_(to) {
    if (from_.family == kGray && !from_.engine) from_.family = kRGB, grayIn_ = true;
    if (to_.family == kGray && !to_.engine) to_.family = kRGB, grayOut_ = true;
    if (from_.family == to_.family && from_.engine == to_.engine) {
      copy_ = true;
      return;
    }
    if (!from_.engine && fromDefault_.Find(from_.family)) from_.engine = fromDefault_.handle;
    if (!to_.engine && toDefault_.Find(to_.family)) to_.engine = toDefault_.handle;
    auto make = Engine<Hueko_MakeColorTransformProc2>("MakeColorTransform");
    if (!from_.engine || !to_.engine || !make ||
        make(&handle_, from_.engine, to_.engine, static_cast<uint32_t>(std::clamp(intent, 0, 3)),
             0) != 0)
      handle_ = 0;
  }
  ~Transform() {
    if (handle_)
      if (auto drop = Engine<Hueko_UnReferenceTransformProc2>("UnReferenceTransform"))
        drop(handle_);
  }
  Transform(const Transform&) = delete;
  Transform& operator=(const Transform&) = delete;
  bool Usable() const { return copy_ || handle_; }
  int32_t InComponents() const { return grayIn_ ? 1 : Components(from_.family); }
  int32_t OutComponents() const { return grayOut_ ? 1 : Components(to_.family); }
  // count colours of InComponents() bytes each into OutComponents() bytes each.
  bool Apply(const uint8_t* in, uint8_t* out, int32_t count) const {
    const int32_t n = Components(from_.family);
    std::vector<uint8_t> wideIn, wideOut;
    const uint8_t* source = in;
    if (grayIn_) {
      wideIn.resize(static_cast<size_t>(count) * 3);
      for (int32_t i = 0; i < count; ++i) std::fill_n(wideIn.begin() + 3 * i, 3, in[i]);
      source = wideIn.data();
    }
    uint8_t* target = out;
    if (grayOut_) {
      wideOut.resize(static_cast<size_t>(count) * 3);
      target = wideOut.data();
    }
    if (copy_) {
      std::memcpy(target, source, static_cast<size_t>(count) * static_cast<size_t>(n));
    } else {
      auto apply = Engine<Hueko_ApplyTransformProc2>("ApplyTransform");
      if (!apply || apply(handle_, source, target, count, 0, 0, 0) != 0) return false;
    }
    if (grayOut_)
      for (int32_t i = 0; i < count; ++i) {
        const uint8_t* p = target + 3 * i;
        out[i] = static_cast<uint8_t>(
            std::clamp(int(0.3f * p[0] + 0.59f * p[1] + 0.11f * p[2] + 0.5f), 0, 255));
      }
    return true;
  }

 private:
  End from_, to_;
  bool grayIn_ = false, grayOut_ = false, copy_ = false;
  BuiltIn fromDefault_, toDefault_;
  HuekoHandle handle_ = 0;
};

// Converts the image into the port's memory; false when the two do not match. The port's
// rendering intent, its destination profile (SetDstProfile) and the working spaces its colour
// options name for device spaces decide the engine transform.
bool Convert(raster::Port& p, TesselContainer image, TesselErr* error) {
  const Object* o = ObjectOf(image);
  if (!o || o->kind != Kind::Image || !OverBuffer(o)) return false;
  int32_t outComponents = 0;
  const int32_t family = TargetFamily(p.target.format, &outComponents);
  if (family < 0 || !p.pixels) return false;
  auto bounds = Member<GrafonImageGetBoundsProc>("GrafonImageInterface", "GetBounds");
  auto bpp = Member<GrafonImageGetIntProc>("GrafonImageInterface", "GetBitsPerPixel");
  auto byteWidth = Member<GrafonImageGetIntProc>("GrafonImageInterface", "GetByteWidth");
  auto decodeOf = Member<GrafonImageGetFloatsProc>("GrafonImageInterface", "GetDecode");
  auto peek = Member<GrafonImagePeekBaseAddrProc>("GrafonImageInterface", "PeekBaseAddr");
  auto convert =
      Member<GrafonColorSpaceConvertOneColorProc>("GrafonColorSpaceInterface", "ConvertOneColor");
  if (!bounds || !bpp || !byteWidth || !peek || !convert) return false;
  int32_t b[4] = {};
  if (TesselErr e = bounds(image, b)) {
    ReleaseError(e);
    return false;
  }
  const int32_t width = b[2] - b[0], height = b[3] - b[1];
  if (width != p.target.width || height != p.target.height || width <= 0 || height <= 0)
    return false;
  TesselContainer space = o->info.held[0];
  const Object* so = ObjectOf(space);
  const int32_t n = so ? std::max(so->info.components, 1) : 0;
  const int32_t bits = n > 0 ? bpp(image) / n : 0;
  if (n <= 0 || n > 32 || (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16))
    return false;
  const auto* data = static_cast<const uint8_t*>(peek(image));
  const int32_t stride = byteWidth(image);
  if (!data || stride < (int64_t{bits} * n * width + 7) / 8) return false;

  // Spot and indexed colours are first taken to the device or ICC-based space at the end of
  // their alternates and bases; that space's colours then go through one engine transform.
  TesselContainer leaf = space;
  for (int32_t depth = 0; depth < 8; ++depth) {
    const Object* l = ObjectOf(leaf);
    if (!l || l->kind != Kind::ColorSpace ||
        (l->info.kind != kSeparation && l->info.kind != kDeviceN && l->info.kind != kIndexed))
      break;
    leaf = l->info.held[0];
  }
  // Lab, which the engine's 8-bit transforms do not take, is first brought into sRGB colour by
  // colour (as ConvertOneColor brings it); the engine goes on from the built-in sRGB profile.
  const bool lab = EndsInLab(space);
  BuiltIn srgb;
  End from, to;
  if (lab) {
    if (!srgb.Find(kRGB)) {
      *error = NewError("colour transform not available", 33);
      return true;
    }
    from = End{kRGB, srgb.handle};
  } else if (!EndOf(leaf, &from)) {
    return false;
  }
  Object* portObject = ObjectOf(p.container);
  const Object* target = portObject ? ObjectOf(portObject->info.held[0]) : nullptr;
  const PortColour* colour = ColourOf(portObject, false);
  End given;
  if (colour && EndOf(colour->destination, &given) && given.family == family)
    to = given;
  else if (!(target && EndOf(target->info.held[0], &to) && to.family == family))
    to = End{family, 0};
  const TesselContainer options = portObject ? portObject->D().portState.colorOptions : nullptr;
  if (!from.engine) OptionsDefault(options, from.family, &from);
  if (!to.engine) OptionsDefault(options, to.family, &to);
  const Transform transform(from, to, portObject ? portObject->D().portState.renderIntent : 0);
  if (!transform.Usable()) {
    *error = NewError("colour transform not available", 33);
    return true;
  }
  const int32_t leafComponents = transform.InComponents();
  const float* decode = decodeOf ? decodeOf(image) : nullptr;
  const bool indexed = so->info.kind == kIndexed;
  const bool direct = leaf == space && !lab;
  // Lab samples without decode pairs span the space's ranges.
  float labDecode[6];
  if (!decode && LabRangesOf(space, labDecode)) decode = labDecode;
  const float top = float((1u << bits) - 1);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = data + int64_t{y} * stride;
    uint8_t* out = p.target.data + int64_t{y} * p.target.stride;
    // The row's distinct colours, converted in one call.
    std::map<std::string, int32_t> seen;
    std::vector<int32_t> slot(static_cast<size_t>(width));
    std::vector<uint8_t> leafBytes;
    for (int32_t x = 0; x < width; ++x) {
      std::string key(static_cast<size_t>(n) * 2, '\0');
      float values[32] = {};
      for (int32_t j = 0; j < n; ++j) {
        const uint32_t v = Sample(row, int64_t{x} * n + j, bits);
        key[static_cast<size_t>(2 * j)] = static_cast<char>(v >> 8);
        key[static_cast<size_t>(2 * j + 1)] = static_cast<char>(v & 255);
        const float unit = float(v) / top;
        values[j] = indexed  ? float(v)
                    : decode ? decode[2 * j] + unit * (decode[2 * j + 1] - decode[2 * j])
                             : unit;
      }
      auto hit = seen.find(key);
      if (hit == seen.end()) {
        float inLeaf[32] = {};
        if (direct) {
          std::copy(values, values + n, inLeaf);
        } else if (TesselErr e = lab ? ConvertToFamily(space, values, kRGB, 0, inLeaf)
                                     : convert(space, values, leaf, inLeaf, options)) {
          *error = e;
          return true;
        }
        for (int32_t c = 0; c < leafComponents; ++c)
          leafBytes.push_back(
              static_cast<uint8_t>(std::clamp(int(inLeaf[c] * 255.0f + 0.5f), 0, 255)));
        hit = seen.emplace(key, static_cast<int32_t>(seen.size())).first;
      }
      slot[static_cast<size_t>(x)] = hit->second;
    }
    const auto count = static_cast<int32_t>(seen.size());
    std::vector<uint8_t> converted(static_cast<size_t>(count) * static_cast<size_t>(outComponents));
    if (!transform.Apply(leafBytes.data(), converted.data(), count)) {
      *error = NewError("colour transform failed", 34);
      return true;
    }
    for (int32_t x = 0; x < width; ++x)
      std::memcpy(out + int64_t{x} * outComponents,
                  converted.data() + static_cast<size_t>(slot[static_cast<size_t>(x)]) *
                                         static_cast<size_t>(outComponents),
                  static_cast<size_t>(outComponents));
  }
  return true;
}

TesselErr PortImage(TesselContainer port, TesselContainer image, const float* matrix,
                    intptr_t flags) {
  raster::Port* p = raster::PortOf(port);
  if (p && p->kind == raster::PortKind::Image && p->target.data && Identity(matrix)) {
    TesselErr error = nullptr;
    if (Convert(*p, image, &error)) return error;
  }
  auto next = reinterpret_cast<PortImageProc>(RasterProcFor("Port", "Image"));
  if (!next) next = reinterpret_cast<PortImageProc>(BaseProcFor("Port", "Image"));
  return next ? next(port, image, matrix, flags) : nullptr;
}

// Raster ports over an image: the members that pass on, Port and raster-port ones.
template <class Proc>
Proc Next(const char* interfaceName, const char* member) {
  auto next = reinterpret_cast<Proc>(RasterProcFor(interfaceName, member));
  return next ? next : reinterpret_cast<Proc>(BaseProcFor(interfaceName, member));
}

Object* ImagePortObject(TesselContainer port) {
  raster::Port* p = raster::PortOf(port);
  Object* o = p && p->kind == raster::PortKind::Image ? ObjectOf(port) : nullptr;
  return o && o->kind == Kind::Port ? o : nullptr;
}

// The raster port records the intent; its conversions use it too.
TesselErr PortSetRenderIntent(TesselContainer port, int32_t intent) {
  auto next = Next<GrafonPortIntProc>("Port", "SetRenderIntent");
  TesselErr error = next ? next(port, intent) : nullptr;
  if (Object* o = ImagePortObject(port); o && !error) o->D().portState.renderIntent = intent;
  return error;
}

using SetDstProfileProc = TesselErr (*)(TesselContainer port, TesselContainer profile, intptr_t,
                                        intptr_t);

// The profile the port's image is converted into, in place of its image's own space; null
// forgets it. A profile whose family differs from the image's is kept and not used.
TesselErr RasterSetDstProfile(TesselContainer port, TesselContainer profile, intptr_t a,
                              intptr_t b) {
  Object* o = ImagePortObject(port);
  if (!o) {
    auto next = Next<SetDstProfileProc>("GrafonRasterPortInterface", "SetDstProfile");
    return next ? next(port, profile, a, b) : NewError("not an image port", 71);
  }
  if (TesselErr error = HookError("SetDstProfile")) return error;
  End end;
  if (profile && !EndOf(profile, &end)) return NewError("destination is not a profile", 72);
  PortColour* colour = ColourOf(o, true);
  if (!colour) return NewError("port keeps other client data", 73);
  if (profile) Retain(profile);
  if (colour->destination) Release(colour->destination);
  colour->destination = profile;
  return nullptr;
}

// The stand-in's GState ports keep no black generation or undercolour removal: a port that asks
// before converting gets none, not an error object read as a function.
TesselContainer GStateGetNoFunction(TesselContainer) { return nullptr; }

const ProcEntry kImagePortProcs[] = {
    {"Port", "Image", reinterpret_cast<void*>(&PortImage)},
    {"Port", "SetRenderIntent", reinterpret_cast<void*>(&PortSetRenderIntent)},
    {"GrafonRasterPortInterface", "SetDstProfile", reinterpret_cast<void*>(&RasterSetDstProfile)},
    {"GStatePort", "GetUnderColorRemoval", reinterpret_cast<void*>(&GStateGetNoFunction)},
    {"GStatePort", "GetBlackGeneration", reinterpret_cast<void*>(&GStateGetNoFunction)},
};

}  // namespace

void* ImagePortProcFor(const char* interfaceName, const char* member) {
  for (const ProcEntry& e : kImagePortProcs)
    if (std::strcmp(e.interfaceName, interfaceName) == 0 && std::strcmp(e.member, member) == 0)
      return e.proc;
  return nullptr;
}

}  // namespace grafon
