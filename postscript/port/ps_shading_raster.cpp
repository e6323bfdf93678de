// Rasterised shadings: the mesh (or function) is painted by the graphics-manager stand-in's
// shading raster in bands at the job's gradient resolution, and each band goes back to the job as
// an 8-bit image clipped to the outline of the pixels it covers. A DeviceN shading becomes one
// raster per colorant, overprinting each other.
#include "postscript/port/ps_shading_raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "document/pd_spots.h"
#include "frame/grafon/grafon_creators.h"
#include "images/model/image_mask_outlines.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_shading_raster.h"
#include "postscript/job/pd_print_params.h"
#include "postscript/port/ps_color_space.h"
#include "postscript/port/ps_conversion_target.h"
#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_function.h"
#include "postscript/port/ps_print_port.h"
#include "postscript/port/ps_shading_ps.h"
#include "postscript/port/ps_shading_samples.h"
#include "postscript/port/ps_writers.h"
#include "support/core/as_errors.h"

namespace {

constexpr int32_t kMax = GrafonShadingRaster::kMaxChannels;
constexpr int32_t kPiece = 16384;
// Coordinates this far out stand for no bound at all.
constexpr double kUnbounded = 1e29;

template <class... A>
void Out(PDPSPrintPortImpl* port, const char* format, A... args) {
  port->printf(port->stream, format, args...);
}

// A triangle (three points) or a patch (16 tensor points) with its corner colours as channels.
struct Primitive {
  bool patch = false;
  double points[32] = {};
  float colours[4][kMax] = {};
};

using Bits = PSMeshBitReader;

double Max(int32_t bits) { return std::ldexp(1.0, bits) - 1; }

struct Vertex {
  double xy[2];
  float colour[kMax];
};

class MeshReader {
 public:
  explicit MeshReader(const PSRasterShading& s) : s_(s) {}

  void Point(Bits& in, double* xy) const {
    const double m = Max(s_.bc);
    xy[0] = s_.xy[0] + in.Read(s_.bc) * (s_.xy[1] - s_.xy[0]) / m;
    xy[1] = s_.xy[2] + in.Read(s_.bc) * (s_.xy[3] - s_.xy[2]) / m;
  }
  // Channels: each component's raw value over its full scale.
  void Colour(Bits& in, float* colour) const {
    const double m = Max(s_.bp);
    for (int32_t i = 0; i < s_.n; ++i) colour[i] = static_cast<float>(in.Read(s_.bp) / m);
  }

  std::vector<Primitive> Read() {
    PSMeshLayout layout;
    layout.type = s_.type;
    layout.bf = s_.type == 5 ? 0 : s_.bf;
    layout.bc = s_.bc;
    layout.p = s_.n * s_.bp;
    if (s_.type == 4 || s_.type == 5) {
      PSForEachMeshRecord(layout, s_.data, s_.size, [&](const uint8_t* r, uint32_t, uint32_t) {
        Bits in(r);
        Vertex v;
        const uint32_t flag = s_.type == 4 ? in.Read(s_.bf) : 0;
        Point(in, v.xy);
        Colour(in, v.colour);
        if (s_.type == 4)
          FreeVertex(v, flag);
        else
          vertices_.push_back(v);
      });
      if (s_.type == 5) Lattice();
    } else {
      PSForEachMeshRecord(layout, s_.data, s_.size,
                          [&](const uint8_t* r, uint32_t, uint32_t flag) { PatchRecord(r, flag); });
    }
    return std::move(out_);
  }

 private:
  void Emit(const Vertex& a, const Vertex& b, const Vertex& c) {
    Primitive p;
    const Vertex* v[3] = {&a, &b, &c};
    for (int32_t i = 0; i < 3; ++i) {
      p.points[2 * i] = v[i]->xy[0];
      p.points[2 * i + 1] = v[i]->xy[1];
      std::copy(v[i]->colour, v[i]->colour + kMax, p.colours[i]);
    }
    out_.push_back(p);
  }

  // Flag 0 starts a triangle of three vertices; 1 and 2 add one to the last triangle's edge bc
  // or ac.
  void FreeVertex(const Vertex& v, uint32_t flag) {
    if (building_ > 0 || flag == 0 || !haveLast_) {
      last_[building_++] = v;
      if (building_ == 3) {
        Emit(last_[0], last_[1], last_[2]);
        building_ = 0;
        haveLast_ = true;
      }
      return;
    }
    if (flag == 1) last_[0] = last_[1];
    last_[1] = last_[2];
    last_[2] = v;
    Emit(last_[0], last_[1], last_[2]);
  }

