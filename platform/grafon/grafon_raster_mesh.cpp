// Mesh and lattice shadings in the raster ports: the mesh data (a binder stream or a bit-array
// buffer) decoded into triangles and patches, painted by the shading raster over the port's
// pixels, each distinct colour taken to RGB once, and handed to Cairo as an image with the
// mesh's coverage as its alpha.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include "platform/grafon/grafon_raster_port.h"
#include "platform/grafon/grafon_shading_raster.h"

namespace grafon {
namespace raster {
namespace {

constexpr int32_t kMeshKind = 7, kLatticeKind = 8;
// Mesh data of more bytes than this is not drawn.
constexpr size_t kMaxMeshBytes = size_t{256} << 20;

TesselErr Rewind(TesselContainer stream) {
  auto rewind = reinterpret_cast<TesselRewindableStreamRewindProc>(
      ObjectMethod(stream, "Rewind", "TesselRewindableStreamRewindProc"));
  // A stream that cannot rewind is read from where it stands.
  return rewind ? rewind(stream) : nullptr;
}

// Every byte of the mesh data, from the start (the print port reads the same stream later).
bool MeshBytes(TesselContainer source, std::vector<uint8_t>& bytes) {
  const Object* o = ObjectOf(source);
  if (!o || o->kind != Kind::DataSource) return false;
  TesselGetProcFn get = BinderGetProc();
  if (!get) return false;
  if (MadeBy(o, "NewBitArrayMeshDataSource")) {
    auto data = reinterpret_cast<TesselSharedBuffGetBufferProc>(
        get("TesselSharedBuffInterface", "GetBuffer", "TesselSharedBuffGetBufferProc"));
    auto size = reinterpret_cast<TesselSharedBuffGetSizeProc>(
        get("TesselSharedBuffInterface", "GetSize", "TesselSharedBuffGetSizeProc"));
    if (!o->buffer || !data || !size || size(o->buffer) > kMaxMeshBytes) return false;
    const auto* p = static_cast<const uint8_t*>(data(o->buffer));
    if (!p) return false;
    bytes.assign(p, p + size(o->buffer));
    return true;
  }
  TesselContainer stream = o->info.held[0];
  if (!stream) return false;
  if (TesselErr error = Rewind(stream)) {
    ReleaseError(error);
    return false;
  }
  const bool ok = ReadWholeStream(stream, kMaxMeshBytes, bytes);
  ReleaseError(Rewind(stream));
  return ok;
}

// Big-endian bits of the mesh data; reading past the end sets done.
class Bits {
 public:
  Bits(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Read(int32_t n) {
    uint64_t v = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (at_ >= size_ * 8) {
        done = true;
        return 0;
      }
      v = v << 1 | ((data_[at_ / 8] >> (7 - at_ % 8)) & 1);
      ++at_;
    }
    return static_cast<uint32_t>(v);
  }
  void Align() { at_ = (at_ + 7) / 8 * 8; }
  bool done = false;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

struct Layout {
  int32_t bc = 0, bp = 0, bf = 0, channels = 0;
  double xy[4] = {};
  double Coordinate(uint32_t raw, int axis) const {
    const double full = bc >= 32 ? 4294967295.0 : double((uint64_t{1} << bc) - 1);
    return xy[2 * axis] + raw * (xy[2 * axis + 1] - xy[2 * axis]) / full;
  }
};
bool Usable(const Layout& l) {
  return l.bc >= 1 && l.bc <= 32 && l.bp >= 1 && l.bp <= 16 && l.bf >= 0 && l.bf <= 8 &&
         l.channels >= 1 && l.channels <= GrafonShadingRaster::kMaxChannels;
}

struct Vertex {
  double x = 0, y = 0;
  float c[GrafonShadingRaster::kMaxChannels] = {};
};

// A vertex's point and colour; its channels hold the fraction of each component's decode range.
Vertex ReadVertex(Bits& bits, const Layout& l) {
  Vertex v;
  v.x = l.Coordinate(bits.Read(l.bc), 0);
  v.y = l.Coordinate(bits.Read(l.bc), 1);
  const double full = double((uint64_t{1} << l.bp) - 1);
  for (int32_t i = 0; i < l.channels; ++i) v.c[i] = static_cast<float>(bits.Read(l.bp) / full);
  return v;
}

void Triangle(GrafonShadingRaster& raster, const Vertex& a, const Vertex& b, const Vertex& c) {
  const double xy[6] = {a.x, a.y, b.x, b.y, c.x, c.y};
  const float* colours[3] = {a.c, b.c, c.c};
  raster.Triangle(xy, colours);
}

void FreeForm(Bits& bits, const Layout& l, GrafonShadingRaster& raster) {
  auto next = [&](Vertex* v) {
    const uint32_t flag = bits.Read(l.bf);
    *v = ReadVertex(bits, l);
    bits.Align();
    return flag;
  };
  Vertex va, vb, vc, v;
  bool have = false;
  for (;;) {
    const uint32_t flag = next(&v);
    if (bits.done) return;
    if (flag == 0) {
      // A new triangle: the flags of its second and third vertices are not used.
      va = v;
      next(&vb);
      next(&vc);
      if (bits.done) return;
    } else if (!have) {
      return;
    } else if (flag == 1) {
      va = vb, vb = vc, vc = v;
    } else {
      vb = vc, vc = v;
    }
    have = true;
    Triangle(raster, va, vb, vc);
  }
}

void Lattice(Bits& bits, const Layout& l, int32_t perRow, size_t bytes,
             GrafonShadingRaster& raster) {
  // A row longer than the data could hold is refused before its vertices are kept.
  const uint64_t vertexBits = 2 * uint64_t(l.bc) + uint64_t(l.channels) * l.bp;
  if (perRow < 2 || uint64_t(perRow) > uint64_t(bytes) * 8 / vertexBits + 1) return;
  std::vector<Vertex> above, row;
  for (;;) {
    row.clear();
    for (int32_t i = 0; i < perRow; ++i) {
      row.push_back(ReadVertex(bits, l));
      bits.Align();
      if (bits.done) return;
    }
    if (!above.empty())
      for (int32_t i = 0; i + 1 < perRow; ++i) {
        Triangle(raster, above[i], above[i + 1], row[i]);
        Triangle(raster, above[i + 1], row[i + 1], row[i]);
      }
    std::swap(above, row);
  }
}

// Coons (type 6) and tensor-product (type 7) patches.
void Patches(Bits& bits, const Layout& l, bool tensor, GrafonShadingRaster& raster) {
  const double full = double((uint64_t{1} << l.bp) - 1);
  double boundary[24] = {}, interior[8] = {};
  float colours[4][GrafonShadingRaster::kMaxChannels] = {};
  bool first = true;
  for (;;) {
    const uint32_t flag = bits.Read(l.bf);
    if (bits.done || flag > 3 || (first && flag != 0)) return;
    double prior[24];
    float priorColours[4][GrafonShadingRaster::kMaxChannels];
    std::memcpy(prior, boundary, sizeof prior);
    std::memcpy(priorColours, colours, sizeof priorColours);
    int32_t from = 0;
    int32_t coloursFrom = 0;
    if (flag != 0) {
      // The shared edge: four points of the previous patch from point 3 x flag, and its two
      // colours from corner flag.
      for (int32_t i = 0; i < 4; ++i) {
        const int32_t k = (3 * static_cast<int32_t>(flag) + i) % 12;
        boundary[2 * i] = prior[2 * k], boundary[2 * i + 1] = prior[2 * k + 1];
      }
      std::memcpy(colours[0], priorColours[flag], sizeof colours[0]);
      std::memcpy(colours[1], priorColours[(flag + 1) % 4], sizeof colours[1]);
      from = 4, coloursFrom = 2;
    }
    for (int32_t i = from; i < 12; ++i) {
      boundary[2 * i] = l.Coordinate(bits.Read(l.bc), 0);
      boundary[2 * i + 1] = l.Coordinate(bits.Read(l.bc), 1);
    }
    if (tensor)
      for (int32_t i = 0; i < 4; ++i) {
        interior[2 * i] = l.Coordinate(bits.Read(l.bc), 0);
        interior[2 * i + 1] = l.Coordinate(bits.Read(l.bc), 1);
      }
    for (int32_t k = coloursFrom; k < 4; ++k)
      for (int32_t i = 0; i < l.channels; ++i)
        colours[k][i] = static_cast<float>(bits.Read(l.bp) / full);
    bits.Align();
    if (bits.done) return;
    first = false;
    double points[32];
    GrafonPatchPoints(boundary, tensor ? interior : nullptr, points);
    const float* corners[4] = {colours[0], colours[1], colours[2], colours[3]};
    raster.Patch(points, corners);
  }
}

}  // namespace
}  // namespace raster
}  // namespace grafon

void GrafonPaintMesh(const uint8_t* data, size_t size, const GrafonMeshLayout& layout,
                     int32_t kind, int32_t perRow, GrafonShadingRaster& raster) {
  using namespace grafon::raster;
  Layout l;
  l.bc = layout.bitsPerCoordinate, l.bp = layout.bitsPerComponent, l.bf = layout.bitsPerFlag;
  l.channels = layout.channels;
  std::copy_n(layout.xyRanges, 4, l.xy);
  if (!Usable(l) || l.channels > raster.Channels() || !data) return;
  Bits bits(data, size);
  if (kind == 5)
    Lattice(bits, l, perRow, size, raster);
  else if (kind == 4)
    FreeForm(bits, l, raster);
  else if (kind == 6 || kind == 7)
    Patches(bits, l, kind == 7, raster);
}

namespace grafon {
namespace raster {

namespace {

// Narrows window (x0, y0, x1, y1, pixels of the port's surface) to the whole pixels the port's
// clip reaches.
void ClipWindow(Port& port, int32_t* window) {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  cairo_clip_extents(port.cr, &x0, &y0, &x1, &y1);
  double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
  for (int i = 0; i < 4; ++i) {
    double x = i & 1 ? x1 : x0, y = i & 2 ? y1 : y0;
    cairo_user_to_device(port.cr, &x, &y);
    lo[0] = std::min(lo[0], x), hi[0] = std::max(hi[0], x);
    lo[1] = std::min(lo[1], y), hi[1] = std::max(hi[1], y);
  }
  if (!(lo[0] <= hi[0] && lo[1] <= hi[1])) return;
  for (int i = 0; i < 2; ++i) {
    const double from = std::floor(lo[i]), to = std::ceil(hi[i]);
    window[i] = static_cast<int32_t>(std::clamp<double>(from, window[i], window[i + 2]));
    window[i + 2] = static_cast<int32_t>(std::clamp<double>(to, window[i], window[i + 2]));
  }
}

}  // namespace

Paint MeshPaint(Port& port, const Object& o, const GrafonShadingRecord& r, const float* matrix) {
  Paint paint;
  const Object* space = ObjectOf(o.info.held[0]);
  const GrafonShadingRecord* source = GrafonTestShadingRecord(o.info.held[1]);
  if (!space || !source) return paint;
  TesselContainer functions = o.info.held[2];
  const int32_t components = std::clamp(space->info.components, 1, 32);
  GrafonMeshLayout l;
  l.bitsPerCoordinate = source->bitsPerCoordinate, l.bitsPerComponent = source->bitsPerComponent;
  l.bitsPerFlag = source->bitsPerFlag, l.channels = source->components;
  std::copy_n(source->xyRanges, 4, l.xyRanges);
  // An empty function list is no function: the mesh then carries colours.
  const Object* f = ObjectOf(functions);
  const bool parametric = f && (f->kind == Kind::Function || !f->D().members.empty());
  if (l.channels != (parametric ? 1 : components) ||
      source->colorRanges.size() < static_cast<size_t>(2 * l.channels))
    return paint;
  if (r.type == kMeshKind && r.meshKind != 4 && r.meshKind != 6 && r.meshKind != 7) return paint;
  std::vector<uint8_t> data;
  if (!MeshBytes(o.info.held[1], data)) return paint;
  // Shading space onto the port's pixels.
  cairo_matrix_t toPixels;
  if (!PatternMatrix(port, r.matrix, matrix, &toPixels) ||
      cairo_matrix_invert(&toPixels) != CAIRO_STATUS_SUCCESS)
    return paint;
  // Only the pixels the clip leaves are painted: a mesh filling a small form on a large region
  // takes a band of its form's size, not of the region's.
  const Pixels& px = *port.pixels;
  int32_t window[4] = {0, 0, px.width, px.height};
  ClipWindow(port, window);
  const int32_t width = window[2] - window[0], height = window[3] - window[1];
  if (width <= 0 || height <= 0) return paint;
  const double m[6] = {toPixels.xx, toPixels.yx, toPixels.xy, toPixels.yy,
                       toPixels.x0 - window[0], toPixels.y0 - window[1]};
  GrafonShadingRaster raster(width, height, l.channels, m);
  if (!raster.Ok()) return paint;
  GrafonPaintMesh(data.data(), data.size(), l, r.type == kLatticeKind ? 5 : r.meshKind,
                  r.verticesPerRow, raster);

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return paint;
  }
  cairo_surface_flush(surface);
  uint8_t* out = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // Each distinct colour goes through the functions and the colour engine once; a run of pixels
  // of one colour looks it up once.
  std::unordered_map<std::string, uint32_t> known;
  std::string key(static_cast<size_t>(l.channels), '\0');
  std::string last;
  uint32_t lastPacked = 0;
  const uint8_t* samples = raster.Pixels();
  const uint8_t* coverage = raster.Coverage();
  for (int32_t y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(out + static_cast<int64_t>(y) * stride);
    for (int32_t x = 0; x < width; ++x) {
      const int64_t at = static_cast<int64_t>(y) * width + x;
      if (!coverage[at]) {
        row[x] = 0;
        continue;
      }
      const uint8_t* s = samples + at * l.channels;
      std::memcpy(key.data(), s, key.size());
      if (key == last) {
        row[x] = lastPacked;
        continue;
      }
      auto found = known.find(key);
      if (found == known.end()) {
        float values[32] = {};
        for (int32_t i = 0; i < l.channels; ++i) {
          const float lo = source->colorRanges[2 * i], hi = source->colorRanges[2 * i + 1];
          values[i] = lo + s[i] / 255.0f * (hi - lo);
        }
        double rgb[3] = {0, 0, 0};
        if (parametric) {
          float colour[32] = {};
          if (!EvaluateShadingFunctions(functions, values[0], colour, components) ||
              !ToRGB(port, o.info.held[0], colour, rgb))
            rgb[0] = rgb[1] = rgb[2] = 0;
        } else if (!ToRGB(port, o.info.held[0], values, rgb)) {
          rgb[0] = rgb[1] = rgb[2] = 0;
        }
        const uint32_t packed = 0xFF000000u | uint32_t(std::lround(rgb[0] * 255)) << 16 |
                                uint32_t(std::lround(rgb[1] * 255)) << 8 |
                                uint32_t(std::lround(rgb[2] * 255));
        found = known.emplace(key, packed).first;
      }
      row[x] = found->second;
      last = key;
      lastPacked = found->second;
    }
  }
  cairo_surface_mark_dirty(surface);
  auto pixels = std::make_shared<Pixels>();
  pixels->surface = surface;
  pixels->x0 = px.x0 + window[0], pixels->y0 = px.y0 + window[1];
  pixels->width = width, pixels->height = height;
  paint.pattern = cairo_pattern_create_for_surface(surface);
  cairo_pattern_set_filter(paint.pattern, CAIRO_FILTER_NEAREST);
  cairo_matrix_t place;
  cairo_matrix_init_translate(&place, -window[0], -window[1]);
  cairo_pattern_set_matrix(paint.pattern, &place);
  paint.composite = std::move(pixels);
  return paint;
}

}  // namespace raster
}  // namespace grafon
