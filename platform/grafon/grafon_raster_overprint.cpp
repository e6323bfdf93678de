// Overprint simulated in the raster ports. The ports draw in RGB, so the inks beneath a mark are
// found again from its pixels: colours that process constants painted are remembered with their
// inks (paper is no ink), other pixels go back through the colour engine. An overprinting mark
// keeps those inks where it gives 0 and puts its own elsewhere; the mixture goes to RGB through
// the colour engine, once per distinct pixel beneath the mark.
#include <algorithm>
#include <cmath>

#include "platform/grafon/grafon_raster.h"
#include "platform/grafon/grafon_raster_port.h"

namespace grafon {
namespace raster {
namespace {

constexpr uint32_t kPaper = 0xFFFFFF;
constexpr size_t kMaxRemembered = size_t{1} << 20;

uint32_t Pack(const double* rgb) {
  uint32_t v = 0;
  for (int i = 0; i < 3; ++i)
    v = v << 8 | static_cast<uint32_t>(std::lround(std::clamp(rgb[i], 0.0, 1.0) * 255));
  return v;
}

TesselContainer CMYKSpace(Port& port) {
  if (!port.cmykSpace) {
    static const auto newSpace = reinterpret_cast<TesselErr (*)(TesselContainer*, int32_t, int32_t)>(
        BaseProcFor("GrafonNewColorSpaceInterface", "NewBaseColorSpace"));
    if (newSpace) ReleaseError(newSpace(&port.cmykSpace, kCMYK, 0));
  }
  return port.cmykSpace;
}

// The inks beneath a pixel: as painted when a process colour painted it, else through the colour
// engine (paper, and what cannot be converted, is no ink).
std::array<float, 4> InksOf(Port& port, uint32_t pixel) {
  if (auto it = port.inks.find(pixel); it != port.inks.end()) return it->second;
  std::array<float, 4> inks = {0, 0, 0, 0};
  static const auto convert = reinterpret_cast<GrafonColorSpaceConvertOneColorProc>(
      BaseProcFor("GrafonColorSpaceInterface", "ConvertOneColor"));
  TesselContainer cmyk = CMYKSpace(port);
  if (pixel != kPaper && convert && cmyk && port.rgbSpace) {
    const float rgb[3] = {(pixel >> 16 & 255) / 255.0f, (pixel >> 8 & 255) / 255.0f,
                          (pixel & 255) / 255.0f};
    float out[32] = {};
    if (TesselErr error = convert(port.rgbSpace, rgb, cmyk, out, nullptr))
      ReleaseError(error);
    else
      for (int i = 0; i < 4; ++i) inks[i] = std::clamp(out[i], 0.0f, 1.0f);
  }
  // Beneath a picture every pixel may differ: past a bound, they are converted each time.
  if (port.inks.size() < kMaxRemembered) port.inks.emplace(pixel, inks);
  return inks;
}

// The pixel the overprinting colour makes over a pixel, its inks remembered.
uint32_t Overprinted(Port& port, uint32_t beneath) {
  const Paint& paint = port.state.paint;
  const std::array<float, 4> under = InksOf(port, beneath);
  float inks[4];
  for (int i = 0; i < 4; ++i) inks[i] = paint.cmyk[i] != 0 ? paint.cmyk[i] : under[i];
  double rgb[3] = {paint.rgb[0], paint.rgb[1], paint.rgb[2]};
  if (TesselContainer cmyk = CMYKSpace(port)) ToRGB(port, cmyk, inks, rgb);
  const uint32_t made = Pack(rgb);
  port.inks.emplace(made, std::array<float, 4>{inks[0], inks[1], inks[2], inks[3]});
  return made;
}

void PaintOverprint(Port& port, bool path, bool stroke, bool evenOdd) {
  cairo_t* cr = port.cr;
  cairo_surface_t* target = port.pixels->surface;
  // The mark's coverage, clipped, at the port's alpha.
  cairo_push_group_with_content(cr, CAIRO_CONTENT_ALPHA);
  cairo_set_source_rgba(cr, 0, 0, 0, std::min(1.0f, port.state.alpha));
  cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  PaintShape(cr, path, stroke);
  cairo_pattern_t* coverage = cairo_pop_group(cr);
  cairo_surface_t* mask = nullptr;
  if (cairo_pattern_get_surface(coverage, &mask) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_get_type(mask) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(mask) != CAIRO_FORMAT_A8) {
    cairo_pattern_destroy(coverage);
    return;
  }
  double dx = 0, dy = 0;
  cairo_surface_get_device_offset(mask, &dx, &dy);
  cairo_surface_flush(mask);
  cairo_surface_flush(target);
  const uint8_t* cover = cairo_image_surface_get_data(mask);
  uint8_t* pixels = cairo_image_surface_get_data(target);
  const int coverStride = cairo_image_surface_get_stride(mask);
  const int stride = cairo_image_surface_get_stride(target);
  const int w = cairo_image_surface_get_width(mask), h = cairo_image_surface_get_height(mask);
  const int tw = port.pixels->width, th = port.pixels->height;
  // A mask pixel (i, j) is device pixel (i - dx, j - dy).
  const int ox = static_cast<int>(std::lround(dx)), oy = static_cast<int>(std::lround(dy));
  std::unordered_map<uint32_t, uint32_t> made;
  for (int j = 0; cover && pixels && j < h; ++j) {
    const int y = j - oy;
    if (y < 0 || y >= th) continue;
    auto* row = reinterpret_cast<uint32_t*>(pixels + static_cast<int64_t>(y) * stride);
    for (int i = 0; i < w; ++i) {
      const uint32_t a = cover[static_cast<int64_t>(j) * coverStride + i];
      const int x = i - ox;
      if (!a || x < 0 || x >= tw) continue;
      const uint32_t beneath = row[x] & 0xFFFFFF;
      auto it = made.find(beneath);
      const uint32_t full = it != made.end() ? it->second
                                             : made.emplace(beneath, Overprinted(port, beneath))
                                                   .first->second;
      uint32_t out = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t b = beneath >> shift & 255, f = full >> shift & 255;
        out |= ((f * a + b * (255 - a) + 127) / 255) << shift;
      }
      row[x] = 0xFF000000u | out;
    }
  }
  cairo_surface_mark_dirty(target);
  cairo_pattern_destroy(coverage);
}

}  // namespace

bool PaintProcessColour(Port& port, bool path, bool stroke, bool evenOdd) {
  const State& s = port.state;
  const Paint& paint = s.paint;
  if (!paint.solid) return false;
  // Overprint is simulated on paper (not in composites or groups, whose pixels may be
  // transparent) for unmasked constants that leave an ink out.
  const bool leavesInks = std::any_of(paint.cmyk, paint.cmyk + 4, [](float v) { return v == 0; });
  if (port.simulateOverprint && s.overprint && s.overprintMode == 1 && leavesInks &&
      port.kind != PortKind::Composite && port.groups.empty() && !s.alphaPaint.pattern) {
    if (s.alpha > 0) PaintOverprint(port, path, stroke, evenOdd);
    return true;
  }
  port.inks.emplace(Pack(paint.rgb), std::array<float, 4>{paint.cmyk[0], paint.cmyk[1],
                                                          paint.cmyk[2], paint.cmyk[3]});
  return false;
}

}  // namespace raster
}  // namespace grafon