  void Lattice() {
    const size_t per = static_cast<size_t>(std::max(s_.verticesPerRow, 2));
    const size_t rows = vertices_.size() / per;
    for (size_t r = 1; r < rows; ++r)
      for (size_t c = 0; c + 1 < per; ++c) {
        const Vertex& a = vertices_[(r - 1) * per + c];
        const Vertex& b = vertices_[(r - 1) * per + c + 1];
        const Vertex& d = vertices_[r * per + c];
        const Vertex& e = vertices_[r * per + c + 1];
        // Cut along the diagonal from b to d, as printers cut lattice cells.
        Emit(a, b, d);
        Emit(b, e, d);
      }
  }

  // Patch records: flag 0 gives all 12 boundary points and 4 colours; flags 1 to 3 take the
  // first edge and two colours from the previous patch.
  void PatchRecord(const uint8_t* r, uint32_t flag) {
    Bits in(r);
    in.Read(s_.bf);
    double boundary[24];
    float colours[4][kMax] = {};
    int32_t first = 0;
    if (flag != 0) {
      // A flag past 3 names no edge to continue: the patch is left out.
      if (!havePatch_ || flag > 3) return;
      static const int32_t kEdge[4][4] = {{0, 0, 0, 0}, {3, 4, 5, 6}, {6, 7, 8, 9}, {9, 10, 11, 0}};
      static const int32_t kColours[4][2] = {{0, 0}, {1, 2}, {2, 3}, {3, 0}};
      for (int32_t i = 0; i < 4; ++i) {
        boundary[2 * i] = previous_[2 * kEdge[flag][i]];
        boundary[2 * i + 1] = previous_[2 * kEdge[flag][i] + 1];
      }
      for (int32_t i = 0; i < 2; ++i)
        std::copy(previousColours_[kColours[flag][i]], previousColours_[kColours[flag][i]] + kMax,
                  colours[i]);
      first = 4;
    }
    for (int32_t i = first; i < 12; ++i) Point(in, &boundary[2 * i]);
    double interior[8];
    if (s_.type == 7)
      for (int32_t i = 0; i < 4; ++i) Point(in, &interior[2 * i]);
    for (int32_t i = flag != 0 ? 2 : 0; i < 4; ++i) Colour(in, colours[i]);
    Primitive p;
    p.patch = true;
    GrafonPatchPoints(boundary, s_.type == 7 ? interior : nullptr, p.points);
    std::memcpy(p.colours, colours, sizeof colours);
    out_.push_back(p);
    std::copy(boundary, boundary + 24, previous_);
    std::memcpy(previousColours_, colours, sizeof colours);
    havePatch_ = true;
  }

