// Overprint simulated in the raster ports. The ports draw in RGB, so the inks beneath a mark are
// found again from its pixels: colours of known inks (DeviceCMYK, Separation and DeviceN
// constants) are remembered with their inks (paper is no ink), other pixels go back through the
// colour engine. An overprinting mark keeps the plates it does not paint and puts its inks on the
// others. A spot ink stands for the process inks its colourant gives alone at full tint, scaled
// by its tint and added to the process inks; the mixture goes to RGB through the colour engine,
// once per distinct pixel beneath the mark. Inside groups and composites a pixel beneath that
// holds nothing is paper.
#include <algorithm>
#include <cmath>
#include <cstring>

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
constexpr uint32_t kAllPlates = ~kZeroInksKept;
constexpr int32_t kMaxInkComponents = 32;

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

// The inks beneath a pixel: as painted when a colour of known inks painted it, else through the
// colour engine (paper, and what cannot be converted, is no ink).
Inks InksOf(Port& port, uint32_t pixel) {
  if (auto it = port.inks.find(pixel); it != port.inks.end()) return it->second;
  Inks inks;
  if (pixel != kPaper && port.rgbSpace) {
    const float rgb[3] = {(pixel >> 16 & 255) / 255.0f, (pixel >> 8 & 255) / 255.0f,
                          (pixel & 255) / 255.0f};
    float out[kMaxInkComponents] = {};
    if (Convert(port.rgbSpace, rgb, CMYKSpace(port), out))
      for (int i = 0; i < 4; ++i) inks.process[i] = std::clamp(out[i], 0.0f, 1.0f);
  }
  // Beneath a picture every pixel may differ: past a bound, they are converted each time.
  if (port.inks.size() < kMaxRemembered) port.inks.emplace(pixel, inks);
  return inks;
}

// The pixel the overprinting inks make over a pixel, its inks remembered.
uint32_t Overprinted(Port& port, uint32_t beneath, const Inks& mark, uint32_t plates) {
  Inks mix = InksOf(port, beneath);
  for (int i = 0; i < 4; ++i)
    if (plates & (1u << i)) mix.process[i] = mark.process[i];
  for (int j = 0; j < kSpotPlates; ++j)
    if (plates & (1u << (4 + j))) mix.spot[j] = mark.spot[j];
  float cmyk[4];
  ProcessEquivalent(port, mix, cmyk);
  const double* paint = port.state.paint.rgb;
  double rgb[3] = {paint[0], paint[1], paint[2]};
  if (TesselContainer space = CMYKSpace(port)) ToRGB(port, space, cmyk, rgb);
  const uint32_t made = Pack(rgb);
  if (port.inks.size() < kMaxRemembered) port.inks.emplace(made, mix);
  return made;
}

