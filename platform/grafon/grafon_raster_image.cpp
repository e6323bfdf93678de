// Images and soft masks of the raster ports: an image server's samples unpacked, decoded and
// brought into RGB once per distinct colour, as a Cairo pattern placed by the server's matrix;
// a soft-mask server's group drawn into a port of its own over the same pixels and read back as
// coverage (its luminosity over the backdrop, or its alpha), through the transfer function.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/grafon/grafon_colour_cache.h"
#include "platform/grafon/grafon_display_list.h"
#include "platform/grafon/grafon_raster.h"
#include "platform/grafon/grafon_raster_port.h"
#include "platform/grafon/grafon_record_image.h"

namespace grafon {
namespace raster {
namespace {

constexpr int32_t kMaxComponents = 32;
// Soft masks drawn inside soft masks stop here: deeper ones paint as no mask.
constexpr int32_t kMaxMaskDepth = 8;
thread_local int32_t tMaskDepth = 0;

// A row's raw samples of the given depth, as many as raws holds.
void UnpackRow(const uint8_t* row, int32_t bits, std::vector<uint16_t>& raws) {
  const size_t n = raws.size();
  uint16_t* out = raws.data();
  if (bits == 8) {
    for (size_t i = 0; i < n; ++i) out[i] = row[i];
  } else if (bits == 16) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(row[2 * i] << 8 | row[2 * i + 1]);
  } else {
    const uint32_t mask = (1u << bits) - 1;
    for (size_t i = 0; i < n; ++i) {
      const size_t bit = i * static_cast<size_t>(bits);
      const int32_t shift = 8 - bits - static_cast<int32_t>(bit & 7);
      out[i] = static_cast<uint16_t>((row[bit >> 3] >> shift) & mask);
    }
  }
}

// 256 steps of the transfer function (identity when there is none or it fails).
void TransferTable(TesselContainer function, uint8_t (&table)[256]) {
  static const auto apply = reinterpret_cast<GrafonFunctionApplyFunctionProc>(
      BaseProcFor("GrafonFunctionInterface", "ApplyFunction"));
  std::iota(std::begin(table), std::end(table), uint8_t{0});
  if (!function || !apply) return;
  for (int32_t i = 0; i < 256; ++i) {
    float in = static_cast<float>(i) / 255.0f, out[kMaxComponents] = {};
    if (TesselErr error = apply(function, &in, out)) {
      ReleaseError(error);
      continue;
    }
    table[i] = static_cast<uint8_t>(std::lround(std::clamp(out[0], 0.0f, 1.0f) * 255.0f));
  }
}

// Cairo's pixels are premultiplied.
uint32_t Premultiplied(uint32_t argb, uint32_t alpha) {
  if (alpha >= 255) return argb;
  const auto scale = [&](uint32_t v) { return (v * alpha + 127) / 255; };
  return alpha << 24 | scale(argb >> 16 & 255) << 16 | scale(argb >> 8 & 255) << 8 |
         scale(argb & 255);
}

// A one-pixel surface standing for a picture of one colour carries the picture's size.
struct PaddedSize {
  int32_t width, height;
};
const cairo_user_data_key_t kPaddedSize{};

// Whether every pixel of the fill has the same samples: the first row's pixels are alike and
// every row is the first's bytes (a row that differs only in its padding bits counts as other).
bool Uniform(const GrafonImageFill& f, int64_t rowBytes, int32_t bits, int32_t channels) {
  const auto stride = static_cast<size_t>(rowBytes);
  const uint8_t* first = f.Row(0, stride);
  if (f.bitsPerPixel % 8 == 0) {
    const auto pixel = static_cast<size_t>(f.bitsPerPixel / 8);
    for (size_t at = pixel; at < stride; at += pixel)
      if (std::memcmp(first + at, first, pixel) != 0) return false;
  } else {
    std::vector<uint16_t> raws(static_cast<size_t>(f.width) * static_cast<size_t>(channels));
    UnpackRow(first, bits, raws);
    const auto n = static_cast<size_t>(channels);
    for (size_t at = n; at < raws.size(); at += n)
      if (!std::equal(raws.begin() + static_cast<std::ptrdiff_t>(at),
                      raws.begin() + static_cast<std::ptrdiff_t>(at + n), raws.begin()))
        return false;
  }
  for (int32_t y = 1; y < f.height; ++y)
    if (std::memcmp(f.Row(y, stride), first, stride) != 0) return false;
  return true;
}

cairo_surface_t* ImageSurface(Port& port, GrafonImageFill& f, const Object* io,
                              TesselContainer space, bool asAlpha, int32_t components,
                              bool alphaFirst, int32_t channels, int32_t bits, int64_t rowBytes);

const cairo_user_data_key_t kSamplesHolder{};

// Coverage of one 8-bit sample a pixel, undecoded, is the samples themselves: when their rows are
// as long as a coverage surface's, the surface is laid over them (lent rows stay with their
// holder, bytes the fill read move to the surface) instead of being a copy. A page's soft masks
// were held twice, once read and once as coverage. Null when the samples do not serve as they are.
cairo_surface_t* CoverageOverSamples(GrafonImageFill& f, int32_t bits, int32_t components) {
  const bool plain =
      f.decode.empty() || (f.decode.size() == 2 && f.decode[0] == 0.0f && f.decode[1] == 1.0f);
  if (bits != 8 || components != 1 || f.family == kIndexed || !plain ||
      cairo_format_stride_for_width(CAIRO_FORMAT_A8, f.width) != f.width)
    return nullptr;
  const size_t bytes = static_cast<size_t>(f.width) * static_cast<size_t>(f.height);
  const uint8_t* rows = nullptr;
  std::shared_ptr<std::string> owned;
  std::shared_ptr<const void> kept;
  if (f.lent.empty()) {
    if (f.bytes.size() < bytes) return nullptr;
    owned = std::make_shared<std::string>(std::move(f.bytes));
    owned->shrink_to_fit();  // what reading grew beyond the rows would stay with the page
    rows = reinterpret_cast<const uint8_t*>(owned->data());
    kept = owned;
  } else {
    const GrafonImageFill::LentRows& piece = f.lent.front();
    if (f.lent.size() != 1 || piece.first != 0 || piece.count < f.height || !piece.rows)
      return nullptr;
    rows = piece.rows;
    kept = piece.holder;
  }
  // Whatever fails, the fill keeps its samples for the copy.
  const auto giveBack = [&]() -> cairo_surface_t* {
    if (owned) f.bytes = std::move(*owned);
    return nullptr;
  };
  if (reinterpret_cast<uintptr_t>(rows) % alignof(uint32_t) != 0) return giveBack();
  // Drawn from and never into: the surface only reads what it lies over.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      const_cast<uint8_t*>(rows), CAIRO_FORMAT_A8, f.width, f.height, f.width);
  auto* holder = new (std::nothrow) std::shared_ptr<const void>(std::move(kept));
  if (!holder || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(surface, &kSamplesHolder, holder, [](void* held) {
        delete static_cast<std::shared_ptr<const void>*>(held);
      }) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    delete holder;
    return giveBack();
  }
  return surface;
}

// The image's pixels as premultiplied ARGB (colour) or A8 (coverage); null when the image cannot
// be read. A picture of one colour is one pixel that carries the picture's size (PaddedSize).
// With readOnce the image's producer is told that the surface is all that is kept of it.
cairo_surface_t* ImageSurface(Port& port, TesselContainer image, bool asAlpha, bool readOnce) {
  GrafonImageFill f;
  if (!PullImage(image, &f, true, readOnce) || f.bitsPerPixel <= 0 || f.width <= 0 ||
      f.height <= 0 || f.width > 32767 || f.height > 32767)
    return nullptr;
  const Object* io = ObjectOf(image);
  TesselContainer space = io ? io->info.held[0] : nullptr;
  const int32_t components = std::clamp(f.components, 1, kMaxComponents);
  // Alpha-first images keep their alpha as sample 0 of each pixel and their colour after it.
  const bool alphaFirst = f.alphaFirst && !asAlpha;
  const int32_t channels = components + (alphaFirst ? 1 : 0);
  const int32_t bits = f.bitsPerPixel / channels;
  if (bits * channels != f.bitsPerPixel || (bits != 1 && bits != 2 && bits != 4 && bits != 8 &&
                                            bits != 16))
    return nullptr;
  int64_t rowBytes = (static_cast<int64_t>(f.width) * f.bitsPerPixel + 7) / 8;
  // Rows nothing delivered stay as zeros.
  if (f.lent.empty() && static_cast<int64_t>(f.bytes.size()) < rowBytes * f.height)
    f.bytes.resize(static_cast<size_t>(rowBytes * f.height), '\0');
  // A picture of one colour throughout (the flat colour under a shadow's or a fading's soft mask,
  // a stencil's plain ink) is drawn from one pixel, padded out over its place: its whole surface
  // took memory and time for nothing.
  if (const int32_t width = f.width, height = f.height;
      (width > 1 || height > 1) && Uniform(f, rowBytes, bits, channels)) {
    const auto* first = reinterpret_cast<const char*>(f.Row(0, static_cast<size_t>(rowBytes)));
    std::string pixel(first, static_cast<size_t>((int64_t{f.bitsPerPixel} + 7) / 8));
    f.bytes.swap(pixel);
    f.lent.clear();
    f.width = f.height = 1;
    rowBytes = static_cast<int64_t>(f.bytes.size());
    cairo_surface_t* one =
        ImageSurface(port, f, io, space, asAlpha, components, alphaFirst, channels, bits, rowBytes);
    if (!one) return nullptr;
    auto* size = new PaddedSize{width, height};
    if (cairo_surface_set_user_data(one, &kPaddedSize, size, [](void* kept) {
          delete static_cast<PaddedSize*>(kept);
        }) != CAIRO_STATUS_SUCCESS) {
      delete size;
      cairo_surface_destroy(one);
      return nullptr;
    }
    return one;
  }
  if (asAlpha)
    if (cairo_surface_t* over = CoverageOverSamples(f, bits, components)) return over;
  return ImageSurface(port, f, io, space, asAlpha, components, alphaFirst, channels, bits,
                      rowBytes);
}

// The pixels of the fill as ImageSurface gives them, from its samples' layout.
cairo_surface_t* ImageSurface(Port& port, GrafonImageFill& f, const Object* io,
                              TesselContainer space, bool asAlpha, int32_t components,
                              bool alphaFirst, int32_t channels, int32_t bits, int64_t rowBytes) {
  const uint32_t maxValue = (bits == 16 ? 65535u : (1u << bits) - 1);
  const bool indexed = f.family == kIndexed;
  const bool decoded = f.decode.size() == static_cast<size_t>(2 * channels) &&
                       f.family != kLab && !EndsInLab(space);
  const float* colourDecode = decoded ? f.decode.data() + (alphaFirst ? 2 : 0) : nullptr;
  // Colour premultiplied towards a matte m by its alpha a is taken back out: c = m + (c' - m) / a.
  const bool matted = alphaFirst && f.matte.size() == static_cast<size_t>(components) &&
                      !indexed && f.family != kLab && !EndsInLab(space);
  // Each component's raw value to the byte the colour conversion reads.
  auto toByte = [&](uint32_t raw, int32_t c) -> uint8_t {
    if (bits == 8 && !decoded && !indexed) return static_cast<uint8_t>(raw);
    if (indexed) {
      double index = raw;
      if (decoded)
        index = f.decode[0] + raw * (f.decode[1] - f.decode[0]) / static_cast<double>(maxValue);
      return static_cast<uint8_t>(std::clamp(std::lround(index), 0L, 255L));
    }
    double v = static_cast<double>(raw) / maxValue;
    if (decoded) v = colourDecode[2 * c] + v * (colourDecode[2 * c + 1] - colourDecode[2 * c]);
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
  };
  auto alphaOfRaw = [&](uint32_t raw) -> uint32_t {
    double a = static_cast<double>(raw) / maxValue;
    if (decoded) a = f.decode[0] + a * (f.decode[1] - f.decode[0]);
    return static_cast<uint32_t>(std::lround(std::clamp(a, 0.0, 1.0) * 255.0));
  };
  // Samples of 8 bits or fewer have few values: each component's bytes (and the alpha's) are
  // worked out once per value rather than once per pixel, which took most of a large image's
  // drawing.
  const bool tabled = bits <= 8;
  const size_t values = static_cast<size_t>(maxValue) + 1;
  std::vector<uint8_t> byteTable;
  std::vector<uint8_t> alphaTable;
  if (tabled) {
    byteTable.resize(static_cast<size_t>(components) * values);
    for (int32_t c = 0; c < components; ++c)
      for (uint32_t raw = 0; raw <= maxValue; ++raw)
        byteTable[static_cast<size_t>(c) * values + raw] = toByte(raw, c);
    if (alphaFirst) {
      alphaTable.resize(values);
      for (uint32_t raw = 0; raw <= maxValue; ++raw)
        alphaTable[raw] = static_cast<uint8_t>(alphaOfRaw(raw));
    }
  }
  auto byteOf = [&](uint32_t raw, int32_t c) -> uint8_t {
    return tabled ? byteTable[static_cast<size_t>(c) * values + raw] : toByte(raw, c);
  };
  cairo_surface_t* surface =
      cairo_image_surface_create(asAlpha ? CAIRO_FORMAT_A8 : CAIRO_FORMAT_ARGB32, f.width, f.height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_flush(surface);
  uint8_t* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const auto rowOf = [&](int32_t y) { return f.Row(y, static_cast<size_t>(rowBytes)); };
  if (asAlpha) {
    // A 1-bit mask is a stencil: it paints where its (decoded) sample is 0. Deeper images are
    // coverage themselves.
    const bool stencil = bits == 1 && components == 1;
    std::vector<uint16_t> raws(static_cast<size_t>(f.width) * components);
    for (int32_t y = 0; y < f.height; ++y) {
      uint8_t* out = data + static_cast<int64_t>(y) * stride;
      const uint8_t* in = rowOf(y);
      if (bits == 8 && components == 1 && tabled) {
        for (int32_t x = 0; x < f.width; ++x) out[x] = byteTable[in[x]];
        continue;
      }
      UnpackRow(in, bits, raws);
      for (int32_t x = 0; x < f.width; ++x) {
        const uint8_t v = byteOf(raws[static_cast<size_t>(x) * components], 0);
        out[x] = stencil ? 255 - v : v;
      }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
  }
  const Object* cs = ObjectOf(space);
  const int32_t family = cs ? cs->info.kind : -1;
  const auto* key = io && OverBuffer(io) ? reinterpret_cast<const uint8_t*>(io->info.values[8])
                                         : nullptr;
  // Whole gray and RGB pictures of 8-bit samples with nothing keyed out: a row of pixels is a
  // row of table lookups.
  if (bits == 8 && tabled && !alphaFirst && !key &&
      ((family == kGray && components == 1) || (family == kRGB && components == 3))) {
    const uint8_t* t0 = byteTable.data();
    const uint8_t* t1 = t0 + (components == 3 ? values : 0);
    const uint8_t* t2 = t0 + (components == 3 ? 2 * values : 0);
    for (int32_t y = 0; y < f.height; ++y) {
      const uint8_t* in = rowOf(y);
      auto* row = reinterpret_cast<uint32_t*>(data + static_cast<int64_t>(y) * stride);
      if (components == 1)
        for (int32_t x = 0; x < f.width; ++x) row[x] = 0xFF000000u | 0x010101u * t0[in[x]];
      else
        for (int32_t x = 0; x < f.width; ++x, in += 3)
          row[x] = 0xFF000000u | uint32_t{t0[in[0]]} << 16 | uint32_t{t1[in[1]]} << 8 | t2[in[2]];
    }
    cairo_surface_mark_dirty(surface);
    return surface;
  }
  // Colours the engine converts go to it a row at a time, each once (the cache keeps the
  // engine's transform from one row to the next); a row's pixels are written once its new
  // colours are converted. Plain DeviceCMYK pictures share the port's cache of process colours.
  const Object* profile = cs ? ObjectOf(cs->info.held[0]) : nullptr;
  const bool process = family == kCMYK && components == 4 && cs->kind == Kind::ColorSpace &&
                       !(profile && profile->kind == Kind::Profile);
  std::optional<ColourCache> own;
  if (!process) own.emplace(space, components, port.rgbSpace, 3);
  ColourCache& cache = process ? ProcessToRGBCache(port) : *own;
  // A row's colours for the engine go to the cache together: their pixels' places and alphas,
  // their samples and the indices the cache gives them.
  std::vector<int32_t> rowAt;
  std::vector<uint8_t> rowAlpha;
  std::vector<uint8_t> rowSamples;
  std::vector<uint32_t> rowIndices;
  size_t looked = 0, added = 0;
  bool expected = false;
  // A row's samples unpacked, channel after channel of each pixel.
  std::vector<uint16_t> raws(static_cast<size_t>(f.width) * channels);
  uint8_t in[kMaxComponents];
  for (int32_t y = 0; y < f.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<int64_t>(y) * stride);
    rowAt.clear();
    rowAlpha.clear();
    rowSamples.clear();
    UnpackRow(rowOf(y), bits, raws);
    const uint16_t* pixel = raws.data();
    for (int32_t x = 0; x < f.width; ++x, pixel += channels) {
      bool keyed = key != nullptr && bits <= 8 && !alphaFirst;
      const uint32_t alpha =
          !alphaFirst ? 255 : tabled ? alphaTable[pixel[0]] : alphaOfRaw(pixel[0]);
      if (alpha == 0) {
        row[x] = 0;
        continue;
      }
      uint64_t packed = 0;
      for (int32_t c = 0; c < components; ++c) {
        const uint32_t raw = pixel[c + (alphaFirst ? 1 : 0)];
        if (keyed && (raw < key[c] || raw > key[components + c])) keyed = false;
        in[c] = byteOf(raw, c);
        if (matted && alpha < 255) {
          const double m = std::clamp(f.matte[static_cast<size_t>(c)], 0.0f, 1.0f) * 255.0;
          in[c] = static_cast<uint8_t>(
              std::lround(std::clamp(m + (in[c] - m) * 255.0 / alpha, 0.0, 255.0)));
        }
        packed = packed << 8 | in[c];
      }
      if (keyed) {
        row[x] = 0;  // the colour key leaves the pixel unpainted
        continue;
      }
      uint32_t argb = 0xFF000000u;
      // From packed, which holds the same bytes: reading them back from in[] just after storing
      // them one by one stalls the processor on every pixel.
      if (family == kGray && components == 1) {
        argb |= 0x010101u * static_cast<uint32_t>(packed);
      } else if (family == kRGB && components == 3) {
        argb |= static_cast<uint32_t>(packed);
      } else {
        rowAt.push_back(x);
        rowAlpha.push_back(static_cast<uint8_t>(alpha));
        rowSamples.insert(rowSamples.end(), in, in + components);
        continue;
      }
      row[x] = Premultiplied(argb, alpha);
    }
    if (rowAt.empty()) continue;
    rowIndices.resize(rowAt.size());
    const size_t before = cache.Size();
    cache.AddRow(rowSamples.data(), rowAt.size(), rowIndices.data());
    looked += rowAt.size();
    added += cache.Size() - before;
    // Once a few thousand pixels show how often a colour is new, the table is made as large as
    // the rest of the picture will need at that rate, rather than doubled again and again.
    if (!expected && looked >= 4096) {
      expected = true;
      const double rest = static_cast<double>(f.height - 1 - y) * f.width;
      cache.Expect(static_cast<size_t>(rest * static_cast<double>(added) / looked * 1.1));
    }
    cache.Convert();
    for (size_t k = 0; k < rowAt.size(); ++k) {
      const uint8_t* rgb = cache.Result(rowIndices[k]);
      const uint32_t argb = 0xFF000000u | static_cast<uint32_t>(rgb[0]) << 16 |
                            static_cast<uint32_t>(rgb[1]) << 8 | rgb[2];
      row[rowAt[k]] = Premultiplied(argb, rowAlpha[k]);
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

}  // namespace

DrawnImages::~DrawnImages() {
  for (auto& [key, surface] : surfaces_) cairo_surface_destroy(surface);
}

cairo_surface_t* DrawnImages::Find(TesselContainer image, bool asAlpha) const {
  const auto it = surfaces_.find({image, asAlpha});
  return it == surfaces_.end() ? nullptr : it->second;
}

namespace {
// A page's pictures, up to 256 MB of pixels; past that each piece draws its own.
constexpr size_t kMaxDrawnBytes = size_t{256} << 20;
}  // namespace

bool DrawnImages::HasRoom() const { return bytes_ < kMaxDrawnBytes; }

void DrawnImages::Keep(TesselContainer image, bool asAlpha, cairo_surface_t* surface) {
  const size_t bytes = static_cast<size_t>(cairo_image_surface_get_stride(surface)) *
                       static_cast<size_t>(cairo_image_surface_get_height(surface));
  if (bytes_ + bytes > kMaxDrawnBytes ||
      !surfaces_.emplace(std::make_pair(image, asAlpha), surface).second)
    return;
  cairo_surface_reference(surface);
  bytes_ += bytes;
}

Paint ImagePaint(Port& port, TesselContainer server, const float* matrix, bool asAlpha) {
  Paint paint;
  const Object* o = ObjectOf(server);
  if (!o) return paint;
  cairo_surface_t* surface = port.drawnImages ? port.drawnImages->Find(o->info.held[0], asAlpha)
                                               : nullptr;
  if (surface) {
    cairo_surface_reference(surface);
  } else {
    // A surface the page's pieces share is all they read of the picture: its producer need not
    // keep the decoded rows beside it, which held a large picture twice.
    const bool kept = port.drawnImages && port.drawnImages->HasRoom();
    surface = ImageSurface(port, o->info.held[0], asAlpha, kept);
    if (!surface) return paint;
    if (port.drawnImages) port.drawnImages->Keep(o->info.held[0], asAlpha, surface);
  }
  cairo_matrix_t m;
  const float* serverMatrix = o->c0.size() == 6 ? o->c0.data() : nullptr;
  if (!PatternMatrix(port, serverMatrix, matrix, &m)) {
    cairo_surface_destroy(surface);
    return paint;
  }
  // One pixel standing for the whole picture: picture space shrinks onto it.
  if (const auto* size =
          static_cast<const PaddedSize*>(cairo_surface_get_user_data(surface, &kPaddedSize))) {
    cairo_matrix_t shrink;
    cairo_matrix_init_scale(&shrink, 1.0 / size->width, 1.0 / size->height);
    cairo_matrix_multiply(&m, &m, &shrink);
  }
  paint.pattern = cairo_pattern_create_for_surface(surface);
  cairo_surface_destroy(surface);
  // Interpolated images (option 4) are smoothed; others keep their samples' edges.
  cairo_pattern_set_filter(paint.pattern,
                           o->info.values[1] & 4 ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
  cairo_pattern_set_extend(paint.pattern, CAIRO_EXTEND_PAD);
  cairo_pattern_set_matrix(paint.pattern, &m);
  return paint;
}

namespace {

// A box of a port's pixels, [x0, x1) by [y0, y1).
struct MaskBox {
  int32_t x0, y0, x1, y1;
};

// The pixels a soft mask's group can mark: its form's box through the form's matrix and the
// matrix it is drawn with, a pixel more on each side for smoothing, within the port; the whole
// port without a box (or when the box goes past what the numbers can hold).
MaskBox MaskBoxOf(const GrafonSoftMaskRecord& record, const float* total, const Pixels& px) {
  const MaskBox whole{0, 0, px.width, px.height};
  if (!record.hasBBox) return whole;
  const float* f = record.matrix;
  const float* b = record.bbox;
  double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
  for (const auto& [x, y] : {std::pair{b[0], b[1]}, std::pair{b[2], b[1]}, std::pair{b[0], b[3]},
                             std::pair{b[2], b[3]}}) {
    const double u = double{f[0]} * x + double{f[2]} * y + f[4];
    const double v = double{f[1]} * x + double{f[3]} * y + f[5];
    const double d[2] = {total[0] * u + total[2] * v + total[4] - px.x0,
                         total[1] * u + total[3] * v + total[5] - px.y0};
    for (int i = 0; i < 2; ++i) lo[i] = std::min(lo[i], d[i]), hi[i] = std::max(hi[i], d[i]);
  }
  if (!(std::isfinite(lo[0]) && std::isfinite(lo[1]) && std::isfinite(hi[0]) &&
        std::isfinite(hi[1])))
    return whole;
  const auto clampTo = [](double v, int32_t limit) {
    return static_cast<int32_t>(std::clamp(v, 0.0, static_cast<double>(limit)));
  };
  MaskBox box{clampTo(std::floor(lo[0]) - 8, px.width), clampTo(std::floor(lo[1]) - 8, px.height),
              clampTo(std::ceil(hi[0]) + 8, px.width), clampTo(std::ceil(hi[1]) + 8, px.height)};
  // An empty box still draws one pixel, which reads as the backdrop.
  if (box.x1 <= box.x0) box.x1 = std::min(box.x0 + 1, px.width), box.x0 = box.x1 - 1;
  if (box.y1 <= box.y0) box.y1 = std::min(box.y0 + 1, px.height), box.y0 = box.y1 - 1;
  if (box.x0 < 0 || box.y0 < 0) return whole;
  return box;
}

const cairo_user_data_key_t kPaddedRows{};

// A zeroed A8 surface whose buffer runs a row past its last: Cairo's compositor reads past the
// end of a mask drawn with its last row at the clip's edge (heap reads past a block under
// AddressSanitizer), and zeros there read as the nothing past a mask's edge.
cairo_surface_t* PaddedMaskSurface(int32_t width, int32_t height) {
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, width);
  if (stride <= 0 || height <= 0) return nullptr;
  void* rows = std::calloc(static_cast<size_t>(stride) * (static_cast<size_t>(height) + 1), 1);
  if (!rows) return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      static_cast<unsigned char*>(rows), CAIRO_FORMAT_A8, width, height, stride);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(surface, &kPaddedRows, rows, std::free) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    std::free(rows);
    return nullptr;
  }
  return surface;
}

}  // namespace

Paint SoftMaskPaint(Port& port, TesselContainer server, const float* matrix, const float* current) {
  Paint paint;
  const Object* o = ObjectOf(server);
  const GrafonSoftMaskRecord* record = GrafonTestSoftMaskRecord(server);
  if (!o || !record || tMaskDepth >= kMaxMaskDepth) return paint;
  float total[6];
  std::memcpy(total, current, sizeof total);
  if (matrix) {
    const float* m = matrix;
    const float r[6] = {m[0] * current[0] + m[1] * current[2], m[0] * current[1] + m[1] * current[3],
                        m[2] * current[0] + m[3] * current[2], m[2] * current[1] + m[3] * current[3],
                        m[4] * current[0] + m[5] * current[2] + current[4],
                        m[4] * current[1] + m[5] * current[3] + current[5]};
    std::memcpy(total, r, sizeof total);
  }
  // Compared by value: a mask given again under a cm comes back with -0 where it had 0.
  if (port.maskSerial == record->serial && std::equal(total, total + 6, port.maskMatrix))
    return CopyPaint(port.maskPaint);
  const Pixels& px = *port.pixels;
  // The mask kept for a repeat is replaced now: let it go before this one's pixels are made.
  ReleasePaint(port.maskPaint);
  port.maskSerial = 0;
  // Luminosity masks are drawn over their backdrop; alpha masks over nothing.
  const bool luminosity = record->hasBackdrop;
  // The mask's group is clipped to its form's box: past the box's pixels the mask holds only
  // the backdrop (or nothing), so only the box is drawn and read.
  const MaskBox box = MaskBoxOf(*record, total, px);
  TesselContainer own =
      NewOwnPort(px.x0 + box.x0, px.y0 + box.y0, box.x1 - box.x0, box.y1 - box.y0, total,
                 !luminosity);
  Port* scratch = PortOf(own);
  if (!scratch) {
    Release(own);
    return paint;
  }
  // A scratch port keeps a trace only for a port that keeps one. It draws pictures from the
  // flattening's surfaces: a mask drawn again for each piece made its pictures' pixels each time.
  scratch->traced = port.traced;
  scratch->drawnImages = port.drawnImages;
  uint32_t outside = 0;  // the pixel past the box
  if (luminosity) {
    float values[kMaxComponents] = {};
    std::copy_n(record->backdrop.begin(), std::min<size_t>(record->backdrop.size(), kMaxComponents),
                values);
    double rgb[3] = {0, 0, 0};
    ToRGB(port, o->info.held[1], values, rgb);
    cairo_save(scratch->cr);
    cairo_set_source_rgb(scratch->cr, rgb[0], rgb[1], rgb[2]);
    cairo_paint(scratch->cr);
    cairo_restore(scratch->cr);
    cairo_surface_flush(scratch->pixels->surface);
    std::memcpy(&outside, cairo_image_surface_get_data(scratch->pixels->surface), 4);
  }
  ++tMaskDepth;
  ReleaseError(GrafonDisplayListReplay(o->info.held[0], own, false));
  --tMaskDepth;
  uint8_t transfer[256];
  TransferTable(o->info.held[2], transfer);
  const auto levelOf = [&](uint32_t v) {
    uint32_t level = v >> 24;
    if (luminosity)
      level = (30 * ((v >> 16) & 255) + 59 * ((v >> 8) & 255) + 11 * (v & 255) + 50) / 100;
    return transfer[std::min<uint32_t>(level, 255)];
  };
  const uint8_t past = levelOf(outside);
  // A mask that is 0 past its box is only its box, laid at the box's place: nothing past a
  // picture's edge masks as 0 does. The mask was the port's size, mostly zeros.
  const MaskBox cover = past == 0 ? box : MaskBox{0, 0, px.width, px.height};
  const int32_t width = cover.x1 - cover.x0, height = cover.y1 - cover.y0;
  cairo_surface_t* mask = PaddedMaskSurface(width, height);
  if (mask) {
    cairo_surface_flush(scratch->pixels->surface);
    cairo_surface_flush(mask);
    const uint8_t* from = cairo_image_surface_get_data(scratch->pixels->surface);
    const int fromStride = cairo_image_surface_get_stride(scratch->pixels->surface);
    uint8_t* to = cairo_image_surface_get_data(mask);
    const int toStride = cairo_image_surface_get_stride(mask);
    for (int32_t y = cover.y0; y < cover.y1; ++y) {
      // The surface's first column is the cover's.
      uint8_t* out = to + static_cast<int64_t>(y - cover.y0) * toStride;
      if (y < box.y0 || y >= box.y1) {
        std::memset(out, past, static_cast<size_t>(width));
        continue;
      }
      std::memset(out, past, static_cast<size_t>(box.x0 - cover.x0));
      std::memset(out + (box.x1 - cover.x0), past, static_cast<size_t>(cover.x1 - box.x1));
      const auto* row = reinterpret_cast<const uint32_t*>(
          from + static_cast<int64_t>(y - box.y0) * fromStride);
      uint8_t* inBox = out + (box.x0 - cover.x0);
      for (int32_t x = 0; x < box.x1 - box.x0; ++x) inBox[x] = levelOf(row[x]);
    }
    cairo_surface_mark_dirty(mask);
    paint.pattern = cairo_pattern_create_for_surface(mask);
    cairo_pattern_set_filter(paint.pattern, CAIRO_FILTER_NEAREST);
    cairo_pattern_set_extend(paint.pattern, CAIRO_EXTEND_NONE);
    cairo_matrix_t place;
    cairo_matrix_init_translate(&place, -cover.x0, -cover.y0);
    cairo_pattern_set_matrix(paint.pattern, &place);
  }
  if (mask) cairo_surface_destroy(mask);
  Release(own);
  // The server is not held: its group's list may be made over this very port.
  port.maskSerial = record->serial;
  std::memcpy(port.maskMatrix, total, sizeof total);
  port.maskPaint = CopyPaint(paint);
  return paint;
}

void SettleAlpha(Port& port) {
  const PendingMask pending = port.state.pendingMask;
  if (!pending.server) return;
  port.state.pendingMask = PendingMask{};
  ReleasePaint(port.state.alphaPaint);
  port.state.alphaPaint = SoftMaskPaint(
      port, pending.server, pending.hasMatrix ? pending.matrix : nullptr, pending.portMatrix);
  // States saved while it was pending hold the same mask: they take it made, as they would have
  // had it made when it was set, rather than making it again once restored.
  const auto same = [&](const PendingMask& m) {
    return m.server == pending.server && m.hasMatrix == pending.hasMatrix &&
           std::equal(m.matrix, m.matrix + 6, pending.matrix) &&
           std::equal(m.portMatrix, m.portMatrix + 6, pending.portMatrix);
  };
  for (State& saved : port.states) {
    if (!same(saved.pendingMask)) continue;
    saved.pendingMask = PendingMask{};
    ReleasePaint(saved.alphaPaint);
    saved.alphaPaint = CopyPaint(port.state.alphaPaint);
  }
}

cairo_operator_t BlendOperator(int32_t blend) {
  static const cairo_operator_t kOperators[] = {
      CAIRO_OPERATOR_OVER,        CAIRO_OPERATOR_MULTIPLY,      CAIRO_OPERATOR_SCREEN,
      CAIRO_OPERATOR_DIFFERENCE,  CAIRO_OPERATOR_DARKEN,        CAIRO_OPERATOR_LIGHTEN,
      CAIRO_OPERATOR_COLOR_DODGE, CAIRO_OPERATOR_COLOR_BURN,    CAIRO_OPERATOR_EXCLUSION,
      CAIRO_OPERATOR_HARD_LIGHT,  CAIRO_OPERATOR_OVERLAY,       CAIRO_OPERATOR_SOFT_LIGHT,
      CAIRO_OPERATOR_HSL_HUE,     CAIRO_OPERATOR_HSL_SATURATION, CAIRO_OPERATOR_HSL_COLOR,
      CAIRO_OPERATOR_HSL_LUMINOSITY};
  return blend > 0 && blend < 16 ? kOperators[blend] : CAIRO_OPERATOR_OVER;
}

}  // namespace raster
}  // namespace grafon