  const PSRasterShading& s_;
  std::vector<Primitive> out_;
  std::vector<Vertex> vertices_;
  Vertex last_[3] = {};
  int32_t building_ = 0;
  bool haveLast_ = false;
  double previous_[24] = {};
  float previousColours_[4][kMax] = {};
  bool havePatch_ = false;
};

void PaintPrimitives(const std::vector<Primitive>& primitives, GrafonShadingRaster& raster) {
  for (const Primitive& p : primitives) {
    const float* colours[4] = {p.colours[0], p.colours[1], p.colours[2], p.colours[3]};
    if (p.patch)
      raster.Patch(p.points, colours);
    else
      raster.Triangle(p.points, colours);
  }
}

void Transform(const float* m, double x, double y, double* out) {
  out[0] = m[0] * x + m[2] * y + m[4];
  out[1] = m[1] * x + m[3] * y + m[5];
}

// The box of four corners of a rectangle under a matrix.
void MapBox(const float* m, const double* box, double* out) {
  out[0] = out[1] = 1e300;
  out[2] = out[3] = -1e300;
  for (int32_t i = 0; i < 4; ++i) {
    double p[2];
    Transform(m, box[i & 1 ? 2 : 0], box[i & 2 ? 3 : 1], p);
    out[0] = std::min(out[0], p[0]);
    out[1] = std::min(out[1], p[1]);
    out[2] = std::max(out[2], p[0]);
    out[3] = std::max(out[3], p[1]);
  }
}

// One image drawn from the raster: its colour space and how a pixel's channels become its bytes.
struct Output {
  ASStm stream = nullptr;  // a plate's stream, else the port's
  std::function<void()> writeSpace;
  int32_t components = 0;
  std::vector<float> decode;  // pairs
  std::function<void(const float* source, uint8_t* bytes)> bytes;
};

// The calibrated RGB space Lab shadings are rasterised in: white point, black point, the matrix
// from its components to XYZ and the gamma of each component, in the layout of an RGB profile.
constexpr float kRasterCalRGB[18] = {0.9505f, 1.0f,    1.089f,  0,       0,       0,
                                     0.4124f, 0.2126f, 0.0193f, 0.3576f, 0.7152f, 0.1192f,
                                     0.1805f, 0.0722f, 0.9505f, 1.8f,    1.8f,    1.8f};

CTesselContainerRef NewRasterCalRGB() {
  CTesselContainerRef profile, space;
  profile.InitNewGrafonColorProfile(kRasterCalRGB, 0, true, 0);
  if (!profile.Empty()) space.InitNewGrafonColorSpace(profile, false, false, false, false, true);
  if (space.Empty()) ASRaise(kASErrNoMemory);
  return space;
}

// A Lab colour in the raster's calibrated RGB. XYZ is scaled from the Lab space's white onto the
// RGB space's, so Lab's own white point drops out: L 100 is RGB white.
void LabToRasterRGB(const float* lab, float* rgb) {
  const double fy = (lab[0] + 16) / 116.0;
  const double f[3] = {fy + lab[1] / 500.0, fy, fy - lab[2] / 200.0};
  double xyz[3];
  for (int32_t i = 0; i < 3; ++i)
    xyz[i] = kRasterCalRGB[i] *
             (f[i] >= 6.0 / 29 ? f[i] * f[i] * f[i] : 108.0 / 841 * (f[i] - 4.0 / 29));
  // XYZ = M (r g b) with column j of M the XYZ of component j; solved by Cramer's rule.
  const float* m = kRasterCalRGB + 6;
  auto det = [](const double* a, const double* b, const double* c) {
    return a[0] * (b[1] * c[2] - b[2] * c[1]) - b[0] * (a[1] * c[2] - a[2] * c[1]) +
           c[0] * (a[1] * b[2] - a[2] * b[1]);
  };
  const double col[3][3] = {{m[0], m[1], m[2]}, {m[3], m[4], m[5]}, {m[6], m[7], m[8]}};
  const double d = det(col[0], col[1], col[2]);
  for (int32_t j = 0; j < 3; ++j) {
    const double* c[3] = {col[0], col[1], col[2]};
    c[j] = xyz;
    const double linear = std::clamp(det(c[0], c[1], c[2]) / d, 0.0, 1.0);
    rgb[j] = static_cast<float>(std::pow(linear, 1 / double(kRasterCalRGB[15 + j])));
  }
}

CTesselContainerRef NewDeviceSpace(int32_t family) {
  CTesselContainerRef made;
  made.InitWithTable(GrafonNewBaseColorSpace(family, false, false, false, false, false), true,
                     GetGrafonColorSpaceProcs());
  if (made.Empty()) ASRaise(kASErrNoMemory);
  return made;
}

// The entry of an Indexed space's lookup for an index, decoded over its base's ranges.
bool IndexedEntry(const CTesselContainerRef& indexed, float index, float* out) {
  const CTesselContainerRef base = PSColorSpaceBase(indexed);
  TesselProcs procs = indexed.Procs();
  if (!procs || !indexed.Get()) return false;
  const auto* table = static_cast<const uint8_t*>(TesselSlot<GrafonColorSpaceGetIndexedTableProc>(
      procs, GrafonColorSpaceSlot::GetIndexedTable)(indexed.Get()));
  const int32_t entries = TesselSlot<GrafonGetIntProc>(
      procs, GrafonColorSpaceSlot::GetIndexedNumEntries)(indexed.Get());
  const int32_t m = PSColorSpaceComponents(base);
  // The table's entries must hold the base's components: a narrower table is not read.
  const int32_t width =
      TesselSlot<GrafonGetIntProc>(procs, GrafonColorSpaceSlot::GetIndexedNumComps)(indexed.Get());
  if (!table || entries < 1 || m < 1 || m > kMax || width != m) return false;
  const int32_t at = std::clamp(static_cast<int32_t>(std::lround(index)), 0, entries - 1);
  float pairs[2 * kMax] = {};
  PSDefaultDecodePairs(pairs, base);
  for (int32_t c = 0; c < m; ++c)
    out[c] = pairs[2 * c] + table[size_t(at) * m + c] / 255.0f * (pairs[2 * c + 1] - pairs[2 * c]);
  return true;
}

class Rasteriser {
 public:
  Rasteriser(PDPSPrintPortImpl* port, const PSRasterShading& s) : port_(port), s_(s) {}

