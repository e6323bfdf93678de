// Overprint simulated in the raster ports. The ports draw in RGB, so the inks beneath a mark are
// found again from its pixels: colours of known inks (DeviceCMYK, Separation and DeviceN
// constants) are remembered with their inks (paper is no ink), other pixels go back through the
// colour engine. An overprinting mark keeps the plates it does not paint and puts its inks on the
// others. A spot ink stands for the process inks its colourant gives alone at full tint, scaled
// by its tint and added to the process inks; the mixture goes to RGB through the colour engine.
// The engine sees each distinct colour once (the port's colour caches) and a batch of them in
// one call, so a mark costs in proportion to its pixels. Inside groups and composites a pixel beneath that
// holds nothing is paper.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/grafon/grafon_colour_cache.h"
#include "platform/grafon/grafon_probed_table.h"
#include "platform/grafon/grafon_raster.h"
#include "platform/grafon/grafon_raster_port.h"

namespace grafon {
namespace raster {
namespace {

constexpr uint32_t kPaper = 0xFFFFFF;
constexpr size_t kMaxRemembered = size_t{1} << 20;
constexpr uint32_t kProcessPlates = 0xF;
// Set beside the process plates of a DeviceCMYK colour: in mode 1 its zero inks paint nothing.
constexpr uint32_t kZeroInksKept = 1u << 31;
// Set for a colourant past the spot plates a port keeps: its process inks add to those beneath.
constexpr uint32_t kAddsProcess = 1u << 30;
constexpr uint32_t kAllPlates = ~(kZeroInksKept | kAddsProcess);
constexpr int32_t kMaxInkComponents = 32;
// The option a page rendering sets on its drawing port unless overprint is to be previewed.
constexpr int32_t kNoOverprintPreview = 0x800000;

// The flattener asks for simulation when the printer is not to keep overprint; the composite a
// page rendering draws into is left without the option above when overprint is previewed.
bool Simulates(const Port& port) {
  if (port.overprintBudget && port.overprintBudget->spent) return false;
  return port.simulateOverprint ||
         (port.kind == PortKind::Composite && !(port.options & kNoOverprintPreview));
}

// Whether the page's budget still allows mixing a mark of so many pixels; a mark past it spends
// the budget, and it and every mark after it paint as without simulation.
bool Afford(Port& port, int64_t pixels) {
  OverprintBudget* budget = port.overprintBudget.get();
  if (!budget) return true;
  // An entry of the ink memory costs its key, its inks and a node's pointers.
  constexpr size_t kInkEntry = sizeof(uint32_t) + sizeof(Inks) + 3 * sizeof(void*);
  const size_t bytes = (port.toInks ? port.toInks->Bytes() : 0) +
                       (port.fromInks ? port.fromInks->Bytes() : 0) +
                       port.inks.size() * kInkEntry;
  budget->pixels -= pixels;
  if (budget->pixels < 0 || bytes > budget->bytes) budget->spent = true;
  return !budget->spent;
}

int64_t PixelsOf(cairo_pattern_t* mark) {
  cairo_surface_t* s = nullptr;
  if (cairo_pattern_get_surface(mark, &s) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE)
    return 0;
  return int64_t{cairo_image_surface_get_width(s)} * cairo_image_surface_get_height(s);
}

// The pixel Cairo paints a colour as: through 16 bits, the top 8 kept.
uint32_t Pack(const double* rgb) {
  uint32_t v = 0;
  for (int i = 0; i < 3; ++i)
    v = v << 8 | static_cast<uint32_t>(std::clamp(rgb[i], 0.0, 1.0) * 65535.0 + 0.5) >> 8;
  return v;
}

TesselContainer CMYKSpace(Port& port) {
  if (!port.cmykSpace) {
    static const auto newSpace =
        reinterpret_cast<TesselErr (*)(TesselContainer*, int32_t, int32_t)>(
            BaseProcFor("GrafonNewColorSpaceInterface", "NewBaseColorSpace"));
    if (newSpace) ReleaseError(newSpace(&port.cmykSpace, kCMYK, 0));
  }
  return port.cmykSpace;
}

bool Convert(TesselContainer from, const float* values, TesselContainer to, float* out) {
  static const auto convert = reinterpret_cast<GrafonColorSpaceConvertOneColorProc>(
      BaseProcFor("GrafonColorSpaceInterface", "ConvertOneColor"));
  if (!convert || !from || !to) return false;
  if (TesselErr error = convert(from, values, to, out, nullptr)) {
    ReleaseError(error);
    return false;
  }
  return true;
}

int ProcessPlate(const char* name) {
  static const char* const kNames[4] = {"Cyan", "Magenta", "Yellow", "Black"};
  for (int i = 0; i < 4; ++i)
    if (std::strcmp(name, kNames[i]) == 0) return i;
  return -1;
}

// The spot plate of a space's colourant index, made on first use; -1 when the port has no room for
// another (the process inks it gives alone are in cmyk either way).
int SpotPlate(Port& port, TesselContainer space, int32_t index, const char* name, float* cmyk) {
  for (size_t j = 0; j < port.spotPlates.size(); ++j)
    if (port.spotPlates[j].name == name) {
      std::copy_n(port.spotPlates[j].cmyk, 4, cmyk);
      return static_cast<int>(j);
    }
  float unit[kMaxInkComponents] = {};
  unit[index] = 1;
  float out[kMaxInkComponents] = {};
  std::fill_n(cmyk, 4, 0.0f);
  if (Convert(space, unit, CMYKSpace(port), out))
    for (int i = 0; i < 4; ++i) cmyk[i] = std::clamp(out[i], 0.0f, 1.0f);
  if (port.spotPlates.size() >= kSpotPlates) return -1;
  port.spotPlates.push_back({name, {cmyk[0], cmyk[1], cmyk[2], cmyk[3]}});
  return static_cast<int>(port.spotPlates.size() - 1);
}

void ProcessEquivalent(const Port& port, const Inks& inks, float* cmyk) {
  std::copy_n(inks.process, 4, cmyk);
  for (size_t j = 0; j < port.spotPlates.size(); ++j)
    for (int i = 0; i < 4; ++i) cmyk[i] += inks.spot[j] * port.spotPlates[j].cmyk[i];
  for (int i = 0; i < 4; ++i) cmyk[i] = std::clamp(cmyk[i], 0.0f, 1.0f);
}

ColourCache& ToInks(Port& port) {
  if (!port.toInks) port.toInks = std::make_shared<ColourCache>(port.rgbSpace, 3, CMYKSpace(port), 4);
  return *port.toInks;
}

ColourCache& FromInks(Port& port) {
  if (!port.fromInks)
    port.fromInks = std::make_shared<ColourCache>(CMYKSpace(port), 4, port.rgbSpace, 3);
  return *port.fromInks;
}

// Whether an RGB colour has process inks the colour engine must give (paper has none, and
// without the spaces nothing can be converted).
bool Convertible(Port& port, uint32_t colour) {
  return colour != kPaper && port.rgbSpace && CMYKSpace(port);
}

void Bytes(uint32_t colour, uint8_t* rgb) {
  rgb[0] = static_cast<uint8_t>(colour >> 16), rgb[1] = static_cast<uint8_t>(colour >> 8);
  rgb[2] = static_cast<uint8_t>(colour);
}

// The process inks of an RGB colour the engine has converted (ToInks, after Convert).
Inks ConvertedInks(Port& port, uint32_t colour) {
  Inks inks;
  if (!Convertible(port, colour)) return inks;
  uint8_t rgb[3];
  Bytes(colour, rgb);
  ColourCache& cache = ToInks(port);
  const uint32_t index = cache.Add(rgb);
  cache.Convert();
  const uint8_t* cmyk = cache.Result(index);
  for (int i = 0; i < 4; ++i) inks.process[i] = cmyk[i] / 255.0f;
  return inks;
}

// The inks beneath a pixel: as painted when a colour of known inks painted it, else converted.
Inks InksOf(Port& port, uint32_t pixel) {
  if (auto it = port.inks.find(pixel); it != port.inks.end()) return it->second;
  const Inks inks = ConvertedInks(port, pixel);
  // Beneath a picture every pixel may differ: past a bound, they are converted each time.
  if (port.inks.size() < kMaxRemembered) port.inks.emplace(pixel, inks);
  return inks;
}

// The inks a mark's plates leave over those beneath.
Inks Mixed(const Inks& beneath, const Inks& mark, uint32_t plates) {
  Inks mix = beneath;
  for (int i = 0; i < 4; ++i)
    if (plates & (1u << i))
      mix.process[i] = mark.process[i];
    else if (plates & kAddsProcess)
      mix.process[i] = std::min(1.0f, mix.process[i] + mark.process[i]);
  for (int j = 0; j < kSpotPlates; ++j)
    if (plates & (1u << (4 + j))) mix.spot[j] = mark.spot[j];
  return mix;
}

// The 8-bit process inks the colour engine reads for a mixture.
void MixtureKey(const Port& port, const Inks& mix, uint8_t* key) {
  float cmyk[4];
  ProcessEquivalent(port, mix, cmyk);
  for (int i = 0; i < 4; ++i) key[i] = static_cast<uint8_t>(std::lround(cmyk[i] * 255.0f));
}

// The mark's coverage at the port's alpha, under its soft mask, clipped: an A8 image pattern in
// the user space in force (the caller's save restores what this changes).
cairo_pattern_t* Coverage(Port& port, bool path, bool stroke, bool evenOdd) {
  cairo_t* cr = port.cr;
  const State& s = port.state;
  cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  cairo_push_group_with_content(cr, CAIRO_CONTENT_ALPHA);
  cairo_set_source_rgba(cr, 0, 0, 0, std::min(1.0f, s.alpha));
  PaintShape(cr, path, stroke);
  if (s.alphaPaint.pattern) {
    // The mask is in device space; the shape keeps the place it was drawn at.
    cairo_pop_group_to_source(cr);
    cairo_identity_matrix(cr);
    cairo_push_group_with_content(cr, CAIRO_CONTENT_ALPHA);
    cairo_mask(cr, s.alphaPaint.pattern);
  }
  return cairo_pop_group(cr);
}

bool ImageSurface(cairo_surface_t* s, cairo_format_t format) {
  return s && cairo_surface_get_type(s) == CAIRO_SURFACE_TYPE_IMAGE &&
         cairo_image_surface_get_format(s) == format;
}

// The inks of a colour a pattern painted: its tint when the pattern paints one plate and the
// colour is one of its tints, else its process inks through the colour engine.
class PatternInks {
 public:
  explicit PatternInks(const Paint& paint) : plates_(paint.plates) {
    if (paint.tints) tints_ = *paint.tints;
  }
  // The plates a colour paints and its inks; false when they are its process inks, which the
  // colour engine gives.
  bool Tinted(uint32_t colour, Inks* inks, uint32_t* plates) const {
    *inks = Inks{};
    *plates = kProcessPlates;
    const int t = Tint(colour);
    if (t < 0) return false;
    const float tint = static_cast<float>(t) / 255.0f;
    for (int p = 0; p < 4 + kSpotPlates; ++p)
      if (plates_ & (1u << p)) (p < 4 ? inks->process[p] : inks->spot[p - 4]) = tint;
    *plates = plates_;
    return true;
  }

