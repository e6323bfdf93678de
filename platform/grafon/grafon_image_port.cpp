// Image ports converting what they are given: Port Image on a raster port over a gray, RGB or
// CMYK image of 8 bits, drawing an image over memory of the same bounds with the identity matrix,
// converts every pixel with ConvertOneColor (the colour engine's transforms) and writes it into
// the port's image; anything else goes on to the raster port.
#include "platform/grafon/grafon_image_port.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_image_queries.h"
#include "platform/grafon/grafon_mem_image.h"
#include "platform/grafon/grafon_private.h"
#include "platform/grafon/grafon_raster.h"
#include "platform/grafon/grafon_raster_port.h"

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

// Converts the image into the port's memory; false when the two do not match.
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
  auto newBase =
      Member<GrafonNewBaseColorSpaceProc>("GrafonNewColorSpaceInterface", "NewBaseColorSpace");
  auto convert =
      Member<GrafonColorSpaceConvertOneColorProc>("GrafonColorSpaceInterface", "ConvertOneColor");
  if (!bounds || !bpp || !byteWidth || !peek || !newBase || !convert) return false;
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
  const float* decode = decodeOf ? decodeOf(image) : nullptr;
  const bool indexed = so->info.kind == kIndexed;
  TesselContainer target = nullptr;
  if ((*error = newBase(&target, family, 0))) return true;
  const float top = float((1u << bits) - 1);
  std::map<std::string, std::string> seen;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = data + int64_t{y} * stride;
    uint8_t* out = p.target.data + int64_t{y} * p.target.stride;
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
        float converted[32] = {};
        if (TesselErr e = convert(space, values, target, converted, nullptr)) {
          Release(target);
          *error = e;
          return true;
        }
        std::string bytes(static_cast<size_t>(outComponents), '\0');
        for (int32_t c = 0; c < outComponents; ++c)
          bytes[static_cast<size_t>(c)] =
              static_cast<char>(std::clamp(int(converted[c] * 255.0f + 0.5f), 0, 255));
        hit = seen.emplace(key, bytes).first;
      }
      std::memcpy(out + int64_t{x} * outComponents, hit->second.data(),
                  static_cast<size_t>(outComponents));
    }
  }
  Release(target);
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

const ProcEntry kImagePortProcs[] = {
    {"Port", "Image", reinterpret_cast<void*>(&PortImage)},
};

}  // namespace

void* ImagePortProcFor(const char* interfaceName, const char* member) {
  for (const ProcEntry& e : kImagePortProcs)
    if (std::strcmp(e.interfaceName, interfaceName) == 0 && std::strcmp(e.member, member) == 0)
      return e.proc;
  return nullptr;
}

}  // namespace grafon