  void Run() {
    if (s_.space.Empty()) ASRaise(kASErrNoMemory);
    spaceCount_ = std::clamp(PSColorSpaceComponents(s_.space), 1, kMax);
    hasFunction_ = !PSShadingFunctions(s_.functions).Empty();
    if (s_.type == 1 && !hasFunction_) ASRaise(kASErrNoMemory);
    double area[4];
    if (!Area(area)) return;
    MakeOutputs();
    if (outputs_.empty()) return;
    const uint32_t dpi = static_cast<uint32_t>(port_->Params().gradientResolution);
    double device[4];
    MapBox(port_->gstate->ctm, area, device);
    width_ = PSRasterPixels(device[2] - device[0], dpi);
    height_ = PSRasterPixels(device[3] - device[1], dpi);
    if (width_ < 1 || height_ < 1) return;
    std::copy(area, area + 4, area_);
    const bool several = outputs_.size() > 1 && !s_.plateKinds;
    for (size_t i = 0; i < outputs_.size(); ++i) {
      const PSStreamSwitch back(port_);
      if (outputs_[i].stream) port_->stream = outputs_[i].stream;
      if (port_->level >= 2) {
        outputs_[i].writeSpace();
        Out(port_, "cs\n");
      }
      if (several) Out(port_, i == 0 ? "currentoverprint\n" : i == 1 ? "true setoverprint\n" : "");
      Bands(outputs_[i]);
    }
    if (several) Out(port_, "setoverprint\n");
  }

 private:
  // The raster's extent in the current user space: the box (or the domain, or the mesh's extent)
  // through the shading's matrix, within the clip.
  bool Area(double* area) {
    double box[4];
    if (s_.type != 1) {
      primitives_ = MeshReader(s_).Read();
      if (primitives_.empty()) return false;
    }
    // The graphics manager reports an unbounded box for a shading without one.
    const bool bounded = s_.box && std::all_of(s_.box, s_.box + 4, [](float v) {
                           return std::isfinite(v) && std::fabs(v) < kUnbounded;
                         });
    if (s_.type == 1) {
      box[0] = s_.domain[0], box[1] = s_.domain[2], box[2] = s_.domain[1], box[3] = s_.domain[3];
    } else {
      // Nothing of a mesh lies outside its points' extent.
      box[0] = box[1] = 1e300;
      box[2] = box[3] = -1e300;
      for (const Primitive& p : primitives_)
        for (int32_t i = 0; i < (p.patch ? 16 : 3); ++i) {
          box[0] = std::min(box[0], p.points[2 * i]);
          box[1] = std::min(box[1], p.points[2 * i + 1]);
          box[2] = std::max(box[2], p.points[2 * i]);
          box[3] = std::max(box[3], p.points[2 * i + 1]);
        }
    }
    if (bounded) {
      if (s_.type == 1) {
        for (int32_t i = 0; i < 4; ++i) box[i] = s_.box[i];
      } else {
        box[0] = std::max(box[0], double(s_.box[0]));
        box[1] = std::max(box[1], double(s_.box[1]));
        box[2] = std::min(box[2], double(s_.box[2]));
        box[3] = std::min(box[3], double(s_.box[3]));
      }
    }
    MapBox(s_.matrix, box, area);
    const float* clip = port_->gstate->clipBox;
    area[0] = std::max(area[0], double(clip[0]));
    area[1] = std::max(area[1], double(clip[1]));
    area[2] = std::min(area[2], double(clip[2]));
    area[3] = std::min(area[3], double(clip[3]));
    return std::isfinite(area[0] + area[1] + area[2] + area[3]) && area[2] > area[0] &&
           area[3] > area[1];
  }