// The mark's coverage at the port's alpha, under its soft mask, clipped: an A8 image pattern in
// the user space in force (the caller's save restores what this changes).
cairo_pattern_t* Coverage(Port& port, bool path, bool stroke, bool evenOdd) {
  cairo_t* cr = port.cr;
  const State& s = port.state;
  cairo_push_group_with_content(cr, CAIRO_CONTENT_ALPHA);
  cairo_set_source_rgba(cr, 0, 0, 0, std::min(1.0f, s.alpha));
  cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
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

void PaintOverprint(Port& port, bool path, bool stroke, bool evenOdd, const Inks& inks,
                    uint32_t plates) {
  cairo_t* cr = port.cr;
  cairo_save(cr);
  cairo_pattern_t* coverage = Coverage(port, path, stroke, evenOdd);
  // What the mark lands on: the port's pixels, or the innermost group's.
  cairo_surface_t* target = cairo_get_group_target(cr);
  cairo_surface_t* mask = nullptr;
  const bool opaque = ImageSurface(target, CAIRO_FORMAT_RGB24);
  if (cairo_pattern_get_surface(coverage, &mask) != CAIRO_STATUS_SUCCESS ||
      !ImageSurface(mask, CAIRO_FORMAT_A8) ||
      !(opaque || ImageSurface(target, CAIRO_FORMAT_ARGB32))) {
    cairo_pattern_destroy(coverage);
    cairo_restore(cr);
    return;
  }
  const int w = cairo_image_surface_get_width(mask), h = cairo_image_surface_get_height(mask);
  cairo_surface_t* made = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(made) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(made);
    cairo_pattern_destroy(coverage);
    cairo_restore(cr);
    return;
  }
  double dx = 0, dy = 0, tx = 0, ty = 0;
  cairo_surface_get_device_offset(mask, &dx, &dy);
  cairo_surface_get_device_offset(target, &tx, &ty);
  cairo_surface_set_device_offset(made, dx, dy);
  cairo_surface_flush(mask);
  cairo_surface_flush(target);
  cairo_surface_flush(made);
  const uint8_t* cover = cairo_image_surface_get_data(mask);
  const uint8_t* pixels = cairo_image_surface_get_data(target);
  uint8_t* out = cairo_image_surface_get_data(made);
  const int coverStride = cairo_image_surface_get_stride(mask);
  const int stride = cairo_image_surface_get_stride(target);
  const int outStride = cairo_image_surface_get_stride(made);
  const int tw = cairo_image_surface_get_width(target), th = cairo_image_surface_get_height(target);
  // A mask pixel (i, j) is device pixel (i - dx, j - dy), the target's (i - dx + tx, j - dy + ty).
  const int ox = static_cast<int>(std::lround(tx - dx)),
            oy = static_cast<int>(std::lround(ty - dy));
  std::unordered_map<uint32_t, uint32_t> mixed;
  for (int j = 0; cover && pixels && out && j < h; ++j) {
    const int y = j + oy;
    if (y < 0 || y >= th) continue;
    const auto* row = reinterpret_cast<const uint32_t*>(pixels + static_cast<int64_t>(y) * stride);
    auto* dest = reinterpret_cast<uint32_t*>(out + static_cast<int64_t>(j) * outStride);
    for (int i = 0; i < w; ++i) {
      const uint32_t a = cover[static_cast<int64_t>(j) * coverStride + i];
      const int x = i + ox;
      if (!a || x < 0 || x >= tw) continue;
      // Premultiplied beneath a group's pixels; nothing there is paper.
      const uint32_t v = row[x], alpha = opaque ? 255 : v >> 24;
      uint32_t beneath = kPaper;
      if (alpha == 255) {
        beneath = v & 0xFFFFFF;
      } else if (alpha) {
        beneath = 0;
        for (int shift = 16; shift >= 0; shift -= 8)
          beneath = beneath << 8 |
                    std::min<uint32_t>(255, ((v >> shift & 255) * 255 + alpha / 2) / alpha);
      }
      auto it = mixed.find(beneath);
      if (it == mixed.end())
        it = mixed.emplace(beneath, Overprinted(port, beneath, inks, plates)).first;
      uint32_t pixel = a << 24;
      for (int shift = 0; shift < 24; shift += 8)
        pixel |= (((it->second >> shift & 255) * a + 127) / 255) << shift;
      dest[i] = pixel;
    }
  }
  cairo_surface_mark_dirty(made);
  cairo_pattern_t* mark = cairo_pattern_create_for_surface(made);
  cairo_matrix_t m;
  cairo_pattern_get_matrix(coverage, &m);
  cairo_pattern_set_matrix(mark, &m);
  cairo_pattern_set_filter(mark, CAIRO_FILTER_NEAREST);
  // The mixture already holds what lies beneath, so it is laid over it as it is.
  ComposeMark(port, mark, CAIRO_OPERATOR_OVER);
  cairo_pattern_destroy(mark);
  cairo_surface_destroy(made);
  cairo_pattern_destroy(coverage);
  cairo_restore(cr);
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
  } else if (cs->info.kind == kSeparation || cs->info.kind == kDeviceN) {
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
          // Past the spot plates the port keeps, a colourant is its process inks.
          for (int i = 0; i < 4; ++i)
            inks.process[i] = std::min(1.0f, inks.process[i] + v * cmyk[i]);
          plates |= kProcessPlates;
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
  if (port.simulateOverprint && cs->info.kind != kCMYK && alternate &&
      alternate->info.kind == kCMYK) {
    float cmyk[4];
    ProcessEquivalent(port, inks, cmyk);
    if (TesselContainer process = CMYKSpace(port)) ToRGB(port, process, cmyk, paint.rgb);
  }
  paint.inks = inks;
  paint.plates = plates;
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
  if (port.simulateOverprint && s.overprint) {
    Inks inks = paint.process ? paint.inks : InksOf(port, Pack(paint.rgb));
    uint32_t plates = paint.process ? paint.plates : kProcessPlates;
    if (plates & kZeroInksKept) {
      plates &= ~kZeroInksKept;
      if (s.overprintMode == 1)
        for (int i = 0; i < 4; ++i)
          if (inks.process[i] == 0) plates &= ~(1u << i);
    }
    // The plates there can be beneath: the process ones and the spots met so far.
    const uint32_t present = kProcessPlates | ((1u << port.spotPlates.size()) - 1) << 4;
    if (present & ~plates) {
      if (s.alpha > 0) PaintOverprint(port, path, stroke, evenOdd, inks, plates);
      return true;
    }
  }
  if (paint.process && port.inks.size() < kMaxRemembered)
    port.inks.emplace(Pack(paint.rgb), paint.inks);
  return false;
}

}  // namespace raster
}  // namespace grafon