 private:
  // The tint whose colour is nearest, within what smoothing between tints gives; -1 for none.
  int Tint(uint32_t colour) const {
    constexpr int kNear = 8;
    int best = -1, distance = 3 * kNear + 1;
    for (size_t t = 0; t < tints_.size(); ++t) {
      int d = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        const int e = std::abs(static_cast<int>(colour >> shift & 255) -
                               static_cast<int>(tints_[t] >> shift & 255));
        d = e > kNear ? 3 * kNear + 1 : d + e;
        if (d > 3 * kNear) break;
      }
      if (d < distance) best = static_cast<int>(t), distance = d;
      if (d == 0) break;
    }
    return best;
  }

  uint32_t plates_;
  std::vector<uint32_t> tints_;
};

// The mixtures of one overprinting mark, as pixel by pixel in order, but with the colour engine
// called for a batch of pixels at once: the pairs of the mark's colour and what lies beneath
// that are new gather until the batch is full, the colours their inks need go through the engine
// together, then they are mixed in the order they came and their pixels written.
class Mixer {
 public:
  Mixer(Port& port, const Inks& inks, uint32_t plates, PatternInks* pattern)
      : port_(port), inks_(inks), plates_(plates), pattern_(pattern) {}

  // The mixture over beneath of a pixel whose mark has the colour given (patterns) and coverage a,
  // to be written to *pixel now or when its batch is mixed.
  void Lay(uint32_t colour, uint32_t beneath, uint32_t a, uint32_t* pixel) {
    const uint64_t key = uint64_t{colour} << 24 | beneath;
    if (const uint32_t made = mixed_.Find(key); made != PairTable::kNone) {
      *pixel = Scaled(made, a);
      return;
    }
    const auto [pair, added] = batch_.Emplace(key, static_cast<uint32_t>(pairs_.size()));
    if (added) pairs_.push_back(NewPair(colour, beneath));
    waiting_.push_back({pixel, pair, a});
    if (pairs_.size() >= kBatchPairs || waiting_.size() >= kBatchPixels) Flush();
  }