  // The source colour of a pixel's channels (the function applied when there is one).
  void Source(const uint8_t* channels, float* colour) const {
    if (s_.type == 1) {
      float pairs[2 * kMax] = {};
      PSDefaultDecodePairs(pairs, s_.space);
      for (int32_t i = 0; i < spaceCount_; ++i)
        colour[i] = pairs[2 * i] + channels[i] / 255.0f * (pairs[2 * i + 1] - pairs[2 * i]);
      return;
    }
    float raw[kMax] = {};
    for (int32_t i = 0; i < s_.n; ++i) {
      const float lo = s_.ranges[2 * i], hi = s_.ranges[2 * i + 1];
      raw[i] = lo + channels[i] / 255.0f * (hi - lo);
    }
    if (hasFunction_)
      PSShadingFunctions(s_.functions).Evaluate(raw, colour, spaceCount_);
    else
      std::copy(raw, raw + kMax, colour);
  }

  void MakeOutputs() {
    uint8_t convert = 0;
    CTesselContainerRef conversion, delivered;
    const uint8_t chosen = PSImageConversionTarget(s_.space, conversion, delivered, convert, port_);
    const bool converting = convert && !conversion.Empty();
    const int32_t family = PSColorSpaceFamily(s_.space);
    if (s_.plateKinds) {
      PlateOutputs(converting ? conversion : s_.space, converting);
      return;
    }
    // DeviceN shadings keep their colorants apart whatever the output space.
    if (family == kPSFamilyDeviceN) {
      ColorantOutputs();
      return;
    }
    // Indexed spaces are painted in their base; converted colours in the conversion's space.
    CTesselContainerRef target = converting ? conversion : s_.space;
    while (!converting && PSColorSpaceFamily(target) == kPSFamilyIndexed) {
      CTesselContainerRef base = PSColorSpaceBase(target);
      if (base.Empty()) ASRaise(kASErrNoMemory);
      target = base;
    }
    if (!converting && PSColorSpaceFamily(target) == kPSFamilyLab) {
      LabOutput();
      return;
    }
    const bool mapped = converting || family == kPSFamilyIndexed;
    Output o;
    const CTesselContainerRef written =
        !delivered.Empty() && (converting || family != kPSFamilyIndexed) ? delivered : target;
    o.writeSpace = [this, written, chosen] {
      WriteColorSpace(written, port_, chosen != 0, true);
      PSMarkProcessColorants(written, port_, nullptr);
    };
    o.components = std::clamp(PSColorSpaceComponents(target), 1, kMax);
    o.decode.assign(2 * kMax, 0);
    PSDefaultDecodePairs(o.decode.data(), target);
    o.decode.resize(2 * o.components);
    const std::vector<float> pairs = o.decode;
    const int32_t m = o.components;
    o.bytes = [this, target, mapped, pairs, m](const float* source, uint8_t* bytes) {
      float colour[kMax] = {};
      if (mapped)
        PSShadingConvert(s_.space, source, target, colour, port_, false);
      else
        std::copy(source, source + kMax, colour);
      for (int32_t c = 0; c < m; ++c)
        bytes[c] = PSShadingByte(colour[c], pairs[2 * c], pairs[2 * c + 1]);
    };
    outputs_.push_back(o);
  }

  // Lab (or an Indexed space over Lab) drawn in the fixed calibrated RGB space.
  void LabOutput() {
    const CTesselContainerRef rgb = NewRasterCalRGB();
    // Only a lookup straight into Lab is read; deeper chains paint black.
    const bool indexed = PSColorSpaceFamily(s_.space) == kPSFamilyIndexed;
    const bool lookup = indexed && PSColorSpaceFamily(PSColorSpaceBase(s_.space)) == kPSFamilyLab;
    Output o;
    o.writeSpace = [this, rgb] { WriteColorSpace(rgb, port_, false, true); };
    o.components = 3;
    o.decode = {0, 1, 0, 1, 0, 1};
    o.bytes = [this, indexed, lookup](const float* source, uint8_t* bytes) {
      float values[kMax] = {}, colour[3];
      if (indexed) {
        if (!lookup || !IndexedEntry(s_.space, source[0], values)) values[0] = 0;
      } else {
        std::copy(source, source + 3, values);
      }
      LabToRasterRGB(values, colour);
      for (int32_t c = 0; c < 3; ++c)
        bytes[c] = static_cast<uint8_t>(0.5 + 255.0 * std::clamp(double(colour[c]), 0.0, 1.0));
    };
    outputs_.push_back(o);
  }

