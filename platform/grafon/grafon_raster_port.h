// Inside the raster ports (grafon_raster_*.cpp): a port's Cairo surface and context, the memory
// it writes back to, its paint state and its trace.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/grafon/grafon_private.h"

namespace grafon {
namespace raster {

enum class Format { None, Gray1, Gray8, Gray24, RGB8, CMYK8, BGR24, BGRX32, Indexed8 };
enum class PortKind { Image, Window, Bitmap, Composite };

// The caller's memory the port writes its pixels to.
struct Target {
  Format format = Format::None;
  uint8_t* data = nullptr;
  int64_t stride = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool bottomUp = false;
  TesselSharedBuff buffer = nullptr;  // one reference: the memory outlives the image
  std::vector<uint8_t> palette;  // Indexed8: 4 bytes (blue, green, red, reserved) per entry
};

// A port's pixels: device pixel (x0, y0) is the surface's (0, 0).  Composite ports' surfaces are
// premultiplied ARGB whose alpha is the coverage.
struct Pixels {
  cairo_surface_t* surface = nullptr;
  int32_t x0 = 0, y0 = 0, width = 0, height = 0;
  ~Pixels();
};

// What a colour or alpha server paints: a Cairo pattern (one reference) or nothing.
struct Paint {
  cairo_pattern_t* pattern = nullptr;
  // A shading drawn over the whole clip by ShadingFill.
  bool solid = false;
  double rgb[3] = {0, 0, 0};
  // The composite paint's pixels when the server reads a composite port.
  std::shared_ptr<Pixels> composite;
};
void ReleasePaint(Paint& paint);
Paint CopyPaint(const Paint& paint);

struct State {
  Paint paint;  // colour
  Paint alphaPaint;
  float alpha = 1;
  int32_t groupDepth = 0;
};

struct Port {
  TesselContainer container = nullptr;
  PortKind kind = PortKind::Image;
  Target target;
  std::shared_ptr<Pixels> pixels;
  cairo_t* cr = nullptr;
  TesselContainer rgbSpace = nullptr;  // one reference
  State state;
  std::vector<State> states;  // saves
  std::vector<float> groupAlphas;
  bool singular = false;
  std::string trace;
  TesselErr pending = nullptr;
  int32_t options = 0;  // the option word PortOptions sets, clears and answers

  void Record(const char* member, std::initializer_list<float> values = {},
              const std::string& extra = "");
  // Cairo's matrix from the object's port matrix (device pixels less the origin).
  void SyncMatrix();
  void WriteBack();
};

Port* PortOf(TesselContainer c);
std::shared_ptr<Pixels> CompositeOf(TesselContainer imageOrList);
const ProcEntry* MakerTable(size_t* count);
int32_t LivePorts();
std::string LastTrace();

// The paint file: the Cairo paint of a server, its colours in RGB through rgbSpace.
Paint PaintOfServer(Port& port, TesselContainer server, const float* matrix);

}  // namespace raster
}  // namespace grafon