  // Mixes the pairs gathered and writes their pixels.
  void Flush() {
    if (pairs_.empty()) return;
    if (port_.toInks) port_.toInks->Convert();
    for (Pair& p : pairs_) {
      if (p.colourIndex >= 0) p.own = Converted(p.colourIndex);
      p.under = p.remembered ? p.under : p.beneathIndex >= 0 ? Converted(p.beneathIndex) : Inks{};
      p.mixIndex = FromInks(port_).Add(Key(Mixed(p.under, p.own, p.painted)));
    }
    FromInks(port_).Convert();
    for (Pair& p : pairs_) {
      if (!p.remembered) {
        // An earlier pair of the batch may have made the colour beneath: its inks are those.
        if (auto it = port_.inks.find(p.beneath); it != port_.inks.end()) {
          if (std::memcmp(&it->second, &p.under, sizeof(Inks)) != 0) {
            p.under = it->second;
            p.mixIndex = FromInks(port_).Add(Key(Mixed(p.under, p.own, p.painted)));
            FromInks(port_).Convert();
          }
        } else if (port_.inks.size() < kMaxRemembered) {
          port_.inks.emplace(p.beneath, p.under);
        }
      }
      const Inks mix = Mixed(p.under, p.own, p.painted);
      uint32_t made = 0;
      if (FromInks(port_).Failed(p.mixIndex)) {
        made = Pack(port_.state.paint.rgb);
      } else {
        const uint8_t* rgb = FromInks(port_).Result(p.mixIndex);
        made = uint32_t{rgb[0]} << 16 | uint32_t{rgb[1]} << 8 | rgb[2];
      }
      if (port_.inks.size() < kMaxRemembered) port_.inks.emplace(made, mix);
      p.result = made;
      // A picture over a picture may make every pixel differ: past a bound, each is mixed anew.
      if (mixed_.Size() < kMaxRemembered) mixed_.Emplace(uint64_t{p.colour} << 24 | p.beneath, made);
    }
    for (const Waiting& w : waiting_) *w.pixel = Scaled(pairs_[w.pair].result, w.a);
    pairs_.clear();
    batch_.Clear();
    waiting_.clear();
  }