  // The CMYK base of process colorant rasters: the port's process space when it is CMYK.
  CTesselContainerRef ProcessBase() const {
    if (PSColorSpaceFamily(port_->processSpace) == kPSFamilyCMYK) return port_->processSpace;
    return NewDeviceSpace(kPSFamilyCMYK);
  }

  // The page's Separation space for a spot colorant, or none.
  CTesselContainerRef PageSpot(const char* name) const {
    const DrawingContext* drawing = port_->machine ? port_->machine->drawing.get() : nullptr;
    if (!drawing) return CTesselContainerRef();
    const PDSpotList& spots = drawing->spots;
    for (int32_t i = 0; i < spots.count && i < kPDSpotListSlots; ++i) {
      const char* colorant = spots.spaces[i].ColorSpaceGetColorantName(0);
      if (colorant && std::strcmp(colorant, name) == 0) return spots.spaces[i];
    }
    return CTesselContainerRef();
  }

  // The spot list gives its Separations the colour engine's profile of the family as
  // alternate, which is no colour space that can be written: such a Separation is rebuilt over
  // the device space of its tint transform's outputs.
  static CTesselContainerRef OverDevice(const CTesselContainerRef& separation, const char* name) {
    const int32_t baseFamily = PSColorSpaceFamily(PSColorSpaceBase(separation));
    if (baseFamily >= kPSFamilyGray && baseFamily <= kPSFamilyLab) return separation;
    CTesselContainerRef tint;
    separation.ColorSpaceGetTintTransform(tint);
    auto outputs = tint.Procs()
                       ? TesselSlot<GrafonGetIntProc>(tint.Procs(), GrafonFunctionSlot::GetDimOut)
                       : nullptr;
    const int32_t n = outputs ? outputs(tint.Get()) : 0;
    const int32_t family = n == 1   ? kPSFamilyGray
                           : n == 3 ? kPSFamilyRGB
                           : n == 4 ? kPSFamilyCMYK
                                    : -1;
    if (family < 0) ASRaise(kASErrNoMemory);
    CTesselContainerRef made;
    made.NewGrafonColorSpace(name, NewDeviceSpace(family), tint, false, true, 0.0f);
    if (made.Empty()) ASRaise(kASErrNoMemory);
    return made;
  }

  // One Separation raster per colorant, carrying its tint: process colorants over the process
  // base, whose tint transform puts the tint into the colorant's component; spot colorants in
  // the page's own Separation space for the name (over plain device spaces when the DeviceN's
  // alternate has no profile). "None", and spots the page does not list, get no raster.
  void ColorantOutputs() {
    const CTesselContainerRef alternate = PSColorSpaceBase(s_.space);
    const bool profiled = !alternate.Empty() && PSColorSpaceHasProfile(alternate);
    CTesselContainerRef process;
    for (int32_t i = 0; i < spaceCount_; ++i) {
      const char* name = PSColorSpaceColorant(s_.space, i);
      if (!name || PSIsNoneColorant(name)) continue;
      CTesselContainerRef separation;
      if (PSIsProcessColorantName(name)) {
        if (process.Empty()) process = ProcessBase();
        separation.NewGrafonColorSpace(name, process, CTesselContainerRef(), false, false, 0.0f);
        if (separation.Empty()) ASRaise(kASErrNoMemory);
      } else {
        separation = PageSpot(name);
        if (separation.Empty()) continue;
        if (!profiled) separation = DeviceEquivalentSpace(separation);
        separation = OverDevice(separation, name);
      }
      Output o;
      o.writeSpace = [this, separation] {
        WriteColorSpace(separation, port_, false, true);
        PSMarkProcessColorants(separation, port_, nullptr);
      };
      o.components = 1;
      o.decode = {0, 1};
      o.bytes = [i](const float* source, uint8_t* bytes) {
        bytes[0] = PSShadingByte(source[i], 0, 1);
      };
      outputs_.push_back(o);
    }
  }

  // One gray raster per painting or knocked-out plate: the plate's component as ink (255 - byte,
  // except for a gray space written unconverted), 255 throughout a knocked-out plate.
  void PlateOutputs(const CTesselContainerRef& written, bool converting) {
    const PSPlateList* plates = port_->plates;
    const bool gray = !converting && PSColorSpaceFamily(s_.space) == kPSFamilyGray;
    for (int32_t i = 0; i < plates->count; ++i) {
      const int32_t kind = s_.plateKinds[i];
      if ((kind != kPSPlatePaints && kind != kPSPlateKnockedOut) || !plates->entries[i].stream)
        continue;
      const int32_t m =
          kind == kPSPlatePaints ? PSColorantIndex(written, converting, plates->entries[i]) : -1;
      Output o;
      o.stream = plates->entries[i].stream;
      o.writeSpace = [this] { Out(port_, "/DeviceGray "); };
      o.components = 1;
      o.decode = {0, 1};
      o.bytes = [this, written, converting, gray, m](const float* source, uint8_t* bytes) {
        if (m < 0 || m >= kMax) {
          bytes[0] = 255;
          return;
        }
        float colour[kMax] = {};
        if (converting)
          PSShadingConvert(s_.space, source, written, colour, port_, false);
        else
          std::copy(source, source + kMax, colour);
        const uint8_t byte =
            static_cast<uint8_t>(0.5 + 255.0 * std::clamp(double(colour[m]), 0.0, 1.0));
        bytes[0] = gray ? byte : static_cast<uint8_t>(255 - byte);
      };
      outputs_.push_back(o);
    }
  }

  void Paint(GrafonShadingRaster& raster) {
    if (s_.type == 1) {
      const float* d = s_.domain;
      float pairs[2 * kMax] = {};
      PSDefaultDecodePairs(pairs, s_.space);
      const PSShadingFunctions functions(s_.functions);
      raster.Sample([&](double x, double y, float* channels) {
        if (x < d[0] || x > d[1] || y < d[2] || y > d[3]) return false;
        const float in[2] = {static_cast<float>(x), static_cast<float>(y)};
        float colour[kMax] = {};
        functions.Evaluate(in, colour, spaceCount_);
        for (int32_t i = 0; i < spaceCount_; ++i) {
          const float span = pairs[2 * i + 1] - pairs[2 * i];
          channels[i] = span != 0 ? (colour[i] - pairs[2 * i]) / span : 0;
        }
        return true;
      });
      return;
    }
    PaintPrimitives(primitives_, raster);
  }

  // Pixel space of the band starting at row top: x right from the area's left, y down from its top.
  void BandMatrix(int32_t top, double* m) const {
    const double sx = (area_[2] - area_[0]) / width_, sy = (area_[3] - area_[1]) / height_;
    const float* a = s_.matrix;
    // shading space -> user (a), then user -> pixels.
    const double ux[3] = {a[0], a[2], a[4]}, uy[3] = {a[1], a[3], a[5]};
    m[0] = ux[0] / sx;
    m[2] = ux[1] / sx;
    m[4] = (ux[2] - area_[0]) / sx;
    m[1] = -uy[0] / sy;
    m[3] = -uy[1] / sy;
    m[5] = (area_[3] - uy[2]) / sy - top;
  }

  void Bands(const Output& o) {
    const int32_t channels = s_.type == 1 ? spaceCount_ : s_.n;
    const int32_t rows = PSRasterBandRows(width_, height_, o.components);
    for (int32_t top = 0;; top += std::max(rows - 1, 1)) {
      const int32_t band = std::min(rows, height_ - top);
      double m[6];
      BandMatrix(top, m);
      GrafonShadingRaster raster(width_, band, channels, m);
      if (!raster.Ok()) ASRaise(kASErrNoMemory);
      Paint(raster);
      WriteBand(o, raster, top);
      if (top + band >= height_) break;
    }
  }