 private:
  static constexpr size_t kBatchPairs = size_t{1} << 16;
  static constexpr size_t kBatchPixels = size_t{1} << 20;
  struct Pair {
    uint32_t colour, beneath;
    Inks own, under;
    uint32_t painted;
    bool remembered;
    int64_t colourIndex, beneathIndex;
    uint32_t mixIndex = 0, result = 0;
  };
  struct Waiting {
    uint32_t* pixel;
    uint32_t pair, a;
  };

  static uint32_t Scaled(uint32_t colour, uint32_t a) {
    uint32_t pixel = a << 24;
    for (int shift = 0; shift < 24; shift += 8)
      pixel |= (((colour >> shift & 255) * a + 127) / 255) << shift;
    return pixel;
  }
  // The colour's index among those the engine takes to inks, or -1 when it has none to give.
  int64_t ToConvert(uint32_t colour) {
    if (!Convertible(port_, colour)) return -1;
    uint8_t rgb[3];
    Bytes(colour, rgb);
    return ToInks(port_).Add(rgb);
  }
  Inks Converted(int64_t index) const {
    Inks inks;
    const uint8_t* cmyk = port_.toInks->Result(static_cast<uint32_t>(index));
    for (int i = 0; i < 4; ++i) inks.process[i] = cmyk[i] / 255.0f;
    return inks;
  }
  const uint8_t* Key(const Inks& mix) {
    MixtureKey(port_, mix, key_);
    return key_;
  }
  Pair NewPair(uint32_t colour, uint32_t beneath) {
    Pair p{colour, beneath, inks_, Inks{}, plates_, false, -1, -1};
    if (pattern_ && !pattern_->Tinted(colour, &p.own, &p.painted)) p.colourIndex = ToConvert(colour);
    if (auto it = port_.inks.find(beneath); it != port_.inks.end()) {
      p.remembered = true;
      p.under = it->second;
    } else {
      p.beneathIndex = ToConvert(beneath);
    }
    return p;
  }