  void WriteBand(const Output& o, GrafonShadingRaster& raster, int32_t top) {
    const int32_t w = raster.Width(), h = raster.Rows(), m = o.components;
    const int32_t stride = w + 2;
    std::vector<uint8_t> mask(size_t(stride) * (h + 2), 0);
    bool any = false;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (raster.Coverage()[size_t(y) * w + x]) {
          mask[size_t(y + 1) * stride + x + 1] = 0xFF;
          any = true;
        }
    if (!any) return;
    // Image bytes behind a coverage byte, so that the colours at the region's border can be
    // spread into the pixels beside it.
    std::vector<uint8_t> pixels(size_t(w) * h * (m + 1), 0);
    std::vector<uint8_t> last(size_t(raster.Channels()), 0);
    std::vector<uint8_t> lastBytes(size_t(m), 0);
    bool haveLast = false;
    for (size_t i = 0; i < size_t(w) * h; ++i) {
      if (!raster.Coverage()[i]) continue;
      const uint8_t* channels = raster.Pixels() + i * raster.Channels();
      uint8_t* out = &pixels[i * (m + 1)];
      out[0] = 1;
      if (!haveLast || !std::equal(last.begin(), last.end(), channels)) {
        float source[kMax] = {};
        Source(channels, source);
        o.bytes(source, lastBytes.data());
        std::copy(channels, channels + raster.Channels(), last.begin());
        haveLast = true;
      }
      std::copy(lastBytes.begin(), lastBytes.end(), out + 1);
    }
    ImagePadEdges(pixels.data(), w * (m + 1), h, m + 1);
    std::vector<uint8_t> image(size_t(w) * h * m);
    for (size_t i = 0; i < size_t(w) * h; ++i)
      std::copy(&pixels[i * (m + 1) + 1], &pixels[i * (m + 1) + 1] + m, &image[i * m]);

    const double sx = (area_[2] - area_[0]) / width_, sy = (area_[3] - area_[1]) / height_;
    const ASRealMatrix toMask = {static_cast<ASReal>(1 / sx),
                                 0,
                                 0,
                                 static_cast<ASReal>(-1 / sy),
                                 static_cast<ASReal>(-area_[0] / sx + 1),
                                 static_cast<ASReal>(area_[3] / sy - top + 1)};
    ImageMaskPolygon* outline = ImageMaskTraceOutlines(toMask, mask.data(), h + 2, stride);
    Out(port_, "q\n");
    if (outline) {
      struct Free {
        ImageMaskPolygon* list;
        ~Free() { ImageMaskPolygonsFree(list); }
      } free{outline};
      for (ImageMaskPolygon* p = outline; p; p = p->next) {
        bool first = true;
        for (ImageMaskPoint* q = p->first; q; q = q->next, first = false)
          Out(port_, first ? "%F %F m\n" : "%F %F l\n", q->x, q->y);
        Out(port_, "h\n");
      }
      Out(port_, "eoclip n\n");
    }
    Out(port_, "<</ImageType 1\n/Width %d\n/Height %d\n", w, h);
    Out(port_, "/ImageMatrix [%F 0 0 %F %F %F]\n", 1 / sx, -1 / sy, -area_[0] / sx,
        area_[3] / sy - top);
    Out(port_, "/BitsPerComponent 8\n/Decode [");
    for (int32_t c = 0; c < m; ++c)
      Out(port_, "%F %F ", double(o.decode[2 * c]), double(o.decode[2 * c + 1]));
    Out(port_, "]\n/DataSource ");
    {
      ImageStringsWriter writer(port_, PSFilterList{});
      for (size_t at = 0; at < image.size(); at += kPiece)
        writer.Write(image.data() + at,
                     static_cast<int32_t>(std::min<size_t>(kPiece, image.size() - at)));
      writer.Close();
    }
    Out(port_, ">> image\nQ\n");
  }

  PDPSPrintPortImpl* port_;
  const PSRasterShading& s_;
  int32_t spaceCount_ = 1;
  bool hasFunction_ = false;
  std::vector<Primitive> primitives_;
  std::vector<Output> outputs_;
  double area_[4] = {};
  int32_t width_ = 0, height_ = 0;
};

}  // namespace

void PSWriteRasterShading(PDPSPrintPortImpl* port, const PSRasterShading& shading) {
  Rasteriser(port, shading).Run();
}

size_t PSPaintMeshRaster(const PSRasterShading& shading, GrafonShadingRaster& raster) {
  const std::vector<Primitive> primitives = MeshReader(shading).Read();
  PaintPrimitives(primitives, raster);
  return primitives.size();
}