  Port& port_;
  const Inks& inks_;
  uint32_t plates_;
  PatternInks* pattern_;
  // Pairs of a mark's colour and the colour beneath (48 bits): the mixtures made, and the
  // batch's pairs by their place in it.
  using PairTable = ProbedTable<uint64_t>;
  PairTable mixed_, batch_;
  std::vector<Pair> pairs_;
  std::vector<Waiting> waiting_;
  uint8_t key_[4] = {};
};

struct Span {
  int x0, y0, x1, y1;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

// The box of a mark's pixels that cover anything: A8 coverage, or premultiplied ARGB32 colours
// (where nothing covers, the whole pixel is 0).
Span MarkBox(const uint8_t* data, int stride, int w, int h, bool argb) {
  Span box{w, h, 0, 0};
  const int bytes = argb ? 4 * w : w;
  const int unit = argb ? 4 : 1;
  for (int j = 0; data && j < h; ++j) {
    const uint8_t* row = data + static_cast<int64_t>(j) * stride;
    int first = 0;
    // Eight bytes at a time through the empty run at the start of a row.
    for (uint64_t word = 0; first + 8 <= bytes; first += 8) {
      std::memcpy(&word, row + first, 8);
      if (word) break;
    }
    while (first < bytes && !row[first]) ++first;
    if (first == bytes) continue;
    int last = bytes;
    for (uint64_t word = 0; last - 8 > first; last -= 8) {
      std::memcpy(&word, row + last - 8, 8);
      if (word) break;
    }
    while (last > first && !row[last - 1]) --last;
    box.x0 = std::min(box.x0, first / unit);
    box.x1 = std::max(box.x1, (last + unit - 1) / unit);
    box.y0 = std::min(box.y0, j);
    box.y1 = j + 1;
  }
  return box;
}

// Lays an overprinting mark over what lies beneath it: mark is its coverage (A8) for a constant
// colour of the inks and plates given, or its premultiplied colours (ARGB32) for a pattern, each
// pixel's inks found again from its colour.
void Overlay(Port& port, cairo_pattern_t* mark, const Inks& inks, uint32_t plates,
             PatternInks* pattern) {
  cairo_t* cr = port.cr;
  // What the mark lands on: the port's pixels, or the innermost group's. In a knockout group it
  // lands on the group's backdrop, not on the group's earlier marks; the backdrop of an isolated
  // group holds nothing, so nothing beneath is kept there.
  cairo_surface_t* target = cairo_get_group_target(cr);
  const bool knockout = !port.groups.empty() && port.groups.back().knockout;
  const Group* group = knockout ? &port.groups.back() : nullptr;
  cairo_surface_t* backdrop = group ? Backdrop(*group) : nullptr;
  // A backdrop read where it lies may be opaque, its pixels' top byte undefined.
  const uint32_t backdropOpaque =
      backdrop && ImageSurface(backdrop, CAIRO_FORMAT_RGB24) ? 0xFF000000u : 0;
  if (backdrop && !backdropOpaque && !ImageSurface(backdrop, CAIRO_FORMAT_ARGB32))
    backdrop = nullptr;
  cairo_surface_t* drawn = nullptr;
  const bool opaque = ImageSurface(target, CAIRO_FORMAT_RGB24);
  if (cairo_pattern_get_surface(mark, &drawn) != CAIRO_STATUS_SUCCESS ||
      !ImageSurface(drawn, pattern ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_A8) ||
      !(opaque || ImageSurface(target, CAIRO_FORMAT_ARGB32)))
    return;
  cairo_surface_flush(drawn);
  const uint8_t* marks = cairo_image_surface_get_data(drawn);
  const int markStride = cairo_image_surface_get_stride(drawn);
  // The mark's coverage is drawn the size of the clip, usually the whole page: only the box of
  // its pixels is mixed, made and laid down.
  const Span box = MarkBox(marks, markStride, cairo_image_surface_get_width(drawn),
                           cairo_image_surface_get_height(drawn), pattern != nullptr);
  if (box.Empty()) return;
  const int w = box.x1 - box.x0, h = box.y1 - box.y0;
  cairo_surface_t* made = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  // Where the mark is, which a knockout replaces.
  cairo_surface_t* shape = knockout ? cairo_image_surface_create(CAIRO_FORMAT_A8, w, h) : nullptr;
  if (cairo_surface_status(made) != CAIRO_STATUS_SUCCESS ||
      (shape && cairo_surface_status(shape) != CAIRO_STATUS_SUCCESS)) {
    cairo_surface_destroy(made);
    if (shape) cairo_surface_destroy(shape);
    return;
  }
  double dx = 0, dy = 0, tx = 0, ty = 0;
  cairo_surface_get_device_offset(drawn, &dx, &dy);
  cairo_surface_get_device_offset(target, &tx, &ty);
  // Pixel (i, j) of the box is the mark's (i + x0, j + y0).
  dx -= box.x0, dy -= box.y0;
  marks += static_cast<int64_t>(box.y0) * markStride + (pattern ? 4 : 1) * box.x0;
  cairo_surface_set_device_offset(made, dx, dy);
  if (shape) cairo_surface_set_device_offset(shape, dx, dy);
  cairo_surface_flush(target);
  cairo_surface_flush(made);
  if (shape) cairo_surface_flush(shape);
  double bx = 0, by = 0;
  if (backdrop) {
    cairo_surface_flush(backdrop);
    cairo_surface_get_device_offset(backdrop, &bx, &by);
  }
  const uint8_t* under = backdrop ? cairo_image_surface_get_data(backdrop) : nullptr;
  const int underStride = backdrop ? cairo_image_surface_get_stride(backdrop) : 0;
  const int bw = backdrop ? cairo_image_surface_get_width(backdrop) : 0;
  const int bh = backdrop ? cairo_image_surface_get_height(backdrop) : 0;
  // A knockout's backdrop pixel beneath mark pixel (i, j); paper outside the group's box or
  // without one (the surface beneath the group reaches past it).
  const auto backdropAt = [&](int i, int j) {
    const int px = i - static_cast<int>(std::lround(dx)),
              py = j - static_cast<int>(std::lround(dy));
    if (!under || px < group->x || py < group->y || px >= group->x + group->w ||
        py >= group->y + group->h)
      return uint32_t{0};
    const int x = i + static_cast<int>(std::lround(bx - dx));
    const int y = j + static_cast<int>(std::lround(by - dy));
    if (x < 0 || y < 0 || x >= bw || y >= bh) return uint32_t{0};
    return reinterpret_cast<const uint32_t*>(under + static_cast<int64_t>(y) * underStride)[x] |
           backdropOpaque;
  };
  uint8_t* covered = shape ? cairo_image_surface_get_data(shape) : nullptr;
  const int shapeStride = shape ? cairo_image_surface_get_stride(shape) : 0;
  const uint8_t* pixels = cairo_image_surface_get_data(target);
  uint8_t* out = cairo_image_surface_get_data(made);
  const int stride = cairo_image_surface_get_stride(target);
  const int outStride = cairo_image_surface_get_stride(made);
  const int tw = cairo_image_surface_get_width(target), th = cairo_image_surface_get_height(target);
  // A mark pixel (i, j) is device pixel (i - dx, j - dy), the target's (i - dx + tx, j - dy + ty).
  const int ox = static_cast<int>(std::lround(tx - dx)),
            oy = static_cast<int>(std::lround(ty - dy));
  // Premultiplied colours of a group or a pattern, unpremultiplied; nothing there is paper.
  const auto colourOf = [](uint32_t v, uint32_t alpha) {
    if (alpha == 255) return v & 0xFFFFFF;
    if (!alpha) return kPaper;
    uint32_t c = 0;
    for (int shift = 16; shift >= 0; shift -= 8)
      c = c << 8 | std::min<uint32_t>(255, ((v >> shift & 255) * 255 + alpha / 2) / alpha);
    return c;
  };
  Mixer mixer(port, inks, plates, pattern);
  for (int j = 0; marks && pixels && out && j < h; ++j) {
    const int y = j + oy;
    if (y < 0 || y >= th) continue;
    const auto* row = reinterpret_cast<const uint32_t*>(pixels + static_cast<int64_t>(y) * stride);
    const uint8_t* from = marks + static_cast<int64_t>(j) * markStride;
    auto* dest = reinterpret_cast<uint32_t*>(out + static_cast<int64_t>(j) * outStride);
    for (int i = 0; i < w; ++i) {
      const uint32_t v = pattern ? reinterpret_cast<const uint32_t*>(from)[i] : 0;
      const uint32_t a = pattern ? v >> 24 : from[i];
      const int x = i + ox;
      if (!a || x < 0 || x >= tw) continue;
      const uint32_t below = knockout ? backdropAt(i, j) : row[x];
      const uint32_t beneath = colourOf(below, opaque && !knockout ? 255 : below >> 24);
      if (covered) covered[static_cast<int64_t>(j) * shapeStride + i] = 255;
      mixer.Lay(pattern ? colourOf(v, a) : 0, beneath, a, dest + i);
    }
  }
  mixer.Flush();
  cairo_surface_mark_dirty(made);
  cairo_pattern_t* mixture = cairo_pattern_create_for_surface(made);
  cairo_matrix_t m;
  cairo_pattern_get_matrix(mark, &m);
  cairo_pattern_set_matrix(mixture, &m);
  cairo_pattern_set_filter(mixture, CAIRO_FILTER_NEAREST);
  if (shape) {
    cairo_surface_mark_dirty(shape);
    cairo_pattern_t* where = cairo_pattern_create_for_surface(shape);
    cairo_pattern_set_matrix(where, &m);
    if (KnocksOut(port)) {
      // The group lays the mixture over its starting backdrop, in place of its earlier marks.
      KnockOutMark(port, mixture, where, CAIRO_OPERATOR_OVER);
    } else {
      cairo_save(cr);
      cairo_set_source(cr, mixture);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_mask(cr, where);
      cairo_restore(cr);
    }
    cairo_pattern_destroy(where);
    cairo_surface_destroy(shape);
  } else {
    // The mixture already holds what lies beneath, so it is laid over it as it is.
    ComposeMark(port, mixture, CAIRO_OPERATOR_OVER);
  }
  cairo_pattern_destroy(mixture);
  cairo_surface_destroy(made);
}

// The plates there can be beneath: the process ones and the spots met so far.
uint32_t PresentPlates(const Port& port) {
  return kProcessPlates | ((1u << port.spotPlates.size()) - 1) << 4;
}

}  // namespace

void SetPaintInks(Port& port, TesselContainer space, const float* values, int32_t count,
                  Paint& paint) {
  static const auto colourant = reinterpret_cast<const char* (*)(TesselContainer, int32_t)>(
      BaseProcFor("GrafonColorSpaceInterface", "GetDeviceNColorant"));
  const Object* cs = ObjectOf(space);
  if (!cs || cs->kind != Kind::ColorSpace) return;
  Inks inks;
  uint32_t plates = 0;
  if (cs->info.kind == kCMYK) {
    if (count < 4) return;
    for (int i = 0; i < 4; ++i) inks.process[i] = std::clamp(values[i], 0.0f, 1.0f);
    plates = kProcessPlates | kZeroInksKept;
  } else if ((cs->info.kind == kSeparation || cs->info.kind == kDeviceN) && Simulates(port)) {
    // Spot inks are kept only where overprint is simulated; elsewhere a spot colour is its
    // alternate's colour.
    const int32_t n = cs->info.kind == kSeparation ? 1 : cs->info.components;
    if (!colourant || n < 1 || n > std::min(count, kMaxInkComponents)) return;
    for (int32_t c = 0; c < n; ++c) {
      const char* name = colourant(space, c);
      if (!name) return;
      const float v = std::clamp(values[c], 0.0f, 1.0f);
      if (std::strcmp(name, "None") == 0) continue;
      if (std::strcmp(name, "All") == 0) {
        std::fill_n(inks.process, 4, v);
        std::fill_n(inks.spot, kSpotPlates, v);
        plates = kAllPlates;
      } else if (const int p = ProcessPlate(name); p >= 0) {
        inks.process[p] = v;
        plates |= 1u << p;
      } else {
        float cmyk[4];
        const int j = SpotPlate(port, space, c, name, cmyk);
        if (j >= 0) {
          inks.spot[j] = v;
          plates |= 1u << (4 + j);
        } else {
          // Past the spot plates the port keeps, a colourant adds its process inks.
          for (int i = 0; i < 4; ++i)
            inks.process[i] = std::min(1.0f, inks.process[i] + v * cmyk[i]);
          plates |= kAddsProcess;
        }
      }
    }
  } else {
    return;
  }
  paint.process = true;
  // Where overprint is simulated, spot inks over CMYK print as the process inks they stand for
  // (their tint scaling those of full tint), as they do where they mix.
  const Object* alternate = ObjectOf(cs->info.held[0]);
  if (Simulates(port) && cs->info.kind != kCMYK && alternate && alternate->info.kind == kCMYK) {
    float cmyk[4];
    ProcessEquivalent(port, inks, cmyk);
    if (TesselContainer process = CMYKSpace(port)) ToRGB(port, process, cmyk, paint.rgb);
  }
  paint.inks = inks;
  paint.plates = plates;
}

void SetPatternInks(Port& port, TesselContainer server, Paint& paint) {
  static const auto colourant = reinterpret_cast<const char* (*)(TesselContainer, int32_t)>(
      BaseProcFor("GrafonColorSpaceInterface", "GetDeviceNColorant"));
  const Object* o = ObjectOf(server);
  if (!Simulates(port) || paint.solid || !paint.pattern || !o || o->kind != Kind::Paint ||
      !colourant || !port.rgbSpace)
    return;
  TesselContainer space = nullptr;
  if (MadeBy(o, "NewImageServer")) {
    const Object* image = ObjectOf(o->info.held[0]);
    if (image && image->kind == Kind::Image) space = image->info.held[0];
  } else if (GrafonTestShadingRecord(server)) {
    space = o->info.held[0];
  }
  const Object* cs = ObjectOf(space);
  if (!cs || cs->kind != Kind::ColorSpace ||
      !(cs->info.kind == kSeparation || (cs->info.kind == kDeviceN && cs->info.components == 1)))
    return;
  const char* name = colourant(space, 0);
  if (!name || std::strcmp(name, "None") == 0 || std::strcmp(name, "All") == 0) return;
  uint32_t plates = 0;
  if (const int p = ProcessPlate(name); p >= 0) {
    plates = 1u << p;
  } else {
    float cmyk[4];
    const int j = SpotPlate(port, space, 0, name, cmyk);
    if (j < 0) return;
    plates = 1u << (4 + j);
  }
  // The colour of each 8-bit tint, as images convert their samples.
  uint8_t levels[256], rgb[3 * 256];
  for (int t = 0; t < 256; ++t) levels[t] = static_cast<uint8_t>(t);
  if (TesselErr error = ConvertSamples(space, levels, 1, port.rgbSpace, rgb, 3, 256)) {
    ReleaseError(error);
    return;
  }
  auto tints = std::make_shared<std::vector<uint32_t>>(256);
  for (int t = 0; t < 256; ++t)
    (*tints)[t] = uint32_t{rgb[3 * t]} << 16 | uint32_t{rgb[3 * t + 1]} << 8 | rgb[3 * t + 2];
  paint.tints = std::move(tints);
  paint.plates = plates;
}

bool OverprintsPattern(const Port& port) {
  const State& s = port.state;
  if (!Simulates(port) || !s.overprint || s.paint.solid || !s.paint.pattern) return false;
  // Without a spot plate of its own, a pattern paints every process ink (mode 1 leaves no ink of
  // an image or a shading out).
  const uint32_t plates = s.paint.tints ? s.paint.plates : kProcessPlates;
  return (PresentPlates(port) & ~plates) != 0;
}

bool LayOverprintPattern(Port& port, cairo_pattern_t* mark) {
  if (!Afford(port, PixelsOf(mark))) return false;
  PatternInks inks(port.state.paint);
  Overlay(port, mark, Inks{}, 0, &inks);
  return true;
}

ColourCache& RGBToProcess(Port& port) { return ToInks(port); }
ColourCache& ProcessToRGBCache(Port& port) { return FromInks(port); }

void ShareProcessColours(Port& port, ProcessColours& shared) {
  if (!shared.toInks) {
    ToInks(port);
    FromInks(port);
    shared.toInks = port.toInks;
    shared.fromInks = port.fromInks;
  }
  port.toInks = shared.toInks;
  port.fromInks = shared.fromInks;
}

bool ProcessToRGB(Port& port, const float* cmyk, double* rgb) {
  if (!port.rgbSpace || !CMYKSpace(port)) return false;
  uint8_t key[4];
  // The engine reads 8-bit inks (what is not a number reads as none).
  for (int i = 0; i < 4; ++i)
    key[i] = static_cast<uint8_t>(std::lround((cmyk[i] > 0 ? std::min(cmyk[i], 1.0f) : 0) * 255.0f));
  ColourCache& cache = FromInks(port);
  const uint32_t index = cache.Add(key);
  cache.Convert();
  if (cache.Failed(index)) return false;
  for (int i = 0; i < 3; ++i) rgb[i] = cache.Result(index)[i] / 255.0f;
  return true;
}

bool RememberedCMYK(const Port& port, uint32_t rgb, float* cmyk) {
  auto it = port.inks.find(rgb);
  if (it == port.inks.end()) return false;
  ProcessEquivalent(port, it->second, cmyk);
  return true;
}

bool PaintProcessColour(Port& port, bool path, bool stroke, bool evenOdd) {
  const State& s = port.state;
  const Paint& paint = s.paint;
  if (!paint.solid) return false;
  if (Simulates(port) && s.overprint) {
    Inks inks = paint.process ? paint.inks : InksOf(port, Pack(paint.rgb));
    uint32_t plates = paint.process ? paint.plates : kProcessPlates;
    if (plates & kZeroInksKept) {
      plates &= ~kZeroInksKept;
      if (s.overprintMode == 1)
        for (int i = 0; i < 4; ++i)
          if (inks.process[i] == 0) plates &= ~(1u << i);
    }
    if (PresentPlates(port) & ~plates) {
      if (s.alpha > 0) {
        cairo_save(port.cr);
        cairo_pattern_t* coverage = Coverage(port, path, stroke, evenOdd);
        const bool afforded = Afford(port, PixelsOf(coverage));
        if (afforded) Overlay(port, coverage, inks, plates, nullptr);
        cairo_pattern_destroy(coverage);
        cairo_restore(port.cr);
        if (!afforded) return false;
      }
      return true;
    }
  }
  if (paint.process && port.inks.size() < kMaxRemembered)
    port.inks.emplace(Pack(paint.rgb), paint.inks);
  return false;
}

}  // namespace raster
}  // namespace grafon
